// DeviceCommandRecords.h (host only): what the controller tests read from
// the simulated drivers' records and the device manager's output: the
// device commands by class and command, how often a text occurs in the
// debug output, and the device manager's log lines; and what a test of two
// callers needs: answer bytes to tell answers apart, and a wait for a
// caller blocked on a lock of the library.
#pragma once

#include <gtest/gtest.h>

#include <ztmachine/Machine.h>
#include <ztmachine/peers/DeviceCommandScript.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ztdevicecontrolbase.h"
#include "ztdmcriticalsection.h"

namespace zttest {

// Bound of a wait for a request held in a simulated driver or a caller
// blocked on a lock; never reached when the code under test is right.
const uint32_t kHoldWaitMs = 10000;

// count bytes that differ from the same count with another seed at every
// offset, and whose first word is neither 0 nor a small status.
inline std::vector<uint8_t> PatternBytes(size_t count, uint8_t seed)
{
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i)
        bytes[i] = uint8_t(0xA0 + seed + i * 7);
    return bytes;
}

// Sizes of two large exchanges, one under way and one beside it: the same
// size, and second ones for which the command layer's buffers must grow.
struct LargeExchangeSizes {
    const char* name;
    uint32_t first;
    uint32_t second;
};
const LargeExchangeSizes kLargeExchangeSizes[] = {
    {"OneSize", 300, 300}, {"Grows", 600, 30000}, {"GrowsFromSmall", 100, 40000}};

// Waits until at least count Enter calls on the library's critical
// sections are blocked (a caller waits for a lock another thread holds);
// false after timeoutMs.
inline bool WaitForBlockedEnters(uint32_t count, uint32_t timeoutMs)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (ZtDMCriticalSection::GetBlockedEnterCount() < count) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// Device commands (I/O control 0x222010) the driver took whose first two
// bytes are cls and cmd (-1: any).
inline std::vector<ztm::DeviceCommandRecord> CommandsOf(const ztm::DeviceCommandScript& script, int cls, int cmd = -1)
{
    std::vector<ztm::DeviceCommandRecord> out;
    for (const auto& r : script.Requests())
        if (r.code == ztm::devcmd::kIoctlCommand && r.input.size() >= 2 && (cls < 0 || r.input[0] == cls) &&
            (cmd < 0 || r.input[1] == cmd))
            out.push_back(r);
    return out;
}

inline size_t Occurrences(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

// A controller from make acquires serviceId, which opens its command
// layer, while the first pings fail: the ping is retried until one
// answers, at most 20 times, each failure traced; the service is handed
// out all the same.
template <class Make>
void ExpectPingRetries(ztm::DeviceCommandScript& script, Make make, uint32_t serviceId)
{
    struct Row {
        uint32_t failures;
        size_t pings;
    };
    const Row rows[] = {{0, 1}, {1, 2}, {5, 6}, {19, 20}, {20, 20}, {25, 20}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.failures);
        script.Reset();
        ztm::Machine::Get().ClearDebugOutput();
        if (row.failures)
            script.SetAnswer(ztm::devcmd::kIoctlCommand, 0x01, -1, ztm::DeviceCommandAnswer().Fail(31), row.failures);
        std::unique_ptr<ZtDeviceControlBase> control(make());
        uint32_t code = 1;
        EXPECT_NE(nullptr, control->AcquireService(serviceId, &code));
        EXPECT_EQ(kZtDMOK, code);
        EXPECT_EQ(row.pings, CommandsOf(script, 0x01).size());
        EXPECT_EQ(std::min<size_t>(row.failures, 20),
                  Occurrences(ztm::Machine::Get().DebugOutput(), "Driver Ping FAILED...waiting...\n"));
        control->ReleaseService(serviceId);
    }
}

// The driver's load through audio: 300 ticks between transfers and 100
// to process them give 25 %; a failed query is a failure with a load of
// 0.0, not a success; a null output is a bad argument.
inline void ExpectDriverLoadAndItsFailure(ztm::DeviceCommandScript& script, ZtPLAudioService& audio)
{
    script.SetAnswer(ztm::devcmd::kIoctlCommand, -1, 0xA8,
                     ztm::DeviceCommandAnswer().Word(4, 300).Word(8, 100).Word(12, 1).Returned(64));
    float load = -1.0f;
    EXPECT_EQ(kZtDMOK, audio.GetDriverLoad(&load));
    EXPECT_FLOAT_EQ(25.0f, load);
    script.SetAnswer(ztm::devcmd::kIoctlCommand, -1, 0xA8, ztm::DeviceCommandAnswer().Fail(31));
    load = -1.0f;
    EXPECT_EQ(kZtDMErrOperationFailed, audio.GetDriverLoad(&load));
    EXPECT_EQ(0.0f, load);
    EXPECT_EQ(kZtDMErrBadArgument, audio.GetDriverLoad(nullptr));
}

// Level pairs through audio (its link open): each level goes out as the
// signed 32-bit truncation of level x 65535 computed in double, the first
// value on channel 0, the second on channel 1; a level above 0.0, NaN, or
// one whose scaled value does not fit the 32-bit word is refused with
// kZtDMErrNotImplemented before any request. Each row's level is tried as
// the first value of SetLevelPair (which 0: commands 0x2A, 0x2B) and as the
// second of SetLevelPair2 (which 1: 0x36, 0x37).
inline void ExpectLevelPairsOnTheWire(ztm::DeviceCommandScript& script, ZtPLAudioService& audio)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Row {
        const char* what;
        float level;
        bool sent;
        int32_t wire;
    };
    // -i/65535 rounds to a float a little below i/65535 in size for about
    // half of all i: its exact product with 65535 then truncates to
    // -(i - 1), which a product rounded to float turns into -i.
    const Row rows[] = {
        {"0", 0.0f, true, 0},
        {"-0", -0.0f, true, 0},
        {"-1/65535", float(-1.0 / 65535.0), true, 0},
        {"-2/65535", float(-2.0 / 65535.0), true, -1},
        {"-100/65535", float(-100.0 / 65535.0), true, -99},
        {"-32768/65535", float(-32768.0 / 65535.0), true, -32767},
        {"-65534/65535", float(-65534.0 / 65535.0), true, -65534},
        {"-0.5", -0.5f, true, -32767},
        {"-0.998046815", -0.998046815f, true, -65406},
        {"-1", -1.0f, true, -65535},
        {"-1.5", -1.5f, true, -98302},
        {"-2", -2.0f, true, -131070},
        {"-32768.5", -32768.5f, true, -2147483647},
        {"above 0", 0.25f, false, 0},
        {"smallest above 0", std::numeric_limits<float>::denorm_min(), false, 0},
        {"+infinity", inf, false, 0},
        {"NaN", nan, false, 0},
        {"-NaN", -nan, false, 0},
        {"-32769", -32769.0f, false, 0},
        {"-1e30", -1e30f, false, 0},
        {"-infinity", -inf, false, 0},
    };
    struct Call {
        const char* name;
        bool levelFirst;
        uint8_t commands[2];
    };
    const Call calls[] = {{"SetLevelPair", true, {0x2A, 0x2B}}, {"SetLevelPair2", false, {0x36, 0x37}}};
    for (const Row& row : rows) {
        for (const Call& call : calls) {
            SCOPED_TRACE(::testing::Message() << call.name << " with " << row.what);
            script.ClearRecords();
            const float other = -1.0f;
            const uint32_t result = call.levelFirst ? audio.SetLevelPair(row.level, other, 0)
                                                    : audio.SetLevelPair2(other, row.level, 1);
            const std::vector<ztm::DeviceCommandRecord> sent = CommandsOf(script, -1);
            if (!row.sent) {
                EXPECT_EQ(kZtDMErrNotImplemented, result);
                EXPECT_TRUE(sent.empty());
                continue;
            }
            EXPECT_EQ(kZtDMOK, result);
            EXPECT_EQ(2u, sent.size());
            if (sent.size() != 2)
                continue;
            const int32_t expected[2] = {call.levelFirst ? row.wire : -65535, call.levelFirst ? -65535 : row.wire};
            for (size_t channel = 0; channel < 2; ++channel) {
                if (sent[channel].input.size() < 8) {
                    ADD_FAILURE() << "short request on channel " << channel;
                    continue;
                }
                EXPECT_EQ(3, sent[channel].input[0]);
                EXPECT_EQ(call.commands[channel], sent[channel].input[1]);
                int32_t wire = 0;
                std::memcpy(&wire, sent[channel].input.data() + 4, 4);
                EXPECT_EQ(expected[channel], wire) << "channel " << channel;
            }
        }
    }
}

// DMLog lines, kept while a test runs (SetDMLogSink(&LogLines::Sink,
// &lines)), each as "level:text".
struct LogLines {
    std::mutex lock;
    std::vector<std::string> lines;
    static void Sink(const char* text, int32_t level, void* context)
    {
        LogLines* self = static_cast<LogLines*>(context);
        std::lock_guard<std::mutex> hold(self->lock);
        self->lines.push_back(std::to_string(level) + ":" + text);
    }
    std::vector<std::string> Get()
    {
        std::lock_guard<std::mutex> hold(lock);
        return lines;
    }
};

}  // namespace zttest
