// ZtDMEvent (Win32 caller; user mode, both builds). Its own handle, the
// core library's bodies (zteventcorewin.h).

#include "ztdmevent.h"

#include <zteventcorewin.h>

ZtDMEvent::ZtDMEvent() : fHandle(new void*(nullptr)) {}

ZtDMEvent::~ZtDMEvent()
{
    zteventcore::Close(*fHandle);
    delete fHandle;
}

bool ZtDMEvent::Create(bool initialState, uint32_t reserved, bool autoReset)
{
    (void)reserved;
    return zteventcore::Create(*fHandle, initialState, autoReset);
}

bool ZtDMEvent::Set()
{
    return zteventcore::Set(*fHandle);
}

bool ZtDMEvent::Reset()
{
    return zteventcore::Reset(*fHandle);
}

bool ZtDMEvent::Wait(uint32_t timeoutMs)
{
    return zteventcore::Wait(*fHandle, timeoutMs);
}

void* ZtDMEvent::GetHandle() const
{
    return *fHandle;
}
