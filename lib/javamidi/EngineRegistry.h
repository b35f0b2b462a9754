// Registry of the MIDI engines created for Java (user mode).
//
// Java knows an engine only by its int handle. Handles come from a counter
// and are never reused while the library is loaded (an address cut to 32
// bits could repeat, and a stale handle must never reach a new engine).
//
// Threads: natives call in on any Java thread at once. The registry lock
// guards the array, the handle counter and every engine's use count; it is
// never held while an engine works. An engine removed from the registry
// while another call is inside it is deleted by the last call to leave.
#ifndef ENGINEREGISTRY_H
#define ENGINEREGISTRY_H

#include "ztarray.h"
#include "zttypes.h"

class Tessamir;

// One registered engine.
struct EngineInstance {
    int id;            // handle given to Java
    Tessamir* engine;  // Owned by the registry.
};

int CreateEngineInstance();                        // 0 when creation fails
bool DestroyEngineInstance(int id);                // false when not registered
bool FindEngineInstance(int id, ZtUINT32& index);  // caller holds the registry lock
void DeleteAllEngineInstances();
ZtUINT32 GetEngineInstanceCount();

// Scoped use of a registered engine: null when the handle is not registered.
// The engine stays alive until the reference is released, even if it is
// destroyed meanwhile.
class EngineRef {
public:
    explicit EngineRef(int id);
    ~EngineRef();
    Tessamir* get() const { return fEngine; }
    Tessamir* operator->() const { return fEngine; }
    explicit operator bool() const { return fEngine != nullptr; }

    EngineRef(const EngineRef&) = delete;
    EngineRef& operator=(const EngineRef&) = delete;

private:
    Tessamir* fEngine;  // Borrowed; kept alive by its use count.
};

#endif
