// HandleTest.cpp (host only): the handle table: CloseHandle,
// DuplicateHandle, handle values.
#include "PlatformTest.h"

using namespace zttest;

namespace {

class HandleTest : public PlatformTest {};

// Sixteen handles are held open at once, so the checks cover more than the first value the table
// hands out.
TEST_F(HandleTest, Handles_AreSmallMultiplesOfFour)
{
    // Wire formats carry handles in 32 bits.
    HANDLE handles[16];
    for (HANDLE& h : handles) {
        h = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        const uintptr_t value = reinterpret_cast<uintptr_t>(h);
        EXPECT_NE(0u, value);
        EXPECT_EQ(0u, value % 4);
        EXPECT_LE(value, 0xFFFFFFFFu);
        EXPECT_NE(INVALID_HANDLE_VALUE, h);
    }
    for (HANDLE h : handles)
        EXPECT_TRUE(CloseHandle(h));
}

TEST_F(HandleTest, CloseHandle_FailsForHandleNotOpen)
{
    HANDLE closed = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    EXPECT_TRUE(CloseHandle(closed));
    // The bad handles are null, a handle just closed, a large value never handed out, and 6, which
    // is not a multiple of four. Each must fail with ERROR_INVALID_HANDLE.
    const HANDLE bad[] = {nullptr, closed, reinterpret_cast<HANDLE>(uintptr_t(0x40000000)),
                          reinterpret_cast<HANDLE>(uintptr_t(6))};
    for (HANDLE h : bad) {
        SCOPED_TRACE(h);
        SetLastError(kJunkError);
        EXPECT_FALSE(CloseHandle(h));
        EXPECT_EQ(DWORD(ERROR_INVALID_HANDLE), GetLastError());
    }
    // Pseudo handles close with no effect.
    EXPECT_TRUE(CloseHandle(GetCurrentProcess()));
    // The pseudo handle for the current thread still works after CloseHandle, and GetThreadId
    // resolves it to this thread.
    EXPECT_TRUE(CloseHandle(GetCurrentThread()));
    EXPECT_EQ(GetCurrentThreadId(), GetThreadId(GetCurrentThread()));
}

TEST_F(HandleTest, DuplicateHandle_KeepsObjectAliveAfterOriginalCloses)
{
    // The event is manual-reset and starts unsignalled, so a successful zero-timeout wait proves
    // that SetEvent reached it.
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE copy = nullptr;
    ASSERT_TRUE(
        DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS));
    EXPECT_NE(event, copy);
    EXPECT_TRUE(SetEvent(event));
    EXPECT_TRUE(CloseHandle(event));
    // The copy still reaches the event after the original handle is closed.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(copy, 0));

    // DUPLICATE_CLOSE_SOURCE moves the handle.
    HANDLE moved = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), copy, GetCurrentProcess(), &moved, 0, FALSE,
                                DUPLICATE_SAME_ACCESS | DUPLICATE_CLOSE_SOURCE));
    SetLastError(kJunkError);
    // The close flag has already closed copy, so closing it again fails.
    EXPECT_FALSE(CloseHandle(copy));
    EXPECT_EQ(DWORD(ERROR_INVALID_HANDLE), GetLastError());
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(moved, 0));
    EXPECT_TRUE(CloseHandle(moved));
}

TEST_F(HandleTest, DuplicateHandle_FailsForBadHandles)
{
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE out = nullptr;
    SetLastError(kJunkError);
    EXPECT_FALSE(
        DuplicateHandle(GetCurrentProcess(), nullptr, GetCurrentProcess(), &out, 0, FALSE, DUPLICATE_SAME_ACCESS));
    EXPECT_EQ(DWORD(ERROR_INVALID_HANDLE), GetLastError());
    // Only the current process exists for handles.
    SetLastError(kJunkError);
    // The source-process argument is an event handle, not the current process, so the duplicate is
    // refused.
    EXPECT_FALSE(DuplicateHandle(event, event, GetCurrentProcess(), &out, 0, FALSE, DUPLICATE_SAME_ACCESS));
    EXPECT_EQ(DWORD(ERROR_INVALID_HANDLE), GetLastError());
    CloseHandle(event);
}

}  // namespace
