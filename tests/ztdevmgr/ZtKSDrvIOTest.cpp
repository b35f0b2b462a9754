// ZtKSDrvIOTest.cpp (host only): the kernel-streaming transport of the
// device command set against the simulated kernel-streaming driver:
// finding the device by one or several link names, the property request
// and reply wire, the fixed, variable and large exchanges with their
// limits, failures and their trace, and requests from two threads.
#include <gtest/gtest.h>

#include <ztmachine/Machine.h>
#include <ztmachine/peers/KsAudioDriver.h>

#include <atomic>
#include <cstring>
#include <string>
#include <strings.h>
#include <thread>
#include <vector>

#include "DeviceCommandRecords.h"
#include "FreshMachine.h"
#include "ztdevicecommandset.h"
#include "ztdmcriticalsection.h"
#include "ztksdrvio.h"

namespace {

using Bytes = std::vector<uint8_t>;
using ztm::DeviceCommandAnswer;
namespace ks = ztm::ks;

// The description the fixture plugs the driver with, and the link name each ZtKSDrvIO here looks
// for.
const char kName[] = "Zantro Test Velk";
const uint32_t kCmd = kZtCmdIoctlCommand;

// Reads the little-endian 32-bit word that starts at offset at; the caller keeps at + 4 within b.
// For example, bytes 08 00 00 00 give 8.
uint32_t WordAt(const Bytes& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// SetUp plugs the simulated driver with kName before each test body. script is the driver's
// command script, bound at construction, which is why driver is declared before it.
class ZtKSDrvIOTest : public zttest::FreshMachine {
protected:
    void SetUp() override
    {
        ztm::UsbNodeSpec spec;
        spec.productId = 0x4A11;
        spec.description = kName;
        driver.Plug(spec);
    }
    ztm::KsAudioDriver driver;
    ztm::DeviceCommandScript& script = driver.Commands();
};

TEST_F(ZtKSDrvIOTest, FindsTheDeviceByNameAndSendsOnItsGlobalFilter)
{
    ZtKSDrvIO io(kName);
    ASSERT_TRUE(io.IsFound());
    // The render filter's path with "wave" replaced by "global".
    std::string global = driver.WavePath();
    // size() - 4 cuts off the trailing "wave" before "global" is appended; the comparison ignores
    // case.
    global.replace(global.size() - 4, 4, "global");
    EXPECT_EQ(strcasecmp(io.DevicePath(), global.c_str()), 0);
    uint8_t buffer[8] = {0x09};
    ASSERT_TRUE(io.ExchangeFixed(kCmd, buffer, sizeof buffer));
    ASSERT_EQ(driver.OpenedPaths().size(), 1u);
    // Opened for the request and closed after it.
    ASSERT_TRUE(io.ExchangeFixed(kCmd, buffer, sizeof buffer));
    EXPECT_EQ(driver.OpenedPaths().size(), 2u);

    // A fixed exchange goes out as property 0 of the device command set with flags 1, in a
    // 544-byte request. The 8 command bytes start at offset 24, the word at 536 is 0, and their
    // length, 8, is at 540; the driver may write back up to 524 bytes.
    const auto wire = driver.Requests();
    ASSERT_EQ(wire.size(), 2u);
    EXPECT_EQ(wire[0].set, ks::DeviceCommandSet());
    EXPECT_EQ(wire[0].id, 0u);
    EXPECT_EQ(wire[0].flags, 1u);
    ASSERT_EQ(wire[0].input.size(), 544u);
    EXPECT_EQ(WordAt(wire[0].input, 540), 8u);
    EXPECT_EQ(wire[0].input[24], 0x09);
    EXPECT_EQ(WordAt(wire[0].input, 536), 0u);
    EXPECT_EQ(wire[0].outputLength, 524u);
}

// SetLinkNames tries the names in order and keeps the first one found. MatchedIndex is that name's
// position, or -1 before any list and after a list with no match, and exchanges then fail.
TEST_F(ZtKSDrvIOTest, SetLinkNamesMatchesTheFirstNameFound)
{
    ZtKSDrvIO io;
    EXPECT_FALSE(io.IsFound());
    EXPECT_EQ(io.MatchedIndex(), -1);
    const char* names[] = {"Zantro Nothing", kName, "Zantro Other"};
    EXPECT_TRUE(io.SetLinkNames(names, 3));
    EXPECT_EQ(io.MatchedIndex(), 1);
    uint8_t buffer[8] = {0x09};
    EXPECT_TRUE(io.ExchangeFixed(kCmd, buffer, sizeof buffer));

    const char* none[] = {"Zantro Nothing", "Zantro Other"};
    EXPECT_FALSE(io.SetLinkNames(none, 2));
    EXPECT_EQ(io.MatchedIndex(), -1);
    EXPECT_FALSE(io.ExchangeFixed(kCmd, buffer, sizeof buffer));

    // A null list drops the alternatives: the single name (none) is used.
    EXPECT_FALSE(io.SetLinkNames(nullptr, 0));
    EXPECT_FALSE(io.Reinit());
    // With a single name set again the device is found, and Reinit repeats the look-up with it.
    EXPECT_TRUE(io.SetLinkName(kName));
    EXPECT_TRUE(io.Reinit());
}

// The device is absent at construction, so the first exchange fails. Once it is plugged, the next
// exchange finds it without a Reinit, and after ClearFound the following exchange looks it up
// again.
TEST_F(ZtKSDrvIOTest, ADeviceNotFoundIsLookedForAgainByTheNextRequest)
{
    driver.Unplug();
    ZtKSDrvIO io(kName);
    EXPECT_FALSE(io.IsFound());
    uint8_t buffer[8] = {0x09};
    EXPECT_FALSE(io.ExchangeFixed(kCmd, buffer, sizeof buffer));
    ztm::UsbNodeSpec spec;
    spec.productId = 0x4A11;
    spec.description = kName;
    driver.Plug(spec);
    EXPECT_TRUE(io.ExchangeFixed(kCmd, buffer, sizeof buffer));
    EXPECT_TRUE(io.IsFound());
    EXPECT_TRUE(io.ClearFound());
    EXPECT_FALSE(io.IsFound());
    EXPECT_TRUE(io.ExchangeFixed(kCmd, buffer, sizeof buffer));
}

// Word A other than the request's length: the driver took the request
// without answering it. The exchange succeeds; the buffer keeps the
// request and a separate output is left alone. A failed request fails.
TEST_F(ZtKSDrvIOTest, AFixedExchangeTheDriverDidNotAnswerSucceedsWithTheRequestKept)
{
    ZtKSDrvIO io(kName);
    struct Row {
        const char* name;
        DeviceCommandAnswer answer;
        bool ok;
        bool answered;
    };
    // The request is 32 bytes, so Returned of 0, 31 or 33 differs from it and counts as
    // unanswered. Only the Answered row lets the answer word 1 reach buffer[4].
    const Row rows[] = {
        {"Answered", DeviceCommandAnswer().Word(4, 1), true, true},
        {"Unanswered", DeviceCommandAnswer().Word(4, 1).Returned(0), true, false},
        {"Short", DeviceCommandAnswer().Word(4, 1).Returned(31), true, false},
        {"OverLong", DeviceCommandAnswer().Word(4, 1).Returned(33), true, false},
        {"Failed", DeviceCommandAnswer().Fail(31), false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Answers are cleared per row, so each row's answer is the only one the driver holds.
        script.ClearAnswers();
        script.SetAnswer(kCmd, -1, -1, row.answer);
        uint8_t buffer[32] = {3, 0xA6};
        uint8_t out[32];
        // Prefilled with 0xEE so that an output ExchangeSeparate did not write stays visible.
        std::memset(out, 0xEE, sizeof out);
        EXPECT_EQ(io.ExchangeFixed(kCmd, buffer, sizeof buffer), row.ok);
        EXPECT_EQ(buffer[0], 3);
        EXPECT_EQ(buffer[4], row.answered ? 1 : 0);
        EXPECT_EQ(io.ExchangeSeparate(kCmd, buffer, out, sizeof out), row.ok);
        EXPECT_EQ(out[4], row.answered ? 1 : 0xEE);
    }
}

TEST_F(ZtKSDrvIOTest, AVariableExchangeTakesTheAnswersLength)
{
    ZtKSDrvIO io(kName);
    // Word B 0: true, length 0, the buffer as sent.
    script.SetAnswer(kCmd, -1, -1, DeviceCommandAnswer().Word(4, 7).Returned(0));
    uint8_t buffer[32] = {3, 0xB1, 0, 0, 9};
    // length goes in as the request size, 32, and comes back as the number of bytes the driver
    // answered.
    uint32_t length = sizeof buffer;
    EXPECT_TRUE(io.Exchange(kCmd, buffer, &length));
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(buffer[4], 9);
    // Word B 8: those bytes copied back.
    script.SetAnswer(kCmd, -1, -1, DeviceCommandAnswer().Word(4, 7).Returned(8));
    length = sizeof buffer;
    EXPECT_TRUE(io.Exchange(kCmd, buffer, &length));
    EXPECT_EQ(length, 8u);
    EXPECT_EQ(buffer[4], 7);
    // Longer than the request: fails, length unchanged.
    script.SetAnswer(kCmd, -1, -1, DeviceCommandAnswer().Word(4, 5).Returned(33));
    length = sizeof buffer;
    EXPECT_FALSE(io.Exchange(kCmd, buffer, &length));
    // The 7 left from the previous answer shows nothing was copied.
    EXPECT_EQ(length, 32u);
    EXPECT_EQ(buffer[4], 7);
}

TEST_F(ZtKSDrvIOTest, RequestsOutsideTheLimitsAreNotSent)
{
    ZtKSDrvIO io(kName);
    Bytes big(513, 0x5A);
    Bytes out(600);
    uint32_t length = 513;
    uint32_t zero = 0;
    struct Row {
        const char* name;
        bool result;
    };
    // Each call runs as its row is built, so all have been made before the loop, which only checks
    // their results; the driver must see none of them.
    const Row rows[] = {
        {"Variable513", io.Exchange(kCmd, big.data(), &length)},
        {"Variable0", io.Exchange(kCmd, big.data(), &zero)},
        {"VariableNullLength", io.Exchange(kCmd, big.data(), nullptr)},
        {"Fixed513", io.ExchangeFixed(kCmd, big.data(), 513)},
        {"Fixed0", io.ExchangeFixed(kCmd, big.data(), 0)},
        {"SeparateNullInput", io.ExchangeSeparate(kCmd, nullptr, out.data(), 8)},
        {"NoPropertyId", io.ExchangeFixed(kZtCmdIoctlProxyDevice, big.data(), 4)},
        {"NoPropertyIdCode", io.SendCode(kZtCmdIoctlProxyDevice)},
        {"LargeNoInput", io.ExchangeLarge(kCmd, big.data(), 0, out.data(), 4)},
        {"LargeNullInput", io.ExchangeLarge(kCmd, nullptr, 8, out.data(), 4)},
        // Sizes that would wrap the buffer arithmetic.
        {"LargeInputWraps", io.ExchangeLarge(kCmd, big.data(), 0xFFFFFFFFu - 100, out.data(), 4)},
        {"LargeInputWrapsGrowth", io.ExchangeLarge(kCmd, big.data(), 0xFFFFFFFFu - 10000, out.data(), 4)},
        {"LargeOutputWraps", io.ExchangeLarge(kCmd, big.data(), 8, out.data(), 0xFFFFFFFFu - 100)},
        {"LargeOutputWrapsGrowth", io.ExchangeLarge(kCmd, big.data(), 8, out.data(), 0xFFFFFFFFu - 10000)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(row.result);
    }
    EXPECT_TRUE(driver.Requests().empty());
    // The rejected variable exchange leaves its length at 513.
    EXPECT_EQ(length, 513u);
}

TEST_F(ZtKSDrvIOTest, ALargeExchangeCarriesAnySizeBothWays)
{
    ZtKSDrvIO io(kName);
    struct Row {
        uint32_t in;
        uint32_t out;
    };
    // Small and large each way, growing the buffers, then small again.
    const Row rows[] = {{8, 4}, {513, 4}, {8, 513}, {20000, 30000}, {600, 700}, {8, 4}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.in) + " in, " + std::to_string(row.out) + " out");
        script.ClearRecords();
        driver.ClearRecords();
        Bytes in(row.in);
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = uint8_t(i * 3 + 1);
        in[0] = 0x0A;
        in[1] = 0xA7;  // A download: the answer fills the output.
        Bytes image(row.out);
        for (size_t i = 0; i < image.size(); ++i)
            image[i] = uint8_t(i * 5 + 2);
        script.ClearAnswers();
        // The answer image starts at offset 0 and is reported as exactly row.out bytes long, so
        // all of out is filled.
        script.SetAnswer(kCmd, -1, -1, DeviceCommandAnswer().Bytes(0, image).Returned(row.out));
        Bytes out(row.out, 0xEE);
        ASSERT_TRUE(io.ExchangeLarge(kCmd, in.data(), row.in, out.data(), row.out));
        EXPECT_EQ(out, image);
        const auto requests = script.Requests();
        ASSERT_EQ(requests.size(), 1u);
        // The script sees the caller's input exactly as passed, without the wire header.
        EXPECT_EQ(requests[0].input, in);
        const auto wire = driver.Requests();
        ASSERT_EQ(wire.size(), 1u);
        // Up to 512 bytes travel inside the fixed 544-byte request and 524-byte reply; beyond that
        // the sizes grow by the payload. For example, 20000 in and 30000 out go as 20544 and
        // 30524.
        EXPECT_EQ(wire[0].input.size(), row.in > 512 ? 544u + row.in : 544u);
        EXPECT_EQ(wire[0].outputLength, row.out > 512 ? 524u + row.out : 524u);
    }
}

TEST_F(ZtKSDrvIOTest, AFailedRequestKeepsTheSystemsError)
{
    ZtKSDrvIO io(kName);
    script.SetAnswer(kCmd, -1, -1, DeviceCommandAnswer().Fail(31));
    uint8_t buffer[8] = {0x09};
    EXPECT_FALSE(io.ExchangeFixed(kCmd, buffer, sizeof buffer));
    // The system's error code from the failed request, 31, stays readable afterwards.
    EXPECT_EQ(io.LastError(), 31u);
    EXPECT_FALSE(io.SendRaw8(buffer));
    EXPECT_FALSE(io.SendCode(kCmd));
    script.ClearAnswers();
    // With the failing answer cleared, both kinds of send succeed again.
    EXPECT_TRUE(io.SendRaw8(buffer));
    EXPECT_TRUE(io.SendCode(kZtCmdIoctlBuildInfo));
    const auto wire = driver.Requests();
    ASSERT_GE(wire.size(), 2u);
    // The last wire request is SendCode's: property id 1, with 512 as the length word at offset
    // 540.
    EXPECT_EQ(wire.back().id, 1u);
    EXPECT_EQ(WordAt(wire.back().input, 540), 512u);
}

// A second large exchange while one is under way (held in the driver)
// waits for it, also when it needs larger buffers: each gets exactly the
// driver's answer to it.
TEST_F(ZtKSDrvIOTest, ASecondLargeExchangeWaitsForTheOneUnderWay)
{
    ZtKSDrvIO io(kName);
    const Bytes first = zttest::PatternBytes(40000, 1);
    const Bytes second = zttest::PatternBytes(40000, 2);
    const uint8_t download[8] = {0x0A, 0xA7};
    for (const zttest::LargeExchangeSizes& row : zttest::kLargeExchangeSizes) {
        SCOPED_TRACE(row.name);
        script.ClearAnswers();
        // Two answers for the download command; the test expects thread one's request to receive
        // first and thread two's to receive second.
        script.SetAnswer(kCmd, 0x0A, 0xA7, DeviceCommandAnswer().Bytes(0, second));
        script.SetAnswer(kCmd, 0x0A, 0xA7, DeviceCommandAnswer().Bytes(0, first), 1);
        // Holds matching requests in the driver until ReleaseHeld, so thread one's exchange stays
        // under way.
        script.HoldRequests(kCmd, 0x0A, 0xA7);
        Bytes a(row.first, 0xEE);
        Bytes b(row.second, 0xEE);
        bool aOk = false;
        bool bOk = false;
        // Taken before thread two starts. One more blocked enter afterwards shows thread two is
        // waiting on the critical section rather than reaching the driver.
        const uint32_t blocked = ZtDMCriticalSection::GetBlockedEnterCount();
        std::thread one([&] { aOk = io.ExchangeLarge(kCmd, download, sizeof download, a.data(), row.first); });
        // Thread two starts only once thread one's request is held, so the order of the two
        // exchanges is fixed.
        const bool held = script.WaitForHeld(1, zttest::kHoldWaitMs);
        std::thread two([&] { bOk = io.ExchangeLarge(kCmd, download, sizeof download, b.data(), row.second); });
        const bool waited = zttest::WaitForBlockedEnters(blocked + 1, zttest::kHoldWaitMs);
        // Released whether or not the waits succeeded, and every check comes after the joins. A
        // failed expectation therefore never leaves a joinable thread to be destroyed, which would
        // call std::terminate.
        script.ReleaseHeld();
        one.join();
        two.join();
        EXPECT_TRUE(held);
        EXPECT_TRUE(waited);
        EXPECT_TRUE(aOk);
        EXPECT_TRUE(bOk);
        // Each buffer holds the start of its own answer, cut to its own size.
        EXPECT_EQ(a, Bytes(first.begin(), first.begin() + row.first));
        EXPECT_EQ(b, Bytes(second.begin(), second.begin() + row.second));
    }
}

// The look-up (name, path, found flag) from several threads: one sets the
// name, drops and looks the device up again while another sends; every
// request finds the device and is answered.
TEST_F(ZtKSDrvIOTest, TheLookUpIsSafeForTwoCallers)
{
    ZtKSDrvIO io(kName);
    std::atomic<int> failures(0);
    std::thread names([&] {
        for (int i = 0; i < 100; ++i) {
            if (!io.SetLinkName(kName))
                ++failures;
            // Dropping the found state after each SetLinkName and Reinit means the other thread's
            // requests may have to look the device up again while this thread changes it.
            io.ClearFound();
            if (!io.Reinit())
                ++failures;
            io.ClearFound();
        }
    });
    std::thread requests([&] {
        for (int i = 0; i < 100; ++i) {
            uint8_t buffer[32] = {3, 0xB1};
            uint32_t length = sizeof buffer;
            // Every request must succeed and report all 32 bytes back, even when it races a
            // ClearFound.
            if (!io.Exchange(kCmd, buffer, &length) || length != sizeof buffer)
                ++failures;
        }
    });
    names.join();
    requests.join();
    EXPECT_EQ(failures.load(), 0);
    // No request failed, so no system error was kept.
    EXPECT_EQ(io.LastError(), 0u);
}

}  // namespace
