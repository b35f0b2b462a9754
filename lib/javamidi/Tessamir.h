// The bridge's engine class: one object per native_CreateInstance (user mode).
#ifndef TESSAMIR_H
#define TESSAMIR_H

#include "MIDIEngineBase.h"

class Tessamir : public MIDIEngineBase {
public:
    Tessamir() {}
    ~Tessamir() override {}

    // The bridge polls its queue from Java; nothing is dispatched here.
    void HandleEvent(const MIDIEngineEvent&) override {}
    void HandleSysex(const MIDIEngineEvent&) override {}

    // Registry bookkeeping, touched only by the engine registry under its lock.
    unsigned fUses = 0;     // native calls inside this engine
    bool fRetired = false;  // removed from the registry; the last user deletes it
};

#endif
