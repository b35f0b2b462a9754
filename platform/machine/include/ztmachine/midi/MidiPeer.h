// ztmachine/midi/MidiPeer.h (host only): a simulated MIDI device and the
// blocks it receives.
//
// The peer interface knows nothing of winmm: it takes blocks of bytes and
// answers through a MidiSink, so the same devices can sit behind a USB
// interface's endpoints. Peers are called on the winmm wire thread (one
// block at a time).
#pragma once

#include <cstdint>
#include <vector>

#include "ztmachine/midi/MidiSink.h"

namespace ztm {

// One block that came off the wire to a peer: one short message, or the
// bytes of one long-message buffer, whole.
struct MidiBlock {
    std::vector<uint8_t> bytes;
    uint64_t startUs = 0;      // the first byte left the computer
    uint64_t endUs = 0;        // the last byte arrived: startUs + bytes * 0.32 ms
    bool longMessage = false;  // a long-message buffer (else a short message)
};

// A simulated device on the far end of a cable.
class MidiPeer {
public:
    virtual ~MidiPeer() = default;
    // A block arrived. replies reaches whoever sent it; it may be used
    // during the call or kept for later (it outlives the peer's port).
    virtual void Receive(const MidiBlock& block, MidiSink& replies) = 0;
};

}  // namespace ztm
