// ztdevicemanagerwin.h: ZtDeviceManagerWin, the device manager on Windows
// (user mode, both builds).
//
// Threads: as ZtDeviceMgrBase.
#ifndef ZTDEVICEMANAGERWIN_H
#define ZTDEVICEMANAGERWIN_H

#include "ztdevicemgrbase.h"

class ZtDeviceManagerWin : public ZtDeviceMgrBase {
public:
    ZtDeviceManagerWin();
    // Shuts down first.
    ~ZtDeviceManagerWin() override;

    uint32_t Init(uint32_t appId) override;
    uint32_t Shutdown() override;
    // Nothing; 0.
    uint32_t PlatformInit() override;
};

#endif  // ZTDEVICEMANAGERWIN_H
