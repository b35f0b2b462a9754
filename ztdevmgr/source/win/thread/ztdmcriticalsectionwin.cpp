// ZtDMCriticalSection (Win32 caller; user mode, both builds).
//
// Each Enter/TryEnter/Leave also tells the device manager thread
// manager's kill guard, so a managed thread is never terminated while it
// holds (or waits for) one of these sections (see ztthreadcore.h).

#include "ztdmcriticalsection.h"

#include <windows.h>

#include "ztdmthread.h"

namespace {

// Enter calls blocked on an owned section, over all sections.
LONG gBlockedEnters = 0;

CRITICAL_SECTION* Section(void* section)
{
    return static_cast<CRITICAL_SECTION*>(section);
}

}  // namespace

ZtDMCriticalSection::ZtDMCriticalSection() : fSection(new CRITICAL_SECTION)
{
    InitializeCriticalSection(Section(fSection));
}

ZtDMCriticalSection::~ZtDMCriticalSection()
{
    DeleteCriticalSection(Section(fSection));
    delete Section(fSection);
}

void ZtDMCriticalSection::Enter()
{
    ZtDMThreadManager::OnLockEntering();
    if (TryEnterCriticalSection(Section(fSection)))
        return;
    InterlockedIncrement(&gBlockedEnters);
    EnterCriticalSection(Section(fSection));
    InterlockedDecrement(&gBlockedEnters);
}

void ZtDMCriticalSection::Leave()
{
    LeaveCriticalSection(Section(fSection));
    ZtDMThreadManager::OnLockLeft();
}

bool ZtDMCriticalSection::TryEnter()
{
    ZtDMThreadManager::OnLockEntering();
    if (TryEnterCriticalSection(Section(fSection)))
        return true;
    ZtDMThreadManager::OnLockFailed();
    return false;
}

uint32_t ZtDMCriticalSection::GetBlockedEnterCount()
{
    return uint32_t(InterlockedCompareExchange(&gBlockedEnters, 0, 0));
}
