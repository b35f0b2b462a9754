// The engine natives of cmn.ztjava.midi.Tessamir.Tessamir through a real JVM
// (-Xcheck:jni) against simulated MME ports and devices (host only): list
// and open ports, detect and pair devices, send chunked and paced sysex,
// CC and PC, poll replies, close and reopen, destroy under a waiting reader.
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "JvmHarness.h"
#include "MIDIEngineBase.h"
#include "ztmachine/Machine.h"
#include "ztmachine/midi/MidiClock.h"
#include "ztmachine/midi/MidiPortInfo.h"
#include "ztmachine/midi/MidiSink.h"
#include "ztmachine/midi/MidiIdentity.h"
#include "ztmachine/midi/MidiRecorder.h"
#include "ztmachine/midi/MidiPorts.h"
#include "ztmachine/peers/IdentityDevice.h"
#include "ztmachine/peers/PairingUnit.h"
#include "ztmodels.h"
#include "ztsystemutils.h"
#include "FreshMachine.h"

namespace {

using Bytes = std::vector<uint8_t>;
// Bound for waits that should end as soon as the data arrives; at 10 s it only catches hangs, and
// a test that needs it has already failed.
const uint32_t kWaitMs = 10000;

// Answers identity requests and sends every other message straight back.
class EchoDevice : public ztm::IdentityDevice {
public:
    explicit EchoDevice(const ztm::MidiIdentity& id) : IdentityDevice(id) {}

protected:
    // Echoing every non-identity message lets the tests read back through native_WaitForMIDI
    // exactly what the engine sent, while detection still gets a proper identity reply.
    void OnMessage(const std::vector<uint8_t>& m, ztm::MidiSink& replies) override
    {
        if (ztm::IsIdentityRequest(m))
            IdentityDevice::OnMessage(m, replies);
        else
            replies.Send(m);
    }
};

// Answers an identity request twice, in two bursts.
class TwinDevice : public ztm::IdentityDevice {
public:
    explicit TwinDevice(const ztm::MidiIdentity& id) : IdentityDevice(id) {}

protected:
    // Two identical replies per request; the detection test expects the code twice in its list, so
    // duplicate replies are kept, not merged.
    void OnMessage(const std::vector<uint8_t>& m, ztm::MidiSink& replies) override
    {
        IdentityDevice::OnMessage(m, replies);
        IdentityDevice::OnMessage(m, replies);
    }
};

// Every call helper checks for a pending Java exception right after its native returns, so a
// failure is reported against the named native and not a later call.
class TessamirMidi : public zttest::FreshMachine {
protected:
    // A global reference keeps the class valid for the whole suite and usable from the reader and
    // detector threads, which attach themselves and cannot use this thread's local references.
    static void SetUpTestSuite()
    {
        zttest::LoadNativeLibrary(TESSAMIR_LIB);
        sClass =
            static_cast<jclass>(zttest::Env()->NewGlobalRef(zttest::FindClass("cmn/ztjava/midi/Tessamir/Tessamir")));
        ASSERT_NE(sClass, nullptr);
    }
    // Messages left over from earlier tests are drained here, so TearDown judges only this test's
    // output.
    void SetUp() override
    {
        env = zttest::Env();
        zttest::TakeJvmMessages();
    }
    // A pending exception or any -Xcheck:jni WARNING fails the test. The send wait mode is set by
    // a native that takes no instance id, so it outlives the engine; it is put back to 1 so a test
    // that sets mode 2 does not pace later tests.
    void TearDown() override
    {
        EXPECT_EQ(zttest::TakeException(env), "");
        EXPECT_EQ(zttest::TakeJvmMessages().find("WARNING"), std::string::npos);
        CallVoid("native_SetSendWaitMode", "(I)V", 1);
    }

    // Looked up on each call; a missing method is reported with its name, and the null id then
    // makes the call itself fail.
    jmethodID Method(const char* name, const char* sig)
    {
        jmethodID m = env->GetStaticMethodID(sClass, name, sig);
        EXPECT_NE(m, nullptr) << name;
        return m;
    }
    // The arguments go through C varargs unchanged, so callers cast them to the types in sig, as
    // with jbyte(7) or jint(-1).
    template <class... A>
    void CallVoid(const char* name, const char* sig, A... args)
    {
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

    jint Create() { return CallInt("native_CreateInstance", "()I"); }
    void Destroy(jint id) { CallVoid("native_DestroyInstance", "(I)V", id); }

    // The two Java strings are freed after the call, so repeated opens in one test do not pile up
    // local references on this long-lived thread.
    bool Open(jint id, const std::string& out, const std::string& in)
    {
        jstring o = env->NewStringUTF(out.c_str());
        jstring i = env->NewStringUTF(in.c_str());
        const bool r = env->CallStaticBooleanMethod(
            sClass, Method("native_Open", "(ILjava/lang/String;Ljava/lang/String;)Z"), id, o, i);
        EXPECT_EQ(zttest::TakeException(env), "");
        env->DeleteLocalRef(o);
        env->DeleteLocalRef(i);
        return r;
    }
    // Serves both native_GetOutNames and native_GetInNames, which share the no-argument String[]
    // signature.
    std::vector<std::string> Names(const char* native)
    {
        auto array =
            static_cast<jobjectArray>(env->CallStaticObjectMethod(sClass, Method(native, "()[Ljava/lang/String;")));
        EXPECT_EQ(zttest::TakeException(env), "");
        return zttest::TakeStrings(env, array);
    }
    std::vector<uint32_t> Detect(jint id, jint timeoutMs)
    {
        auto array = static_cast<jintArray>(
            env->CallStaticObjectMethod(sClass, Method("native_GetDetectedDeviceIDs", "(II)[I"), id, timeoutMs));
        EXPECT_EQ(zttest::TakeException(env), "");
        std::vector<uint32_t> codes;
        // A null array becomes {0xDEAD}, which no expected list contains, so a null result fails
        // the comparison and stays distinct from an empty list.
        if (!array)
            return {0xDEAD};
        for (jint c : zttest::TakeInts(env, array))
            codes.push_back(uint32_t(c));
        return codes;
    }
    // null gives {} and sets *isNull.
    Bytes Wait(jint id, jint timeoutMs, bool* isNull = nullptr)
    {
        auto array = static_cast<jbyteArray>(
            env->CallStaticObjectMethod(sClass, Method("native_WaitForMIDI", "(II)[B"), id, timeoutMs));
        EXPECT_EQ(zttest::TakeException(env), "");
        if (isNull)
            *isNull = array == nullptr;
        if (!array)
            return {};
        // The bytes are copied out before the local reference is deleted; an empty Java array
        // gives an empty vector that the null flag tells apart from null.
        Bytes b(size_t(env->GetArrayLength(array)));
        env->GetByteArrayRegion(array, 0, jsize(b.size()), reinterpret_cast<jbyte*>(b.data()));
        env->DeleteLocalRef(array);
        return b;
    }
    void SendSysex(jint id, const Bytes& data)
    {
        // Status bytes such as 0xF0 become negative jbyte values; the reinterpret copies the bits
        // unchanged.
        jbyteArray array = env->NewByteArray(jsize(data.size()));
        env->SetByteArrayRegion(array, 0, jsize(data.size()), reinterpret_cast<const jbyte*>(data.data()));
        CallVoid("native_SendSysex", "(I[B)V", id, array);
        env->DeleteLocalRef(array);
    }

    // The tests treat a port with this name as the maker's port, where the first identity reply
    // ends the detection.
    static std::string MakerPortName() { return GetMIDIPortNameForPID(0x4141, 0).GetUTF8(); }
    // The tests expect this identity to be detected as 0x30000 with version 0x02100000, and Guitar
    // as 0x70005.
    static ztm::MidiIdentity Unit() { return ztm::MidiIdentity::Maker(0x03, 0x00, 0x20, '2', '1', '0'); }
    static ztm::MidiIdentity Guitar() { return ztm::MidiIdentity::Maker(0x07, 0x05, 0x20, '1', '0', '4'); }
    static ztm::MidiPortInfo Info(const std::string& name)
    {
        ztm::MidiPortInfo info;
        info.name = name;
        return info;
    }

    // Valid only on the thread that runs the test; the worker threads attach and use their own.
    JNIEnv* env = nullptr;
    static jclass sClass;
};

jclass TessamirMidi::sClass = nullptr;

TEST_F(TessamirMidi, MakerDeviceFromListingToReopening)
{
    const std::string name = MakerPortName();
    auto recorder = std::make_shared<ztm::MidiRecorder>(std::make_shared<EchoDevice>(Unit()));
    // The recorder sits between the port and the echo device, keeping each block the engine sends
    // together with its start time.
    const ztm::MidiPortPair pair = ztm::MidiPorts::Get().AddPortPair(Info(name), recorder);
    // A port with no device; both name lists must show it after the maker's port, in the order the
    // ports were added.
    ztm::MidiPorts::Get().AddPortPair(Info("Other Port"), nullptr);
    EXPECT_EQ(Names("native_GetOutNames"), (std::vector<std::string>{name, "Other Port"}));
    EXPECT_EQ(Names("native_GetInNames"), (std::vector<std::string>{name, "Other Port"}));

    const jint id = Create();
    // An unknown out port fails the open even though the in port exists.
    EXPECT_FALSE(Open(id, "No Such Port", name));
    ASSERT_TRUE(Open(id, name, name));
    // Before any detection there is no current device: -1 and version 0.
    EXPECT_EQ(CallInt("native_GetCurDeviceID", "(I)I", id), -1);
    EXPECT_EQ(CallInt("native_GetCurDeviceVersion", "(I)I", id), 0);

    // The maker's port: the first reply ends the detection (20 s would be
    // the time-out; a hang guard, not a speed check).
    const uint32_t t0 = GetTimeMs();
    EXPECT_EQ(Detect(id, 20000), (std::vector<uint32_t>{0x30000}));
    EXPECT_LT(GetTimeMs() - t0, 20000u);
    EXPECT_EQ(CallInt("native_GetCurDeviceID", "(I)I", id), 0x30000);
    EXPECT_EQ(CallInt("native_GetCurDeviceVersion", "(I)I", id), 0x02100000);
    // Index 1 is past the single detected device, so no device is current; index 0 restores it.
    CallVoid("native_SetCurrentDevice", "(II)V", id, 1);
    EXPECT_EQ(CallInt("native_GetCurDeviceID", "(I)I", id), -1);
    EXPECT_EQ(CallInt("native_GetCurDeviceVersion", "(I)I", id), 0);
    CallVoid("native_SetCurrentDevice", "(II)V", id, 0);
    EXPECT_EQ(CallInt("native_GetCurDeviceID", "(I)I", id), 0x30000);

    // Chunked and paced sysex: 150 bytes in 50-byte long messages, mode 2
    // gives each chunk 31 ms (its wire time is 16 ms).
    recorder->Clear();
    // 150 bytes with values 0 to 127, then the sysex header over the start and F7 at the end.
    Bytes sysex(150);
    for (size_t i = 0; i < sysex.size(); ++i)
        sysex[i] = uint8_t(i & 0x7F);
    const Bytes head = {0xF0, 0x00, 0x01, 0x0C, 0x07, 0x05, 0x02};
    std::copy(head.begin(), head.end(), sysex.begin());
    sysex.back() = 0xF7;
    // With chunk size 50, the 150 bytes go out as exactly three long messages.
    CallVoid("native_SetSysexChunkSize", "(II)V", id, 50);
    CallVoid("native_SetSendWaitMode", "(I)V", 2);
    // Taken before the call, so every chunk's start time is measured from the same point.
    const uint64_t before = ztm::MidiNowUs();
    SendSysex(id, sysex);
    ASSERT_TRUE(recorder->WaitForBlocks(3, kWaitMs));
    auto entries = recorder->Entries();
    ASSERT_EQ(entries.size(), 3u);
    Bytes joined;
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(entries[i].block.longMessage);
        EXPECT_EQ(entries[i].block.bytes.size(), 50u);
        joined.insert(joined.end(), entries[i].block.bytes.begin(), entries[i].block.bytes.end());
        // Each chunk's budget runs from just before its send, counted in
        // whole milliseconds: chunk i goes out no earlier than i budgets
        // less i ms after the call began.
        EXPECT_GE(entries[i].block.startUs - before + i * 1000,
                  i * uint64_t(MIDIEngineBase::PacingBudgetMs(50, 2)) * 1000)
            << i;
    }
    // Chunking neither adds nor drops bytes: the three blocks joined equal the original message.
    EXPECT_EQ(joined, sysex);
    // Echoed, it comes back whole on polling.
    EXPECT_EQ(Wait(id, kWaitMs), sysex);

    // CC and PC on the engine's channel, echoed back.
    CallVoid("native_SetMIDIChannel", "(II)V", id, 3);
    CallVoid("native_SendCC", "(IBB)V", id, jbyte(7), jbyte(100));
    CallVoid("native_SendPC", "(IB)V", id, jbyte(9));
    EXPECT_EQ(Wait(id, kWaitMs), (Bytes{0xB3, 7, 100}));
    const Bytes pc = Wait(id, kWaitMs);
    ASSERT_EQ(pc.size(), 3u);  // always three bytes
    EXPECT_EQ(pc[0], 0xC3);
    EXPECT_EQ(pc[1], 9);
    bool isNull = false;
    // A zero time-out with nothing queued returns null at once.
    Wait(id, 0, &isNull);
    EXPECT_TRUE(isNull);

    // Close: nothing goes out; reopened, everything works again.
    CallVoid("native_Close", "(I)V", id);
    recorder->Clear();
    // Sent while closed; the single entry counted after the reopen shows this CC never reached the
    // port.
    CallVoid("native_SendCC", "(IBB)V", id, jbyte(1), jbyte(2));
    EXPECT_EQ(CallInt("native_GetCurDeviceID", "(I)I", id), -1);  // closing forgets detection
    ASSERT_TRUE(Open(id, name, name));
    CallVoid("native_SendCC", "(IBB)V", id, jbyte(1), jbyte(2));
    EXPECT_EQ(Wait(id, kWaitMs), (Bytes{0xB3, 1, 2}));
    EXPECT_EQ(recorder->Entries().size(), 1u);
    Destroy(id);
    (void)pair;
}

TEST_F(TessamirMidi, OtherPortsCollectRepliesForTheWholeTimeOut)
{
    // Not the maker's port name, so detection keeps collecting until its time-out; TwinDevice
    // makes two replies arrive there.
    ztm::MidiPorts::Get().AddPortPair(
        Info("Plain Port"), std::make_shared<TwinDevice>(ztm::MidiIdentity::Maker(0x05, 0x01, 0x20, '1', '0', '0')));
    const jint id = Create();
    ASSERT_TRUE(Open(id, "Plain Port", "Plain Port"));
    // The second reply arrives after the first; the wait goes on.
    EXPECT_EQ(Detect(id, 1000), (std::vector<uint32_t>{0x50001, 0x50001}));
    Destroy(id);

    // A second engine on a port with no device, so nothing ever answers.
    const jint quiet = Create();
    ztm::MidiPorts::Get().AddPortPair(Info("Quiet Port"), nullptr);
    ASSERT_TRUE(Open(quiet, "Quiet Port", "Quiet Port"));
    EXPECT_EQ(Detect(quiet, 50), std::vector<uint32_t>{});  // empty, not null
    Destroy(quiet);
}

TEST_F(TessamirMidi, UnitAndGuitarArePairedInBothDirections)
{
    // The expected order of the two codes swaps with the unit's mode, and both orders must pair
    // the unit with the guitar.
    for (bool passing : {false, true}) {
        auto unit = std::make_shared<ztm::PairingUnit>(Unit(), std::make_shared<ztm::IdentityDevice>(Guitar()));
        unit->SetMode(passing);
        const ztm::MidiPortPair pair = ztm::MidiPorts::Get().AddPortPair(Info("Unit Port"), unit);
        const jint id = Create();
        ASSERT_TRUE(Open(id, "Unit Port", "Unit Port"));
        const std::vector<uint32_t> expected =
            passing ? std::vector<uint32_t>{0x70005, 0x30000} : std::vector<uint32_t>{0x30000, 0x70005};
        EXPECT_EQ(Detect(id, 300), expected) << passing;
        EXPECT_EQ(unit->ModeOn(), passing);  // the unit is left as it was found
        CallVoid("native_SetCurrentDevice", "(II)V", id, 1);
        // Index 1 selects the second detected code, whichever device that is in this mode.
        EXPECT_EQ(uint32_t(CallInt("native_GetCurDeviceID", "(I)I", id)), expected[1]);
        Destroy(id);
        // Removed so the next round adds a fresh port under the same name.
        ztm::MidiPorts::Get().RemovePortPair(pair);
    }
}

TEST_F(TessamirMidi, DestroyWhileAnotherThreadWaitsGivesItNull)
{
    // Round 0 ends the engine with native_DestroyInstance, round 1 with native_StaticDestroy.
    for (int round = 0; round < 2; ++round) {
        const jint id = Create();
        std::mutex lock;
        std::condition_variable started;
        bool calling = false;
        bool gotNull = false;
        std::thread reader([&] {
            JNIEnv* readerEnv = nullptr;
            // Each thread needs its own JNIEnv, so the reader attaches to the JVM and detaches
            // before it ends.
            ASSERT_EQ(zttest::Vm()->AttachCurrentThread(reinterpret_cast<void**>(&readerEnv), nullptr), JNI_OK);
            jmethodID wait = readerEnv->GetStaticMethodID(sClass, "native_WaitForMIDI", "(II)[B");
            {
                std::lock_guard<std::mutex> hold(lock);
                // The flag is set just before the call, so the destroy may land before the wait
                // starts or during it; either way null is expected.
                calling = true;
            }
            started.notify_all();
            // Time-out -1 means no limit, so only the engine's end can make this call return.
            jobject r = readerEnv->CallStaticObjectMethod(sClass, wait, id, jint(-1));  // no limit
            // Read by the main thread only after join, so no lock is needed here.
            gotNull = r == nullptr && !readerEnv->ExceptionCheck();
            zttest::Vm()->DetachCurrentThread();
        });
        {
            std::unique_lock<std::mutex> hold(lock);
            started.wait(hold, [&] { return calling; });
        }
        if (round == 0)
            Destroy(id);
        else
            CallVoid("native_StaticDestroy", "()V");
        reader.join();
        EXPECT_TRUE(gotNull) << round;
    }
}

TEST_F(TessamirMidi, DestroyDuringDetectionEndsItAndFreesThePort)
{
    // A maker port whose device never answers: detection waits its whole
    // time-out unless the engine's end wakes it.
    const std::string name = MakerPortName();
    // A long time-out and no limit, each ended by an instance destroy and by a static destroy.
    const struct {
        jint timeoutMs;
        bool staticDestroy;  // else native_DestroyInstance
    } cases[] = {{3600000, false}, {-1, false}, {3600000, true}, {-1, true}};
    for (const auto& c : cases) {
        const std::string what = std::to_string(c.timeoutMs) + (c.staticDestroy ? " static" : " instance");
        // A recorder with no device: it records the identity request but never answers.
        auto recorder = std::make_shared<ztm::MidiRecorder>();
        const ztm::MidiPortPair pair = ztm::MidiPorts::Get().AddPortPair(Info(name), recorder);
        const jint id = Create();
        ASSERT_TRUE(Open(id, name, name)) << what;

        std::mutex lock;
        std::condition_variable changed;
        bool returned = false;
        std::thread detector([&] {
            JNIEnv* detectEnv = nullptr;
            ASSERT_EQ(zttest::Vm()->AttachCurrentThread(reinterpret_cast<void**>(&detectEnv), nullptr), JNI_OK);
            jmethodID detect = detectEnv->GetStaticMethodID(sClass, "native_GetDetectedDeviceIDs", "(II)[I");
            jobject codes = detectEnv->CallStaticObjectMethod(sClass, detect, id, c.timeoutMs);
            EXPECT_FALSE(detectEnv->ExceptionCheck());
            detectEnv->DeleteLocalRef(codes);
            zttest::Vm()->DetachCurrentThread();
            // Set only after detaching, so once the flag is seen the thread has finished with the
            // JVM.
            std::lock_guard<std::mutex> hold(lock);
            returned = true;
            changed.notify_all();
        });
        // The identity request is out: the detection is waiting (or about to).
        ASSERT_TRUE(recorder->WaitForBlocks(1, kWaitMs)) << what;
        if (c.staticDestroy)
            CallVoid("native_StaticDestroy", "()V");
        else
            Destroy(id);
        bool ended;
        {
            std::unique_lock<std::mutex> hold(lock);
            // wait_for with a predicate returns false only if the time-out passes with the flag
            // still unset.
            ended = changed.wait_for(hold, std::chrono::milliseconds(kWaitMs), [&] { return returned; });
        }
        EXPECT_TRUE(ended) << what << ": the detection outlived its engine";
        if (!ended) {
            // A hang guard only: end the wait with a reply so the test can go on.
            ztm::MidiPorts::Get().Inject(pair.in, ztm::MidiIdentity::Maker(0x03, 0x00, 0x20, '2', '1', '0').Reply());
        }
        detector.join();

        // The last call out deleted the engine and closed its ports.
        const jint again = Create();
        // A new engine must be able to open the same port pair again.
        EXPECT_TRUE(Open(again, name, name)) << what;
        Destroy(again);
        ztm::MidiPorts::Get().RemovePortPair(pair);
    }
}

TEST_F(TessamirMidi, StaticInitWithoutTheCallbackMethodLeavesNoException)
{
    // The native called directly with a class that lacks the callback (the
    // natives are this program's own, see TessamirInProcess.cpp).
    void* lib = dlopen(nullptr, RTLD_NOW);
    ASSERT_NE(lib, nullptr);
    using StaticFn = void (*)(JNIEnv*, jclass, jint);
    using DestroyFn = void (*)(JNIEnv*, jclass);
    // In JNI symbol names "_1" stands for the underscore in native_StaticInit.
    auto init = reinterpret_cast<StaticFn>(dlsym(lib, "Java_cmn_ztjava_midi_Tessamir_Tessamir_native_1StaticInit"));
    auto destroy =
        reinterpret_cast<DestroyFn>(dlsym(lib, "Java_cmn_ztjava_midi_Tessamir_Tessamir_native_1StaticDestroy"));
    ASSERT_NE(init, nullptr);
    ASSERT_NE(destroy, nullptr);
    // Run first so init starts without a class reference from an earlier test.
    destroy(env, sClass);  // no class reference held
    // java.lang.Object has no ZtHWDeviceChangeCallback, so the native's method lookup must fail.
    jclass object = env->FindClass("java/lang/Object");
    testing::internal::CaptureStdout();
    init(env, object, 1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Error getting ZtHWDeviceChangeCallback method ID!\n"),
              std::string::npos);
    // A failed JNI method lookup leaves NoSuchMethodError pending; none pending means the native
    // cleared it after printing the error.
    EXPECT_FALSE(env->ExceptionCheck());
    destroy(env, object);
    env->DeleteLocalRef(object);
    // Balances the dlopen above; the handle is not used again.
    dlclose(lib);
    // Through Java with the real class, the lookup succeeds.
    testing::internal::CaptureStdout();
    // With the real class the lookup finds the callback, so nothing containing "Error" is printed.
    CallVoid("native_StaticInit", "(I)V", 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("Error"), std::string::npos);
    CallVoid("native_StaticDestroy", "()V");
}

}  // namespace
