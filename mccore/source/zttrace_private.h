// What the trace sources share inside the core library (both builds):
// the Win32 side of the trace output (source/win32/zttracewin.cpp) and the
// trace log's state (source/zttracelog.cpp), used by source/zttrace.cpp.
//
// Threads: as zttrace.h. The flags that tracing threads share are
// SharedFlags: read and written whole through the interlocked functions.
#ifndef ZTTRACE_PRIVATE_H
#define ZTTRACE_PRIVATE_H

#include "zttypes.h"

namespace zttrace {

// Debugger output (OutputDebugStringW). text is never null.
void WriteDebugger(const ZtWCHAR* text);
// Writes length units of text to the held console in the level's colour;
// nothing when no console is held.
void WriteToConsole(const ZtWCHAR* text, ZtUINT32 length, ZtUINT32 level);
ZtUINT32 CurrentThreadId();
void Pause(ZtUINT32 milliseconds);

// A flag that any thread may read and write at any time. Every access goes
// through the interlocked functions (win32/zttracewin.cpp). Constant-
// initialised, so it holds its initial value before any static constructor
// can trace.
class SharedFlag {
public:
    constexpr explicit SharedFlag(bool initial) : fValue(initial ? 1 : 0) {}
    bool Get();
    void Set(bool value);
    // Sets value; returns the value before, in the same step.
    bool Exchange(bool value);

private:
    SharedFlag(const SharedFlag&) = delete;
    SharedFlag& operator=(const SharedFlag&) = delete;

    ZtINT32 fValue;  // 0 or 1; only through the interlocked functions.
};

// Set by the first successful OpenTraceLog and never cleared.
bool IsLogRegistered();
// Copy to the debugger and console (OpenTraceLog may turn it off).
bool IsDebuggerCopyOn();

}  // namespace zttrace

#endif  // ZTTRACE_PRIVATE_H
