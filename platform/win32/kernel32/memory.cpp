// memory.cpp (host only): the pointer probes IsBadReadPtr, IsBadWritePtr
// and IsBadCodePtr, answered from the process's mappings.
//
// The probes never touch the memory they test: /proc/self/maps says which
// ranges are mapped and with which rights, so a bad pointer gives TRUE
// instead of a fault.
#include "kernel32_private.h"

#include <cstdio>
#include <cstdlib>

namespace {

enum Access { kRead = 'r', kWrite = 'w' };

// True when every byte of [start, start + size) lies in mappings that
// grant access. /proc/self/maps lists the mappings in ascending order; it
// is read a line at a time and only as far as the range reaches (a process
// under a sanitizer has thousands of mappings, and the trace code probes
// every buffer it dumps).
bool RangeHas(uintptr_t start, uintptr_t size, Access access)
{
    if (size == 0)
        return true;
    if (start + size < start)
        return false;  // Wraps past the end of the address space.
    FILE* maps = fopen("/proc/self/maps", "re");
    if (!maps)
        return false;
    uintptr_t cursor = start;
    const uintptr_t end = start + size;
    bool decided = false;
    char* line = nullptr;
    size_t capacity = 0;
    while (!decided && getline(&line, &capacity, maps) > 0) {
        unsigned long long lo = 0, hi = 0;
        char perms[5] = {0};
        if (sscanf(line, "%llx-%llx %4s", &lo, &hi, perms) != 3)
            continue;
        if (hi <= cursor)
            continue;
        if (lo > cursor)
            break;  // A hole before the rest of the range.
        const bool granted = access == kRead ? perms[0] == 'r' : perms[1] == 'w';
        if (!granted)
            break;
        cursor = uintptr_t(hi);
        decided = cursor >= end;
    }
    free(line);
    fclose(maps);
    return decided;
}

}  // namespace

// IsBadReadPtr (kernel32)
// TRUE when any of the ucb bytes at lp cannot be read; FALSE for ucb 0
// (even for a null lp), as Windows answers.
// Host only: decided from the mappings, without a probing read (Windows
// reads each page under an exception handler); a guard page is not
// touched, so it stays armed.
BOOL WINAPI IsBadReadPtr(const void* lp, UINT_PTR ucb)
{
    return RangeHas(reinterpret_cast<uintptr_t>(lp), ucb, kRead) ? FALSE : TRUE;
}

// IsBadWritePtr (kernel32)
// TRUE when any of the ucb bytes at lp cannot be written; FALSE for ucb 0.
// Host only: decided from the mappings, without a probing write.
BOOL WINAPI IsBadWritePtr(LPVOID lp, UINT_PTR ucb)
{
    return RangeHas(reinterpret_cast<uintptr_t>(lp), ucb, kWrite) ? FALSE : TRUE;
}

// IsBadCodePtr (kernel32)
// TRUE when the byte at lpfn cannot be read. As on Windows this tests read
// access, not whether the memory is executable.
BOOL WINAPI IsBadCodePtr(FARPROC lpfn)
{
    return RangeHas(reinterpret_cast<uintptr_t>(lpfn), 1, kRead) ? FALSE : TRUE;
}
