// ztmachine/midi/MidiInPort.h (host only): the machine side of a MIDI
// input port.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "ztmachine/midi/MidiPortInfo.h"
#include "ztmachine/midi/MidiSink.h"

namespace ztm {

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
    bool TryOpen();  // false while open already (one client at a time)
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
    Receiver fReceiver;        // Guarded by fLock.
    bool fOpen = false;        // Guarded by fLock.
    bool fRemoved = false;     // Guarded by fLock.
    bool fFill = false;        // Guarded by fLock.
    uint32_t fOpenResult = 0;  // Guarded by fLock.
    uint64_t fWireFreeUs = 0;  // Guarded by fLock.
    uint64_t fDropped = 0;     // Guarded by fLock.
};

}  // namespace ztm
