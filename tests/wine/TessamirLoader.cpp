// Runs the real Tessamir.dll (Windows, i686) through the editor's life
// cycle without a JVM: LoadLibraryW, all 27 natives looked up by their
// decorated export names, StaticInit (device manager, hidden monitor
// window, hot-plug notifier thread attached through a JavaVM), the MIDI
// port and device lists, an engine created, used and destroyed,
// StaticDestroy and FreeLibrary (the library pins itself, so it stays
// mapped); the whole cycle twice.
//
// The JNI environment provides only the functions the library calls; every
// other slot is a trap that fails the run. Objects are C++ objects behind
// the handles, freed at the end of each cycle; global references and
// thread attachments are counted and must balance after StaticDestroy,
// and every thread StaticInit started must have ended soon after
// StaticDestroy.
//
// Usage: tessamir_loader <Tessamir.dll>
#include "WineJni.h"

#include <tlhelp32.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Says which member of Object is in use; GetArrayLength and Strings switch on it.
enum class Kind { kClass, kString, kObjectArray, kIntArray, kByteArray };

// A handle is the raw address of one of these; nothing in this file checks a handle's kind before
// using the matching member, except GetArrayLength and Strings.
struct Object {
    explicit Object(Kind k) : kind(k) {}
    Kind kind;
    std::string utf;                // kString; the class name for kClass
    std::vector<jobject> elements;  // kObjectArray
    std::vector<jint> ints;         // kIntArray
    std::vector<jbyte> bytes;       // kByteArray
};

// Every object made during a cycle; the notifier thread may make none, but
// the lock keeps the list sound if it ever does.
CRITICAL_SECTION gLock;
// Owns every object Make creates; clearing it at the end of a cycle frees them and invalidates
// every handle of that cycle.
std::vector<std::unique_ptr<Object>> gObjects;
// Changed only with Interlocked calls, since the library's notifier thread may call into the
// environment as well; Cycle expects zero after StaticDestroy.
LONG gGlobalRefs = 0;
// Attach and detach count, changed atomically; must be zero after StaticDestroy.
LONG gAttached = 0;
// Hot-plug callbacks delivered; only printed, never checked.
LONG gCallbacks = 0;

// Passed as the jclass of every native call; GetStaticMethodID answers only for this class.
Object gTessamirClass(Kind::kClass);
// FindClass resolves java/lang/String to this object and every other name to null.
Object gStringClass(Kind::kClass);
// Any non-null id serves here, since CallStaticVoidMethodV ignores the method it is given.
const jmethodID kDeviceChangeCallback = reinterpret_cast<jmethodID>(1);

// A plain cast back from the handle; the caller must know the kind.
Object* Of(jobject o)
{
    return reinterpret_cast<Object*>(o);
}

template <class T = jobject>
T Make(Kind k)
{
    // The object is created outside the lock; only the push into the shared list is guarded.
    auto o = std::make_unique<Object>(k);
    Object* raw = o.get();
    EnterCriticalSection(&gLock);
    gObjects.push_back(std::move(o));
    LeaveCriticalSection(&gLock);
    return reinterpret_cast<T>(raw);
}

JavaVM* TheVm();

// Always the one static VM, so threads the library starts can attach through it.
jint JNICALL GetJavaVM(JNIEnv*, JavaVM** vm)
{
    *vm = TheVm();
    return JNI_OK;
}
// Returns the same pointer rather than a new reference; only non-null references are counted,
// matching DeleteGlobalRef.
jobject JNICALL NewGlobalRef(JNIEnv*, jobject obj)
{
    if (obj)
        InterlockedIncrement(&gGlobalRefs);
    return obj;
}
void JNICALL DeleteGlobalRef(JNIEnv*, jobject obj)
{
    if (obj)
        InterlockedDecrement(&gGlobalRefs);
}
// Local references are not tracked; objects live until gObjects is cleared.
void JNICALL DeleteLocalRef(JNIEnv*, jobject) {}
// The fake never raises a Java exception, so this always reports none.
jboolean JNICALL ExceptionCheck(JNIEnv*)
{
    return JNI_FALSE;
}
void JNICALL ExceptionClear(JNIEnv*) {}

// Only java/lang/String is found; any other name gives null.
jclass JNICALL FindClass(JNIEnv*, const char* name)
{
    return std::strcmp(name, "java/lang/String") == 0 ? reinterpret_cast<jclass>(&gStringClass) : nullptr;
}
// Answers only the static callback taking two ints and returning void, on the Tessamir class;
// anything else gives null.
jmethodID JNICALL GetStaticMethodID(JNIEnv*, jclass cls, const char* name, const char* sig)
{
    if (Of(cls) == &gTessamirClass && std::strcmp(name, "ZtHWDeviceChangeCallback") == 0 &&
        std::strcmp(sig, "(II)V") == 0) {
        return kDeviceChangeCallback;
    }
    return nullptr;
}
// Counts the call and ignores the method id and arguments.
void JNICALL CallStaticVoidMethodV(JNIEnv*, jclass, jmethodID, va_list)
{
    InterlockedIncrement(&gCallbacks);
}

// A null UTF pointer gives an empty string.
jstring JNICALL NewStringUTF(JNIEnv*, const char* utf)
{
    jstring s = Make<jstring>(Kind::kString);
    Of(s)->utf = utf ? utf : "";
    return s;
}
// Points into the object's own string, which lives until gObjects is cleared, so the release below
// has nothing to free.
const char* JNICALL GetStringUTFChars(JNIEnv*, jstring s, jboolean* isCopy)
{
    if (isCopy)
        *isCopy = JNI_FALSE;
    return Of(s)->utf.c_str();
}
void JNICALL ReleaseStringUTFChars(JNIEnv*, jstring, const char*) {}

// All n elements start as initial.
jobjectArray JNICALL NewObjectArray(JNIEnv*, jsize n, jclass, jobject initial)
{
    jobjectArray a = Make<jobjectArray>(Kind::kObjectArray);
    Of(a)->elements.assign(static_cast<size_t>(n), initial);
    return a;
}
void JNICALL SetObjectArrayElement(JNIEnv*, jobjectArray a, jsize i, jobject v)
{
    // at() throws std::out_of_range on an index outside the array.
    Of(a)->elements.at(static_cast<size_t>(i)) = v;
}
// Elements start at zero.
jintArray JNICALL NewIntArray(JNIEnv*, jsize n)
{
    jintArray a = Make<jintArray>(Kind::kIntArray);
    Of(a)->ints.assign(static_cast<size_t>(n), 0);
    return a;
}
// The library gets the vector's own storage, so its writes land without a copy back at release.
jint* JNICALL GetIntArrayElements(JNIEnv*, jintArray a, jboolean* isCopy)
{
    if (isCopy)
        *isCopy = JNI_FALSE;
    return Of(a)->ints.data();
}
void JNICALL ReleaseIntArrayElements(JNIEnv*, jintArray, jint*, jint) {}
jbyteArray JNICALL NewByteArray(JNIEnv*, jsize n)
{
    jbyteArray a = Make<jbyteArray>(Kind::kByteArray);
    Of(a)->bytes.assign(static_cast<size_t>(n), 0);
    return a;
}
jbyte* JNICALL GetByteArrayElements(JNIEnv*, jbyteArray a, jboolean* isCopy)
{
    if (isCopy)
        *isCopy = JNI_FALSE;
    return Of(a)->bytes.data();
}
void JNICALL ReleaseByteArrayElements(JNIEnv*, jbyteArray, jbyte*, jint) {}
void JNICALL SetByteArrayRegion(JNIEnv*, jbyteArray a, jsize start, jsize n, const jbyte* from)
{
    // Copies n bytes into the array starting at element start.
    std::memcpy(Of(a)->bytes.data() + start, from, static_cast<size_t>(n));
}
// Length of whichever array kind the object is; non-array objects give 0.
jsize JNICALL GetArrayLength(JNIEnv*, jarray a)
{
    const Object* o = Of(a);
    switch (o->kind) {
    case Kind::kObjectArray:
        return jsize(o->elements.size());
    case Kind::kIntArray:
        return jsize(o->ints.size());
    case Kind::kByteArray:
        return jsize(o->bytes.size());
    default:
        return 0;
    }
}

const JNINativeInterface_* EnvFunctions()
{
    // Built once: every slot starts as a trap, so a call to any function not set here fails the
    // run.
    static const JNINativeInterface_ table = [] {
        JNINativeInterface_ t = winejni::TrappingEnvTable();
        t.GetJavaVM = GetJavaVM;
        t.NewGlobalRef = NewGlobalRef;
        t.DeleteGlobalRef = DeleteGlobalRef;
        t.DeleteLocalRef = DeleteLocalRef;
        t.ExceptionCheck = ExceptionCheck;
        t.ExceptionClear = ExceptionClear;
        t.FindClass = FindClass;
        t.GetStaticMethodID = GetStaticMethodID;
        t.CallStaticVoidMethodV = CallStaticVoidMethodV;
        t.NewStringUTF = NewStringUTF;
        t.GetStringUTFChars = GetStringUTFChars;
        t.ReleaseStringUTFChars = ReleaseStringUTFChars;
        t.NewObjectArray = NewObjectArray;
        t.SetObjectArrayElement = SetObjectArrayElement;
        t.NewIntArray = NewIntArray;
        t.GetIntArrayElements = GetIntArrayElements;
        t.ReleaseIntArrayElements = ReleaseIntArrayElements;
        t.NewByteArray = NewByteArray;
        t.GetByteArrayElements = GetByteArrayElements;
        t.ReleaseByteArrayElements = ReleaseByteArrayElements;
        t.SetByteArrayRegion = SetByteArrayRegion;
        t.GetArrayLength = GetArrayLength;
        return t;
    }();
    return &table;
}

// One environment serves every thread: its functions keep no per-thread
// state.
JNIEnv gEnv;

// Every thread gets the shared gEnv; each attach is counted so a missing detach shows after
// StaticDestroy.
jint JNICALL AttachCurrentThreadAsDaemon(JavaVM*, void** env, void*)
{
    InterlockedIncrement(&gAttached);
    *env = &gEnv;
    return JNI_OK;
}
jint JNICALL DetachCurrentThread(JavaVM*)
{
    InterlockedDecrement(&gAttached);
    return JNI_OK;
}

// One VM for the process, created on first use; only attach-as-daemon and detach are served, every
// other invoke function traps.
JavaVM* TheVm()
{
    static const JNIInvokeInterface_ table = [] {
        JNIInvokeInterface_ t = winejni::TrappingVmTable();
        t.AttachCurrentThreadAsDaemon = AttachCurrentThreadAsDaemon;
        t.DetachCurrentThread = DetachCurrentThread;
        return t;
    }();
    static JavaVM vm = {&table};
    return &vm;
}

// The JNI name escapes the underscore of native_ as _1, and the stdcall suffix gives the argument
// bytes: StaticInit takes JNIEnv*, jclass and jint, 3 × 4 = 12, and Open's 20 means five 4-byte
// arguments.
#define TESSAMIR_EXPORT(name, bytes) "_Java_cmn_ztjava_midi_Tessamir_Tessamir_native_1" #name "@" #bytes

// All 27 natives: the name the 32-bit JVM looks up, as the module exports it.
const char* const kExports[] = {
    TESSAMIR_EXPORT(StaticInit, 12),
    TESSAMIR_EXPORT(StaticDestroy, 8),
    TESSAMIR_EXPORT(CreateInstance, 8),
    TESSAMIR_EXPORT(DestroyInstance, 12),
    TESSAMIR_EXPORT(SetSendWaitMode, 12),
    TESSAMIR_EXPORT(GetOutNames, 8),
    TESSAMIR_EXPORT(GetInNames, 8),
    TESSAMIR_EXPORT(GetZtHWDeviceNames, 8),
    TESSAMIR_EXPORT(GetZtHWDeviceProperties, 8),
    TESSAMIR_EXPORT(GetZtHWDeviceIDs, 8),
    TESSAMIR_EXPORT(GetZtHWDeviceExpectedIDs, 8),
    TESSAMIR_EXPORT(Open, 20),
    TESSAMIR_EXPORT(OpenZtHW, 16),
    TESSAMIR_EXPORT(Close, 12),
    TESSAMIR_EXPORT(WaitForMIDI, 16),
    TESSAMIR_EXPORT(GetCurDeviceID, 12),
    TESSAMIR_EXPORT(GetCurDeviceVersion, 12),
    TESSAMIR_EXPORT(GetDetectedDeviceIDs, 16),
    TESSAMIR_EXPORT(SetCurrentDevice, 16),
    TESSAMIR_EXPORT(SendCC, 20),
    TESSAMIR_EXPORT(SendPC, 16),
    TESSAMIR_EXPORT(SendSysex, 16),
    TESSAMIR_EXPORT(SetMIDIChannel, 16),
    TESSAMIR_EXPORT(SetSysexChunkSize, 16),
    TESSAMIR_EXPORT(SpecailCheckHarlixConnection, 12),
    TESSAMIR_EXPORT(GetUserDocsPath, 8),
    TESSAMIR_EXPORT(IsZtAppRunning, 8),
};
// Counted from the table so the assertion below catches an added or missing entry.
constexpr size_t kNumExports = sizeof kExports / sizeof kExports[0];
static_assert(kNumExports == 27, "the library has 27 natives");

// Indices into kExports and into Cycle's fn array, so this order must match the order of kExports
// entry for entry; the static_assert checks only the count.
enum Native {
    kStaticInit,
    kStaticDestroy,
    kCreateInstance,
    kDestroyInstance,
    kSetSendWaitMode,
    kGetOutNames,
    kGetInNames,
    kGetZtHWDeviceNames,
    kGetZtHWDeviceProperties,
    kGetZtHWDeviceIDs,
    kGetZtHWDeviceExpectedIDs,
    kOpen,
    kOpenZtHW,
    kClose,
    kWaitForMIDI,
    kGetCurDeviceID,
    kGetCurDeviceVersion,
    kGetDetectedDeviceIDs,
    kSetCurrentDevice,
    kSendCC,
    kSendPC,
    kSendSysex,
    kSetMIDIChannel,
    kSetSysexChunkSize,
    kSpecailCheckHarlixConnection,
    kGetUserDocsPath,
    kIsZtAppRunning,
};

// Ids of this process's running threads.
std::vector<DWORD> RunningThreads()
{
    std::vector<DWORD> ids;
    // A snapshot of every thread in the system; if it cannot be taken the list is empty, and
    // StaticInit will seem to start no threads.
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snap == INVALID_HANDLE_VALUE)
        return ids;
    THREADENTRY32 e;
    e.dwSize = sizeof e;
    // The snapshot covers all processes, so only this process's threads are kept.
    for (BOOL more = Thread32First(snap, &e); more; more = Thread32Next(snap, &e)) {
        if (e.th32OwnerProcessID == GetCurrentProcessId())
            ids.push_back(e.th32ThreadID);
    }
    CloseHandle(snap);
    return ids;
}

// How many of ids still run.
int StillRunning(const std::vector<DWORD>& ids)
{
    int n = 0;
    for (DWORD id : ids) {
        // A thread that can no longer be opened counts as ended, as does one whose exit code is no
        // longer STILL_ACTIVE.
        HANDLE t = OpenThread(THREAD_QUERY_INFORMATION, FALSE, id);
        DWORD code = 0;
        if (t && GetExitCodeThread(t, &code) && code == STILL_ACTIVE)
            ++n;
        if (t)
            CloseHandle(t);
    }
    return n;
}

// The ids in after that are not in before.
std::vector<DWORD> Started(const std::vector<DWORD>& before, const std::vector<DWORD>& after)
{
    std::vector<DWORD> out;
    // Each id of after is compared with all of before; an id not found there is taken as a new
    // thread.
    for (DWORD id : after) {
        bool old = false;
        for (DWORD b : before)
            old = old || b == id;
        if (!old)
            out.push_back(id);
    }
    return out;
}

// Every string of a String[]; false when it is not one.
bool Strings(jobjectArray a, std::vector<std::string>& out)
{
    // A null array, a non-array object or any null or non-string element gives false; out is
    // emptied only once the array itself is accepted.
    if (!a || Of(a)->kind != Kind::kObjectArray)
        return false;
    out.clear();
    for (jobject s : Of(a)->elements) {
        if (!s || Of(s)->kind != Kind::kString)
            return false;
        out.push_back(Of(s)->utf);
    }
    return true;
}

void Cycle(const char* path, int cycle, winejni::Checks& checks)
{
    char what[160];
    HMODULE module = winejni::LoadLibraryUtf8(path);
    if (!checks.Expect(module != nullptr, "Tessamir.dll loads"))
        return;

    // Indexed by Native, in kExports order.
    void* fn[kNumExports] = {};
    bool all = true;
    for (size_t i = 0; i < kNumExports; ++i) {
        fn[i] = reinterpret_cast<void*>(GetProcAddress(module, kExports[i]));
        std::snprintf(what, sizeof what, "export %s resolves", kExports[i]);
        // Every export is looked up and reported before the cycle gives up on a missing one.
        all = checks.Expect(fn[i] != nullptr, what) && all;
    }
    // With any export missing no native is called and the library is freed at once.
    if (!all) {
        FreeLibrary(module);
        return;
    }
    JNIEnv* env = &gEnv;
    const jclass cls = reinterpret_cast<jclass>(&gTessamirClass);
    // Taken before StaticInit so the threads it starts can be told apart.
    const std::vector<DWORD> threadsBefore = RunningThreads();
    const DWORD started = GetTickCount();
    reinterpret_cast<void(JNICALL*)(JNIEnv*, jclass, jint)>(fn[kStaticInit])(env, cls, 1);
    std::printf("tessamir_loader: cycle %d: StaticInit took %lu ms\n", cycle,
                static_cast<unsigned long>(GetTickCount() - started));
    // Any non-zero count passes; the exact number is not checked.
    checks.Expect(gGlobalRefs > 0, "StaticInit keeps a global reference to the class");
    const std::vector<DWORD> threadsStarted = Started(threadsBefore, RunningThreads());
    std::printf("tessamir_loader: cycle %d: StaticInit started %u threads\n", cycle, unsigned(threadsStarted.size()));

    using ObjectList = jobjectArray(JNICALL*)(JNIEnv*, jclass);
    using IntList = jintArray(JNICALL*)(JNIEnv*, jclass);
    std::vector<std::string> outs, ins, devices;
    checks.Expect(Strings(reinterpret_cast<ObjectList>(fn[kGetOutNames])(env, cls), outs),
                  "GetOutNames gives a String[]");
    checks.Expect(Strings(reinterpret_cast<ObjectList>(fn[kGetInNames])(env, cls), ins), "GetInNames gives a String[]");
    checks.Expect(Strings(reinterpret_cast<ObjectList>(fn[kGetZtHWDeviceNames])(env, cls), devices),
                  "GetZtHWDeviceNames gives a String[]");
    // Each of the three device queries must return an int[] with one entry per name from
    // GetZtHWDeviceNames.
    for (Native n : {kGetZtHWDeviceProperties, kGetZtHWDeviceIDs, kGetZtHWDeviceExpectedIDs}) {
        const jintArray a = reinterpret_cast<IntList>(fn[n])(env, cls);
        std::snprintf(what, sizeof what, "%s gives an int[] as long as the device list", kExports[n]);
        checks.Expect(a && Of(a)->kind == Kind::kIntArray && Of(a)->ints.size() == devices.size(), what);
    }
    std::printf("tessamir_loader: cycle %d: %u MIDI out, %u MIDI in, %u devices\n", cycle, unsigned(outs.size()),
                unsigned(ins.size()), unsigned(devices.size()));

    // An engine: created, configured, queried, closed and destroyed.
    const jint id = reinterpret_cast<jint(JNICALL*)(JNIEnv*, jclass)>(fn[kCreateInstance])(env, cls);
    checks.Expect(id > 0, "CreateInstance gives an engine id");
    // Called with no engine id, unlike the two setters after it.
    reinterpret_cast<void(JNICALL*)(JNIEnv*, jclass, jint)>(fn[kSetSendWaitMode])(env, cls, 2);
    reinterpret_cast<void(JNICALL*)(JNIEnv*, jclass, jint, jint)>(fn[kSetMIDIChannel])(env, cls, id, 3);
    reinterpret_cast<void(JNICALL*)(JNIEnv*, jclass, jint, jint)>(fn[kSetSysexChunkSize])(env, cls, id, 64);
    using IdQuery = jint(JNICALL*)(JNIEnv*, jclass, jint);
    // A live engine must answer with zero or more; the same query after DestroyInstance expects
    // -1.
    checks.Expect(reinterpret_cast<IdQuery>(fn[kGetCurDeviceVersion])(env, cls, id) >= 0,
                  "an engine's version query answers");
    checks.Expect(
        reinterpret_cast<jboolean(JNICALL*)(JNIEnv*, jclass, jint, jint)>(fn[kOpenZtHW])(env, cls, id, 0) == JNI_FALSE,
        "OpenZtHW of a device that is not there fails");
    reinterpret_cast<void(JNICALL*)(JNIEnv*, jclass, jint)>(fn[kClose])(env, cls, id);
    // Close comes before DestroyInstance, the order the cycle uses for each engine.
    reinterpret_cast<void(JNICALL*)(JNIEnv*, jclass, jint)>(fn[kDestroyInstance])(env, cls, id);
    checks.Expect(reinterpret_cast<IdQuery>(fn[kGetCurDeviceVersion])(env, cls, id) == -1,
                  "a destroyed engine's id is no engine");

    const jstring docs = reinterpret_cast<jstring(JNICALL*)(JNIEnv*, jclass)>(fn[kGetUserDocsPath])(env, cls);
    checks.Expect(docs && Of(docs)->kind == Kind::kString && !Of(docs)->utf.empty(),
                  "GetUserDocsPath gives the documents folder");
    if (docs)
        std::printf("tessamir_loader: cycle %d: documents folder %s\n", cycle, Of(docs)->utf.c_str());
    // The result is not checked; the call only has to return without reaching a trapping slot.
    reinterpret_cast<jboolean(JNICALL*)(JNIEnv*, jclass)>(fn[kIsZtAppRunning])(env, cls);

    reinterpret_cast<void(JNICALL*)(JNIEnv*, jclass)>(fn[kStaticDestroy])(env, cls);
    // The library's threads end by themselves after StaticDestroy, which
    // waits for none of them; allow them a moment to leave.
    int left = StillRunning(threadsStarted);
    // Polls up to 100 times at 20 ms, about two seconds, stopping as soon as none is left.
    for (int i = 0; i < 100 && left != 0; ++i) {
        Sleep(20);
        left = StillRunning(threadsStarted);
    }
    std::snprintf(what, sizeof what, "cycle %d: every thread StaticInit started has ended (%d of %u left)", cycle, left,
                  unsigned(threadsStarted.size()));
    // The first cycle's StaticInit also makes the system DLLs start their
    // own worker threads, which stay; from the second on, every thread it
    // starts is the library's.
    if (cycle > 1) {
        // Only from cycle 2 is a leftover thread a failure; cycle 1 just prints the count.
        checks.Expect(left == 0, what);
    } else {
        std::printf("tessamir_loader: %s\n", what);
    }
    // The library pins itself at StaticInit: FreeLibrary succeeds, and the
    // image stays where it is until the process ends.
    checks.Expect(FreeLibrary(module) != 0, "FreeLibrary succeeds");
    // Looked up by module name, the handle must still equal the address LoadLibrary returned.
    checks.Expect(GetModuleHandleA("Tessamir.dll") == module, "the pinned library stays loaded");
    std::snprintf(what, sizeof what, "cycle %d: every global reference is deleted (%ld left)", cycle, gGlobalRefs);
    checks.Expect(gGlobalRefs == 0, what);
    std::snprintf(what, sizeof what, "cycle %d: every attached thread is detached (%ld left)", cycle, gAttached);
    checks.Expect(gAttached == 0, what);
    // Frees every object of this cycle, so no handle from it may be used by the next cycle.
    gObjects.clear();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: tessamir_loader <Tessamir.dll>\n");
        return 2;
    }
    // The lock and the environment table must be ready before the first Cycle, since Make and
    // every native call depend on them.
    InitializeCriticalSection(&gLock);
    gEnv.functions = EnvFunctions();
    winejni::Checks checks;
    // Both cycles run in one process; the library stays mapped after the first, so the second
    // reuses the same image.
    for (int cycle = 1; cycle <= 2; ++cycle)
        Cycle(argv[1], cycle, checks);
    // The total over both cycles; zero is a pass.
    std::printf("tessamir_loader: %ld hot-plug callbacks\n", gCallbacks);
    return checks.Finish("tessamir_loader");
}
