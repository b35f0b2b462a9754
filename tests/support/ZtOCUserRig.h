// ZtOCUserRig.h (host only, tests): what a user-mode test needs of the rig,
// without the kernel's headers (user-mode sources include <windows.h>,
// whose types the kernel's headers declare again).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ztmachine/Kernel.h"
#include "ztmachine/usb/UsbDevice.h"
#include "ztmachine/peers/GuitarUsbInterface.h"

namespace ztoctest {

// Resets the kernel, registers ztoc for the guitar's USB interface, runs
// beforePlug (if any) and plugs one in; null when it did not start.
std::shared_ptr<ztm::GuitarUsbInterface> PlugForUserMode(const std::function<void()>& beforePlug = nullptr);

// The loaded ztoc driver's "occtl" parameter; 0xFFFFFFFF when no driver is loaded.
uint32_t DriverParameter();

// The path Windows gives the device's USB device interface (the one the
// device manager enumerates and keeps in a description): "\\?\", the
// instance id with '\' as '#', then the interface class; "" when the
// kernel lists no interface of the device.
std::string UsbDevicePath(const std::shared_ptr<ztm::UsbDevice>& device);

}  // namespace ztoctest
