// Fixed-size integer types of the core library (both builds).
//
// ZtWCHAR is a 16-bit UTF-16 unit on both builds. It is char16_t, not
// wchar_t (32 bits on the host); Win32 W calls take a reinterpret_cast to
// WCHAR* at the boundary, which is the same 16-bit unit.

#ifndef ZTTYPES_H
#define ZTTYPES_H

#include <cstdint>

typedef uint32_t ZtUINT32;
typedef int32_t ZtINT32;
typedef uint16_t ZtUINT16;
typedef int16_t ZtINT16;
typedef uint8_t ZtUINT8;
typedef char16_t ZtWCHAR;

static_assert(sizeof(ZtWCHAR) == 2, "ZtWCHAR is one 16-bit unit");

#endif  // ZTTYPES_H
