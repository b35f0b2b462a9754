// KitSync.h (kernel): dispatcher objects and counters the kit and the
// driver wait on: notification events, a mutex, spin-lock guards, a
// one-shot timer and a request gate (a remove-lock style count).
//
// Each wraps a kernel object that must live in non-paged memory; the
// owners are pool objects or device extensions, so all of them do.
#pragma once

#include "KitPool.h"

namespace kit {

// Relative time-out for KeWaitForSingleObject, in 100 ns units.
inline LARGE_INTEGER RelativeMs(ULONG ms)
{
    LARGE_INTEGER t;
    t.QuadPart = -LONGLONG(ms) * 10000;
    return t;
}

// Notification (manual-reset) or synchronisation (auto-reset) event.
// Threads: Set/Clear at <= DISPATCH_LEVEL; Wait at PASSIVE_LEVEL (or at
// DISPATCH_LEVEL with a zero time-out).
class Event {
public:
    void Initialize(bool signalled, EVENT_TYPE type = NotificationEvent)
    {
        KeInitializeEvent(&fEvent, type, signalled ? TRUE : FALSE);
    }
    void Set() { KeSetEvent(&fEvent, IO_NO_INCREMENT, FALSE); }
    void Clear() { KeClearEvent(&fEvent); }
    bool IsSet() { return KeReadStateEvent(&fEvent) != 0; }
    // Waits without limit. Alertable waits may end with STATUS_ALERTED or
    // STATUS_USER_APC; callers loop on their own condition.
    NTSTATUS Wait(bool alertable = false)
    {
        return KeWaitForSingleObject(&fEvent, Executive, KernelMode, alertable ? TRUE : FALSE, nullptr);
    }
    // STATUS_SUCCESS when set within ms, else STATUS_TIMEOUT.
    NTSTATUS WaitMs(ULONG ms)
    {
        LARGE_INTEGER t = RelativeMs(ms);
        return KeWaitForSingleObject(&fEvent, Executive, KernelMode, FALSE, &t);
    }
    PKEVENT Object() { return &fEvent; }

private:
    KEVENT fEvent;
};

// Re-entrant kernel mutex. Threads: PASSIVE_LEVEL only; while it is held
// normal kernel APCs are held off (the IRQL stays PASSIVE_LEVEL).
class Mutex {
public:
    void Initialize() { KeInitializeMutex(&fMutex, 0); }
    void Lock() { KeWaitForSingleObject(&fMutex, Executive, KernelMode, FALSE, nullptr); }
    void Unlock() { KeReleaseMutex(&fMutex, FALSE); }

private:
    KMUTEX fMutex;
};

class MutexGuard {
public:
    explicit MutexGuard(Mutex& m) : fMutex(m) { fMutex.Lock(); }
    ~MutexGuard() { fMutex.Unlock(); }
    MutexGuard(const MutexGuard&) = delete;
    MutexGuard& operator=(const MutexGuard&) = delete;

private:
    Mutex& fMutex;
};

// Spin lock; the guard raises to DISPATCH_LEVEL while held.
class SpinLock {
public:
    void Initialize() { KeInitializeSpinLock(&fLock); }
    KSPIN_LOCK* Object() { return &fLock; }

private:
    KSPIN_LOCK fLock;
};

class SpinLockGuard {
public:
    explicit SpinLockGuard(SpinLock& lock) : fLock(lock) { KeAcquireSpinLock(fLock.Object(), &fOldIrql); }
    ~SpinLockGuard() { KeReleaseSpinLock(fLock.Object(), fOldIrql); }
    SpinLockGuard(const SpinLockGuard&) = delete;
    SpinLockGuard& operator=(const SpinLockGuard&) = delete;

private:
    SpinLock& fLock;
    KIRQL fOldIrql;
};

// A deferred procedure call; a timer queues it when it fires. The routine
// runs at DISPATCH_LEVEL.
class Dpc {
public:
    void Initialize(PKDEFERRED_ROUTINE routine, PVOID context) { KeInitializeDpc(&fDpc, routine, context); }
    PKDPC Object() { return &fDpc; }

private:
    KDPC fDpc;
};

// One-shot kernel timer (a notification timer: it stays signalled once it
// has fired, until set again). Threads: <= DISPATCH_LEVEL.
class Timer {
public:
    void Initialize() { KeInitializeTimer(&fTimer); }
    // dpc (may be null) is queued when the timer fires.
    void StartRelativeMs(ULONG ms, Dpc* dpc = nullptr)
    {
        LARGE_INTEGER due = RelativeMs(ms);
        KeSetTimer(&fTimer, due, dpc ? dpc->Object() : nullptr);
    }
    bool HasFired() { return KeReadStateTimer(&fTimer) != 0; }
    void Cancel() { KeCancelTimer(&fTimer); }

private:
    KTIMER fTimer;
};

// A remove-lock style count. Users Acquire before they touch what the gate
// protects and Release after; the owner Closes the gate (new Acquires fail)
// and waits until the last user has left, then may free or stop the
// protected object, and Opens the gate again when it is back.
// Threads: Acquire/Release at <= DISPATCH_LEVEL; CloseAndWait at
// PASSIVE_LEVEL by one owner thread at a time (PnP and power requests are
// serialised by the system). The count and the closed flag are changed
// with interlocked operations only.
class RequestGate {
public:
    // Starts closed: nothing is protected yet.
    void Initialize()
    {
        InterlockedExchange(&fCount, 0);
        InterlockedExchange(&fClosed, 1);
        fDrained.Initialize(true);
    }
    // Lets users in. Caller: the owner, with the gate closed and drained.
    void Open()
    {
        // The owner's bias, dropped by Close. Counted up, not stored: a
        // refused Acquire may still be on its way out. Only after the bias
        // is in can no Release reach 0, so the event is cleared second.
        InterlockedIncrement(&fCount);
        fDrained.Clear();
        InterlockedExchange(&fClosed, 0);
    }
    bool Acquire()
    {
        InterlockedIncrement(&fCount);
        // The increment is a full barrier: a Close that set the flag after
        // this read drops its bias after our increment, so it waits for us.
        if (InterlockedCompareExchange(&fClosed, 0, 0) != 0) {
            Release();
            return false;
        }
        return true;
    }
    void Release()
    {
        if (InterlockedDecrement(&fCount) == 0)
            fDrained.Set();
    }
    // New Acquires fail from here on. Returns true when the gate was open
    // (the bias is dropped exactly once).
    bool Close()
    {
        if (InterlockedExchange(&fClosed, 1) != 0)
            return false;
        Release();
        return true;
    }
    bool IsOpen() { return InterlockedCompareExchange(&fClosed, 0, 0) == 0; }
    // IRQL: PASSIVE_LEVEL. Closes the gate and waits for every user to leave.
    void CloseAndWait()
    {
        Close();
        fDrained.Wait();
    }

private:
    LONG fCount;     // Interlocked only.
    LONG fClosed;    // Interlocked only.
    Event fDrained;  // Set while the count is 0.
};

}  // namespace kit
