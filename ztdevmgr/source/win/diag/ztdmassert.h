// ztdmassert.h: the device manager library's assertion report (user mode,
// both builds). Simpler than the core library's: no call stack, no mode,
// no exit hook; the report goes through DMTrace.
//
// Threads: any thread; no lock. Two threads may show their boxes at once.
#ifndef ZTDMASSERT_H
#define ZTDMASSERT_H

#include <cstdint>

// Builds the report
//   "**WARNING**: Assertion failed in: <exe>\n\tCond:\t<condition>\n"
//   "\tFile:\t<file>\n\tLine:\t<line>\n\tWin32:\t<last error text>\n"
//   "\tDescriptions:\n<description>\n"
// (each text field cut and blank-padded to 128 characters, the line
// number padded to 32), traces it at level 2 and shows it in a box
// "Assertion Failed!" with Abort (the process ends at once with exit code
// -1, no exit handlers), Retry (breaks into an attached debugger, then
// returns) and Ignore (returns). The thread's last error is unchanged.
// Every argument may be null; the texts are 8-bit and borrowed.
void DMReportAssertion(const char* condition, const char* file, int32_t line, const char* description);

// A report with the caller's source position, or with a given one;
// debug configuration only.
#if defined(_DEBUG)
#define ZTDM_REPORT(condText, description) DMReportAssertion((condText), __FILE__, __LINE__, (description))
#define ZTDM_REPORT_AT(condText, file, line, description) DMReportAssertion((condText), (file), (line), (description))
#else
#define ZTDM_REPORT(condText, description) ((void)0)
#define ZTDM_REPORT_AT(condText, file, line, description) ((void)0)
#endif

#endif  // ZTDMASSERT_H
