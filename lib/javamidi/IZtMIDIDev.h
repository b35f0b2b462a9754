// The MIDI bridge's port interfaces (user mode, both builds): an input port
// IZtMIDIDevIn, an output port IZtMIDIDevOut, a port factory IZtMIDISys and
// the receiver of input IZtMIDIInputCallback. The MME ports
// (ZtMIDIDevInMME, ZtMIDIDevOutMME, made by ZtMIDISys_MME) and the direct
// USB MIDI port implement them; the device I/O (ZtMIDIDeviceIO) holds one
// port of each direction through them and is the input callback.
//
// Threads: a port is opened, started, stopped, closed and sent on by one
// thread at a time (the device I/O serialises its port calls); input
// callbacks arrive on the port's delivery thread.
#ifndef IZTMIDIDEV_H
#define IZTMIDIDEV_H

#include "ZtMIDIResults.h"
#include "ztarray.h"
#include "ztstringex.h"
#include "zttypes.h"

// Port flags (GetFlags, both directions).
enum : ZtUINT32 {
    kZtMIDIPortUsable = 1,  // a usable hardware port
    kZtMIDIPortMaker = 2,   // a port of one of the maker's USB devices
};

class IZtMIDIDevIn;

// Receives what an input port hears. Called on the port's delivery thread,
// one call at a time per port.
class IZtMIDIInputCallback {
public:
    // A block of system-exclusive bytes: a whole message, or the start,
    // middle or end of one (MME hands over one filled buffer of up to 1024
    // bytes at a time).
    // data is borrowed for the call only.
    virtual ZtResult OnSysexRx(IZtMIDIDevIn* port, const ZtUINT8* data, ZtUINT32 length) = 0;
    // A short message: bytes points to three bytes, status first; bytes
    // beyond the message's length are undefined.
    virtual ZtResult OnEventRx(IZtMIDIDevIn* port, const ZtUINT8* bytes) = 0;

protected:
    // Never deleted through this interface.
    ~IZtMIDIInputCallback() {}
};

class IZtMIDIDevIn {
public:
    virtual ~IZtMIDIDevIn() {}
    virtual ZtStringEx GetName() = 0;
    virtual bool IsOpen() = 0;
    // Opens the port; once started it delivers input to callback
    // (Borrowed; must outlive the open port).
    virtual ZtResult MIDIOpenInputDevice(IZtMIDIInputCallback* callback) = 0;
    virtual ZtResult MIDICloseInputDevice() = 0;
    virtual ZtResult MIDIStartInput() = 0;
    virtual ZtResult MIDIStopInput() = 0;
    virtual ZtUINT32 GetFlags() = 0;
};

class IZtMIDIDevOut {
public:
    virtual ~IZtMIDIDevOut() {}
    virtual ZtStringEx GetName() = 0;
    virtual bool IsOpen() = 0;
    virtual ZtResult MIDIOpenOutputDevice() = 0;
    virtual ZtResult MIDICloseOutputDevice() = 0;
    // One block of system-exclusive bytes; kZtMIDIBusy while the port is
    // still busy with the previous long message (send again). data is
    // borrowed for the call only.
    virtual ZtResult SendLongMsg(const ZtUINT8* data, ZtUINT32 length) = 0;
    // A short message whose length follows from its status byte bytes[0];
    // three bytes are readable.
    virtual ZtResult SendShortMsg(const ZtUINT8* bytes) = 0;
    virtual ZtUINT32 GetFlags() = 0;
};

// Port factory. Ports it opens are returned closed and owned by the
// caller, who gives them back with CloseInDevice / CloseOutDevice.
class IZtMIDISys {
public:
    virtual ~IZtMIDISys() {}
    // Replaces names' contents with the output port names, in device order.
    virtual void GetOutNames(ZtArray<ZtStringEx>& names) = 0;
    // A new output port for the first port called name, or null. Caller
    // deletes (CloseOutDevice).
    virtual IZtMIDIDevOut* OpenOutDevice(const ZtStringEx& name) = 0;
    // Deletes the port (its destructor closes it) and nulls the pointer.
    virtual void CloseInDevice(IZtMIDIDevIn*& port) = 0;
    virtual void CloseOutDevice(IZtMIDIDevOut*& port) = 0;
    virtual void GetInNames(ZtArray<ZtStringEx>& names) = 0;
    virtual IZtMIDIDevIn* OpenInDevice(const ZtStringEx& name) = 0;
};

// Bytes of a short message by its status byte: 3 for 8n 9n An Bn En F2,
// 2 for Cn Dn F1 F3, 1 for F8 FA FB FC FE FF, 0 (invalid) for anything
// else, F6 included. Below F0 only the upper four bits count.
ZtUINT32 GetShortMsgLength(ZtUINT8 status);

#endif  // IZTMIDIDEV_H
