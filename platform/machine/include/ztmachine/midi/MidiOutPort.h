// ztmachine/midi/MidiOutPort.h (host only): the machine side of a MIDI
// output port.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "ztmachine/midi/MidiPeer.h"
#include "ztmachine/midi/MidiPortInfo.h"
#include "ztmachine/midi/MidiSink.h"

namespace ztm {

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

}  // namespace ztm
