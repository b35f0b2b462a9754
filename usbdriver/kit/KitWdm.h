// KitWdm.h (kernel): the one place the kit and the driver include the WDM
// and USB headers, so every source sees them in the same order.
//
// usbdlib.h declares usbd.sys's exports without C linkage in C++; the block
// keeps their names undecorated (the driver calls none of them today).
#pragma once

#include <ntddk.h>  // <wdm.h> and the wider kernel surface (RtlGetVersion).
#include <usb.h>
#include <usbioctl.h>
extern "C" {
#include <usbdlib.h>
}
