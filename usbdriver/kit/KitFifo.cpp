// KitFifo.cpp (kernel): the byte ring.
#include "KitFifo.h"

namespace kit {

// IRQL: PASSIVE_LEVEL.
bool ByteFifo::Allocate(ULONG capacity)
{
    // Any earlier ring is freed first, so a second Allocate replaces the ring instead of leaking
    // it.
    Free();
    fLock.Initialize();
    // One place always stays free, so a capacity of 1 could hold no bytes.
    if (capacity < 2)
        return false;
    fBuffer = static_cast<UCHAR*>(PoolAlloc(capacity, NonPagedPoolType(), true));
    if (!fBuffer)
        return false;
    fCapacity = capacity;
    fHead = fTail = 0;
    return true;
}

// IRQL: PASSIVE_LEVEL.
void ByteFifo::Free()
{
    PoolFree(fBuffer);
    fBuffer = nullptr;
    fCapacity = 0;
    fHead = fTail = 0;
}

ULONG ByteFifo::CountLocked() const
{
    if (!fBuffer)
        return 0;
    // With capacity 8, head 6 and tail 2, the data wraps: 8 - 6 + 2 = 4 bytes.
    return fTail >= fHead ? fTail - fHead : fCapacity - fHead + fTail;
}

ULONG ByteFifo::FreeSpaceLocked() const
{
    return fBuffer ? fCapacity - 1 - CountLocked() : 0;
}

ULONG ByteFifo::WriteLocked(const UCHAR* data, ULONG n)
{
    const ULONG room = FreeSpaceLocked();
    // Bytes beyond the free space are dropped, and the caller sees this as a smaller return value.
    if (n > room)
        n = room;
    ULONG done = 0;
    while (done < n) {
        // At most two runs: with capacity 8, tail 6 and 4 bytes, 2 bytes go up to the end, the
        // tail wraps to 0, and 2 more follow.
        ULONG run = fCapacity - fTail;  // Up to the end of the ring.
        if (run > n - done)
            run = n - done;
        RtlCopyMemory(fBuffer + fTail, data + done, run);
        fTail = (fTail + run) % fCapacity;
        done += run;
    }
    return done;
}

ULONG ByteFifo::ReadLocked(UCHAR* out, ULONG n)
{
    const ULONG have = CountLocked();
    if (n > have)
        n = have;
    ULONG done = 0;
    while (done < n) {
        ULONG run = fCapacity - fHead;
        if (run > n - done)
            run = n - done;
        RtlCopyMemory(out + done, fBuffer + fHead, run);
        fHead = (fHead + run) % fCapacity;
        done += run;
    }
    return done;
}

void ByteFifo::DiscardLocked(ULONG n)
{
    const ULONG have = CountLocked();
    if (n > have)
        n = have;
    // Without a buffer the capacity is 0, and the modulo would divide by zero.
    if (fCapacity)
        fHead = (fHead + n) % fCapacity;
}

ULONG ByteFifo::Count()
{
    SpinLockGuard hold(fLock);
    return CountLocked();
}

void ByteFifo::Flush()
{
    SpinLockGuard hold(fLock);
    FlushLocked();
}

}  // namespace kit
