// The guitar behind the guitar's USB interface (host only): the link on the
// interface's data endpoints and the simulated guitar.
#include "ztmachine/peers/GuitarLink.h"

namespace ztm {

// --- SimulatedGuitar --------------------------------------------------------

MidiIdentity SimulatedGuitar::DefaultIdentity()
{
    return MidiIdentity::Maker(0x07, 0x05, 0x20, '1', '0', '4');
}

SimulatedGuitar::SimulatedGuitar(const MidiIdentity& identity) : IdentityDevice(identity) {}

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
    const bool maker = message.size() >= 8 && message[0] == 0xF0 && message[1] == 0x00 && message[2] == 0x01 &&
                       message[3] == 0x0C && message[4] == id.family[0] && message[5] == id.member[0];
    if (!maker) {
        IdentityDevice::OnMessage(message, replies);
        return;
    }
    std::vector<uint8_t> reply;
    {
        std::lock_guard<std::mutex> hold(fGuitarLock);
        fMaker.push_back(message);
        auto found = fReplies.find(message[6]);
        if (found != fReplies.end())
            reply = found->second;
    }
    if (!reply.empty())
        replies.Send(reply);
}

// --- GuitarLink -------------------------------------------------------------

struct GuitarLink::State {
    std::weak_ptr<GuitarUsbInterface> usb;  // The interface owns the consumer that owns this.
    mutable std::mutex lock;
    std::shared_ptr<MidiPeer> guitar;  // Guarded by lock.
    uint64_t lost = 0;                 // Guarded by lock.

    // What the guitar sends goes into the interface's IN endpoint.
    class InSink : public MidiSink {
    public:
        explicit InSink(std::weak_ptr<GuitarUsbInterface> usb) : fUsb(std::move(usb)) {}
        bool Send(const std::vector<uint8_t>& bytes) override
        {
            std::shared_ptr<GuitarUsbInterface> usb = fUsb.lock();
            if (!usb || !usb->IsAttached())
                return false;
            usb->PushIn(0x82, bytes);
            return true;
        }

    private:
        std::weak_ptr<GuitarUsbInterface> fUsb;
    };

    void SetConnectedBit(bool on)
    {
        std::shared_ptr<GuitarUsbInterface> device = usb.lock();
        if (!device)
            return;
        uint8_t status = device->Registers(kStatusRegister, 1)[0];
        status = on ? uint8_t(status | kGuitarConnected) : uint8_t(status & ~kGuitarConnected);
        device->SetRegisters(kStatusRegister, {status});
    }
};

GuitarLink::GuitarLink(std::shared_ptr<GuitarUsbInterface> usb) : fState(std::make_shared<State>())
{
    fState->usb = usb;
    std::shared_ptr<State> state = fState;
    usb->SetOutConsumer([state](uint8_t endpoint, const std::vector<uint8_t>& bytes) {
        if (endpoint != 0x01)
            return;
        std::shared_ptr<MidiPeer> guitar;
        {
            std::lock_guard<std::mutex> hold(state->lock);
            guitar = state->guitar;
            if (!guitar)
                state->lost += bytes.size();
        }
        if (!guitar)
            return;
        MidiBlock block;
        block.bytes = bytes;
        block.startUs = MidiNowUs();
        block.endUs = block.startUs;
        block.longMessage = true;
        State::InSink sink(state->usb);
        guitar->Receive(block, sink);
    });
}

GuitarLink::~GuitarLink()
{
    Unplug();
    if (std::shared_ptr<GuitarUsbInterface> usb = fState->usb.lock())
        usb->SetOutConsumer(nullptr);
}

void GuitarLink::Plug(std::shared_ptr<MidiPeer> guitar)
{
    std::lock_guard<std::mutex> hold(fState->lock);
    fState->guitar = std::move(guitar);
    fState->SetConnectedBit(fState->guitar != nullptr);
}

void GuitarLink::Unplug()
{
    std::lock_guard<std::mutex> hold(fState->lock);
    fState->guitar.reset();
    fState->SetConnectedBit(false);
}

bool GuitarLink::IsPlugged() const
{
    std::lock_guard<std::mutex> hold(fState->lock);
    return fState->guitar != nullptr;
}

uint64_t GuitarLink::LostBytes() const
{
    std::lock_guard<std::mutex> hold(fState->lock);
    return fState->lost;
}

}  // namespace ztm
