// ks.h (host only): the kernel-streaming request header and the names user
// mode needs to send property requests to a kernel-streaming filter:
// KSPROPERTY, the KSPROPERTY_TYPE_* flags, IOCTL_KS_PROPERTY and the
// functional categories filters register their interfaces under.
//
// As on Windows, include <windows.h> first. The category GUIDs are extern
// consts, with the STATIC_* initialiser lists beside them for code that
// defines its own copy.
// Host only: every translation unit defines the category GUIDs (weakly),
// so no ksguid library is linked.
#pragma once

#include "winnt.h"
#include <devioctl.h>
#include <guiddef.h>

// The head of every kernel-streaming property, method and event request:
// 24 bytes (the set, the item id, the KSPROPERTY_TYPE_* flags), 8-byte
// aligned.
typedef struct {
    union {
        struct {
            GUID Set;
            ULONG Id;
            ULONG Flags;
        };
        LONGLONG Alignment;
    };
} KSIDENTIFIER, *PKSIDENTIFIER;

typedef KSIDENTIFIER KSPROPERTY, *PKSPROPERTY, KSMETHOD, *PKSMETHOD, KSEVENT, *PKSEVENT;

#define KSPROPERTY_TYPE_GET 0x00000001
#define KSPROPERTY_TYPE_SET 0x00000002
#define KSPROPERTY_TYPE_SETSUPPORT 0x00000100
#define KSPROPERTY_TYPE_BASICSUPPORT 0x00000200
#define KSPROPERTY_TYPE_TOPOLOGY 0x10000000

// 0x2F0003: a property request, sent with the KSPROPERTY (and what follows
// it) as input and the property's value buffer as output. METHOD_NEITHER:
// the filter reads and writes the caller's buffers in place, so output
// bytes it does not write keep what the caller put there.
#define IOCTL_KS_PROPERTY CTL_CODE(FILE_DEVICE_KS, 0x000, METHOD_NEITHER, FILE_ANY_ACCESS)
#define IOCTL_KS_ENABLE_EVENT CTL_CODE(FILE_DEVICE_KS, 0x001, METHOD_NEITHER, FILE_ANY_ACCESS)
#define IOCTL_KS_DISABLE_EVENT CTL_CODE(FILE_DEVICE_KS, 0x002, METHOD_NEITHER, FILE_ANY_ACCESS)
#define IOCTL_KS_METHOD CTL_CODE(FILE_DEVICE_KS, 0x003, METHOD_NEITHER, FILE_ANY_ACCESS)

// name as a weak definition from a STATIC_* list (braces elided).
#ifdef __cplusplus
#define ZT_KS_GUID(name, ...) extern "C" const GUID name __attribute__((weak)) = {__VA_ARGS__}
#else
#define ZT_KS_GUID(name, ...) const GUID name __attribute__((weak)) = {__VA_ARGS__}
#endif

// Filters that render wave or MIDI data (an audio adapter's wave filter).
#define STATIC_KSCATEGORY_RENDER 0x65E8773EL, 0x8F56, 0x11D0, 0xA3, 0xB9, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96
ZT_KS_GUID(KSCATEGORY_RENDER, STATIC_KSCATEGORY_RENDER);
// Filters that capture wave or MIDI data.
#define STATIC_KSCATEGORY_CAPTURE 0x65E8773DL, 0x8F56, 0x11D0, 0xA3, 0xB9, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96
ZT_KS_GUID(KSCATEGORY_CAPTURE, STATIC_KSCATEGORY_CAPTURE);
