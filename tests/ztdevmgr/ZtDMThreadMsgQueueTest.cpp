// ZtDMThreadMsgQueueTest.cpp (host only): the message queue with its own
// worker thread (ZtDMTMSQ) and the owner's handle (ZtDMThreadMsgQueue):
// order of delivery, capacity, the quit message, stops that time out
// without a kill, the destructor's report and the order of destruction.
// Timing is controlled by a callback that waits on a gate, never by time.
#include <gtest/gtest.h>
#include <windows.h>
#include <ztmachine/Machine.h>

#include <ztdmcriticalsection.h>
#include <ztdmevent.h>
#include <ztdmthreadmsgqueue.h>
#include <ztdmtmsq.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>
#include "FreshMachine.h"

namespace {

const uint32_t kBlock = 1000;  // The callback waits on the gate for this message.
const uint32_t kQuit = ZtDMThreadMsgQueue::kQuitMessage;

struct Msg {
    uint32_t message, param1, param2;
    bool operator==(const Msg& other) const
    {
        return message == other.message && param1 == other.param1 && param2 == other.param2;
    }
};

void PrintTo(const Msg& m, std::ostream* os)
{
    *os << "{" << m.message << "," << m.param1 << "," << m.param2 << "}";
}

// The callback's context: records every message; holds the worker in the
// callback of kBlock until the gate opens; signals when a number of
// messages has arrived.
class Recorder {
public:
    Recorder()
    {
        entered.Create(false, 0, false);
        gate.Create(false, 0, false);
        reached.Create(false, 0, false);
        fTargetSeen.Create(false, 0, false);
    }

    static void Callback(void* context, uint32_t message, uint32_t param1, uint32_t param2)
    {
        static_cast<Recorder*>(context)->OnMessage({message, param1, param2});
    }

    // Arms reached for the moment the log holds count messages.
    void ExpectCount(size_t count)
    {
        ZtDMLock hold(fLock);
        fTarget = count;
        if (fLog.size() >= count)
            reached.Set();
        else
            reached.Reset();
    }
    void WaitCount(size_t count)
    {
        ExpectCount(count);
        ASSERT_TRUE(reached.Wait(INFINITE));
    }
    // Waits until the worker is inside the callback of kBlock, then closes
    // the entry signal for the next one.
    void WaitEntered()
    {
        ASSERT_TRUE(entered.Wait(INFINITE));
        entered.Reset();
    }
    // Waits until a message numbered message has arrived.
    void WaitMessage(uint32_t message)
    {
        {
            ZtDMLock hold(fLock);
            fTargetMessage = message;
            fTargetSeen.Reset();
            for (const Msg& m : fLog) {
                if (m.message == message)
                    fTargetSeen.Set();
            }
        }
        ASSERT_TRUE(fTargetSeen.Wait(INFINITE));
    }
    std::vector<Msg> Log()
    {
        ZtDMLock hold(fLock);
        return fLog;
    }

    ZtDMEvent entered;  // Set when the worker is in the callback of kBlock.
    ZtDMEvent gate;     // The callback of kBlock returns once this is set.
    ZtDMEvent reached;  // Set when the log holds the expected count.
    std::atomic<int> blocksReturned{0};

private:
    void OnMessage(const Msg& m)
    {
        {
            ZtDMLock hold(fLock);
            fLog.push_back(m);
            if (fLog.size() >= fTarget)
                reached.Set();
            if (m.message == fTargetMessage)
                fTargetSeen.Set();
        }
        if (m.message == kBlock) {
            entered.Set();
            gate.Wait(INFINITE);
            ++blocksReturned;
        }
    }

    ZtDMCriticalSection fLock;
    std::vector<Msg> fLog;  // Guarded by fLock.
    size_t fTarget = ~size_t(0);
    uint32_t fTargetMessage = ~0u;
    ZtDMEvent fTargetSeen;  // Set when fTargetMessage has arrived.
};

class ZtDMThreadMsgQueueTest : public zttest::FreshMachine {
protected:
    static std::string Debug() { return ztm::Machine::Get().DebugOutput(); }
    static bool Reported()
    {
        return Debug().find("Thread queue still operating! Call Stop() before deleting.") != std::string::npos;
    }
    // Waits until the worker has ended by itself.
    static void WaitWorkerEnded(ZtDMThreadMsgQueue& queue)
    {
        while (queue.IsRunning())
            SwitchToThread();
    }

    // Creates and starts the queue for rec and holds its worker in the
    // callback of kBlock.
    void StartHeldInCallback(ZtDMThreadMsgQueue& queue)
    {
        ASSERT_TRUE(queue.Create(&Recorder::Callback, &rec));
        ASSERT_TRUE(queue.Start());
        ASSERT_TRUE(queue.Post(kBlock, 0, 0));
        rec.WaitEntered();
    }

    Recorder rec;
};

#if defined(_DEBUG)
const bool kDebug = true;
#else
const bool kDebug = false;
#endif

TEST_F(ZtDMThreadMsgQueueTest, NeverCreated_StopSucceedsOthersFail)
{
    ZtDMThreadMsgQueue queue;
    EXPECT_TRUE(queue.Stop(0));
    EXPECT_TRUE(queue.Stop(INFINITE));
    EXPECT_FALSE(queue.Start());
    EXPECT_FALSE(queue.Post(1, 0, 0));
    EXPECT_FALSE(queue.IsRunning());
}

TEST_F(ZtDMThreadMsgQueueTest, Post_RefusedBeforeStartAndAfterStop_DeliveredInOrderBetween)
{
    ZtDMThreadMsgQueue queue;
    ASSERT_TRUE(queue.Create(&Recorder::Callback, &rec));
    EXPECT_FALSE(queue.IsRunning());
    EXPECT_FALSE(queue.Post(9, 0, 0));
    ASSERT_TRUE(queue.Start());
    EXPECT_TRUE(queue.IsRunning());
    EXPECT_TRUE(queue.Post(1, 11, 12));
    EXPECT_TRUE(queue.Post(2, 21, 22));
    EXPECT_TRUE(queue.Post(3, 0xFFFFFFFFu, 0x80000000u));
    rec.WaitCount(3);
    EXPECT_TRUE(queue.Stop(INFINITE));
    EXPECT_FALSE(queue.IsRunning());
    EXPECT_FALSE(queue.Post(4, 0, 0));
    EXPECT_EQ((std::vector<Msg>{{1, 11, 12}, {2, 21, 22}, {3, 0xFFFFFFFFu, 0x80000000u}}), rec.Log());
    EXPECT_FALSE(Reported());
}

// With the worker held in a callback, the ring of 1024 slots takes 1023
// messages and drops the next with a warning; released, the worker
// delivers them in order. A first batch moves the ring's head to its
// middle, so the 1023 cross its end.
TEST_F(ZtDMThreadMsgQueueTest, Capacity_1023WhileWorkerBusy_NextIsLost_OrderKeptAcrossTheWrap)
{
    ZtDMThreadMsgQueue queue;
    ASSERT_TRUE(queue.Create(&Recorder::Callback, &rec));
    ASSERT_TRUE(queue.Start());
    std::vector<Msg> expected;
    for (uint32_t i = 0; i < 500; ++i) {
        ASSERT_TRUE(queue.Post(1, i, 0));
        expected.push_back({1, i, 0});
    }
    rec.WaitCount(500);

    ASSERT_TRUE(queue.Post(kBlock, 0, 0));
    expected.push_back({kBlock, 0, 0});
    rec.WaitEntered();  // The worker has taken it out: the ring is empty.
    for (uint32_t i = 0; i < ZtDMTMSQ::kCapacity - 1; ++i) {
        ASSERT_TRUE(queue.Post(2, i, ~i)) << i;
        expected.push_back({2, i, ~i});
    }
    ztm::Machine::Get().ClearDebugOutput();
    EXPECT_FALSE(queue.Post(3, 0, 0));
    if (kDebug) {
        EXPECT_NE(std::string::npos, Debug().find("Warning: Queue full, message lost!")) << Debug();
    }
    rec.gate.Set();
    rec.WaitCount(expected.size());
    EXPECT_TRUE(queue.Stop(INFINITE));
    EXPECT_EQ(expected, rec.Log());
}

// The quit message reaches the callback and ends the worker; what was
// queued behind it stays queued (none is taken out and lost) and a new
// start delivers it.
TEST_F(ZtDMThreadMsgQueueTest, QuitMessage_DeliveredThenEndsWorker_LaterMessagesKeptForNextStart)
{
    ZtDMThreadMsgQueue queue;
    ASSERT_NO_FATAL_FAILURE(StartHeldInCallback(queue));
    ASSERT_TRUE(queue.Post(kQuit, 7, 8));
    ASSERT_TRUE(queue.Post(5, 0, 0));
    ASSERT_TRUE(queue.Post(6, 0, 0));
    rec.gate.Set();
    WaitWorkerEnded(queue);
    EXPECT_FALSE(queue.Post(9, 0, 0));
    EXPECT_EQ((std::vector<Msg>{{kBlock, 0, 0}, {kQuit, 7, 8}}), rec.Log());
    EXPECT_TRUE(queue.Stop(0));  // Not running: nothing to stop.

    ASSERT_TRUE(queue.Start());  // Collects the ended worker, starts anew.
    EXPECT_TRUE(queue.Post(9, 0, 0));
    rec.WaitMessage(9);
    EXPECT_TRUE(queue.Stop(INFINITE));
    EXPECT_EQ((std::vector<Msg>{{kBlock, 0, 0}, {kQuit, 7, 8}, {5, 0, 0}, {6, 0, 0}, {9, 0, 0}}), rec.Log());
}

// A stop that times out returns false and kills nothing: the callback runs
// to its end, the queue stays usable and a later stop collects the worker.
class ZtDMThreadMsgQueueStopTimeout : public ZtDMThreadMsgQueueTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(ZtDMThreadMsgQueueStopTimeout, ReturnsFalse_WorkerNotKilled_CollectedLater)
{
    ZtDMThreadMsgQueue queue;
    ASSERT_NO_FATAL_FAILURE(StartHeldInCallback(queue));
    EXPECT_FALSE(queue.Stop(GetParam()));
    EXPECT_TRUE(queue.IsRunning());
    EXPECT_FALSE(queue.Stop(0));  // Still in the callback: a second time-out.
    rec.gate.Set();
    EXPECT_TRUE(queue.Stop(INFINITE));
    EXPECT_FALSE(queue.IsRunning());
    EXPECT_EQ(1, rec.blocksReturned.load());
    // Usable again.
    ASSERT_TRUE(queue.Start());
    EXPECT_TRUE(queue.Post(4, 0, 0));
    rec.WaitCount(2);
    EXPECT_TRUE(queue.Stop(INFINITE));
    EXPECT_FALSE(Reported());
}

INSTANTIATE_TEST_SUITE_P(Timeouts, ZtDMThreadMsgQueueStopTimeout, ::testing::Values(0u, 10u));

// After a stop that timed out the worker takes nothing more out, so a post
// is refused rather than queued: it is not delivered when the worker ends,
// nor by the next start.
TEST_F(ZtDMThreadMsgQueueTest, PostAfterTimedOutStop_RefusedAndNeverDelivered)
{
    ZtDMThreadMsgQueue queue;
    ASSERT_NO_FATAL_FAILURE(StartHeldInCallback(queue));
    EXPECT_FALSE(queue.Stop(0));
    EXPECT_TRUE(queue.IsRunning());
    EXPECT_FALSE(queue.Post(7, 0, 0));
    rec.gate.Set();
    EXPECT_TRUE(queue.Stop(INFINITE));
    ASSERT_TRUE(queue.Start());
    ASSERT_TRUE(queue.Post(8, 0, 0));
    rec.WaitMessage(8);
    EXPECT_TRUE(queue.Stop(INFINITE));
    EXPECT_EQ((std::vector<Msg>{{kBlock, 0, 0}, {8, 0, 0}}), rec.Log());
}

// Posters keep posting while the queue is stopped and started again: a
// post that returned true is delivered (by the first worker or, left
// queued by the stop, by the second), one that returned false never is,
// and each poster's messages arrive in its order.
TEST_F(ZtDMThreadMsgQueueTest, PostingWhileStoppedAndRestarted_DeliveredExactlyWhatWasAccepted)
{
    const uint32_t kThreads = 3, kEach = 300;  // 900: fits the ring even if no worker ran.
    ZtDMThreadMsgQueue queue;
    ASSERT_TRUE(queue.Create(&Recorder::Callback, &rec));
    ASSERT_TRUE(queue.Start());
    std::vector<std::vector<uint32_t>> accepted(kThreads);  // Each written only by its poster.
    std::atomic<uint32_t> started{0};
    ZtDMEvent allStarted;
    allStarted.Create(false, 0, false);
    std::vector<std::thread> posters;
    for (uint32_t t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            if (++started == kThreads)
                allStarted.Set();
            for (uint32_t i = 0; i < kEach; ++i) {
                if (queue.Post(100 + t, i, t))
                    accepted[t].push_back(i);
            }
        });
    }
    ASSERT_TRUE(allStarted.Wait(INFINITE));
    EXPECT_TRUE(queue.Stop(INFINITE));
    EXPECT_TRUE(queue.Start());
    for (std::thread& poster : posters)
        poster.join();
    size_t total = 0;
    for (const auto& list : accepted)
        total += list.size();
    ASSERT_TRUE(queue.Post(kBlock + 1, 0, 0));  // A marker behind every accepted post.
    rec.WaitMessage(kBlock + 1);
    EXPECT_TRUE(queue.Stop(INFINITE));

    std::vector<std::vector<uint32_t>> delivered(kThreads);
    const std::vector<Msg> log = rec.Log();
    ASSERT_EQ(total + 1, log.size());
    for (size_t i = 0; i + 1 < log.size(); ++i) {
        const Msg& m = log[i];
        ASSERT_LT(m.param2, kThreads);
        EXPECT_EQ(100 + m.param2, m.message);
        delivered[m.param2].push_back(m.param1);
    }
    EXPECT_EQ(accepted, delivered);
}

// The handle's destructor after a stop that timed out: the worker leaves
// the callback when the gate opens on another thread, before or while the
// destructor runs; either way its callback ends normally and the object
// goes only after it. (When the worker has ended first, the destructor
// finds it not running and the queue's destructor reports and collects
// it, as for a worker ended by the quit message.)
TEST_F(ZtDMThreadMsgQueueTest, Destructor_AfterTimedOutStop_WaitsForTheWorker)
{
    std::thread opener;
    {
        ZtDMThreadMsgQueue queue;
        ASSERT_NO_FATAL_FAILURE(StartHeldInCallback(queue));
        EXPECT_FALSE(queue.Stop(0));
        opener = std::thread([this] { rec.gate.Set(); });
    }
    opener.join();
    EXPECT_EQ(1, rec.blocksReturned.load());
}

struct ReportCase {
    const char* name;
    bool quit;  // End the worker by the quit message (else stop it).
    bool expectReport;
};

class ZtDMThreadMsgQueueReport : public ZtDMThreadMsgQueueTest, public ::testing::WithParamInterface<ReportCase> {};

// A worker that ended by itself is collected only by the destructor of
// its queue, which reports it (debug configuration); a stopped one is not
// reported.
TEST_P(ZtDMThreadMsgQueueReport, DeletingTheQueue)
{
    const ReportCase& c = GetParam();
    {
        ZtDMThreadMsgQueue queue;
        ASSERT_TRUE(queue.Create(&Recorder::Callback, &rec));
        ASSERT_TRUE(queue.Start());
        if (c.quit) {
            ASSERT_TRUE(queue.Post(kQuit, 0, 0));
            WaitWorkerEnded(queue);
        } else {
            EXPECT_TRUE(queue.Stop(INFINITE));
        }
        ztm::Machine::Get().ClearDebugOutput();
        ztm::Machine::Get().ClearMessageBoxes();
    }
    const bool expect = c.expectReport && kDebug;
    EXPECT_EQ(expect, Reported()) << Debug();
    if (expect) {
        EXPECT_NE(std::string::npos, Debug().find("\tCond:\tfThreadId == 0 ")) << Debug();
        ASSERT_EQ(1u, ztm::Machine::Get().MessageBoxes().size());
        EXPECT_EQ("Assertion Failed!", ztm::Machine::Get().MessageBoxes()[0].caption);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ZtDMThreadMsgQueueReport,
                         ::testing::Values(ReportCase{"Stopped", false, false}, ReportCase{"EndedByQuit", true, true}),
                         [](const ::testing::TestParamInfo<ReportCase>& info) { return std::string(info.param.name); });

// A ZtDMTMSQ deleted while its worker is inside a callback, with a message
// queued behind: the worker must finish with the object whole. The report
// box (shown before the destructor waits) opens the gate and holds the
// destructor until the worker has handed over the queued message, so a
// worker left running into a half-destroyed object would reach it.
TEST_F(ZtDMThreadMsgQueueTest, DeletingQueueWhileWorkerInCallback_WorkerEndsBeforeTheObjectGoes)
{
    if (!kDebug)
        GTEST_SKIP() << "the report that orders this test exists in the debug configuration";
    ZtDMTMSQ* queue = new ZtDMTMSQ(&Recorder::Callback, &rec, kQuit);
    ASSERT_EQ(0u, queue->Start());
    ZtDMTMSQSTRUCT block = {kBlock, 0, 0}, behind = {5, 0, 0};
    ASSERT_TRUE(queue->Push(block));
    rec.WaitEntered();
    ASSERT_TRUE(queue->Push(behind));
    rec.ExpectCount(2);
    ztm::Machine::Get().SetMessageBoxResponder([this](const std::string&, const std::string&, uint32_t) {
        rec.gate.Set();
        rec.reached.Wait(INFINITE);
        return IDIGNORE;
    });
    delete queue;
    EXPECT_EQ((std::vector<Msg>{{kBlock, 0, 0}, {5, 0, 0}}), rec.Log());
    EXPECT_TRUE(Reported());
}

// Several threads post at once; each one's messages arrive in its order.
TEST_F(ZtDMThreadMsgQueueTest, ConcurrentPosting_NothingLost_EachThreadsOrderKept)
{
    const uint32_t kThreads = 4, kEach = 250;  // 1000: fits the ring even if the worker never ran.
    ZtDMThreadMsgQueue queue;
    ASSERT_TRUE(queue.Create(&Recorder::Callback, &rec));
    ASSERT_TRUE(queue.Start());
    std::atomic<int> refused{0};
    std::vector<std::thread> posters;
    for (uint32_t t = 0; t < kThreads; ++t) {
        posters.emplace_back([&queue, &refused, t] {
            for (uint32_t i = 0; i < kEach; ++i) {
                if (!queue.Post(100 + t, i, t))
                    ++refused;
            }
        });
    }
    for (std::thread& poster : posters)
        poster.join();
    EXPECT_EQ(0, refused.load());
    rec.WaitCount(kThreads * kEach);
    EXPECT_TRUE(queue.Stop(INFINITE));
    std::vector<uint32_t> next(kThreads, 0);
    const std::vector<Msg> log = rec.Log();
    ASSERT_EQ(size_t(kThreads * kEach), log.size());
    for (const Msg& m : log) {
        ASSERT_LT(m.param2, kThreads);
        EXPECT_EQ(100 + m.param2, m.message);
        EXPECT_EQ(next[m.param2]++, m.param1);
    }
}

// Create on a running queue stops and deletes it; the new queue is not
// started and calls the new callback context.
TEST_F(ZtDMThreadMsgQueueTest, Create_ReplacesARunningQueue)
{
    Recorder second;
    ZtDMThreadMsgQueue queue;
    ASSERT_TRUE(queue.Create(&Recorder::Callback, &rec));
    ASSERT_TRUE(queue.Start());
    ASSERT_TRUE(queue.Post(1, 0, 0));
    rec.WaitCount(1);
    ASSERT_TRUE(queue.Create(&Recorder::Callback, &second));
    EXPECT_FALSE(queue.IsRunning());
    EXPECT_FALSE(queue.Post(2, 0, 0));
    ASSERT_TRUE(queue.Start());
    EXPECT_TRUE(queue.Post(3, 0, 0));
    second.WaitCount(1);
    EXPECT_TRUE(queue.Stop(INFINITE));
    EXPECT_EQ((std::vector<Msg>{{1, 0, 0}}), rec.Log());
    EXPECT_EQ((std::vector<Msg>{{3, 0, 0}}), second.Log());
    EXPECT_FALSE(Reported());
}

// A start whose thread could not be made leaves the queue as before: the
// next start works, and deleting it reports nothing.
TEST_F(ZtDMThreadMsgQueueTest, FailedThreadCreation_NextStartWorks_NothingReported)
{
    {
        ZtDMThreadMsgQueue queue;
        ASSERT_TRUE(queue.Create(&Recorder::Callback, &rec));
        ztm::Machine::Get().FailThreadCreation(1);
        EXPECT_FALSE(queue.Start());
        EXPECT_FALSE(queue.IsRunning());
        EXPECT_FALSE(queue.Post(1, 0, 0));
        EXPECT_TRUE(queue.Stop(0));
        ASSERT_TRUE(queue.Start());
        EXPECT_TRUE(queue.Post(2, 0, 0));
        rec.WaitCount(1);
        EXPECT_TRUE(queue.Stop(INFINITE));
    }
    EXPECT_EQ((std::vector<Msg>{{2, 0, 0}}), rec.Log());
    EXPECT_FALSE(Reported());
}

}  // namespace
