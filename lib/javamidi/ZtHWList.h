// ZtHWList: the process-wide list shape the bridge's per-device objects
// share (user mode, both builds): the direct USB MIDI ports (ZtMIDIHW) and
// the USB interfaces (ZtOrcadineHW). Positions are stable: entries are
// appended on arrival, kept (closed) on removal and deleted only by
// DeleteAll or at unload, so a pointer from GetAt stays valid until then.
//
// T provides: T(ZtDeviceDescription*), GetDeviceDescription() (null while
// detached), SameDevice(desc) (whether the entry is, or was, for desc's
// device) and Bind(desc); the last two may be private if T befriends
// ZtHWList<T>.
//
// Threads: fLock (re-entrant) guards fEntries, because an append may move
// the array's storage. OnDeviceChange runs on the device manager's monitor
// thread; it looks entries up under fLock and calls the entry's removal
// action and Bind without it.
#ifndef ZTHWLIST_H
#define ZTHWLIST_H

#include <new>

#include "ztarray.h"
#include "ztcriticalsection.h"
#include "zttypes.h"

class ZtDeviceDescription;

// ASCII case-insensitive comparison of two device paths (Windows paths
// compare without case; the letters of a path are ASCII).
inline bool ZtHWSamePath(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        char x = *a, y = *b;
        x = (x >= 'A' && x <= 'Z') ? char(x - 'A' + 'a') : x;
        y = (y >= 'A' && y <= 'Z') ? char(y - 'A' + 'a') : y;
        if (x != y)
            return false;
        if (!x)
            return true;
    }
}

template <class T>
class ZtHWList {
public:
    ZtHWList() : fEntries(8, 8) {}
    // Deletes every entry.
    ~ZtHWList() { DeleteAll(); }

    ZtUINT32 GetCount()
    {
        ZtCriticalSectionLock hold(fLock);
        return fEntries.GetCount();
    }

    // Null beyond the end.
    T* GetAt(ZtUINT32 index)
    {
        ZtCriticalSectionLock hold(fLock);
        return index < fEntries.GetCount() ? fEntries[index] : nullptr;
    }

    // Appends; false (entry not taken) when the array cannot grow.
    bool Append(T* entry)
    {
        ZtCriticalSectionLock hold(fLock);
        try {
            fEntries.Append(entry);
        } catch (...) {
            return false;
        }
        return true;
    }

    void DeleteAll()
    {
        ZtCriticalSectionLock hold(fLock);
        for (ZtUINT32 i = 0; i < fEntries.GetCount(); ++i)
            delete fEntries[i];
        fEntries.Clear();
    }

    ZtCriticalSection& Lock() { return fLock; }
    // Caller holds Lock().
    ZtArray<T*>& Entries() { return fEntries; }

    // fn(entry) for every entry in list order, with the list lock held.
    template <class Fn>
    void ForEach(Fn fn)
    {
        ZtCriticalSectionLock hold(fLock);
        for (ZtUINT32 i = 0; i < fEntries.GetCount(); ++i)
            fn(fEntries[i]);
    }

    // The first entry, in list order, that match(entry) accepts; null when
    // none. match runs with the list lock held.
    template <class Match>
    T* FindFirst(Match match)
    {
        ZtCriticalSectionLock hold(fLock);
        for (ZtUINT32 i = 0; i < fEntries.GetCount(); ++i)
            if (match(fEntries[i]))
                return fEntries[i];
        return nullptr;
    }

    // The device-change flow (the device manager's callback form). A
    // description already listed is never added twice: its removal calls
    // onRemoved(entry) and the entry stays at its index. An arrival that
    // accept(desc) takes rebinds the first detached entry for the same
    // device (its index outlives a restart of the bridge) or appends a new
    // entry.
    template <class Accept, class OnRemoved>
    void OnDeviceChange(ZtDeviceDescription* desc, bool connected, Accept accept, OnRemoved onRemoved)
    {
        if (!desc)
            return;
        T* known = nullptr;
        T* detached = nullptr;
        {
            ZtCriticalSectionLock hold(fLock);
            for (ZtUINT32 i = 0; i < fEntries.GetCount() && !known; ++i) {
                if (fEntries[i]->GetDeviceDescription() == desc)
                    known = fEntries[i];
                else if (!detached && !fEntries[i]->GetDeviceDescription() && fEntries[i]->SameDevice(desc))
                    detached = fEntries[i];
            }
        }
        if (known) {
            if (!connected)
                onRemoved(known);
            return;
        }
        if (!connected || !accept(desc))
            return;
        if (detached) {
            detached->Bind(desc);
            return;
        }
        T* entry = new (std::nothrow) T(desc);
        if (entry && !Append(entry))
            delete entry;
    }

private:
    ZtHWList(const ZtHWList&) = delete;
    ZtHWList& operator=(const ZtHWList&) = delete;

    ZtCriticalSection fLock;  // Guards fEntries.
    ZtArray<T*> fEntries;     // Owned entries, in arrival order.
};

#endif  // ZTHWLIST_H
