// ZtDMThreadManager, ZtDMThread and ZtDMSleep (Win32 caller; user mode,
// both builds): the device manager library's instance of the shared
// thread layer, with its own singleton, id counter and kill guard.

#include "ztdmthread.h"

#include <ztthreadcorewin.h>

template class ZtThreadManagerCore<ZtDMThreadManager, ZtDMThreadManagerTraits>;
template class ZtThreadCore<ZtDMThreadManager>;

void ZtDMThread::SetPriority(uint32_t level)
{
    if (IsRunning())
        ZtDMThreadManager::GetInstance()->SetPriority(GetId(), level);
}

void ZtDMSleep(uint32_t ms)
{
    Sleep(ms);
}
