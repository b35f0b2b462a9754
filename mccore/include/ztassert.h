// Assertion report of the core library (both builds, user mode).
//
// Every failed check of the core library and the MIDI bridge ends in
// ReportAssertion. Checks call it through ZT_REPORT, which exists in the
// debug configuration only (_DEBUG defined); the release configuration
// keeps each check and what its caller does next (throw, return an error)
// but no report. Beside it: the call-stack capture that the report and
// TraceCallStack share, and four pointer checks that report through it.
//
// Threads: any thread may report at any time; no lock is taken and two
// threads may show their boxes at once. The assertion mode and exit hook
// are plain process-wide values: set them before other threads report.

#ifndef ZTASSERT_H
#define ZTASSERT_H

#include <cstdint>

#include "zttypes.h"

// Builds the report (executable, condition, file, line, the text of the
// thread's last Win32 error, description and five call-stack lines),
// traces it at level 2 and then acts by the assertion mode:
//   0  box "Assertion Failed!" with Abort, Retry and Ignore. Abort: the
//      exit hook, then the process ends at once with exit code -1; Retry:
//      breaks into an attached debugger, then returns; Ignore: returns.
//   1  the same box with OK only, then the exit hook and the end.
//   3  the exit hook and the end, without a box.
//   other  returns after the trace.
// The thread's last error is the same after the call as before it.
// condition, file and description are UTF-8, may be null, and are borrowed
// for the call only.
void ReportAssertion(const char* condition, const char* file, int line, const char* description);

#if defined(_DEBUG)
#define ZT_REPORT(condText, description) ReportAssertion((condText), __FILE__, __LINE__, (description))
#else
#define ZT_REPORT(condText, description) ((void)0)
#endif

// Assertion modes (see ReportAssertion).
enum : ZtUINT32 {
    kZtAssertModeBox = 0,
    kZtAssertModeOkThenExit = 1,
    kZtAssertModeExit = 3,
};

typedef void (*ZtAssertExitHook)();

// Store the value and return it. Initially mode 0 and no hook.
ZtUINT32 SetAssertMode(ZtUINT32 mode);
ZtAssertExitHook SetAssertExitHook(ZtAssertExitHook hook);

// Fills n call-stack entries. frame counts frames to skip: 0 makes the
// first entry the return address of the function that calls
// CaptureCallStack (an address in its caller). addresses (n entries) and
// names (n buffers of nameLen units, entry i at names + i * nameLen) may
// each be null. A name is the path of the module holding the address; a
// path longer than nameLen - 1 units is kept as "..." and its last
// nameLen - 4 units. Entries past the end of the walk get address 0 and an
// empty name.
void CaptureCallStack(ZtUINT32 frame, uintptr_t* addresses, ZtWCHAR* names, ZtUINT32 n, ZtUINT32 nameLen);

// Traces title, "Callstack:\n" and five lines "\t<module>:0x<address>\n"
// from the caller's frame, as one text at level. title may be null.
void TraceCallStack(const char* title, ZtUINT32 level);

// Pointer checks: when the test fails, ReportAssertion with the condition
// "Bad Read Pointer found! 0x<pointer> (<size> bytes)" (Write, Read/Write
// likewise; "Bad Code Pointer found! 0x<pointer>") and the caller's file,
// line and description. Return true when the memory passed the test. The
// memory is probed without touching it, so a bad pointer never faults.
// A size of 0 always passes, as the system's checks answer.
bool CheckReadPtr(const void* pointer, ZtUINT32 size, const char* file, int line, const char* description);
bool CheckWritePtr(void* pointer, ZtUINT32 size, const char* file, int line, const char* description);
bool CheckReadWritePtr(void* pointer, ZtUINT32 size, const char* file, int line, const char* description);
bool CheckCodePtr(const void* pointer, const char* file, int line, const char* description);

#endif  // ZTASSERT_H
