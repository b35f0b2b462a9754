// What the trace sources share inside the core library (both builds):
// the Win32 side of the trace output (source/win32/zttracewin.cpp) and the
// trace log's state (source/zttracelog.cpp), used by source/zttrace.cpp.
//
// Threads: as zttrace.h; the flags below are plain values read without a
// lock.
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

// Set by the first successful OpenTraceLog and never cleared.
bool IsLogRegistered();
// Copy to the debugger and console (OpenTraceLog may turn it off).
bool IsDebuggerCopyOn();

}  // namespace zttrace

#endif  // ZTTRACE_PRIVATE_H
