// ztmachine/midi/MidiPorts.h (host only): the simulated machine's MIDI ports and the
// devices behind them.
//
// A port pair is what a MIDI device shows the computer: an output port the
// computer sends on and an input port it receives from, under one name.
// Behind the output port sits a peer (a simulated device); what the peer
// sends back travels to the input port of the pair. Tests add and remove
// ports while the program runs (device numbers shift as on Windows), inject
// input and faults, and read what the peers received.
//
// The peer interface knows nothing of winmm: it takes blocks of bytes and
// answers through a MidiSink, so the same devices can sit behind a USB
// interface's endpoints.
//
// Wire time: 0.32 ms a byte (31250 baud, 10 bits a byte) in each direction;
// each port's wire carries one block after another.
//
// Threads: every member of MidiPorts may be called from any thread; the
// table has one lock, each port one leaf lock of its own, and no lock is
// held while a peer or a port's receiver is called. Peers are called on the
// winmm wire thread (one block at a time); the record-keeping peers below
// guard their records and may be read from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ztm {

// Microseconds a byte takes on a MIDI cable.
constexpr uint64_t kMidiByteTimeUs = 320;

// The machine's clock in microseconds: the monotonic clock that
// timeGetTime also reads.
uint64_t MidiNowUs();

// What a port's capabilities report (MIDIOUTCAPS / MIDIINCAPS).
struct MidiPortInfo {
    std::string name;                 // UTF-8; winmm reports the first 31 characters
    uint16_t manufacturerId = 0xFFFF; // wMid (0xFFFF: MM_UNMAPPED)
    uint16_t productId = 0xFFFF;      // wPid
    uint32_t driverVersion = 0x0100;  // vDriverVersion: major high byte, minor low byte
    uint16_t technology = 1;          // output only: MOD_MIDIPORT; 2 MOD_SYNTH, 3 MOD_SQSYNTH...
    uint16_t voices = 0;              // output only
    uint16_t notes = 0;               // output only
    uint16_t channelMask = 0xFFFF;    // output only
    uint32_t support = 0;             // dwSupport
};

// One block that came off the wire to a peer: one short message, or the
// bytes of one long-message buffer, whole.
struct MidiBlock {
    std::vector<uint8_t> bytes;
    uint64_t startUs = 0;       // the first byte left the computer
    uint64_t endUs = 0;         // the last byte arrived: startUs + bytes * 0.32 ms
    bool longMessage = false;   // a long-message buffer (else a short message)
};

// Where a peer's bytes go: toward the computer (the input port of its pair,
// later a USB interface's IN endpoint) or into another peer.
class MidiSink {
public:
    virtual ~MidiSink() = default;
    // Puts bytes on the wire as one burst. False when nobody receives them
    // (port closed, stopped or removed): they are lost, as on a cable.
    virtual bool Send(const std::vector<uint8_t>& bytes) = 0;
};

// A sink that loses everything (an output port without an input beside it).
class NullMidiSink : public MidiSink {
public:
    bool Send(const std::vector<uint8_t>&) override { return false; }
};

// A simulated device on the far end of a cable.
class MidiPeer {
public:
    virtual ~MidiPeer() = default;
    // A block arrived. replies reaches whoever sent it; it may be used
    // during the call or kept for later (it outlives the peer's port).
    virtual void Receive(const MidiBlock& block, MidiSink& replies) = 0;
};

// --- Peers ---------------------------------------------------------------

// One complete message as a peer saw it.
struct MidiMessageRecord {
    std::vector<uint8_t> bytes;
    uint64_t endUs = 0;  // wire end time of the block that completed it
};

// Cuts received blocks into complete messages: system exclusive from F0 to
// F7 across blocks (a status byte other than real time ends an unfinished
// one, which is kept as it is), channel and system common messages by
// their length, running status, real-time bytes on their own.
class MidiMessageAssembler {
public:
    // Appends every message the bytes complete to out.
    void Feed(const std::vector<uint8_t>& bytes, std::vector<std::vector<uint8_t>>& out);
    void Reset();

private:
    std::vector<uint8_t> fPending;
    bool fInSysex = false;
    uint8_t fRunning = 0;
    size_t fNeed = 0;
};

// A peer that works in whole messages and records each one. Subclasses
// answer in OnMessage.
class MessagePeer : public MidiPeer {
public:
    void Receive(const MidiBlock& block, MidiSink& replies) override;
    std::vector<MidiMessageRecord> Messages() const;
    // Waits until at least count messages arrived or timeoutMs passed;
    // true when they did.
    bool WaitForMessages(size_t count, uint32_t timeoutMs) const;
    void ClearMessages();

protected:
    virtual void OnMessage(const std::vector<uint8_t>& message, MidiSink& replies) = 0;

private:
    mutable std::mutex fLock;
    mutable std::condition_variable fChanged;
    MidiMessageAssembler fAssembler;      // Wire thread only.
    std::vector<MidiMessageRecord> fMessages;  // Guarded by fLock.
};

// What a device says in its universal identity reply:
// F0 7E <deviceId> 06 02 <manufacturer 3> <family 2> <member 2> <version 4> F7.
// Family and member are little-endian 14-bit pairs (low byte first).
struct MidiIdentity {
    uint8_t deviceId = 0x00;
    uint8_t manufacturer[3] = {0x00, 0x01, 0x0C};  // the maker's id 00 01 0C
    uint8_t family[2] = {0, 0};
    uint8_t member[2] = {0, 0};
    uint8_t version[4] = {0x20, '1', '0', '0'};    // letter byte, then three digits

    // The maker's device: family and member as numbers, version as the
    // letter byte and three version bytes.
    static MidiIdentity Maker(uint16_t family, uint16_t member, uint8_t letter, uint8_t v1,
                              uint8_t v2, uint8_t v3, uint8_t deviceId = 0);
    std::vector<uint8_t> Reply() const;
};

// True for F0 7E <channel> 06 01 F7 (channel 7F addresses every device).
bool IsIdentityRequest(const std::vector<uint8_t>& message, uint8_t* channel = nullptr);

// A device that answers the universal identity request addressed to its
// device id or to all (7F) with its identity reply.
class IdentityDevice : public MessagePeer {
public:
    explicit IdentityDevice(const MidiIdentity& identity);
    MidiIdentity Identity() const;
    void SetIdentity(const MidiIdentity& identity);
    // Answers with these bytes instead (empty: the identity's reply).
    void SetReplyOverride(const std::vector<uint8_t>& reply);
    // A silent device receives but never answers.
    void SetSilent(bool silent);
    uint32_t IdentityRequestCount() const;

protected:
    void OnMessage(const std::vector<uint8_t>& message, MidiSink& replies) override;
    // Answers an identity request; false when silent.
    bool AnswerIdentity(MidiSink& replies);

private:
    mutable std::mutex fIdLock;
    MidiIdentity fIdentity;            // Guarded by fIdLock.
    std::vector<uint8_t> fOverride;    // Guarded by fIdLock.
    bool fSilent = false;              // Guarded by fIdLock.
    uint32_t fRequests = 0;            // Guarded by fIdLock.
};

// A unit with a guitar behind it. Its two mode registers are set by the
// maker's messages F0 00 01 0C 03 0F <v> F7 and F0 00 01 0C 03 10 <v> F7;
// the mode is on when both hold 1. With the mode on, the unit passes
// messages to the guitar and forwards the guitar's replies, and does not
// answer identity requests itself; with the mode off it answers them itself
// and the guitar is cut off. (Which mode forwards can be turned round.)
class PairingUnit : public IdentityDevice {
public:
    // guitar: Borrowed by shared ownership; may be null (no guitar plugged).
    PairingUnit(const MidiIdentity& identity, std::shared_ptr<MidiPeer> guitar);
    void SetGuitar(std::shared_ptr<MidiPeer> guitar);
    // Register values; the unit starts with the mode off (both 0).
    void SetMode(bool on);
    bool ModeOn() const;
    uint8_t Register(uint8_t index) const;  // 0x0F or 0x10
    // Forward the guitar when the mode is on (default) or when it is off.
    void SetForwardWhenOn(bool whenOn);

protected:
    void OnMessage(const std::vector<uint8_t>& message, MidiSink& replies) override;

private:
    bool Forwarding() const;  // Caller holds fUnitLock.
    class GuitarSink;
    mutable std::mutex fUnitLock;
    std::shared_ptr<MidiPeer> fGuitar;  // Guarded by fUnitLock.
    uint8_t fReg0F = 0, fReg10 = 0;      // Guarded by fUnitLock.
    bool fForwardWhenOn = true;          // Guarded by fUnitLock.
};

// Sends every block straight back.
class MidiLoopback : public MidiPeer {
public:
    void Receive(const MidiBlock& block, MidiSink& replies) override;
};

// Records every block with its wire times and the time it was handed over,
// to check chunking and pacing; optionally passes it on to another peer.
class MidiRecorder : public MidiPeer {
public:
    struct Entry {
        MidiBlock block;
        uint64_t receivedUs = 0;  // MidiNowUs() when the block was handed to the peer
    };
    // next: Borrowed by shared ownership; may be null.
    explicit MidiRecorder(std::shared_ptr<MidiPeer> next = nullptr);
    void Receive(const MidiBlock& block, MidiSink& replies) override;
    std::vector<Entry> Entries() const;
    // Every byte received, in order.
    std::vector<uint8_t> Bytes() const;
    bool WaitForBlocks(size_t count, uint32_t timeoutMs) const;
    bool WaitForBytes(size_t count, uint32_t timeoutMs) const;
    void Clear();

private:
    std::shared_ptr<MidiPeer> fNext;
    mutable std::mutex fLock;
    mutable std::condition_variable fChanged;
    std::vector<Entry> fEntries;  // Guarded by fLock.
    size_t fByteCount = 0;        // Guarded by fLock.
};

// --- Ports ---------------------------------------------------------------

using MidiPortId = uint32_t;  // 0: no port

struct MidiPortPair {
    MidiPortId out = 0;
    MidiPortId in = 0;
};

// The machine side of an input port, as the winmm stand-in drives it.
class MidiInPort : public MidiSink {
public:
    // Called with each burst and the time its last byte arrives, on the
    // sending thread, with no lock held. winmm sets it while the port is
    // open.
    using Receiver = std::function<bool(const std::vector<uint8_t>& bytes, uint64_t arrivalEndUs)>;

    MidiInPort(MidiPortId id, const MidiPortInfo& info);
    MidiPortId Id() const { return fId; }
    const MidiPortInfo& Info() const { return fInfo; }
    bool Removed() const;
    // Schedules the burst on the input wire and hands it to the receiver.
    bool Send(const std::vector<uint8_t>& bytes) override;

    // --- winmm side ---
    void SetReceiver(Receiver receiver);
    bool TryOpen();     // false while open already (one client at a time)
    void ReleaseOpen();
    uint32_t OpenResult() const;
    // A filled-buffer driver returns a sysex buffer only when it is full or
    // the burst ends (several messages may share a buffer); the default
    // returns each buffer at its message's F7.
    bool FillsBuffers() const;
    uint64_t DroppedBytes() const;
    void AddDropped(uint64_t count);

private:
    friend class MidiPorts;
    const MidiPortId fId;
    const MidiPortInfo fInfo;
    mutable std::mutex fLock;
    Receiver fReceiver;         // Guarded by fLock.
    bool fOpen = false;         // Guarded by fLock.
    bool fRemoved = false;      // Guarded by fLock.
    bool fFill = false;         // Guarded by fLock.
    uint32_t fOpenResult = 0;   // Guarded by fLock.
    uint64_t fWireFreeUs = 0;   // Guarded by fLock.
    uint64_t fDropped = 0;      // Guarded by fLock.
};

// The machine side of an output port.
class MidiOutPort {
public:
    MidiOutPort(MidiPortId id, const MidiPortInfo& info);
    MidiPortId Id() const { return fId; }
    const MidiPortInfo& Info() const { return fInfo; }
    bool Removed() const;
    std::shared_ptr<MidiPeer> Peer() const;
    // Where the peer's replies go: the input port of the pair, or nowhere.
    std::shared_ptr<MidiSink> Replies() const;

    // --- winmm side ---
    bool TryOpen();
    void ReleaseOpen();
    uint32_t OpenResult() const;
    // The MMRESULT this send answers (0: it goes out); counts down an
    // injected fault.
    uint32_t TakeSendFault();
    // Reserves the wire for count bytes after whatever is on it: start and
    // end time in microseconds.
    void ReserveWire(size_t count, uint64_t* startUs, uint64_t* endUs);

private:
    friend class MidiPorts;
    const MidiPortId fId;
    const MidiPortInfo fInfo;
    mutable std::mutex fLock;
    std::shared_ptr<MidiPeer> fPeer;     // Guarded by fLock.
    std::shared_ptr<MidiSink> fReplies;  // Guarded by fLock.
    bool fOpen = false;
    bool fRemoved = false;
    uint32_t fOpenResult = 0;
    uint32_t fSendFault = 0;
    int64_t fSendFaultCount = 0;  // -1: until cleared
    uint64_t fWireFreeUs = 0;
};

// The machine's MIDI port tables.
class MidiPorts {
public:
    static MidiPorts& Get();

    // Removes every port and fault. Machine::Reset calls it.
    void Reset();

    // A device's pair of ports under one name; peer sits behind the output
    // and answers into the input. peer may be null (nothing answers).
    MidiPortPair AddPortPair(const MidiPortInfo& info, std::shared_ptr<MidiPeer> peer);
    MidiPortId AddOutputPort(const MidiPortInfo& info, std::shared_ptr<MidiPeer> peer);
    MidiPortId AddInputPort(const MidiPortInfo& info);
    // Unplugs a port: later device numbers shift down; open handles stay
    // valid but their sends fail (MIDIERR_NODEVICE). False for an unknown id.
    bool RemovePort(MidiPortId id);
    bool RemovePortPair(const MidiPortPair& pair);
    void SetPeer(MidiPortId out, std::shared_ptr<MidiPeer> peer);

    // Input: one burst of bytes arriving on an input port, as if the device
    // sent it. False when the port is unknown, closed or not listening.
    bool Inject(MidiPortId in, const std::vector<uint8_t>& bytes);
    // The sink of an input port, for peers that send on their own.
    std::shared_ptr<MidiSink> InputSink(MidiPortId in) const;
    void SetFillsBuffers(MidiPortId in, bool fill);
    // Input bytes lost because no buffer was queued.
    uint64_t DroppedInputBytes(MidiPortId in) const;

    // Faults. Every open of the port answers mmresult until set to 0
    // (e.g. MMSYSERR_ALLOCATED, MMSYSERR_NOMEM).
    void SetOpenResult(MidiPortId id, uint32_t mmresult);
    // The next count sends (short or long) answer mmresult, e.g.
    // MIDIERR_NOTREADY for a busy port; count -1 until cleared; mmresult 0
    // clears.
    void FailSends(MidiPortId out, uint32_t mmresult, int count = -1);

    // --- winmm side: the tables in device-number order ---
    std::vector<std::shared_ptr<MidiOutPort>> OutputPorts() const;
    std::vector<std::shared_ptr<MidiInPort>> InputPorts() const;

private:
    MidiPorts() = default;
    std::shared_ptr<MidiOutPort> FindOut(MidiPortId id) const;  // Caller holds fLock.
    std::shared_ptr<MidiInPort> FindIn(MidiPortId id) const;    // Caller holds fLock.
    mutable std::mutex fLock;
    MidiPortId fNextId = 1;
    std::vector<std::shared_ptr<MidiOutPort>> fOut;
    std::vector<std::shared_ptr<MidiInPort>> fIn;
};

}  // namespace ztm
