// Test hook of the bridge's device-manager hold.
#include "TessamirDeviceManagerTestHook.h"

#include "TessamirDeviceManager.h"

void SetHWDeviceListForTest(const std::vector<ZtDeviceDescription*>* list)
{
    HWDeviceListsHold hold;
    gHWDeviceListForTest = list;
}
