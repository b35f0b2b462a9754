// Test hook of the bridge's device-manager hold (host tests only; in the
// library javamidi_test_hooks, which Tessamir does not link).
#ifndef TESSAMIRDEVICEMANAGERTESTHOOK_H
#define TESSAMIRDEVICEMANAGERTESTHOOK_H

#include <vector>

class ZtDeviceDescription;

// Makes ListHWDevices read list instead of the port list (null: the port
// list again). The list must outlive its use.
void SetHWDeviceListForTest(const std::vector<ZtDeviceDescription*>* list);

#endif  // TESSAMIRDEVICEMANAGERTESTHOOK_H
