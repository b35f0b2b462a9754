// KitPool.cpp (kernel): the tagged pool helper.
#include "KitPool.h"

namespace kit {

// IRQL: <= DISPATCH_LEVEL (NonPagedPoolNx).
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
