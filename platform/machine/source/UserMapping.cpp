// UserMapping.cpp (host only): zeroed memory below 4 GiB (see
// ztmachine/UserMapping.h).
#include "ztmachine/UserMapping.h"

#include <sys/mman.h>
#include <unistd.h>

namespace ztm {
namespace {

constexpr uint64_t k4GiB = uint64_t(1) << 32;

bool Below4GiB(const void* base, size_t size)
{
    return uint64_t(reinterpret_cast<uintptr_t>(base)) + size <= k4GiB;
}

}  // namespace

UserMapping::UserMapping(size_t size)
{
    if (size == 0)
        return;
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const size_t mapped = (size + page - 1) / page * page;
    // MAP_32BIT asks for the low 2 GiB on x86-64; anywhere else the
    // address is checked and the mapping refused when it lies above 4 GiB.
    int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#ifdef MAP_32BIT
    flags |= MAP_32BIT;
#endif
    void* base = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, flags, -1, 0);
    if (base == MAP_FAILED)
        return;
    if (!Below4GiB(base, mapped)) {
        munmap(base, mapped);
        return;
    }
    fBase = static_cast<uint8_t*>(base);
    fSize = size;
    fMapped = mapped;
}

UserMapping::~UserMapping()
{
    if (fBase)
        munmap(fBase, fMapped);
}

uint32_t UserMapping::Address() const
{
    return uint32_t(reinterpret_cast<uintptr_t>(fBase));
}

}  // namespace ztm
