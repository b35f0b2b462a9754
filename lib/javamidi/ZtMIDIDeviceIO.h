// ZtMIDIDeviceIO: one MIDI output port and one MIDI input port bound
// together, between them and the MIDI engine (user mode, both builds).
//
// It is the input ports' callback: received system-exclusive bytes collect
// in a ring, the stream is cut after every 0xF7 into one span per message,
// the maker's messages (F0 00 01 0C ...) go with a product code and a sub id
// from their header to the registered sysex clients, and short messages go
// to the event clients. It sends system exclusive, retrying every 10 ms
// while the output port is busy, and short messages. Device detection by
// MIDI identity request keeps its state here too (ZtMIDIDeviceIODetect.cpp).
//
// Ring contract for clients: a sysex client gets the ring index and length
// of one whole message (F0 ... F7). The span is stable only during the
// client call; later input overwrites the ring. A client that keeps the
// message past its call copies it out with ReadSysex during the call.
// ReadSysex on another thread later may see the bytes of newer messages.
//
// Input the clients never see: bytes outside F0 ... F7; an unfinished
// message when a new F0 arrives or a status byte F1-F7 cuts it; real-time
// bytes (F8-FF) inside sysex data, which go to the event clients as
// one-byte short messages instead. Event clients get only short messages:
// a status byte of 0x80-0xEF or 0xF1-0xFF, never 0xF0 or 0xF7 (a status of
// 0xF1-0xFF is a system common or real-time message, not sysex).
//
// Threads:
// - Java threads bind, start, stop, close, send and detect; fPortLock
//   serialises every port call and guards the port pointers, so two threads
//   never share an output port's single header. Sends hold it through
//   their retries (up to the time-out).
// - The input port's delivery thread calls OnSysexRx / OnEventRx, and from
//   there ParseSysex, DispatchSysex and the clients. It never takes
//   fPortLock: Stop and CloseDevices hold it while the input port's close
//   waits for the delivery thread.
// - fRingLock guards the ring bytes, fRingWrite and fMsgStart; held only
//   for the few instructions of storing or copying, never over a client.
// - fClientLock guards the three client lists and is held while clients are
//   called (re-entrant: a client may read the ring, or add and remove
//   clients). So a Java thread that holds a lock a client takes must not
//   call Stop, CloseDevices, OpenDevices, SetDevices or delete this.
// - fDetectLock guards the detection lists and values; the detection wait
//   happens without it.
// Lock order: fPortLock, fClientLock, (the clients' own locks), fDetectLock,
// fRingLock.
#ifndef ZTMIDIDEVICEIO_H
#define ZTMIDIDEVICEIO_H

#include "IZtMIDIDev.h"
#include "ztarray.h"
#include "ztcriticalsection.h"
#include "ztevent.h"
#include "ztstringex.h"
#include "zttypes.h"
#include "ztversion.h"

class ZtFile;
class ZtMIDIDeviceIO;

// One detected device (a parsed universal identity reply).
struct _ZtMIDI_DEVICE {
    ZtUINT32 manufacturer;  // 0x10C for a parsed reply
    ZtUINT32 productCode;   // family << 16 | member; 0xFFFFFFFF: none
    ZtVersion version;
    bool flag;
    ZtUINT32 rawVersion;  // reply bytes 13-15
    ZtUINT32 deviceId;    // reply byte 2

    _ZtMIDI_DEVICE() : manufacturer(0), productCode(0), version(0), flag(false), rawVersion(0), deviceId(0) {}
};

// Client functions. Called on the input delivery thread under fClientLock.
// A sysex client receives its own two filters (not the message's code and
// sub id) and the message's ring span.
typedef bool (*ZtMIDISysexClientFn)(ZtMIDIDeviceIO* deviceIO, void* context, ZtUINT32 codeFilter, ZtUINT32 subFilter,
                                    ZtUINT32 start, ZtUINT32 length);
typedef bool (*ZtMIDIEventClientFn)(void* context, const ZtUINT8 bytes[3]);
typedef bool (*ZtMIDIAppClientFn)(void* context, ZtUINT32 kind, ZtUINT32 value1, ZtUINT32 value2, ZtUINT32 value3,
                                  float f1, float f2, float f3, ZtUINT32 value4, ZtUINT32 value5, ZtUINT32 value6,
                                  ZtUINT32 value7, ZtUINT8 flag);

struct _ZtMIDISyxExCBClient {
    ZtUINT32 codeFilter;  // 0xFFFFFFFF: any; low 15 bits 0x7F: the whole family
    ZtUINT32 subFilter;   // 0xFFFFFFFF: any
    ZtMIDISysexClientFn fn;
    void* context;  // Borrowed.
};

struct _ZtMIDIEventCBClient {
    ZtMIDIEventClientFn fn;
    void* context;  // Borrowed.
};

struct _ZtMIDIAppCBClient {
    ZtMIDIAppClientFn fn;
    void* context;  // Borrowed.
};

class ZtMIDIDeviceIO : public IZtMIDIInputCallback {
public:
    // Application-client notice kinds.
    enum : ZtUINT32 {
        kNotifyDetectStarted = 0,
        kNotifyRingOverflow = 1,
        kNotifyIdentityReply = 2,
    };
    // Wildcard of the client filters.
    static const ZtUINT32 kAny = 0xFFFFFFFFu;
    // Every caller sends with this time-out.
    static const ZtUINT32 kSendTimeoutMs = 5000;
    // Ring size of the engine's device I/O.
    static const ZtUINT32 kEngineRingBytes = 0x20000;

    // ringBytes: ring size (at least 2). A ring that cannot be allocated
    // leaves the object without one: input is dropped with
    // kZtErrMIDIRingOverflow.
    explicit ZtMIDIDeviceIO(ZtUINT32 ringBytes);

    // --- IZtMIDIInputCallback (input delivery thread) ---
    // Stores the bytes and hands every message completed by them to
    // ParseSysex. 0; kZtErrMIDIRingOverflow when the ring filled up (the
    // rest of the buffer is dropped, application clients get kind 1).
    ZtResult OnSysexRx(IZtMIDIDevIn* port, const ZtUINT8* data, ZtUINT32 length) override;
    // Passes a short message to every event client in order. 0.
    ZtResult OnEventRx(IZtMIDIDevIn* port, const ZtUINT8* bytes) override;

    // Closes the ports first.
    virtual ~ZtMIDIDeviceIO();

    // --- Ports (Java threads) ---
    // Closes both ports (releasing owned ones) and resets detection. 0.
    virtual ZtResult CloseDevices();
    // Binds ports that stay the caller's (Borrowed; must outlive the
    // binding); either may be null. Replaces and closes the old ones. 0.
    virtual ZtResult SetDevices(IZtMIDIDevOut* out, IZtMIDIDevIn* in);
    // Binds the MME ports of those names (ignoring case), made through the
    // MME system and owned here. A name that matches no port leaves that
    // side empty; the failure shows in Start. 0.
    virtual ZtResult OpenDevices(const ZtStringEx& outName, const ZtStringEx& inName);
    virtual IZtMIDIDevIn* GetInDevice();    // Borrowed; valid while bound.
    virtual IZtMIDIDevOut* GetOutDevice();  // Borrowed; valid while bound.
    // Stop, then open the output, open and start the input with this as
    // callback, send the start-up messages when the output opened. The
    // output's result when it failed, else the input's;
    // kZtErrMIDINoDevice for a missing port.
    virtual ZtResult Start();
    // Closes both ports' devices; they stay bound. 0.
    virtual ZtResult Stop();

    // --- Detection (ZtMIDIDeviceIODetect.cpp; Java threads) ---
    // Sends the identity request and waits up to timeoutMs: on a maker port
    // the first reply ends the wait, elsewhere the whole time passes. Then,
    // off the maker's ports, pairs a unit with the guitar behind it (mode
    // pair and a targeted query, 1000 ms). expectedCode and retry are not
    // used. 0; kZtErrMIDINotOpen without an open output (nothing sent);
    // kZtErrMIDISendTimeout when nothing was detected; or the send's code.
    virtual ZtResult DetectDevices(ZtUINT32 timeoutMs, ZtUINT32 expectedCode, bool retry);
    // A targeted query for the current device's code: its result, or
    // kZtErrBadArgument without a current device of the maker.
    virtual ZtResult IdentifyCurrentDevice(ZtUINT32 timeoutMs);
    // Identity request; found = the first reply (codes in list order) of a
    // listed code. kZtErrBadArgument for an empty list;
    // kZtErrMIDISendTimeout when no reply ended the wait; kZtErrMIDINoDevice
    // when replies came but none of a listed code; or the send's code.
    virtual ZtResult QueryDevices(const ZtArray<unsigned int>& codes, _ZtMIDI_DEVICE& found, ZtUINT32 timeoutMs);
    // Ends a detection or query that waits for replies (it keeps what came
    // and skips the pairing step) and makes later ones give up before they
    // send. For a device I/O whose engine is being retired while a call may
    // be inside it; any thread; cannot be undone.
    void AbandonDetection();

    // --- Sending (Java threads) ---
    // One long message; retried every 10 ms while the port answers busy,
    // for up to timeoutMs (capped at 0x7FFFFFFF; 0 makes one attempt).
    // kZtErrMIDINotOpen without an open output port; kZtErrMIDISendTimeout
    // when it stayed busy; else the port's result.
    virtual ZtResult SendSysex(const ZtUINT8* data, ZtUINT32 length, ZtUINT32 timeoutMs);
    // One short message (three readable bytes). kZtErrMIDINotOpen, or the
    // port's result.
    virtual ZtResult SendEvent(const ZtUINT8 bytes[3]);

    // --- Detected devices ---
    virtual ZtUINT32 GetDetectedCount();
    // A copy of the entry, or of the default record (product code
    // 0xFFFFFFFF, version 0) when index is out of range.
    virtual _ZtMIDI_DEVICE GetDetectedDevice(ZtUINT32 index);
    virtual _ZtMIDI_DEVICE GetCurrentDevice();
    virtual void SetCurrentDevice(ZtUINT32 index);  // stored as given

    // --- Clients ---
    virtual ZtResult NotifyAppClients(ZtUINT32 kind, ZtUINT32 value1, ZtUINT32 value2, ZtUINT32 value3, float f1,
                                      float f2, float f3, ZtUINT32 value4, ZtUINT32 value5, ZtUINT32 value6,
                                      ZtUINT32 value7, ZtUINT8 flag);
    // Copies the message that begins at ring index start into dst: up to
    // and including the first 0xF7, stopping before a later 0xF0, at the
    // newest received byte, or after min(max, ring size) bytes. Returns the
    // bytes copied; 0 for a null dst, max 0 or a start outside the ring.
    virtual ZtUINT32 ReadSysex(ZtUINT32 start, ZtUINT8* dst, ZtUINT32 max);
    // Appends a record; the same function may be registered more than once.
    virtual void AddSysexClient(ZtUINT32 codeFilter, ZtUINT32 subFilter, ZtMIDISysexClientFn fn, void* context);
    // Removes every record of fn when codeFilter is kAny, else those whose
    // two filters equal the given ones.
    virtual void RemoveSysexClient(ZtMIDISysexClientFn fn, ZtUINT32 codeFilter, ZtUINT32 subFilter);
    virtual void AddEventClient(ZtMIDIEventClientFn fn, void* context);
    virtual void RemoveEventClient(ZtMIDIEventClientFn fn);  // every record of fn
    virtual void AddAppClient(ZtMIDIAppClientFn fn, void* context);
    virtual void RemoveAppClient(ZtMIDIAppClientFn fn);  // every record of fn
    // Forgets the detected devices: current index 0, family-3 version none.
    virtual void ResetDetected();
    // Examines the message span (start, length): a maker message goes to
    // DispatchSysex, an identity reply to the detection state. true when a
    // client or the detection took it.
    virtual bool ParseSysex(ZtUINT32 start, ZtUINT32 length);
    // Calls every sysex client whose filters match code and sub, in
    // registration order; true when one of them answered true.
    virtual bool DispatchSysex(ZtUINT32 code, ZtUINT32 sub, ZtUINT32 start, ZtUINT32 length);

    // --- Non-virtual ---
    // The mode pair messages (on: 03 0F 01, 03 10 01; off: 03 10 00,
    // 03 0F 00), each followed by 4 ms.
    void SendModePair(bool on);
    // Sysex log of sent messages (nothing in the product opens one).
    void OpenSysexLog(const ZtStringEx& path);
    void CloseSysexLog();

    // The maker-message header's product code and sub id (bytes 4-6 of a
    // message F0 00 01 0C k b5 b6 ...).
    static void MakerCodeAndSub(ZtUINT8 k, ZtUINT8 b5, ZtUINT8 b6, ZtUINT32* code, ZtUINT32* sub);
    // Whether a sysex client's filters take a message of code and sub.
    static bool FiltersMatch(ZtUINT32 codeFilter, ZtUINT32 subFilter, ZtUINT32 code, ZtUINT32 sub);
    // A universal identity reply of the maker (F0 7E id 06 02 00 01 0C
    // family member version ...): header holds the first headerBytes bytes
    // (at most 20) of a message of length bytes. Fills out and answers true;
    // false for anything else (shorter than 16 bytes, another maker).
    static bool ParseIdentityReplyBytes(const ZtUINT8* header, ZtUINT32 headerBytes, ZtUINT32 length,
                                        _ZtMIDI_DEVICE* out);

    ZtUINT32 GetRingSize() const { return fRingSize; }

private:
    ZtMIDIDeviceIO(const ZtMIDIDeviceIO&) = delete;
    ZtMIDIDeviceIO& operator=(const ZtMIDIDeviceIO&) = delete;

    // Ring index after index, wrapping.
    ZtUINT32 RingNext(ZtUINT32 index) const { return (index + 1 == fRingSize) ? 0 : index + 1; }
    // Bytes from start to end inclusive, wrapping.
    ZtUINT32 SpanLength(ZtUINT32 start, ZtUINT32 end) const
    {
        return (end >= start) ? end - start + 1 : fRingSize - start + end + 1;
    }
    // Replaces the bound ports. Caller holds fPortLock.
    void ReplacePorts(IZtMIDIDevOut* out, bool ownsOut, IZtMIDIDevIn* in, bool ownsIn);
    // Records the bound output port's flags. Caller holds fPortLock.
    void SetOutFlags(ZtUINT32 flags);
    // Closes and releases the bound ports. Caller holds fPortLock.
    void ReleaseOut();
    void ReleaseIn();

    // Detection hooks (ZtMIDIDeviceIODetect.cpp).
    // An identity reply whose first bytes are header (at most 20 of
    // length): true when it was taken.
    bool ParseIdentityReply(const ZtUINT8* header, ZtUINT32 headerBytes, ZtUINT32 length);
    // Start-up messages after the output opened. Caller holds fPortLock.
    void SendStartupMessages();
    bool IsDetectionAbandoned();

    ZtFile* fLogFile;  // Owned; null unless OpenSysexLog ran.
    ZtCriticalSection fPortLock;
    IZtMIDIDevOut* fOutDevice;  // Owned when fOwnsOut, else Borrowed. Guarded by fPortLock.
    IZtMIDIDevIn* fInDevice;    // Owned when fOwnsIn, else Borrowed. Guarded by fPortLock.
    bool fOwnsOut;              // made by OpenDevices; released through the MME system
    bool fOwnsIn;
    ZtCriticalSection fDetectLock;
    // The output port's flags, kept for the delivery thread (which must not
    // take fPortLock). Written under fPortLock and fDetectLock both, so
    // either lock suffices to read it.
    ZtUINT32 fOutFlags;
    ZtUINT32 fCurrentIndex;              // Guarded by fDetectLock.
    ZtArray<_ZtMIDI_DEVICE> fDetected;   // Guarded by fDetectLock.
    _ZtMIDI_DEVICE fDefaultDevice;       // constant after construction
    ZtArray<_ZtMIDI_DEVICE> fReplies;    // Guarded by fDetectLock.
    ZtArray<unsigned int> fWantedCodes;  // Guarded by fDetectLock.
    ZtUINT32 fFamily3Version;            // Guarded by fDetectLock.
    bool fDetectAbandoned;               // Guarded by fDetectLock.
    // manual reset; set by identity replies and by AbandonDetection
    ZtEvent fDetectEvent;

    ZtCriticalSection fClientLock;
    ZtArray<_ZtMIDISyxExCBClient> fSysexClients;  // Guarded by fClientLock.
    ZtArray<_ZtMIDIEventCBClient> fEventClients;  // Guarded by fClientLock.
    ZtArray<_ZtMIDIAppCBClient> fAppClients;      // Guarded by fClientLock.

    ZtCriticalSection fRingLock;
    ZtUINT8* fRing;  // Owned; zero-filled at construction.
    ZtUINT32 fRingSize;
    ZtUINT32 fRingWrite;  // next index to write. Guarded by fRingLock.
    ZtUINT32 fMsgStart;   // where the unfinished message begins. Guarded by fRingLock.
    // Bytes of the unfinished message are being stored (an F0 began it).
    // Delivery thread only.
    bool fInMessage;
};

#endif  // ZTMIDIDEVICEIO_H
