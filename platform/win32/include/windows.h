// windows.h (host only): the platform layer's umbrella header, as product
// code includes it on Windows.
#pragma once

#include "windef.h"
#include "winnt.h"
#include "winbase.h"
#include "fileapi.h"
#include "winerror.h"
#include "winuser.h"
#include "wincon.h"
#include "winnls.h"
#include "winreg.h"
#include "winver.h"
#include "ioapiset.h"
