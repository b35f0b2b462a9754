// ZtHWHotPlugStormJvmTest.cpp (host only): the guitar's USB interface
// pulled out and removed in order, again and again, while a Java thread
// sends and receives through the direct port, through a real JVM
// (-Xcheck:jni) with the real ztoc driver on the simulated kernel.
//
// Randomised with a seed printed at the start (ZT_STRESS_SEED repeats it).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FreshMachine.h"
#include "JvmHarness.h"
#include "StressJvmSupport.h"
#include "StressRun.h"
#include "ZtHWJvmSupport.h"
#include "ztmachine/Kernel.h"

namespace {

using stresstest::Bytes;
using stresstest::kInstance;
using stresstest::kNoEnd;
using stresstest::Rng;

// The payload size of message n: the receiver rebuilds the message from
// its number alone.
size_t PayloadOf(uint32_t n)
{
    return (size_t(n) * 37) % 200;
}

// What the Java thread that uses the port and the test's main thread
// share, under lock.
struct Traffic {
    std::mutex lock;
    std::condition_variable changed;
    int generation = 0;    // Interface plugs since the start.
    bool wantOpen = true;  // False: close the port and leave it closed.
    bool closed = false;   // The thread closed the port as asked.
    bool stop = false;
    uint64_t received = 0;  // Messages that came back whole.
    uint64_t sent = 0;
    std::string fault;  // The first message that came back wrong.

    // Waits until pred holds; false after a minute (the test then fails
    // rather than hangs).
    template <class Pred>
    bool WaitFor(std::unique_lock<std::mutex>& hold, Pred pred)
    {
        return changed.wait_for(hold, std::chrono::seconds(60), pred);
    }
};

// The Java thread: opens the direct port (again after every plug), sends
// numbered messages to the loopback guitar and takes what comes back.
// Every message received must be one it sent, whole, newer than the last
// one received (none twice, none out of order); messages in flight when
// the interface goes may be lost.
void RunTraffic(Traffic& t, uint64_t seed)
{
    zthwtest::Natives natives;  // Attaches this thread to the JVM.
    const jint engine = natives.Create();
    bool open = false;
    int openGeneration = -1;
    uint32_t next = 0;
    int64_t last = -1;
    for (;;) {
        int generation;
        bool want;
        {
            std::unique_lock<std::mutex> hold(t.lock);
            if (t.stop)
                break;
            if (!t.wantOpen && open) {
                hold.unlock();
                natives.Close(engine);
                open = false;
                hold.lock();
                t.closed = true;
                t.changed.notify_all();
            }
            generation = t.generation;
            want = t.wantOpen;
        }
        if (want && (!open || generation != openGeneration)) {
            if (open)
                natives.Close(engine);
            open = natives.OpenZtHW(engine, 0);
            openGeneration = generation;
        }
        if (!open) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        natives.SendSysex(engine, stresstest::NumberedMessage(next, PayloadOf(next), seed));
        ++next;
        bool got = false;
        const Bytes back = natives.WaitForMIDI(engine, 100, &got);
        std::lock_guard<std::mutex> hold(t.lock);
        t.sent = next;
        if (!got)
            continue;
        const int64_t n = stresstest::MessageNumber(back);
        const bool whole = n > last && n < int64_t(next) &&
                           back == stresstest::NumberedMessage(uint32_t(n), PayloadOf(uint32_t(n)), seed);
        if (!whole && t.fault.empty())
            t.fault = "message " + std::to_string(n) + " (" + std::to_string(back.size()) + " bytes) after " +
                      std::to_string(last);
        last = n;
        ++t.received;
        t.changed.notify_all();
    }
    natives.Close(engine);
    natives.Destroy(engine);
}

class ZtHWHotPlugStorm : public zttest::FreshMachine {
protected:
    static void SetUpTestSuite() { zttest::LoadNativeLibrary(TESSAMIR_LIB); }
    void SetUp() override
    {
        seed = zttest::StressSeed();
        ASSERT_EQ(zttest::Env()->PushLocalFrame(64), JNI_OK);
        natives = std::make_unique<zthwtest::Natives>();
        zthwtest::WireDriver();
        ASSERT_TRUE(interface.Plug(kInstance));
        natives->InstallDeviceListener();
        natives->StaticInit(7);
        zttest::TakeJvmMessages();
    }
    void TearDown() override
    {
        natives->StaticDestroy();
        interface.Drop();
        EXPECT_EQ(ztm::Kernel::Get().Violations(), 0u);
        EXPECT_EQ(zttest::TakeJvmMessages().find("WARNING"), std::string::npos);
        natives->Env()->PopLocalFrame(nullptr);
    }

    uint64_t seed = 0;
    std::unique_ptr<zthwtest::Natives> natives;
    stresstest::LoopbackInterface interface;
};

// Cycles of the interface going while messages flow through the direct
// port, in a random mix of two ways: the cable pulled (surprise removal)
// with the port open, or an orderly removal, which is refused while the
// port is open (and the traffic goes on) and done once it is closed. Each
// cycle the Java listener hears the removal and then the arrival, nothing
// else, in that order; the port opens again and messages flow before the
// next cycle; and every message that comes back is whole.
TEST_F(ZtHWHotPlugStorm, UnplugAndRemovalUnderTraffic)
{
    const int kCycles = 150;
    const uint64_t kMessagesPerCycle = 5;  // Before each removal, and again after a refused one.
    int notices = 0;
    Traffic traffic;
    // Stopped and joined on every way out of the test.
    struct JavaThread {
        Traffic& traffic;
        std::thread thread;
        ~JavaThread()
        {
            {
                std::lock_guard<std::mutex> hold(traffic.lock);
                traffic.stop = true;
            }
            thread.join();
        }
    } java{traffic, std::thread([&] {
               RunTraffic(traffic, seed);
               zttest::Vm()->DetachCurrentThread();
           })};
    // Every hot-plug notice Java heard.
    auto nextNotice = [&] {
        const std::vector<jint> notice = natives->NextDeviceChange(kNoEnd);
        notices += notice.empty() ? 0 : 1;
        return notice;
    };
    Rng rng(seed);
    int pulled = 0;
    for (int cycle = 0; cycle < kCycles && !HasFailure(); ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        auto flows = [&] {
            std::unique_lock<std::mutex> hold(traffic.lock);
            const uint64_t from = traffic.received;
            return traffic.WaitFor(hold, [&] { return traffic.received >= from + kMessagesPerCycle; });
        };
        ASSERT_TRUE(flows()) << "no traffic through the port";
        // At a random point of a message's round.
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
        if (rng() % 2) {
            ztm::Kernel::Get().SurpriseRemove(interface.usb);
            ++pulled;
        } else {
            EXPECT_FALSE(ztm::Kernel::Get().Unplug(interface.usb)) << "removed with the port open";
            ASSERT_TRUE(flows()) << "no traffic after the refused removal";
            {
                std::unique_lock<std::mutex> hold(traffic.lock);
                traffic.wantOpen = false;
                traffic.closed = false;
                ASSERT_TRUE(traffic.WaitFor(hold, [&] { return traffic.closed; }));
            }
            EXPECT_TRUE(ztm::Kernel::Get().Unplug(interface.usb));
        }
        EXPECT_EQ(nextNotice(), std::vector<jint>({0, 0}));
        interface.Drop();
        ASSERT_TRUE(interface.Plug(kInstance));
        EXPECT_EQ(nextNotice(), std::vector<jint>({0, 1}));
        std::lock_guard<std::mutex> hold(traffic.lock);
        ++traffic.generation;
        traffic.wantOpen = true;
    }
    {
        std::unique_lock<std::mutex> hold(traffic.lock);
        const uint64_t from = traffic.received;
        EXPECT_TRUE(traffic.WaitFor(hold, [&] { return traffic.received >= from + kMessagesPerCycle; }));
    }
    std::lock_guard<std::mutex> hold(traffic.lock);
    EXPECT_EQ(traffic.fault, "");
    EXPECT_EQ(notices, 2 * kCycles);
    EXPECT_TRUE(natives->NextDeviceChange(0).empty());
    EXPECT_EQ(natives->DeviceNames().size(), 1u);
    std::printf("[ stress   ] %d cycles (%d pulled), %llu messages sent, %llu came back\n", kCycles, pulled,
                (unsigned long long)traffic.sent, (unsigned long long)traffic.received);
}

}  // namespace
