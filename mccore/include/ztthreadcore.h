// The thread layer shared by the core library and the device manager
// library (user mode, both builds): class templates for the thread manager
// (ZtThreadManagerCore) and the thread object (ZtThreadCore). Declarations
// only, without <windows.h>; the bodies are in ztthreadcorewin.h.
//
// Sharing code, not state: each library instantiates the templates with
// its own traits (its own event, critical section and map types, and the
// differences of its thread manager) and its own Derived class, so each
// gets its own singleton, lock, id counter (from 1) and thread-local kill
// guard. A library uses it like this:
//   - a Traits struct: Event, Lock, Map<K, V>, kWaitHoldsLock;
//   - class Manager : public ZtThreadManagerCore<Manager, Traits> {...};
//   - class Thread : public ZtThreadCore<Manager> {...};
//   - in exactly one of its own sources: #include "ztthreadcorewin.h" and
//     explicit instantiations of both templates;
//   - its Lock's Enter/TryEnter/Leave call Manager::OnLockEntering (before
//     entering), OnLockFailed (after a TryEnter that failed) and
//     OnLockLeft (after leaving): see "Kill guard".
// The core library's instance is ZtThreadManager/ZtThread (ztthread.h).
//
// Differences selected by Traits::kWaitHoldsLock:
//   false (core library): Wait leaves the lock while it blocks; a record
//     being waited for is marked, a second Wait gets kErrBusy and Kill
//     leaves it alone.
//   true (device manager): Wait holds the lock for the whole wait; no mark,
//     no kErrBusy, and Kill always kills.
//
// Records: one THREADINFO per started thread, shared by the manager's map
// entry and the thread itself (reference counted), so a thread that is
// killed or abandoned never writes to freed memory: its reference keeps
// the record alive until it returns (on Windows a terminated thread never
// returns, and its record is not freed).
//
// Kill guard: a thread must not be terminated while it holds a lock of its
// library, or the lock would stay held for ever (Windows) or be held by a
// thread the caller believes dead (host). Each managed thread counts the
// library's sections it holds or is entering. Kill, after the 100 ms
// grace, terminates the thread only at a moment when that count is 0, and
// from then on the thread cannot enter one (an attempt parks it). When the
// count stays above 0 for a further 100 ms, the thread is not terminated
// but marked: it parks (blocks for ever) as soon as it has left its last
// section. Kill never holds the manager lock while it waits for a victim.
//
// Threads: every manager operation may come from any thread; the manager
// lock guards the map and the records' bookkeeping fields. The thread
// writes its record's result, running flag and event without the lock
// (atomically), and calls nothing of the manager. GetInstance is safe to
// race: the loser of the first creation deletes its copy.

#ifndef ZTTHREADCORE_H
#define ZTTHREADCORE_H

#include "ztmap.h"
#include "zttypes.h"

template <class Derived, class Traits>
class ZtThreadManagerCore {
public:
    typedef typename Traits::Event Event;
    typedef typename Traits::Lock Lock;

    // Result codes.
    static constexpr ZtUINT32 kOK = 0;
    static constexpr ZtUINT32 kNoResult = 0x80000000;     // A record's result before its entry returns.
    static constexpr ZtUINT32 kErrBusy = 0x80000006;      // Another caller already waits (core only).
    static constexpr ZtUINT32 kErrTimeout = 0x8000000A;   // The thread did not end in time.
    static constexpr ZtUINT32 kErrNoThread = 0x8000D005;  // No thread with this id is registered.
    static constexpr ZtUINT32 kErrCreate = 0x8000D006;    // The system thread could not be created.

    typedef ZtUINT32 (*ThreadProc)(void* parameter);

    // An object run by a managed thread.
    class IThreadEntry {
    public:
        virtual ~IThreadEntry() {}
        virtual ZtUINT32 Run(void* parameter) = 0;
    };

    // The system thread behind a record.
    struct SYSTEMTHREAD {
        void* handle;       // Owned Win32 thread handle; null once closed.
        ZtUINT32 threadId;  // Windows thread id.
    };

    // One started thread. Shared by the map entry and the running thread
    // (refs); freed when both have let go.
    struct THREADINFO {
        ZtUINT32 id;
        ZtUINT8 entryIsObject;       // 1: entry is an IThreadEntry; 0: a ThreadProc.
        void* entry;                 // Borrowed; outlives the thread.
        void* parameter;             // Borrowed; handed to the entry.
        Event doneEvent;             // Manual-reset; set when the entry has returned.
        ZtINT32 result;              // kNoResult until the entry returns. Interlocked only.
        ZtINT32 running;             // 1 until the entry returns. Interlocked only.
        ZtUINT8 waitedOn;            // Guarded by the lock; core only: a Wait is in progress.
        ZtUINT8 killing;             // Guarded by the lock: a Kill is in progress.
        SYSTEMTHREAD* systemThread;  // Owned; guarded by the lock; null without one.
        ZtINT32 refs;                // Interlocked only.
        ZtINT32 guard;               // Interlocked only: kill guard (sections held | kill bits).
    };

    // The singleton, created on first call.
    static Derived* GetInstance();
    // Collects or kills every thread, then deletes the singleton. Waits for
    // any Wait in progress to return first.
    static void DestroyInstance();

    // Start a thread for entry(parameter); *outId (optional) receives the
    // new id even when the start fails. kOK or kErrCreate.
    ZtUINT32 CreateThread(IThreadEntry* entry, void* parameter, ZtUINT32* outId);
    ZtUINT32 CreateThread(ThreadProc entry, void* parameter, ZtUINT32* outId);
    // false for an unknown id.
    bool IsRunning(ZtUINT32 id);
    // The thread's result once it has ended within timeoutMs (the record is
    // then forgotten), else kErrTimeout, kErrNoThread or (core) kErrBusy.
    ZtUINT32 Wait(ZtUINT32 id, ZtUINT32 timeoutMs);
    // Terminates the thread after a 100 ms grace (see Kill guard) and
    // forgets it. Unknown ids (and, core only, threads being waited for)
    // are left alone.
    void Kill(ZtUINT32 id);
    // Windows thread id; 0 for an unknown id or a record without a thread.
    ZtUINT32 GetSystemThreadId(ZtUINT32 id);
    // Thread priority by level: 0 time-critical, 100 highest, 200 normal,
    // 250 below normal, 300 lowest, any other normal. Unknown ids are left
    // alone. (Used by the device manager's twin.)
    void SetPriority(ZtUINT32 id, ZtUINT32 level);
    // Forgets a record: closes its thread handle, drops the map's reference.
    void Remove(ZtUINT32 id);

    // Kill guard hooks for Traits::Lock (no effect on unmanaged threads).
    // Entering: before entering (blocking or not); parks a thread that is
    // being killed. Failed: after a TryEnter that did not take the lock.
    // Left: after leaving once.
    static void OnLockEntering();
    static void OnLockFailed();
    static void OnLockLeft();

    // Runs a record's entry on its new thread (the start routine's body);
    // takes no lock. Not for other callers.
    static void ThreadEntryTrampoline(void* record);

protected:
    ZtThreadManagerCore();
    virtual ~ZtThreadManagerCore();

private:
    ZtThreadManagerCore(const ZtThreadManagerCore&) = delete;
    ZtThreadManagerCore& operator=(const ZtThreadManagerCore&) = delete;

    typedef typename Traits::template Map<ZtUINT32, THREADINFO*> Map;

    ZtUINT32 StartRecord(bool isObject, void* entry, void* parameter, ZtUINT32* outId);
    // Caller holds fLock. Null for an unknown id.
    THREADINFO* Find(ZtUINT32 id);
    static void AddRef(THREADINFO* info);
    static void Release(THREADINFO* info);

    // The Windows layer.
    static bool CreateSystemThread(SYSTEMTHREAD** pair, THREADINFO* info);
    static void CloseSystemThread(SYSTEMTHREAD** pair);
    static void KillSystemThread(SYSTEMTHREAD* pair, THREADINFO* info);
    static ZtUINT32 GetSystemThreadIdOf(const SYSTEMTHREAD* pair);
    static void Park();
    void DestroyAll();

    Lock fLock;
    Map fThreads;       // Guarded by fLock; values are map references.
    ZtUINT32 fWaiters;  // Guarded by fLock: Waits in progress (core only).
    Event fNoWaiters;   // Set while fWaiters is 0; DestroyInstance waits on it.

    static Derived* sInstance;
    static ZtINT32 sNextId;               // Interlocked only.
    static thread_local ZtINT32* tGuard;  // The calling managed thread's guard.
};

// A thread procedure and its context paired with the manager's id.
template <class Manager>
class ZtThreadCore {
public:
    typedef ZtUINT32 (*Procedure)(void* context);

    ZtThreadCore(Procedure procedure, void* context) : fProcedure(procedure), fContext(context), fId(0) {}
    // Stops the thread: waits up to 5000 ms, then kills it.
    virtual ~ZtThreadCore() { Stop(); }

    // false when not started, else whether the entry still runs.
    virtual bool IsRunning();
    // Starts the procedure on a managed thread; 0 or kErrCreate. A second
    // Start starts a second thread and keeps only its id.
    virtual ZtUINT32 Start();
    // Stop(5000).
    virtual ZtUINT32 Stop();
    // 0 when not started. Else waits up to timeoutMs: the thread's result
    // when it ended; kErrTimeout after killing it; kErrBusy or
    // kErrNoThread. The id is 0 afterwards in every case.
    virtual ZtUINT32 Stop(ZtUINT32 timeoutMs);
    virtual ZtUINT32 GetId();
    ZtUINT32 GetSystemThreadId();

private:
    ZtThreadCore(const ZtThreadCore&) = delete;
    ZtThreadCore& operator=(const ZtThreadCore&) = delete;

    Procedure fProcedure;
    void* fContext;  // Borrowed; passed to the procedure.
    ZtUINT32 fId;    // 0 before Start and after Stop.
};

#endif  // ZTTHREADCORE_H
