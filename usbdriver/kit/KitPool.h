// KitPool.h (kernel): pool allocation for the kit and the driver.
//
// Every allocation goes through PoolAlloc, which applies the tag 'Wdm '.
// Nothing the driver allocates is ever executed, so non-paged memory comes
// from the no-execute pool where the kernel has one: the driver entry
// calls ChooseNonPagedPoolType once, before its first allocation, and
// every non-paged block then uses NonPagedPoolType() (NonPagedPoolNx from
// kernel 6.2 on, NonPagedPool before, whose pool lacks the Nx types).
// Kit and driver objects derive from PoolObject, whose class-scoped new and
// delete use the same helper: the kernel has no C++ runtime, and a global
// operator new would also capture the host test program's allocations.
#pragma once

#include "KitWdm.h"

namespace kit {

// 'Wdm ' as the pool shows it ("Wdm " read from the low byte upward is
// " mdW"; tools print tags byte-reversed, as a multi-character constant).
constexpr ULONG kPoolTag = (ULONG('W') << 24) | (ULONG('d') << 16) | (ULONG('m') << 8) | ULONG(' ');

// IRQL: PASSIVE_LEVEL. Asks the running kernel for its version and picks
// the non-paged pool type: NonPagedPoolNx on 6.2 or later, else (or when
// the version cannot be read) NonPagedPool. Called once by the driver
// entry before anything is allocated; the choice is read-only afterwards,
// so readers need no lock.
void ChooseNonPagedPoolType();
// The chosen type; NonPagedPool before ChooseNonPagedPoolType ran.
POOL_TYPE NonPagedPoolType();

// IRQL: <= DISPATCH_LEVEL for non-paged types, < DISPATCH_LEVEL for
// PagedPool. Returns null when the pool is exhausted. Zeroed when zero is
// true.
void* PoolAlloc(SIZE_T bytes, POOL_TYPE type = NonPagedPoolType(), bool zero = false);
// IRQL: <= DISPATCH_LEVEL. Null is ignored.
void PoolFree(void* block);

// Base of every kit and driver object that lives in pool.
// Threads: none of its own.
class PoolObject {
public:
    // Null on exhaustion: callers test the result (no exceptions).
    static void* operator new(SIZE_T bytes) noexcept { return PoolAlloc(bytes, NonPagedPoolType(), true); }
    static void* operator new(SIZE_T bytes, POOL_TYPE type) noexcept { return PoolAlloc(bytes, type, true); }
    // Construction in storage someone else owns (a device extension).
    static void* operator new(SIZE_T, void* where) noexcept { return where; }
    static void operator delete(void* block) { PoolFree(block); }
    static void operator delete(void* block, POOL_TYPE) { PoolFree(block); }
    static void operator delete(void*, void*) {}
};

}  // namespace kit
