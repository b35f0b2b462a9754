// ztmachine/midi/MidiMessageAssembler.h (host only): cuts MIDI bytes into
// complete messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ztm {

// Bytes of a MIDI message by its status byte (system exclusive: 0, it has
// no fixed length); 0 for bytes that start no message.
size_t MidiMessageLength(uint8_t status);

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

}  // namespace ztm
