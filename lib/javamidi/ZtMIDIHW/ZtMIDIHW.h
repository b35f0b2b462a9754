// ZtMIDIHW: the bridge's direct USB MIDI port (user mode, both builds): one
// object that is both the input port and the output port of one of the
// maker's USB devices offering direct MIDI, through the device's
// direct-MIDI service (service 1) rather than a Windows MIDI port; and the
// process-wide list of these ports, whose positions are the hardware
// indexes the editor sees.
//
// Direct MIDI of one product id is held by one port at a time across every
// process: the named semaphore "SEM_ZtMIDIHW_%04X" (product id) is taken,
// with a 1 ms wait, when a port first acquires its service and given back
// with the service when both directions are closed.
//
// List entries are made by OnDeviceChange for arriving devices, kept (a
// removed device's entry stays, closed, at its index) and deleted only by
// DeleteAll or at unload. DetachAll lets the entries forget descriptions
// the device manager is about to delete (the bridge's shutdown); the next
// arrival of a description of the same device (same path and ids) rebinds
// the detached entry, so hardware indexes outlive a restart of the bridge.
//
// Threads: Java threads open, close and send; the device manager's monitor
// thread runs OnDeviceChange with the manager lock held; the service's
// reader thread runs the two service callbacks. fLock (re-entrant) guards
// the description, the service, the open flags and every call into the
// service; the callbacks read fInputStarted and fInCallback without it
// (atomics; both are cleared only after the service's input is closed and
// its reader has ended). The list has its own lock around its array (an
// append may move the storage); entries are never freed while listed, so
// a pointer from GetAt stays valid until DeleteAll or unload.
#ifndef ZTMIDIHW_H
#define ZTMIDIHW_H

#include <atomic>

#include "IZtMIDIDev.h"
#include "ZtHWList.h"
#include "ztarray.h"
#include "ztcriticalsection.h"
#include "ztsemaphore.h"
#include "ztstringex.h"
#include "zttypes.h"

class ZtDeviceDescription;
class ZtDirectMidiService;

// The two faces answer IsOpen each for its own direction.
class ZtMIDIHWInFace : public IZtMIDIDevIn {
public:
    bool IsOpen() override { return IsInputOpen(); }
    virtual bool IsInputOpen() const = 0;
};

class ZtMIDIHWOutFace : public IZtMIDIDevOut {
public:
    bool IsOpen() override { return IsOutputOpen(); }
    virtual bool IsOutputOpen() const = 0;
};

class ZtMIDIHW : public ZtMIDIHWInFace, public ZtMIDIHWOutFace {
public:
    // The process-wide list of direct ports. Owns its entries.
    typedef ZtHWList<ZtMIDIHW> ZtMIDIHWList;

    // desc: Borrowed; the device manager keeps it until DetachAll.
    explicit ZtMIDIHW(ZtDeviceDescription* desc);
    // Releases the service (the directions are not closed first).
    ~ZtMIDIHW() override;

    // --- The list ---
    static ZtUINT32 GetCount();
    static ZtMIDIHW* GetAt(ZtUINT32 index);
    // The device-change callback (the device manager's form): adds an entry
    // for an arriving device with direct MIDI (not product 0x414A; products
    // 0x414B, 0x414C, 0x414D, 0x4157 only for model family 7), closes the
    // entry's ports on removal.
    static void OnDeviceChange(ZtDeviceDescription* desc, bool connected, void* context);
    static void DeleteAll();
    static ZtMIDIHW* FindByIn(IZtMIDIDevIn* port);
    static ZtMIDIHW* FindByOut(IZtMIDIDevOut* port);
    // Closes every entry and forgets its description (see the file header).
    static void DetachAll();

    // Borrowed; null while detached.
    ZtDeviceDescription* GetDeviceDescription();
    // The USB product id the entry was made for (kept while detached).
    ZtUINT16 GetProductId();
    // The model id the entry was last bound with.
    ZtUINT32 GetModelId();
    // The description's name as it was when the entry was last bound.
    ZtStringEx GetDeviceName();

    // --- IZtMIDIDevIn ---
    ZtStringEx GetName() override;  // Both faces.
    ZtResult MIDIOpenInputDevice(IZtMIDIInputCallback* callback) override;
    ZtResult MIDICloseInputDevice() override;
    ZtResult MIDIStartInput() override;
    ZtResult MIDIStopInput() override;
    ZtUINT32 GetFlags() override { return kZtMIDIPortUsable | kZtMIDIPortMaker; }

    // --- IZtMIDIDevOut ---
    ZtResult MIDIOpenOutputDevice() override;
    ZtResult MIDICloseOutputDevice() override;
    // 0x8000900A when the output is closed; 0x80007301 without a service;
    // else the service's code. Never busy.
    ZtResult SendLongMsg(const ZtUINT8* data, ZtUINT32 length) override;
    // 0x8000900A when closed; 0x80009006 for a status without a length.
    ZtResult SendShortMsg(const ZtUINT8* bytes) override;

    bool IsInputOpen() const override { return fInputOpen; }
    bool IsOutputOpen() const override { return fOutputOpen; }
    bool HasService() const { return fService.load() != nullptr; }

    // The two faces (the device I/O binds them).
    IZtMIDIDevIn* InFace() { return this; }
    IZtMIDIDevOut* OutFace() { return this; }

private:
    friend class ZtHWList<ZtMIDIHW>;  // SameDevice, Bind.

    ZtMIDIHW(const ZtMIDIHW&) = delete;
    ZtMIDIHW& operator=(const ZtMIDIHW&) = delete;

    // Caller holds fLock. Takes the semaphore (1 ms) and the service.
    ZtResult AcquireDirectMidiService();
    // Caller holds fLock. Gives back the service and the semaphore.
    void ReleaseDirectMidiService();
    // Whether this entry is (or, detached, was) for desc's device.
    bool SameDevice(ZtDeviceDescription* desc);
    // Binds the entry to desc and records its name, path and ids.
    void Bind(ZtDeviceDescription* desc);

    static void OnDirectMidiEvent(ZtUINT32 packed, void* context);
    static void OnDirectMidiSysex(const ZtUINT8* data, ZtUINT32 length, void* context);

    ZtDeviceDescription* fDescription;           // Borrowed; null while detached. Guarded by fLock.
    std::atomic<ZtDirectMidiService*> fService;  // Borrowed from the description; null while none is held.
    std::atomic<bool> fInputOpen;
    std::atomic<bool> fOutputOpen;
    std::atomic<bool> fInputStarted;
    std::atomic<IZtMIDIInputCallback*> fInCallback;  // Borrowed; null while input is closed.
    ZtCriticalSection fLock;
    ZtSemaphore fServiceLock;  // "SEM_ZtMIDIHW_%04X"; held exactly while fService is.
    bool fHaveServiceLock;     // The semaphore was created.
    ZtUINT16 fVendorId;        // Guarded by fLock (a rebind writes the ids).
    ZtUINT16 fProductId;       // Guarded by fLock.
    ZtUINT32 fModelId;         // Guarded by fLock.
    ZtStringEx fName;          // Guarded by fLock.
    ZtStringEx fPath;          // Guarded by fLock.
};

// The library's list (constructed at load, destroyed at unload).
extern ZtMIDIHW::ZtMIDIHWList gZtMIDIHWList;

#endif  // ZTMIDIHW_H
