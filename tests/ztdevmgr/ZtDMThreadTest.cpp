// ZtDMThreadTest.cpp (host only): the device manager's thread layer: its
// own ids, waits that hold the manager lock, unconditional kill, thread
// priorities, and its event.
#include <gtest/gtest.h>
#include <windows.h>

#include <ztdmcriticalsection.h>
#include <ztdmevent.h>
#include <ztdmthread.h>
#include <ztthread.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

typedef ZtDMThreadManager Mgr;

struct Gate {
    Gate() { event.Create(false, 0, false); }
    ZtDMEvent event;
};

// Objects a killed (abandoned) thread may still use are never freed; kept
// reachable so the leak check knows they are meant.
template <class T>
T* KeepForAbandonedThread(T* object)
{
    static std::vector<void*>* kept = new std::vector<void*>;
    kept->push_back(object);
    return object;
}

uint32_t ReturnSeven(void*)
{
    return 7;
}

uint32_t WaitForGate(void* gate)
{
    static_cast<Gate*>(gate)->event.Wait(INFINITE);
    return 42;
}

// Exits 0 when the device manager's first thread gets id 1 after the core
// library's manager has issued two ids.
void CreateCoreThenDeviceManagerThreadsAndExit()
{
    ZtUINT32 coreFirst = 0, coreSecond = 0, dmId = 0;
    ZtThreadManager::GetInstance()->CreateThread(&ReturnSeven, nullptr, &coreFirst);
    ZtThreadManager::GetInstance()->CreateThread(&ReturnSeven, nullptr, &coreSecond);
    Mgr::GetInstance()->CreateThread(&ReturnSeven, nullptr, &dmId);
    const bool ok = coreSecond == 2 && dmId == 1 && Mgr::GetInstance()->Wait(dmId, INFINITE) == 7;
    _exit(ok ? 0 : 1);
}

TEST(ZtDMThreadManager, FirstThreadGetsIdOne_WhateverTheCoreIssued)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(CreateCoreThenDeviceManagerThreadsAndExit(), ::testing::ExitedWithCode(0), "");
}

TEST(ZtDMThreadManager, Wait_ResultOnceThenUnknown_TimeoutKeepsRecord)
{
    Mgr* mgr = Mgr::GetInstance();
    ZtUINT32 id = 0;
    ASSERT_EQ(Mgr::kOK, mgr->CreateThread(&ReturnSeven, nullptr, &id));
    EXPECT_EQ(7u, mgr->Wait(id, INFINITE));
    EXPECT_EQ(Mgr::kErrNoThread, mgr->Wait(id, INFINITE));
    EXPECT_FALSE(mgr->IsRunning(id));
    EXPECT_EQ(0u, mgr->GetSystemThreadId(id));

    Gate gate;
    ASSERT_EQ(Mgr::kOK, mgr->CreateThread(&WaitForGate, &gate, &id));
    EXPECT_EQ(Mgr::kErrTimeout, mgr->Wait(id, 0));
    EXPECT_TRUE(mgr->IsRunning(id));
    EXPECT_NE(0u, mgr->GetSystemThreadId(id));
    gate.event.Set();
    EXPECT_EQ(42u, mgr->Wait(id, INFINITE));
}

TEST(ZtDMThreadManager, ObjectEntry_RunsWithItsParameter)
{
    struct Entry : Mgr::IThreadEntry {
        ZtUINT32 Run(void* parameter) override { return *static_cast<ZtUINT32*>(parameter) + 1; }
    } entry;
    ZtUINT32 parameter = 99, id = 0;
    ASSERT_EQ(Mgr::kOK, Mgr::GetInstance()->CreateThread(&entry, &parameter, &id));
    EXPECT_EQ(100u, Mgr::GetInstance()->Wait(id, INFINITE));
}

// While one caller waits for thread A, the manager lock stays held: an
// IsRunning for another thread B and a second Wait for A, from other
// threads, block until A ends and the first wait has collected it; the
// second waiter then finds A gone.
TEST(ZtDMThreadManager, Wait_HoldsTheManagerLockForTheWholeWait)
{
    Mgr* mgr = Mgr::GetInstance();
    Gate gateA, gateB;
    ZtUINT32 a = 0, b = 0;
    ASSERT_EQ(Mgr::kOK, mgr->CreateThread(&WaitForGate, &gateA, &a));
    ASSERT_EQ(Mgr::kOK, mgr->CreateThread(&WaitForGate, &gateB, &b));

    std::atomic<bool> gateOpened{false};
    std::atomic<bool> waitStarted{false};
    std::atomic<bool> probeBlocked{false};
    std::atomic<bool> isRunningB{false};
    std::atomic<bool> probeReturnedAfterGate{false};
    std::atomic<ZtUINT32> secondWait{0};
    const uint32_t blockedBefore = ZtDMCriticalSection::GetBlockedEnterCount();

    // Keeps asking about B until one call has spanned the opening of A's
    // gate (it was blocked by the wait for A).
    std::thread probe([&] {
        while (!waitStarted)
            SwitchToThread();
        for (;;) {
            const bool before = gateOpened;
            isRunningB = mgr->IsRunning(b);
            if (!before && gateOpened) {
                probeReturnedAfterGate = true;
                break;
            }
            if (before)
                break;
        }
    });
    std::thread secondWaiter([&] {
        while (!probeBlocked)
            SwitchToThread();
        secondWait = mgr->Wait(a, INFINITE);
    });
    // Opens A's gate once the probe and the second waiter are blocked on
    // the lock the first wait holds.
    std::thread opener([&] {
        while (ZtDMCriticalSection::GetBlockedEnterCount() < blockedBefore + 1)
            SwitchToThread();
        probeBlocked = true;
        while (ZtDMCriticalSection::GetBlockedEnterCount() < blockedBefore + 2)
            SwitchToThread();
        gateOpened = true;
        gateA.event.Set();
    });

    waitStarted = true;
    EXPECT_EQ(42u, mgr->Wait(a, INFINITE));
    opener.join();
    probe.join();
    secondWaiter.join();
    EXPECT_TRUE(probeReturnedAfterGate);
    EXPECT_TRUE(isRunningB);
    EXPECT_EQ(Mgr::kErrNoThread, secondWait.load());

    gateB.event.Set();
    EXPECT_EQ(42u, mgr->Wait(b, INFINITE));
}

// Kill needs no waiter test: a running thread is killed and forgotten.
// Host stand-in: the killed thread's platform wait fails and it returns
// by itself into its record, which it still holds.
TEST(ZtDMThreadManager, Kill_AlwaysKillsAndForgets)
{
    Mgr* mgr = Mgr::GetInstance();
    Gate* never = KeepForAbandonedThread(new Gate);
    ZtUINT32 id = 0;
    ASSERT_EQ(Mgr::kOK, mgr->CreateThread(&WaitForGate, never, &id));
    EXPECT_EQ(Mgr::kErrTimeout, mgr->Wait(id, 0));
    mgr->Kill(id);
    EXPECT_FALSE(mgr->IsRunning(id));
    EXPECT_EQ(Mgr::kErrNoThread, mgr->Wait(id, 0));
    mgr->Kill(id);  // Unknown now: nothing.
}

TEST(ZtDMThread, Stop_CollectsResultOrTimesOutAndKills)
{
    ZtDMThread quick(&ReturnSeven, nullptr);
    EXPECT_EQ(0u, quick.Stop());  // Not started.
    ASSERT_EQ(0u, quick.Start());
    EXPECT_NE(0u, quick.GetId());
    EXPECT_EQ(7u, quick.Stop(INFINITE));
    EXPECT_EQ(0u, quick.GetId());

    Gate* never = KeepForAbandonedThread(new Gate);
    ZtDMThread stuck(&WaitForGate, never);
    ASSERT_EQ(0u, stuck.Start());
    const ZtUINT32 id = stuck.GetId();
    EXPECT_TRUE(stuck.IsRunning());
    EXPECT_EQ(Mgr::kErrTimeout, stuck.Stop(0));
    EXPECT_EQ(0u, stuck.GetId());
    EXPECT_FALSE(stuck.IsRunning());
    EXPECT_EQ(Mgr::kErrNoThread, Mgr::GetInstance()->Wait(id, 0));
}

TEST(ZtDMThread, SetPriority_ByLevelWhileRunning)
{
    struct Ctx {
        ZtDMEvent ready;
        ZtDMEvent check;
        std::atomic<int> priority{-100};
    } ctx;
    ctx.ready.Create(false, 0, false);
    ctx.check.Create(false, 0, false);
    const struct {
        uint32_t level;
        int priority;
    } cases[] = {{kZtDMPriorityTimeCritical, THREAD_PRIORITY_TIME_CRITICAL},
                 {kZtDMPriorityHighest, THREAD_PRIORITY_HIGHEST},
                 {kZtDMPriorityNormal, THREAD_PRIORITY_NORMAL},
                 {kZtDMPriorityBelowNormal, THREAD_PRIORITY_BELOW_NORMAL},
                 {kZtDMPriorityLowest, THREAD_PRIORITY_LOWEST},
                 {50, THREAD_PRIORITY_NORMAL},
                 {150, THREAD_PRIORITY_NORMAL}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        ctx.ready.Reset();
        ctx.check.Reset();
        ZtDMThread thread(
            [](void* p) -> uint32_t {
                auto* x = static_cast<Ctx*>(p);
                // Start from a priority no level maps to, so a level that
                // is ignored shows.
                SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_IDLE);
                x->ready.Set();
                x->check.Wait(INFINITE);
                x->priority = GetThreadPriority(GetCurrentThread());
                return 0;
            },
            &ctx);
        thread.SetPriority(kZtDMPriorityHighest);  // Not running: nothing.
        ASSERT_EQ(0u, thread.Start());
        ASSERT_TRUE(ctx.ready.Wait(INFINITE));
        thread.SetPriority(c.level);
        ctx.check.Set();
        EXPECT_EQ(0u, thread.Stop(INFINITE));
        EXPECT_EQ(c.priority, ctx.priority.load());
    }
    Mgr::GetInstance()->SetPriority(0xFFFFFFF0u, 0);  // Unknown id: nothing.
}

TEST(ZtDMEvent, HandleOnlyAfterCreate_ManualReset)
{
    ZtDMEvent event;
    EXPECT_EQ(nullptr, event.GetHandle());
    EXPECT_FALSE(event.Set());
    EXPECT_FALSE(event.Reset());
    EXPECT_FALSE(event.Wait(0));
    ASSERT_TRUE(event.Create(false, 0, false));
    EXPECT_NE(nullptr, event.GetHandle());
    EXPECT_FALSE(event.Wait(0));
    EXPECT_TRUE(event.Set());
    EXPECT_TRUE(event.Wait(0));
    EXPECT_TRUE(event.Wait(0));  // Stays set until Reset.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event.GetHandle(), 0));
    EXPECT_TRUE(event.Reset());
    EXPECT_FALSE(event.Wait(0));
    ZtDMSleep(1);
}

}  // namespace
