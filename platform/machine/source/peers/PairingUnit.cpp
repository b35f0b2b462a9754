// PairingUnit.cpp (host only): the maker's unit with a guitar behind it.
#include "ztmachine/peers/PairingUnit.h"
#include "ztmachine/midi/MidiClock.h"

namespace ztm {

// The guitar's way back: passes its bytes on only while the unit forwards.
class PairingUnit::GuitarSink : public MidiSink {
public:
    GuitarSink(PairingUnit& unit, MidiSink& out) : fUnit(unit), fOut(out) {}
    bool Send(const std::vector<uint8_t>& bytes) override
    {
        {
            std::lock_guard<std::mutex> hold(fUnit.fUnitLock);
            if (!fUnit.Forwarding())
                return false;
        }
        return fOut.Send(bytes);
    }

private:
    PairingUnit& fUnit;  // Borrowed; outlives this.
    MidiSink& fOut;      // Borrowed; outlives this.
};

PairingUnit::PairingUnit(const MidiIdentity& identity, std::shared_ptr<MidiPeer> guitar)
    : IdentityDevice(identity), fGuitar(std::move(guitar))
{}

void PairingUnit::SetGuitar(std::shared_ptr<MidiPeer> guitar)
{
    std::lock_guard<std::mutex> hold(fUnitLock);
    fGuitar = std::move(guitar);
}

void PairingUnit::SetMode(bool on)
{
    std::lock_guard<std::mutex> hold(fUnitLock);
    fReg0F = fReg10 = on ? 1 : 0;
}

bool PairingUnit::ModeOn() const
{
    std::lock_guard<std::mutex> hold(fUnitLock);
    return fReg0F == 1 && fReg10 == 1;
}

uint8_t PairingUnit::Register(uint8_t index) const
{
    std::lock_guard<std::mutex> hold(fUnitLock);
    return index == 0x0F ? fReg0F : index == 0x10 ? fReg10 : 0;
}

void PairingUnit::SetForwardWhenOn(bool whenOn)
{
    std::lock_guard<std::mutex> hold(fUnitLock);
    fForwardWhenOn = whenOn;
}

bool PairingUnit::Forwarding() const
{
    const bool on = fReg0F == 1 && fReg10 == 1;
    return fGuitar && on == fForwardWhenOn;
}

void PairingUnit::OnMessage(const std::vector<uint8_t>& m, MidiSink& replies)
{
    // Mode register writes: F0 00 01 0C 03 <0F|10> <value> F7.
    if (m.size() == 8 && m[0] == 0xF0 && m[1] == 0x00 && m[2] == 0x01 && m[3] == 0x0C && m[4] == 0x03 &&
        (m[5] == 0x0F || m[5] == 0x10) && m[7] == 0xF7) {
        std::lock_guard<std::mutex> hold(fUnitLock);
        (m[5] == 0x0F ? fReg0F : fReg10) = m[6];
        return;
    }
    std::shared_ptr<MidiPeer> guitar;
    {
        std::lock_guard<std::mutex> hold(fUnitLock);
        if (Forwarding())
            guitar = fGuitar;
    }
    if (guitar) {
        MidiBlock block;
        block.bytes = m;
        block.startUs = block.endUs = MidiNowUs();
        block.longMessage = m.size() > 3 || (!m.empty() && m[0] == 0xF0);
        GuitarSink sink(*this, replies);
        guitar->Receive(block, sink);
        return;  // the unit itself keeps quiet while it passes the guitar through
    }
    IdentityDevice::OnMessage(m, replies);
}

}  // namespace ztm
