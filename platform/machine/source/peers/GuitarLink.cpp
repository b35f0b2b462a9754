// GuitarLink.cpp (host only): the link on the guitar's USB interface's data
// endpoints.
#include "ztmachine/peers/GuitarLink.h"
#include "ztmachine/midi/MidiClock.h"

#include <mutex>
#include <vector>

namespace ztm {

// The state is shared with the consumer lambda, so a callback that is still running keeps it alive
// even while the GuitarLink is being destroyed.
struct GuitarLink::State {
    std::weak_ptr<GuitarUsbInterface> usb;  // The interface owns the consumer that owns this.
    mutable std::mutex lock;
    std::shared_ptr<MidiPeer> guitar;  // Guarded by lock.
    uint64_t lost = 0;                 // Guarded by lock.

    // What the guitar sends goes into the interface's IN endpoint.
    class InSink : public MidiSink {
    public:
        explicit InSink(std::weak_ptr<GuitarUsbInterface> usb) : fUsb(std::move(usb)) {}
        // Bytes are pushed to endpoint 0x82 only while the interface exists and is attached;
        // otherwise Send returns false.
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
        // This is a read-modify-write of the status register that changes only the
        // kGuitarConnected bit. It does nothing once the interface is gone.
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
        // Only data sent to endpoint 0x01 goes to the guitar; traffic on any other endpoint is
        // ignored.
        if (endpoint != 0x01)
            return;
        std::shared_ptr<MidiPeer> guitar;
        {
            std::lock_guard<std::mutex> hold(state->lock);
            guitar = state->guitar;
            // With no guitar plugged in, the bytes are counted as lost and not delivered.
            if (!guitar)
                state->lost += bytes.size();
        }
        if (!guitar)
            return;
        // The whole transfer becomes one long-message block whose start and end times are both
        // taken now.
        MidiBlock block;
        block.bytes = bytes;
        block.startUs = MidiNowUs();
        block.endUs = block.startUs;
        block.longMessage = true;
        State::InSink sink(state->usb);
        // The guitar is called without holding the lock, so Plug, Unplug and LostBytes are not
        // blocked while it runs.
        guitar->Receive(block, sink);
    });
}

GuitarLink::~GuitarLink()
{
    // Unplugging clears the connected bit first. Removing the consumer afterwards stops the
    // interface from calling into the shared state.
    Unplug();
    if (std::shared_ptr<GuitarUsbInterface> usb = fState->usb.lock())
        usb->SetOutConsumer(nullptr);
}

void GuitarLink::Plug(std::shared_ptr<MidiPeer> guitar)
{
    std::lock_guard<std::mutex> hold(fState->lock);
    fState->guitar = std::move(guitar);
    // Passing null acts like Unplug and clears the connected bit.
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
