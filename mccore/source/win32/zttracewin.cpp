// Trace output, Win32 side (core library, user mode, both builds): the
// debugger copy, the colour console, thread id and pause, the performance
// counter and the stopwatch.

#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "ztinterlockedwin.h"
#include "zttrace.h"
#include "zttrace_private.h"

namespace {

// Console text attributes by trace level (FOREGROUND_GREEN, _RED, and the
// three together for grey).
const WORD kConsoleNote = 2;
const WORD kConsoleError = 4;
const WORD kConsolePlain = 7;

// The standard error handle of the console this library allocated; null
// when none is held.
HANDLE gConsole = nullptr;

uint64_t gPerfFrequency = 0;  // Counts a second; 0 until queried.
int64_t gTimerStart = 0;
ZtINT32 gTimerNumber = 0;

}  // namespace

namespace zttrace {

bool SharedFlag::Get()
{
    return ZtInterlockedRead(&fValue) != 0;
}

void SharedFlag::Set(bool value)
{
    InterlockedExchange(ZtAsLong(&fValue), value ? 1 : 0);
}

bool SharedFlag::Exchange(bool value)
{
    return InterlockedExchange(ZtAsLong(&fValue), value ? 1 : 0) != 0;
}

void WriteDebugger(const ZtWCHAR* text)
{
    OutputDebugStringW(reinterpret_cast<LPCWSTR>(text));
}

void WriteToConsole(const ZtWCHAR* text, ZtUINT32 length, ZtUINT32 level)
{
    HANDLE console = gConsole;
    if (!console)
        return;
    SetConsoleTextAttribute(console, level == 1 ? kConsoleNote : level == 2 ? kConsoleError : kConsolePlain);
    DWORD written = 0;
    WriteConsoleW(console, reinterpret_cast<const WCHAR*>(text), length, &written, nullptr);
}

ZtUINT32 CurrentThreadId()
{
    return GetCurrentThreadId();
}

void Pause(ZtUINT32 milliseconds)
{
    Sleep(milliseconds);
}

}  // namespace zttrace

void OpenConsole()
{
    if (gConsole)
        return;
    // AllocConsole fails when the process has a console already; its
    // standard error handle serves as well then.
    AllocConsole();
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (err != INVALID_HANDLE_VALUE)
        gConsole = err;
}

void CloseConsole()
{
    if (!gConsole)
        return;
    gConsole = nullptr;
    FreeConsole();
}

void* GetConsoleHandle()
{
    return gConsole;
}

void RegisterConsoleClose()
{
    if (gConsole)
        atexit(CloseConsole);
}

uint64_t GetPerfFrequency()
{
    if (!gPerfFrequency) {
        LARGE_INTEGER f;
        if (QueryPerformanceFrequency(&f))
            gPerfFrequency = uint64_t(f.QuadPart);
    }
    return gPerfFrequency;
}

int64_t GetPerfCounter()
{
    LARGE_INTEGER c;
    c.QuadPart = 0;
    QueryPerformanceCounter(&c);
    return c.QuadPart;
}

float PerfCountsToSeconds(int64_t start, int64_t end)
{
    const uint64_t frequency = GetPerfFrequency();
    return frequency ? float(double(end - start) / double(frequency)) : 0.0f;
}

void TimerStart()
{
    GetPerfFrequency();
    ++gTimerNumber;
    Trace(1, "Timer started (%d)\n", int(gTimerNumber));
    gTimerStart = GetPerfCounter();
}

void TimerEnd()
{
    const int64_t now = GetPerfCounter();
    // Queried here too: a TimerEnd without TimerStart must not divide by 0.
    const uint64_t frequency = GetPerfFrequency();
    const double seconds = frequency ? double(now - gTimerStart) / double(frequency) : 0.0;
    char text[100];
    snprintf(text, sizeof(text), "Timer Ended (%d): %f sec\n", int(gTimerNumber), seconds);
    Trace(text, 1);
}
