// pool.cpp (host only): kernel pool. Allocations come from the C heap and
// are recorded by tag, so tests see what a driver leaves allocated; a test
// can make the nth allocation fail.
#include "../wdm_private.h"

#include <cstdlib>
#include <unordered_map>

#include "ztmachine/Machine.h"

namespace ztk {
namespace {

struct Block {
    ULONG tag;
    size_t bytes;
    bool paged;
};

struct Pool {
    std::mutex lock;
    std::unordered_map<void*, Block> blocks;
    std::map<ULONG, ztm::PoolTagStats> tags;
    uint32_t failCountdown = 0;  // 0: off.
    uint64_t untagged = 0;
};

Pool& ThePool()
{
    static auto* pool = new Pool;
    return *pool;
}

bool Printable(ULONG tag)
{
    for (int i = 0; i < 4; ++i) {
        const unsigned char c = (tag >> (8 * i)) & 0xFF;
        if (c < 0x20 || c > 0x7E)
            return false;
    }
    return true;
}

}  // namespace

// The tag as its multi-character literal reads ('Wdm ' -> "Wdm "), most
// significant byte first.
std::string TagText(ULONG tag)
{
    std::string text;
    for (int i = 3; i >= 0; --i) {
        const char c = char((tag >> (8 * i)) & 0xFF);
        text += (c >= 0x20 && c <= 0x7E) ? c : '.';
    }
    return text;
}

void* PoolAllocate(bool paged, size_t bytes, ULONG tag, bool zero, bool injectable, bool executable)
{
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> hold(pool.lock);
    if (injectable && pool.failCountdown && --pool.failCountdown == 0)
        return nullptr;
    void* p = zero ? calloc(1, bytes ? bytes : 1) : malloc(bytes ? bytes : 1);
    if (!p)
        return nullptr;
    pool.blocks[p] = Block{tag, bytes, paged};
    ztm::PoolTagStats& stats = pool.tags[tag];
    stats.tag = tag;
    stats.tagText = TagText(tag);
    stats.liveBlocks++;
    stats.liveBytes += bytes;
    stats.totalBlocks++;
    (paged ? stats.pagedBlocks : stats.nonPagedBlocks)++;
    if (!paged && executable)
        stats.executableBlocks++;
    if (!Printable(tag))
        pool.untagged++;
    return p;
}

bool PoolFree(void* p, ULONG tag, bool checkTag)
{
    if (!p) {
        Violation("pool free of NULL");
        return false;
    }
    Pool& pool = ThePool();
    Block block;
    {
        std::lock_guard<std::mutex> hold(pool.lock);
        auto it = pool.blocks.find(p);
        if (it == pool.blocks.end()) {
            Violation("pool free of %p, which is not allocated (double free?)", p);
            return false;
        }
        block = it->second;
        pool.blocks.erase(it);
        ztm::PoolTagStats& stats = pool.tags[block.tag];
        stats.liveBlocks--;
        stats.liveBytes -= block.bytes;
    }
    if (checkTag && block.tag != tag)
        Violation("ExFreePoolWithTag with tag '%s' for a block tagged '%s'", TagText(tag).c_str(),
                  TagText(block.tag).c_str());
    free(p);
    return true;
}

void ResetPool()
{
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> hold(pool.lock);
    pool.tags.clear();
    pool.failCountdown = 0;
    pool.untagged = 0;
    // Live blocks stay allocated and listed: their owners may still free them.
    for (const auto& entry : pool.blocks) {
        ztm::PoolTagStats& stats = pool.tags[entry.second.tag];
        stats.tag = entry.second.tag;
        stats.tagText = TagText(entry.second.tag);
        stats.liveBlocks++;
        stats.liveBytes += entry.second.bytes;
    }
}

std::vector<ztm::PoolTagStats> PoolSnapshot()
{
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> hold(pool.lock);
    std::vector<ztm::PoolTagStats> out;
    for (const auto& entry : pool.tags)
        out.push_back(entry.second);
    return out;
}

uint64_t PoolLiveBlocks(ULONG tag)
{
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> hold(pool.lock);
    auto it = pool.tags.find(tag);
    return it == pool.tags.end() ? 0 : it->second.liveBlocks;
}

void PoolFailAllocation(uint32_t nth)
{
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> hold(pool.lock);
    pool.failCountdown = nth;
}

uint64_t PoolUntagged()
{
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> hold(pool.lock);
    return pool.untagged;
}

}  // namespace ztk

using namespace ztk;

namespace {

bool IsPaged(POOL_TYPE type)
{
    return (int(type) & 1) != 0;
}

// Non-paged pool is executable unless the type carries the no-execute bit
// (NonPagedPoolNx and its variants).
bool IsExecutable(POOL_TYPE type)
{
    return !IsPaged(type) && (int(type) & int(NonPagedPoolNx)) == 0;
}

void CheckPoolIrql(bool paged, const char* call)
{
    if (paged ? ThreadIrql() > APC_LEVEL : ThreadIrql() > DISPATCH_LEVEL)
        Violation("%s from %s pool at IRQL %u", call, paged ? "paged" : "non-paged", unsigned(ThreadIrql()));
}

// The no-execute pool types exist from Windows 8 (kernel 6.2) on; the pool
// of an older kernel does not handle them. Recorded, then served as
// non-paged memory so the caller can go on.
void CheckPoolTypeKnown(POOL_TYPE type, const char* call)
{
    if ((int(type) & int(NonPagedPoolNx)) == 0)
        return;
    const ztm::KernelVersion version = ztm::Machine::Get().GetKernelVersion();
    if (version.major < 6 || (version.major == 6 && version.minor < 2))
        Violation("%s with pool type %d (no-execute) on kernel %u.%u, which lacks it", call, int(type),
                  unsigned(version.major), unsigned(version.minor));
}

}  // namespace

// ExAllocatePoolWithTag (ntoskrnl)
// Returns NULL when the machine fails this allocation. Paged pool above
// APC_LEVEL (non-paged above DISPATCH_LEVEL), or a no-execute type on a
// kernel before 6.2, is a violation. Host only:
// the memory is never paged; paged and non-paged are recorded.
PVOID ExAllocatePoolWithTag(POOL_TYPE poolType, SIZE_T numberOfBytes, ULONG tag)
{
    CheckPoolIrql(IsPaged(poolType), "ExAllocatePoolWithTag");
    CheckPoolTypeKnown(poolType, "ExAllocatePoolWithTag");
    return PoolAllocate(IsPaged(poolType), numberOfBytes, tag, false, true, IsExecutable(poolType));
}

// ExAllocatePool (ntoskrnl)
// Tagged 'None', as Windows tags it.
PVOID ExAllocatePool(POOL_TYPE poolType, SIZE_T numberOfBytes)
{
    CheckPoolIrql(IsPaged(poolType), "ExAllocatePool");
    CheckPoolTypeKnown(poolType, "ExAllocatePool");
    return PoolAllocate(IsPaged(poolType), numberOfBytes, 0x4E6F6E65 /* 'None' */, false, true, IsExecutable(poolType));
}

// ExAllocatePool2 (ntoskrnl)
// Zeroed unless POOL_FLAG_UNINITIALIZED. A zero tag is a violation
// (Windows rejects it).
PVOID ExAllocatePool2(POOL_FLAGS flags, SIZE_T numberOfBytes, ULONG tag)
{
    const bool paged = (flags & POOL_FLAG_PAGED) != 0;
    if (!(flags & (POOL_FLAG_PAGED | POOL_FLAG_NON_PAGED | POOL_FLAG_NON_PAGED_EXECUTE)))
        Violation("ExAllocatePool2 without a pool kind");
    if (tag == 0)
        Violation("ExAllocatePool2 with tag 0");
    CheckPoolIrql(paged, "ExAllocatePool2");
    return PoolAllocate(paged, numberOfBytes, tag, !(flags & POOL_FLAG_UNINITIALIZED), true,
                        (flags & POOL_FLAG_NON_PAGED_EXECUTE) != 0);
}

// ExFreePoolWithTag (ntoskrnl)
// A tag that differs from the allocation's, or a block not allocated, is a
// violation (Windows bug-checks); the unknown block is left alone.
void ExFreePoolWithTag(PVOID p, ULONG tag)
{
    if (ThreadIrql() > DISPATCH_LEVEL)
        Violation("ExFreePoolWithTag at IRQL %u", unsigned(ThreadIrql()));
    PoolFree(p, tag, true);
}

void ExFreePool(PVOID p)
{
    if (ThreadIrql() > DISPATCH_LEVEL)
        Violation("ExFreePool at IRQL %u", unsigned(ThreadIrql()));
    PoolFree(p, 0, false);
}
