// guiddef.h (host only): the GUID record and its comparisons, shared by the
// user-mode headers (platform/win32) and the kernel-mode headers
// (platform/wdm), as on Windows where both see the same file.
//
// DEFINE_GUID declares an extern const GUID; after <initguid.h> it defines
// it instead. Host only: the definition is weak, so two translation units
// that both define a GUID link (Windows' linker would refuse).
#pragma once

#include <stdint.h>
#include <string.h>

#ifndef GUID_DEFINED
#define GUID_DEFINED
// 16 bytes, laid out as Windows lays it out (Data1..3 little-endian).
typedef struct _GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    unsigned char Data4[8];
} GUID;
#endif

typedef GUID* LPGUID;
typedef const GUID* LPCGUID;
typedef GUID IID;
typedef GUID CLSID;
typedef const GUID* REFGUID_PTR;

#ifdef __cplusplus
#define REFGUID const GUID&
#define REFIID const IID&
#define ZT_GUID_EXTERN extern "C"
#else
#define REFGUID const GUID*
#define REFIID const IID*
#define ZT_GUID_EXTERN extern
#endif

#ifdef INITGUID
#define DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
    ZT_GUID_EXTERN const GUID name __attribute__((weak)) = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}
#else
#define DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) ZT_GUID_EXTERN const GUID name
#endif

#ifdef __cplusplus
// C++ linkage even when a driver includes this inside extern "C" { }.
extern "C++" {
inline bool IsEqualGUID(const GUID& a, const GUID& b)
{
    return memcmp(&a, &b, sizeof(GUID)) == 0;
}
inline bool operator==(const GUID& a, const GUID& b)
{
    return IsEqualGUID(a, b);
}
inline bool operator!=(const GUID& a, const GUID& b)
{
    return !IsEqualGUID(a, b);
}
}
#else
#define IsEqualGUID(a, b) (memcmp((a), (b), sizeof(GUID)) == 0)
#endif
