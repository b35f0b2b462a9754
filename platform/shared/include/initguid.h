// initguid.h (host only): included before the headers whose DEFINE_GUIDs a
// translation unit should define rather than declare.
#pragma once

#ifndef INITGUID
#define INITGUID
#endif
#include "guiddef.h"
// guiddef.h may have been included already without INITGUID: redefine the
// macro so the GUIDs declared after this point are defined.
#undef DEFINE_GUID
#define DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
    ZT_GUID_EXTERN const GUID name __attribute__((weak)) = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}
