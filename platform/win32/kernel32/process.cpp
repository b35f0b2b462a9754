// process.cpp (host only): the current process: ExitProcess, its pseudo
// handle and id.
#include "kernel32_private.h"

#include <cstdio>
#include <unistd.h>

// ExitProcess (kernel32)
// Ends the process with uExitCode. Does not return.
// Host only: flushes C stdio streams, then _exit: no atexit handlers or
// static destructors run (Windows runs DLL detach routines), so a process
// ends at once, as product code expects after a fatal report.
void WINAPI ExitProcess(UINT uExitCode)
{
    fflush(nullptr);
    _exit(int(uExitCode));
}

// GetCurrentProcess (kernel32)
// Returns the pseudo handle (HANDLE)-1 that stands for the calling process
// (the value of INVALID_HANDLE_VALUE, as on Windows).
HANDLE WINAPI GetCurrentProcess(void)
{
    return ZTW_CURRENT_PROCESS;
}

// GetCurrentProcessId (kernel32)
// Returns the process id. Host only: the POSIX pid.
DWORD WINAPI GetCurrentProcessId(void)
{
    return DWORD(getpid());
}
