// MIDI engine behind one engine handle of the Java editor (user mode).
// Threads: created and deleted through the engine registry; the registry
// guarantees no call is inside an engine when it is deleted.
#ifndef MIDIENGINEBASE_H
#define MIDIENGINEBASE_H

struct MIDIEngineEvent;

class MIDIEngineBase {
public:
    MIDIEngineBase();
    virtual ~MIDIEngineBase();

    // Handlers for the dispatch thread; the bridge's engine leaves them empty.
    virtual void HandleEvent(const MIDIEngineEvent& event) = 0;
    virtual void HandleSysex(const MIDIEngineEvent& event) = 0;

    MIDIEngineBase(const MIDIEngineBase&) = delete;
    MIDIEngineBase& operator=(const MIDIEngineBase&) = delete;
};

#endif
