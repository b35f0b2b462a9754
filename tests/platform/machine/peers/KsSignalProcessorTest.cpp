// KsSignalProcessorTest.cpp (host only): the simulated driver's
// signal-processing instances answering operation records and uploads as
// ztmachine/peers/KsSignalProcessor.h documents.
#include <gtest/gtest.h>

#include <ztmachine/peers/KsSignalProcessor.h>

#include <cstdint>
#include <vector>

namespace {

using ztm::KsSignalProcessor;

// Combines the four bytes at at..at+3 into a little-endian 32-bit value, so the caller must keep
// at+3 inside the vector.
uint32_t Word(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// Builds a zeroed record of kRecordBytes with each field written little-endian: group at byte 0,
// op8 at 4, operation at 12, instance id at 16, and args from 20 in four-byte steps, so the
// sixteen values used below fill bytes 20 to 83.
std::vector<uint8_t> Record(uint32_t group, uint32_t operation, uint32_t id, std::vector<uint32_t> args = {},
                            uint32_t op8 = 0)
{
    std::vector<uint8_t> r(KsSignalProcessor::kRecordBytes, 0);
    auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            r[at + i] = uint8_t(v >> (8 * i));
    };
    put(0, group);
    put(4, op8);
    put(12, operation);
    put(16, id);
    for (size_t i = 0; i < args.size(); ++i)
        put(20 + 4 * i, args[i]);
    return r;
}

TEST(KsSignalProcessorTest, InstancesLiveFromCreationToDestruction)
{
    KsSignalProcessor sp;
    std::vector<uint8_t> reply(2084, 0);
    // Group 0, operation 0 creates an instance, and the reply word at byte 36 carries the new
    // instance id.
    auto rec = Record(0, 0, 0);
    ASSERT_EQ(0u, sp.Request(rec.data(), uint32_t(rec.size()), reply.data()));
    const uint32_t id = Word(reply, 36);
    EXPECT_EQ(KsSignalProcessor::kFirstInstanceId, id);

    struct Case {
        std::vector<uint8_t> record;
        uint32_t status;
        size_t replyAt;
        uint32_t replyWord;
    };
    std::vector<uint32_t> sixteen(16);
    for (uint32_t i = 0; i < 16; ++i)
        sixteen[i] = 100 + i;
    // Each row gives a record, the expected status and one reply word. For example, operation 2
    // with 3 and 4 answers 7 at byte 0, operation 8 answers op8 at byte 40, and operation 9, an
    // unknown id or group 4 are refused with 1.
    const Case cases[] = {
        {Record(3, 0, id, sixteen), 0, 36 + 4 * 12, 112 + 12},
        {Record(3, 2, id, {3, 4}), 0, 0, 7},
        {Record(3, 3, id), 0, 0, 0x02050104},
        {Record(3, 8, id, {}, 0xAABBCCDD), 0, 40, 0xAABBCCDD},
        {Record(3, 9, id), 1, 0, 0},
        {Record(2, 0, id), 0, 0, 0},
        {Record(3, 0, id + 1), 1, 0, 0},
        {Record(4, 0, id), 1, 0, 0},
    };
    for (const Case& c : cases) {
        // Zeroing the reply first makes each expected word come only from this request, and
        // refused rows expect 0.
        std::fill(reply.begin(), reply.end(), 0);
        EXPECT_EQ(c.status, sp.Request(c.record.data(), uint32_t(c.record.size()), reply.data()));
        EXPECT_EQ(c.replyWord, Word(reply, c.replyAt));
    }
    // A length of 83, one byte short of the 84 the other calls pass, is refused.
    EXPECT_EQ(1u, sp.Request(rec.data(), 83, reply.data()));

    // The first four upload bytes name the instance and the rest (9, 8, 7) is kept as payload. The
    // reply word is 7, and a 3-byte upload that cannot hold the id is refused.
    const std::vector<uint8_t> block = {uint8_t(id), 0, 0, 0, 9, 8, 7};
    EXPECT_EQ(0u, sp.Upload(block.data(), uint32_t(block.size()), reply.data()));
    EXPECT_EQ(7u, Word(reply, 0));
    EXPECT_EQ(1u, sp.Upload(block.data(), 3, reply.data()));

    // Group 1 destroys the instance, so a second destroy and a later upload both fail, while the
    // instance stays listed with live false.
    auto destroy = Record(1, 0, id);
    EXPECT_EQ(0u, sp.Request(destroy.data(), 84, reply.data()));
    EXPECT_EQ(1u, sp.Request(destroy.data(), 84, reply.data()));
    EXPECT_EQ(1u, sp.Upload(block.data(), uint32_t(block.size()), reply.data()));
    ASSERT_EQ(1u, sp.Instances().size());
    const ztm::KsSPInstance& instance = sp.Instances()[0];
    EXPECT_FALSE(instance.live);
    EXPECT_EQ(sixteen, instance.createValues);
    // Only accepted operations are recorded, so the refused operation 9 is missing.
    EXPECT_EQ((std::vector<uint32_t>{0, 2, 3, 8}), instance.operations);
    EXPECT_EQ(1u, instance.requests);
    ASSERT_EQ(1u, instance.uploads.size());
    EXPECT_EQ((std::vector<uint8_t>{9, 8, 7}), instance.uploads[0]);

    // The status set here is what creation returns, and Reset empties the instance list.
    sp.SetCreateStatus(4);
    EXPECT_EQ(4u, sp.Request(rec.data(), 84, reply.data()));
    sp.Reset();
    EXPECT_TRUE(sp.Instances().empty());
}

}  // namespace
