// memory.cpp (host only): the pointer probes IsBadReadPtr, IsBadWritePtr
// and IsBadCodePtr, answered from the process's mappings.
//
// The probes never touch the memory they test: /proc/self/maps says which
// ranges are mapped and with which rights, so a bad pointer gives TRUE
// instead of a fault.
#include "kernel32_private.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

enum Access { kRead = 'r', kWrite = 'w' };

// The text of /proc/self/maps; empty when it cannot be read.
std::string ReadMaps()
{
    std::string text;
    const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char chunk[4096];
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof(chunk));
        if (got > 0) {
            text.append(chunk, size_t(got));
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    close(fd);
    return text;
}

// True when every byte of [start, start + size) lies in mappings that
// grant access. Mappings are listed in ascending order.
bool RangeHas(uintptr_t start, uintptr_t size, Access access)
{
    if (size == 0)
        return true;
    if (start + size < start)
        return false;  // Wraps past the end of the address space.
    const std::string maps = ReadMaps();
    uintptr_t cursor = start;
    const uintptr_t end = start + size;
    size_t pos = 0;
    while (pos < maps.size() && cursor < end) {
        const size_t eol = maps.find('\n', pos);
        const std::string line = maps.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
        pos = eol == std::string::npos ? maps.size() : eol + 1;
        unsigned long long lo = 0, hi = 0;
        char perms[5] = {0};
        if (sscanf(line.c_str(), "%llx-%llx %4s", &lo, &hi, perms) != 3)
            continue;
        if (hi <= cursor)
            continue;
        if (lo > cursor)
            return false;  // A hole before the rest of the range.
        const bool granted = access == kRead ? perms[0] == 'r' : perms[1] == 'w';
        if (!granted)
            return false;
        cursor = uintptr_t(hi);
    }
    return cursor >= end;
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
