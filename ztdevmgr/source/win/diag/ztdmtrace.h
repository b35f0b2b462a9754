// ztdmtrace.h: the device manager library's own diagnostics (user mode,
// both builds): DMTrace and DMTraceAt (8-bit text to the debugger output
// and, when one is set, a console), DMTraceHexDump, and DMLog, the
// manager's log lines, which go to a sink function only (none is set in
// the product; tests set one). The library does not use the core
// library's trace.
//
// Levels: 0 plain, 1 note, 2 error. The console colours by level; the
// debugger output ignores it; DMLog hands it to its sink.
//
// Threads: any thread may call any routine; no lock is taken. The
// line-start flag, the console handle, the sink and its context are read
// and written with the interlocked calls, so they may change while other
// threads trace; lines of different threads may interleave and the prefix
// may land before another thread's text. A sink changed while another
// thread logs may be called once with the other sink's context: set the
// sink before other threads log.
#ifndef ZTDMTRACE_H
#define ZTDMTRACE_H

#include <cstdint>

enum : uint32_t {
    kZtDMTracePlain = 0,
    kZtDMTraceNote = 1,
    kZtDMTraceError = 2,
};

// Writes text to the debugger output, preceded by "ZtDM: " when the
// previous text held a line feed (or this is the process's first); then,
// when a console handle is set, to the console in the level's colour
// (1 green, 2 red, others grey). A null or empty text writes nothing.
void DMTrace(const char* text, uint32_t level);

// DMTrace of "<file> (<line>) : <text>". Null texts count as empty.
void DMTraceAt(const char* text, uint32_t level, const char* file, int32_t line);

// Traces at level 0, one text per line: "(<pointer, 16 hex digits>) ",
// the title and "\n" (or "Buffer dump:\n" without a title or with one of
// 255 bytes or more), then "<null>\n" for null data, else rows of 16
// bytes: "<offset, 4 hex digits>: ", "XX " per byte (a short last row
// padded with three blanks per missing byte), a blank, the bytes as
// printable ASCII ('.' for others) and "\n". Dumps above 512 bytes pause
// 10 ms after each full row. The data must be readable for length bytes.
void DMTraceHexDump(const char* title, const void* data, uint32_t length);

// Stores the console handle that DMTrace also writes to (null: none) and
// returns it. Borrowed; must stay open while set.
void* SetDMConsoleHandle(void* console);

// The log sink: called with one formatted line, its level and the context
// given to SetDMLogSink. It runs on the logging thread, often with the
// manager lock held: it must not wait for other threads.
typedef void (*ZtDMLogSink)(const char* text, int32_t level, void* context);

// Sets (or with null clears) the sink of DMLog. The product sets none.
void SetDMLogSink(ZtDMLogSink sink, void* context);

// One log line: without a sink nothing happens (the text is not even
// formatted). Otherwise the text is formatted into 1024 bytes; a text that
// cannot be formatted or needs more than 1023 characters reaches the sink
// as "vsnprintf buffer overflow!".
void DMLog(int32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Trace with the caller's source position; debug configuration only.
#if defined(_DEBUG)
#define ZTDM_TRACE_AT(text, level) DMTraceAt((text), (level), __FILE__, __LINE__)
#define ZTDM_TRACE(text, level) DMTrace((text), (level))
#else
#define ZTDM_TRACE_AT(text, level) ((void)0)
#define ZTDM_TRACE(text, level) ((void)0)
#endif

#endif  // ZTDMTRACE_H
