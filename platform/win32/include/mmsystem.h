// mmsystem.h (host only): the winmm declarations product code uses.
// Implemented in platform/win32/winmm.
#pragma once

#include "windows.h"

typedef UINT MMRESULT;
#define MMSYSERR_NOERROR 0

ZTW_EXTERN_C_BEGIN

// winmm/time.cpp
WINBASEAPI DWORD WINAPI timeGetTime(void);

ZTW_EXTERN_C_END
