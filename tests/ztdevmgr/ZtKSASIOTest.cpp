// ZtKSASIOTest.cpp (host only): the ASIO settings' transport against the
// simulated kernel-streaming driver: finding the device by name, each
// request's size and parameters, refused parameters, and answers taken
// only from what the 292-byte reply holds (short, garbled, zero divisor,
// more buffers than the reply describes).
#include <gtest/gtest.h>

#include <ztmachine/UserMapping.h>
#include <ztmachine/peers/KsAudioDriver.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "KsServiceRig.h"
#include "ztdmwire.h"
#include "ztksasio.h"

namespace {

namespace ks = ztm::ks;
using Bytes = std::vector<uint8_t>;

Bytes Reply(const std::vector<std::pair<uint32_t, uint32_t>>& words)
{
    Bytes reply(kZtASIOReplySize, 0);
    for (const auto& w : words)
        ztdmwire::Put32(reply.data() + 4 * w.first, w.second);
    return reply;
}

uint32_t WordAt(const Bytes& b, size_t at)
{
    return ztdmwire::Get32(b.data() + at);
}

class ZtKSASIOTest : public zttest::KsServiceTest {
protected:
    std::vector<ztm::KsRequestRecord> Sent() const { return RequestsOn(ks::AsioSet()); }
};

// A name passed at construction is looked up at once; an object built with no name has nothing
// found, and Send then fails without any request reaching the driver.
TEST_F(ZtKSASIOTest, FindsTheDeviceByNameOfUpTo511Characters)
{
    ZtKSASIO byName(zttest::kKsDevice);
    EXPECT_TRUE(byName.IsFound());
    ZtKSASIO unnamed;
    EXPECT_FALSE(unnamed.IsFound());
    EXPECT_FALSE(unnamed.Send(1));
    EXPECT_TRUE(Sent().empty());
    const char* names[] = {"Nothing Here", zttest::kKsDevice};
    // Given a list of names, the object uses the first one that matches, so "Nothing Here" is
    // skipped and MatchedIndex reports 1.
    EXPECT_TRUE(unnamed.SetLinkNames(names, 2));
    EXPECT_EQ(1, unnamed.MatchedIndex());
    EXPECT_TRUE(unnamed.Send(1));
    // A long name is kept to 511 characters and is simply not found.
    const std::string longName(600, 'n');
    EXPECT_FALSE(unnamed.SetLinkName(longName.c_str()));
}

// Each request's id, size and parameters on the wire.
TEST_F(ZtKSASIOTest, RequestsCarryTheirParametersInTheirSize)
{
    // The table pairs each call with the request it must produce. Every request has a 24-byte
    // header, and only its id and flags are checked here. The parameters follow at byte 24, one
    // word each, and each byte after the last parameter must be zero. For example, SendValue(2, 5)
    // gives 32 bytes: word 5 at byte 24, then bytes 28 to 31 all zero.
    ZtKSASIO io(zttest::kKsDevice);
    uint32_t words[3] = {};
    uint32_t value = 77;
    uint8_t data[16];
    struct Case {
        const char* what;
        std::function<bool()> call;
        uint32_t id;
        size_t size;
        std::vector<uint32_t> params;
    };
    const Case cases[] = {
        {"1", [&] { return io.Send(1); }, 1, 24, {}},
        {"2", [&] { return io.SendValue(2, 5); }, 2, 32, {5}},
        {"3", [&] { return io.GetStatusWord(&value); }, 3, 24, {}},
        {"4", [&] { return io.GetWords(4, words, 3); }, 4, 24, {}},
        {"5", [&] { return io.GetWords(5, words, 2); }, 5, 24, {}},
        {"6", [&] { return io.Send(6); }, 6, 24, {}},
        {"7", [&] { return io.Send(7); }, 7, 24, {}},
        {"8", [&] { return io.SendValue(8, 1); }, 8, 32, {1}},
        {"9", [&] { return io.SendValue(9, 2); }, 9, 32, {2}},
        {"10", [&] { return io.GetWordAndData(&value, data, 16); }, 10, 24, {}},
        {"11", [&] { return io.SendValue(11, 16); }, 11, 32, {16}},
        {"12", [&] { return io.GetWords(12, words, 2); }, 12, 24, {}},
        {"14 set",
         [&] {
             // The value set before the call becomes the third parameter, after the 1 and the 32,
             // and the call with 0 after the loop reads it back.
             value = 9;
             return io.AccessSetting(1, 32, &value);
         },
         14,
         40,
         {1, 32, 9}},
        {"15", [&] { return io.Send(15); }, 15, 24, {}},
        {"16", [&] { return io.Send(16); }, 16, 24, {}},
        {"17", [&] { return io.SetText("Out 1"); }, 17, 88, {0x2074754F, 0x31}},
        {"18",
         [&] {
             char t[8];
             return io.GetText(t, 8);
         },
         18,
         24,
         {}},
        {"19", [&] { return io.SendValue(19, 128); }, 19, 32, {128}},
        {"20", [&] { return io.GetWords(20, words, 3); }, 20, 24, {}},
        {"21", [&] { return io.SendValue(21, 3); }, 21, 32, {3}},
    };
    // Records are cleared before each call, so the single request counted belongs to this case
    // alone.
    for (const Case& c : cases) {
        fDriver.ClearRecords();
        EXPECT_TRUE(c.call()) << c.what;
        const auto sent = Sent();
        ASSERT_EQ(1u, sent.size()) << c.what;
        EXPECT_EQ(c.id, sent[0].id) << c.what;
        // Every request in the table is expected to go out with flags equal to 1.
        EXPECT_EQ(1u, sent[0].flags) << c.what;
        ASSERT_EQ(c.size, sent[0].input.size()) << c.what;
        for (size_t i = 0; i < c.params.size(); ++i)
            EXPECT_EQ(c.params[i], WordAt(sent[0].input, 24 + 4 * i)) << c.what << " " << i;
        // Checks the zero padding byte by byte from the end of the last parameter to the request's
        // size. For request 17 this is bytes 32 to 87, after its two text words.
        for (size_t at = 24 + 4 * c.params.size(); at < c.size; ++at)
            EXPECT_EQ(0, sent[0].input[at]) << c.what << " " << at;
    }
    // AccessSetting with first argument 0 reads index 32 back from the simulated driver as the 9
    // that case "14 set" stored, and the driver keeps the text that request 17 carried.
    value = 0;
    EXPECT_TRUE(io.AccessSetting(0, 32, &value));
    EXPECT_EQ(9u, value);
    EXPECT_EQ("Out 1", fDriver.Asio().TextSet());
}

TEST_F(ZtKSASIOTest, RefusedParametersAreNotSent)
{
    ZtKSASIO io(zttest::kKsDevice);
    uint32_t words[4] = {};
    uint32_t value = 0;
    const std::string longText(100, 't');
    struct Case {
        const char* what;
        std::function<bool()> call;
    };
    // Each case must be refused before anything is sent: a zero for 8 or 9, an index above 32,
    // more words than requests 12 and 20 return, a request id used with a call that does not carry
    // it, 13 on its own, a null text, or null room for text.
    const Case cases[] = {
        {"8 with 0", [&] { return io.SendValue(8, 0); }},
        {"9 with 0", [&] { return io.SendValue(9, 0); }},
        {"index 33", [&] { return io.AccessSetting(0, 33, &value); }},
        {"index max", [&] { return io.AccessSetting(1, 0xFFFFFFFF, &value); }},
        {"12 three words", [&] { return io.GetWords(12, words, 3); }},
        {"20 four words", [&] { return io.GetWords(20, words, 4); }},
        {"words of 11", [&] { return io.GetWords(11, words, 1); }},
        {"value to 12", [&] { return io.SendValue(12, 1); }},
        {"send 13", [&] { return io.Send(13); }},
        {"null text", [&] { return io.SetText(nullptr); }},
        {"no text room", [&] { return io.GetText(nullptr, 10); }},
    };
    // Records are never cleared in this loop, so one case that did send would also fail the
    // emptiness check of every case after it.
    for (const Case& c : cases) {
        EXPECT_FALSE(c.call()) << c.what;
        EXPECT_TRUE(Sent().empty()) << c.what;
    }
    // A text above 63 characters is cut to fit with its zero.
    ASSERT_TRUE(io.SetText(longText.c_str()));
    // The 100-character text goes out as 63 characters followed by the terminating zero, 64 bytes
    // in all.
    EXPECT_EQ(std::string(63, 't'), fDriver.Asio().TextSet());
}

// Words are taken only from the bytes the driver returned.
TEST_F(ZtKSASIOTest, ShortRepliesFailTheWordsTheyDoNotHold)
{
    ZtKSASIO io(zttest::kKsDevice);
    // Words 0 to 2 of the reply are 11, 0 and 33, so a call that succeeds must copy them from the
    // reply rather than leave the 0xEE fill.
    const Bytes words = Reply({{0, 11}, {1, 0}, {2, 33}});
    struct Case {
        uint32_t id;
        uint32_t count;
        uint32_t returned;
        bool ok;
    };
    // The returned bytes must cover every word asked for. Three words need 12 bytes, so 11 bytes
    // fail. Two words need 8, so 7 fail. Request 5 with only 4 bytes fails too.
    const Case cases[] = {
        {20, 3, 292, true}, {20, 3, 12, true}, {20, 3, 11, false}, {20, 3, 0, false},
        {12, 2, 8, true},   {12, 2, 7, false}, {4, 3, 291, true},  {5, 2, 4, false},
    };
    for (const Case& c : cases) {
        // The simulated driver hands back only the first `returned` bytes of the reply queued for
        // this id.
        fDriver.QueueAsioReply(c.id, words, c.returned);
        uint32_t out[3] = {0xEE, 0xEE, 0xEE};
        EXPECT_EQ(c.ok, io.GetWords(c.id, out, c.count)) << c.id << " " << c.returned;
        if (c.ok) {
            EXPECT_EQ(11u, out[0]);
            EXPECT_EQ(0u, out[1]);
        }
    }
    uint32_t value = 0;
    // Request 3 gives word 0 as its value only when word 1 was returned and is zero. With 8 bytes
    // and word 1 at 0 it succeeds. With word 1 at 1 it fails, even with a full reply.
    fDriver.QueueAsioReply(3, Reply({{0, 5}, {1, 0}}), 8);
    EXPECT_TRUE(io.GetStatusWord(&value));
    EXPECT_EQ(5u, value);
    fDriver.QueueAsioReply(3, Reply({{0, 5}, {1, 1}}), 292);
    EXPECT_FALSE(io.GetStatusWord(&value));
    fDriver.QueueAsioReply(3, Reply({{0, 5}}), 4);  // Word 1 not returned.
    EXPECT_FALSE(io.GetStatusWord(&value));
    // With first argument 0 the call must read a word back, so the zero-byte reply makes it fail.
    // With 1 nothing is read back, and the call succeeds.
    fDriver.QueueAsioReply(14, Reply({{0, 5}}), 0);
    value = 1;
    EXPECT_FALSE(io.AccessSetting(0, 1, &value));
    EXPECT_TRUE(io.AccessSetting(1, 1, &value));  // Nothing taken: any count.
}

TEST_F(ZtKSASIOTest, DataOfRequest10IsAtMost256BytesOfA292ByteReply)
{
    ZtKSASIO io(zttest::kKsDevice);
    // Word 0 is 2, and each byte from offset 36 holds its own offset, so copied byte i must equal
    // 36 + i. This shows the data starts at reply byte 36.
    Bytes reply = Reply({{0, 2}});
    for (size_t i = 36; i < reply.size(); ++i)
        reply[i] = uint8_t(i);
    struct Case {
        uint32_t asked;
        uint32_t returned;
        bool ok;
        size_t copied;
    };
    // A request for 300 bytes still copies only 256, because 292 − 36 = 256 bytes of data follow
    // the header words. A 291-byte reply fails the whole call.
    const Case cases[] = {
        {0, 292, true, 0}, {16, 292, true, 16}, {256, 292, true, 256}, {300, 292, true, 256}, {16, 291, false, 0}};
    for (const Case& c : cases) {
        fDriver.QueueAsioReply(10, reply, c.returned);
        // The 0xCC fill shows that nothing past the copied count is written.
        Bytes data(400, 0xCC);
        uint32_t word = 0;
        EXPECT_EQ(c.ok, io.GetWordAndData(&word, data.data(), c.asked)) << c.asked;
        if (!c.ok)
            continue;
        EXPECT_EQ(2u, word);
        for (size_t i = 0; i < data.size(); ++i)
            EXPECT_EQ(i < c.copied ? uint8_t(36 + i) : 0xCC, data[i]) << c.asked << " " << i;
    }
}

TEST_F(ZtKSASIOTest, BuffersAreCreatedOnlyFromAUsableReply)
{
    ZtKSASIO io(zttest::kKsDevice);
    // Two 64-byte user mappings supply real addresses for reply words 9 and 10. The 0xAB fill
    // shows which bytes a successful call clears.
    ztm::UserMapping first(64), second(64);
    ASSERT_TRUE(first.Valid() && second.Valid());
    std::memset(first.Data(), 0xAB, 64);
    std::memset(second.Data(), 0xAB, 64);
    const Bytes good =
        Reply({{0, 16}, {1, 4}, {2, 21}, {3, 22}, {4, 23}, {9, first.Address()}, {10, second.Address()}});
    // Every address a reply holds set: a 65th would be read past it.
    std::vector<std::pair<uint32_t, uint32_t>> fullWords = {{0, 0}, {1, 1}};
    // Fills every word from kZtASIOAddressWord to the last of the reply's 73 words with an
    // address. A request for 65 buffers would therefore need a word beyond the reply.
    for (uint32_t n = kZtASIOAddressWord; n < kZtASIOReplySize / 4; ++n)
        fullWords.push_back({n, first.Address()});
    const Bytes full = Reply(fullWords);
    struct Case {
        const char* what;
        Bytes reply;
        uint32_t returned;
        uint32_t count;
        bool sent;
        uint32_t status;
    };
    // "size wraps" puts 0x80000000 in word 0; twice that is 2^32, which wraps to 0 in 32 bits.
    // "second address 0" and the 64-buffer case fail on the first zero address, since the good
    // reply holds only two addresses. The 65-buffer request is refused before it is sent.
    const Case cases[] = {
        {"zero divisor", Reply({{0, 16}, {1, 0}, {9, first.Address()}, {10, second.Address()}}), 292, 2, true,
         kZtASIOBuffersNotAnswered},
        {"size wraps", Reply({{0, 0x80000000}, {1, 1}, {9, first.Address()}, {10, second.Address()}}), 292, 2, true,
         kZtASIOBuffersNotAnswered},
        {"short reply", good, 291, 2, true, kZtASIOBuffersNotAnswered},
        {"second address 0", Reply({{0, 16}, {1, 4}, {9, first.Address()}}), 292, 2, true, kZtASIOBufferMissing},
        {"more buffers than a reply holds", full, 292, 65, false, kZtASIOBuffersNotAnswered},
        {"all 64 a reply holds, the last 0", good, 292, 64, true, kZtASIOBufferMissing},
    };
    for (const Case& c : cases) {
        fDriver.ClearRecords();
        fDriver.QueueAsioReply(0, c.reply, c.returned);
        // The 0xEEEE fill and the 0xAB check show that a failed call writes no address out and
        // clears no buffer memory.
        std::vector<uint32_t> addresses(70, 0xEEEE);
        ZtASIOBufferRecord record = {};
        record.addresses = addresses.data();
        record.count = c.count;
        EXPECT_FALSE(io.CreateBuffers(&record)) << c.what;
        EXPECT_EQ(c.status, record.status) << c.what;
        EXPECT_EQ(c.sent ? 1u : 0u, Sent().size()) << c.what;
        EXPECT_EQ(0xEEEEu, addresses[0]) << c.what;
        EXPECT_EQ(0xAB, first.Data()[0]) << c.what;
        // When nothing was sent, the queued reply is still waiting, so GetBufferAddresses takes it
        // before the next case queues its own.
        if (!c.sent) {
            uint32_t takesTheQueuedReply[6] = {};
            io.GetBufferAddresses(takesTheQueuedReply);
        }
    }

    fDriver.ClearRecords();
    fDriver.QueueAsioReply(0, good, 292);
    uint32_t addresses[2] = {};
    ZtASIOBufferRecord record = {};
    record.addresses = addresses;
    record.count = 2;
    // These fields go out after the count in a 48-byte request: word 11 at byte 24, count at 28,
    // then 5 at 32 and 7 at 36.
    record.word5 = 5;
    record.word7 = 7;
    record.word11 = 11;
    ASSERT_TRUE(io.CreateBuffers(&record));
    EXPECT_EQ(kZtASIOBuffersCreated, record.status);
    EXPECT_EQ(first.Address(), addresses[0]);
    EXPECT_EQ(second.Address(), addresses[1]);
    // Words 0 and 1 of the reply are kept as bufferWords and divisor, and quotient is 16 / 4 = 4.
    // Reply words 2 to 4 fill answer.
    EXPECT_EQ(16u, record.bufferWords);
    EXPECT_EQ(4u, record.divisor);
    EXPECT_EQ(4u, record.quotient);
    EXPECT_EQ(21u, record.answer[0]);
    EXPECT_EQ(23u, record.answer[2]);
    // Twice word 0 bytes cleared in each buffer, nothing past them.
    EXPECT_EQ(0, first.Data()[31]);
    EXPECT_EQ(0xAB, first.Data()[32]);
    EXPECT_EQ(0, second.Data()[31]);
    EXPECT_EQ(0xAB, second.Data()[32]);
    const auto sent = Sent();
    ASSERT_EQ(1u, sent.size());
    ASSERT_EQ(48u, sent[0].input.size());
    EXPECT_EQ(11u, WordAt(sent[0].input, 24));
    EXPECT_EQ(2u, WordAt(sent[0].input, 28));
    EXPECT_EQ(5u, WordAt(sent[0].input, 32));
    EXPECT_EQ(7u, WordAt(sent[0].input, 36));
}

TEST_F(ZtKSASIOTest, BufferAddressesNeedAFullReplyWithBothBuffers)
{
    ZtKSASIO io(zttest::kKsDevice);
    // Word 0 is 64 and words 9 and 10 are the two addresses, and the failing cases drop one of
    // these three in turn.
    const Bytes good = Reply({{0, 64}, {9, 0x1000}, {10, 0x2000}});
    struct Case {
        Bytes reply;
        uint32_t returned;
        bool ok;
    };
    const Case cases[] = {{good, 292, true},
                          {good, 291, false},
                          {Reply({{9, 0x1000}, {10, 0x2000}}), 292, false},
                          {Reply({{0, 64}, {10, 0x2000}}), 292, false},
                          {Reply({{0, 64}, {9, 0x1000}}), 292, false}};
    for (const Case& c : cases) {
        fDriver.ClearRecords();
        fDriver.QueueAsioReply(0, c.reply, c.returned);
        // Word 5 of the record, 3 here, is the only parameter of the 32-byte request that is
        // checked.
        uint32_t record[6] = {0, 0, 0, 0, 0, 3};
        EXPECT_EQ(c.ok, io.GetBufferAddresses(record));
        const auto sent = Sent();
        ASSERT_EQ(1u, sent.size());
        ASSERT_EQ(32u, sent[0].input.size());
        EXPECT_EQ(3u, WordAt(sent[0].input, 24));
        // On success the record holds each address plus 4, then word 0, both addresses, and word 5
        // unchanged. On failure the first word stays 0.
        if (c.ok)
            EXPECT_EQ((std::vector<uint32_t>{0x1004, 0x2004, 64, 0x1000, 0x2000, 3}),
                      std::vector<uint32_t>(record, record + 6));
        else
            EXPECT_EQ(0u, record[0]);
    }
}

}  // namespace
