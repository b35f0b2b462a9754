// ke.cpp (host only): the kernel's dispatcher: IRQL per thread, events,
// semaphores, mutexes, waits, timers and DPCs, spin locks and fast
// mutexes, time.
//
// Every dispatcher object keeps its state in its own memory
// (Header.SignalState), changed under one process-wide dispatcher lock;
// waiters sleep on one condition and re-check on every change. Timers and
// DPCs run on one kernel thread at DISPATCH_LEVEL.
#include "../wdm_private.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <sched.h>
#include <thread>
#include <time.h>

namespace ztk {
namespace {

enum ObjectType : UCHAR {
    kNotificationEvent = 0,
    kSynchronizationEvent = 1,
    kMutant = 2,
    kSemaphore = 5,
    kNotificationTimer = 8,
    kSynchronizationTimer = 9
};

std::condition_variable& Waiters()
{
    static auto* cv = new std::condition_variable;
    return *cv;
}

// Interrupt time: 100 ns units on the monotonic clock.
ULONGLONG InterruptTime()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ULONGLONG(ts.tv_sec) * 10000000ULL + ULONGLONG(ts.tv_nsec) / 100;
}

// System time: 100 ns units since 1601-01-01.
LONGLONG SystemTime()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return LONGLONG(ts.tv_sec) * 10000000LL + ts.tv_nsec / 100 + 116444736000000000LL;
}

// The interrupt time at which a Ke time-out (negative relative, positive
// absolute) ends.
ULONGLONG DeadlineOf(const LARGE_INTEGER& timeout)
{
    if (timeout.QuadPart < 0)
        return InterruptTime() + ULONGLONG(-timeout.QuadPart);
    const LONGLONG delta = timeout.QuadPart - SystemTime();
    return InterruptTime() + (delta > 0 ? ULONGLONG(delta) : 0);
}

// --- Timer and DPC thread ---------------------------------------------------
struct TimerEntry {
    PKTIMER timer;
    ULONG64 sequence;
};

struct SystemThread {
    std::multimap<ULONGLONG, TimerEntry> timers;  // Guarded by DispatcherLock().
    std::deque<PKDPC> dpcs;                       // Guarded by DispatcherLock().
    std::deque<std::function<void()>> jobs;       // Guarded by DispatcherLock().
    ULONG64 nextSequence = 1;
    std::condition_variable wake;
    bool started = false;
};

SystemThread& System()
{
    static auto* s = new SystemThread;
    return *s;
}

void RunSystemThread()
{
    MarkSystemThread();
    ThreadIrql() = DISPATCH_LEVEL;
    SystemThread& s = System();
    std::unique_lock<std::mutex> lock(DispatcherLock());
    for (;;) {
        // Fire due timers first: their DPCs join the queue.
        const ULONGLONG now = InterruptTime();
        while (!s.timers.empty() && s.timers.begin()->first <= now) {
            TimerEntry entry = s.timers.begin()->second;
            s.timers.erase(s.timers.begin());
            PKTIMER timer = entry.timer;
            if (timer->HostSequence != entry.sequence)
                continue;  // Cancelled or re-armed since.
            timer->Header.SignalState = 1;
            if (timer->Period > 0) {
                const ULONGLONG due = now + ULONGLONG(timer->Period) * 10000;
                timer->DueTime.QuadPart = due;
                s.timers.emplace(due, TimerEntry{timer, timer->HostSequence});
            } else {
                timer->HostSequence = 0;  // No longer in the queue.
            }
            if (timer->Dpc && !timer->Dpc->DpcData) {
                timer->Dpc->DpcData = timer->Dpc;
                timer->Dpc->SystemArgument1 = nullptr;
                timer->Dpc->SystemArgument2 = nullptr;
                s.dpcs.push_back(timer->Dpc);
            }
            WakeWaiters();
        }
        if (!s.dpcs.empty()) {
            PKDPC dpc = s.dpcs.front();
            s.dpcs.pop_front();
            dpc->DpcData = nullptr;
            PKDEFERRED_ROUTINE routine = dpc->DeferredRoutine;
            PVOID context = dpc->DeferredContext, a1 = dpc->SystemArgument1, a2 = dpc->SystemArgument2;
            lock.unlock();
            routine(dpc, context, a1, a2);
            if (ThreadIrql() != DISPATCH_LEVEL) {
                Violation("DPC routine returned at IRQL %u", unsigned(ThreadIrql()));
                ThreadIrql() = DISPATCH_LEVEL;
            }
            lock.lock();
            continue;
        }
        if (!s.jobs.empty()) {
            std::function<void()> job = std::move(s.jobs.front());
            s.jobs.pop_front();
            lock.unlock();
            job();
            ThreadIrql() = DISPATCH_LEVEL;
            lock.lock();
            continue;
        }
        if (s.timers.empty()) {
            s.wake.wait(lock);
        } else {
            const ULONGLONG due = s.timers.begin()->first;
            const ULONGLONG wait = due > now ? due - now : 0;
            s.wake.wait_for(lock, std::chrono::nanoseconds(wait * 100));
        }
    }
}

// Forgets every queue entry of timer, so a cancelled timer's memory is
// never read again (it may be on a stack that is gone). Caller holds
// DispatcherLock().
void EraseTimerEntries(PKTIMER timer)
{
    auto& timers = System().timers;
    for (auto it = timers.begin(); it != timers.end();)
        it = it->second.timer == timer ? timers.erase(it) : std::next(it);
}

void StartSystemThread()  // Caller holds DispatcherLock().
{
    SystemThread& s = System();
    if (!s.started) {
        s.started = true;
        std::thread(RunSystemThread).detach();
    }
}

bool IsSignalled(PDISPATCHER_HEADER header)
{
    if (header->Type == kMutant) {
        auto* mutex = reinterpret_cast<PKMUTEX>(header);
        return header->SignalState > 0 || mutex->OwnerThread == reinterpret_cast<PVOID>(ThreadToken());
    }
    return header->SignalState > 0;
}

void Satisfy(PDISPATCHER_HEADER header)
{
    switch (header->Type) {
    case kSynchronizationEvent:
    case kSynchronizationTimer:
        header->SignalState = 0;
        break;
    case kSemaphore:
        header->SignalState--;
        break;
    case kMutant: {
        auto* mutex = reinterpret_cast<PKMUTEX>(header);
        mutex->OwnerThread = reinterpret_cast<PVOID>(ThreadToken());
        header->SignalState--;
        break;
    }
    default:
        break;
    }
}

thread_local bool tSystemThread = false;
std::atomic<uint32_t> gWaiting{0};

// Counts a blocked non-system thread while it exists.
struct WaitCount {
    explicit WaitCount(bool blocks) : counted(blocks && !tSystemThread)
    {
        if (counted)
            ++gWaiting;
    }
    ~WaitCount()
    {
        if (counted)
            --gWaiting;
    }
    const bool counted;
};

void CheckWaitIrql(PLARGE_INTEGER timeout, const char* call)
{
    const bool blocks = !timeout || timeout->QuadPart != 0;
    if (blocks && ThreadIrql() >= DISPATCH_LEVEL)
        Violation("%s waits at IRQL %u (must be below DISPATCH_LEVEL)", call, unsigned(ThreadIrql()));
    else if (!blocks && ThreadIrql() > DISPATCH_LEVEL)
        Violation("%s at IRQL %u", call, unsigned(ThreadIrql()));
}

}  // namespace

void MarkSystemThread()
{
    tSystemThread = true;
}

uint32_t WaitingThreads()
{
    return gWaiting.load();
}

KIRQL& ThreadIrql()
{
    thread_local KIRQL irql = PASSIVE_LEVEL;
    return irql;
}

uintptr_t ThreadToken()
{
    thread_local char marker;
    return reinterpret_cast<uintptr_t>(&marker);
}

std::mutex& DispatcherLock()
{
    static auto* lock = new std::mutex;
    return *lock;
}

void WakeWaiters()
{
    Waiters().notify_all();
}

void QueueSystemDpc(std::function<void()> fn)
{
    std::lock_guard<std::mutex> hold(DispatcherLock());
    StartSystemThread();
    System().jobs.push_back([fn] {
        ThreadIrql() = DISPATCH_LEVEL;
        fn();
    });
    System().wake.notify_one();
}

}  // namespace ztk

using namespace ztk;

// --- IRQL ---------------------------------------------------------------------

// KeGetCurrentIrql (ntoskrnl)
// The calling thread's IRQL. Host only: IRQL is a per-thread number; it
// masks nothing, it is checked.
KIRQL KeGetCurrentIrql(void)
{
    return ThreadIrql();
}

// KeRaiseIrql (ntoskrnl)
// Raising to a lower level is a violation (Windows bug-checks); the level
// is set anyway.
void KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql)
{
    *oldIrql = KfRaiseIrql(newIrql);
}

KIRQL KfRaiseIrql(KIRQL newIrql)
{
    const KIRQL old = ThreadIrql();
    if (newIrql < old)
        Violation("KeRaiseIrql to %u below the current IRQL %u", unsigned(newIrql), unsigned(old));
    ThreadIrql() = newIrql;
    return old;
}

// KeLowerIrql (ntoskrnl)
// Lowering to a higher level is a violation; the level is set anyway.
void KeLowerIrql(KIRQL newIrql)
{
    KfLowerIrql(newIrql);
}

void KfLowerIrql(KIRQL newIrql)
{
    if (newIrql > ThreadIrql())
        Violation("KeLowerIrql to %u above the current IRQL %u", unsigned(newIrql), unsigned(ThreadIrql()));
    ThreadIrql() = newIrql;
}

KIRQL KeRaiseIrqlToDpcLevel(void)
{
    return KfRaiseIrql(DISPATCH_LEVEL);
}

// --- Events, semaphores, mutexes ------------------------------------------------

// KeInitializeEvent (ntoskrnl)
void KeInitializeEvent(PRKEVENT event, EVENT_TYPE type, BOOLEAN state)
{
    std::lock_guard<std::mutex> hold(DispatcherLock());
    event->Header.Type = type == NotificationEvent ? 0 : 1;
    event->Header.SignalState = state ? 1 : 0;
    InitializeListHead(&event->Header.WaitListHead);
}

// KeSetEvent (ntoskrnl)
// Returns the previous state. Callable up to DISPATCH_LEVEL. Host only:
// wait == TRUE (the caller waits next) changes nothing.
LONG KeSetEvent(PRKEVENT event, KPRIORITY increment, BOOLEAN wait)
{
    (void)increment;
    (void)wait;
    if (ThreadIrql() > DISPATCH_LEVEL)
        Violation("KeSetEvent at IRQL %u", unsigned(ThreadIrql()));
    std::lock_guard<std::mutex> hold(DispatcherLock());
    const LONG previous = event->Header.SignalState;
    event->Header.SignalState = 1;
    WakeWaiters();
    return previous;
}

void KeClearEvent(PRKEVENT event)
{
    std::lock_guard<std::mutex> hold(DispatcherLock());
    event->Header.SignalState = 0;
}

LONG KeResetEvent(PRKEVENT event)
{
    std::lock_guard<std::mutex> hold(DispatcherLock());
    const LONG previous = event->Header.SignalState;
    event->Header.SignalState = 0;
    return previous;
}

LONG KeReadStateEvent(PRKEVENT event)
{
    std::lock_guard<std::mutex> hold(DispatcherLock());
    return event->Header.SignalState;
}

// KePulseEvent (ntoskrnl)
// Host only: waiters already sleeping may miss the pulse when they do not
// re-check before it is reset (Windows releases them for certain).
LONG KePulseEvent(PRKEVENT event, KPRIORITY increment, BOOLEAN wait)
{
    const LONG previous = KeSetEvent(event, increment, wait);
    KeResetEvent(event);
    return previous;
}

void KeInitializeSemaphore(PRKSEMAPHORE semaphore, LONG count, LONG limit)
{
    std::lock_guard<std::mutex> hold(DispatcherLock());
    semaphore->Header.Type = kSemaphore;
    semaphore->Header.SignalState = count;
    semaphore->Limit = limit;
}

// KeReleaseSemaphore (ntoskrnl)
// Raising the count above the limit is a violation (Windows raises
// STATUS_SEMAPHORE_LIMIT_EXCEEDED); the count is left unchanged then.
LONG KeReleaseSemaphore(PRKSEMAPHORE semaphore, KPRIORITY increment, LONG adjustment, BOOLEAN wait)
{
    (void)increment;
    (void)wait;
    std::lock_guard<std::mutex> hold(DispatcherLock());
    const LONG previous = semaphore->Header.SignalState;
    if (previous + adjustment > semaphore->Limit) {
        Violation("KeReleaseSemaphore beyond the limit %d", int(semaphore->Limit));
        return previous;
    }
    semaphore->Header.SignalState += adjustment;
    WakeWaiters();
    return previous;
}

LONG KeReadStateSemaphore(PRKSEMAPHORE semaphore)
{
    std::lock_guard<std::mutex> hold(DispatcherLock());
    return semaphore->Header.SignalState;
}

void KeInitializeMutex(PRKMUTEX mutex, ULONG level)
{
    (void)level;
    std::lock_guard<std::mutex> hold(DispatcherLock());
    mutex->Header.Type = kMutant;
    mutex->Header.SignalState = 1;
    mutex->OwnerThread = nullptr;
    mutex->Abandoned = FALSE;
}

// KeReleaseMutex (ntoskrnl)
// Releasing a mutex the thread does not own is a violation (Windows
// raises STATUS_MUTANT_NOT_OWNED).
LONG KeReleaseMutex(PRKMUTEX mutex, BOOLEAN wait)
{
    (void)wait;
    std::lock_guard<std::mutex> hold(DispatcherLock());
    const LONG previous = mutex->Header.SignalState;
    if (mutex->OwnerThread != reinterpret_cast<PVOID>(ThreadToken())) {
        Violation("KeReleaseMutex by a thread that does not own it");
        return previous;
    }
    if (++mutex->Header.SignalState == 1) {
        mutex->OwnerThread = nullptr;
        WakeWaiters();
    }
    return previous;
}

LONG KeReadStateMutex(PRKMUTEX mutex)
{
    std::lock_guard<std::mutex> hold(DispatcherLock());
    return mutex->Header.SignalState;
}

// --- Waits -------------------------------------------------------------------------

// KeWaitForSingleObject (ntoskrnl)
// See wdm.h. A blocking wait at DISPATCH_LEVEL or above is a violation;
// the wait still happens (Windows bug-checks).
NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON waitReason, KPROCESSOR_MODE waitMode, BOOLEAN alertable,
                               PLARGE_INTEGER timeout)
{
    PVOID objects[1] = {object};
    return KeWaitForMultipleObjects(1, objects, WaitAny, waitReason, waitMode, alertable, timeout, nullptr);
}

// KeWaitForMultipleObjects (ntoskrnl)
// WaitAny returns STATUS_WAIT_0 + the index of the first signalled object;
// WaitAll STATUS_SUCCESS when all are signalled together. More than
// THREAD_WAIT_OBJECTS objects without a wait block array is a violation.
NTSTATUS KeWaitForMultipleObjects(ULONG count, PVOID object[], WAIT_TYPE waitType, KWAIT_REASON waitReason,
                                  KPROCESSOR_MODE waitMode, BOOLEAN alertable, PLARGE_INTEGER timeout,
                                  PKWAIT_BLOCK waitBlockArray)
{
    (void)waitReason;
    (void)waitMode;
    (void)alertable;
    CheckWaitIrql(timeout, "KeWaitForMultipleObjects");
    if (count > THREAD_WAIT_OBJECTS && !waitBlockArray)
        Violation("KeWaitForMultipleObjects: %u objects need a wait block array", unsigned(count));
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS)
        return STATUS_INVALID_PARAMETER;
    const bool limited = timeout != nullptr;
    const ULONGLONG deadline = limited ? DeadlineOf(*timeout) : 0;
    const WaitCount counting(!timeout || timeout->QuadPart != 0);
    std::unique_lock<std::mutex> lock(DispatcherLock());
    for (;;) {
        if (waitType == WaitAny) {
            for (ULONG i = 0; i < count; ++i) {
                auto* header = static_cast<PDISPATCHER_HEADER>(object[i]);
                if (IsSignalled(header)) {
                    Satisfy(header);
                    return STATUS_WAIT_0 + LONG(i);
                }
            }
        } else {
            bool all = true;
            for (ULONG i = 0; i < count && all; ++i)
                all = IsSignalled(static_cast<PDISPATCHER_HEADER>(object[i]));
            if (all) {
                for (ULONG i = 0; i < count; ++i)
                    Satisfy(static_cast<PDISPATCHER_HEADER>(object[i]));
                return STATUS_SUCCESS;
            }
        }
        if (!limited) {
            Waiters().wait(lock);
            continue;
        }
        const ULONGLONG now = InterruptTime();
        if (now >= deadline)
            return STATUS_TIMEOUT;
        Waiters().wait_for(lock, std::chrono::nanoseconds((deadline - now) * 100));
    }
}

// KeDelayExecutionThread (ntoskrnl)
// Sleeps for the interval (negative relative, positive absolute).
NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE waitMode, BOOLEAN alertable, PLARGE_INTEGER interval)
{
    (void)waitMode;
    (void)alertable;
    CheckWaitIrql(interval, "KeDelayExecutionThread");
    if (!interval)
        return STATUS_INVALID_PARAMETER;
    const ULONGLONG deadline = DeadlineOf(*interval);
    const ULONGLONG now = InterruptTime();
    if (deadline > now)
        std::this_thread::sleep_for(std::chrono::nanoseconds((deadline - now) * 100));
    return STATUS_SUCCESS;
}

// KeStallExecutionProcessor (ntoskrnl)
// Busy-waits; over 50 microseconds is a violation (the documented limit).
void KeStallExecutionProcessor(ULONG microSeconds)
{
    if (microSeconds > 50)
        Violation("KeStallExecutionProcessor for %u us (limit 50)", unsigned(microSeconds));
    const ULONGLONG end = InterruptTime() + ULONGLONG(microSeconds) * 10;
    while (InterruptTime() < end)
        sched_yield();
}

// --- Timers and DPCs ------------------------------------------------------------------

void KeInitializeTimer(PKTIMER timer)
{
    KeInitializeTimerEx(timer, NotificationTimer);
}

void KeInitializeTimerEx(PKTIMER timer, TIMER_TYPE type)
{
    std::lock_guard<std::mutex> hold(DispatcherLock());
    memset(timer, 0, sizeof(*timer));
    timer->Header.Type = type == NotificationTimer ? kNotificationTimer : kSynchronizationTimer;
    InitializeListHead(&timer->TimerListEntry);
}

BOOLEAN KeSetTimer(PKTIMER timer, LARGE_INTEGER dueTime, PKDPC dpc)
{
    return KeSetTimerEx(timer, dueTime, 0, dpc);
}

// KeSetTimerEx (ntoskrnl)
// Arms the timer (clearing its state); period in ms re-arms it after each
// expiry. Returns TRUE when it was armed already.
BOOLEAN KeSetTimerEx(PKTIMER timer, LARGE_INTEGER dueTime, LONG period, PKDPC dpc)
{
    if (ThreadIrql() > DISPATCH_LEVEL)
        Violation("KeSetTimer at IRQL %u", unsigned(ThreadIrql()));
    std::lock_guard<std::mutex> hold(DispatcherLock());
    StartSystemThread();
    SystemThread& s = System();
    const bool wasSet = timer->HostSequence != 0;
    if (wasSet)
        EraseTimerEntries(timer);
    timer->HostSequence = s.nextSequence++;
    timer->Header.SignalState = 0;
    timer->Dpc = dpc;
    timer->Period = period;
    const ULONGLONG due = DeadlineOf(dueTime);
    timer->DueTime.QuadPart = due;
    s.timers.emplace(due, TimerEntry{timer, timer->HostSequence});
    s.wake.notify_one();
    return wasSet;
}

// KeCancelTimer (ntoskrnl)
// TRUE when the timer was armed. Its DPC may already be queued or running,
// as on Windows.
BOOLEAN KeCancelTimer(PKTIMER timer)
{
    std::lock_guard<std::mutex> hold(DispatcherLock());
    const bool wasSet = timer->HostSequence != 0;
    if (wasSet)
        EraseTimerEntries(timer);
    timer->HostSequence = 0;
    return wasSet;
}

BOOLEAN KeReadStateTimer(PKTIMER timer)
{
    std::lock_guard<std::mutex> hold(DispatcherLock());
    return timer->Header.SignalState > 0;
}

void KeInitializeDpc(PRKDPC dpc, PKDEFERRED_ROUTINE routine, PVOID context)
{
    memset(dpc, 0, sizeof(*dpc));
    dpc->DeferredRoutine = routine;
    dpc->DeferredContext = context;
}

// KeInsertQueueDpc (ntoskrnl)
// FALSE when the DPC is already queued.
BOOLEAN KeInsertQueueDpc(PRKDPC dpc, PVOID systemArgument1, PVOID systemArgument2)
{
    std::lock_guard<std::mutex> hold(DispatcherLock());
    if (dpc->DpcData)
        return FALSE;
    StartSystemThread();
    dpc->DpcData = dpc;
    dpc->SystemArgument1 = systemArgument1;
    dpc->SystemArgument2 = systemArgument2;
    System().dpcs.push_back(dpc);
    System().wake.notify_one();
    return TRUE;
}

BOOLEAN KeRemoveQueueDpc(PRKDPC dpc)
{
    std::lock_guard<std::mutex> hold(DispatcherLock());
    auto& q = System().dpcs;
    for (auto it = q.begin(); it != q.end(); ++it) {
        if (*it == dpc) {
            q.erase(it);
            dpc->DpcData = nullptr;
            return TRUE;
        }
    }
    return FALSE;
}

// KeFlushQueuedDpcs (ntoskrnl)
// Returns once every DPC queued before the call has run.
void KeFlushQueuedDpcs(void)
{
    if (ThreadIrql() != PASSIVE_LEVEL)
        Violation("KeFlushQueuedDpcs at IRQL %u", unsigned(ThreadIrql()));
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    QueueSystemDpc([&done] { KeSetEvent(&done, 0, FALSE); });
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
}

// --- Time -------------------------------------------------------------------------------

void KeQuerySystemTime(PLARGE_INTEGER currentTime)
{
    currentTime->QuadPart = SystemTime();
}

ULONGLONG KeQueryInterruptTime(void)
{
    return InterruptTime();
}

// KeQueryTickCount (ntoskrnl)
// Ticks of KeQueryTimeIncrement() (15.625 ms) since the host booted.
void KeQueryTickCount(PLARGE_INTEGER tickCount)
{
    tickCount->QuadPart = LONGLONG(InterruptTime() / 156250);
}

ULONG KeQueryTimeIncrement(void)
{
    return 156250;
}

PKTHREAD KeGetCurrentThread(void)
{
    return reinterpret_cast<PKTHREAD>(ThreadToken());
}

HANDLE PsGetCurrentThreadId(void)
{
    return reinterpret_cast<HANDLE>(ThreadToken());
}

// --- Spin locks ------------------------------------------------------------------------

// KeAcquireSpinLockAtDpcLevel (ntoskrnl)
// Below DISPATCH_LEVEL, or on a lock this thread holds, is a violation;
// the recursive case returns without taking the lock (Windows would spin
// for ever).
void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK spinLock)
{
    if (ThreadIrql() < DISPATCH_LEVEL)
        Violation("spin lock taken at IRQL %u (needs DISPATCH_LEVEL)", unsigned(ThreadIrql()));
    const uintptr_t self = ThreadToken();
    if (__atomic_load_n(spinLock, __ATOMIC_ACQUIRE) == self) {
        Violation("spin lock taken again by the thread that holds it");
        return;
    }
    for (;;) {
        KSPIN_LOCK expected = 0;
        if (__atomic_compare_exchange_n(spinLock, &expected, self, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
            return;
        sched_yield();
    }
}

void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK spinLock)
{
    if (__atomic_load_n(spinLock, __ATOMIC_ACQUIRE) != ThreadToken())
        Violation("spin lock released by a thread that does not hold it");
    __atomic_store_n(spinLock, 0, __ATOMIC_RELEASE);
}

void KeAcquireSpinLock(PKSPIN_LOCK spinLock, PKIRQL oldIrql)
{
    *oldIrql = KeAcquireSpinLockRaiseToDpc(spinLock);
}

KIRQL KeAcquireSpinLockRaiseToDpc(PKSPIN_LOCK spinLock)
{
    if (ThreadIrql() > DISPATCH_LEVEL)
        Violation("KeAcquireSpinLock at IRQL %u", unsigned(ThreadIrql()));
    const KIRQL old = ThreadIrql();
    ThreadIrql() = DISPATCH_LEVEL;
    KeAcquireSpinLockAtDpcLevel(spinLock);
    return old;
}

void KeReleaseSpinLock(PKSPIN_LOCK spinLock, KIRQL newIrql)
{
    KeReleaseSpinLockFromDpcLevel(spinLock);
    KeLowerIrql(newIrql);
}

BOOLEAN KeTestSpinLock(PKSPIN_LOCK spinLock)
{
    return __atomic_load_n(spinLock, __ATOMIC_ACQUIRE) == 0;
}

void KeAcquireInStackQueuedSpinLock(PKSPIN_LOCK spinLock, PKLOCK_QUEUE_HANDLE handle)
{
    handle->LockQueue.Lock = spinLock;
    handle->LockQueue.Next = nullptr;
    handle->OldIrql = KeAcquireSpinLockRaiseToDpc(spinLock);
}

void KeReleaseInStackQueuedSpinLock(PKLOCK_QUEUE_HANDLE handle)
{
    KeReleaseSpinLock(handle->LockQueue.Lock, handle->OldIrql);
}

void KeAcquireInStackQueuedSpinLockAtDpcLevel(PKSPIN_LOCK spinLock, PKLOCK_QUEUE_HANDLE handle)
{
    handle->LockQueue.Lock = spinLock;
    handle->LockQueue.Next = nullptr;
    KeAcquireSpinLockAtDpcLevel(spinLock);
}

void KeReleaseInStackQueuedSpinLockFromDpcLevel(PKLOCK_QUEUE_HANDLE handle)
{
    KeReleaseSpinLockFromDpcLevel(handle->LockQueue.Lock);
}

// --- Fast mutexes -----------------------------------------------------------------------

void ExInitializeFastMutex(PFAST_MUTEX fastMutex)
{
    fastMutex->Count = 1;
    fastMutex->Owner = nullptr;
    fastMutex->Contention = 0;
    fastMutex->OldIrql = PASSIVE_LEVEL;
    KeInitializeEvent(&fastMutex->Event, SynchronizationEvent, FALSE);
}

// ExAcquireFastMutex (ntoskrnl)
// Above APC_LEVEL, or recursively, is a violation (Windows deadlocks).
void ExAcquireFastMutex(PFAST_MUTEX fastMutex)
{
    if (ThreadIrql() > APC_LEVEL)
        Violation("ExAcquireFastMutex at IRQL %u", unsigned(ThreadIrql()));
    if (fastMutex->Owner == reinterpret_cast<PVOID>(ThreadToken())) {
        Violation("ExAcquireFastMutex by the thread that holds it");
        return;
    }
    const KIRQL old = ThreadIrql();
    ThreadIrql() = APC_LEVEL;
    if (InterlockedDecrement(&fastMutex->Count) != 0) {
        InterlockedIncrement(reinterpret_cast<LONG*>(&fastMutex->Contention));
        ThreadIrql() = PASSIVE_LEVEL;  // The wait itself happens below APC level's rules.
        KeWaitForSingleObject(&fastMutex->Event, Executive, KernelMode, FALSE, nullptr);
        ThreadIrql() = APC_LEVEL;
    }
    fastMutex->Owner = reinterpret_cast<PVOID>(ThreadToken());
    fastMutex->OldIrql = old;
}

BOOLEAN ExTryToAcquireFastMutex(PFAST_MUTEX fastMutex)
{
    if (InterlockedCompareExchange(&fastMutex->Count, 0, 1) != 1)
        return FALSE;
    fastMutex->OldIrql = ThreadIrql();
    ThreadIrql() = APC_LEVEL;
    fastMutex->Owner = reinterpret_cast<PVOID>(ThreadToken());
    return TRUE;
}

void ExReleaseFastMutex(PFAST_MUTEX fastMutex)
{
    if (fastMutex->Owner != reinterpret_cast<PVOID>(ThreadToken()))
        Violation("ExReleaseFastMutex by a thread that does not hold it");
    const KIRQL old = KIRQL(fastMutex->OldIrql);
    fastMutex->Owner = nullptr;
    if (InterlockedIncrement(&fastMutex->Count) != 1)
        KeSetEvent(&fastMutex->Event, 0, FALSE);
    ThreadIrql() = old;
}
