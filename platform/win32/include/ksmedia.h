// ksmedia.h (host only): the audio names of kernel streaming that product
// code uses: the KSCATEGORY_AUDIO interface class every audio filter
// registers under. Include <ks.h> first, as on Windows.
#pragma once

#include "ks.h"

#define STATIC_KSCATEGORY_AUDIO 0x6994AD04L, 0x93EF, 0x11D0, 0xA3, 0xCC, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96
ZT_KS_GUID(KSCATEGORY_AUDIO, STATIC_KSCATEGORY_AUDIO);
