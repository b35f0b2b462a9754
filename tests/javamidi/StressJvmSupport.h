// StressJvmSupport.h (host only, tests): the machine and the messages the
// bridge's stress tests in a real JVM share: the guitar's USB interface
// with ztoc wired in and a loopback guitar behind it, MME port pairs with
// a loopback device behind them, and numbered maker sysex messages that a
// receiver checks byte for byte.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "JvmHarness.h"
#include "ZtHWJvmSupport.h"
#include "ztmachine/midi/MidiLoopback.h"
#include "ztmachine/midi/MidiPortInfo.h"
#include "ztmachine/midi/MidiPorts.h"
#include "ztmachine/peers/GuitarLink.h"
#include "ztmachine/peers/GuitarUsbInterface.h"

namespace stresstest {

using Bytes = std::vector<uint8_t>;
using Rng = std::mt19937_64;

// Long enough never to end a wait that should end early.
const jint kNoEnd = 3600 * 1000;

// The interface's instance id in every test: the same device to the
// bridge, which keeps an entry (and its index) per device while loaded.
const char kInstance[] = "5&2F3A1C0&0&1";

// The interface plugged in with a guitar behind it that sends every block
// back; null members when the driver did not start the interface.
struct LoopbackInterface {
    std::shared_ptr<ztm::GuitarUsbInterface> usb;
    std::unique_ptr<ztm::GuitarLink> link;

    // instanceId: the same value plugs "the same device" again.
    bool Plug(const std::string& instanceId = std::string())
    {
        usb = zthwtest::PlugInterface(instanceId);
        if (!usb)
            return false;
        link = std::make_unique<ztm::GuitarLink>(usb);
        link->Plug(std::make_shared<ztm::MidiLoopback>());
        return true;
    }
    // Forgets the link and the interface (after the interface has gone).
    void Drop()
    {
        link.reset();
        usb.reset();
    }
};

// The name of the nth loopback MME port pair AddLoopbackPorts adds.
inline std::string LoopName(int n)
{
    return "Stress Loop " + std::to_string(n);
}

// Adds count MME port pairs, each with a device that sends every block back.
inline void AddLoopbackPorts(int count)
{
    for (int n = 0; n < count; ++n) {
        ztm::MidiPortInfo info;
        info.name = LoopName(n);
        ztm::MidiPorts::Get().AddPortPair(info, std::make_shared<ztm::MidiLoopback>());
    }
}

// A maker sysex message (F0 00 01 0C 07 05 21 ...), which the engine queues
// for Java, numbered seq (three 7-bit bytes) with payload data bytes drawn
// from the stream (seq, salt): the same arguments make the same message,
// so a receiver can rebuild what was sent from the number alone.
inline Bytes NumberedMessage(uint32_t seq, size_t payload, uint64_t salt)
{
    Bytes m = {0xF0,
               0x00,
               0x01,
               0x0C,
               0x07,
               0x05,
               0x21,
               uint8_t((seq >> 14) & 0x7F),
               uint8_t((seq >> 7) & 0x7F),
               uint8_t(seq & 0x7F)};
    Rng bytes(salt ^ (uint64_t(seq) * 0x9E3779B97F4A7C15ull));
    for (size_t i = 0; i < payload; ++i)
        m.push_back(uint8_t(bytes() & 0x7F));
    m.push_back(0xF7);
    return m;
}

// The number of a message NumberedMessage made; -1 for anything else.
inline int64_t MessageNumber(const Bytes& m)
{
    if (m.size() < 11 || m[0] != 0xF0 || m[6] != 0x21)
        return -1;
    return (int64_t(m[7]) << 14) | (int64_t(m[8]) << 7) | m[9];
}

}  // namespace stresstest
