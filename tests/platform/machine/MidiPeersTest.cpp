// MidiPeersTest.cpp (host only): the simulated MIDI devices of the machine,
// driven directly through the peer interface: identity replies, the unit
// that passes its guitar through in one mode only, message assembly.
#include "PlatformTest.h"

#include <ztmachine/midi/MidiSink.h>
#include <ztmachine/midi/MidiPeer.h>
#include <ztmachine/midi/MidiMessageAssembler.h>
#include <ztmachine/midi/MidiIdentity.h>
#include <ztmachine/midi/MidiLoopback.h>
#include <ztmachine/midi/MidiRecorder.h>
#include <ztmachine/peers/IdentityDevice.h>
#include <ztmachine/peers/PairingUnit.h>

namespace zttest {
namespace {

// Collects what a peer sends back.
class CaptureSink : public ztm::MidiSink {
public:
    bool Send(const std::vector<uint8_t>& bytes) override
    {
        sent.push_back(bytes);
        return true;
    }
    std::vector<std::vector<uint8_t>> sent;
};

void Feed(ztm::MidiPeer& peer, const std::vector<uint8_t>& bytes, ztm::MidiSink& sink)
{
    ztm::MidiBlock block;
    block.bytes = bytes;
    block.longMessage = true;
    peer.Receive(block, sink);
}

const std::vector<uint8_t> kRequestAll = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};

TEST(MidiPeers, IdentityDevice_AnswersRequestsAddressedToIt)
{
    // The guitar of the reply example: family 7 member 5, version "104".
    ztm::IdentityDevice device(ztm::MidiIdentity::Maker(7, 5, 0x20, '1', '0', '4', 0x10));
    const std::vector<uint8_t> reply = {0xF0, 0x7E, 0x10, 0x06, 0x02, 0x00, 0x01, 0x0C, 0x07,
                                        0x00, 0x05, 0x00, 0x20, 0x31, 0x30, 0x34, 0xF7};
    struct Case {
        std::vector<uint8_t> request;
        bool answered;
    } cases[] = {
        {kRequestAll, true},
        {{0xF0, 0x7E, 0x10, 0x06, 0x01, 0xF7}, true},   // its own device id
        {{0xF0, 0x7E, 0x11, 0x06, 0x01, 0xF7}, false},  // another device's
        {{0xF0, 0x7E, 0x7F, 0x06, 0x02, 0xF7}, false},  // not a request
        {{0xF0, 0x00, 0x01, 0x0C, 0x03, 0x0F, 0x01, 0xF7}, false},
    };
    for (const Case& c : cases) {
        CaptureSink sink;
        Feed(device, c.request, sink);
        ASSERT_EQ(c.answered ? 1u : 0u, sink.sent.size());
        if (c.answered) {
            EXPECT_EQ(reply, sink.sent[0]);
        }
    }
    EXPECT_EQ(3u, device.IdentityRequestCount());  // every request, answered or not

    CaptureSink sink;
    device.SetReplyOverride({0xF0, 0x01, 0xF7});
    Feed(device, kRequestAll, sink);
    device.SetSilent(true);
    Feed(device, kRequestAll, sink);
    ASSERT_EQ(1u, sink.sent.size());
    EXPECT_EQ(std::vector<uint8_t>({0xF0, 0x01, 0xF7}), sink.sent[0]);
}

TEST(MidiPeers, IdentityDevice_RequestSplitAcrossBlocks)
{
    ztm::IdentityDevice device(ztm::MidiIdentity::Maker(3, 8, 0, '2', '0', '4'));
    CaptureSink sink;
    Feed(device, {0xF0, 0x7E, 0x7F}, sink);
    EXPECT_TRUE(sink.sent.empty());
    Feed(device, {0x06, 0x01, 0xF7}, sink);
    ASSERT_EQ(1u, sink.sent.size());
    EXPECT_EQ(0x08, sink.sent[0][10]);  // member low byte
    ASSERT_EQ(1u, device.Messages().size());
    EXPECT_EQ(kRequestAll, device.Messages()[0].bytes);
}

// The pairing: with the mode off the unit answers for itself; with both
// mode registers at 1 it passes the guitar through instead.
TEST(MidiPeers, PairingUnit_ForwardsGuitarOnlyInMatchingMode)
{
    const ztm::MidiIdentity guitarId = ztm::MidiIdentity::Maker(7, 5, 0x20, '1', '0', '4');
    const ztm::MidiIdentity unitId = ztm::MidiIdentity::Maker(3, 0, 0x20, '2', '1', '0');
    auto guitar = std::make_shared<ztm::IdentityDevice>(guitarId);
    ztm::PairingUnit unit(unitId, guitar);

    const std::vector<uint8_t> on1 = {0xF0, 0x00, 0x01, 0x0C, 0x03, 0x0F, 0x01, 0xF7};
    const std::vector<uint8_t> on2 = {0xF0, 0x00, 0x01, 0x0C, 0x03, 0x10, 0x01, 0xF7};
    const std::vector<uint8_t> off1 = {0xF0, 0x00, 0x01, 0x0C, 0x03, 0x10, 0x00, 0xF7};
    const std::vector<uint8_t> off2 = {0xF0, 0x00, 0x01, 0x0C, 0x03, 0x0F, 0x00, 0xF7};

    CaptureSink sink;
    Feed(unit, kRequestAll, sink);
    ASSERT_EQ(1u, sink.sent.size());
    EXPECT_EQ(unitId.Reply(), sink.sent[0]);

    Feed(unit, on1, sink);
    EXPECT_FALSE(unit.ModeOn());  // one register is not the mode
    Feed(unit, on2, sink);
    EXPECT_TRUE(unit.ModeOn());
    Feed(unit, kRequestAll, sink);
    ASSERT_EQ(2u, sink.sent.size());
    EXPECT_EQ(guitarId.Reply(), sink.sent[1]);
    EXPECT_EQ(1u, guitar->IdentityRequestCount());

    Feed(unit, off1, sink);
    Feed(unit, off2, sink);
    EXPECT_FALSE(unit.ModeOn());
    EXPECT_EQ(0, unit.Register(0x0F));
    Feed(unit, kRequestAll, sink);
    ASSERT_EQ(3u, sink.sent.size());
    EXPECT_EQ(unitId.Reply(), sink.sent[2]);
    EXPECT_EQ(1u, guitar->IdentityRequestCount());  // cut off: never asked

    // Turned round: the guitar answers with the mode off.
    unit.SetForwardWhenOn(false);
    Feed(unit, kRequestAll, sink);
    ASSERT_EQ(4u, sink.sent.size());
    EXPECT_EQ(guitarId.Reply(), sink.sent[3]);

    // No guitar plugged: the unit answers itself in either mode.
    unit.SetGuitar(nullptr);
    Feed(unit, kRequestAll, sink);
    ASSERT_EQ(5u, sink.sent.size());
    EXPECT_EQ(unitId.Reply(), sink.sent[4]);
}

TEST(MidiPeers, Assembler_CutsMessages)
{
    struct Case {
        std::vector<std::vector<uint8_t>> blocks;
        std::vector<std::vector<uint8_t>> messages;
    } cases[] = {
        {{{0x90, 0x40, 0x7F, 0x41, 0x00}}, {{0x90, 0x40, 0x7F}, {0x90, 0x41, 0x00}}},
        {{{0xC5, 0x10, 0x11}}, {{0xC5, 0x10}, {0xC5, 0x11}}},
        {{{0xF0, 0x01}, {0xF8, 0x02, 0xF7}}, {{0xF8}, {0xF0, 0x01, 0x02, 0xF7}}},
        {{{0xF0, 0x01, 0x90, 0x3C, 0x40}}, {{0xF0, 0x01}, {0x90, 0x3C, 0x40}}},
        {{{0xF0, 0x01, 0xF7, 0xF0, 0x02, 0xF7}}, {{0xF0, 0x01, 0xF7}, {0xF0, 0x02, 0xF7}}},
        {{{0xF2, 0x01, 0x02, 0x03}}, {{0xF2, 0x01, 0x02}, {0x03}}},
        {{{0xB0}, {0x07}, {0x64}}, {{0xB0, 0x07, 0x64}}},
    };
    for (const Case& c : cases) {
        ztm::MidiMessageAssembler assembler;
        std::vector<std::vector<uint8_t>> out;
        for (const auto& block : c.blocks)
            assembler.Feed(block, out);
        EXPECT_EQ(c.messages, out);
    }
}

TEST(MidiPeers, RecorderPassesOnAndKeepsBlocks)
{
    auto inner = std::make_shared<ztm::MidiLoopback>();
    ztm::MidiRecorder recorder(inner);
    CaptureSink sink;
    Feed(recorder, {0xF0, 0x01}, sink);
    Feed(recorder, {0x02, 0xF7}, sink);
    ASSERT_TRUE(recorder.WaitForBlocks(2, 0));
    EXPECT_EQ(std::vector<uint8_t>({0xF0, 0x01, 0x02, 0xF7}), recorder.Bytes());
    EXPECT_EQ(2u, sink.sent.size());
    recorder.Clear();
    EXPECT_TRUE(recorder.Entries().empty());
}

}  // namespace
}  // namespace zttest
