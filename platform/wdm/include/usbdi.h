// usbdi.h (host only): the USB driver interface: URBs and the stack's
// internal I/O controls.
#pragma once

#include "usb.h"
#include "usbioctl.h"
