// MIDI engine base (user mode).
#include "MIDIEngineBase.h"

MIDIEngineBase::MIDIEngineBase() {}

MIDIEngineBase::~MIDIEngineBase() {}
