// Trace output of the core library (both builds, user mode).
//
// One trace call fans a text out to the registered sinks, the trace log
// file, the debugger output (debug configuration only) and a colour
// console. Levels: 0 plain (dumps and ordinary lines), 1 note, 2 error;
// only the console uses the level itself (green, red, grey), sinks receive
// it. Beside them: TraceAt (a line stamped with source position and
// thread), TraceHexDump, a stopwatch and performance-counter helpers.
//
// Threads: any thread may trace. The sink list, the prefix and the console
// handle are read without a lock, so add and remove sinks, set the prefix
// and open or close the console while no other thread traces; the flags
// (line start, debugger copy, log opened) are shared through the
// interlocked functions. The trace log has its own lock: WriteTraceLog,
// OpenTraceLog and CloseTraceLog may race with each other and with tracing
// threads. The sink list and the log lock are never destroyed, so threads
// may trace while the process exits.

#ifndef ZTTRACE_H
#define ZTTRACE_H

#include <cstdint>

#include "zttypes.h"

#if defined(__GNUC__)
#define ZT_TRACE_PRINTF(fmt, args) __attribute__((format(gnu_printf, fmt, args)))
#else
#define ZT_TRACE_PRINTF(fmt, args)
#endif

// Trace levels.
enum : ZtUINT32 {
    kZtTracePlain = 0,
    kZtTraceNote = 1,
    kZtTraceError = 2,
};

// A destination for trace texts that an application registers with
// AddTraceSink. The library implements none and never deletes one.
// Threads: Trace is called on whichever thread traces, without a lock.
class ZtTraceSink {
public:
    virtual ~ZtTraceSink() {}
    // text: UTF-8, never null or empty; borrowed for the call only.
    virtual void Trace(const char* text, ZtUINT32 level) = 0;
};

// UTF-8 text at a level. A null or empty text writes nothing.
void Trace(const char* text, ZtUINT32 level);
// printf-style form: formats (C99 rules; any length) and traces the result.
void Trace(ZtUINT32 level, const char* format, ...) ZT_TRACE_PRINTF(2, 3);
// Wide text at a level. A null or empty text writes nothing.
void TraceW(const ZtWCHAR* text, ZtUINT32 level);

// Traces "<file> (<line>) : thread: <id> <text>". text and file may be null
// (traced as empty).
void TraceAt(const char* text, ZtUINT32 level, const char* file, int line);

// Hex dump at level 0, one trace text per line: the data pointer, the
// title (or "Buffer dump:" when it is null or 255 bytes or longer), then
// rows of 16 bytes with offset, hex and ASCII columns. A null data gives
// "<null>"; data that is not readable is reported (CheckReadPtr) and then
// not dumped. Dumps longer than 512 bytes pause 10 ms after each full row,
// so a slow debugger output keeps up.
void TraceHexDump(const char* title, const void* data, ZtUINT32 length);

// Sinks. The list does not own them: a sink must stay alive until removed.
// Adding a registered sink or removing an unregistered one does nothing.
void AddTraceSink(ZtTraceSink* sink);
void RemoveTraceSink(ZtTraceSink* sink);

// Sets the text written to the debugger before each text that starts a
// line (at most 254 units are kept). Null or empty clears it.
void SetTracePrefix(const char* prefix);

// Opens (creates or empties) the scrambled trace log at path (UTF-8),
// closing an open one first. debuggerOutput false stops the debugger and
// console copies from now on. Returns true when the log is open; on
// failure the log stays closed. The first successful open registers
// CloseTraceLog to run at process exit.
bool OpenTraceLog(bool debuggerOutput, const char* path);
void CloseTraceLog();
// Scrambles text into the open log (at most 2048 bytes of it; the rest is
// dropped). Nothing when no log is open. Called by TraceW.
void WriteTraceLog(const char* text);
// The log's scrambler, for reading a log back: the key at each open, and
// the inverse of the scrambling (in place; key carries on between calls
// exactly as it does while writing).
ZtUINT8 GetTraceLogKeyStart();
void UnscrambleTraceLog(unsigned char* data, ZtUINT32 length, ZtUINT8* key);

// Console: OpenConsole allocates a console for the process when none is
// held and keeps its standard error handle; CloseConsole forgets it and
// frees the console. GetConsoleHandle gives the held handle (a Win32
// HANDLE) or null. RegisterConsoleClose makes CloseConsole run at process
// exit when a console is held.
void OpenConsole();
void CloseConsole();
void* GetConsoleHandle();
void RegisterConsoleClose();

// Stopwatch: TimerStart traces "Timer started (<n>)" at level 1 with a new
// stopwatch number; TimerEnd traces "Timer Ended (<n>): <s> sec" with the
// seconds since the last TimerStart. One stopwatch per process.
void TimerStart();
void TimerEnd();

// Performance counter (QueryPerformanceCounter): the frequency (counts a
// second, queried once and cached), the current count, and the seconds
// between two counts.
uint64_t GetPerfFrequency();
int64_t GetPerfCounter();
float PerfCountsToSeconds(int64_t start, int64_t end);

#endif  // ZTTRACE_H
