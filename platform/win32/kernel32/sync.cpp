// sync.cpp (host only): the dispatcher (waits on one or several objects),
// events and mutexes.
//
// One dispatcher lock guards the state of every waitable object, and every
// wait sleeps on one condition: any change that may satisfy a wait wakes
// all waits to re-check. That keeps wait-all atomic (all objects are
// checked and taken under one lock) at the cost of spurious wake-ups,
// which a stand-in can afford. Objects shared with other processes (named
// semaphores) change without this lock, so a wait that includes one polls.
#include "kernel32_private.h"

#include <algorithm>

#include "ztmachine/UserObjects.h"

namespace ztw {
namespace {

struct Dispatcher {
    std::mutex lock;
    std::condition_variable changed;
};

Dispatcher& TheDispatcher()
{
    static Dispatcher* dispatcher = new Dispatcher;  // Never destroyed.
    return *dispatcher;
}

// How often a wait including a cross-process object re-checks it.
constexpr auto kCrossProcessPoll = std::chrono::milliseconds(2);

class EventObject : public KernelObject {
public:
    EventObject(bool manual, bool initial) : KernelObject(ObjectKind::Event), signalled(initial), fManual(manual) {}
    bool IsSignalled(const ThreadObject&) const override { return signalled; }
    bool Satisfy(ThreadObject&) override
    {
        if (!fManual)
            signalled = false;
        return false;
    }
    bool IsManual() const { return fManual; }

    bool signalled;  // Guarded by DispatcherLock().

private:
    const bool fManual;
};

}  // namespace

std::mutex& DispatcherLock()
{
    return TheDispatcher().lock;
}

void SignalWaiters()
{
    TheDispatcher().changed.notify_all();
}

void WaitForSignal(std::unique_lock<std::mutex>& lock)
{
    TheDispatcher().changed.wait(lock);
}

bool WaitForSignalUntil(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point deadline)
{
    if (std::chrono::steady_clock::now() >= deadline)
        return false;
    TheDispatcher().changed.wait_until(lock, deadline);
    return true;
}

bool MutexObject::IsSignalled(const ThreadObject& waiter) const
{
    return owner == 0 || owner == waiter.Id();
}

bool MutexObject::Satisfy(ThreadObject& waiter)
{
    const bool wasAbandoned = abandoned;
    abandoned = false;
    if (owner == 0) {
        owner = waiter.Id();
        waiter.owned.push_back(std::static_pointer_cast<MutexObject>(shared_from_this()));
    }
    ++recursion;
    return wasAbandoned;
}

void AbandonMutexes(ThreadObject& owner)
{
    for (auto& mutex : owner.owned) {
        mutex->owner = 0;
        mutex->recursion = 0;
        mutex->abandoned = true;
    }
    owner.owned.clear();
    SignalWaiters();
}

// The wait behind WaitForSingleObject and WaitForMultipleObjects.
// objects holds a reference to each, so closing a handle mid-wait is safe.
DWORD WaitForObjects(const std::vector<ObjectRef>& objects, bool waitAll, DWORD milliseconds)
{
    ThreadObject& self = CurrentThread();
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::milliseconds(milliseconds);

    // Cross-process objects in the order wait-all locks them, the same in
    // every process, so two wait-alls cannot deadlock.
    std::vector<KernelObject*> shared;
    for (const auto& object : objects)
        if (object->IsCrossProcess())
            shared.push_back(object.get());
    std::sort(shared.begin(), shared.end(),
              [](KernelObject* a, KernelObject* b) { return a->SharedOrder() < b->SharedOrder(); });

    std::unique_lock<std::mutex> hold(DispatcherLock());
    for (;;) {
        if (self.terminated) {
            SetLastError(ERROR_OPERATION_ABORTED);
            return WAIT_FAILED;
        }
        if (!waitAll) {
            for (size_t i = 0; i < objects.size(); ++i) {
                KernelObject& object = *objects[i];
                object.LockShared();
                const bool ready = object.IsSignalled(self);
                const bool abandoned = ready && object.Satisfy(self);
                object.UnlockShared();
                if (ready)
                    return (abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + DWORD(i);
            }
        } else {
            for (KernelObject* object : shared)
                object->LockShared();
            const bool ready =
                std::all_of(objects.begin(), objects.end(), [&](const ObjectRef& o) { return o->IsSignalled(self); });
            DWORD result = WAIT_OBJECT_0;
            if (ready) {
                for (size_t i = 0; i < objects.size(); ++i)
                    if (objects[i]->Satisfy(self) && result == WAIT_OBJECT_0)
                        result = WAIT_ABANDONED_0 + DWORD(i);
            }
            for (auto it = shared.rbegin(); it != shared.rend(); ++it)
                (*it)->UnlockShared();
            if (ready)
                return result;
        }
        if (milliseconds != INFINITE && std::chrono::steady_clock::now() >= deadline)
            return WAIT_TIMEOUT;
        if (shared.empty()) {
            if (milliseconds == INFINITE)
                WaitForSignal(hold);
            else
                WaitForSignalUntil(hold, deadline);
        } else {
            auto until = std::chrono::steady_clock::now() + kCrossProcessPoll;
            if (milliseconds != INFINITE)
                until = std::min(until, deadline);
            WaitForSignalUntil(hold, until);
        }
    }
}

// Resolves wait handles; sets the last error and returns false for one
// that is not an open handle to a waitable object.
static bool ResolveWaitHandles(const HANDLE* handles, DWORD count, std::vector<ObjectRef>* objects)
{
    objects->reserve(count);
    for (DWORD i = 0; i < count; ++i) {
        ObjectRef object = LookupHandle(handles[i]);
        if (!object) {
            SetLastError(ERROR_INVALID_HANDLE);
            return false;
        }
        objects->push_back(std::move(object));
    }
    return true;
}

}  // namespace ztw

using namespace ztw;

// WaitForSingleObject (kernel32)
// Waits until the object is signalled or dwMilliseconds pass (0: test and
// return; INFINITE: no time-out). Waitable here: events, mutexes,
// semaphores, threads. Returns WAIT_OBJECT_0; WAIT_ABANDONED when it takes
// a mutex whose owner ended owning it; WAIT_TIMEOUT. Fails with
// WAIT_FAILED and ERROR_INVALID_HANDLE for a bad handle.
// Host only: fails with WAIT_FAILED and ERROR_OPERATION_ABORTED in a
// thread that TerminateThread abandoned. Waiting on a named semaphore
// another process releases notices the release within a few milliseconds
// (it is polled). Process handles are not waitable (GetCurrentProcess()
// fails with ERROR_INVALID_HANDLE; Windows would wait for ever).
DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds)
{
    std::vector<ObjectRef> objects;
    if (!ResolveWaitHandles(&hHandle, 1, &objects))
        return WAIT_FAILED;
    return WaitForObjects(objects, false, dwMilliseconds);
}

// WaitForMultipleObjects (kernel32)
// Waits for any (bWaitAll FALSE) or all (TRUE) of nCount objects. Any:
// returns WAIT_OBJECT_0 + i for the lowest signalled index i, taking only
// that object (WAIT_ABANDONED_0 + i for an abandoned mutex). All: takes
// every object at once when all are signalled together, returning
// WAIT_OBJECT_0, or WAIT_ABANDONED_0 + i when object i (the first such)
// was an abandoned mutex. WAIT_TIMEOUT after dwMilliseconds. Fails with
// WAIT_FAILED and ERROR_INVALID_PARAMETER for nCount 0 or above
// MAXIMUM_WAIT_OBJECTS, a null array, or (wait-all) one object twice;
// ERROR_INVALID_HANDLE for a bad handle.
// Host only: as WaitForSingleObject.
DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds)
{
    if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || !lpHandles) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::vector<ObjectRef> objects;
    if (!ResolveWaitHandles(lpHandles, nCount, &objects))
        return WAIT_FAILED;
    if (bWaitAll) {
        std::vector<KernelObject*> sorted;
        for (const auto& o : objects)
            sorted.push_back(o.get());
        std::sort(sorted.begin(), sorted.end());
        if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return WAIT_FAILED;
        }
    }
    return WaitForObjects(objects, bWaitAll != FALSE, dwMilliseconds);
}

// CreateEventA (kernel32)
// Creates an event: manual reset (stays signalled until ResetEvent) or
// auto reset (one satisfied wait resets it), signalled or not. A name
// already held by an event opens that event (its state and flags are
// kept) and sets ERROR_ALREADY_EXISTS; otherwise the last error is 0.
// Fails with NULL and ERROR_INVALID_HANDLE when the name holds another
// kind of object, ERROR_PATH_NOT_FOUND or ERROR_FILENAME_EXCED_RANGE for a
// bad name.
// Host only: named events are seen only inside this process; security
// attributes are ignored.
HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                           LPCSTR lpName)
{
    (void)lpEventAttributes;
    return CreateOrOpenLocal(lpName, ObjectKind::Event, [&] {
        return std::make_shared<EventObject>(bManualReset != FALSE, bInitialState != FALSE);
    });
}

// CreateEventW (kernel32)
// CreateEventA with a UTF-16 name.
HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                           LPCWSTR lpName)
{
    const std::string name = ToUtf8(lpName);
    return CreateEventA(lpEventAttributes, bManualReset, bInitialState, lpName ? name.c_str() : nullptr);
}

// SetEvent (kernel32)
// Signals an event: a manual-reset event releases every wait, an
// auto-reset event one wait. Fails with FALSE and ERROR_INVALID_HANDLE for
// a handle that is not an event.
BOOL WINAPI SetEvent(HANDLE hEvent)
{
    auto event = LookupHandleAs<EventObject>(hEvent, ObjectKind::Event);
    if (!event)
        return FALSE;
    std::lock_guard<std::mutex> hold(DispatcherLock());
    event->signalled = true;
    SignalWaiters();
    return TRUE;
}

// ResetEvent (kernel32)
// Makes an event non-signalled. Fails with FALSE and ERROR_INVALID_HANDLE.
BOOL WINAPI ResetEvent(HANDLE hEvent)
{
    auto event = LookupHandleAs<EventObject>(hEvent, ObjectKind::Event);
    if (!event)
        return FALSE;
    std::lock_guard<std::mutex> hold(DispatcherLock());
    event->signalled = false;
    return TRUE;
}

// PulseEvent (kernel32)
// Windows releases the waits in progress (all for manual reset, one for
// auto reset) and leaves the event non-signalled; Microsoft documents it
// as unreliable and product code does not use it.
// Host only: not supported; fails with FALSE and ERROR_NOT_SUPPORTED
// (ERROR_INVALID_HANDLE for a handle that is not an event).
BOOL WINAPI PulseEvent(HANDLE hEvent)
{
    if (!LookupHandleAs<EventObject>(hEvent, ObjectKind::Event))
        return FALSE;
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
}

// CreateMutexA (kernel32)
// Creates a mutex, owned by the caller when bInitialOwner. A name already
// held by a mutex opens it (without taking ownership) and sets
// ERROR_ALREADY_EXISTS; otherwise the last error is 0. A thread that ends
// owning a mutex abandons it: the next wait to take it returns
// WAIT_ABANDONED. Fails as CreateEventA.
// Host only: named mutexes are seen only inside this process.
HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCSTR lpName)
{
    (void)lpMutexAttributes;
    return CreateOrOpenLocal(lpName, ObjectKind::Mutex, [&] {
        auto mutex = std::make_shared<MutexObject>();
        if (bInitialOwner) {
            ThreadObject& self = CurrentThread();
            std::lock_guard<std::mutex> hold(DispatcherLock());
            mutex->Satisfy(self);
        }
        return mutex;
    });
}

// CreateMutexW (kernel32)
// CreateMutexA with a UTF-16 name.
HANDLE WINAPI CreateMutexW(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCWSTR lpName)
{
    const std::string name = ToUtf8(lpName);
    return CreateMutexA(lpMutexAttributes, bInitialOwner, lpName ? name.c_str() : nullptr);
}

// ReleaseMutex (kernel32)
// Drops one level of the caller's ownership; at zero the mutex is free.
// Fails with FALSE and ERROR_NOT_OWNER when the caller does not own it,
// ERROR_INVALID_HANDLE for a handle that is not a mutex.
BOOL WINAPI ReleaseMutex(HANDLE hMutex)
{
    auto mutex = LookupHandleAs<MutexObject>(hMutex, ObjectKind::Mutex);
    if (!mutex)
        return FALSE;
    ThreadObject& self = CurrentThread();
    std::lock_guard<std::mutex> hold(DispatcherLock());
    if (mutex->owner != self.Id()) {
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    if (--mutex->recursion == 0) {
        mutex->owner = 0;
        auto& owned = self.owned;
        owned.erase(std::find(owned.begin(), owned.end(), mutex));
        SignalWaiters();
    }
    return TRUE;
}

// --- Events as simulated drivers reference them ------------------------------

namespace ztw {
namespace {

// An event a driver referenced (ObReferenceObjectByHandle): it holds the
// object, not the handle, so the process may close the handle meanwhile.
class ReferencedEvent : public ztm::UserEvent {
public:
    explicit ReferencedEvent(std::shared_ptr<EventObject> event) : fEvent(std::move(event)) {}
    void Set() override
    {
        std::lock_guard<std::mutex> hold(DispatcherLock());
        fEvent->signalled = true;
        SignalWaiters();
    }
    void Reset() override
    {
        std::lock_guard<std::mutex> hold(DispatcherLock());
        fEvent->signalled = false;
    }
    bool IsSet() const override
    {
        std::lock_guard<std::mutex> hold(DispatcherLock());
        return fEvent->signalled;
    }
    bool Wait(uint32_t timeoutMs) override { return WaitForObjects({fEvent}, false, timeoutMs) == WAIT_OBJECT_0; }

private:
    std::shared_ptr<EventObject> fEvent;
};

class ProcessObjects : public ztm::UserObjects {
public:
    std::shared_ptr<ztm::UserEvent> ReferenceEvent(uint32_t handle) override
    {
        ObjectRef object = LookupHandle(reinterpret_cast<HANDLE>(uintptr_t(handle)));
        if (!object || object->Kind() != ObjectKind::Event)
            return nullptr;
        return std::make_shared<ReferencedEvent>(std::static_pointer_cast<EventObject>(object));
    }
};

// Registers the process's objects with the machine as this library loads.
struct RegisterProcessObjects {
    RegisterProcessObjects()
    {
        static ProcessObjects* objects = new ProcessObjects;  // Never destroyed: drivers may outlive exit.
        ztm::UserObjects::Register(objects);
    }
} gRegisterProcessObjects;

}  // namespace
}  // namespace ztw
