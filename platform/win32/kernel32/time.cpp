// time.cpp (host only): tick count and performance counter on the host's
// monotonic clock.
#include "kernel32_private.h"

#include <time.h>

namespace {

uint64_t MonotonicNanoseconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

// 10 MHz, the frequency Windows reports on most current machines.
constexpr LONGLONG kPerformanceFrequency = 10000000;

}  // namespace

// GetTickCount (kernel32)
// Milliseconds since the system started; wraps after 49.7 days. Never
// fails.
// Host only: from CLOCK_MONOTONIC, which excludes time suspended (Windows'
// count includes it).
DWORD WINAPI GetTickCount(void)
{
    return DWORD(MonotonicNanoseconds() / 1000000u);
}

// GetTickCount64 (kernel32)
// GetTickCount without the wrap.
ULONGLONG WINAPI GetTickCount64(void)
{
    return MonotonicNanoseconds() / 1000000u;
}

// QueryPerformanceCounter (kernel32)
// Stores the performance counter, in units of QueryPerformanceFrequency.
// Returns TRUE.
// Host only: a null pointer fails with FALSE and ERROR_NOACCESS (Windows
// faults).
BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount)
{
    if (!lpPerformanceCount) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    lpPerformanceCount->QuadPart = LONGLONG(MonotonicNanoseconds() / 100u);
    return TRUE;
}

// QueryPerformanceFrequency (kernel32)
// Stores the counter's frequency in counts per second: 10,000,000 here.
// Returns TRUE. Host only: null fails as in QueryPerformanceCounter.
BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency)
{
    if (!lpFrequency) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    lpFrequency->QuadPart = kPerformanceFrequency;
    return TRUE;
}
