// ZtDMEvent (Win32 caller; user mode, both builds).

#include "ztdmevent.h"

#include <windows.h>

// The handle stays null until Create succeeds; until then Set, Reset and Wait return false.
ZtDMEvent::ZtDMEvent() : fHandle(new void*(nullptr)) {}

ZtDMEvent::~ZtDMEvent()
{
    if (*fHandle)
        CloseHandle(*fHandle);
    delete fHandle;
}

bool ZtDMEvent::Create(bool initialState, uint32_t reserved, bool autoReset)
{
    (void)reserved;
    HANDLE event = CreateEventW(nullptr, autoReset ? FALSE : TRUE, initialState ? TRUE : FALSE, nullptr);
    if (!event)
        return false;
    // The old event is closed only after the new one exists, so a failed Create keeps it.
    if (*fHandle)
        CloseHandle(*fHandle);
    *fHandle = event;
    return true;
}

bool ZtDMEvent::Set()
{
    if (!*fHandle)
        return false;
    SetEvent(*fHandle);
    return true;
}

bool ZtDMEvent::Reset()
{
    if (!*fHandle)
        return false;
    ResetEvent(*fHandle);
    return true;
}

bool ZtDMEvent::Wait(uint32_t timeoutMs)
{
    if (!*fHandle)
        return false;
    // False on time-out and on a failed wait alike.
    return WaitForSingleObject(*fHandle, timeoutMs) == WAIT_OBJECT_0;
}

void* ZtDMEvent::GetHandle() const
{
    return *fHandle;
}
