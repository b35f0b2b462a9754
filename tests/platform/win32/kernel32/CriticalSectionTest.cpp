// CriticalSectionTest.cpp (host only): re-entrant critical sections.
#include "PlatformTest.h"

using namespace zttest;

namespace {

class CriticalSectionTest : public PlatformTest {};

// TryEnter from another thread: whether the section is free for it.
bool FreeForOtherThread(CRITICAL_SECTION* cs)
{
    // The thread leaves the section at once if it got in, so the caller's ownership is unchanged.
    // The result is 1 only if entry succeeded.
    HANDLE thread = StartThread([cs] {
        if (!TryEnterCriticalSection(cs))
            return DWORD(0);
        LeaveCriticalSection(cs);
        return DWORD(1);
    });
    return JoinThread(thread) == 1;
}

TEST_F(CriticalSectionTest, Owner_ReentersAndMustLeaveAsOftenAsItEntered)
{
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    // TryEnter by the owner succeeds and counts as one more entry, which makes three, so
    // RecursionCount is 3.
    EXPECT_TRUE(TryEnterCriticalSection(&cs));
    EnterCriticalSection(&cs);
    EXPECT_EQ(3, cs.RecursionCount);
    // OwningThread holds the owner's thread id cast to a HANDLE.
    EXPECT_EQ(reinterpret_cast<HANDLE>(uintptr_t(GetCurrentThreadId())), cs.OwningThread);
    EXPECT_FALSE(FreeForOtherThread(&cs));
    LeaveCriticalSection(&cs);
    LeaveCriticalSection(&cs);
    // After two of the three leaves, the section is still owned.
    EXPECT_FALSE(FreeForOtherThread(&cs));
    LeaveCriticalSection(&cs);
    // The last leave clears the owner, and only then can another thread enter.
    EXPECT_EQ(nullptr, cs.OwningThread);
    EXPECT_TRUE(FreeForOtherThread(&cs));
    DeleteCriticalSection(&cs);
}

TEST_F(CriticalSectionTest, Sections_ExcludeEachOtherAcrossThreads)
{
    struct Shared {
        CRITICAL_SECTION cs;
        long counter = 0;  // Guarded by cs; deliberately not atomic.
    } shared;
    // The spin count is 4000. The call returns TRUE.
    EXPECT_TRUE(InitializeCriticalSectionAndSpinCount(&shared.cs, 4000));
    constexpr int kThreads = 4;
    constexpr int kEach = 20000;
    HANDLE threads[kThreads];
    for (HANDLE& t : threads)
        t = StartThread([&shared] {
            for (int i = 0; i < kEach; ++i) {
                EnterCriticalSection(&shared.cs);
                EnterCriticalSection(&shared.cs);
                shared.counter = shared.counter + 1;
                LeaveCriticalSection(&shared.cs);
                LeaveCriticalSection(&shared.cs);
            }
            return DWORD(0);
        });
    EXPECT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(kThreads, threads, TRUE, INFINITE));
    for (HANDLE t : threads)
        CloseHandle(t);
    EXPECT_EQ(kThreads * kEach, shared.counter);
    DeleteCriticalSection(&shared.cs);
}

}  // namespace
