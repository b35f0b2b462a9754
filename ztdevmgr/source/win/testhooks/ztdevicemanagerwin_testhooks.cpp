// Test hooks of ZtDeviceManagerWin (host tests only; in the library
// ztdevmgr_test_hooks, which the product does not link).

#include "ztdevicemanagerwin.h"

void ZtDeviceManagerWin::SetMonitorTimeouts(uint32_t startMs, uint32_t stopMs)
{
    ZtDMLock control(fControlLock);
    fStartTimeoutMs = startMs;
    fStopTimeoutMs = stopMs;
}
