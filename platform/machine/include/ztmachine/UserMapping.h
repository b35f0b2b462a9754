// ztmachine/UserMapping.h (host only): memory a simulated driver maps into
// the process, as a driver maps locked pages into a 32-bit process's
// address space (MmMapLockedPagesSpecifyCache, UserMode): zero-filled and
// placed below 4 GiB, so that its address fits the 32-bit field of a wire
// format on the 64-bit host as it does on the 32-bit product.
//
// Threads: the mapping itself has no lock; whoever shares it orders the
// accesses (the drivers hand it over with events).
#pragma once

#include <cstddef>
#include <cstdint>

namespace ztm {

class UserMapping {
public:
    // Maps size bytes (at least 1), zeroed. Valid() is false when no
    // memory below 4 GiB was left.
    explicit UserMapping(size_t size);
    // Unmaps: the process's later accesses fault, as on Windows after the
    // driver unmapped the view.
    ~UserMapping();
    UserMapping(const UserMapping&) = delete;
    UserMapping& operator=(const UserMapping&) = delete;

    bool Valid() const { return fBase != nullptr; }
    uint8_t* Data() const { return fBase; }
    size_t Size() const { return fSize; }
    // The address as the wire carries it (0 when not valid).
    uint32_t Address() const;

private:
    uint8_t* fBase = nullptr;  // Owned mapping of fMapped bytes.
    size_t fSize = 0;
    size_t fMapped = 0;
};

}  // namespace ztm
