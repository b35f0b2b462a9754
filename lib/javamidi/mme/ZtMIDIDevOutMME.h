// ZtMIDIDevOutMME: an output port on the winmm MIDI-out API (user mode,
// both builds). Long messages go out one at a time from the port's own send
// buffer through its single header; the send waits a little for winmm's
// done notice and otherwise reports the port busy until it comes.
//
// Threads: open, close and sends come from one thread at a time (the device
// I/O serialises them; two overlapping SendLongMsg calls on one port are
// not supported). MidiOutProc runs on winmm's callback thread: it
// unprepares the header and then sets the completion event. The sending
// thread never reads the header flags that winmm and MidiOutProc change:
// it learns that the header is free from the completion event, whose set
// and wait order the callback's last use of the header before the next
// send's first write to it.
#ifndef ZTMIDIDEVOUTMME_H
#define ZTMIDIDEVOUTMME_H

#include <windows.h>
#include <mmsystem.h>

#include "IZtMIDIDev.h"

class ZtMIDIDevOutMME : public IZtMIDIDevOut {
public:
    // A closed port for winmm output device deviceIndex. Reads its
    // capabilities (a failure leaves an empty name), makes the send buffer
    // and the completion event, and works out the flags.
    explicit ZtMIDIDevOutMME(ZtUINT32 deviceIndex);
    // Closes the port, then frees the send buffer and the event.
    ~ZtMIDIDevOutMME() override;

    ZtStringEx GetName() override;  // the cleaned capabilities name
    bool IsOpen() override;
    ZtResult MIDIOpenOutputDevice() override;
    ZtResult MIDICloseOutputDevice() override;
    // kZtErrMIDINotOpen, kZtErrMIDIInvalidParam (null or empty),
    // kZtMIDIBusy (the previous message is not done, or winmm answers that
    // the port is not ready), kZtErrNoMemory (send buffer not enlarged),
    // else the mapped result of midiOutLongMsg. A message winmm accepted is
    // waited for at most 2 ms for every started group of three bytes; one
    // still on the wire after that is not an error. A refused message
    // returns at once: nothing is on the wire to wait for.
    ZtResult SendLongMsg(const ZtUINT8* data, ZtUINT32 length) override;
    // kZtErrMIDINotOpen; kZtErrMIDIInvalidParam for a status that starts no
    // short message (GetShortMsgLength 0); else the mapped result.
    ZtResult SendShortMsg(const ZtUINT8* bytes) override;
    ZtUINT32 GetFlags() override;

    // The output direction's table of winmm results.
    virtual ZtResult MapMMResult(MMRESULT result);
    // Waits up to ms for the done notice of the message just queued; true
    // when it came (the header is free again).
    virtual bool WaitForDone(DWORD ms);

    // winmm's callback: on MOM_DONE unprepares the header and sets the
    // event kept in its user word.
    static void CALLBACK MidiOutProc(HMIDIOUT handle, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                                     DWORD_PTR param2);

private:
    ZtMIDIDevOutMME(const ZtMIDIDevOutMME&) = delete;
    ZtMIDIDevOutMME& operator=(const ZtMIDIDevOutMME&) = delete;

    // Whether a queued message's done notice is still to come; takes the
    // notice when it came meanwhile.
    bool HeaderBusy();

    // Used for every long message; its user word holds fDoneEvent. Must stay
    // untouched while winmm has it prepared or queued (until MOM_DONE).
    MIDIHDR fHeader;
    // A message was queued and its done notice has not been taken from
    // fDoneEvent yet. Sending thread only.
    bool fInFlight;
    ZtUINT8* fSendBuffer;  // Owned; grows to the largest message, never shrinks.
    ZtUINT32 fSendBufferSize;
    MIDIOUTCAPSA fCaps;
    ZtStringEx fName;  // cleaned, UTF-8
    ZtUINT32 fDeviceIndex;
    HMIDIOUT fHandle;  // null while closed
    ZtUINT32 fFlags;
    HANDLE fDoneEvent;  // Owned; auto-reset, set by MidiOutProc.
};

#endif  // ZTMIDIDEVOUTMME_H
