// ZtDebugSvcImplTest.cpp (host only): the debug channel against the maker's
// simulated kernel-streaming driver: the sizes a send takes, the driver's
// block lengths (also ones past the shared buffer), the buffer cleared
// after each block, opening and closing, and the owner's release.
#include <gtest/gtest.h>

#include <ztdmresults.h>

#include <memory>
#include <vector>

#include "KsServiceRig.h"
#include "ztdebugsvcimpl.h"

namespace {

namespace ks = ztm::ks;

zttest::DebugHeard* gHeard = nullptr;
zttest::DebugHeard* gOtherHeard = nullptr;

void Heard(const uint8_t* data, uint32_t length)
{
    gHeard->Add(data, length);
}

void OtherHeard(const uint8_t* data, uint32_t length)
{
    gOtherHeard->Add(data, length);
}

std::vector<uint8_t> Block(uint32_t length, uint8_t first)
{
    std::vector<uint8_t> block(length);
    for (uint32_t i = 0; i < length; ++i)
        block[i] = uint8_t(first + i);
    return block;
}

std::vector<uint8_t> LengthImage(uint32_t length, const std::vector<uint8_t>& bytes)
{
    std::vector<uint8_t> image(4);
    ztdmwire::Put32(image.data(), length);
    image.insert(image.end(), bytes.begin(), bytes.end());
    return image;
}

class ZtDebugSvcImplTest : public zttest::KsServiceTest {
protected:
    void SetUp() override
    {
        KsServiceTest::SetUp();
        gHeard = &fHeard;
        gOtherHeard = &fOtherHeard;
    }
    void TearDown() override
    {
        gHeard = nullptr;
        gOtherHeard = nullptr;
    }

    zttest::DebugHeard fHeard;
    zttest::DebugHeard fOtherHeard;
};

TEST_F(ZtDebugSvcImplTest, SendTakesUpToFiveHundredTwelveBytes)
{
    ZtDebugSvcImpl debug(zttest::kKsDevice, KSPROPSETID_ZtDebug);
    ASSERT_EQ(kZtDMOK, debug.Open(&Heard));
    struct Case {
        uint32_t length;
        bool withData;
        uint32_t result;
        size_t requests;
    };
    const Case cases[] = {
        {0, true, kZtDMOK, 0},
        {1, true, kZtDMOK, 1},
        {512, true, kZtDMOK, 1},
        {513, true, kZtDMErrLinkNotFound, 0},
        {0xFFFFFFFFu, true, kZtDMErrLinkNotFound, 0},
        {4, false, kZtDMErrLinkNotFound, 0},
    };
    const std::vector<uint8_t> data = Block(600, 1);
    for (const Case& c : cases) {
        fDriver.ClearRecords();
        EXPECT_EQ(c.result, debug.Send(c.withData ? data.data() : nullptr, c.length)) << c.length;
        const auto sends = RequestsOn(ks::DebugSet(), ks::kSend);
        ASSERT_EQ(c.requests, sends.size()) << c.length;
        if (c.requests) {
            EXPECT_EQ(c.length, ztdmwire::Get32(sends[0].input.data() + 24));
            EXPECT_EQ(0, std::memcmp(data.data(), sends[0].input.data() + 28, c.length));
        }
    }
    // A request the driver refuses, and a service closed, fail.
    fDriver.InjectFault(ztm::KsFault::Refuse, ks::kSend, 1, ks::DebugSet());
    EXPECT_EQ(kZtDMErrLinkNotFound, debug.Send(data.data(), 8));
    ASSERT_EQ(kZtDMOK, debug.Close());
    fDriver.ClearRecords();
    EXPECT_EQ(kZtDMErrLinkNotFound, debug.Send(data.data(), 8));
    EXPECT_TRUE(RequestsOn(ks::DebugSet(), ks::kSend).empty());
}

// The driver's length word as the callback sees it: limited to the 508
// bytes behind it, whatever the driver wrote.
TEST_F(ZtDebugSvcImplTest, DriverLengthsAreLimitedToTheBuffer)
{
    ZtDebugSvcImpl debug(zttest::kKsDevice, KSPROPSETID_ZtDebug);
    ASSERT_EQ(kZtDMOK, debug.Open(&Heard));
    struct Case {
        uint32_t length;
        uint32_t delivered;
    };
    const Case cases[] = {{0, 0}, {1, 1}, {508, 508}, {509, 508}, {512, 508}, {0xFFFFFFFFu, 508}};
    const std::vector<uint8_t> bytes = Block(508, 3);
    size_t heard = 0;
    for (const Case& c : cases) {
        fDriver.WriteLinkBuffers(ks::DebugSet(), LengthImage(c.length, bytes));
        ASSERT_TRUE(fHeard.WaitFor(++heard)) << c.length;
        const std::vector<uint8_t> got = fHeard.Blocks().back();
        ASSERT_EQ(c.delivered, got.size()) << c.length;
        EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.begin())) << c.length;
    }
}

// A block of length 0 reaches the callback, and the buffer is cleared after
// every block: a later image of two bytes leaves a length of 2 and zeros.
TEST_F(ZtDebugSvcImplTest, TheBufferIsClearedAfterEachBlock)
{
    ZtDebugSvcImpl debug(zttest::kKsDevice, KSPROPSETID_ZtDebug);
    ASSERT_EQ(kZtDMOK, debug.Open(&Heard));
    fDriver.WriteLinkBuffers(ks::DebugSet(), LengthImage(0, {9, 9, 9, 9}));
    ASSERT_TRUE(fHeard.WaitFor(1));
    EXPECT_TRUE(fHeard.Blocks()[0].empty());
    fDriver.WriteLinkBuffers(ks::DebugSet(), {2, 0});
    ASSERT_TRUE(fHeard.WaitFor(2));
    EXPECT_EQ((std::vector<uint8_t>{0, 0}), fHeard.Blocks()[1]);
}

TEST_F(ZtDebugSvcImplTest, BlocksOfTheDriverReachTheCallback)
{
    ZtDebugSvcImpl debug(zttest::kKsDevice, KSPROPSETID_ZtDebug);
    ASSERT_EQ(kZtDMOK, debug.Open(&Heard));
    fDriver.SendDebugBlock({'h', 'e', 'l', 'l', 'o'});
    ASSERT_TRUE(fHeard.WaitFor(1));
    EXPECT_EQ((std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}), fHeard.Blocks()[0]);
}

TEST_F(ZtDebugSvcImplTest, OpenAfterCloseInstallsTheNewCallback)
{
    ZtDebugSvcImpl debug(zttest::kKsDevice, KSPROPSETID_ZtDebug);
    ASSERT_EQ(kZtDMOK, debug.Open(&Heard));
    ASSERT_EQ(kZtDMOK, debug.Close());
    EXPECT_TRUE(fDriver.Links().empty());
    ASSERT_EQ(kZtDMOK, debug.Open(&OtherHeard));
    fDriver.SendDebugBlock({1, 2, 3});
    ASSERT_TRUE(fOtherHeard.WaitFor(1));
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), fOtherHeard.Blocks()[0]);
    EXPECT_TRUE(fHeard.Blocks().empty());
}

// The owner's release closes only the link; opening again sets up a new
// link and enables the driver on it, even when the driver refused to close
// the old one.
TEST_F(ZtDebugSvcImplTest, OpenAfterCloseLinkEnablesTheNewLink)
{
    struct Case {
        bool refuseClose;
    };
    for (const Case c : {Case{false}, Case{true}}) {
        ZtDebugSvcImpl debug(zttest::kKsDevice, KSPROPSETID_ZtDebug);
        ASSERT_EQ(kZtDMOK, debug.Open(&Heard));
        if (c.refuseClose)
            fDriver.InjectFault(ztm::KsFault::Refuse, ks::kCloseLink, 1, ks::DebugSet());
        debug.CloseLink();
        EXPECT_TRUE(fDriver.Links().empty());
        ASSERT_EQ(kZtDMOK, debug.Open(&Heard));
        const std::vector<ztm::KsLinkInfo> links = fDriver.Links();
        ASSERT_EQ(1u, links.size()) << c.refuseClose;
        EXPECT_TRUE(links[0].enabled) << c.refuseClose;
        const size_t before = fHeard.Blocks().size();
        fDriver.SendDebugBlock({7});
        ASSERT_TRUE(fHeard.WaitFor(before + 1)) << c.refuseClose;
        ASSERT_EQ(kZtDMOK, debug.Close());
    }
}

TEST_F(ZtDebugSvcImplTest, AClosedServiceDropsBlocksAndClearsTheBuffer)
{
    ZtDebugSvcImpl debug(zttest::kKsDevice, KSPROPSETID_ZtDebug);
    // The link is set up but the driver refuses to enable: not open.
    fDriver.InjectFault(ztm::KsFault::Refuse, ks::kEnable, 1, ks::DebugSet());
    EXPECT_EQ(kZtDMErrOpenFailed, debug.Open(&Heard));
    ASSERT_EQ(1u, fDriver.Links().size());
    EXPECT_EQ(kZtDMErrLinkNotFound, debug.Send(reinterpret_cast<const uint8_t*>("x"), 1));
    // Once the second image is written, the link thread is done with the
    // first, which it dropped and cleared.
    DeliverAndSettle(ks::DebugSet(), LengthImage(3, {1, 2, 3}), LengthImage(1, {0xEE}));
    ASSERT_EQ(kZtDMOK, debug.Open(&Heard));
    fDriver.WriteLinkBuffers(ks::DebugSet(), {2, 0});
    // The second image may reach the callback, as the service is open by
    // then; the cleared buffer leaves the last image a length of 2 and zeros.
    ASSERT_TRUE(fHeard.WaitFor(1));
    if (fHeard.Blocks()[0] == std::vector<uint8_t>{0xEE}) {
        ASSERT_TRUE(fHeard.WaitFor(2));
    }
    const auto blocks = fHeard.Blocks();
    EXPECT_EQ((std::vector<uint8_t>{0, 0}), blocks.back());
    for (const auto& block : blocks)
        EXPECT_NE((std::vector<uint8_t>{1, 2, 3}), block);
}

TEST_F(ZtDebugSvcImplTest, ADeviceNeverFoundFails)
{
    ZtDebugSvcImpl debug("No Such Device", KSPROPSETID_ZtDebug);
    EXPECT_EQ(kZtDMErrLinkNotFound, debug.Close());
    EXPECT_EQ(kZtDMErrLinkNotFound, debug.Open(&Heard));
    EXPECT_EQ(kZtDMErrLinkNotFound, debug.Send(reinterpret_cast<const uint8_t*>("x"), 1));
    // The base interface's own operations are not implemented.
    ZtDebugService base;
    EXPECT_EQ(kZtDMErrNotImplemented, base.Open(&Heard));
    EXPECT_EQ(kZtDMErrNotImplemented, base.Close());
    EXPECT_EQ(kZtDMErrNotImplemented, base.Send(nullptr, 0));
}

}  // namespace
