// winioctl.h (host only): device types, transfer methods and CTL_CODE for
// user mode; the definitions are shared with the kernel headers.
#pragma once

#include <devioctl.h>
