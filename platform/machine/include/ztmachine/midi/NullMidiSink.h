// ztmachine/midi/NullMidiSink.h (host only): a MIDI sink that loses
// everything.
#pragma once

#include <cstdint>
#include <vector>

#include "ztmachine/midi/MidiSink.h"

namespace ztm {

// A sink that loses everything (an output port without an input beside it).
class NullMidiSink : public MidiSink {
public:
    bool Send(const std::vector<uint8_t>&) override { return false; }
};

}  // namespace ztm
