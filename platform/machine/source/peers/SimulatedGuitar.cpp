// SimulatedGuitar.cpp (host only): the maker's guitar as a MIDI device.
#include "ztmachine/peers/SimulatedGuitar.h"

namespace ztm {

// --- SimulatedGuitar --------------------------------------------------------

MidiIdentity SimulatedGuitar::DefaultIdentity()
{
    return MidiIdentity::Maker(0x07, 0x05, 0x20, '1', '0', '4');
}

SimulatedGuitar::SimulatedGuitar(const MidiIdentity& identity) : IdentityDevice(identity) {}

// An empty reply removes the entry for that sub code, so later maker messages with it are still
// recorded but get no answer.
void SimulatedGuitar::SetReply(uint8_t sub, const std::vector<uint8_t>& reply)
{
    std::lock_guard<std::mutex> hold(fGuitarLock);
    if (reply.empty())
        fReplies.erase(sub);
    else
        fReplies[sub] = reply;
}

std::vector<std::vector<uint8_t>> SimulatedGuitar::MakerMessages() const
{
    std::lock_guard<std::mutex> hold(fGuitarLock);
    return fMaker;
}

void SimulatedGuitar::OnMessage(const std::vector<uint8_t>& message, MidiSink& replies)
{
    // F0 00 01 0C 07 <member> <sub> ... F7, to this guitar's member.
    const MidiIdentity id = Identity();
    // Needs at least 8 bytes so that the sub code at index 6 and a closing byte fit. Only the
    // first byte of the identity's family and the first byte of its member are compared; any other
    // SysEx or identity traffic falls through to IdentityDevice.
    const bool maker = message.size() >= 8 && message[0] == 0xF0 && message[1] == 0x00 && message[2] == 0x01 &&
                       message[3] == 0x0C && message[4] == id.family[0] && message[5] == id.member[0];
    if (!maker) {
        IdentityDevice::OnMessage(message, replies);
        return;
    }
    std::vector<uint8_t> reply;
    {
        std::lock_guard<std::mutex> hold(fGuitarLock);
        // Every matching message is recorded, whether or not a reply is set for its sub code, and
        // MakerMessages returns a copy of this list.
        fMaker.push_back(message);
        auto found = fReplies.find(message[6]);
        if (found != fReplies.end())
            reply = found->second;
    }
    // The reply is sent after fGuitarLock is released, so a sink that calls back into SetReply or
    // MakerMessages does not deadlock.
    if (!reply.empty())
        replies.Send(reply);
}

}  // namespace ztm
