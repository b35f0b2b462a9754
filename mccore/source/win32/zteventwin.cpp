// ZtEvent (core library, Win32 caller; user mode, both builds). The bodies
// are the ones the device manager's twin uses too (zteventcorewin.h).

#include "ztevent.h"

#include "zteventcorewin.h"

ZtEvent::ZtEvent() : fHandle(new void*(nullptr)) {}

ZtEvent::~ZtEvent()
{
    zteventcore::Close(*fHandle);
    delete fHandle;
}

bool ZtEvent::Create(bool initialState, ZtUINT32 reserved, bool autoReset)
{
    (void)reserved;
    return zteventcore::Create(*fHandle, initialState, autoReset);
}

bool ZtEvent::Set()
{
    return zteventcore::Set(*fHandle);
}

bool ZtEvent::Reset()
{
    return zteventcore::Reset(*fHandle);
}

bool ZtEvent::Wait(ZtUINT32 timeoutMs)
{
    return zteventcore::Wait(*fHandle, timeoutMs);
}
