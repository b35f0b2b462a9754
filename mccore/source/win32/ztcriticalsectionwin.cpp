// ZtCriticalSection (core library, Win32 caller; user mode, both builds).
//
// Each Enter/TryEnter/Leave also tells the core thread manager's kill
// guard, so a managed thread is never terminated while it holds (or waits
// for) one of these sections (see ztthreadcore.h).

#include "ztcriticalsection.h"
#include "ztthread.h"

#include <windows.h>

namespace {

CRITICAL_SECTION* Section(void* section)
{
    return static_cast<CRITICAL_SECTION*>(section);
}

}  // namespace

ZtCriticalSection::ZtCriticalSection() : fSection(new CRITICAL_SECTION)
{
    InitializeCriticalSection(Section(fSection));
}

ZtCriticalSection::~ZtCriticalSection()
{
    DeleteCriticalSection(Section(fSection));
    delete Section(fSection);
}

void ZtCriticalSection::Enter()
{
    ZtThreadManager::OnLockEntering();
    EnterCriticalSection(Section(fSection));
}

void ZtCriticalSection::Leave()
{
    LeaveCriticalSection(Section(fSection));
    ZtThreadManager::OnLockLeft();
}

bool ZtCriticalSection::TryEnter()
{
    ZtThreadManager::OnLockEntering();
    if (TryEnterCriticalSection(Section(fSection)))
        return true;
    ZtThreadManager::OnLockFailed();
    return false;
}
