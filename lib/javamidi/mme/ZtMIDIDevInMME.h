// ZtMIDIDevInMME: an input port on the winmm MIDI-in API (user mode, both
// builds). Keeps 16 system-exclusive buffers of 1024 bytes queued while
// started; each filled buffer is handed whole to the callback and queued
// again at once.
//
// Threads: open, start, stop and close come from one thread at a time (the
// device I/O serialises them). MidiInProc and HandleMIMMessage run on
// winmm's callback thread and call the callback there, with no lock of this
// port held. fRequeueLock guards fStarted together with the re-queuing of a
// returned buffer, so once a close has cleared fStarted no callback still
// in flight can queue a buffer again (which would make the close fail with
// buffers still queued). Closing waits, inside midiInClose, until winmm has
// delivered every callback, so the callback must not wait for the thread
// that closes.
#ifndef ZTMIDIDEVINMME_H
#define ZTMIDIDEVINMME_H

#include <windows.h>
#include <mmsystem.h>

#include "IZtMIDIDev.h"
#include "ztcriticalsection.h"

class ZtMIDIDevInMME : public IZtMIDIDevIn {
public:
    enum : ZtUINT32 {
        kBufferCount = 16,
        kBufferBytes = 1024,
    };

    // A closed port for winmm input device deviceIndex; reads its
    // capabilities (a failure leaves an empty name) and works out the flags.
    explicit ZtMIDIDevInMME(ZtUINT32 deviceIndex);
    ~ZtMIDIDevInMME() override;  // closes the port

    ZtStringEx GetName() override;  // the cleaned capabilities name
    bool IsOpen() override;
    // Closes first when open; then midiInOpen and AllocInputBuffers. A
    // failed AllocInputBuffers leaves the port open with the buffers queued
    // so far.
    ZtResult MIDIOpenInputDevice(IZtMIDIInputCallback* callback) override;
    // 0 also when closed. Buffers still queued are returned (midiInReset)
    // and not queued again. kZtErrMIDIDeviceBusy when the reset fails,
    // kZtErrMIDICloseFailed when the close does (the port stays open).
    ZtResult MIDICloseInputDevice() override;
    ZtResult MIDIStartInput() override;  // kZtErrMIDINotOpen when closed
    ZtResult MIDIStopInput() override;   // kZtErrMIDINotOpen when closed
    ZtUINT32 GetFlags() override;

    // One winmm message for this port (callback thread). MIM_DATA goes to
    // OnEventRx; MIM_LONGDATA to OnSysexRx, and the buffer is queued again
    // while the port is started; a buffer returned with MIM_LONGERROR (a
    // message cut short) is queued again without handing its bytes on.
    virtual void HandleMIMMessage(HMIDIIN handle, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR param2);
    // Frees, allocates, prepares and queues the 16 buffers. 0 when all are
    // queued; kZtErrMIDINotOpen, kZtErrMIDINoMemory, or the mapped result of
    // the first prepare or add that failed (buffers queued before it stay).
    virtual ZtResult AllocInputBuffers();
    // Frees the buffers; only while none is queued (the device is closed).
    virtual ZtResult FreeInputBuffers();
    // The input direction's table of winmm results.
    virtual ZtResult MapMMResult(MMRESULT result);

    // winmm's callback; instance is the port.
    static void CALLBACK MidiInProc(HMIDIIN handle, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                                    DWORD_PTR param2);

    // Buffers queued by the last AllocInputBuffers.
    ZtUINT32 GetQueuedBufferCount() const { return fQueuedCount; }

private:
    ZtMIDIDevInMME(const ZtMIDIDevInMME&) = delete;
    ZtMIDIDevInMME& operator=(const ZtMIDIDevInMME&) = delete;

    void Requeue(HMIDIIN handle, MIDIHDR* header);  // callback thread
    void SetStarted(bool started);

    IZtMIDIInputCallback* fCallback;  // Borrowed; outlives the open port. Null until opened.
    ZtUINT32 fDeviceIndex;
    HMIDIIN fHandle;  // null while closed
    MIDIINCAPSA fCaps;
    ZtStringEx fName;  // cleaned, UTF-8
    ZtUINT32 fQueuedCount;
    MIDIHDR fHeaders[kBufferCount];
    // Owned, kBufferBytes each. Freed only after midiInClose succeeds: until
    // then the driver may still fill them.
    ZtUINT8* fBuffers[kBufferCount];
    ZtCriticalSection fRequeueLock;
    bool fStarted;  // between start and stop or close. Guarded by fRequeueLock.
    ZtUINT32 fFlags;
};

#endif  // ZTMIDIDEVINMME_H
