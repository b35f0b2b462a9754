// SyncTest.cpp (host only): events, mutexes, waits on one and several
// objects, object names and the interlocked operations.
#include "PlatformTest.h"

#include <vector>

using namespace zttest;

namespace {

class SyncTest : public PlatformTest {};

// Each case creates an event in one reset mode and initial state, then polls it twice with a zero
// timeout. The case table holds the expected result of each poll. For example, {FALSE, TRUE}: the
// first poll takes the auto-reset signal and gets WAIT_OBJECT_0, and the second finds it gone and
// gets WAIT_TIMEOUT.
TEST_F(SyncTest, Event_StateFollowsResetModeAndInitialState)
{
    struct Case {
        BOOL manual;
        BOOL initial;
        DWORD firstWait;
        DWORD secondWait;
    } const cases[] = {
        {FALSE, TRUE, WAIT_OBJECT_0, WAIT_TIMEOUT},  // auto reset: one wait takes it
        {TRUE, TRUE, WAIT_OBJECT_0, WAIT_OBJECT_0},  // manual: stays signalled
        {FALSE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
        {TRUE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "manual " << c.manual << " initial " << c.initial);
        // The error is seeded with junk first, so the ERROR_SUCCESS check below proves the create
        // wrote the error itself rather than leaving an earlier value in place.
        SetLastError(kJunkError);
        HANDLE event = CreateEventA(nullptr, c.manual, c.initial, nullptr);
        ASSERT_NE(nullptr, event);
        EXPECT_EQ(DWORD(ERROR_SUCCESS), GetLastError());
        // A zero timeout polls without blocking. For an auto-reset event, a successful poll also
        // consumes the signal, which the second poll then sees.
        EXPECT_EQ(c.firstWait, WaitForSingleObject(event, 0));
        EXPECT_EQ(c.secondWait, WaitForSingleObject(event, 0));
        // Set then reset leaves it non-signalled in either mode.
        EXPECT_TRUE(SetEvent(event));
        EXPECT_TRUE(ResetEvent(event));
        EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(event, 0));
        EXPECT_TRUE(CloseHandle(event));
    }
}

TEST_F(SyncTest, Event_SetWakesWaiterOnAnotherThread)
{
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // The thread may or may not be blocked yet when SetEvent runs. Either way the auto-reset
    // signal stays until one wait takes it, so the thread gets WAIT_OBJECT_0.
    HANDLE thread = StartThread([event] { return WaitForSingleObject(event, INFINITE); });
    EXPECT_TRUE(SetEvent(event));
    EXPECT_EQ(WAIT_OBJECT_0, JoinThread(thread));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(event, 0));  // the waiter took it
    CloseHandle(event);
}

// Two threads wait on one auto-reset event, and each SetEvent should let exactly one of them
// through. JoinThread's result is checked against what each thread lambda returns.
TEST_F(SyncTest, Event_AutoResetReleasesOneWaiterPerSet)
{
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE threads[2];
    for (HANDLE& t : threads)
        t = StartThread([event] { return WaitForSingleObject(event, INFINITE); });
    EXPECT_TRUE(SetEvent(event));
    // A wait-any on the thread handles returns the index of the thread that finished first, which
    // is 0 or 1.
    const DWORD first = WaitForMultipleObjects(2, threads, FALSE, INFINITE);
    ASSERT_LT(first, 2u);
    // The other waiter is still waiting: nothing is left to take.
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(threads[1 - first], 0));
    // The second SetEvent is what frees the remaining waiter. Without it, the join below would
    // block forever.
    EXPECT_TRUE(SetEvent(event));
    // Joining in index order is fine here: the thread that already finished is simply joined at
    // once.
    EXPECT_EQ(WAIT_OBJECT_0, JoinThread(threads[0]));
    EXPECT_EQ(WAIT_OBJECT_0, JoinThread(threads[1]));
    CloseHandle(event);
}

// One SetEvent on a manual-reset event must release all four waiters. Nothing resets the event, so
// a thread that starts waiting late still finds it signalled.
TEST_F(SyncTest, Event_ManualResetReleasesEveryWaiter)
{
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::vector<HANDLE> threads;
    for (int i = 0; i < 4; ++i)
        threads.push_back(StartThread([event] { return WaitForSingleObject(event, INFINITE); }));
    EXPECT_TRUE(SetEvent(event));
    for (HANDLE t : threads)
        EXPECT_EQ(WAIT_OBJECT_0, JoinThread(t));
    CloseHandle(event);
}

TEST_F(SyncTest, PulseEvent_IsNotSupported)
{
    // Departure: Windows documents PulseEvent as unreliable; the host
    // refuses it rather than imitate its races.
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetLastError(kJunkError);
    EXPECT_FALSE(PulseEvent(event));
    EXPECT_EQ(DWORD(ERROR_NOT_SUPPORTED), GetLastError());
    CloseHandle(event);
}

TEST_F(SyncTest, NamedObject_SameNameOpensSameObject)
{
    const std::string name = UniqueName("SyncTest.event");
    SetLastError(kJunkError);
    HANDLE first = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(DWORD(ERROR_SUCCESS), GetLastError());

    // The W call with the same name, other flags: the existing event, its
    // flags kept.
    const std::u16string wide(name.begin(), name.end());
    SetLastError(kJunkError);
    HANDLE second = CreateEventW(nullptr, FALSE, TRUE, reinterpret_cast<LPCWSTR>(wide.c_str()));
    ASSERT_NE(nullptr, second);
    EXPECT_EQ(DWORD(ERROR_ALREADY_EXISTS), GetLastError());
    // The two handles differ but name one object. This is shown by the set through first becoming
    // visible through second.
    EXPECT_NE(first, second);
    // The TRUE initial state passed to the second create is ignored, so the existing event is
    // still unsignalled.
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(second, 0));
    EXPECT_TRUE(SetEvent(first));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(second, 0));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(second, 0));  // still manual

    // The name holds an event: a mutex or semaphore cannot have it.
    SetLastError(kJunkError);
    EXPECT_EQ(nullptr, CreateMutexA(nullptr, FALSE, name.c_str()));
    EXPECT_EQ(DWORD(ERROR_INVALID_HANDLE), GetLastError());
    SetLastError(kJunkError);
    EXPECT_EQ(nullptr, CreateSemaphoreA(nullptr, 0, 1, name.c_str()));
    EXPECT_EQ(DWORD(ERROR_INVALID_HANDLE), GetLastError());

    // The name dies with the last handle.
    CloseHandle(first);
    CloseHandle(second);
    SetLastError(kJunkError);
    // ERROR_SUCCESS rather than ERROR_ALREADY_EXISTS shows that a fresh event was made after both
    // handles closed.
    HANDLE again = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
    EXPECT_EQ(DWORD(ERROR_SUCCESS), GetLastError());
    CloseHandle(again);
}

TEST_F(SyncTest, NamedObject_NamesAreCheckedAsWindowsDoes)
{
    const std::string base = UniqueName("SyncTest.name");
    // Each case is a name and the error the create should leave. The last two cases size the name
    // around MAX_PATH. If base is 20 characters, adding 240 'x' gives exactly 260, which is
    // accepted; adding 241 gives 261, which is rejected.
    struct Case {
        std::string name;
        DWORD error;  // 0: accepted
    } const cases[] = {
        {"Global\\" + base, ERROR_SUCCESS},
        {"Local\\" + base, ERROR_SUCCESS},
        // A backslash after the prefix names an object directory that
        // does not exist.
        {"Local\\" + base + "\\sub", ERROR_PATH_NOT_FOUND},
        {base + "\\sub", ERROR_PATH_NOT_FOUND},
        {"Other\\" + base, ERROR_PATH_NOT_FOUND},
        {base + std::string(MAX_PATH - base.size(), 'x'), ERROR_SUCCESS},
        {base + std::string(MAX_PATH + 1 - base.size(), 'x'), ERROR_FILENAME_EXCED_RANGE},
    };
    using Create = HANDLE (*)(const char*);
    // The lambdas capture nothing, so they convert to plain function pointers. That lets one table
    // run every name case against all three object kinds.
    const std::pair<const char*, Create> creators[] = {
        {"event", [](const char* n) { return CreateEventA(nullptr, TRUE, FALSE, n); }},
        {"mutex", [](const char* n) { return CreateMutexA(nullptr, FALSE, n); }},
        {"semaphore", [](const char* n) { return CreateSemaphoreA(nullptr, 0, 1, n); }},
    };
    for (const auto& creator : creators) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << creator.first << " " << c.name);
            SetLastError(kJunkError);
            HANDLE h = creator.second(c.name.c_str());
            EXPECT_EQ(c.error, GetLastError());
            EXPECT_EQ(c.error == ERROR_SUCCESS, h != nullptr);
            if (h)
                CloseHandle(h);
        }
    }
    // Global and Local are different namespaces.
    HANDLE global = CreateEventA(nullptr, TRUE, FALSE, ("Global\\" + base).c_str());
    SetLastError(kJunkError);
    // This succeeds even though the Global event of the same base name is still open, which shows
    // the two prefixes do not collide.
    HANDLE local = CreateEventA(nullptr, TRUE, FALSE, ("Local\\" + base).c_str());
    EXPECT_EQ(DWORD(ERROR_SUCCESS), GetLastError());
    // No prefix is the Local namespace.
    SetLastError(kJunkError);
    // The unprefixed name finds the event created under Local, so it reports ERROR_ALREADY_EXISTS.
    HANDLE plain = CreateEventA(nullptr, TRUE, FALSE, base.c_str());
    EXPECT_EQ(DWORD(ERROR_ALREADY_EXISTS), GetLastError());
    for (HANDLE h : {global, local, plain})
        CloseHandle(h);
}

TEST_F(SyncTest, Wait_FailsForBadArguments)
{
    HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    // The handle is closed at once, so it becomes a stale value of a handle that did exist.
    HANDLE closed = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    CloseHandle(closed);
    const HANDLE bad[] = {nullptr, closed, reinterpret_cast<HANDLE>(uintptr_t(0x7FFFFFF0)),
                          reinterpret_cast<HANDLE>(uintptr_t(3))};
    // Each bad handle must fail both alone and paired with a valid, signalled event. The good
    // handle at index 0 does not let the wait-any succeed; the whole call fails.
    for (HANDLE h : bad) {
        SCOPED_TRACE(h);
        SetLastError(kJunkError);
        EXPECT_EQ(WAIT_FAILED, WaitForSingleObject(h, 0));
        EXPECT_EQ(DWORD(ERROR_INVALID_HANDLE), GetLastError());
        const HANDLE pair[] = {event, h};
        SetLastError(kJunkError);
        EXPECT_EQ(WAIT_FAILED, WaitForMultipleObjects(2, pair, FALSE, 0));
        EXPECT_EQ(DWORD(ERROR_INVALID_HANDLE), GetLastError());
    }

    // This holds 65 copies of one handle. Slices of it supply the empty, the oversized and the
    // maximum-size arrays.
    std::vector<HANDLE> many(MAXIMUM_WAIT_OBJECTS + 1, event);
    HANDLE duplicate = nullptr;
    // This is a second handle to the same event. It is used to put one object twice into a
    // wait-all.
    DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &duplicate, 0, FALSE, DUPLICATE_SAME_ACCESS);
    const HANDLE sameObject[] = {event, duplicate};
    struct Case {
        const char* what;
        DWORD count;
        const HANDLE* handles;
        BOOL all;
    } const cases[] = {
        {"no handles", 0, many.data(), FALSE},
        {"65 handles", MAXIMUM_WAIT_OBJECTS + 1, many.data(), FALSE},
#ifndef _WIN32  // Windows documents nothing for a null array: Wine reads it and faults
        {"null array", 1, nullptr, FALSE},
#endif
#ifndef _WIN32  // Wine waits; Windows documents that the array may not hold copies of one handle
        {"wait-all on one object twice", 2, sameObject, TRUE},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetLastError(kJunkError);
        EXPECT_EQ(WAIT_FAILED, WaitForMultipleObjects(c.count, c.handles, c.all, 0));
        EXPECT_EQ(DWORD(ERROR_INVALID_PARAMETER), GetLastError());
    }
    // 64 handles, even of one object, is a valid wait-any.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, many.data(), FALSE, 0));

    // A handle of the wrong kind.
    SetLastError(kJunkError);
    // The handle refers to an event, not a mutex, so the call is refused as an invalid handle
    // rather than as ERROR_NOT_OWNER.
    EXPECT_FALSE(ReleaseMutex(event));
    EXPECT_EQ(DWORD(ERROR_INVALID_HANDLE), GetLastError());
    CloseHandle(duplicate);
    CloseHandle(event);
}

TEST_F(SyncTest, Wait_TimesOutOnUnsignalledObject)
{
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(event, 10));
    const HANDLE both[] = {event, event};
    // The same handle twice is accepted for wait-any. Only wait-all is refused for that case, as
    // tested above.
    EXPECT_EQ(WAIT_TIMEOUT, WaitForMultipleObjects(2, both, FALSE, 10));
    CloseHandle(event);
}

TEST_F(SyncTest, WaitAny_TakesLowestSignalledObjectOnly)
{
    HANDLE events[3];
    for (HANDLE& e : events)
        e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    SetEvent(events[2]);
    SetEvent(events[1]);
    // With events 1 and 2 both set, the wait-any returns the lower index and consumes only that
    // auto-reset event. That leaves event 2 for the next call.
    EXPECT_EQ(WAIT_OBJECT_0 + 1, WaitForMultipleObjects(3, events, FALSE, 0));
    EXPECT_EQ(WAIT_OBJECT_0 + 2, WaitForMultipleObjects(3, events, FALSE, 0));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForMultipleObjects(3, events, FALSE, 0));
    for (HANDLE e : events)
        CloseHandle(e);
}

TEST_F(SyncTest, WaitAll_TakesNothingUntilEveryObjectIsSignalled)
{
    HANDLE event = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    HANDLE semaphore = CreateSemaphoreA(nullptr, 0, 1, nullptr);
    const HANDLE both[] = {event, semaphore};
    // The wait-all fails because the semaphore count is 0. It must not consume the event's signal,
    // which the thread below still needs.
    EXPECT_EQ(WAIT_TIMEOUT, WaitForMultipleObjects(2, both, TRUE, 0));
    // The failed wait-all left the auto-reset event signalled.
    HANDLE thread = StartThread([&] { return WaitForMultipleObjects(2, both, TRUE, INFINITE); });
    // Releasing the semaphore makes both objects signalled at once, so the thread's wait-all
    // completes. The thread captures both by reference, which is fine because it is joined before
    // this frame ends.
    EXPECT_TRUE(ReleaseSemaphore(semaphore, 1, nullptr));
    EXPECT_EQ(WAIT_OBJECT_0, JoinThread(thread));
    // Both were taken together.
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(event, 0));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(semaphore, 0));
    CloseHandle(event);
    CloseHandle(semaphore);
}

TEST_F(SyncTest, Mutex_IsRecursiveAndOwnedByOneThread)
{
    SetLastError(kJunkError);
    // Creating the mutex with initial ownership gives this thread depth 1. The wait below raises
    // it to 2, so it takes two releases to free it.
    HANDLE mutex = CreateMutexA(nullptr, TRUE, nullptr);
    ASSERT_NE(nullptr, mutex);
    EXPECT_EQ(DWORD(ERROR_SUCCESS), GetLastError());
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(mutex, 0));  // depth 2

    HANDLE other = StartThread([mutex] {
        const DWORD wait = WaitForSingleObject(mutex, 0);
        SetLastError(kJunkError);
        const BOOL released = ReleaseMutex(mutex);
        // The thread returns 1 only if it could neither take nor release the mutex while this
        // thread owns it. The error check also requires ERROR_NOT_OWNER.
        return wait == WAIT_TIMEOUT && !released && GetLastError() == ERROR_NOT_OWNER ? 1 : 0;
    });
    EXPECT_EQ(1u, JoinThread(other));

    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_TRUE(ReleaseMutex(mutex));
    SetLastError(kJunkError);
    // Depth is now 0, so a third release fails.
    EXPECT_FALSE(ReleaseMutex(mutex));
    EXPECT_EQ(DWORD(ERROR_NOT_OWNER), GetLastError());

    // The mutex is free now, so another thread can take it and release it.
    other = StartThread([mutex] {
        const DWORD wait = WaitForSingleObject(mutex, 0);
        ReleaseMutex(mutex);
        return wait;
    });
    EXPECT_EQ(WAIT_OBJECT_0, JoinThread(other));
    CloseHandle(mutex);
}

TEST_F(SyncTest, Mutex_OpenedByNameIsNotOwned)
{
    const std::string name = UniqueName("SyncTest.mutex");
    HANDLE owner = CreateMutexA(nullptr, FALSE, name.c_str());
    HANDLE thread = StartThread([&] {
        // Asking for initial ownership of an existing named mutex only opens it. The release below
        // is expected to fail because this thread is not the owner.
        HANDLE opened = CreateMutexA(nullptr, TRUE, name.c_str());
        // The error is read before ReleaseMutex, which would overwrite it.
        const DWORD err = GetLastError();
        const BOOL released = ReleaseMutex(opened);  // not the owner
        CloseHandle(opened);
        return err == ERROR_ALREADY_EXISTS && !released ? 1 : 0;
    });
    EXPECT_EQ(1u, JoinThread(thread));
    CloseHandle(owner);
}

TEST_F(SyncTest, Mutex_OwnerEndingAbandonsIt)
{
    HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    for (const BOOL viaMultiple : {FALSE, TRUE}) {
        SCOPED_TRACE(viaMultiple ? "WaitForMultipleObjects" : "WaitForSingleObject");
        // The thread takes the mutex twice and ends without releasing. This happens on both
        // passes, which works because each pass ends with the mutex fully released.
        HANDLE thread = StartThread([mutex] {
            WaitForSingleObject(mutex, INFINITE);
            WaitForSingleObject(mutex, INFINITE);  // depth 2, never released
            return DWORD(0);
        });
        // Joining first ensures the owner has ended before the abandonment is checked.
        JoinThread(thread);
        if (viaMultiple) {
            const HANDLE both[] = {event, mutex};
            // The manual-reset event at index 0 is unsignalled, so the mutex at index 1 is
            // reported as abandoned.
            EXPECT_EQ(WAIT_ABANDONED_0 + 1, WaitForMultipleObjects(2, both, FALSE, 0));
        } else {
            EXPECT_EQ(WAIT_ABANDONED, WaitForSingleObject(mutex, 0));
        }
        // The taker owns it (depth 1) and is told only once.
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(mutex, 0));
        // Depth is 2 here, from the abandoned take plus the poll above. So two releases succeed
        // and a third fails.
        EXPECT_TRUE(ReleaseMutex(mutex));
        EXPECT_TRUE(ReleaseMutex(mutex));
        EXPECT_FALSE(ReleaseMutex(mutex));
    }
    CloseHandle(event);
    CloseHandle(mutex);
}

TEST_F(SyncTest, Interlocked_ReturnsWhatWindowsReturns)
{
    volatile LONG value = 5;
    // Increment and decrement return the new value. Exchange, ExchangeAdd and CompareExchange
    // return the value held before the call.
    EXPECT_EQ(6, InterlockedIncrement(&value));
    EXPECT_EQ(5, InterlockedDecrement(&value));
    EXPECT_EQ(5, InterlockedExchange(&value, 9));
    EXPECT_EQ(9, InterlockedExchangeAdd(&value, 3));
    EXPECT_EQ(12, InterlockedCompareExchange(&value, 1, 7));  // no match: unchanged
    EXPECT_EQ(12, value);
    // The comparand now matches the current 12, so 1 is stored and the old 12 is returned.
    EXPECT_EQ(12, InterlockedCompareExchange(&value, 1, 12));
    EXPECT_EQ(1, value);
}

TEST_F(SyncTest, Interlocked_IncrementsFromManyThreadsAreNotLost)
{
    // Four threads add 20000 each, so any lost update leaves the total below 80000. The counter is
    // captured by reference and outlives the threads, because they are all waited on below.
    volatile LONG counter = 0;
    constexpr int kThreads = 4;
    constexpr int kEach = 20000;
    HANDLE threads[kThreads];
    for (HANDLE& t : threads)
        t = StartThread([&counter] {
            for (int i = 0; i < kEach; ++i)
                InterlockedIncrement(&counter);
            return DWORD(0);
        });
    // A wait-all on the thread handles returns only once every thread has finished its increments.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(kThreads, threads, TRUE, INFINITE));
    for (HANDLE t : threads)
        CloseHandle(t);
    EXPECT_EQ(kThreads * kEach, counter);
}

}  // namespace
