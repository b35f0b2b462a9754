// process.cpp (host only): the current process: ExitProcess, its pseudo
// handle and id, whether it runs under WOW64.
#include "kernel32_private.h"

#include <ztmachine/Machine.h>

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

// IsWow64Process (kernel32)
// *Wow64Process := whether the process runs under WOW64, i.e. is a 32-bit
// process on a 64-bit Windows. Fails with FALSE and ERROR_INVALID_HANDLE
// for a handle that is not a process.
// Host only: the process stands for the 32-bit library's, so the answer is
// whether the machine is a 64-bit Windows (Machine::SetIs64BitOs); the
// only process handle is GetCurrentProcess()'s. A null Wow64Process fails
// with ERROR_NOACCESS (Windows faults).
BOOL WINAPI IsWow64Process(HANDLE hProcess, PBOOL Wow64Process)
{
    if (hProcess != ZTW_CURRENT_PROCESS) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!Wow64Process) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    *Wow64Process = ztm::Machine::Get().Is64BitOs() ? TRUE : FALSE;
    return TRUE;
}
