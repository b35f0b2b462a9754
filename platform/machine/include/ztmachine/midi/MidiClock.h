// ztmachine/midi/MidiClock.h (host only): time on the simulated machine's
// MIDI wires: 0.32 ms a byte (31250 baud, 10 bits a byte) in each
// direction, measured on the machine's clock.
#pragma once

#include <cstdint>

namespace ztm {

// Microseconds a byte takes on a MIDI cable.
constexpr uint64_t kMidiByteTimeUs = 320;

// The machine's clock in microseconds: the monotonic clock that
// timeGetTime also reads.
uint64_t MidiNowUs();

}  // namespace ztm
