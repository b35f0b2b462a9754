// ReportAssertion (core library, Win32 caller; user mode, both builds).
//
// The short form of the report: condition, source position and
// description, written to the debugger output and shown in an
// Abort/Retry/Ignore box.

#include "ztassert.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace {

const char kFormat[] =
    "**WARNING**: Assertion failed"
    "\n  Cond:  %s"
    "\n  File:  %s"
    "\n  Line:  %d"
    "\nDescriptions:\n%s";

// Shown when the report itself cannot be allocated.
const char kNoMemory[] = "**WARNING**: Assertion failed (no memory for the report)";

}  // namespace

void ReportAssertion(const char* condition, const char* file, int line, const char* description)
{
    // The report must not disturb the last error its caller may still read.
    const DWORD savedError = GetLastError();

    const char* cond = condition ? condition : "";
    const char* path = file ? file : "";
    const char* desc = description ? description : "";
    const int needed = snprintf(nullptr, 0, kFormat, cond, path, line, desc);
    char* text = (needed >= 0) ? static_cast<char*>(malloc(size_t(needed) + 1)) : nullptr;
    if (text) {
        snprintf(text, size_t(needed) + 1, kFormat, cond, path, line, desc);
    }
    const char* shown = text ? text : kNoMemory;

    OutputDebugStringA(shown);
    const int answer = MessageBoxA(nullptr, shown, "Assertion Failed!",
                                   MB_ABORTRETRYIGNORE | MB_ICONERROR | MB_TASKMODAL);
    free(text);

    if (answer == IDABORT) {
        // At once: no exit handlers, no destructors.
        ExitProcess(static_cast<UINT>(-1));
    }
    if (answer == IDRETRY && IsDebuggerPresent()) {
        DebugBreak();
    }
    SetLastError(savedError);
}
