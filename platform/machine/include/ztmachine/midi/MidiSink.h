// ztmachine/midi/MidiSink.h (host only): where a simulated MIDI device's
// bytes go.
#pragma once

#include <cstdint>
#include <vector>

namespace ztm {

// Where a peer's bytes go: toward the computer (the input port of its pair,
// later a USB interface's IN endpoint) or into another peer.
class MidiSink {
public:
    virtual ~MidiSink() = default;
    // Puts bytes on the wire as one burst. False when nobody receives them
    // (port closed, stopped or removed): they are lost, as on a cable.
    virtual bool Send(const std::vector<uint8_t>& bytes) = 0;
};

}  // namespace ztm
