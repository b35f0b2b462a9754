// ztservicename.h: the device name a kernel-streaming service keeps to look
// its driver up again (user mode, both builds).
#ifndef ZTSERVICENAME_H
#define ZTSERVICENAME_H

#include <cstddef>

// Copies at most size - 1 characters of name (null: none) and terminates.
inline void ZtCopyServiceName(char* target, size_t size, const char* name)
{
    size_t n = 0;
    if (name)
        for (; n + 1 < size && name[n]; ++n)
            target[n] = name[n];
    target[n] = 0;
}

#endif  // ZTSERVICENAME_H
