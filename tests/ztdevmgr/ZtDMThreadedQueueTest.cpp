// ZtDMThreadedQueueTest.cpp (host only): the worker-thread queue template
// in the mode that waits for room when the ring is full (ZtDMTMSQ, the
// product's one instance, drops instead: see ZtDMThreadMsgQueueTest.cpp).
// Timing is controlled by an item that holds the worker on a gate.
#include <gtest/gtest.h>
#include <windows.h>

#include <ztdmcriticalsection.h>
#include <ztdmevent.h>
#include <ztdmthreadedqueue.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>
#include "FreshMachine.h"

namespace {

const uint32_t kBlock = 1000;  // The worker waits on the gate for this item.

struct Item {
    uint32_t key;
    uint32_t value;
    bool operator==(const Item& other) const { return key == other.key && value == other.value; }
};

void PrintTo(const Item& item, std::ostream* os)
{
    *os << "{" << item.key << "," << item.value << "}";
}

bool SameKey(const Item& queued, const Item& item)
{
    return queued.key == item.key;
}

// A ring of 4 slots (3 items) that blocks when full; records what its
// worker hands to ProcessItem.
class BlockingQueue : public ZtDMThreadedQueue<Item> {
public:
    BlockingQueue() : ZtDMThreadedQueue<Item>(4, true)
    {
        entered.Create(false, 0, false);
        gate.Create(false, 0, false);
        reached.Create(false, 0, false);
        full.Create(false, 0, false);
    }
    ~BlockingQueue() override { StopWorkerOnDestroy(); }

    void WaitCount(size_t count)
    {
        {
            ZtDMLock hold(fLogLock);
            fTarget = count;
            if (fLog.size() >= count)
                reached.Set();
            else
                reached.Reset();
        }
        ASSERT_TRUE(reached.Wait(INFINITE));
    }
    std::vector<Item> Log()
    {
        ZtDMLock hold(fLogLock);
        return fLog;
    }

    // Waits until count different threads have found the ring full.
    bool WaitFullFrom(size_t count, uint32_t timeoutMs)
    {
        for (;;) {
            {
                ZtDMLock hold(fLogLock);
                if (fFullThreads.size() >= count)
                    return true;
                full.Reset();
            }
            if (!full.Wait(timeoutMs))
                return false;
        }
    }

    ZtDMEvent entered;  // Set when the worker holds on kBlock.
    ZtDMEvent gate;     // Opens kBlock.
    ZtDMEvent reached;  // Set when the log holds the expected count.
    ZtDMEvent full;     // Set when a Push found the ring full.

protected:
    bool OnQueueFull(bool* retry, const Item& item) override
    {
        {
            ZtDMLock hold(fLogLock);
            fFullThreads.insert(std::this_thread::get_id());
            full.Set();
        }
        return ZtDMThreadedQueue<Item>::OnQueueFull(retry, item);
    }
    void ProcessItem(const Item& item) override
    {
        {
            ZtDMLock hold(fLogLock);
            fLog.push_back(item);
            if (fLog.size() >= fTarget)
                reached.Set();
        }
        if (item.key == kBlock) {
            entered.Set();
            gate.Wait(INFINITE);
        }
    }

private:
    ZtDMCriticalSection fLogLock;
    std::vector<Item> fLog;  // Guarded by fLogLock.
    size_t fTarget = ~size_t(0);
    std::set<std::thread::id> fFullThreads;  // Guarded by fLogLock: threads that found the ring full.
};

using ZtDMThreadedQueueTest = zttest::FreshMachine;

// Starts the worker, holds it on kBlock and fills the ring behind it with
// {1,1} {2,2} {3,3}.
void StartWithFullRing(BlockingQueue& queue)
{
    ASSERT_EQ(0u, queue.Start());
    ASSERT_TRUE(queue.Push({kBlock, 0}));
    ASSERT_TRUE(queue.entered.Wait(INFINITE));
    for (uint32_t i = 1; i <= 3; ++i)
        ASSERT_TRUE(queue.Push({i, i}));
}

// With the worker held, the ring fills; a further Push or PushUnique from
// another thread waits (outside the ring's lock, so the worker can take
// items out) and completes once the worker makes room. Every item arrives
// in order.
struct FullCase {
    const char* name;
    bool unique;
};

class ZtDMThreadedQueueFull : public zttest::FreshMachineWithParam<FullCase> {};

TEST_P(ZtDMThreadedQueueFull, WaitsForRoom_ThenQueues)
{
    BlockingQueue queue;
    ASSERT_NO_FATAL_FAILURE(StartWithFullRing(queue));

    std::atomic<int> result{-1};
    std::thread pusher([&] {
        const Item item = {4, 4};
        result = GetParam().unique ? queue.PushUnique(item, &SameKey, false) : queue.Push(item);
    });
    ASSERT_TRUE(queue.full.Wait(INFINITE));
    queue.gate.Set();
    pusher.join();
    EXPECT_EQ(1, result.load());
    queue.WaitCount(5);
    EXPECT_EQ(0u, queue.Stop(INFINITE));
    EXPECT_EQ((std::vector<Item>{{kBlock, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}}), queue.Log());
}

INSTANTIATE_TEST_SUITE_P(Cases, ZtDMThreadedQueueFull,
                         ::testing::Values(FullCase{"Push", false}, FullCase{"PushUnique", true}),
                         [](const ::testing::TestParamInfo<FullCase>& info) { return std::string(info.param.name); });

// PushUnique on a full ring finds a queued match without waiting.
TEST_F(ZtDMThreadedQueueTest, PushUnique_MatchInFullRing_ReplacedWithoutWaiting)
{
    BlockingQueue queue;
    ASSERT_NO_FATAL_FAILURE(StartWithFullRing(queue));
    EXPECT_TRUE(queue.PushUnique({2, 22}, &SameKey, true));
    queue.gate.Set();
    queue.WaitCount(4);
    EXPECT_EQ(0u, queue.Stop(INFINITE));
    EXPECT_EQ((std::vector<Item>{{kBlock, 0}, {1, 1}, {2, 22}, {3, 3}}), queue.Log());
}

// Producers waiting for room, or arriving, after a stop was requested: the
// worker is held in ProcessItem, so the stop times out and the worker will
// take nothing more out. Every producer returns false at once instead of
// waiting for room that never comes, and its item is not queued: a new
// start delivers only what was queued before the stop.
struct StoppedCase {
    const char* name;
    size_t producers;  // Threads pushing one item each.
    bool unique;       // PushUnique (no match) instead of Push.
    bool afterStop;    // The producers start after the stop (else they wait for room first).
};

void PrintTo(const StoppedCase& c, std::ostream* os)
{
    *os << c.name;
}

class ZtDMThreadedQueueStopped : public zttest::FreshMachineWithParam<StoppedCase> {};

TEST_P(ZtDMThreadedQueueStopped, ProducerReturnsFalse_ItemNotQueued)
{
    const StoppedCase& c = GetParam();
    const uint32_t kDeadlineMs = 10000;  // Generous: the producers end at once when the queue is right.
    BlockingQueue queue;
    ASSERT_NO_FATAL_FAILURE(StartWithFullRing(queue));

    std::vector<int> results(c.producers, -1);
    std::atomic<size_t> finished{0};
    ZtDMEvent allFinished;
    allFinished.Create(false, 0, false);
    std::vector<std::thread> producers;
    auto startProducers = [&] {
        for (size_t i = 0; i < c.producers; ++i) {
            producers.emplace_back([&, i] {
                const Item item = {uint32_t(10 + i), 0};
                results[i] = c.unique ? queue.PushUnique(item, &SameKey, false) : queue.Push(item);
                if (++finished == c.producers)
                    allFinished.Set();
            });
        }
    };
    if (!c.afterStop) {
        startProducers();
        ASSERT_TRUE(queue.WaitFullFrom(c.producers, kDeadlineMs));
    }
    EXPECT_EQ(ZtDMThreadManager::kErrTimeout, queue.Stop(0));  // The worker is held: the stop times out.
    if (c.afterStop)
        startProducers();

    const bool released = allFinished.Wait(kDeadlineMs);
    EXPECT_TRUE(released) << "a producer still waits for room after the stop";
    if (!released) {
        // Let the test end: a new worker makes the room the producers wait for.
        queue.gate.Set();
        queue.Start();
    }
    queue.gate.Set();
    for (std::thread& producer : producers)
        producer.join();
    if (!released)
        return;
    EXPECT_EQ(std::vector<int>(c.producers, 0), results);
    EXPECT_EQ(0u, queue.Stop(INFINITE));
    EXPECT_EQ((std::vector<Item>{{kBlock, 0}}), queue.Log());

    // The ring still holds what was queued before the stop, and only that.
    ASSERT_EQ(0u, queue.Start());
    queue.WaitCount(4);
    EXPECT_EQ(0u, queue.Stop(INFINITE));
    EXPECT_EQ((std::vector<Item>{{kBlock, 0}, {1, 1}, {2, 2}, {3, 3}}), queue.Log());
}

INSTANTIATE_TEST_SUITE_P(Cases, ZtDMThreadedQueueStopped,
                         ::testing::Values(StoppedCase{"WaitingProducer", 1, false, false},
                                           StoppedCase{"TwoWaitingProducers", 2, false, false},
                                           StoppedCase{"WaitingPushUnique", 1, true, false},
                                           StoppedCase{"ProducerAfterStop", 1, false, true}),
                         [](const ::testing::TestParamInfo<StoppedCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
