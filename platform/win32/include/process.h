// process.h (host only): the C runtime's thread entry points product code
// starts threads with. Implemented in platform/win32/kernel32/thread.cpp.
#pragma once

#include "windows.h"

ZTW_EXTERN_C_BEGIN

WINBASEAPI uintptr_t __cdecl _beginthreadex(void* security, unsigned stack_size,
                                            unsigned(__stdcall* start_address)(void*), void* arglist, unsigned initflag,
                                            unsigned* thrdaddr);
WINBASEAPI __attribute__((noreturn)) void __cdecl _endthreadex(unsigned retval);

ZTW_EXTERN_C_END
