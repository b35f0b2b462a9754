// thread.cpp (host only): threads on POSIX threads. CreateThread,
// _beginthreadex, ExitThread, _endthreadex, TerminateThread, ResumeThread,
// thread ids, exit codes, priorities, Sleep, SwitchToThread.
//
// Every thread gets a ThreadObject: threads created here when created (so
// the id is known before the thread runs), any other thread on its first
// call that needs one. A thread's object is signalled when the thread ends;
// its mutexes are then abandoned. POSIX threads are always detached: the
// handle, not a join, tells when a thread ended.
#include "kernel32_private.h"

#include <process.h>
#include <ztmachine/Machine.h>

#include <cerrno>
#include <chrono>
#include <pthread.h>
#include <sched.h>

namespace ztw {
namespace {

// Thread ids are multiples of 4, unique in the process, as Windows'.
std::atomic<DWORD> gNextThreadId{0x404};

DWORD NewThreadId()
{
    return gNextThreadId.fetch_add(4);
}

thread_local ThreadObject* tCurrent = nullptr;  // Borrowed; the key below holds it.

void ThreadEnded(ThreadObject& thread, DWORD code)
{
    std::lock_guard<std::mutex> hold(DispatcherLock());
    if (!thread.ended) {
        thread.ended = true;
        thread.exitCode = code;
        AbandonMutexes(thread);
    }
    SignalWaiters();
}

// Runs when a thread ends (after its C++ thread_local destructors): marks
// its object ended with the code it returned or passed to ExitThread.
void OnThreadExit(void* value)
{
    auto* ref = static_cast<std::shared_ptr<ThreadObject>*>(value);
    ThreadEnded(**ref, (*ref)->pendingExitCode);
    tCurrent = nullptr;
    delete ref;
}

pthread_key_t ThreadKey()
{
    static pthread_key_t key = [] {
        pthread_key_t k;
        pthread_key_create(&k, OnThreadExit);
        return k;
    }();
    return key;
}

void BindCurrentThread(const std::shared_ptr<ThreadObject>& thread)
{
    pthread_setspecific(ThreadKey(), new std::shared_ptr<ThreadObject>(thread));
    tCurrent = thread.get();
}

struct StartInfo {
    std::shared_ptr<ThreadObject> thread;
    LPTHREAD_START_ROUTINE start;
    void* parameter;
};

void* ThreadStart(void* value)
{
    std::unique_ptr<StartInfo> info(static_cast<StartInfo*>(value));
    BindCurrentThread(info->thread);
    ThreadObject& self = *info->thread;
    {
        // CREATE_SUSPENDED: hold here until ResumeThread (or a terminate).
        std::unique_lock<std::mutex> hold(DispatcherLock());
        while (self.suspendCount > 0 && !self.terminated)
            WaitForSignal(hold);
    }
    ztm::Machine::Get().WaitWhileThreadsHeld();
    if (!self.terminated)
        self.pendingExitCode = info->start(info->parameter);
    return nullptr;
}

HANDLE StartThread(SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD flags, DWORD* id,
                   int* posixError)
{
    if (ztm::Machine::Get().TakeThreadCreationFailure()) {
        *posixError = EAGAIN;
        return nullptr;
    }
    auto thread = std::make_shared<ThreadObject>(NewThreadId());
    thread->suspendCount = (flags & CREATE_SUSPENDED) ? 1 : 0;
    HANDLE handle = InsertHandle(thread);
    if (!handle) {
        *posixError = EAGAIN;
        return nullptr;
    }
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    // The requested size is a minimum: the host default (usually 8 MiB)
    // is kept when larger, since sanitizer builds need the room.
    size_t defaultSize = 0;
    pthread_attr_getstacksize(&attr, &defaultSize);
    if (stackSize > defaultSize)
        pthread_attr_setstacksize(&attr, stackSize);
    auto* info = new StartInfo{thread, start, parameter};
    pthread_t posixThread;
    const int rc = pthread_create(&posixThread, &attr, ThreadStart, info);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete info;
        CloseHandle(handle);
        *posixError = rc;
        return nullptr;
    }
    if (id)
        *id = thread->Id();
    return handle;
}

}  // namespace

ThreadObject& CurrentThread()
{
    if (!tCurrent)
        BindCurrentThread(std::make_shared<ThreadObject>(NewThreadId()));
    return *tCurrent;
}

std::shared_ptr<ThreadObject> CurrentThreadRef()
{
    return std::static_pointer_cast<ThreadObject>(CurrentThread().shared_from_this());
}

}  // namespace ztw

using namespace ztw;

// CreateThread (kernel32)
// Starts lpStartAddress(lpParameter) on a new thread and returns its
// handle; the id is stored in *lpThreadId (optional) before the thread
// runs. CREATE_SUSPENDED holds the thread before its start routine until
// ResumeThread. The handle is signalled when the thread ends; its exit code
// is the routine's return value or ExitThread's argument. Fails with NULL
// and ERROR_NOT_ENOUGH_MEMORY when no thread can be made (tests make it so
// with ztm::Machine::FailThreadCreation).
// Host only: security attributes are ignored; dwStackSize is honoured only
// when larger than the host default; a suspended thread exists as a POSIX
// thread already, held before the start routine; a null lpStartAddress
// fails with ERROR_INVALID_PARAMETER (Windows starts a thread that faults).
HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                           LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter, DWORD dwCreationFlags,
                           LPDWORD lpThreadId)
{
    (void)lpThreadAttributes;
    if (!lpStartAddress) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    int posixError = 0;
    HANDLE h = StartThread(dwStackSize, lpStartAddress, lpParameter, dwCreationFlags, lpThreadId, &posixError);
    if (!h)
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return h;
}

// _beginthreadex (C runtime, process.h)
// As CreateThread, returning the handle as uintptr_t (close it with
// CloseHandle) and the id in *thrdaddr (optional). Fails with 0 and errno
// EINVAL (null start_address) or EAGAIN (no thread could be made).
// Host only: as CreateThread.
uintptr_t __cdecl _beginthreadex(void* security, unsigned stack_size, unsigned(__stdcall* start_address)(void*),
                                 void* arglist, unsigned initflag, unsigned* thrdaddr)
{
    (void)security;
    if (!start_address) {
        errno = EINVAL;
        return 0;
    }
    int posixError = 0;
    DWORD id = 0;
    // unsigned(void*) and DWORD(LPVOID) are the same function type here.
    HANDLE h = StartThread(stack_size, start_address, arglist, initflag, &id, &posixError);
    if (!h) {
        errno = posixError;
        return 0;
    }
    if (thrdaddr)
        *thrdaddr = id;
    return reinterpret_cast<uintptr_t>(h);
}

// ExitThread (kernel32)
// Ends the calling thread with dwExitCode; its handle becomes signalled
// and its mutexes abandoned. Does not return.
// Host only: the thread ends by pthread_exit, which unwinds its stack
// (C++ destructors run; Windows runs none).
void WINAPI ExitThread(DWORD dwExitCode)
{
    CurrentThread().pendingExitCode = dwExitCode;
    pthread_exit(nullptr);
}

// _endthreadex (C runtime, process.h)
// Ends the calling thread with retval, as ExitThread.
void __cdecl _endthreadex(unsigned retval)
{
    ExitThread(retval);
}

// TerminateThread (kernel32)
// Windows kills the thread where it stands. That cannot be done safely
// with POSIX threads, so the host stand-in is this: the thread's handle
// becomes signalled with dwExitCode at once (GetExitCodeThread answers it),
// its mutexes are abandoned, every platform wait it is in or later enters
// fails at once with WAIT_FAILED and ERROR_OPERATION_ABORTED (Sleep
// returns at once), a thread still suspended never runs its start routine,
// and the thread is abandoned: it keeps running until it returns by
// itself, and its own exit code is then ignored. Critical sections it holds
// stay held. Product code must never depend on a kill.
// Terminating the calling thread is ExitThread(dwExitCode). Terminating a
// thread that already ended succeeds and changes nothing. Fails with FALSE
// and ERROR_INVALID_HANDLE for a handle that is not a thread.
BOOL WINAPI TerminateThread(HANDLE hThread, DWORD dwExitCode)
{
    auto thread = LookupHandleAs<ThreadObject>(hThread, ObjectKind::Thread);
    if (!thread)
        return FALSE;
    if (thread.get() == &CurrentThread())
        ExitThread(dwExitCode);
    std::lock_guard<std::mutex> hold(DispatcherLock());
    if (!thread->ended) {
        thread->terminated = true;
        thread->ended = true;
        thread->exitCode = dwExitCode;
        AbandonMutexes(*thread);
        SignalWaiters();
    }
    return TRUE;
}

// ResumeThread (kernel32)
// Drops a thread's suspend count by one and returns the count it had;
// at zero a thread created with CREATE_SUSPENDED starts its routine.
// Fails with (DWORD)-1 and ERROR_INVALID_HANDLE for a bad handle.
// Host only: only the suspension of CREATE_SUSPENDED exists (there is no
// SuspendThread), so a running thread answers 0.
DWORD WINAPI ResumeThread(HANDLE hThread)
{
    auto thread = LookupHandleAs<ThreadObject>(hThread, ObjectKind::Thread);
    if (!thread)
        return DWORD(-1);
    std::lock_guard<std::mutex> hold(DispatcherLock());
    const DWORD previous = thread->suspendCount;
    if (previous > 0 && --thread->suspendCount == 0)
        SignalWaiters();
    return previous;
}

// GetCurrentThread (kernel32)
// Returns the pseudo handle (HANDLE)-2 that stands for the calling thread
// in any thread call; DuplicateHandle turns it into a real handle.
HANDLE WINAPI GetCurrentThread(void)
{
    return ZTW_CURRENT_THREAD;
}

// GetCurrentThreadId (kernel32)
// Returns the calling thread's id: a multiple of 4, unique in the process
// while the thread lives. Never fails.
// Host only: ids are not reused.
DWORD WINAPI GetCurrentThreadId(void)
{
    return CurrentThread().Id();
}

// GetThreadId (kernel32)
// Returns the id of the thread behind a handle. Fails with 0 and
// ERROR_INVALID_HANDLE.
DWORD WINAPI GetThreadId(HANDLE Thread)
{
    auto thread = LookupHandleAs<ThreadObject>(Thread, ObjectKind::Thread);
    return thread ? thread->Id() : 0;
}

// GetExitCodeThread (kernel32)
// Stores STILL_ACTIVE (259) while the thread runs, then its exit code.
// Fails with FALSE and ERROR_INVALID_HANDLE for a bad handle.
// Host only: a null lpExitCode fails with ERROR_NOACCESS (Windows faults).
BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode)
{
    auto thread = LookupHandleAs<ThreadObject>(hThread, ObjectKind::Thread);
    if (!thread)
        return FALSE;
    if (!lpExitCode) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    std::lock_guard<std::mutex> hold(DispatcherLock());
    *lpExitCode = thread->ended ? thread->exitCode : DWORD(STILL_ACTIVE);
    return TRUE;
}

// SetThreadPriority (kernel32)
// Records a thread's priority: one of the THREAD_PRIORITY_* levels. Fails
// with FALSE and ERROR_INVALID_HANDLE for a bad handle,
// ERROR_INVALID_PARAMETER for another value.
// Host only: the priority is recorded, not applied (POSIX threads of a
// normal user cannot be raised), so timing is unchanged.
BOOL WINAPI SetThreadPriority(HANDLE hThread, int nPriority)
{
    auto thread = LookupHandleAs<ThreadObject>(hThread, ObjectKind::Thread);
    if (!thread)
        return FALSE;
    switch (nPriority) {
    case THREAD_PRIORITY_IDLE:
    case THREAD_PRIORITY_LOWEST:
    case THREAD_PRIORITY_BELOW_NORMAL:
    case THREAD_PRIORITY_NORMAL:
    case THREAD_PRIORITY_ABOVE_NORMAL:
    case THREAD_PRIORITY_HIGHEST:
    case THREAD_PRIORITY_TIME_CRITICAL:
        break;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> hold(DispatcherLock());
    thread->priority = nPriority;
    return TRUE;
}

// GetThreadPriority (kernel32)
// Returns the recorded priority (THREAD_PRIORITY_NORMAL until set). Fails
// with THREAD_PRIORITY_ERROR_RETURN and ERROR_INVALID_HANDLE.
int WINAPI GetThreadPriority(HANDLE hThread)
{
    auto thread = LookupHandleAs<ThreadObject>(hThread, ObjectKind::Thread);
    if (!thread)
        return THREAD_PRIORITY_ERROR_RETURN;
    std::lock_guard<std::mutex> hold(DispatcherLock());
    return thread->priority;
}

// Sleep (kernel32)
// Suspends the calling thread for dwMilliseconds (INFINITE: for ever);
// Sleep(0) yields the rest of the time slice.
// Host only: a terminated thread (see TerminateThread) returns at once.
void WINAPI Sleep(DWORD dwMilliseconds)
{
    ThreadObject& self = CurrentThread();
    if (dwMilliseconds == 0) {
        sched_yield();
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(dwMilliseconds);
    std::unique_lock<std::mutex> hold(DispatcherLock());
    while (!self.terminated) {
        if (dwMilliseconds == INFINITE)
            WaitForSignal(hold);
        else if (!WaitForSignalUntil(hold, deadline))
            return;
    }
}

// SwitchToThread (kernel32)
// Yields the processor to another ready thread.
// Host only: always returns TRUE, as sched_yield cannot tell whether
// another thread ran.
BOOL WINAPI SwitchToThread(void)
{
    sched_yield();
    return TRUE;
}
