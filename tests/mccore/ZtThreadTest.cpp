// Tests of the core library's thread layer: ZtThreadManager (ids, waits,
// the one-waiter rule, kill and its guard, destruction) and ZtThread; and
// the shared templates instantiated a second time with the device
// manager's differences, as that library does, to show the instances share
// no state.

#include "ztsync.h"
#include "ztthread.h"
#include "ztthreadcorewin.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <vector>

namespace {

typedef ZtThreadManager Mgr;

// An event a test body blocks on; Set releases it.
struct Gate {
    Gate() { event.Create(false, 0, false); }
    ZtEvent event;
};

// Objects an abandoned (killed) thread may still use are never freed; kept
// reachable here so the leak check knows they are meant.
template <class T>
T* KeepForAbandonedThread(T* object)
{
    static std::vector<void*>* kept = new std::vector<void*>;
    kept->push_back(object);
    return object;
}

ZtUINT32 ReturnSeven(void*)
{
    return 7;
}

ZtUINT32 WaitForGate(void* gate)
{
    static_cast<Gate*>(gate)->event.Wait(INFINITE);
    return 42;
}

// Exits 0 when the first two threads get ids 1 and 2.
void CreateFirstTwoAndExit()
{
    ZtUINT32 first = 0, second = 0;
    Mgr* mgr = Mgr::GetInstance();
    mgr->CreateThread(&ReturnSeven, nullptr, &first);
    mgr->CreateThread(&ReturnSeven, nullptr, &second);
    const bool ok = first == 1 && second == 2 && mgr->Wait(1, INFINITE) == 7 && mgr->Wait(2, INFINITE) == 7;
    _exit(ok ? 0 : 1);
}

TEST(ZtThreadTest, FirstThreadsOfAProcessGetIdsOneAndTwo)
{
    // A fresh process, so no other test's threads used ids before.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(CreateFirstTwoAndExit(), testing::ExitedWithCode(0), "");
}

TEST(ZtThreadTest, Wait_ReturnsResultOnceThenForgetsTheThread)
{
    Mgr* mgr = Mgr::GetInstance();
    ZtUINT32 id = 0;
    ASSERT_EQ(Mgr::kOK, mgr->CreateThread(&ReturnSeven, nullptr, &id));
    EXPECT_NE(0u, id);
    EXPECT_EQ(7u, mgr->Wait(id, INFINITE));
    EXPECT_EQ(Mgr::kErrNoThread, mgr->Wait(id, INFINITE));
    EXPECT_FALSE(mgr->IsRunning(id));
    EXPECT_EQ(0u, mgr->GetSystemThreadId(id));
}

TEST(ZtThreadTest, IdsIncreaseAndAreNotReused)
{
    Mgr* mgr = Mgr::GetInstance();
    ZtUINT32 a = 0, b = 0;
    ASSERT_EQ(Mgr::kOK, mgr->CreateThread(&ReturnSeven, nullptr, &a));
    EXPECT_EQ(7u, mgr->Wait(a, INFINITE));
    ASSERT_EQ(Mgr::kOK, mgr->CreateThread(&ReturnSeven, nullptr, &b));
    EXPECT_EQ(a + 1, b);
    EXPECT_EQ(7u, mgr->Wait(b, INFINITE));
}

TEST(ZtThreadTest, UnknownIds)
{
    Mgr* mgr = Mgr::GetInstance();
    EXPECT_FALSE(mgr->IsRunning(0xFFFFFFF0u));
    EXPECT_EQ(0u, mgr->GetSystemThreadId(0xFFFFFFF0u));
    EXPECT_EQ(Mgr::kErrNoThread, mgr->Wait(0xFFFFFFF0u, 0));
    mgr->Kill(0xFFFFFFF0u);  // Nothing to do, no report.
    mgr->Remove(0xFFFFFFF0u);
}

TEST(ZtThreadTest, WaitWithZeroTimeout_OnRunningThread_TimesOutAndKeepsRecord)
{
    Mgr* mgr = Mgr::GetInstance();
    Gate gate;
    ZtUINT32 id = 0;
    ASSERT_EQ(Mgr::kOK, mgr->CreateThread(&WaitForGate, &gate, &id));
    EXPECT_EQ(Mgr::kErrTimeout, mgr->Wait(id, 0));
    EXPECT_TRUE(mgr->IsRunning(id));
    EXPECT_EQ(Mgr::kErrTimeout, mgr->Wait(id, 0));  // Not left marked as waited on.
    gate.event.Set();
    EXPECT_EQ(42u, mgr->Wait(id, INFINITE));
}

TEST(ZtThreadTest, SystemThreadId_IsTheThreadsOwnId)
{
    Mgr* mgr = Mgr::GetInstance();
    struct Ctx {
        Gate gate;
        std::atomic<DWORD> seen{0};
        ZtEvent started;
    } ctx;
    ctx.started.Create(false, 0, false);
    ZtUINT32 id = 0;
    ASSERT_EQ(Mgr::kOK, mgr->CreateThread(
                            [](void* p) -> ZtUINT32 {
                                auto* c = static_cast<Ctx*>(p);
                                c->seen = GetCurrentThreadId();
                                c->started.Set();
                                c->gate.event.Wait(INFINITE);
                                return 0;
                            },
                            &ctx, &id));
    ASSERT_TRUE(ctx.started.Wait(INFINITE));
    EXPECT_EQ(ctx.seen.load(), mgr->GetSystemThreadId(id));
    ctx.gate.event.Set();
    EXPECT_EQ(0u, mgr->Wait(id, INFINITE));
}

TEST(ZtThreadTest, ObjectEntry_RunsWithItsParameter)
{
    struct Entry : Mgr::IThreadEntry {
        ZtUINT32 Run(void* parameter) override { return *static_cast<ZtUINT32*>(parameter) + 1; }
    } entry;
    ZtUINT32 parameter = 99;
    ZtUINT32 id = 0;
    Mgr* mgr = Mgr::GetInstance();
    ASSERT_EQ(Mgr::kOK, mgr->CreateThread(&entry, &parameter, &id));
    EXPECT_EQ(100u, mgr->Wait(id, INFINITE));
}

// While one caller waits for a thread, a second Wait gets kErrBusy, Kill
// leaves the thread alone, and the manager stays usable: the waiter does
// not hold its lock.
TEST(ZtThreadTest, ConcurrentWait_GivesBusyAndBlocksKill)
{
    Mgr* mgr = Mgr::GetInstance();
    Gate gate;
    ZtUINT32 target = 0;
    ASSERT_EQ(Mgr::kOK, mgr->CreateThread(&WaitForGate, &gate, &target));

    struct Waiter {
        ZtUINT32 target;
        std::atomic<ZtUINT32> result{0};
    } waiter{target};
    ZtUINT32 waiterId = 0;
    ASSERT_EQ(Mgr::kOK, mgr->CreateThread(
                            [](void* p) -> ZtUINT32 {
                                auto* w = static_cast<Waiter*>(p);
                                // The main thread's probes may hold the
                                // wait for a moment: retry those.
                                ZtUINT32 r;
                                while ((r = Mgr::GetInstance()->Wait(w->target, INFINITE)) == Mgr::kErrBusy)
                                    SwitchToThread();
                                w->result = r;
                                return 0;
                            },
                            &waiter, &waiterId));
    // Until the waiter has begun, a probe with time-out 0 times out.
    ZtUINT32 probe;
    while ((probe = mgr->Wait(target, 0)) == Mgr::kErrTimeout)
        SwitchToThread();
    EXPECT_EQ(Mgr::kErrBusy, probe);

    mgr->Kill(target);  // Under a Wait: left alone.
    EXPECT_TRUE(mgr->IsRunning(target));
    ZtUINT32 other = 0;  // Starting and collecting others goes on meanwhile.
    ASSERT_EQ(Mgr::kOK, mgr->CreateThread(&ReturnSeven, nullptr, &other));
    EXPECT_EQ(7u, mgr->Wait(other, INFINITE));

    gate.event.Set();
    EXPECT_EQ(0u, mgr->Wait(waiterId, INFINITE));
    EXPECT_EQ(42u, waiter.result.load());
    EXPECT_EQ(Mgr::kErrNoThread, mgr->Wait(target, 0));  // The waiter collected it.
}

// A thread that never ends: Stop times out, kills it and forgets its id.
// Host stand-in: the killed thread's platform wait fails and it runs on to
// return, writing into its record, which it still holds (ASan would report
// a write into a freed one).
TEST(ZtThreadTest, Stop_TimesOutThenKills)
{
    struct Ctx {
        Gate never;  // Never set.
        ZtEvent returned;
        std::atomic<DWORD> waitResult{0};
    };
    Ctx* ctx = KeepForAbandonedThread(new Ctx);
    ctx->returned.Create(false, 0, false);
    ZtThread thread(
        [](void* p) -> ZtUINT32 {
            auto* c = static_cast<Ctx*>(p);
            c->waitResult = c->never.event.Wait(INFINITE) ? 1 : 2;
            c->returned.Set();
            return 5;
        },
        ctx);
    ASSERT_EQ(0u, thread.Start());
    const ZtUINT32 id = thread.GetId();
    EXPECT_NE(0u, id);
    EXPECT_TRUE(thread.IsRunning());
    EXPECT_EQ(Mgr::kErrTimeout, thread.Stop(10));
    EXPECT_EQ(0u, thread.GetId());
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_FALSE(Mgr::GetInstance()->IsRunning(id));
    EXPECT_EQ(Mgr::kErrNoThread, Mgr::GetInstance()->Wait(id, 0));
#ifndef _WIN32  // host only: Windows ends a terminated thread at once, so its wait never returns
    // The terminated thread's wait failed (host stand-in).
    ASSERT_TRUE(ctx->returned.Wait(INFINITE));
    EXPECT_EQ(2u, ctx->waitResult.load());
#endif
}

TEST(ZtThreadTest, Stop_ReturnsResultOfThreadThatEnds)
{
    ZtThread thread(&ReturnSeven, nullptr);
    EXPECT_EQ(0u, thread.Stop());  // Not started: 0.
    ASSERT_EQ(0u, thread.Start());
    EXPECT_EQ(7u, thread.Stop(INFINITE));
    EXPECT_EQ(0u, thread.GetId());
}

// A thread killed while it holds a core-library lock is not terminated
// inside it: it stops (parks) once it has left it, and the lock is free.
TEST(ZtThreadTest, Kill_NeverLeavesACoreLockHeld)
{
    struct Ctx {
        ZtCriticalSection section;
        Gate entered;
        Gate release;
        std::atomic<bool> pastLeave{false};
    };
    Ctx* ctx = KeepForAbandonedThread(new Ctx);
    ZtThread thread(
        [](void* p) -> ZtUINT32 {
            auto* c = static_cast<Ctx*>(p);
            c->section.Enter();
            c->entered.event.Set();
            c->release.event.Wait(INFINITE);
            c->section.Leave();  // Parks here: the kill asked for it.
            c->pastLeave = true;
            return 0;
        },
        ctx);
    ASSERT_EQ(0u, thread.Start());
    ASSERT_TRUE(ctx->entered.event.Wait(INFINITE));
    EXPECT_EQ(Mgr::kErrTimeout, thread.Stop(10));
    // Not terminated: its wait still works and ends when released.
    EXPECT_FALSE(ctx->section.TryEnter());
    ctx->release.event.Set();
    ctx->section.Enter();  // Would hang if the kill had stranded it.
    ctx->section.Leave();
    EXPECT_FALSE(ctx->pastLeave.load());
}

// A thread killed holding no core lock cannot take one afterwards while
// it is being terminated; on the host it runs on once terminated and
// takes and leaves locks normally, never stranding one.
TEST(ZtThreadTest, Kill_OutsideLocks_TerminatesAndLockStaysUsable)
{
    struct Ctx {
        ZtCriticalSection section;
        Gate never;
        Gate started;
        ZtEvent done;
    };
    Ctx* ctx = KeepForAbandonedThread(new Ctx);
    ctx->done.Create(false, 0, false);
    ZtThread thread(
        [](void* p) -> ZtUINT32 {
            auto* c = static_cast<Ctx*>(p);
            c->started.event.Set();
            c->never.event.Wait(INFINITE);  // Fails once terminated (host).
            c->section.Enter();
            c->section.Leave();
            c->done.Set();
            return 0;
        },
        ctx);
    ASSERT_EQ(0u, thread.Start());
    ASSERT_TRUE(ctx->started.event.Wait(INFINITE));
    EXPECT_EQ(Mgr::kErrTimeout, thread.Stop(10));
#ifndef _WIN32  // host only: Windows ends a terminated thread at once, so it never runs on to done
    ASSERT_TRUE(ctx->done.Wait(INFINITE));
#endif
    EXPECT_TRUE(ctx->section.TryEnter());
    ctx->section.Leave();
}

TEST(ZtThreadTest, ZtThreadDestructor_StopsItsThread)
{
    Gate gate;
    ZtUINT32 id = 0;
    {
        ZtThread thread(&WaitForGate, &gate);
        ASSERT_EQ(0u, thread.Start());
        id = thread.GetId();
        gate.event.Set();
    }
    EXPECT_FALSE(Mgr::GetInstance()->IsRunning(id));
    EXPECT_EQ(Mgr::kErrNoThread, Mgr::GetInstance()->Wait(id, 0));
}

TEST(ZtThreadTest, DestroyInstance_CollectsEndedAndKillsRunning_IdsGoOn)
{
    Mgr* mgr = Mgr::GetInstance();
    Gate* never = KeepForAbandonedThread(new Gate);
    ZtUINT32 ended = 0, running = 0;
    ASSERT_EQ(Mgr::kOK, mgr->CreateThread(&ReturnSeven, nullptr, &ended));
    ASSERT_EQ(Mgr::kOK, mgr->CreateThread(&WaitForGate, never, &running));
    Mgr::DestroyInstance();
    Mgr::DestroyInstance();  // None left: nothing happens.
    Mgr* fresh = Mgr::GetInstance();
    EXPECT_FALSE(fresh->IsRunning(running));
    EXPECT_EQ(Mgr::kErrNoThread, fresh->Wait(ended, 0));
    ZtUINT32 next = 0;
    ASSERT_EQ(Mgr::kOK, fresh->CreateThread(&ReturnSeven, nullptr, &next));
    EXPECT_GT(next, running);
    EXPECT_EQ(7u, fresh->Wait(next, INFINITE));
}

TEST(ZtThreadTest, Sleep_Returns)
{
    ZtSleep(0);
    ZtSleep(1);
}

}  // namespace

// --- The templates with the device manager's differences ---

namespace twintest {

class TwinManager;

// A lock that reports to the twin's kill guard, as the device manager's
// critical section does.
class TwinLock {
public:
    TwinLock() { InitializeCriticalSection(&fSection); }
    ~TwinLock() { DeleteCriticalSection(&fSection); }
    void Enter();
    void Leave();

private:
    CRITICAL_SECTION fSection;
};

struct TwinTraits {
    typedef ZtEvent Event;
    typedef TwinLock Lock;
    template <class K, class V>
    using Map = ZtMap<K, V>;
    static const bool kWaitHoldsLock = true;
};

class TwinManager : public ZtThreadManagerCore<TwinManager, TwinTraits> {
    friend class ZtThreadManagerCore<TwinManager, TwinTraits>;
    TwinManager() {}
    ~TwinManager() override {}
};

void TwinLock::Enter()
{
    TwinManager::OnLockEntering();
    EnterCriticalSection(&fSection);
}

void TwinLock::Leave()
{
    LeaveCriticalSection(&fSection);
    TwinManager::OnLockLeft();
}

}  // namespace twintest

template class ZtThreadManagerCore<twintest::TwinManager, twintest::TwinTraits>;
template class ZtThreadCore<twintest::TwinManager>;

namespace {

using twintest::TwinManager;

TEST(ZtThreadTwinTest, OwnIds_WaitHoldsLock_KillIsUnconditional)
{
    // The twin counts its ids apart from the core manager: issuing core ids
    // in between does not move the twin's next id. (Ids are process-wide per
    // manager, so the twin's first id is 1 only in a process's first use.)
    TwinManager* twin = TwinManager::GetInstance();
    ZtUINT32 id = 0;
    ASSERT_EQ(TwinManager::kOK, twin->CreateThread(&ReturnSeven, nullptr, &id));
    EXPECT_GE(id, 1u);
    ZtUINT32 coreId = 0;
    ASSERT_EQ(Mgr::kOK, Mgr::GetInstance()->CreateThread(&ReturnSeven, nullptr, &coreId));
    EXPECT_EQ(7u, twin->Wait(id, INFINITE));
    EXPECT_EQ(TwinManager::kErrNoThread, twin->Wait(id, INFINITE));
    EXPECT_EQ(7u, Mgr::GetInstance()->Wait(coreId, INFINITE));

    const ZtUINT32 first = id;
    Gate* never = KeepForAbandonedThread(new Gate);
    ASSERT_EQ(TwinManager::kOK, twin->CreateThread(&WaitForGate, never, &id));
    EXPECT_EQ(first + 1, id);
    EXPECT_EQ(TwinManager::kErrTimeout, twin->Wait(id, 0));
    twin->Kill(id);
    EXPECT_FALSE(twin->IsRunning(id));
    TwinManager::DestroyInstance();
}

TEST(ZtThreadTwinTest, SetPriority_ByLevel)
{
    TwinManager* twin = TwinManager::GetInstance();
    struct Ctx {
        Gate gate;
        ZtEvent ready;
        ZtEvent check;
        std::atomic<int> priority{-100};
        ZtUINT32 level;
    } ctx;
    ctx.ready.Create(false, 0, false);
    ctx.check.Create(false, 0, false);
    const struct {
        ZtUINT32 level;
        int priority;
    } cases[] = {{0, THREAD_PRIORITY_TIME_CRITICAL},  {100, THREAD_PRIORITY_HIGHEST}, {200, THREAD_PRIORITY_NORMAL},
                 {250, THREAD_PRIORITY_BELOW_NORMAL}, {300, THREAD_PRIORITY_LOWEST},  {50, THREAD_PRIORITY_NORMAL}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        ctx.ready.Reset();
        ctx.check.Reset();
        ZtUINT32 id = 0;
        ASSERT_EQ(TwinManager::kOK, twin->CreateThread(
                                        [](void* p) -> ZtUINT32 {
                                            auto* x = static_cast<Ctx*>(p);
                                            x->ready.Set();
                                            x->check.Wait(INFINITE);
                                            x->priority = GetThreadPriority(GetCurrentThread());
                                            return 0;
                                        },
                                        &ctx, &id));
        ASSERT_TRUE(ctx.ready.Wait(INFINITE));
        twin->SetPriority(id, c.level);
        ctx.check.Set();
        EXPECT_EQ(0u, twin->Wait(id, INFINITE));
        EXPECT_EQ(c.priority, ctx.priority.load());
    }
    twin->SetPriority(0xFFFFFFF0u, 0);  // Unknown: nothing.
    TwinManager::DestroyInstance();
}

}  // namespace
