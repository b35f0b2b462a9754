// MIDIEngineBase: the MIDI engine behind one engine handle of the Java
// editor (user mode, both builds).
//
// An engine owns one device I/O (ZtMIDIDeviceIO) and binds it either to two
// MME ports chosen by name or to the two faces of one direct USB MIDI port.
// It is the device I/O's event and sysex client: every received short
// message and every received maker sysex message is queued in a ring of 512
// events (at most 511 held; a new event past that drops the oldest and
// prints "*** ERROR: MIDI event buffer overflow! ***"), which Java polls. It
// sends sysex in chunks of SetSysexChunkSize bytes, each chunk one long
// message, paced by a wait mode, and control and program changes on its
// MIDI channel.
//
// Received sysex bytes: a queued sysex event owns a copy of its message in
// the engine's sysex store, taken during the client call, so later input
// never changes a message Java has not read. The store is a FIFO (of
// kSysexStoreBytes in the bridge); when a new message does not fit, the oldest events are
// dropped (with the overflow message). An event's start is its offset in
// the store, not in the device I/O's ring.
//
// Status bytes 0xF1-0xFF are short messages (system common, real time): they
// are queued with their three bytes like channel messages and are never
// taken for sysex; only status 0xF0 is.
//
// Threads:
// - Java threads open, start, stop, close, send, detect and read. fSendLock
//   serialises every send and detection of this engine (chunks and pacing
//   included), so two Java threads never interleave messages on the wire.
// - The input delivery thread runs the two clients under the device I/O's
//   client lock; they take fQueueLock (a leaf apart from the device I/O's
//   ring lock, taken inside it by ReadSysex) for the few instructions of
//   queuing. ReadEvent, TakeEvent and ReadSysexData take fQueueLock too; a
//   reader waits on fDataEvent without it.
// - Abandon (any thread) wakes every reader, ends pacing and ends a
//   detection's wait; the registry calls it when the engine is removed
//   while a call may be inside it.
// - Shutdown and the destructor run when no other call is inside the
//   engine (the registry's use counts see to that).
#ifndef MIDIENGINEBASE_H
#define MIDIENGINEBASE_H

#include <atomic>

#include "IZtMIDIDev.h"
#include "ztarray.h"
#include "ztcriticalsection.h"
#include "ztevent.h"
#include "ztstringex.h"
#include "zttypes.h"

class ZtMIDIDeviceIO;
class ZtMIDIHW;
class ZtThread;

// One queued event.
struct MIDIEngineEvent {
    ZtUINT32 time;    // GetTimeMs when it was queued
    ZtUINT8 status;   // status byte; 0xF0 for sysex
    ZtUINT8 data1;    // short messages only
    ZtUINT8 data2;    // short messages only (as delivered for 2-byte ones)
    ZtUINT32 length;  // sysex only: bytes of the message, F0 to F7
    ZtUINT32 start;   // sysex only: offset of the message in the sysex store
    // Issued from 1 to each queued event (0 never): tells an event read
    // from its slot from a later one written into the same slot.
    ZtUINT32 serial;
    ZtUINT32 storeBytes;  // sysex only: store bytes it holds (message and skipped tail)
};

class MIDIEngineBase {
public:
    static const ZtUINT32 kEventSlots = 512;
    // Two messages as long as the device I/O's ring (0x20000) fit at once.
    static const ZtUINT32 kSysexStoreBytes = 0x40000;
    static const ZtUINT32 kNoWait = 0xFFFFFFFFu;

    // Creates the events and the sysex store (storeBytes; the bridge's
    // engines use kSysexStoreBytes), then Init.
    explicit MIDIEngineBase(ZtUINT32 storeBytes = kSysexStoreBytes);
    // Shutdown.
    virtual ~MIDIEngineBase();

    // Dispatch-thread handlers; the bridge's engine leaves them empty.
    virtual void HandleEvent(const MIDIEngineEvent& event) = 0;
    virtual void HandleSysex(const MIDIEngineEvent& event) = 0;

    // Empties the ring, makes the device I/O (ring 0x20000) and registers
    // the two clients. 0 (also when already initialised).
    ZtResult Init();
    bool IsInitialized();
    // Stops and closes the ports, wakes readers, stops the dispatch thread,
    // removes the clients and deletes the device I/O.
    void Shutdown();

    // --- Ports (Java threads) ---
    // Binds the MME ports of those names. 0x80009000 when not initialised.
    ZtResult OpenByName(const ZtStringEx& outName, const ZtStringEx& inName);
    // Binds a direct USB MIDI port: outFace and inFace are the port's two
    // faces (the same object serves both directions; Borrowed; must outlive
    // the binding). The engine counts as open on a direct port (sends
    // unpaced) from here until Close or OpenByName, also when this fails.
    // 0x80009000 when not initialised or without a port.
    ZtResult OpenZtHW(ZtMIDIHW* port, IZtMIDIDevOut* outFace, IZtMIDIDevIn* inFace);
    ZtResult Start();  // the device I/O's Start; 0x80009000 when not initialised
    void Stop();
    void Close();  // also forgets the direct port

    ZtMIDIDeviceIO* GetDeviceIO() { return fDeviceIO; }  // Owned here; null after Shutdown.
    bool IsOpenOnZtHW() const { return fOpenOnZtHW; }
    ZtMIDIHW* GetZtHW() const { return fZtHW; }  // Borrowed; null unless open on one.
    bool IsStarted() const { return fStarted; }
    IZtMIDIDevOut* GetOutDevice();  // Borrowed; null without a device I/O.
    IZtMIDIDevIn* GetInDevice();
    bool HasEvents();
    // Status 0xF0 only: 0xF1-0xFF are short messages.
    static bool IsSysexEvent(const MIDIEngineEvent& event) { return event.status == 0xF0; }

    // --- Settings (any thread) ---
    void SetSysexChunkSize(ZtUINT32 size) { fSysexChunkSize = size; }  // 0: unsplit
    ZtUINT32 GetSysexChunkSize() const { return fSysexChunkSize; }
    // -1 gives 0; any other value is masked with 15.
    void SetMIDIChannel(int channel);
    ZtUINT32 GetMIDIChannel() const { return fChannel; }
    void SetPacking(bool packing) { fPacking = packing; }

    // --- Sending (Java threads; serialised by fSendLock) ---
    // Cuts data into chunks of the chunk size (the last one shorter), each
    // sent by SendSysexChunk; stops at the first failing chunk and returns
    // its code; else the last chunk's result (0 for no data).
    ZtResult SendSysex(const ZtUINT8* data, ZtUINT32 length, ZtUINT32 waitMode);
    // One long message with a 5000 ms busy time-out; with a wait mode other
    // than 0 a successful send is followed by the rest of its pacing budget.
    // 0x8000900A without a device I/O.
    ZtResult SendSysexChunk(const ZtUINT8* data, ZtUINT32 length, ZtUINT32 waitMode);
    ZtResult SendCC(ZtUINT8 controller, ZtUINT8 value);  // B0|channel
    ZtResult SendPC(ZtUINT8 program);                    // C0|channel, two bytes on the wire
    // The device I/O's detection, serialised with the sends (the identity
    // request and mode pair never fall between the chunks of a message).
    // 0x8000900A without a device I/O.
    ZtResult DetectDevices(ZtUINT32 timeoutMs);
    // Milliseconds a chunk of length bytes is given at waitMode (factor 1,
    // 2, 4, 8 for modes 1-4, 1 for others): length x 0.32 (single
    // precision) x factor, truncated.
    static ZtUINT32 PacingBudgetMs(ZtUINT32 length, ZtUINT32 waitMode);

    // --- Receiving (Java threads) ---
    // The oldest event into out, waiting up to timeoutMs (0: no wait,
    // 0xFFFFFFFF: no limit) for one; removes it when remove is set. false
    // when none came in time or the engine was abandoned.
    bool ReadEvent(MIDIEngineEvent& out, ZtUINT32 timeoutMs, bool remove);
    // Removes event when it is still the oldest queued one (same serial)
    // and, for sysex, copies its message into dst (max >= its length; a null
    // dst copies nothing). false when it is gone (taken by another reader,
    // dropped by overflow) or dst is too short; nothing is removed then.
    bool TakeEvent(const MIDIEngineEvent& event, ZtUINT8* dst, ZtUINT32 max);
    // Copies a sysex event's message into dst: true when its whole length
    // was copied. The bytes are there while the event is queued and, after
    // ReadEvent removed it, until the next read on this engine or until the
    // store needs the room. false for a short message, max below the
    // length or bytes no longer held.
    bool ReadSysexData(const MIDIEngineEvent& event, ZtUINT8* dst, ZtUINT32 max);

    // Wakes every reader (they answer false from now on), ends pacing and
    // ends a detection's wait (later ones send nothing). For a retired
    // engine; it cannot be undone.
    void Abandon();
    bool IsAbandoned() const { return fAbandoned; }

    // --- Device I/O clients (input delivery thread) ---
    static bool OnEventClient(void* context, const ZtUINT8 bytes[3]);
    static bool OnSysexClient(ZtMIDIDeviceIO* deviceIO, void* context, ZtUINT32 codeFilter, ZtUINT32 subFilter,
                              ZtUINT32 start, ZtUINT32 length);

    // --- Not used by the bridge ---
    // Both name lists from the MME system: 0 when both are non-empty,
    // 0x80009008 otherwise, 0x80009000 without a MIDI system.
    ZtResult GetPortNames(ZtArray<ZtStringEx>& inNames, ZtArray<ZtStringEx>& outNames);
    // A thread that hands queued events to HandleEvent / HandleSysex.
    // 0x80000003 when it runs already or cannot be made.
    ZtResult StartDispatchThread();
    // Holds dispatch (waiting until the running loop noticed); returns the
    // new count. ResumeDispatch lowers it.
    ZtUINT32 SuspendDispatch();
    void ResumeDispatch();
    // Reads and drops events, 100 ms apart, until none arrives.
    void FlushEvents();

    MIDIEngineBase(const MIDIEngineBase&) = delete;
    MIDIEngineBase& operator=(const MIDIEngineBase&) = delete;

private:
    static ZtUINT32 DispatchProc(void* context);
    void DispatchLoop();
    // Queues one slot. Caller holds fQueueLock. Returns true when the
    // oldest event was dropped.
    bool CommitSlot();
    // Drops the oldest queued event. Caller holds fQueueLock.
    void DropOldest();
    // Releases the store bytes kept for the last removed event. Caller
    // holds fQueueLock.
    void ReleaseHeld();
    // Room for length contiguous store bytes, dropping old events when
    // needed: the offset and the bytes it costs; false when it cannot be
    // had. Caller holds fQueueLock. dropped is set when events were lost.
    bool ReserveStore(ZtUINT32 length, ZtUINT32* offset, ZtUINT32* cost, bool* dropped);
    bool IsQueued(ZtUINT32 serial) const;  // Caller holds fQueueLock.
    void PrintOverflow();

    ZtMIDIDeviceIO* fDeviceIO;  // Owned; created by Init, deleted by Shutdown.
    ZtEvent fDataEvent;         // manual reset; set whenever an event is queued
    std::atomic<ZtUINT32> fSysexChunkSize;

    ZtCriticalSection fQueueLock;
    ZtUINT32 fWriteIndex;                  // Guarded by fQueueLock.
    ZtUINT32 fReadIndex;                   // Guarded by fQueueLock.
    MIDIEngineEvent fEvents[kEventSlots];  // Guarded by fQueueLock.
    ZtUINT32 fNextSerial;                  // Guarded by fQueueLock.
    ZtUINT8* fStore;                       // Owned; sysex bytes of queued events.
    ZtUINT32 fStoreSize;
    ZtUINT32 fStoreHead;   // next free offset. Guarded by fQueueLock.
    ZtUINT32 fStoreUsed;   // bytes held, oldest first. Guarded by fQueueLock.
    ZtUINT32 fHeldSerial;  // last removed sysex event whose bytes stay (0: none)
    ZtUINT32 fHeldBytes;

    ZtThread* fThread;   // Owned; null unless the dispatch thread was started.
    ZtEvent fStopEvent;  // manual reset; ends the dispatch loop
    std::atomic<int> fSuspendCount;
    ZtEvent fSuspendedEvent;  // manual reset; the loop noticed a suspension

    ZtCriticalSection fSendLock;  // held across a whole send or detection
    ZtEvent fAbandonEvent;        // manual reset; set by Abandon, ends pacing
    std::atomic<bool> fAbandoned;

    std::atomic<bool> fStarted;
    std::atomic<bool> fInitialized;
    std::atomic<bool> fOpenOnZtHW;
    std::atomic<ZtMIDIHW*> fZtHW;  // Borrowed; the direct port given to OpenZtHW.
    std::atomic<bool> fPacking;    // nothing in the bridge sets it
    std::atomic<ZtUINT32> fChannel;
};

#endif  // MIDIENGINEBASE_H
