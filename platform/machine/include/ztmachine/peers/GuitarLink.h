// ztmachine/peers/GuitarLink.h (host only): the guitar behind the guitar's USB
// interface. The interface carries MIDI on its data endpoints (OUT 0x01 to
// the guitar, IN 0x82 back); a GuitarLink sits on those endpoints and
// passes the bytes to a MIDI peer, the guitar, which tests plug into and
// pull out of the interface on their own, apart from the interface's own
// plugging. While a guitar is plugged, bit 0 ("guitar connected") of the
// interface's status register 0xFF02 is set.
//
// Threads: every member may be called from any thread. The guitar is called
// on the interface's device thread (one OUT packet at a time, in order); its
// replies are queued on the IN endpoint from there. No lock of the link is
// held while the guitar runs.
#pragma once

#include <cstdint>
#include <memory>

#include "ztmachine/midi/MidiPeer.h"
#include "ztmachine/peers/GuitarUsbInterface.h"

namespace ztm {

class GuitarLink {
public:
    // Takes over the interface's OUT consumer (and so its OUT data; the
    // interface's loopback is left as it is). No guitar is plugged.
    explicit GuitarLink(std::shared_ptr<GuitarUsbInterface> usb);
    // Unplugs the guitar and gives the OUT consumer up.
    ~GuitarLink();
    GuitarLink(const GuitarLink&) = delete;
    GuitarLink& operator=(const GuitarLink&) = delete;

    // Plugs guitar in (replacing one already plugged) and sets bit 0 of
    // the status register. guitar: shared with the caller.
    void Plug(std::shared_ptr<MidiPeer> guitar);
    // Pulls the guitar out: later OUT bytes are lost, bit 0 is cleared.
    void Unplug();
    bool IsPlugged() const;
    // OUT bytes that arrived while no guitar was plugged.
    uint64_t LostBytes() const;

    static const uint16_t kStatusRegister = 0xFF02;
    static const uint8_t kGuitarConnected = 0x01;

private:
    struct State;
    std::shared_ptr<State> fState;  // Shared with the interface's OUT consumer.
};

}  // namespace ztm
