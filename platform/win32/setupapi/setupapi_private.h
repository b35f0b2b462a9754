// setupapi_private.h (host only): what the SetupAPI families share: the
// device information set behind an HDEVINFO, a snapshot of the machine's
// device tree taken when the set was made.
//
// Threads: a set is read-only once made; the live-set table has its lock.
#pragma once

#include <setupapi.h>

#include <string>
#include <vector>

#include "ztmachine/DeviceTree.h"

namespace ztsetup {

struct SetInterface {
    size_t device;  // Index into DeviceInfoSet::devices.
    ztm::DeviceInterfaceEntry entry;
};

struct DeviceInfoSet {
    std::vector<ztm::DeviceNode> devices;  // SP_DEVINFO_DATA.Reserved is index + 1.
    std::vector<SetInterface> interfaces;  // SP_DEVICE_INTERFACE_DATA.Reserved is index + 1.
};

// The set behind a handle; ERROR_INVALID_HANDLE when it is not one.
DeviceInfoSet* Lookup(HDEVINFO handle);
// The device an SP_DEVINFO_DATA names; ERROR_INVALID_USER_BUFFER for a
// wrong cbSize, ERROR_INVALID_PARAMETER for one of another set.
const ztm::DeviceNode* DeviceOf(DeviceInfoSet* set, PSP_DEVINFO_DATA data, size_t* index);
// Fills out (when not null) for device index; false with
// ERROR_INVALID_USER_BUFFER for a wrong cbSize.
bool FillDevInfo(PSP_DEVINFO_DATA out, const ztm::DeviceNode& node, size_t index);

}  // namespace ztsetup
