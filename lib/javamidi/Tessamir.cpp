// JNI entry points of cmn.ztjava.midi.Tessamir.Tessamir and the library's
// process-wide Java state (user mode, inside the editor's JVM).
//
// Threads: every native arrives on a Java thread and may run beside any
// other. The engine registry has its own lock (EngineRegistry.h); the Java
// state below has a short lock of its own, never held across a JNI call.
// Hot-plug notices reach Java on the notifier's own thread
// (TessamirNotifier.h), never under a lock of the library. No native lets
// a C++ exception (the core library's int -1) reach the JVM: each body
// runs inside JniGuard and answers its failure value instead.
#include <jni.h>
#include <windows.h>
#include <shlobj.h>
#include <stdio.h>

#include "EngineRegistry.h"
#include "JavaArrays.h"
#include "MIDIEngineJava.h"
#include "Tessamir.h"
#include "TessamirDeviceManager.h"
#include "TessamirNotifier.h"
#include "ZtMIDIDeviceIO.h"
#include "ZtMIDIHW/ZtMIDIHW.h"
#include "ZtOrcadineHW/ZtOrcadineHW.h"
#include "mme/ZtMIDISys_MME.h"
#include "ztarray.h"
#include "ztstringex.h"

namespace {

// Pacing of system-exclusive sends on MME ports: 0 none, 1 to 4 the factors
// the engine applies. One word, read and written by Java threads through
// the interlocked functions only.
LONG gSendWaitMode = 1;
ZtUINT32 gAppId = 0;

// The Java state native_StaticInit looks up and native_StaticDestroy drops;
// guarded by its lock. The notifier's thread keeps references of its own.
struct JavaState {
    CRITICAL_SECTION lock;
    jclass classRef = nullptr;            // Owned global reference.
    jmethodID devChangeMethod = nullptr;  // "ZtHWDeviceChangeCallback" "(II)V"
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
R JniGuard(R failure, F&& body)
{
    try {
        return body();
    } catch (...) {
        return failure;
    }
}

template <class F>
void JniGuardVoid(F&& body)
{
    try {
        body();
    } catch (...) {
    }
}

// The direct-MIDI port list, read through ListHWDevices: names for every
// entry; controller flags, product ids and model ids for the first 256.
const ZtUINT32 kMaxHWDevicesReported = 256;

jobjectArray DeviceNames(JNIEnv* env)
{
    std::vector<ZtHWDeviceInfo> devices;
    ListHWDevices(0, devices);
    ZtArray<ZtStringEx> names(8, 8);
    for (const ZtHWDeviceInfo& device : devices) {
        names.Append(ZtStringEx(device.name.c_str()));
    }
    return MakeJavaStringArray(env, names);
}

enum class HWDeviceField { kHasController, kProductId, kModelId };

jintArray DeviceInts(JNIEnv* env, HWDeviceField field)
{
    std::vector<ZtHWDeviceInfo> devices;
    ListHWDevices(kMaxHWDevicesReported, devices);
    std::vector<ZtUINT32> values;
    for (const ZtHWDeviceInfo& device : devices) {
        values.push_back(field == HWDeviceField::kHasController ? device.hasController
                         : field == HWDeviceField::kProductId   ? device.productId
                                                                : device.modelId);
    }
    return MakeJavaIntArray(env, values.empty() ? nullptr : values.data(), int(values.size()));
}

}  // namespace

// Hot-plug notifier: queues a notice for a device of the direct-MIDI port
// list (hardware index, 1 when it has a controller) for the notifier's
// thread to hand to Java. Runs on the device manager's monitor thread with
// the manager lock held, so it never calls Java itself. Silent until
// native_StaticInit has started delivery.
void OnZtHWDeviceChange(ZtDeviceDescription* device, bool connected, void* context)
{
    (void)connected;  // Java reads arrival or removal from the controller flag.
    (void)context;
    std::vector<ZtHWDeviceInfo> devices;
    ListHWDevices(kMaxHWDevicesReported, devices);
    for (size_t i = 0; i < devices.size(); ++i) {
        if (devices[i].description == device) {
            PostJavaNotice(int(i), int(devices[i].hasController));
            return;
        }
    }
}

namespace {

// Names of the MME output or input ports; null when there is no MIDI system.
// The MME system hands out names as UTF-8 without NULs or characters beyond
// 16 bits: valid modified UTF-8 for NewStringUTF.
jobjectArray PortNames(JNIEnv* env, bool outputs)
{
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

JNIEXPORT void JNICALL Java_cmn_ztjava_midi_Tessamir_Tessamir_native_1StaticInit(JNIEnv* env, jclass cls, jint appId)
{
    JniGuardVoid([&] {
        gAppId = ZtUINT32(appId);
        // Before delivery starts below: devices present now are reported
        // to the lists only, never to Java.
        InitDeviceManager(gAppId, &OnZtHWDeviceChange);
        JavaVM* vm = nullptr;
        if (env->GetJavaVM(&vm) != JNI_OK) {
            vm = nullptr;
        }
        jclass held = nullptr;
        jmethodID method = nullptr;
        {
            JavaStateLock hold;
            held = gJava.classRef;
            method = gJava.devChangeMethod;
        }
        if (!held) {
            // The JNI calls run without the lock.
            jclass ref = static_cast<jclass>(env->NewGlobalRef(cls));
            method = nullptr;
            if (!ref) {
                printf("Error getting Tessamir class global ref!\n");
                fflush(stdout);
            } else {
                method = env->GetStaticMethodID(ref, "ZtHWDeviceChangeCallback", "(II)V");
                if (!method) {
                    env->ExceptionClear();  // a native throws nothing of its own
                    printf("Error getting ZtHWDeviceChangeCallback method ID!\n");
                    fflush(stdout);
                }
                JavaStateLock hold;
                if (!gJava.classRef) {
                    gJava.classRef = ref;
                    gJava.devChangeMethod = method;
                    ref = nullptr;
                }
                method = gJava.devChangeMethod;
            }
            if (ref) {
                env->DeleteGlobalRef(ref);  // another StaticInit came first
            }
        }
        {
            JavaStateLock hold;
            gJava.vm = vm;
        }
        // The notifier takes its own reference to this call's class.
        if (vm && method) {
            StartJavaNotifier(env, vm, cls, method);
        }
    });
}

JNIEXPORT void JNICALL Java_cmn_ztjava_midi_Tessamir_Tessamir_native_1StaticDestroy(JNIEnv* env, jclass)
{
    JniGuardVoid([&] {
        DeleteAllEngineInstances();
        // The monitor stops first, then delivery to Java. Neither waits for
        // a listener, which may be blocked on a lock this caller holds, or
        // be this very call.
        ShutdownDeviceManager();
        StopJavaNotifier(env);
        jclass ref = nullptr;
        {
            JavaStateLock hold;
            ref = gJava.classRef;
            gJava.classRef = nullptr;
        }
        if (ref) {
            env->DeleteGlobalRef(ref);
        }
    });
}

JNIEXPORT jint JNICALL Java_cmn_ztjava_midi_Tessamir_Tessamir_native_1CreateInstance(JNIEnv*, jclass)
{
    return JniGuard(jint(0), [&] { return jint(CreateEngineInstance()); });
}

JNIEXPORT void JNICALL Java_cmn_ztjava_midi_Tessamir_Tessamir_native_1DestroyInstance(JNIEnv*, jclass, jint id)
{
    JniGuardVoid([&] { DestroyEngineInstance(id); });
}

JNIEXPORT void JNICALL Java_cmn_ztjava_midi_Tessamir_Tessamir_native_1SetSendWaitMode(JNIEnv*, jclass, jint mode)
{
    InterlockedExchange(&gSendWaitMode, (mode >= 1 && mode <= 4) ? mode : 0);
}

JNIEXPORT jobjectArray JNICALL Java_cmn_ztjava_midi_Tessamir_Tessamir_native_1GetOutNames(JNIEnv* env, jclass)
{
    return JniGuard(jobjectArray(nullptr), [&] { return PortNames(env, true); });
}

JNIEXPORT jobjectArray JNICALL Java_cmn_ztjava_midi_Tessamir_Tessamir_native_1GetInNames(JNIEnv* env, jclass)
{
    return JniGuard(jobjectArray(nullptr), [&] { return PortNames(env, false); });
}

JNIEXPORT jobjectArray JNICALL Java_cmn_ztjava_midi_Tessamir_Tessamir_native_1GetZtHWDeviceNames(JNIEnv* env, jclass)
{
    return JniGuard(jobjectArray(nullptr), [&] { return DeviceNames(env); });
}

JNIEXPORT jintArray JNICALL Java_cmn_ztjava_midi_Tessamir_Tessamir_native_1GetZtHWDeviceProperties(JNIEnv* env, jclass)
{
    return JniGuard(jintArray(nullptr), [&] { return DeviceInts(env, HWDeviceField::kHasController); });
}

JNIEXPORT jintArray JNICALL Java_cmn_ztjava_midi_Tessamir_Tessamir_native_1GetZtHWDeviceIDs(JNIEnv* env, jclass)
{
    return JniGuard(jintArray(nullptr), [&] { return DeviceInts(env, HWDeviceField::kProductId); });
}

JNIEXPORT jintArray JNICALL Java_cmn_ztjava_midi_Tessamir_Tessamir_native_1GetZtHWDeviceExpectedIDs(JNIEnv* env, jclass)
{
    return JniGuard(jintArray(nullptr), [&] { return DeviceInts(env, HWDeviceField::kModelId); });
}

JNIEXPORT jboolean JNICALL Java_cmn_ztjava_midi_Tessamir_Tessamir_native_1Open(JNIEnv* env, jclass, jint id,
                                                                               jstring outName, jstring inName)
{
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
        if (ZtFailed(engine->OpenByName(names[0], names[1]))) {
            return JNI_FALSE;
        }
        return ZtFailed(engine->Start()) ? JNI_FALSE : JNI_TRUE;
    });
}

JNIEXPORT jboolean JNICALL Java_cmn_ztjava_midi_Tessamir_Tessamir_native_1OpenZtHW(JNIEnv*, jclass, jint id,
                                                                                   jint hwIndex)
{
    return JniGuard(jboolean(JNI_FALSE), [&]() -> jboolean {
        EngineRef engine(id);
        if (!engine) {
            return JNI_FALSE;
        }
        // Taken as unsigned, so a negative index is beyond the end too.
        // Entries are never freed while the library is loaded; their
        // descriptions stay while the lists are held.
        HWDeviceListsHold lists;
        ZtMIDIHW* port = ZtMIDIHW::GetAt(ZtUINT32(hwIndex));
        if (!port) {
            return JNI_FALSE;
        }
        if (ZtFailed(engine->OpenZtHW(port, port->OutFace(), port->InFace()))) {
            return JNI_FALSE;
        }
        return ZtFailed(engine->Start()) ? JNI_FALSE : JNI_TRUE;
    });
}

JNIEXPORT void JNICALL Java_cmn_ztjava_midi_Tessamir_Tessamir_native_1Close(JNIEnv*, jclass, jint id)
{
    JniGuardVoid([&] {
        EngineRef engine(id);
        if (engine) {
            engine->Stop();
            engine->Close();
        }
    });
}

JNIEXPORT jbyteArray JNICALL Java_cmn_ztjava_midi_Tessamir_Tessamir_native_1WaitForMIDI(JNIEnv* env, jclass, jint id,
                                                                                        jint timeoutMs)
{
    return JniGuard(jbyteArray(nullptr), [&]() -> jbyteArray {
        EngineRef engine(id);
        if (!engine) {
            return nullptr;
        }
        // Returns null at once when the engine is destroyed meanwhile: the
        // registry wakes this reader, and the reference keeps the engine.
        return TakeJavaMIDIMessage(env, *engine.get(), ZtUINT32(timeoutMs));
    });
}

JNIEXPORT jint JNICALL Java_cmn_ztjava_midi_Tessamir_Tessamir_native_1GetCurDeviceID(JNIEnv*, jclass, jint id)
{
    return JniGuard(jint(-1), [&]() -> jint {
        EngineRef engine(id);
        if (!engine || !engine->GetDeviceIO()) {
            return -1;
        }
        // The default record when there is no current device: 0xFFFFFFFF.
        return jint(engine->GetDeviceIO()->GetCurrentDevice().productCode);
    });
}

JNIEXPORT jint JNICALL Java_cmn_ztjava_midi_Tessamir_Tessamir_native_1GetCurDeviceVersion(JNIEnv*, jclass, jint id)
{
    return JniGuard(jint(-1), [&]() -> jint {
        EngineRef engine(id);
        if (!engine) {
            return -1;
        }
        ZtMIDIDeviceIO* io = engine->GetDeviceIO();
        return io ? jint(io->GetCurrentDevice().version.GetValue()) : 0;
    });
}

JNIEXPORT jintArray JNICALL Java_cmn_ztjava_midi_Tessamir_Tessamir_native_1GetDetectedDeviceIDs(JNIEnv* env, jclass,
                                                                                                jint id, jint timeoutMs)
{
    return JniGuard(jintArray(nullptr), [&]() -> jintArray {
        EngineRef engine(id);
        if (!engine) {
            return nullptr;
        }
        return DetectJavaDeviceIDs(env, *engine.get(), ZtUINT32(timeoutMs));
    });
}

JNIEXPORT void JNICALL Java_cmn_ztjava_midi_Tessamir_Tessamir_native_1SetCurrentDevice(JNIEnv*, jclass, jint id,
                                                                                       jint index)
{
    JniGuardVoid([&] {
        EngineRef engine(id);
        if (engine && engine->GetDeviceIO()) {
            engine->GetDeviceIO()->SetCurrentDevice(ZtUINT32(index));  // taken as it is
        }
    });
}

JNIEXPORT void JNICALL Java_cmn_ztjava_midi_Tessamir_Tessamir_native_1SendCC(JNIEnv*, jclass, jint id, jbyte controller,
                                                                             jbyte value)
{
    JniGuardVoid([&] {
        EngineRef engine(id);
        if (engine) {
            engine->SendCC(ZtUINT8(controller), ZtUINT8(value));  // result not returned
        }
    });
}

JNIEXPORT void JNICALL Java_cmn_ztjava_midi_Tessamir_Tessamir_native_1SendPC(JNIEnv*, jclass, jint id, jbyte program)
{
    JniGuardVoid([&] {
        EngineRef engine(id);
        if (engine) {
            engine->SendPC(ZtUINT8(program));
        }
    });
}

JNIEXPORT void JNICALL Java_cmn_ztjava_midi_Tessamir_Tessamir_native_1SendSysex(JNIEnv* env, jclass, jint id,
                                                                                jbyteArray data)
{
    JniGuardVoid([&] {
        EngineRef engine(id);
        if (!engine || !data) {
            return;
        }
        jbyte* elements = env->GetByteArrayElements(data, nullptr);
        if (!elements) {
            return;
        }
        const jsize length = env->GetArrayLength(data);
        // Direct USB MIDI is never paced.
        const ZtUINT32 mode = engine->IsOpenOnZtHW() ? 0 : ZtUINT32(InterlockedCompareExchange(&gSendWaitMode, 0, 0));
        engine->SendSysex(reinterpret_cast<const ZtUINT8*>(elements), ZtUINT32(length), mode);
        env->ReleaseByteArrayElements(data, elements, JNI_ABORT);  // read only
    });
}

JNIEXPORT void JNICALL Java_cmn_ztjava_midi_Tessamir_Tessamir_native_1SetMIDIChannel(JNIEnv*, jclass, jint id,
                                                                                     jint channel)
{
    JniGuardVoid([&] {
        EngineRef engine(id);
        if (engine) {
            engine->SetMIDIChannel(channel);
        }
    });
}

JNIEXPORT void JNICALL Java_cmn_ztjava_midi_Tessamir_Tessamir_native_1SetSysexChunkSize(JNIEnv*, jclass, jint id,
                                                                                        jint size)
{
    JniGuardVoid([&] {
        EngineRef engine(id);
        if (engine) {
            // A negative size becomes a chunk longer than any message.
            engine->SetSysexChunkSize(ZtUINT32(size));
        }
    });
}

JNIEXPORT jboolean JNICALL Java_cmn_ztjava_midi_Tessamir_Tessamir_native_1SpecailCheckHarlixConnection(JNIEnv*, jclass,
                                                                                                       jint id)
{
    return JniGuard(jboolean(JNI_FALSE), [&]() -> jboolean {
        EngineRef engine(id);
        if (!engine || !engine->GetZtHW()) {
            return JNI_FALSE;  // not open on a direct port
        }
        HWDeviceListsHold lists;  // the interface's description stays meanwhile
        ZtOrcadineHW* orc = ZtOrcadineHW::FindOrcadineHWForMIDIHW(engine->GetZtHW());
        if (!orc) {
            return JNI_FALSE;
        }
        if (!orc->HasService()) {
            orc->OpenService();  // its result shows in the check below
        }
        return orc->IsHarlixConnected() ? JNI_TRUE : JNI_FALSE;
    });
}

JNIEXPORT jstring JNICALL Java_cmn_ztjava_midi_Tessamir_Tessamir_native_1GetUserDocsPath(JNIEnv* env, jclass)
{
    return JniGuard(jstring(nullptr), [&]() -> jstring {
        char path[MAX_PATH + 1] = {0};
        if (!SHGetSpecialFolderPathA(nullptr, path, CSIDL_PERSONAL, FALSE)) {
            return nullptr;
        }
        // The ANSI bytes are handed over as they stand.
        return env->NewStringUTF(path);
    });
}

JNIEXPORT jboolean JNICALL Java_cmn_ztjava_midi_Tessamir_Tessamir_native_1IsZtAppRunning(JNIEnv*, jclass)
{
    return JNI_FALSE;
}

}  // extern "C"
