// ztmachine/midi/MidiPortInfo.h (host only): what identifies a MIDI port
// of the simulated machine and what its capabilities report.
#pragma once

#include <cstdint>
#include <string>

namespace ztm {

using MidiPortId = uint32_t;  // 0: no port

// What a port's capabilities report (MIDIOUTCAPS / MIDIINCAPS).
struct MidiPortInfo {
    std::string name;                  // UTF-8; winmm reports the first 31 characters
    uint16_t manufacturerId = 0xFFFF;  // wMid (0xFFFF: MM_UNMAPPED)
    uint16_t productId = 0xFFFF;       // wPid
    uint32_t driverVersion = 0x0100;   // vDriverVersion: major high byte, minor low byte
    uint16_t technology = 1;           // output only: MOD_MIDIPORT; 2 MOD_SYNTH, 3 MOD_SQSYNTH...
    uint16_t voices = 0;               // output only
    uint16_t notes = 0;                // output only
    uint16_t channelMask = 0xFFFF;     // output only
    uint32_t support = 0;              // dwSupport
};

}  // namespace ztm
