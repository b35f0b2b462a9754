// DMReportAssertion (Win32 caller; user mode, both builds).

#include "ztdmassert.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "ztdmtrace.h"

namespace {

const char kHeadFormat[] =
    "**WARNING**: Assertion failed in: %-128.128s\n"
    "\tCond:\t%-128.128s\n"
    "\tFile:\t%-128.128s\n"
    "\tLine:\t%-32d\n"
    "\tWin32:\t%-128.128s\n"
    "\tDescriptions:\n";
// The head takes at most 627 characters; the description and "\n" come on
// top of this, so the buffer always holds the whole report.
const size_t kReportFixed = 1024;
const DWORD kExePathChars = MAX_PATH;
const DWORD kMessageChars = 128;  // 127 and the terminator.

}  // namespace

void DMReportAssertion(const char* condition, const char* file, int32_t line, const char* description)
{
    // First: every call below may change it, and the caller may still read it.
    const DWORD savedError = GetLastError();

    const size_t descLength = description ? strlen(description) : 0;
    char* report = static_cast<char*>(malloc(descLength + kReportFixed));
    if (report) {
        char exePath[kExePathChars + 1];
        const DWORD exeLength = GetModuleFileNameA(nullptr, exePath, kExePathChars);
        if (exeLength == 0 || exeLength >= kExePathChars)
            exePath[0] = 0;
        char message[kMessageChars];
        if (!FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, savedError,
                            MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), message, kMessageChars, nullptr))
            message[0] = 0;

        int length =
            wsprintfA(report, kHeadFormat, exePath, condition ? condition : "", file ? file : "", int(line), message);
        if (length < 0)
            length = 0;
        if (description)
            memcpy(report + length, description, descLength);
        report[size_t(length) + descLength] = '\n';
        report[size_t(length) + descLength + 1] = 0;

        DMTrace(report, kZtDMTraceError);

        const int answer =
            MessageBoxA(GetActiveWindow(), report, "Assertion Failed!", MB_ABORTRETRYIGNORE | MB_ICONERROR);
        if (answer == IDABORT)
            ExitProcess(static_cast<UINT>(-1));
        if (answer == IDRETRY && IsDebuggerPresent())
            DebugBreak();
        free(report);
    }
    SetLastError(savedError);
}
