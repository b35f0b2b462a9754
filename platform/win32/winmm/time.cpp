// time.cpp (host only): winmm's system time.
#include "../kernel32/kernel32_private.h"

#include <mmsystem.h>

#include <time.h>

// timeGetTime (winmm)
// Milliseconds since Windows started; wraps after 49.7 days. Never fails.
// Host only: from CLOCK_MONOTONIC at full millisecond resolution, as if
// timeBeginPeriod(1) were in force.
DWORD WINAPI timeGetTime(void)
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return DWORD(uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u);
}
