// ZtArray<T>: the core library's growable array (both builds).
//
// The elements live in one block of the C heap, in a window [first, end) of
// its slots, so that removing from the front moves nothing. An append into a
// full block first reclaims a free front slot by shifting the contents one
// slot down and grows the block (by growStep slots, linearly) only when
// first is 0. Elements are copy-constructed into their slot, destroyed
// explicitly, and moved inside the block as raw bytes: T must be relocatable
// by a byte copy (pointers, plain records, ZtStringEx).
//
// Failures (allocation, null buffer, bad index) raise the assertion report
// in the debug configuration and then throw the int -1 in both; RemoveAt
// and Append report nothing.
//
// Threads: none. An array must not be used by two threads at once; its
// owner guards it. An append may move the block, so no reference or pointer
// to an element may be kept across an Append.

#ifndef ZTARRAY_H
#define ZTARRAY_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>

#include "ztassert.h"
#include "zttypes.h"

template <class T>
class ZtArray {
public:
    // A growStep or initialCapacity of 0 counts as 1. Throws -1 when the
    // block cannot be allocated.
    explicit ZtArray(ZtUINT32 growStep = 8, ZtUINT32 initialCapacity = 8);
    virtual ~ZtArray();

    // Not copyable by construction: the element copies go through the
    // assignment, which keeps the source's slots and capacity.
    ZtArray(const ZtArray&) = delete;

    // Destroys the live elements; the block and capacity stay.
    void Clear();
    ZtUINT32 GetCount() const { return end - first; }

    // Checked access by index (0 = first live element). Throws -1 for a
    // null buffer or an index at or past the count.
    T& ElementAt(ZtUINT32 i);
    const T& ElementAt(ZtUINT32 i) const;
    T& GetAt(ZtUINT32 i) { return ElementAt(i); }
    const T& GetAt(ZtUINT32 i) const { return ElementAt(i); }
    T& operator[](ZtUINT32 i) { return ElementAt(i); }
    const T& operator[](ZtUINT32 i) const { return ElementAt(i); }

    // Copies value in behind the last element; nothing without a buffer.
    // value may be an element of this array. Throws -1 when growth fails
    // (the array is then unchanged).
    void Append(const T& value);

    // Removes element i, moving the shorter side (the front on a tie).
    // false, with nothing changed, for a bad index or a null buffer.
    bool RemoveAt(ZtUINT32 i);

    // Takes the other's growth step, capacity and slots (front gap too).
    // Throws -1 when allocation fails, leaving this empty with a null buffer.
    ZtArray& operator=(const ZtArray& other);

    // Index of the first element == value, -1 when none.
    int Find(const T& value) const;

protected:
    // Adds growStep slots. Throws -1 on failure, the array unchanged.
    void Grow();

    // Fields in their fixed order; protected so test doubles can inspect
    // them.
    ZtUINT32 growStep;  // Slots added by each Grow; never 0.
    T* buffer;          // Owned; C heap. Null only after a failed assignment.
    ZtUINT32 capacity;  // Slots in buffer.
    ZtUINT32 first;     // Slot of the first live element.
    ZtUINT32 end;       // One past the slot of the last live element.

private:
    // Bytes for n slots, or 0 when that does not fit in a size_t.
    static size_t BytesFor(ZtUINT32 n) { return (n > SIZE_MAX / sizeof(T)) ? 0 : size_t(n) * sizeof(T); }

    bool Owns(const T* p) const
    {
        std::less<const T*> before;
        return buffer && !before(p, buffer) && before(p, buffer + capacity);
    }
};

template <class T>
ZtArray<T>::ZtArray(ZtUINT32 step, ZtUINT32 initialCapacity)
    : growStep(step ? step : 1), buffer(nullptr), capacity(0), first(0), end(0)
{
    const ZtUINT32 slots = initialCapacity ? initialCapacity : 1;
    const size_t bytes = BytesFor(slots);
    buffer = bytes ? static_cast<T*>(malloc(bytes)) : nullptr;
    if (!buffer) {
        ZT_REPORT("0", "ZtArray memory alloc.");
        throw -1;
    }
    capacity = slots;
}

template <class T>
ZtArray<T>::~ZtArray()
{
    Clear();
    if (buffer) {
        free(static_cast<void*>(buffer));
    }
}

template <class T>
void ZtArray<T>::Clear()
{
    if (!buffer) {
        return;
    }
    for (ZtUINT32 slot = first; slot < end; ++slot) {
        buffer[slot].~T();
    }
    first = end = 0;
}

template <class T>
T& ZtArray<T>::ElementAt(ZtUINT32 i)
{
    return const_cast<T&>(static_cast<const ZtArray&>(*this).ElementAt(i));
}

template <class T>
const T& ZtArray<T>::ElementAt(ZtUINT32 i) const
{
    if (!buffer) {
        ZT_REPORT("0", "ZtArray null buffer.");
        throw -1;
    }
    // i >= count also catches first + i wrapping past 2^32.
    if (i >= end - first) {
        ZT_REPORT("0", "ZtArray out of bounds.");
        throw -1;
    }
    return buffer[first + i];
}

template <class T>
void ZtArray<T>::Append(const T& value)
{
    if (!buffer) {
        return;
    }
    if (end == capacity && Owns(&value)) {
        // The shift or the reallocation below moves value's slot: append a
        // copy taken before the block changes.
        const T copy(value);
        Append(copy);
        return;
    }
    if (end == capacity) {
        if (first > 0) {
            memmove(static_cast<void*>(buffer + first - 1), static_cast<const void*>(buffer + first),
                    size_t(end - first) * sizeof(T));
            --first;
            --end;
        } else {
            Grow();
        }
    }
    new (static_cast<void*>(buffer + end)) T(value);
    ++end;
}

template <class T>
void ZtArray<T>::Grow()
{
    const ZtUINT32 slots = capacity + growStep;
    const size_t bytes = (slots < capacity) ? 0 : BytesFor(slots);
    T* grown = bytes ? static_cast<T*>(realloc(static_cast<void*>(buffer), bytes)) : nullptr;
    if (!grown) {
        ZT_REPORT("0", "ZtArray memory realloc.");
        throw -1;
    }
    buffer = grown;
    capacity = slots;
}

template <class T>
bool ZtArray<T>::RemoveAt(ZtUINT32 i)
{
    if (!buffer || i >= end - first) {
        return false;
    }
    const ZtUINT32 slot = first + i;
    buffer[slot].~T();
    if (slot == end - 1) {
        --end;
    } else if (slot == first) {
        ++first;
    } else {
        const ZtUINT32 before = slot - first;
        const ZtUINT32 after = end - slot - 1;
        if (before <= after) {
            memmove(static_cast<void*>(buffer + first + 1), static_cast<const void*>(buffer + first),
                    size_t(before) * sizeof(T));
            ++first;
        } else {
            memmove(static_cast<void*>(buffer + slot), static_cast<const void*>(buffer + slot + 1),
                    size_t(after) * sizeof(T));
            --end;
        }
    }
    return true;
}

template <class T>
ZtArray<T>& ZtArray<T>::operator=(const ZtArray& other)
{
    if (&other == this) {
        // Clearing first would free the very elements to be copied.
        return *this;
    }
    Clear();
    if (buffer) {
        free(static_cast<void*>(buffer));
        buffer = nullptr;
    }
    growStep = other.growStep;
    capacity = other.capacity;
    const size_t bytes = BytesFor(capacity);
    buffer = bytes ? static_cast<T*>(malloc(bytes)) : nullptr;
    if (!buffer) {
        ZT_REPORT("0", "ZtArray memory alloc.");
        throw -1;
    }
    for (ZtUINT32 slot = other.first; slot < other.end; ++slot) {
        new (static_cast<void*>(buffer + slot)) T(other.buffer[slot]);
    }
    first = other.first;
    end = other.end;
    return *this;
}

template <class T>
int ZtArray<T>::Find(const T& value) const
{
    if (!buffer) {
        return -1;
    }
    for (ZtUINT32 slot = first; slot < end; ++slot) {
        if (buffer[slot] == value) {
            return int(slot - first);
        }
    }
    return -1;
}

#endif  // ZTARRAY_H
