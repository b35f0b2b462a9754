// What the engine natives hand to Java (user mode, inside the editor's JVM):
// the next received message as a byte array, and the detected devices.
//
// Threads: any Java thread; the engine is kept alive by the caller's
// registry reference for the whole call.
#ifndef MIDIENGINEJAVA_H
#define MIDIENGINEJAVA_H

#include <jni.h>

#include "zttypes.h"

class MIDIEngineBase;

// At most this many detected devices reach Java.
const ZtUINT32 kMaxJavaDetectedDevices = 256;

// The oldest received message, waiting up to timeoutMs (0xFFFFFFFF: no
// limit) for one: three bytes (status, data 1, data 2) for a short message,
// status 0xF1-0xFF included; the whole message F0 ... F7 for sysex. Null when
// none came in time, the engine was abandoned, or the array could not be
// made (the message is consumed then, and the JVM's exception stays pending).
jbyteArray TakeJavaMIDIMessage(JNIEnv* env, MIDIEngineBase& engine, ZtUINT32 timeoutMs);

// Runs detection (serialised with the engine's sends) and returns the
// product codes of the detected devices, at most 256; an empty array when
// nothing was detected.
jintArray DetectJavaDeviceIDs(JNIEnv* env, MIDIEngineBase& engine, ZtUINT32 timeoutMs);

#endif  // MIDIENGINEJAVA_H
