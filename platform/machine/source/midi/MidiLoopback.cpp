// MidiLoopback.cpp (host only): a MIDI peer that sends every block back.
#include "ztmachine/midi/MidiLoopback.h"

namespace ztm {

void MidiLoopback::Receive(const MidiBlock& block, MidiSink& replies)
{
    replies.Send(block.bytes);
}

}  // namespace ztm
