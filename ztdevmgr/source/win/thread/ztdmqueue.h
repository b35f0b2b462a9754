// ztdmqueue.h: ZtDMQueue, a fixed-capacity ring of entries under a
// re-entrant lock (user mode, both builds). The base of the threaded
// queue (ztdmthreadedqueue.h).
//
// The ring holds the entries from fHead up to, not including, fTail,
// wrapping at the capacity; fHead is kEmpty when it holds none. One slot
// always stays unused, so a ring of capacity n holds at most n - 1
// entries. The entries are allocated once, by the constructor; pushing and
// popping allocate nothing. T must be copyable by assignment.
//
// Threads: any thread may push and pop; the lock guards the ring.
#ifndef ZTDMQUEUE_H
#define ZTDMQUEUE_H

#include <cstdint>

#include <ztdmcriticalsection.h>

template <class T>
class ZtDMQueue {
public:
    // Compares a queued entry with a new one: true when they match.
    typedef bool (*Compare)(const T& queued, const T& entry);

    static const uint32_t kEmpty = 0xFFFFFFFFu;  // fHead of an empty ring.

    // capacity slots (more than 0).
    explicit ZtDMQueue(uint32_t capacity) : fItems(new T[capacity]), fCapacity(capacity), fHead(kEmpty), fTail(0) {}
    virtual ~ZtDMQueue() { delete[] fItems; }

    // Appends entry; false (nothing stored) when the ring is full.
    virtual bool Push(const T& entry)
    {
        ZtDMLock hold(fLock);
        return PushLocked(entry);
    }

    // Looks for a queued entry that matches entry, oldest first (compare,
    // or with none, equality of the whole entry): at the first match it
    // overwrites the queued entry when replace is set and returns true
    // without queuing. Without a match it pushes entry (through the
    // virtual Push) and returns its result. Push runs inside the lock,
    // which is re-entrant.
    virtual bool PushUnique(const T& entry, Compare compare, bool replace)
    {
        ZtDMLock hold(fLock);
        if (MatchLocked(entry, compare, replace))
            return true;
        return Push(entry);
    }

    // Takes the oldest entry out into *entry; false when the ring is empty.
    bool Pop(T* entry)
    {
        ZtDMLock hold(fLock);
        if (fHead == kEmpty)
            return false;
        OnPop(fItems, fCapacity, fHead, fTail);
        *entry = fItems[fHead];
        fHead = (fHead + 1) % fCapacity;
        if (fHead == fTail)
            fHead = kEmpty;
        return true;
    }

    uint32_t GetCapacity() const { return fCapacity; }

protected:
    // Called under the lock before each removal, with the ring as it is.
    virtual void OnPop(T* items, uint32_t capacity, uint32_t head, uint32_t tail)
    {
        (void)items;
        (void)capacity;
        (void)head;
        (void)tail;
    }

    // The ring's own append; the caller holds the lock.
    bool PushLocked(const T& entry)
    {
        if ((fTail + 1) % fCapacity == fHead)
            return false;
        if (fHead == kEmpty)
            fHead = fTail;
        fItems[fTail] = entry;
        fTail = (fTail + 1) % fCapacity;
        return true;
    }

    // PushUnique's search: true at the first queued entry that matches
    // entry (overwritten with it when replace). The caller holds the lock.
    bool MatchLocked(const T& entry, Compare compare, bool replace)
    {
        if (fHead == kEmpty)
            return false;
        uint32_t index = fHead;
        do {
            if (compare ? compare(fItems[index], entry) : fItems[index] == entry) {
                if (replace)
                    fItems[index] = entry;
                return true;
            }
            index = (index + 1) % fCapacity;
        } while (index != fTail);
        return false;
    }

    ZtDMCriticalSection fLock;  // Guards the four fields below.

private:
    ZtDMQueue(const ZtDMQueue&) = delete;
    ZtDMQueue& operator=(const ZtDMQueue&) = delete;

    T* fItems;           // Owned: fCapacity entries.
    uint32_t fCapacity;  // Number of slots.
    uint32_t fHead;      // Oldest entry; kEmpty when empty.
    uint32_t fTail;      // Where the next entry goes.
};

#endif  // ZTDMQUEUE_H
