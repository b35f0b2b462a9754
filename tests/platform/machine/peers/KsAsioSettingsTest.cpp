// KsAsioSettingsTest.cpp (host only): the simulated driver's ASIO settings
// answering requests as ztmachine/peers/KsAsioSettings.h documents.
#include <gtest/gtest.h>

#include <ztmachine/peers/KsAsioSettings.h>

#include <cstdint>
#include <vector>

namespace {

using ztm::KsAsioSettings;

// Reads the little-endian 32-bit word starting at byte at: bytes 44 AC 00 00 give 44100.
uint32_t Word(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// Builds a zeroed request of RequestBytes(id) bytes, or of size bytes when size is nonzero so a
// case can pass a short or long one. It writes id at +16, the word 1 at +20 and each parameter as
// a little-endian word from +24.
std::vector<uint8_t> Request(uint32_t id, std::vector<uint32_t> params = {}, size_t size = 0)
{
    std::vector<uint8_t> r(size ? size : KsAsioSettings::RequestBytes(id), 0);
    auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            r[at + i] = uint8_t(v >> (8 * i));
    };
    put(16, id);
    put(20, 1);
    for (size_t i = 0; i < params.size(); ++i)
        put(24 + 4 * i, params[i]);
    return r;
}

KsAsioSettings::Outcome Ask(KsAsioSettings& asio, const std::vector<uint8_t>& request, std::vector<uint8_t>* reply,
                            uint32_t* returned)
{
    // The reply is zeroed to kReplyBytes before every request, so words left by an earlier answer
    // cannot pass a later check.
    reply->assign(KsAsioSettings::kReplyBytes, 0);
    return asio.Request(request.data(), uint32_t(request.size()), reply->data(), returned);
}

TEST(KsAsioSettingsTest, SettingsAreAnsweredAsSet)
{
    KsAsioSettings asio;
    std::vector<uint8_t> reply;
    uint32_t returned = 0;
    ASSERT_EQ(KsAsioSettings::kAnswered, Ask(asio, Request(11, {16}), &reply, &returned));
    ASSERT_EQ(KsAsioSettings::kAnswered, Ask(asio, Request(19, {512}), &reply, &returned));
    ASSERT_EQ(KsAsioSettings::kAnswered, Ask(asio, Request(12), &reply, &returned));
    // A settings answer returns 292 bytes, with the rate at +0, the value set by id 11 at +4 and
    // the one set by id 19 at +8.
    EXPECT_EQ(292u, returned);
    EXPECT_EQ(44100u, Word(reply, 0));
    EXPECT_EQ(16u, Word(reply, 4));
    ASSERT_EQ(KsAsioSettings::kAnswered, Ask(asio, Request(20), &reply, &returned));
    EXPECT_EQ(512u, Word(reply, 8));
    // With a first parameter of 1, id 14 stores 9 under 32; the next request, with first parameter
    // 0, reads that 9 back at +0.
    ASSERT_EQ(KsAsioSettings::kAnswered, Ask(asio, Request(14, {1, 32, 9}), &reply, &returned));
    ASSERT_EQ(KsAsioSettings::kAnswered, Ask(asio, Request(14, {0, 32}), &reply, &returned));
    EXPECT_EQ(9u, Word(reply, 0));
    ASSERT_EQ(KsAsioSettings::kAnswered, Ask(asio, Request(15), &reply, &returned));
    EXPECT_TRUE(asio.SwitchOn());
    asio.SetDriverText("Text");
    ASSERT_EQ(KsAsioSettings::kAnswered, Ask(asio, Request(18), &reply, &returned));
    EXPECT_EQ(std::string("Text"), std::string(reinterpret_cast<const char*>(reply.data() + 36)));
}

TEST(KsAsioSettingsTest, BadRequestsAndQueuedReplies)
{
    KsAsioSettings asio;
    std::vector<uint8_t> reply;
    uint32_t returned = 0;
    const struct {
        std::vector<uint8_t> request;
        KsAsioSettings::Outcome outcome;
    } cases[] = {
        {Request(13, {}, 24), KsAsioSettings::kUnknownId},    {Request(22, {}, 24), KsAsioSettings::kUnknownId},
        {Request(11, {}, 28), KsAsioSettings::kShortRequest}, {Request(17, {}, 87), KsAsioSettings::kShortRequest},
        {Request(8, {0}), KsAsioSettings::kBadParameter},     {Request(14, {0, 33}), KsAsioSettings::kBadParameter},
    };
    // Streaming the id word from +16 names the case that failed.
    for (const auto& c : cases)
        EXPECT_EQ(c.outcome, Ask(asio, c.request, &reply, &returned)) << Word(c.request, 16);
    // A queued reply answers only the next id-20 request, with its own count of 7 and its bytes
    // (0x5A still at +288). The request after it gets the settings answer again, 292 bytes with
    // 256 at +8 on this fresh object.
    asio.QueueReply(20, std::vector<uint8_t>(300, 0x5A), 7);
    ASSERT_EQ(KsAsioSettings::kAnswered, Ask(asio, Request(20), &reply, &returned));
    EXPECT_EQ(7u, returned);
    EXPECT_EQ(0x5A5A5A5Au, Word(reply, 288));
    ASSERT_EQ(KsAsioSettings::kAnswered, Ask(asio, Request(20), &reply, &returned));
    EXPECT_EQ(292u, returned);
    EXPECT_EQ(256u, Word(reply, 8));
}

}  // namespace
