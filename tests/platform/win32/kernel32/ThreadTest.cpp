// ThreadTest.cpp (host only): thread creation, ids, suspension, exit codes,
// priorities, and the TerminateThread stand-in.
#include "PlatformTest.h"

#include <process.h>

#include <set>

using namespace zttest;

namespace {

// Fixture with no members of its own; all setup and teardown come from PlatformTest.
class ThreadTest : public PlatformTest {};

// Thread body for _beginthreadex: it stores the id it sees from inside into the DWORD at out and
// returns 7, so the join can tell that this body ran to its end.
unsigned __stdcall ReportOwnId(void* out)
{
    *static_cast<DWORD*>(out) = GetCurrentThreadId();
    return 7;
}

TEST_F(ThreadTest, BeginThreadEx_GivesIdBeforeThreadRuns)
{
    DWORD seenInside = 0;
    unsigned id = 0;
    // The thread is created suspended, so the id returned through &id is checked before the body
    // can run, and the id seen inside is compared with it only after the join.
    const uintptr_t h = _beginthreadex(nullptr, 0, ReportOwnId, &seenInside, CREATE_SUSPENDED, &id);
    ASSERT_NE(0u, h);
    HANDLE thread = reinterpret_cast<HANDLE>(h);
    EXPECT_NE(0u, id);
    EXPECT_EQ(0u, id % 4);
    EXPECT_NE(GetCurrentThreadId(), id);
    EXPECT_EQ(id, GetThreadId(thread));
    // ResumeThread returns the previous suspend count, which is 1 for a thread created suspended.
    EXPECT_EQ(1u, ResumeThread(thread));
    // The test expects JoinThread to yield the thread's exit code, here the 7 returned by
    // ReportOwnId.
    EXPECT_EQ(7u, JoinThread(thread));
    // This is read only after the join, so the thread's write has finished.
    EXPECT_EQ(id, seenInside);
}

TEST_F(ThreadTest, CreateSuspended_RunsNothingUntilResumed)
{
    volatile LONG ran = 0;
    DWORD id = 0;
    // StartThread is used here with a callable returning DWORD, creation flags and an optional
    // pointer that receives the id.
    HANDLE thread = StartThread(
        [&ran] {
            InterlockedExchange(&ran, 1);
            return DWORD(3);
        },
        CREATE_SUSPENDED, &id);
    ASSERT_NE(nullptr, thread);
    EXPECT_NE(0u, id);
    // A zero timeout only polls: the handle of a suspended thread is not signaled.
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(thread, 0));
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    // STILL_ACTIVE is the exit code of a thread that has not ended, even one that has never run.
    EXPECT_EQ(DWORD(STILL_ACTIVE), code);
    EXPECT_EQ(0, ran);
    EXPECT_EQ(1u, ResumeThread(thread));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, INFINITE));
    // On an ended thread ResumeThread reports a previous count of 0 rather than failing.
    EXPECT_EQ(0u, ResumeThread(thread));
    EXPECT_EQ(3u, JoinThread(thread));
    EXPECT_EQ(1, ran);
}

DWORD WINAPI EndByExitThread(LPVOID)
{
    // ExitThread does not return, so no return statement follows.
    ExitThread(41);
}
DWORD WINAPI EndByEndThreadEx(LPVOID)
{
    _endthreadex(42);
}
DWORD WINAPI EndByReturn(LPVOID)
{
    return 43;
}

// The three bodies end with 41, 42 and 43, so each case's exit code tells which way of ending was
// taken.
TEST_F(ThreadTest, ExitCode_IsReturnValueOrExitArgument)
{
    struct Case {
        const char* how;
        LPTHREAD_START_ROUTINE start;
        DWORD code;
    } const cases[] = {
        {"ExitThread", EndByExitThread, 41},
        {"_endthreadex", EndByEndThreadEx, 42},
        {"return", EndByReturn, 43},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        // Plain CreateThread is used here, so the bodies are ordinary LPTHREAD_START_ROUTINE
        // functions.
        HANDLE thread = CreateThread(nullptr, 0, c.start, nullptr, 0, nullptr);
        ASSERT_NE(nullptr, thread);
        EXPECT_EQ(c.code, JoinThread(thread));
    }
}

TEST_F(ThreadTest, ExitThread_UnwindsAndAbandonsMutexes)
{
    HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
    HANDLE thread = StartThread([mutex]() -> DWORD {
        // The thread takes the mutex and ends without releasing it.
        WaitForSingleObject(mutex, INFINITE);
        ExitThread(9);
    });
    EXPECT_EQ(9u, JoinThread(thread));
    // A wait on a mutex whose owner has ended gets WAIT_ABANDONED and makes the waiter the new
    // owner, which is why ReleaseMutex follows.
    EXPECT_EQ(WAIT_ABANDONED, WaitForSingleObject(mutex, 0));
    ReleaseMutex(mutex);
    CloseHandle(mutex);
}

TEST_F(ThreadTest, ThreadIds_AreUniqueMultiplesOfFour)
{
    // The set starts with the test thread's own id, so 9 entries (1 + 8) show that no created
    // thread repeats it or another created thread's id.
    std::set<DWORD> ids = {GetCurrentThreadId()};
    HANDLE threads[8];
    DWORD created[8];
    // All eight are started before any is joined, and their handles stay open until the join.
    for (int i = 0; i < 8; ++i)
        threads[i] = StartThread([] { return GetCurrentThreadId(); }, 0, &created[i]);
    for (int i = 0; i < 8; ++i) {
        const DWORD inside = JoinThread(threads[i]);
        EXPECT_EQ(created[i], inside);
        EXPECT_EQ(0u, inside % 4);
        ids.insert(inside);
    }
    EXPECT_EQ(9u, ids.size());
}

TEST_F(ThreadTest, CurrentThreadPseudoHandle_DuplicatesToRealHandle)
{
    // GetCurrentThread returns the pseudo-handle -2, a constant meaning the calling thread in
    // whatever thread uses it.
    EXPECT_EQ(reinterpret_cast<HANDLE>(LONG_PTR(-2)), GetCurrentThread());
    EXPECT_EQ(GetCurrentThreadId(), GetThreadId(GetCurrentThread()));
    HANDLE mine = nullptr;
    HANDLE thread = StartThread([&mine] {
        // Duplicating the pseudo-handle inside the thread gives a real handle to that thread,
        // which stays usable after the thread ends; mine is written before the body returns.
        DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &mine, 0, FALSE,
                        DUPLICATE_SAME_ACCESS);
        return GetCurrentThreadId();
    });
    const DWORD id = JoinThread(thread);
    ASSERT_NE(nullptr, mine);
    EXPECT_EQ(id, GetThreadId(mine));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(mine, 0));  // it has ended
    CloseHandle(mine);
}

TEST_F(ThreadTest, Priority_IsRecordedAndChecked)
{
    // Both the test thread and a new thread start at THREAD_PRIORITY_NORMAL.
    EXPECT_EQ(THREAD_PRIORITY_NORMAL, GetThreadPriority(GetCurrentThread()));
    // The thread is kept suspended, so every priority change applies to a thread that has not
    // ended.
    HANDLE thread = StartThread([] { return DWORD(0); }, CREATE_SUSPENDED);
    EXPECT_EQ(THREAD_PRIORITY_NORMAL, GetThreadPriority(thread));
    const int valid[] = {THREAD_PRIORITY_IDLE,         THREAD_PRIORITY_LOWEST,       THREAD_PRIORITY_BELOW_NORMAL,
                         THREAD_PRIORITY_NORMAL,       THREAD_PRIORITY_ABOVE_NORMAL, THREAD_PRIORITY_HIGHEST,
                         THREAD_PRIORITY_TIME_CRITICAL};
    for (int priority : valid) {
        EXPECT_TRUE(SetThreadPriority(thread, priority));
        EXPECT_EQ(priority, GetThreadPriority(thread));
    }
    // Values between the named levels (3, -3) and values beyond them (16, -16, 100) are all
    // refused with ERROR_INVALID_PARAMETER.
    for (int priority : {3, -3, 16, -16, 100}) {
        SCOPED_TRACE(priority);
        // kJunkError is planted first, so the check proves that the failing call itself set the
        // last error.
        SetLastError(kJunkError);
        EXPECT_FALSE(SetThreadPriority(thread, priority));
        EXPECT_EQ(DWORD(ERROR_INVALID_PARAMETER), GetLastError());
    }
    // The thread is resumed and joined so it ends before the test does.
    ResumeThread(thread);
    JoinThread(thread);
}

TEST_F(ThreadTest, ThreadCalls_FailForHandleThatIsNotAThread)
{
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // A null handle and a handle to an event are both refused with ERROR_INVALID_HANDLE;
    // ResumeThread reports the failure as DWORD(-1) and GetThreadPriority as
    // THREAD_PRIORITY_ERROR_RETURN.
    for (HANDLE h : {HANDLE(nullptr), event}) {
        DWORD code = 0;
        SetLastError(kJunkError);
        EXPECT_FALSE(GetExitCodeThread(h, &code));
        EXPECT_EQ(DWORD(ERROR_INVALID_HANDLE), GetLastError());
        SetLastError(kJunkError);
        EXPECT_EQ(THREAD_PRIORITY_ERROR_RETURN, GetThreadPriority(h));
        EXPECT_EQ(DWORD(ERROR_INVALID_HANDLE), GetLastError());
        SetLastError(kJunkError);
        EXPECT_FALSE(SetThreadPriority(h, THREAD_PRIORITY_NORMAL));
        EXPECT_EQ(DWORD(ERROR_INVALID_HANDLE), GetLastError());
        SetLastError(kJunkError);
        EXPECT_EQ(DWORD(-1), ResumeThread(h));
        EXPECT_EQ(DWORD(ERROR_INVALID_HANDLE), GetLastError());
        SetLastError(kJunkError);
        EXPECT_FALSE(TerminateThread(h, 1));
        EXPECT_EQ(DWORD(ERROR_INVALID_HANDLE), GetLastError());
    }
    CloseHandle(event);
}

TEST_F(ThreadTest, LastError_IsPerThread)
{
    SetLastError(1234);
    HANDLE thread = StartThread([] {
        // A new thread starts with last error 0, not its creator's 1234, and its own
        // SetLastError(5678) does not reach the creator.
        const DWORD initial = GetLastError();
        SetLastError(5678);
        return initial;
    });
    EXPECT_EQ(0u, JoinThread(thread));
    EXPECT_EQ(1234u, GetLastError());
}

// Departure: TerminateThread cannot kill a POSIX thread safely. The stand-in
// signals the handle with the given code, fails every platform wait of the
// target at once and abandons (detaches) it.
TEST_F(ThreadTest, TerminateThread_SignalsHandleAndFailsTargetsWaits)
{
    // never is a manual-reset event that nothing sets, so a wait on it can end only by failing.
    HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // waiting tells the test that the thread is about to block; done tells it that the whole body
    // has run.
    HANDLE waiting = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    struct Seen {
        DWORD firstWait = 0, firstError = 0, laterWait = 0, laterError = 0;
    } seen;
    // The thread writes the fields of seen, and the test reads them only after done is set.
    HANDLE thread = StartThread([&] {
        SetEvent(waiting);
        seen.firstWait = WaitForSingleObject(never, INFINITE);
        seen.firstError = GetLastError();
        // Both entries are the same event, waited on with waitAll FALSE.
        const HANDLE both[] = {never, never};
        seen.laterWait = WaitForMultipleObjects(2, both, FALSE, INFINITE);
        seen.laterError = GetLastError();
        Sleep(INFINITE);  // returns at once too
        SetEvent(done);
        return DWORD(77);
    });
    // TerminateThread is called only once the thread has signaled that its first wait is next.
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(waiting, INFINITE));
    EXPECT_TRUE(TerminateThread(thread, 5));
    // The handle is signaled at once, although the body keeps running.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, 0));
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(5u, code);

    // The body still runs to its end: each wait after termination fails at once, so done does get
    // set.
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(done, INFINITE));
    EXPECT_EQ(WAIT_FAILED, seen.firstWait);
    EXPECT_EQ(DWORD(ERROR_OPERATION_ABORTED), seen.firstError);
    EXPECT_EQ(WAIT_FAILED, seen.laterWait);
    EXPECT_EQ(DWORD(ERROR_OPERATION_ABORTED), seen.laterError);
    // Terminating an ended thread changes nothing.
    EXPECT_TRUE(TerminateThread(thread, 6));
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    // The exit code stays 5 from the first call; the 6 is ignored.
    EXPECT_EQ(5u, code);
    CloseHandle(thread);
    for (HANDLE h : {never, waiting, done})
        CloseHandle(h);
}

DWORD WINAPI MarkRan(LPVOID ran)
{
    // ran is set so the test can see whether the body ever ran.
    InterlockedExchange(static_cast<volatile LONG*>(ran), 1);
    return 0;
}

TEST_F(ThreadTest, TerminateThread_SuspendedThreadNeverRuns)
{
    volatile LONG ran = 0;
    // const_cast drops only the volatile qualifier to pass the pointer as LPVOID; MarkRan adds it
    // back.
    HANDLE thread = CreateThread(nullptr, 0, MarkRan, const_cast<LONG*>(&ran), CREATE_SUSPENDED, nullptr);
    ASSERT_NE(nullptr, thread);
    // Terminated before it was ever resumed, the thread ends with code 8 and ran stays 0.
    EXPECT_TRUE(TerminateThread(thread, 8));
    EXPECT_EQ(8u, JoinThread(thread));
    EXPECT_EQ(0, ran);
}

}  // namespace
