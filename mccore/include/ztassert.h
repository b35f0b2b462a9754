// Assertion report of the core library (both builds).
//
// Every failed check of the core library ends in ReportAssertion. The
// checks call it through ZT_REPORT, which exists in the debug configuration
// only (_DEBUG defined); the release configuration (NDEBUG) keeps each check
// and what its caller does next (throw, return an error) but no report.
//
// Threads: any thread may report at any time; no lock is taken and two
// threads may show their boxes at once.

#ifndef ZTASSERT_H
#define ZTASSERT_H

// Writes a report naming the condition, the source position and the
// description to the debugger output and asks the user, in a task-modal box
// titled "Assertion Failed!", to abort, retry or ignore. Abort ends the
// process at once with exit code -1; Retry breaks into an attached debugger
// and then returns; Ignore returns. The thread's last error is the same
// after the call as before it. condition, file and description are UTF-8
// and may be null; all are borrowed for the call only.
void ReportAssertion(const char* condition, const char* file, int line, const char* description);

#if defined(_DEBUG)
#define ZT_REPORT(condText, description) ReportAssertion((condText), __FILE__, __LINE__, (description))
#else
#define ZT_REPORT(condText, description) ((void)0)
#endif

#endif  // ZTASSERT_H
