// error.cpp (host only): the per-thread last error.
#include "kernel32_private.h"

namespace {
thread_local DWORD tLastError = ERROR_SUCCESS;
}

// GetLastError (kernel32)
// Returns the calling thread's last error code. Never fails.
DWORD WINAPI GetLastError(void)
{
    return tLastError;
}

// SetLastError (kernel32)
// Sets the calling thread's last error code. Never fails.
void WINAPI SetLastError(DWORD dwErrCode)
{
    tLastError = dwErrCode;
}
