// ztmachine/peers/SimulatedGuitar.h (host only): the maker's guitar as a
// simulated MIDI device. It answers the universal identity request
// (family 7, member 5 by default: product code 0x70005) and the maker's
// messages addressed to it (F0 00 01 0C 07 <member> <sub> ... F7) with the
// reply a test set for their sub id. Every member may be called from any
// thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "ztmachine/midi/MidiIdentity.h"
#include "ztmachine/peers/IdentityDevice.h"

namespace ztm {

class SimulatedGuitar : public IdentityDevice {
public:
    // The maker's guitar, product code 0x70005, firmware 1.04.
    static MidiIdentity DefaultIdentity();

    explicit SimulatedGuitar(const MidiIdentity& identity = DefaultIdentity());
    // The message sent back for a maker message with this sub id (whole,
    // F0 to F7). Empty: no answer (the default for every sub id).
    void SetReply(uint8_t sub, const std::vector<uint8_t>& reply);
    // Maker messages addressed to this guitar, as received.
    std::vector<std::vector<uint8_t>> MakerMessages() const;

protected:
    void OnMessage(const std::vector<uint8_t>& message, MidiSink& replies) override;

private:
    mutable std::mutex fGuitarLock;
    std::map<uint8_t, std::vector<uint8_t>> fReplies;  // Guarded by fGuitarLock.
    std::vector<std::vector<uint8_t>> fMaker;          // Guarded by fGuitarLock.
};

}  // namespace ztm
