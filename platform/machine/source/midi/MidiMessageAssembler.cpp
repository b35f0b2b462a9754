// MidiMessageAssembler.cpp (host only): MIDI bytes into complete messages.
#include "ztmachine/midi/MidiMessageAssembler.h"

namespace ztm {

// Bytes of a message by its status; 0 for bytes that start none.
size_t MidiMessageLength(uint8_t status)
{
    if (status < 0x80)
        return 0;
    if (status < 0xF0)
        return (status & 0xE0) == 0xC0 ? 2 : 3;  // Cn and Dn take one data byte
    switch (status) {
    case 0xF1:
    case 0xF3:
        return 2;
    case 0xF2:
        return 3;
    case 0xF6:
        return 1;
    default:
        return status >= 0xF8 ? 1 : 0;
    }
}

void MidiMessageAssembler::Feed(const std::vector<uint8_t>& bytes, std::vector<std::vector<uint8_t>>& out)
{
    for (uint8_t b : bytes) {
        if (b >= 0xF8) {  // real time: never interrupts anything
            out.push_back({b});
            continue;
        }
        if (fInSysex) {
            if (b < 0x80 || b == 0xF7) {
                fPending.push_back(b);
                if (b == 0xF7) {
                    out.push_back(fPending);
                    fPending.clear();
                    fInSysex = false;
                }
                continue;
            }
            // A status byte ends an unfinished sysex; keep what came.
            out.push_back(fPending);
            fPending.clear();
            fInSysex = false;
        }
        if (b == 0xF0) {
            fInSysex = true;
            fRunning = 0;
            fPending.assign(1, b);
            continue;
        }
        if (b >= 0x80) {
            fNeed = MidiMessageLength(b);
            fRunning = b < 0xF0 ? b : 0;
            fPending.assign(1, b);
            if (fNeed == 1) {
                out.push_back(fPending);
                fPending.clear();
            } else if (fNeed == 0) {
                out.push_back(fPending);  // undefined status: passed on alone
                fPending.clear();
            }
            continue;
        }
        // Data byte.
        if (fPending.empty()) {
            if (!fRunning) {
                out.push_back({b});  // stray data byte: passed on alone
                continue;
            }
            fPending.assign(1, fRunning);
            fNeed = MidiMessageLength(fRunning);
        }
        fPending.push_back(b);
        if (fPending.size() >= fNeed) {
            out.push_back(fPending);
            fPending.clear();
        }
    }
}

void MidiMessageAssembler::Reset()
{
    fPending.clear();
    fInSysex = false;
    fRunning = 0;
    fNeed = 0;
}

}  // namespace ztm
