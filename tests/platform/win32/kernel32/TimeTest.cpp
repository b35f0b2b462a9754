// TimeTest.cpp (host only): tick count, performance counter, timeGetTime.
#include "PlatformTest.h"

#include <mmsystem.h>

using namespace zttest;

namespace {

class TimeTest : public PlatformTest {};

TEST_F(TimeTest, PerformanceFrequency_IsTenMegahertz)
{
    LARGE_INTEGER frequency;
    frequency.QuadPart = 0;
    ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
    EXPECT_EQ(10000000, frequency.QuadPart);
}

TEST_F(TimeTest, Clocks_NeverGoBackAndCoverTimedOutWait)
{
    // Lower bounds only: a timed-out wait of 20 ms lets every clock advance
    // at least that far (no upper bound: the host may be slow).
    HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    LARGE_INTEGER c0, c1;
    QueryPerformanceCounter(&c0);
    const DWORD tick0 = GetTickCount();
    const DWORD mm0 = timeGetTime();
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(never, 20));
    QueryPerformanceCounter(&c1);
    EXPECT_GE(c1.QuadPart - c0.QuadPart, 20 * 10000);
    EXPECT_GE(DWORD(GetTickCount() - tick0), 20u);
    EXPECT_GE(DWORD(timeGetTime() - mm0), 20u);

    LONGLONG last = c1.QuadPart;
    for (int i = 0; i < 1000; ++i) {
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        ASSERT_GE(now.QuadPart, last);
        last = now.QuadPart;
    }
    CloseHandle(never);
}

}  // namespace
