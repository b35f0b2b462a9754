// A 32-bit integer shared between threads, seen through the Win32
// interlocked functions (user mode, both builds). Such a value is only ever
// read or written through these helpers or the Interlocked calls, never as
// a plain access. Header-only, so the device manager's twins can use it
// without sharing any state with the core library.

#ifndef ZTINTERLOCKEDWIN_H
#define ZTINTERLOCKEDWIN_H

#include <windows.h>

#include <cstdint>

// The value as the LONG the Interlocked functions take.
inline LONG* ZtAsLong(int32_t* value)
{
    static_assert(sizeof(LONG) == sizeof(int32_t), "32-bit LONG");
    return reinterpret_cast<LONG*>(value);
}

// A full-barrier read.
inline LONG ZtInterlockedRead(int32_t* value)
{
    return InterlockedCompareExchange(ZtAsLong(value), 0, 0);
}

#endif
