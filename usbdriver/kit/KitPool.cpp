// KitPool.cpp (kernel): the tagged pool helper and the choice of the
// non-paged pool type.
#include "KitPool.h"

namespace kit {

namespace {
// Written once by ChooseNonPagedPoolType at driver entry, before any other
// code of the driver runs; read-only afterwards. A plain variable: the
// kernel runs no static constructors for a driver image, and zero is
// NonPagedPool, which every kernel has.
POOL_TYPE gNonPagedPoolType;
}  // namespace

// IRQL: PASSIVE_LEVEL.
void ChooseNonPagedPoolType()
{
    RTL_OSVERSIONINFOW version;
    RtlZeroMemory(&version, sizeof(version));
    version.dwOSVersionInfoSize = sizeof(version);
    bool hasNx = false;
    if (NT_SUCCESS(RtlGetVersion(&version)))
        hasNx = version.dwMajorVersion > 6 || (version.dwMajorVersion == 6 && version.dwMinorVersion >= 2);
    gNonPagedPoolType = hasNx ? NonPagedPoolNx : NonPagedPool;
}

POOL_TYPE NonPagedPoolType()
{
    return gNonPagedPoolType;
}

// IRQL: <= DISPATCH_LEVEL (non-paged types).
void* PoolAlloc(SIZE_T bytes, POOL_TYPE type, bool zero)
{
    if (bytes == 0)
        bytes = 1;  // The pool refuses zero-byte blocks; callers may ask for none.
    void* block = ExAllocatePoolWithTag(type, bytes, kPoolTag);
    if (block && zero)
        RtlZeroMemory(block, bytes);
    return block;
}

// IRQL: <= DISPATCH_LEVEL.
void PoolFree(void* block)
{
    if (block)
        ExFreePoolWithTag(block, kPoolTag);
}

}  // namespace kit
