// The 27 natives of cmn.ztjava.midi.Tessamir.Tessamir, called through a real
// JVM with -Xcheck:jni (host only).
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "EngineRegistry.h"
#include "JvmHarness.h"
#include "ztmachine/Machine.h"
#include "ztmachine/midi/MidiPortInfo.h"
#include "ztmachine/midi/MidiPorts.h"
#include "FreshMachine.h"

namespace {

// Fixture for calling the bridge's natives straight from C++ through the JVM. Each call goes
// through sClass, so SetUpTestSuite must run before any test.
class TessamirNatives : public zttest::FreshMachine {
protected:
    static void SetUpTestSuite()
    {
        zttest::LoadNativeLibrary(TESSAMIR_LIB);
        // FindClass gives a local reference that is not valid outside this frame. A global
        // reference keeps the class usable in every test of the suite.
        sClass =
            static_cast<jclass>(zttest::Env()->NewGlobalRef(zttest::FindClass("cmn/ztjava/midi/Tessamir/Tessamir")));
        ASSERT_NE(sClass, nullptr);
    }

    void SetUp() override
    {
        env = zttest::Env();
        // Drains JVM messages left by earlier work, so TearDown judges only what this test caused.
        zttest::TakeJvmMessages();
    }

    void TearDown() override
    {
        EXPECT_EQ(zttest::TakeException(env), "");
        // -Xcheck:jni reports misuse (pending exceptions, leaked local
        // references, bad modified UTF-8) through the JVM's message hook.
        EXPECT_EQ(zttest::TakeJvmMessages().find("WARNING"), std::string::npos);
    }

    // Looks the method up on every call. A wrong name or signature shows up as a failure that
    // names the native.
    jmethodID Method(const char* name, const char* sig)
    {
        jmethodID m = env->GetStaticMethodID(sClass, name, sig);
        EXPECT_NE(m, nullptr) << name;
        return m;
    }

    // Each call checks for a pending exception at once, as JNI requires
    // before the next call; a native must never leave one.
    template <class... A>
    void CallVoid(const char* name, const char* sig, A... args)
    {
        // Arguments pass through the varargs call unchanged, so each must already have the JNI
        // type the signature expects: jint, jbyte or a reference.
        env->CallStaticVoidMethod(sClass, Method(name, sig), args...);
        EXPECT_EQ(zttest::TakeException(env), "") << name;
    }
    template <class... A>
    jint CallInt(const char* name, const char* sig, A... args)
    {
        const jint r = env->CallStaticIntMethod(sClass, Method(name, sig), args...);
        EXPECT_EQ(zttest::TakeException(env), "") << name;
        return r;
    }
    template <class... A>
    bool CallBool(const char* name, const char* sig, A... args)
    {
        const bool r = env->CallStaticBooleanMethod(sClass, Method(name, sig), args...);
        EXPECT_EQ(zttest::TakeException(env), "") << name;
        return r;
    }
    // Object results are rendered by Describe and their reference dropped.
    template <class... A>
    std::string CallObject(const char* name, const char* sig, A... args)
    {
        jobject r = env->CallStaticObjectMethod(sClass, Method(name, sig), args...);
        EXPECT_EQ(zttest::TakeException(env), "") << name;
        return Describe(r);
    }

    // Returns the new engine's handle. The tests treat 0 and -1 as never valid handles.
    jint Create() { return CallInt("native_CreateInstance", "()I"); }
    void Destroy(jint id) { CallVoid("native_DestroyInstance", "(I)V", id); }
    void StaticInit(jint appId) { CallVoid("native_StaticInit", "(I)V", appId); }
    void StaticDestroy() { CallVoid("native_StaticDestroy", "()V"); }

    // Renders an object result: "null", a kind, and the length of an array.
    std::string Describe(jobject o)
    {
        if (!o) {
            return "null";
        }
        // Array kinds are tried before String, and anything matching none stays "object". For
        // example, an empty int array renders "int[]0" and a String array of two renders
        // "String[]2".
        static const char* const kKinds[][2] = {
            {"[I", "int[]"}, {"[B", "byte[]"}, {"[Ljava/lang/String;", "String[]"}, {"java/lang/String", "String"}};
        std::string kind = "object";
        for (const auto& k : kKinds) {
            jclass cls = env->FindClass(k[0]);
            const bool match = env->IsInstanceOf(o, cls);
            // Drops each class reference inside the loop, so the only local reference left is o.
            env->DeleteLocalRef(cls);
            if (match) {
                kind = k[1];
                break;
            }
        }
        // Only array kinds end in ']', so GetArrayLength is never reached for a String or another
        // object.
        if (kind.back() == ']') {
            kind += std::to_string(env->GetArrayLength(static_cast<jarray>(o)));
        }
        // o is released here, so a caller must not use the reference after Describe returns.
        env->DeleteLocalRef(o);
        return kind;
    }

    JNIEnv* env = nullptr;
    static jclass sClass;
};

jclass TessamirNatives::sClass = nullptr;

// A per-engine native called with a handle, and what it answers for a
// handle that names no engine.
struct HandleCase {
    const char* name;
    const char* sig;
    // The expected result, rendered as CallWithHandle renders it: "void", "true" or "false", a
    // decimal int, or a Describe string such as "null".
    const char* unregistered;
};

// Covers only natives whose first parameter is an engine handle. These are the per-engine natives;
// the process-wide ones are tested separately.
const HandleCase kHandleCases[] = {
    {"native_DestroyInstance", "(I)V", "void"},
    {"native_Open", "(ILjava/lang/String;Ljava/lang/String;)Z", "false"},
    {"native_OpenZtHW", "(II)Z", "false"},
    {"native_Close", "(I)V", "void"},
    {"native_WaitForMIDI", "(II)[B", "null"},
    {"native_GetCurDeviceID", "(I)I", "-1"},
    {"native_GetCurDeviceVersion", "(I)I", "-1"},
    {"native_GetDetectedDeviceIDs", "(II)[I", "null"},
    {"native_SetCurrentDevice", "(II)V", "void"},
    {"native_SendCC", "(IBB)V", "void"},
    {"native_SendPC", "(IB)V", "void"},
    {"native_SendSysex", "(I[B)V", "void"},
    {"native_SetMIDIChannel", "(II)V", "void"},
    {"native_SetSysexChunkSize", "(II)V", "void"},
    {"native_SpecailCheckHarlixConnection", "(I)Z", "false"},
};

// Calls a per-engine native with handle id and plausible other arguments;
// renders the result as the table does.
std::string CallWithHandle(JNIEnv* env, jclass cls, const HandleCase& c, jint id,
                           const std::function<std::string(jobject)>& describe)
{
    // If the method is absent, the result is "missing", which matches no expected value, so that
    // case fails.
    jmethodID m = env->GetStaticMethodID(cls, c.name, c.sig);
    if (!m) {
        return "missing";
    }
    const std::string sig = c.sig;
    std::vector<jobject> locals;
    // Three slots fit the longest signature here. Slots a signature does not use stay zero.
    jvalue args[3] = {};
    args[0].i = id;
    if (sig == "(ILjava/lang/String;Ljava/lang/String;)Z") {
        locals = {env->NewStringUTF("out"), env->NewStringUTF("in")};
        args[1].l = locals[0];
        args[2].l = locals[1];
    } else if (sig == "(I[B)V") {
        jbyteArray data = env->NewByteArray(4);
        // A minimal sysex frame, opening with 0xF0 and closing with 0xF7.
        const jbyte bytes[4] = {jbyte(0xF0), 0x7E, 0x7F, jbyte(0xF7)};
        env->SetByteArrayRegion(data, 0, 4, bytes);
        locals = {data};
        args[1].l = data;
    } else if (sig == "(IBB)V") {
        args[1].b = 7;
        args[2].b = 100;
    } else if (sig == "(IB)V") {
        args[1].b = 5;
    } else {
        // Covers the "(II)" natives. For the "(I)" ones the extra slot is never read.
        args[1].i = 10;  // time-out, index, channel or size
    }
    std::string result;
    // The return type is the text after ')'. For example, "(I)I" gives "I" and takes the int
    // branch. "(II)[B" gives "[B", whose length is 2, so it falls to the object branch.
    const std::string ret = sig.substr(sig.find(')') + 1);
    switch (ret.size() == 1 ? ret[0] : 'L') {
    case 'V':
        env->CallStaticVoidMethodA(cls, m, args);
        result = "void";
        break;
    case 'Z':
        result = env->CallStaticBooleanMethodA(cls, m, args) ? "true" : "false";
        break;
    case 'I':
        result = std::to_string(env->CallStaticIntMethodA(cls, m, args));
        break;
    default:
        result = describe(env->CallStaticObjectMethodA(cls, m, args));
        break;
    }
    // An exception replaces the result, so it fails the comparison with the table. Taking it also
    // clears it before the next JNI call.
    const std::string thrown = zttest::TakeException(env);
    if (!thrown.empty()) {
        result = "threw " + thrown;
    }
    // The string and array arguments are released only after the call has used them.
    for (jobject o : locals) {
        env->DeleteLocalRef(o);
    }
    return result;
}

TEST_F(TessamirNatives, NativesAreThisProgramsOwnNotTheShippedLibrarys)
{
    // The JVM took Tessamir for a library built into this program
    // (TessamirInProcess.cpp): the shipped file was never mapped, so every
    // native the tests call runs the program's copy of the bridge.
    void* shipped = dlopen(TESSAMIR_LIB, RTLD_NOW | RTLD_NOLOAD);
    // With RTLD_NOLOAD, dlopen returns null unless the file is already mapped. Null means the
    // shipped library was never loaded.
    EXPECT_EQ(shipped, nullptr);
    if (shipped)
        dlclose(shipped);
    // An engine made through Java is in this program's registry.
    const jint id = Create();
    ASSERT_NE(id, 0);
    EXPECT_TRUE(EngineRef(id));
    Destroy(id);
    EXPECT_FALSE(EngineRef(id));
}

TEST_F(TessamirNatives, UnregisteredHandlesAnswerTheirFailureValue)
{
    const jint destroyed = Create();
    Destroy(destroyed);
    const jint live = Create();  // a live engine must not answer for the others
    const struct {
        const char* what;
        jint id;
    } handles[] = {{"zero", 0}, {"destroyed", destroyed}, {"never issued", 0x12345678}, {"minus one", -1}};
    for (const auto& h : handles) {
        for (const auto& c : kHandleCases) {
            EXPECT_EQ(CallWithHandle(env, sClass, c, h.id, [&](jobject o) { return Describe(o); }), c.unregistered)
                << c.name << " with a " << h.what << " handle";
        }
    }
    Destroy(live);
}

TEST_F(TessamirNatives, EveryHandleIsUnregisteredAfterStaticDestroy)
{
    // Three engines are created after StaticInit. StaticDestroy must then make every one of them
    // unregistered for every per-engine native.
    StaticInit(7);
    std::vector<jint> ids = {Create(), Create(), Create()};
    StaticDestroy();
    for (jint id : ids) {
        for (const auto& c : kHandleCases) {
            EXPECT_EQ(CallWithHandle(env, sClass, c, id, [&](jobject o) { return Describe(o); }), c.unregistered)
                << c.name << " with handle " << id;
        }
    }
}

TEST_F(TessamirNatives, RegisteredEngineAnswersWithoutADevice)
{
    const jint id = Create();
    ASSERT_NE(id, 0);
    // No current device: product code 0xFFFFFFFF and version 0.
    EXPECT_EQ(CallInt("native_GetCurDeviceID", "(I)I", id), -1);
    EXPECT_EQ(CallInt("native_GetCurDeviceVersion", "(I)I", id), 0);
    // Detection that finds nothing gives an empty array, not null.
    EXPECT_EQ(CallObject("native_GetDetectedDeviceIDs", "(II)[I", id, 0), "int[]0");
    // With no device and a time-out of 0, WaitForMIDI gives null rather than an empty array.
    EXPECT_EQ(CallObject("native_WaitForMIDI", "(II)[B", id, 0), "null");
    EXPECT_FALSE(CallBool("native_SpecailCheckHarlixConnection", "(I)Z", id));
    Destroy(id);
}

TEST_F(TessamirNatives, NullJavaArgumentsGiveTheFailureValue)
{
    const jint id = Create();
    // Both port names are null. The answer must be false, with no exception.
    EXPECT_FALSE(CallBool("native_Open", "(ILjava/lang/String;Ljava/lang/String;)Z", id, nullptr, nullptr));
    CallVoid("native_SendSysex", "(I[B)V", id, nullptr);
    // A null array combined with an unregistered handle must also return quietly.
    CallVoid("native_SendSysex", "(I[B)V", 0, nullptr);
    Destroy(id);
}

TEST_F(TessamirNatives, HandlesAreNeverReused)
{
    std::set<jint> seen;
    // Every even-numbered handle is destroyed at once, so a reuse of freed handles would make the
    // set insert fail.
    for (int i = 0; i < 200; ++i) {
        const jint id = Create();
        EXPECT_NE(id, 0);
        EXPECT_NE(id, -1);
        EXPECT_TRUE(seen.insert(id).second) << "handle " << id << " issued twice";
        if (i % 2 == 0) {
            Destroy(id);
        }
    }
    // Deletes the engines the loop left alive, the odd-numbered ones.
    StaticDestroy();
}

TEST_F(TessamirNatives, StaticInitAndDestroyTwiceInARow)
{
    // The second round shows that init works again after a double destroy.
    for (int round = 0; round < 2; ++round) {
        StaticInit(1);
        StaticInit(2);  // a second init keeps the class reference
        const jint id = Create();
        EXPECT_NE(id, 0);
        StaticDestroy();
        StaticDestroy();  // nothing left to drop
        // A handle issued before StaticDestroy now answers -1, the same as a handle never
        // registered.
        EXPECT_EQ(CallInt("native_GetCurDeviceID", "(I)I", id), -1);
    }
}

TEST_F(TessamirNatives, ListsAreBuiltFromTheCoreArrays)
{
    StaticInit(1);
    EXPECT_EQ(CallObject("native_GetZtHWDeviceNames", "()[Ljava/lang/String;"), "String[]0");
    for (const char* name :
         {"native_GetZtHWDeviceProperties", "native_GetZtHWDeviceIDs", "native_GetZtHWDeviceExpectedIDs"}) {
        EXPECT_EQ(CallObject(name, "()[I"), "int[]0") << name;
    }
    // No MME ports on a fresh machine: empty lists.
    EXPECT_EQ(CallObject("native_GetOutNames", "()[Ljava/lang/String;"), "String[]0");
    EXPECT_EQ(CallObject("native_GetInNames", "()[Ljava/lang/String;"), "String[]0");
    StaticDestroy();
}

TEST_F(TessamirNatives, PortNamesReachJavaAsValidText)
{
    // AddPortPair adds both an input and an output; AddOutputPort adds only an output. So the out
    // list expects two names and the in list one.
    ztm::MidiPortInfo info;
    info.name = "MIDI (2- Ger\u00e4t \u00dc)";  // ANSI bytes in the capabilities
    ztm::MidiPorts::Get().AddPortPair(info, nullptr);
    info.name = "\u65e5\u672c Out";  // not in the ANSI code page
    ztm::MidiPorts::Get().AddOutputPort(info, nullptr);

    // -Xcheck:jni (checked in TearDown) reports any invalid modified UTF-8.
    const struct {
        const char* native;
        std::vector<std::string> names;
    } cases[] = {
        {"native_GetOutNames", {"Ger\u00e4t \u00dc", "?? Out"}},
        {"native_GetInNames", {"Ger\u00e4t \u00dc"}},
    };
    for (const auto& c : cases) {
        auto array =
            static_cast<jobjectArray>(env->CallStaticObjectMethod(sClass, Method(c.native, "()[Ljava/lang/String;")));
        ASSERT_FALSE(env->ExceptionCheck());
        ASSERT_NE(array, nullptr);
        std::vector<std::string> names;
        for (jsize i = 0; i < env->GetArrayLength(array); ++i) {
            // Each element's reference is released inside the loop, so a long list does not pile
            // up local references.
            auto name = static_cast<jstring>(env->GetObjectArrayElement(array, i));
            const char* utf = env->GetStringUTFChars(name, nullptr);
            names.push_back(utf);
            env->ReleaseStringUTFChars(name, utf);
            env->DeleteLocalRef(name);
        }
        env->DeleteLocalRef(array);
        EXPECT_EQ(names, c.names) << c.native;
    }
}

TEST_F(TessamirNatives, ProcessWideQueries)
{
    // Sets the wait mode to 5 and then to 2. Only the absence of an exception is checked.
    CallVoid("native_SetSendWaitMode", "(I)V", 5);
    CallVoid("native_SetSendWaitMode", "(I)V", 2);
    EXPECT_FALSE(CallBool("native_IsZtAppRunning", "()Z"));
}

TEST_F(TessamirNatives, UserDocsPathComesFromTheShell)
{
    ztm::Machine& machine = ztm::Machine::Get();
    const std::string folder = machine.Directory() + "/Docs \u00e9";
    // The folder name ends in é. The native's string must come back byte for byte equal to the
    // UTF-8 path, which for this character is also its modified UTF-8 form.
    mkdir(folder.c_str(), 0700);
    machine.SetDocumentsFolder(folder);
    // This call checks only that a String comes back. The next call reads its text.
    EXPECT_EQ(CallObject("native_GetUserDocsPath", "()Ljava/lang/String;"), "String");
    jstring path = static_cast<jstring>(
        env->CallStaticObjectMethod(sClass, Method("native_GetUserDocsPath", "()Ljava/lang/String;")));
    ASSERT_FALSE(env->ExceptionCheck());
    ASSERT_NE(path, nullptr);
    const char* utf = env->GetStringUTFChars(path, nullptr);
    EXPECT_EQ(std::string(utf), folder);
    env->ReleaseStringUTFChars(path, utf);
    env->DeleteLocalRef(path);

    // With the documents folder lookup failing, the native gives null rather than a path or an
    // exception.
    machine.SetDocumentsFolderFails(true);
    EXPECT_EQ(CallObject("native_GetUserDocsPath", "()Ljava/lang/String;"), "null");
    // Resets the machine before removing the folder, so later tests start with the default
    // documents folder.
    machine.Reset();
    rmdir(folder.c_str());
}

}  // namespace
