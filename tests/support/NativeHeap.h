// NativeHeap.h (host only): the bytes of the process's C heap in use.
//
// Under a sanitizer its allocator serves every malloc and new (the JVM's
// included) and answers for them; without one, glibc's arenas and mmapped
// blocks do.
#ifndef ZT_NATIVEHEAP_H
#define ZT_NATIVEHEAP_H

#include <malloc.h>

#include <cstddef>

// Defined by the sanitizer runtimes (allocator_interface.h); null without one.
extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace zttest {

inline size_t NativeHeapInUse()
{
    if (__sanitizer_get_current_allocated_bytes)
        return __sanitizer_get_current_allocated_bytes();
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

}  // namespace zttest

#endif
