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
