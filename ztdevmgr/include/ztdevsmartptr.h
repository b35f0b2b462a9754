// ztdevsmartptr.h: ZtDevSmartPtr<T>, a reference-counted pointer (header
// only, both builds). Holders of one object share one heap counter; the
// last owning holder to let go deletes the object through its virtual
// destructor. A holder built from a raw pointer starts a new counter, so
// build one holder per object from its raw pointer and copy or assign
// that holder for every further one.
//
// Threads: the shared counter is interlocked, so holders of one object
// may be released on different threads; one holder must not be used by
// two threads at once (its owner locks).
#ifndef ZTDEVSMARTPTR_H
#define ZTDEVSMARTPTR_H

#include <cstdint>

#include "ztdminterlocked.h"

template <class T>
class ZtDevSmartPtr {
public:
    // A new counter at 1 (also for a null pointer). owns: whether the
    // holders may delete the object.
    explicit ZtDevSmartPtr(T* pointer = nullptr, bool owns = true)
        : fPointer(pointer), fCounter(new int32_t(1)), fOwns(owns)
    {}
    ZtDevSmartPtr(const ZtDevSmartPtr& other) : fPointer(other.fPointer), fCounter(other.fCounter), fOwns(other.fOwns)
    {
        ZtDMInterlockedIncrement(fCounter);
    }
    virtual ~ZtDevSmartPtr() { Release(); }

    // Lets go of the present object (deleting it when this was its last
    // owning holder), then shares other's. Assignment from itself, or from
    // a holder of the same counter, changes nothing.
    ZtDevSmartPtr& operator=(const ZtDevSmartPtr& other)
    {
        if (this == &other || fCounter == other.fCounter)
            return *this;
        ZtDMInterlockedIncrement(other.fCounter);
        Release();
        fPointer = other.fPointer;
        fCounter = other.fCounter;
        fOwns = other.fOwns;
        return *this;
    }

    T* Get() const { return fPointer; }
    T* operator->() const { return fPointer; }
    explicit operator bool() const { return fPointer != nullptr; }
    bool operator==(const ZtDevSmartPtr& other) const { return fPointer == other.fPointer; }
    bool operator!=(const ZtDevSmartPtr& other) const { return fPointer != other.fPointer; }

    // Holders sharing this one's counter, this one included.
    int32_t GetHolderCount() const { return ZtDMInterlockedRead(fCounter); }

private:
    // The count is lowered first and the object deleted by whoever lowered
    // it to 0, so two holders released at once never both keep (or both
    // delete) it.
    void Release()
    {
        if (ZtDMInterlockedDecrement(fCounter) == 0) {
            if (fOwns)
                delete fPointer;
            delete fCounter;
        }
        fPointer = nullptr;
        fCounter = nullptr;
    }

    T* fPointer;        // Owned with the other holders when fOwns; else borrowed.
    int32_t* fCounter;  // Owned with the other holders; changed and read only through the interlocked calls.
    bool fOwns;
};

#endif  // ZTDEVSMARTPTR_H
