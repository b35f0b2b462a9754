// debug.cpp (host only): debugger output and debugger presence, backed by
// the simulated machine's debugger (ztm::Machine).
#include "kernel32_private.h"

#include <ztmachine/Machine.h>

// OutputDebugStringA (kernel32)
// Sends a string to the debugger. Never fails; null sends nothing.
// Host only: the machine's debugger-output sink captures the text (tests
// read it with ztm::Machine::DebugOutput); it reaches stderr only when the
// machine echoes it.
void WINAPI OutputDebugStringA(LPCSTR lpOutputString)
{
    if (lpOutputString)
        ztm::Machine::Get().AppendDebugOutput(lpOutputString);
}

// OutputDebugStringW (kernel32)
// OutputDebugStringA for UTF-16 text.
// Host only: the sink holds it as UTF-8 (Windows converts to the ANSI
// code page, losing what it cannot represent).
void WINAPI OutputDebugStringW(LPCWSTR lpOutputString)
{
    if (lpOutputString)
        ztm::Machine::Get().AppendDebugOutput(ztw::ToUtf8(lpOutputString));
}

// IsDebuggerPresent (kernel32)
// Returns TRUE when a user-mode debugger is attached to the process.
// Host only: answers the machine's setting (default FALSE), not whether
// gdb is attached, so tests choose which path product code takes.
BOOL WINAPI IsDebuggerPresent(void)
{
    return ztm::Machine::Get().IsDebuggerPresent() ? TRUE : FALSE;
}

// DebugBreak (kernel32)
// Windows raises a breakpoint exception (the debugger stops; without one
// the process normally dies).
// Host only: counts the break in the machine (ztm::Machine::DebugBreakCount)
// and returns, so a test can see that product code asked to break.
void WINAPI DebugBreak(void)
{
    ztm::Machine::Get().RecordDebugBreak();
}
