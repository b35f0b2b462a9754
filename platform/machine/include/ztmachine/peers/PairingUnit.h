// ztmachine/peers/PairingUnit.h (host only): the maker's unit with a guitar
// behind it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "ztmachine/peers/IdentityDevice.h"

namespace ztm {

// A unit with a guitar behind it. Its two mode registers are set by the
// maker's messages F0 00 01 0C 03 0F <v> F7 and F0 00 01 0C 03 10 <v> F7;
// the mode is on when both hold 1. With the mode on, the unit passes
// messages to the guitar and forwards the guitar's replies, and does not
// answer identity requests itself; with the mode off it answers them itself
// and the guitar is cut off. (Which mode forwards can be turned round.)
class PairingUnit : public IdentityDevice {
public:
    // guitar: Borrowed by shared ownership; may be null (no guitar plugged).
    PairingUnit(const MidiIdentity& identity, std::shared_ptr<MidiPeer> guitar);
    void SetGuitar(std::shared_ptr<MidiPeer> guitar);
    // Register values; the unit starts with the mode off (both 0).
    void SetMode(bool on);
    bool ModeOn() const;
    uint8_t Register(uint8_t index) const;  // 0x0F or 0x10
    // Forward the guitar when the mode is on (default) or when it is off.
    void SetForwardWhenOn(bool whenOn);

protected:
    void OnMessage(const std::vector<uint8_t>& message, MidiSink& replies) override;

private:
    bool Forwarding() const;  // Caller holds fUnitLock.
    class GuitarSink;
    mutable std::mutex fUnitLock;
    std::shared_ptr<MidiPeer> fGuitar;  // Guarded by fUnitLock.
    uint8_t fReg0F = 0, fReg10 = 0;     // Guarded by fUnitLock.
    bool fForwardWhenOn = true;         // Guarded by fUnitLock.
};

}  // namespace ztm
