// JNI entry points of cmn.ztjava.midi.Tessamir.Tessamir and the library's
// process-wide Java state (user mode, inside the editor's JVM).
//
// Threads: every native arrives on a Java thread and may run beside any
// other. The engine registry has its own lock (EngineRegistry.h); the Java
// state below is guarded by gJavaStateLock so that the hot-plug thread sees
// it published whole. No native lets a C++ exception (the core library's
// int -1) reach the JVM: each body runs inside JniGuard and answers its
// failure value instead.
#include <jni.h>
#include <windows.h>
#include <shlobj.h>
#include <stdio.h>

#include "EngineRegistry.h"
#include "JavaArrays.h"
#include "Tessamir.h"
#include "ZtMIDISys_MME.h"
#include "ztarray.h"
#include "ztstringex.h"

namespace {

// Pacing of system-exclusive sends on MME ports: 0 none, 1 to 4 the factors
// the engine applies. One word, read and written by Java threads.
volatile LONG gSendWaitMode = 1;
ZtUINT32 gAppId = 0;

// Java state used by the hot-plug notifier; guarded by gJavaStateLock.
struct JavaState {
    CRITICAL_SECTION lock;
    jclass classRef = nullptr;           // Owned global reference.
    jmethodID devChangeMethod = nullptr; // "ZtHWDeviceChangeCallback" "(II)V"
    JavaVM* vm = nullptr;

    JavaState() { InitializeCriticalSection(&lock); }
    ~JavaState() { DeleteCriticalSection(&lock); }
};
JavaState gJava;

class JavaStateLock {
public:
    JavaStateLock() { EnterCriticalSection(&gJava.lock); }
    ~JavaStateLock() { LeaveCriticalSection(&gJava.lock); }
    JavaStateLock(const JavaStateLock&) = delete;
    JavaStateLock& operator=(const JavaStateLock&) = delete;
};

// Runs body and turns any C++ exception into the native's failure value.
template <class R, class F>
R JniGuard(R failure, F&& body) {
    try {
        return body();
    } catch (...) {
        return failure;
    }
}

template <class F>
void JniGuardVoid(F&& body) {
    try {
        body();
    } catch (...) {
    }
}

// The direct-MIDI port list is filled by device arrivals; an empty list
// gives empty arrays.
jobjectArray DeviceNames(JNIEnv* env) {
    ZtArray<ZtStringEx> names(8, 8);
    return MakeJavaStringArray(env, names);
}

jintArray DeviceInts(JNIEnv* env) {
    return MakeJavaIntArray(env, nullptr, 0);
}

// Names of the MME output or input ports; null when there is no MIDI system.
// The MME system hands out names as UTF-8 without NULs or characters beyond
// 16 bits: valid modified UTF-8 for NewStringUTF.
jobjectArray PortNames(JNIEnv* env, bool outputs) {
    IZtMIDISys* sys = GetMIDISys();
    if (!sys) {
        return nullptr;
    }
    ZtArray<ZtStringEx> names(8, 8);
    if (outputs) {
        sys->GetOutNames(names);
    } else {
        sys->GetInNames(names);
    }
    ReleaseMIDISys(sys);
    return MakeJavaStringArray(env, names);
}

}  // namespace

extern "C" {

JNIEXPORT void JNICALL Java_cmn_ztjava_midi_Tessamir_Tessamir_native_1StaticInit(
    JNIEnv* env, jclass cls, jint appId) {
    JniGuardVoid([&] {
        gAppId = ZtUINT32(appId);
        JavaVM* vm = nullptr;
        const bool haveVm = env->GetJavaVM(&vm) == JNI_OK;

        JavaStateLock hold;
        if (!gJava.classRef) {
            gJava.classRef = static_cast<jclass>(env->NewGlobalRef(cls));
            if (!gJava.classRef) {
                printf("Error getting Tessamir class global ref!\n");
                fflush(stdout);
            } else {
                gJava.devChangeMethod = env->GetStaticMethodID(
                    gJava.classRef, "ZtHWDeviceChangeCallback", "(II)V");
                if (!gJava.devChangeMethod) {
                    env->ExceptionClear();  // a native throws nothing of its own
                    printf("Error getting ZtHWDeviceChangeCallback method ID!\n");
                    fflush(stdout);
                }
            }
        }
        gJava.vm = haveVm ? vm : nullptr;
    });
}

JNIEXPORT void JNICALL Java_cmn_ztjava_midi_Tessamir_Tessamir_native_1StaticDestroy(
    JNIEnv* env, jclass) {
    JniGuardVoid([&] {
        DeleteAllEngineInstances();
        JavaStateLock hold;
        if (gJava.classRef) {
            env->DeleteGlobalRef(gJava.classRef);
            gJava.classRef = nullptr;
        }
    });
}

JNIEXPORT jint JNICALL Java_cmn_ztjava_midi_Tessamir_Tessamir_native_1CreateInstance(
    JNIEnv*, jclass) {
    return JniGuard(jint(0), [&] { return jint(CreateEngineInstance()); });
}

JNIEXPORT void JNICALL Java_cmn_ztjava_midi_Tessamir_Tessamir_native_1DestroyInstance(
    JNIEnv*, jclass, jint id) {
    JniGuardVoid([&] { DestroyEngineInstance(id); });
}

JNIEXPORT void JNICALL Java_cmn_ztjava_midi_Tessamir_Tessamir_native_1SetSendWaitMode(
    JNIEnv*, jclass, jint mode) {
    InterlockedExchange(&gSendWaitMode, (mode >= 1 && mode <= 4) ? mode : 0);
}

JNIEXPORT jobjectArray JNICALL Java_cmn_ztjava_midi_Tessamir_Tessamir_native_1GetOutNames(
    JNIEnv* env, jclass) {
    return JniGuard(jobjectArray(nullptr), [&] { return PortNames(env, true); });
}

JNIEXPORT jobjectArray JNICALL Java_cmn_ztjava_midi_Tessamir_Tessamir_native_1GetInNames(
    JNIEnv* env, jclass) {
    return JniGuard(jobjectArray(nullptr), [&] { return PortNames(env, false); });
}

JNIEXPORT jobjectArray JNICALL Java_cmn_ztjava_midi_Tessamir_Tessamir_native_1GetZtHWDeviceNames(
    JNIEnv* env, jclass) {
    return JniGuard(jobjectArray(nullptr), [&] { return DeviceNames(env); });
}

JNIEXPORT jintArray JNICALL Java_cmn_ztjava_midi_Tessamir_Tessamir_native_1GetZtHWDeviceProperties(
    JNIEnv* env, jclass) {
    return JniGuard(jintArray(nullptr), [&] { return DeviceInts(env); });
}

JNIEXPORT jintArray JNICALL Java_cmn_ztjava_midi_Tessamir_Tessamir_native_1GetZtHWDeviceIDs(
    JNIEnv* env, jclass) {
    return JniGuard(jintArray(nullptr), [&] { return DeviceInts(env); });
}

JNIEXPORT jintArray JNICALL Java_cmn_ztjava_midi_Tessamir_Tessamir_native_1GetZtHWDeviceExpectedIDs(
    JNIEnv* env, jclass) {
    return JniGuard(jintArray(nullptr), [&] { return DeviceInts(env); });
}

JNIEXPORT jboolean JNICALL Java_cmn_ztjava_midi_Tessamir_Tessamir_native_1Open(
    JNIEnv* env, jclass, jint id, jstring outName, jstring inName) {
    return JniGuard(jboolean(JNI_FALSE), [&]() -> jboolean {
        EngineRef engine(id);
        if (!engine) {
            return JNI_FALSE;
        }
        ZtStringEx names[2];
        const jstring java[2] = {outName, inName};
        for (int i = 0; i < 2; ++i) {
            if (!java[i]) {
                continue;  // a missing name stays empty
            }
            const char* utf = env->GetStringUTFChars(java[i], nullptr);
            if (!utf) {
                return JNI_FALSE;
            }
            names[i] = utf;
            env->ReleaseStringUTFChars(java[i], utf);
        }
        return JNI_FALSE;  // no MME ports yet
    });
}

JNIEXPORT jboolean JNICALL Java_cmn_ztjava_midi_Tessamir_Tessamir_native_1OpenZtHW(
    JNIEnv*, jclass, jint id, jint hwIndex) {
    return JniGuard(jboolean(JNI_FALSE), [&]() -> jboolean {
        EngineRef engine(id);
        (void)hwIndex;
        return JNI_FALSE;  // the direct-MIDI port list is empty
    });
}

JNIEXPORT void JNICALL Java_cmn_ztjava_midi_Tessamir_Tessamir_native_1Close(
    JNIEnv*, jclass, jint id) {
    JniGuardVoid([&] { EngineRef engine(id); });
}

JNIEXPORT jbyteArray JNICALL Java_cmn_ztjava_midi_Tessamir_Tessamir_native_1WaitForMIDI(
    JNIEnv*, jclass, jint id, jint timeoutMs) {
    return JniGuard(jbyteArray(nullptr), [&]() -> jbyteArray {
        EngineRef engine(id);
        (void)timeoutMs;
        return nullptr;  // nothing is received before the engine can open
    });
}

JNIEXPORT jint JNICALL Java_cmn_ztjava_midi_Tessamir_Tessamir_native_1GetCurDeviceID(
    JNIEnv*, jclass, jint id) {
    return JniGuard(jint(-1), [&]() -> jint {
        EngineRef engine(id);
        return -1;  // no device detected: product code 0xFFFFFFFF
    });
}

JNIEXPORT jint JNICALL Java_cmn_ztjava_midi_Tessamir_Tessamir_native_1GetCurDeviceVersion(
    JNIEnv*, jclass, jint id) {
    return JniGuard(jint(-1), [&]() -> jint {
        EngineRef engine(id);
        return engine ? 0 : -1;  // no device detected: version 0
    });
}

JNIEXPORT jintArray JNICALL Java_cmn_ztjava_midi_Tessamir_Tessamir_native_1GetDetectedDeviceIDs(
    JNIEnv* env, jclass, jint id, jint timeoutMs) {
    return JniGuard(jintArray(nullptr), [&]() -> jintArray {
        EngineRef engine(id);
        if (!engine) {
            return nullptr;
        }
        (void)timeoutMs;
        return MakeJavaIntArray(env, nullptr, 0);  // nothing detected
    });
}

JNIEXPORT void JNICALL Java_cmn_ztjava_midi_Tessamir_Tessamir_native_1SetCurrentDevice(
    JNIEnv*, jclass, jint id, jint index) {
    JniGuardVoid([&] {
        EngineRef engine(id);
        (void)index;
    });
}

JNIEXPORT void JNICALL Java_cmn_ztjava_midi_Tessamir_Tessamir_native_1SendCC(
    JNIEnv*, jclass, jint id, jbyte controller, jbyte value) {
    JniGuardVoid([&] {
        EngineRef engine(id);
        (void)controller;
        (void)value;
    });
}

JNIEXPORT void JNICALL Java_cmn_ztjava_midi_Tessamir_Tessamir_native_1SendPC(
    JNIEnv*, jclass, jint id, jbyte program) {
    JniGuardVoid([&] {
        EngineRef engine(id);
        (void)program;
    });
}

JNIEXPORT void JNICALL Java_cmn_ztjava_midi_Tessamir_Tessamir_native_1SendSysex(
    JNIEnv* env, jclass, jint id, jbyteArray data) {
    JniGuardVoid([&] {
        EngineRef engine(id);
        if (!engine || !data) {
            return;
        }
        jbyte* elements = env->GetByteArrayElements(data, nullptr);
        if (!elements) {
            return;
        }
        // Nothing to send to before the engine can open.
        env->ReleaseByteArrayElements(data, elements, JNI_ABORT);
    });
}

JNIEXPORT void JNICALL Java_cmn_ztjava_midi_Tessamir_Tessamir_native_1SetMIDIChannel(
    JNIEnv*, jclass, jint id, jint channel) {
    JniGuardVoid([&] {
        EngineRef engine(id);
        (void)channel;
    });
}

JNIEXPORT void JNICALL Java_cmn_ztjava_midi_Tessamir_Tessamir_native_1SetSysexChunkSize(
    JNIEnv*, jclass, jint id, jint size) {
    JniGuardVoid([&] {
        EngineRef engine(id);
        (void)size;
    });
}

JNIEXPORT jboolean JNICALL Java_cmn_ztjava_midi_Tessamir_Tessamir_native_1SpecailCheckHarlixConnection(
    JNIEnv*, jclass, jint id) {
    return JniGuard(jboolean(JNI_FALSE), [&]() -> jboolean {
        EngineRef engine(id);
        return JNI_FALSE;  // no direct port is open
    });
}

JNIEXPORT jstring JNICALL Java_cmn_ztjava_midi_Tessamir_Tessamir_native_1GetUserDocsPath(
    JNIEnv* env, jclass) {
    return JniGuard(jstring(nullptr), [&]() -> jstring {
        char path[MAX_PATH + 1] = {0};
        if (!SHGetSpecialFolderPathA(nullptr, path, CSIDL_PERSONAL, FALSE)) {
            return nullptr;
        }
        // The ANSI bytes are handed over as they stand.
        return env->NewStringUTF(path);
    });
}

JNIEXPORT jboolean JNICALL Java_cmn_ztjava_midi_Tessamir_Tessamir_native_1IsZtAppRunning(
    JNIEnv*, jclass) {
    return JNI_FALSE;
}

}  // extern "C"
