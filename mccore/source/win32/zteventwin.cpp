// ZtEvent (core library, Win32 caller; user mode, both builds).

#include "ztevent.h"

#include <windows.h>

ZtEvent::ZtEvent() : fHandle(new void*(nullptr)) {}

ZtEvent::~ZtEvent()
{
    if (*fHandle)
        CloseHandle(*fHandle);
    delete fHandle;
}

bool ZtEvent::Create(bool initialState, ZtUINT32 reserved, bool autoReset)
{
    (void)reserved;
    HANDLE event = CreateEventW(nullptr, autoReset ? FALSE : TRUE, initialState ? TRUE : FALSE, nullptr);
    if (!event)
        return false;
    // A second Create replaces the first handle rather than leaking it.
    if (*fHandle)
        CloseHandle(*fHandle);
    *fHandle = event;
    return true;
}

bool ZtEvent::Set()
{
    if (!*fHandle)
        return false;
    SetEvent(*fHandle);
    return true;
}

bool ZtEvent::Reset()
{
    if (!*fHandle)
        return false;
    ResetEvent(*fHandle);
    return true;
}

bool ZtEvent::Wait(ZtUINT32 timeoutMs)
{
    if (!*fHandle)
        return false;
    return WaitForSingleObject(*fHandle, timeoutMs) == WAIT_OBJECT_0;
}
