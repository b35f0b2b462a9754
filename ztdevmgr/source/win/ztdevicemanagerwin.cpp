// ZtDeviceManagerWin (Win32 caller; user mode, both builds).

#include "ztdevicemanagerwin.h"

ZtDeviceManagerWin::ZtDeviceManagerWin() {}

ZtDeviceManagerWin::~ZtDeviceManagerWin()
{
    // Shutdown runs here, so the base is shut down even without an explicit call.
    Shutdown();
}

uint32_t ZtDeviceManagerWin::Init(uint32_t appId)
{
    // The base Init's result is dropped: Init always returns 0.
    ZtDeviceMgrBase::Init(appId);
    return 0;
}

uint32_t ZtDeviceManagerWin::Shutdown()
{
    ZtDeviceMgrBase::Shutdown();
    return 0;
}

uint32_t ZtDeviceManagerWin::PlatformInit()
{
    return 0;
}
