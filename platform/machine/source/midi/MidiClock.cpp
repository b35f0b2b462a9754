// MidiClock.cpp (host only): the machine's clock for MIDI wire times.
#include "ztmachine/midi/MidiClock.h"

#include <chrono>

namespace ztm {

uint64_t MidiNowUs()
{
    // steady_clock is CLOCK_MONOTONIC, the clock timeGetTime reads.
    return uint64_t(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

}  // namespace ztm
