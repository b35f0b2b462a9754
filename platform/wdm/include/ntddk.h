// ntddk.h (host only): the wider kernel surface; on the host it is the
// WDM surface of <wdm.h>.
#pragma once

#include "wdm.h"
