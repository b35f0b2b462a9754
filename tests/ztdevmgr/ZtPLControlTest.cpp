// ZtPLControlTest.cpp (host only): the older audio driver's command layer
// against its simulated device "\\.\PCI860": opening for a product with
// its proxy code, closing, the event notifier's registration and event
// kinds, stopping it, and destruction while its loop runs. The command set
// itself is ZtDeviceCommandSetTest's.
#include <gtest/gtest.h>

#include <ztmachine/peers/Pci860Driver.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "FreshMachine.h"
#include "ztdmevent.h"
#include "ztdmthread.h"
#include "ztplcontrol.h"

namespace {

using ztm::DeviceCommandAnswer;
namespace devcmd = ztm::devcmd;

const uint32_t kWaitMs = 10000;  // Only ever reached when a test fails.

// Kinds the notifier reported, in order.
struct Kinds {
    std::mutex lock;
    std::vector<uint32_t> kinds;
    static void Callback(uint32_t kind, void* context)
    {
        Kinds* self = static_cast<Kinds*>(context);
        std::lock_guard<std::mutex> hold(self->lock);
        self->kinds.push_back(kind);
    }
    std::vector<uint32_t> Get()
    {
        std::lock_guard<std::mutex> hold(lock);
        return kinds;
    }
};

class ZtPLControlTest : public zttest::FreshMachine {
protected:
    ztm::Pci860Driver driver;
    ztm::DeviceCommandScript& script = driver.Commands();

    std::vector<uint32_t> Codes()
    {
        std::vector<uint32_t> codes;
        for (const auto& r : script.Requests())
            codes.push_back(r.code);
        return codes;
    }
};

TEST_F(ZtPLControlTest, OpenForProductSendsTheProductsProxyCode)
{
    struct Row {
        uint16_t productId;
        uint32_t proxy;
    };
    const Row rows[] = {{0x4750, 0x100000}, {0x4141, 0x200000}, {0x4142, 0x300000}, {0x4143, 0}, {0x1234, 0}};
    ZtPLControl control;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.productId);
        script.ClearRecords();
        EXPECT_EQ(control.OpenForProduct(row.productId), 0u);
        EXPECT_EQ(Codes(), std::vector<uint32_t>{devcmd::kIoctlProxyDevice});
        EXPECT_EQ(script.ProxyCode(), row.proxy);
    }
    // Reopening did not open the device again.
    EXPECT_EQ(driver.Opens(), 1u);
    EXPECT_EQ(driver.OpenFiles(), 1u);
}

TEST_F(ZtPLControlTest, OpenForProductIgnoresAFailedProxyRequest)
{
    script.SetAnswer(devcmd::kIoctlProxyDevice, -1, -1, DeviceCommandAnswer().Fail(1));
    ZtPLControl control;
    EXPECT_EQ(control.OpenForProduct(0x4750), 0u);
    EXPECT_EQ(control.SendCommand9(), 0u);
}

TEST_F(ZtPLControlTest, WithoutTheDeviceNothingOpensAndEveryRequestFails)
{
    driver.Remove();
    ZtPLControl control;
    EXPECT_EQ(control.OpenForProduct(0x4750), 1u);
    EXPECT_EQ(control.SendCommand9(), 1u);
    EXPECT_FALSE(control.Ping());
    EXPECT_EQ(control.Close(), 1u);
    EXPECT_TRUE(script.Requests().empty());
}

TEST_F(ZtPLControlTest, NotOpenedEveryRequestFailsWithoutReachingTheDriver)
{
    ZtPLControl control;
    uint32_t ticks = 0xEE;
    EXPECT_EQ(control.PingTimed(&ticks), 1u);
    EXPECT_EQ(ticks, 0u);
    EXPECT_EQ(control.SendParameter(1, 2), 5u);
    EXPECT_TRUE(script.Requests().empty());
    EXPECT_EQ(driver.Opens(), 0u);
}

TEST_F(ZtPLControlTest, CloseAnswersWhetherAHandleWasOpen)
{
    ZtPLControl control;
    EXPECT_EQ(control.Close(), 1u);
    ASSERT_EQ(control.OpenForProduct(0x4750), 0u);
    EXPECT_EQ(control.Close(), 0u);
    EXPECT_EQ(driver.OpenFiles(), 0u);
    EXPECT_EQ(control.Close(), 1u);
}

TEST_F(ZtPLControlTest, NotifierReportsEachEventKindAndConsumesEvent4)
{
    Kinds kinds;
    ZtPLControl control;
    ASSERT_EQ(control.OpenForProduct(0x4750), 0u);
    ASSERT_EQ(control.StartEventNotification(&Kinds::Callback, &kinds), 0u);
    ASSERT_TRUE(script.WaitForEventsRegistered(true, kWaitMs));

    // Event index (1 to 4) -> the kind reported, or none for event 4.
    struct Row {
        uint32_t event;
        std::vector<uint32_t> after;
    };
    const Row rows[] = {{1, {0}}, {3, {0, 1}}, {2, {0, 1, 2}}, {4, {0, 1, 2}}, {1, {0, 1, 2, 0}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.event);
        ASSERT_TRUE(script.SignalEvent(row.event));
        // The loop resets an event after the callback it causes.
        ASSERT_TRUE(script.WaitForEventCleared(row.event, kWaitMs));
        EXPECT_EQ(kinds.Get(), row.after);
    }

    control.StopEventNotification();
    // The loop unregistered before Stop returned.
    EXPECT_FALSE(script.EventsRegistered());
    EXPECT_EQ(Codes().back(), devcmd::kIoctlUnregisterEvents);
}

TEST_F(ZtPLControlTest, NotifierRegistersTheFiveHandlesInOrder)
{
    Kinds kinds;
    ZtPLControl control;
    ASSERT_EQ(control.OpenForProduct(0x4750), 0u);
    script.ClearRecords();
    ASSERT_EQ(control.StartEventNotification(&Kinds::Callback, &kinds), 0u);
    ASSERT_TRUE(script.WaitForRequests(1, kWaitMs));
    const auto requests = script.Requests();
    ASSERT_EQ(requests[0].code, devcmd::kIoctlRegisterEvents);
    ASSERT_EQ(requests[0].input.size(), 20u);
    EXPECT_EQ(requests[0].outputLength, 20u);
    // Stop comes first: signalling it ends the loop.
    ASSERT_TRUE(script.SignalEvent(0));
    ASSERT_TRUE(script.WaitForEventsRegistered(false, kWaitMs));
    EXPECT_TRUE(kinds.Get().empty());
}

TEST_F(ZtPLControlTest, FailedRegistrationSkipsTheLoopButStillUnregisters)
{
    script.SetAnswer(devcmd::kIoctlRegisterEvents, -1, -1, DeviceCommandAnswer().Fail(6));
    Kinds kinds;
    ZtPLControl control;
    ASSERT_EQ(control.OpenForProduct(0x4750), 0u);
    script.ClearRecords();
    ASSERT_EQ(control.StartEventNotification(&Kinds::Callback, &kinds), 0u);
    ASSERT_TRUE(script.WaitForRequests(2, kWaitMs));
    EXPECT_EQ(Codes(), (std::vector<uint32_t>{devcmd::kIoctlRegisterEvents, devcmd::kIoctlUnregisterEvents}));
}

TEST_F(ZtPLControlTest, StartAndStopEventNotificationResults)
{
    ZtPLControl control;
    EXPECT_EQ(control.StartEventNotification(nullptr, nullptr), 4u);
    control.StopEventNotification();  // Not running: returns at once.
    EXPECT_TRUE(script.Requests().empty());
}

// The wait loop runs on the queue's worker and calls the callback there.
// Destroying the layer while a callback is still running must wait for
// the worker before the notifier goes: the loop touches the notifier when
// the callback returns. The callback here is held past both of the
// destructor's 5000 ms limits (the notifier's stop and the worker's), so
// destruction meets it still running whatever its order.
TEST_F(ZtPLControlTest, DestructionWaitsForACallbackStillRunning)
{
    struct Gate {
        ZtDMEvent entered;
        ZtDMEvent release;
        std::atomic<int> calls{0};
        static void Callback(uint32_t, void* context)
        {
            Gate* self = static_cast<Gate*>(context);
            ++self->calls;
            self->entered.Set();
            self->release.Wait(0xFFFFFFFFu);
        }
    } gate;
    gate.entered.Create(false, 0, false);
    gate.release.Create(false, 0, false);

    auto control = std::make_unique<ZtPLControl>();
    ASSERT_EQ(control->OpenForProduct(0x4750), 0u);
    ASSERT_EQ(control->StartEventNotification(&Gate::Callback, &gate), 0u);
    ASSERT_TRUE(script.WaitForEventsRegistered(true, kWaitMs));
    ASSERT_TRUE(script.SignalEvent(1));
    ASSERT_TRUE(gate.entered.Wait(kWaitMs));

    std::atomic<bool> destroyed{false};
    std::thread destroyer([&] {
        control.reset();
        destroyed = true;
    });
    ZtDMSleep(10500);
    EXPECT_FALSE(destroyed);  // Still waiting for the callback.
    gate.release.Set();
    destroyer.join();
    EXPECT_EQ(gate.calls.load(), 1);
    EXPECT_FALSE(script.EventsRegistered());
}

TEST_F(ZtPLControlTest, DestructionEndsAnIdleLoop)
{
    Kinds kinds;
    auto control = std::make_unique<ZtPLControl>();
    ASSERT_EQ(control->OpenForProduct(0x4750), 0u);
    ASSERT_EQ(control->StartEventNotification(&Kinds::Callback, &kinds), 0u);
    ASSERT_TRUE(script.WaitForEventsRegistered(true, kWaitMs));
    control.reset();
    EXPECT_FALSE(script.EventsRegistered());
    EXPECT_EQ(driver.OpenFiles(), 0u);
}

}  // namespace
