// The bodies of the shared thread layer's templates (ztthreadcore.h) and
// their Windows layer (user mode, both builds). Include this in exactly one
// source of the library that instantiates the templates, followed by the
// explicit instantiations, e.g.
//   template class ZtThreadManagerCore<ZtThreadManager, ZtThreadManagerTraits>;
//   template class ZtThreadCore<ZtThreadManager>;
// Each instantiation has its own singleton, id counter and kill guard.

#ifndef ZTTHREADCOREWIN_H
#define ZTTHREADCOREWIN_H

#include "ztthreadcore.h"

#include <windows.h>
#include <process.h>

#include "ztinterlockedwin.h"

namespace ztthreadcore_detail {

// Kill guard word of a managed thread: the count of the library's sections
// it holds or is entering, and two kill bits.
const LONG kGuardDepthMask = 0x0FFFFFFF;
const LONG kGuardKilling = 0x10000000;  // Terminated, or about to be: enter none.
const LONG kGuardPending = 0x20000000;  // Park once the last section is left.

const DWORD kKillGraceMs = 100;      // The thread may still end by itself.
const DWORD kSafePointWaitMs = 100;  // Further wait for it to leave its sections.

inline LONG* AsLong(ZtINT32* value)
{
    return ZtAsLong(value);
}
inline LONG Load(ZtINT32* value)
{
    return ZtInterlockedRead(value);
}

inline bool CompareExchange(ZtINT32* value, LONG desired, LONG expected)
{
    return InterlockedCompareExchange(AsLong(value), desired, expected) == expected;
}

// Enters a lock of any kind with Enter/Leave for the scope.
template <class Lock>
class Hold {
public:
    explicit Hold(Lock& lock) : fLock(lock) { fLock.Enter(); }
    ~Hold() { fLock.Leave(); }

private:
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    Lock& fLock;  // Borrowed; outlives this.
};

// The start routine given to _beginthreadex: every managed thread's exit
// code is 0; the result travels in the record.
template <class Core>
unsigned __stdcall StartRoutine(void* record)
{
    Core::ThreadEntryTrampoline(record);
    return 0;
}

}  // namespace ztthreadcore_detail

template <class D, class T>
D* ZtThreadManagerCore<D, T>::sInstance = nullptr;
template <class D, class T>
ZtINT32 ZtThreadManagerCore<D, T>::sNextId = 1;
template <class D, class T>
thread_local ZtINT32* ZtThreadManagerCore<D, T>::tGuard = nullptr;

// --- Manager ---

template <class D, class T>
ZtThreadManagerCore<D, T>::ZtThreadManagerCore() : fWaiters(0)
{
    fNoWaiters.Create(true, 0, false);
}

template <class D, class T>
ZtThreadManagerCore<D, T>::~ZtThreadManagerCore()
{}

template <class D, class T>
D* ZtThreadManagerCore<D, T>::GetInstance()
{
    PVOID* slot = reinterpret_cast<PVOID*>(&sInstance);
    if (D* existing = static_cast<D*>(InterlockedCompareExchangePointer(slot, nullptr, nullptr)))
        return existing;
    // Two first callers may race: one copy wins, the other is deleted.
    D* made = new D;
    if (D* winner = static_cast<D*>(InterlockedCompareExchangePointer(slot, made, nullptr))) {
        delete made;
        return winner;
    }
    return made;
}

template <class D, class T>
void ZtThreadManagerCore<D, T>::DestroyInstance()
{
    PVOID* slot = reinterpret_cast<PVOID*>(&sInstance);
    D* instance = static_cast<D*>(InterlockedExchangePointer(slot, nullptr));
    if (!instance)
        return;
    instance->DestroyAll();
    delete instance;
}

// For each registered id in ascending order: collect it when it has ended,
// else kill it. A record under a Wait belongs to its waiter until that
// Wait returns, so the loop first lets every Wait in progress finish.
template <class D, class T>
void ZtThreadManagerCore<D, T>::DestroyAll()
{
    for (;;) {
        fLock.Enter();
        if (fWaiters > 0) {
            fLock.Leave();
            fNoWaiters.Wait(INFINITE);
            continue;
        }
        typename Map::Iterator first = fThreads.Begin();
        if (first == fThreads.End()) {
            fLock.Leave();
            return;
        }
        const ZtUINT32 id = first.GetKey();
        fLock.Leave();
        if (Wait(id, 0) & 0x80000000u)
            Kill(id);
    }
}

template <class D, class T>
typename ZtThreadManagerCore<D, T>::THREADINFO* ZtThreadManagerCore<D, T>::Find(ZtUINT32 id)
{
    typename Map::Iterator it = fThreads.Find(id);
    return it == fThreads.End() ? nullptr : it.GetValue();
}

template <class D, class T>
void ZtThreadManagerCore<D, T>::AddRef(THREADINFO* info)
{
    InterlockedIncrement(ztthreadcore_detail::AsLong(&info->refs));
}

template <class D, class T>
void ZtThreadManagerCore<D, T>::Release(THREADINFO* info)
{
    if (InterlockedDecrement(ztthreadcore_detail::AsLong(&info->refs)) == 0)
        delete info;  // Closes its event.
}

template <class D, class T>
ZtUINT32 ZtThreadManagerCore<D, T>::CreateThread(IThreadEntry* entry, void* parameter, ZtUINT32* outId)
{
    return StartRecord(true, static_cast<void*>(entry), parameter, outId);
}

template <class D, class T>
ZtUINT32 ZtThreadManagerCore<D, T>::CreateThread(ThreadProc entry, void* parameter, ZtUINT32* outId)
{
    return StartRecord(false, reinterpret_cast<void*>(entry), parameter, outId);
}

template <class D, class T>
ZtUINT32 ZtThreadManagerCore<D, T>::StartRecord(bool isObject, void* entry, void* parameter, ZtUINT32* outId)
{
    ztthreadcore_detail::Hold<Lock> hold(fLock);
    THREADINFO* info = new THREADINFO;
    const bool eventMade = info->doneEvent.Create(false, 0, false);
    info->doneEvent.Reset();
    // Ids are never reused, also across a destroyed and remade manager.
    info->id = ZtUINT32(InterlockedExchangeAdd(ztthreadcore_detail::AsLong(&sNextId), 1));
    info->entryIsObject = isObject ? 1 : 0;
    info->entry = entry;
    info->parameter = parameter;
    info->result = ZtINT32(kNoResult);
    info->running = 1;
    info->waitedOn = 0;
    info->killing = 0;
    info->systemThread = nullptr;
    info->refs = 2;  // The map's and the thread's.
    info->guard = 0;
    fThreads[info->id] = info;
    if (outId)
        *outId = info->id;
    // Without its event a thread could never be collected: a failed start.
    if (!eventMade || !CreateSystemThread(&info->systemThread, info)) {
        typename Map::Iterator it = fThreads.Find(info->id);
        fThreads.Erase(it);
        info->refs = 1;  // No thread took its reference.
        Release(info);
        return kErrCreate;
    }
    return kOK;
}

template <class D, class T>
bool ZtThreadManagerCore<D, T>::IsRunning(ZtUINT32 id)
{
    ztthreadcore_detail::Hold<Lock> hold(fLock);
    THREADINFO* info = Find(id);
    return info && ztthreadcore_detail::Load(&info->running) != 0;
}

template <class D, class T>
ZtUINT32 ZtThreadManagerCore<D, T>::Wait(ZtUINT32 id, ZtUINT32 timeoutMs)
{
    if (T::kWaitHoldsLock) {
        // The device manager's form: the lock stays held for the whole
        // wait, so nothing else of the manager runs meanwhile.
        ztthreadcore_detail::Hold<Lock> hold(fLock);
        THREADINFO* info = Find(id);
        if (!info || info->killing)
            return kErrNoThread;
        if (!info->doneEvent.Wait(timeoutMs))
            return kErrTimeout;
        const ZtUINT32 result = ZtUINT32(ztthreadcore_detail::Load(&info->result));
        Remove(id);
        return result;
    }

    fLock.Enter();
    THREADINFO* info = Find(id);
    if (!info || info->killing) {
        fLock.Leave();
        return kErrNoThread;
    }
    if (info->waitedOn) {
        fLock.Leave();
        return kErrBusy;
    }
    info->waitedOn = 1;
    AddRef(info);
    if (fWaiters++ == 0)
        fNoWaiters.Reset();
    fLock.Leave();

    const bool ended = info->doneEvent.Wait(timeoutMs);

    // The record is still listed: Kill, a second Wait and DestroyInstance
    // leave a record under a Wait alone.
    fLock.Enter();
    info->waitedOn = 0;
    ZtUINT32 result = kErrTimeout;
    if (ended) {
        result = ZtUINT32(ztthreadcore_detail::Load(&info->result));
        Remove(id);
    }
    if (--fWaiters == 0)
        fNoWaiters.Set();
    fLock.Leave();
    Release(info);
    return result;
}

template <class D, class T>
void ZtThreadManagerCore<D, T>::Kill(ZtUINT32 id)
{
    SYSTEMTHREAD* pair = nullptr;
    THREADINFO* info = nullptr;
    {
        ztthreadcore_detail::Hold<Lock> hold(fLock);
        info = Find(id);
        if (!info || info->killing || (!T::kWaitHoldsLock && info->waitedOn))
            return;
        info->killing = 1;
        AddRef(info);
        pair = info->systemThread;  // Now the kill's; Remove finds none.
        info->systemThread = nullptr;
    }
    // Without the lock: the victim may need it to reach a safe point.
    KillSystemThread(pair, info);
    CloseSystemThread(&pair);
    Remove(id);
    Release(info);
}

template <class D, class T>
ZtUINT32 ZtThreadManagerCore<D, T>::GetSystemThreadId(ZtUINT32 id)
{
    ztthreadcore_detail::Hold<Lock> hold(fLock);
    THREADINFO* info = Find(id);
    return info ? GetSystemThreadIdOf(info->systemThread) : 0;
}

template <class D, class T>
void ZtThreadManagerCore<D, T>::SetPriority(ZtUINT32 id, ZtUINT32 level)
{
    ztthreadcore_detail::Hold<Lock> hold(fLock);
    THREADINFO* info = Find(id);
    if (!info || !info->systemThread || !info->systemThread->handle)
        return;
    int priority = THREAD_PRIORITY_NORMAL;
    switch (level) {
    case 0:
        priority = THREAD_PRIORITY_TIME_CRITICAL;
        break;
    case 100:
        priority = THREAD_PRIORITY_HIGHEST;
        break;
    case 200:
        priority = THREAD_PRIORITY_NORMAL;
        break;
    case 250:
        priority = THREAD_PRIORITY_BELOW_NORMAL;
        break;
    case 300:
        priority = THREAD_PRIORITY_LOWEST;
        break;
    default:
        break;
    }
    SetThreadPriority(info->systemThread->handle, priority);
}

template <class D, class T>
void ZtThreadManagerCore<D, T>::Remove(ZtUINT32 id)
{
    ztthreadcore_detail::Hold<Lock> hold(fLock);  // Re-entrant: callers may hold it.
    typename Map::Iterator it = fThreads.Find(id);
    if (it == fThreads.End())
        return;
    THREADINFO* info = it.GetValue();
    CloseSystemThread(&info->systemThread);
    fThreads.Erase(it);
    Release(info);
}

// --- Kill guard ---

template <class D, class T>
void ZtThreadManagerCore<D, T>::OnLockEntering()
{
    using namespace ztthreadcore_detail;
    ZtINT32* guard = tGuard;
    if (!guard)
        return;
    for (;;) {
        const LONG value = Load(guard);
        if ((value & (kGuardKilling | kGuardPending)) && (value & kGuardDepthMask) == 0) {
            // Being killed and holding nothing: take no section from now on.
            Park();
            // Back only on the host, where a terminated thread runs on: it
            // is no longer the manager's, so stop guarding it.
            tGuard = nullptr;
            return;
        }
        if (CompareExchange(guard, value + 1, value))
            return;
    }
}

template <class D, class T>
void ZtThreadManagerCore<D, T>::OnLockFailed()
{
    OnLockLeft();
}

template <class D, class T>
void ZtThreadManagerCore<D, T>::OnLockLeft()
{
    using namespace ztthreadcore_detail;
    ZtINT32* guard = tGuard;
    if (!guard)
        return;
    LONG value;
    for (;;) {
        value = Load(guard);
        if ((value & kGuardDepthMask) == 0)
            return;  // A Leave without an Enter (not counted): nothing to drop.
        if (CompareExchange(guard, value - 1, value))
            break;
    }
    if (((value - 1) & kGuardDepthMask) == 0 && (value & kGuardPending)) {
        // A Kill gave up waiting for this safe point: stop here.
        Park();
        tGuard = nullptr;
    }
}

// --- The Windows layer ---

template <class D, class T>
bool ZtThreadManagerCore<D, T>::CreateSystemThread(SYSTEMTHREAD** pair, THREADINFO* info)
{
    SYSTEMTHREAD* made = new SYSTEMTHREAD;
    made->handle = nullptr;
    made->threadId = 0;
    unsigned threadId = 0;
    const uintptr_t handle =
        _beginthreadex(nullptr, 0, &ztthreadcore_detail::StartRoutine<ZtThreadManagerCore>, info, 0, &threadId);
    if (!handle) {
        delete made;
        *pair = nullptr;
        return false;
    }
    made->handle = reinterpret_cast<void*>(handle);
    made->threadId = threadId;
    *pair = made;
    return true;
}

template <class D, class T>
void ZtThreadManagerCore<D, T>::CloseSystemThread(SYSTEMTHREAD** pair)
{
    if (!*pair)
        return;
    if ((*pair)->handle)
        CloseHandle((*pair)->handle);
    delete *pair;
    *pair = nullptr;
}

// Waits kKillGraceMs for the thread to end; then terminates it at a moment
// it holds none of the library's sections (see the kill guard), or, when
// it does not get there within kSafePointWaitMs, marks it to park at its
// next safe point instead. Closes the handle.
template <class D, class T>
void ZtThreadManagerCore<D, T>::KillSystemThread(SYSTEMTHREAD* pair, THREADINFO* info)
{
    using namespace ztthreadcore_detail;
    if (!pair || !pair->handle)
        return;
    HANDLE handle = pair->handle;
    if (WaitForSingleObject(handle, kKillGraceMs) == WAIT_TIMEOUT) {
        const DWORD start = GetTickCount();
        bool terminate = false;
        for (;;) {
            const LONG value = Load(&info->guard);
            if ((value & kGuardDepthMask) == 0) {
                if (CompareExchange(&info->guard, value | kGuardKilling, value)) {
                    terminate = true;
                    break;
                }
                continue;
            }
            if (GetTickCount() - start >= kSafePointWaitMs) {
                if (CompareExchange(&info->guard, value | kGuardPending, value))
                    break;
                continue;
            }
            if (WaitForSingleObject(handle, 1) != WAIT_TIMEOUT)
                break;  // Ended by itself meanwhile.
        }
        if (terminate)
            TerminateThread(handle, 0);
    }
    CloseHandle(handle);
    pair->handle = nullptr;
}

template <class D, class T>
ZtUINT32 ZtThreadManagerCore<D, T>::GetSystemThreadIdOf(const SYSTEMTHREAD* pair)
{
    return (pair && pair->handle) ? pair->threadId : 0;
}

template <class D, class T>
void ZtThreadManagerCore<D, T>::Park()
{
    // Blocks for ever; a terminated thread on the host comes back at once.
    Sleep(INFINITE);
}

template <class D, class T>
void ZtThreadManagerCore<D, T>::ThreadEntryTrampoline(void* record)
{
    THREADINFO* info = static_cast<THREADINFO*>(record);
    tGuard = &info->guard;
    ZtUINT32 result;
    if (info->entryIsObject)
        result = static_cast<IThreadEntry*>(info->entry)->Run(info->parameter);
    else
        result = reinterpret_cast<ThreadProc>(info->entry)(info->parameter);
    // Result first, then running, then the event: a waiter woken by the
    // event always finds the final result.
    InterlockedExchange(ztthreadcore_detail::AsLong(&info->result), LONG(result));
    InterlockedExchange(ztthreadcore_detail::AsLong(&info->running), 0);
    info->doneEvent.Set();
    tGuard = nullptr;
    Release(info);
}

// --- Thread object ---

template <class M>
bool ZtThreadCore<M>::IsRunning()
{
    return fId != 0 && M::GetInstance()->IsRunning(fId);
}

template <class M>
ZtUINT32 ZtThreadCore<M>::Start()
{
    ZtUINT32 id = 0;
    const ZtUINT32 result = M::GetInstance()->CreateThread(fProcedure, fContext, &id);
    if (result == M::kOK)
        fId = id;  // A failed start's id names no record: not kept.
    return result;
}

template <class M>
ZtUINT32 ZtThreadCore<M>::Stop()
{
    return Stop(5000);
}

template <class M>
ZtUINT32 ZtThreadCore<M>::Stop(ZtUINT32 timeoutMs)
{
    if (fId == 0)
        return 0;
    M* manager = M::GetInstance();
    const ZtUINT32 result = manager->Wait(fId, timeoutMs);
    if (result == M::kErrTimeout)
        manager->Kill(fId);
    fId = 0;
    return result;
}

template <class M>
ZtUINT32 ZtThreadCore<M>::GetId()
{
    return fId;
}

template <class M>
ZtUINT32 ZtThreadCore<M>::GetSystemThreadId()
{
    return M::GetInstance()->GetSystemThreadId(fId);
}

#endif  // ZTTHREADCOREWIN_H
