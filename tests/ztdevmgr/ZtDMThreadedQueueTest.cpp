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

    ZtDMEvent entered;  // Set when the worker holds on kBlock.
    ZtDMEvent gate;     // Opens kBlock.
    ZtDMEvent reached;  // Set when the log holds the expected count.
    ZtDMEvent full;     // Set when a Push found the ring full.

protected:
    bool OnQueueFull(bool* retry, const Item& item) override
    {
        full.Set();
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

}  // namespace
