// ztmachine/midi/MidiLoopback.h (host only): a MIDI peer that sends every
// block back.
#pragma once

#include "ztmachine/midi/MidiPeer.h"

namespace ztm {

// Sends every block straight back.
class MidiLoopback : public MidiPeer {
public:
    void Receive(const MidiBlock& block, MidiSink& replies) override;
};

}  // namespace ztm
