// KitFifo.h (kernel): a byte ring with its own spin lock.
//
// A ring of capacity c keeps one place free, so it holds at most c - 1
// bytes: full and empty differ without a separate count.
// Threads: the *Locked members need the caller to hold Lock(); the others
// take it themselves. Any IRQL up to DISPATCH_LEVEL (the buffer is
// non-paged); Allocate and Free at PASSIVE_LEVEL with no other user.
#pragma once

#include "KitSync.h"

namespace kit {

class ByteFifo {
public:
    ByteFifo() { fLock.Initialize(); }
    ~ByteFifo() { Free(); }
    ByteFifo(const ByteFifo&) = delete;
    ByteFifo& operator=(const ByteFifo&) = delete;

    // Allocates the ring (capacity >= 2) from non-paged pool, empty.
    bool Allocate(ULONG capacity);
    void Free();
    bool HasBuffer() const { return fBuffer != nullptr; }
    ULONG Capacity() const { return fCapacity; }
    SpinLock& Lock() { return fLock; }

    // Caller holds Lock().
    ULONG CountLocked() const;
    ULONG FreeSpaceLocked() const;
    // Copies up to n bytes in; returns how many fit.
    ULONG WriteLocked(const UCHAR* data, ULONG n);
    // Copies up to n bytes out, oldest first; returns how many.
    ULONG ReadLocked(UCHAR* out, ULONG n);
    // Drops up to n of the oldest bytes.
    void DiscardLocked(ULONG n);
    void FlushLocked() { fHead = fTail = 0; }

    ULONG Count();
    void Flush();

private:
    UCHAR* fBuffer = nullptr;  // Owned; non-paged.
    ULONG fCapacity = 0;
    ULONG fHead = 0;  // Next byte to read.
    ULONG fTail = 0;  // Next place to write.
    SpinLock fLock;
};

}  // namespace kit
