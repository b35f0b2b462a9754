// Registry of the MIDI engines created for Java (user mode).
#include "EngineRegistry.h"

#include <windows.h>

#include "Tessamir.h"

namespace {

// Constructed at load before the library's other globals; holds the lock
// that guards the registry, the handle counter and the use counts.
struct Registry {
    ZtArray<EngineInstance> engines{8, 8};
    CRITICAL_SECTION lock;
    int nextId = 1;

    Registry() { InitializeCriticalSection(&lock); }
    ~Registry() { DeleteCriticalSection(&lock); }  // engines still registered are not deleted
};

Registry gEngineRegistry;

class RegistryLock {
public:
    RegistryLock() { EnterCriticalSection(&gEngineRegistry.lock); }
    ~RegistryLock() { LeaveCriticalSection(&gEngineRegistry.lock); }
    RegistryLock(const RegistryLock&) = delete;
    RegistryLock& operator=(const RegistryLock&) = delete;
};

// Next unused handle. 0 and -1 are never issued: Java code treats them as
// "no engine". Caller holds the registry lock.
int IssueId()
{
    for (;;) {
        const int id = gEngineRegistry.nextId;
        gEngineRegistry.nextId = (id == 0x7FFFFFFF) ? int(0x80000000u) : id + 1;
        ZtUINT32 unused;
        if (id != 0 && id != -1 && !FindEngineInstance(id, unused)) {
            return id;
        }
    }
}

// Removes the record at index and deletes its engine unless a call is
// inside it. Returns the engine to delete (outside the lock) or null.
// Caller holds the registry lock.
Tessamir* Retire(ZtUINT32 index, bool& removed)
{
    Tessamir* engine = gEngineRegistry.engines[index].engine;
    removed = gEngineRegistry.engines.RemoveAt(index);
    if (!engine) {
        return nullptr;
    }
    engine->fRetired = true;
    // A call still inside (a reader waiting in WaitForMIDI, a paced send)
    // wakes and leaves; the last one out deletes the engine.
    engine->Abandon();
    return engine->fUses == 0 ? engine : nullptr;
}

}  // namespace

bool FindEngineInstance(int id, ZtUINT32& index)
{
    const ZtUINT32 count = gEngineRegistry.engines.GetCount();
    for (ZtUINT32 i = 0; i < count; ++i) {
        if (gEngineRegistry.engines[i].id == id) {
            index = i;
            return true;
        }
    }
    return false;
}

int CreateEngineInstance()
{
    Tessamir* engine = new Tessamir();
    RegistryLock hold;
    const int id = IssueId();
    try {
        gEngineRegistry.engines.Append(EngineInstance{id, engine});
    } catch (int) {
        delete engine;  // the registry could not grow
        return 0;
    }
    return id;
}

bool DestroyEngineInstance(int id)
{
    Tessamir* doomed = nullptr;
    bool removed = false;
    {
        RegistryLock hold;
        ZtUINT32 index;
        if (!FindEngineInstance(id, index)) {
            return false;
        }
        doomed = Retire(index, removed);
    }
    delete doomed;
    return removed;
}

void DeleteAllEngineInstances()
{
    ZtArray<Tessamir*> doomed(8, 8);
    {
        RegistryLock hold;
        while (gEngineRegistry.engines.GetCount() > 0) {
            bool removed;
            if (Tessamir* engine = Retire(0, removed)) {
                doomed.Append(engine);
            }
        }
        gEngineRegistry.engines.Clear();
    }
    for (ZtUINT32 i = 0; i < doomed.GetCount(); ++i) {
        delete doomed[i];  // in registry order
    }
}

ZtUINT32 GetEngineInstanceCount()
{
    RegistryLock hold;
    return gEngineRegistry.engines.GetCount();
}

EngineRef::EngineRef(int id) : fEngine(nullptr)
{
    RegistryLock hold;
    ZtUINT32 index;
    if (FindEngineInstance(id, index)) {
        fEngine = gEngineRegistry.engines[index].engine;
        if (fEngine) {
            ++fEngine->fUses;
        }
    }
}

EngineRef::~EngineRef()
{
    if (!fEngine) {
        return;
    }
    bool last;
    {
        RegistryLock hold;
        last = --fEngine->fUses == 0 && fEngine->fRetired;
    }
    if (last) {
        delete fEngine;
    }
}
