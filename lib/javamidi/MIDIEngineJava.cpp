// What the engine natives hand to Java (user mode, inside the editor's JVM).
#include "MIDIEngineJava.h"

#include "JavaArrays.h"
#include "MIDIEngineBase.h"
#include "ZtMIDIDeviceIO.h"
#include "ztsystemutils.h"

jbyteArray TakeJavaMIDIMessage(JNIEnv* env, MIDIEngineBase& engine, ZtUINT32 timeoutMs)
{
    const ZtUINT32 t0 = GetTimeMs();
    ZtUINT32 wait = timeoutMs;
    for (;;) {
        // Peek first: the Java array is made outside the engine's lock, and
        // the event is taken only once its bytes have somewhere to go.
        MIDIEngineEvent event;
        if (!engine.ReadEvent(event, wait, false)) {
            return nullptr;
        }
        if (!MIDIEngineBase::IsSysexEvent(event)) {
            if (engine.TakeEvent(event, nullptr, 0)) {
                const ZtUINT8 bytes[3] = {event.status, event.data1, event.data2};
                return MakeJavaByteArray(env, bytes, 3);
            }
        } else {
            jbyteArray array = env->NewByteArray(jsize(event.length));
            jbyte* elements = array ? env->GetByteArrayElements(array, nullptr) : nullptr;
            if (!elements) {
                engine.TakeEvent(event, nullptr, 0);  // consumed in every case
                if (array) {
                    env->DeleteLocalRef(array);
                }
                return nullptr;
            }
            if (engine.TakeEvent(event, reinterpret_cast<ZtUINT8*>(elements), event.length)) {
                env->ReleaseByteArrayElements(array, elements, 0);
                return array;
            }
            env->ReleaseByteArrayElements(array, elements, JNI_ABORT);
            env->DeleteLocalRef(array);
        }
        // Another reader took it, or overflow dropped it: wait on for the
        // rest of the time.
        if (timeoutMs != MIDIEngineBase::kNoWait) {
            const ZtUINT32 elapsed = GetTimeMs() - t0;
            wait = (elapsed < timeoutMs) ? timeoutMs - elapsed : 0;
        }
    }
}

jintArray DetectJavaDeviceIDs(JNIEnv* env, MIDIEngineBase& engine, ZtUINT32 timeoutMs)
{
    engine.DetectDevices(timeoutMs);  // nothing detected gives an empty list
    ZtMIDIDeviceIO* io = engine.GetDeviceIO();
    ZtUINT32 codes[kMaxJavaDetectedDevices];
    ZtUINT32 n = io ? io->GetDetectedCount() : 0;
    if (n > kMaxJavaDetectedDevices) {
        n = kMaxJavaDetectedDevices;
    }
    for (ZtUINT32 i = 0; i < n; ++i) {
        codes[i] = io->GetDetectedDevice(i).productCode;
    }
    return MakeJavaIntArray(env, codes, int(n));
}
