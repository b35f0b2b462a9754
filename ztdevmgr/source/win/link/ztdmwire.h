// ztdmwire.h: little-endian words in the requests, replies and shared
// buffers of the kernel-streaming drivers (user mode, both builds).
#pragma once

#include <cstdint>

namespace ztdmwire {

inline void Put32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

inline uint32_t Get32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A handle as a 32-bit wire field carries it; false when it does not fit
// (never on Windows; the host keeps its handles below 4 GiB).
inline bool HandleWord(void* handle, uint32_t* word)
{
    const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    if (value > 0xFFFFFFFFu)
        return false;
    *word = uint32_t(value);
    return true;
}

}  // namespace ztdmwire
