// TessamirStressJvmTest.cpp (host only): the bridge's and the coefficient
// engine's natives under load through a real JVM (-Xcheck:jni), as an
// editor's stress program calls them: random natives of both libraries on
// several Java threads while native_StaticDestroy and native_StaticInit
// race them (a watchdog ends the run if a call does not return); init and
// destroy cycles with engines open on the direct port and on MME ports;
// thousands of engine handles; and sysex of random sizes through loopback
// devices under every send wait mode and chunk size.
//
// Randomised with a seed printed at the start (ZT_STRESS_SEED repeats it).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "EngineCases.h"
#include "FreshMachine.h"
#include "HCEEngine.h"
#include "JvmHarness.h"
#include "KestrimoHelpers.h"
#include "StressJvmSupport.h"
#include "StressRun.h"
#include "ZtHWJvmSupport.h"
#include "ztmachine/Kernel.h"

namespace {

using stresstest::Bytes;
using stresstest::kInstance;
using stresstest::kNoEnd;
using stresstest::Rng;

const jint kAppId = 7;
const int kLoopPorts = 8;
// The coefficient engine's natives, as the editor calls them.
class Kestrimo {
public:
    Kestrimo()
    {
        JNIEnv* env = zttest::Env();
        fClass = Global(env, zttest::FindClass("modules/harlix/device/coefeng/Kestrimo"));
        fDescription = Global(env, zttest::FindClass("modules/harlix/device/coefeng/PatchDescription"));
        fDefaults = Global(env, zttest::FindClass("modules/harlix/device/coefeng/PickupDefaults"));
        fInit = env->GetStaticMethodID(fClass, "nativeInitForDevice", "(I)Z");
        fLoadBody = env->GetStaticMethodID(fClass, "nativeLoadBodyDef", "(Ljava/io/InputStream;I)Z");
        fLoadPickup = env->GetStaticMethodID(fClass, "nativeLoadPickupDef", "(Ljava/io/InputStream;I)Z");
        fClear = env->GetStaticMethodID(fClass, "nativeClearAllDefs", "()V");
        fGetDefaults = env->GetStaticMethodID(fClass, "nativeGetPickupDefaults", "(ILjava/lang/Object;)Z");
        fCreate = env->GetStaticMethodID(fClass, "nativeCreateHWPatch", "([BLjava/lang/Object;)V");
    }

    // Each call leaves any exception pending for the caller.
    bool InitForDevice(JNIEnv* env, jint model)
    {
        const bool r = env->CallStaticBooleanMethod(fClass, fInit, model);
        env->ExceptionCheck();  // As -Xcheck:jni requires after every call.
        return r;
    }
    bool Load(JNIEnv* env, bool body, const Bytes& bytes, jint id)
    {
        jobject in = kestrimotest::NewInputStream(env, bytes);
        const bool r = env->CallStaticBooleanMethod(fClass, body ? fLoadBody : fLoadPickup, in, id);
        env->ExceptionCheck();
        env->DeleteLocalRef(in);
        return r;
    }
    void ClearAll(JNIEnv* env)
    {
        env->CallStaticVoidMethod(fClass, fClear);
        env->ExceptionCheck();
    }
    bool PickupDefaults(JNIEnv* env, jint body)
    {
        jobject out = env->NewObject(fDefaults, env->GetMethodID(fDefaults, "<init>", "()V"));
        const bool r = env->CallStaticBooleanMethod(fClass, fGetDefaults, body, out);
        env->ExceptionCheck();
        env->DeleteLocalRef(out);
        return r;
    }
    // Builds d into an array of n bytes and returns them.
    Bytes Build(JNIEnv* env, const HCEPatchDescription& d, jsize n = jsize(ZtHarlixHWPatch::kImageBytes))
    {
        jobject description = kestrimotest::Describe(env, fDescription, d, -1);
        jbyteArray array = env->NewByteArray(n);
        env->CallStaticVoidMethod(fClass, fCreate, array, description);
        Bytes out(static_cast<size_t>(n));
        if (!env->ExceptionCheck())
            env->GetByteArrayRegion(array, 0, n, reinterpret_cast<jbyte*>(out.data()));
        env->DeleteLocalRef(array);
        env->DeleteLocalRef(description);
        return out;
    }
    void LoadFixtures(JNIEnv* env)
    {
        ClearAll(env);
        for (const auto& def : enginecases::Definitions())
            EXPECT_TRUE(Load(env, def.body, def.bytes, def.id)) << def.id;
    }

private:
    static jclass Global(JNIEnv* env, jclass local) { return static_cast<jclass>(env->NewGlobalRef(local)); }

    jclass fClass, fDescription, fDefaults;  // Global references.
    jmethodID fInit, fLoadBody, fLoadPickup, fClear, fGetDefaults, fCreate;
};

// The image an engine of this process builds for a description whose
// words do not depend on the builds before it.
Bytes ExpectedImage(const HCEPatchDescription& d)
{
    auto engine = kestrimotest::EngineWithFixtures(false);
    ZtHarlixHWPatch image;
    engine->BuildHWPatch(image, d);
    Bytes out(ZtHarlixHWPatch::kImageBytes);
    image.Serialize(out.data());
    return out;
}

// Both libraries loaded into the JVM, and a machine with the guitar's USB
// interface (a loopback guitar behind it) and kLoopPorts loopback MME port
// pairs; the bridge started, and stopped after the test.
class TessamirStress : public zttest::FreshMachine {
protected:
    static void SetUpTestSuite()
    {
        zttest::LoadNativeLibrary(TESSAMIR_LIB);
        zttest::LoadNativeLibrary(KESTRIMO_LIB);
    }
    void SetUp() override
    {
        seed = zttest::StressSeed();
        // The suite's own local references, freed in TearDown.
        ASSERT_EQ(zttest::Env()->PushLocalFrame(64), JNI_OK);
        natives = std::make_unique<zthwtest::Natives>();
        kestrimo = std::make_unique<Kestrimo>();
        zthwtest::WireDriver();
        ASSERT_TRUE(interface.Plug(kInstance));
        stresstest::AddLoopbackPorts(kLoopPorts);
        natives->InstallDeviceListener();
        natives->StaticInit(kAppId);
        zttest::TakeJvmMessages();
    }
    void TearDown() override
    {
        natives->SetSendWaitMode(1);
        natives->StaticDestroy();
        interface.Drop();
        EXPECT_EQ(ztm::Kernel::Get().Violations(), 0u);
        EXPECT_EQ(zttest::TakeException(natives->Env()), "");
        // -Xcheck:jni reports misuse through the JVM's message hook.
        EXPECT_EQ(zttest::TakeJvmMessages().find("WARNING"), std::string::npos);
        natives->Env()->PopLocalFrame(nullptr);
    }

    // Sends m on engine id and expects it back, byte for byte.
    void ExpectEcho(zthwtest::Natives& n, jint id, const Bytes& m, const std::string& what)
    {
        n.SendSysex(id, m);
        bool got = false;
        const Bytes back = n.WaitForMIDI(id, kNoEnd, &got);
        EXPECT_TRUE(got) << what;
        EXPECT_TRUE(back == m) << what << ": sent " << m.size() << " bytes, received " << back.size();
    }

    uint64_t seed = 0;
    std::unique_ptr<zthwtest::Natives> natives;
    std::unique_ptr<Kestrimo> kestrimo;
    stresstest::LoopbackInterface interface;
};

// --- Random natives racing restarts -----------------------------------------

// One random native of either library on engine handles shared by the
// threads (live, destroyed, or deleted by a restart).
class RandomCaller {
public:
    using Handles = std::array<std::atomic<jint>, 16>;

    RandomCaller(Kestrimo& kestrimo, Handles& handles) : fKestrimo(kestrimo), fHandles(handles)
    {
        JNIEnv* env = zttest::Env();
        fClass = static_cast<jclass>(env->NewGlobalRef(zttest::FindClass("cmn/ztjava/midi/Tessamir/Tessamir")));
        for (const auto& def : enginecases::Definitions())
            fDefinitions.push_back(def);
        Add("native_CreateInstance", 4, [this](JNIEnv* e, Rng& r) {
            Slot(r).store(e->CallStaticIntMethod(fClass, M(e, "native_CreateInstance", "()I")));
        });
        Add("native_DestroyInstance", 3, [this](JNIEnv* e, Rng& r) {
            e->CallStaticVoidMethod(fClass, M(e, "native_DestroyInstance", "(I)V"), Slot(r).load());
        });
        Add("native_SetSendWaitMode", 1, [this](JNIEnv* e, Rng& r) {
            e->CallStaticVoidMethod(fClass, M(e, "native_SetSendWaitMode", "(I)V"), jint(r() % 7) - 1);
        });
        for (const char* lister : {"native_GetOutNames", "native_GetInNames", "native_GetZtHWDeviceNames"}) {
            Add(lister, 1, [this, lister](JNIEnv* e, Rng&) {
                e->CallStaticObjectMethod(fClass, M(e, lister, "()[Ljava/lang/String;"));
            });
        }
        for (const char* lister :
             {"native_GetZtHWDeviceProperties", "native_GetZtHWDeviceIDs", "native_GetZtHWDeviceExpectedIDs"}) {
            Add(lister, 1,
                [this, lister](JNIEnv* e, Rng&) { e->CallStaticObjectMethod(fClass, M(e, lister, "()[I")); });
        }
        Add("native_Open", 3, [this](JNIEnv* e, Rng& r) {
            const int port = int(r() % (kLoopPorts + 1));  // kLoopPorts: no such port
            jstring name = e->NewStringUTF(stresstest::LoopName(port).c_str());
            e->CallStaticBooleanMethod(fClass, M(e, "native_Open", "(ILjava/lang/String;Ljava/lang/String;)Z"),
                                       Slot(r).load(), name, r() % 4 ? name : nullptr);
        });
        Add("native_OpenZtHW", 3, [this](JNIEnv* e, Rng& r) {
            e->CallStaticBooleanMethod(fClass, M(e, "native_OpenZtHW", "(II)Z"), Slot(r).load(), jint(r() % 3) - 1);
        });
        Add("native_Close", 2, [this](JNIEnv* e, Rng& r) {
            e->CallStaticVoidMethod(fClass, M(e, "native_Close", "(I)V"), Slot(r).load());
        });
        Add("native_WaitForMIDI", 3, [this](JNIEnv* e, Rng& r) {
            e->CallStaticObjectMethod(fClass, M(e, "native_WaitForMIDI", "(II)[B"), Slot(r).load(), jint(r() % 3));
        });
        for (const char* getter : {"native_GetCurDeviceID", "native_GetCurDeviceVersion"}) {
            Add(getter, 1, [this, getter](JNIEnv* e, Rng& r) {
                e->CallStaticIntMethod(fClass, M(e, getter, "(I)I"), Slot(r).load());
            });
        }
        Add("native_GetDetectedDeviceIDs", 1, [this](JNIEnv* e, Rng& r) {
            e->CallStaticObjectMethod(fClass, M(e, "native_GetDetectedDeviceIDs", "(II)[I"), Slot(r).load(),
                                      jint(r() % 20));
        });
        Add("native_SetCurrentDevice", 1, [this](JNIEnv* e, Rng& r) {
            e->CallStaticVoidMethod(fClass, M(e, "native_SetCurrentDevice", "(II)V"), Slot(r).load(),
                                    jint(r() % 4) - 1);
        });
        Add("native_SendCC", 2, [this](JNIEnv* e, Rng& r) {
            e->CallStaticVoidMethod(fClass, M(e, "native_SendCC", "(IBB)V"), Slot(r).load(), jbyte(r()), jbyte(r()));
        });
        Add("native_SendPC", 1, [this](JNIEnv* e, Rng& r) {
            e->CallStaticVoidMethod(fClass, M(e, "native_SendPC", "(IB)V"), Slot(r).load(), jbyte(r()));
        });
        Add("native_SendSysex", 3, [this](JNIEnv* e, Rng& r) {
            jbyteArray data = nullptr;
            if (r() % 8) {
                Bytes m = stresstest::NumberedMessage(uint32_t(r()), size_t(r() % 48), r());
                if (r() % 4 == 0)
                    m.resize(size_t(r() % (m.size() + 1)));  // Cut short, or empty.
                data = e->NewByteArray(jsize(m.size()));
                e->SetByteArrayRegion(data, 0, jsize(m.size()), reinterpret_cast<const jbyte*>(m.data()));
            }
            e->CallStaticVoidMethod(fClass, M(e, "native_SendSysex", "(I[B)V"), Slot(r).load(), data);
        });
        Add("native_SetMIDIChannel", 1, [this](JNIEnv* e, Rng& r) {
            e->CallStaticVoidMethod(fClass, M(e, "native_SetMIDIChannel", "(II)V"), Slot(r).load(), jint(r() % 20) - 2);
        });
        Add("native_SetSysexChunkSize", 1, [this](JNIEnv* e, Rng& r) {
            e->CallStaticVoidMethod(fClass, M(e, "native_SetSysexChunkSize", "(II)V"), Slot(r).load(),
                                    jint(r() % 70) - 1);
        });
        Add("native_SpecailCheckHarlixConnection", 2, [this](JNIEnv* e, Rng& r) {
            e->CallStaticBooleanMethod(fClass, M(e, "native_SpecailCheckHarlixConnection", "(I)Z"), Slot(r).load());
        });
        Add("native_GetUserDocsPath", 1, [this](JNIEnv* e, Rng&) {
            e->CallStaticObjectMethod(fClass, M(e, "native_GetUserDocsPath", "()Ljava/lang/String;"));
        });
        Add("native_IsZtAppRunning", 1,
            [this](JNIEnv* e, Rng&) { e->CallStaticBooleanMethod(fClass, M(e, "native_IsZtAppRunning", "()Z")); });
        Add("nativeInitForDevice", 1,
            [this](JNIEnv* e, Rng& r) { fKestrimo.InitForDevice(e, r() % 2 ? 0x70005 : jint(r() % 4)); });
        Add("nativeLoadBodyDef/nativeLoadPickupDef", 3, [this](JNIEnv* e, Rng& r) {
            const auto& def = fDefinitions[r() % fDefinitions.size()];
            Bytes bytes = def.bytes;
            if (r() % 3 == 0)
                bytes.resize(size_t(r() % (bytes.size() + 1)));
            if (!bytes.empty() && r() % 3 == 0)
                bytes[r() % bytes.size()] ^= uint8_t(1 + r() % 255);
            fKestrimo.Load(e, def.body, bytes, def.id);
        });
        Add("nativeClearAllDefs", 1, [this](JNIEnv* e, Rng&) { fKestrimo.ClearAll(e); });
        Add("nativeGetPickupDefaults", 1,
            [this](JNIEnv* e, Rng& r) { fKestrimo.PickupDefaults(e, r() % 2 ? enginecases::kSolidBody : jint(r())); });
        // A build costs tens of milliseconds under the sanitizers: rare.
        Add("nativeCreateHWPatch", 0, [this](JNIEnv* e, Rng& r) {
            const auto cases = enginecases::HistoryFreeCases();
            fKestrimo.Build(e, cases[r() % cases.size()].d, jsize(r() % (ZtHarlixHWPatch::kImageBytes + 8)));
        });
    }

    // Makes one random call on env's thread; the native's name, for the
    // watchdog, goes to begin before the call.
    template <class Begin>
    void CallOne(JNIEnv* env, Rng& rng, Begin begin)
    {
        const Entry& entry = Pick(rng);
        ASSERT_EQ(env->PushLocalFrame(32), JNI_OK);
        begin(entry.name);
        entry.call(env, rng);
        const std::string exception = zttest::TakeException(env);
        EXPECT_EQ(exception, "") << entry.name;
        env->PopLocalFrame(nullptr);
    }

private:
    struct Entry {
        const char* name;
        std::function<void(JNIEnv*, Rng&)> call;
    };

    void Add(const char* name, int weight, std::function<void(JNIEnv*, Rng&)> call)
    {
        // Weight 0: one in 64 calls among all entries' picks.
        fEntries.push_back({name, std::move(call)});
        for (int i = 0; i < weight * 8; ++i)
            fWeighted.push_back(fEntries.size() - 1);
        if (weight == 0)
            fWeighted.push_back(fEntries.size() - 1);
    }
    const Entry& Pick(Rng& rng) { return fEntries[fWeighted[rng() % fWeighted.size()]]; }
    std::atomic<jint>& Slot(Rng& rng) { return fHandles[rng() % fHandles.size()]; }
    jmethodID M(JNIEnv* env, const char* name, const char* sig) { return env->GetStaticMethodID(fClass, name, sig); }

    Kestrimo& fKestrimo;
    Handles& fHandles;
    jclass fClass;  // Global reference.
    std::vector<enginecases::Definition> fDefinitions;
    std::vector<Entry> fEntries;
    std::vector<size_t> fWeighted;  // Indexes into fEntries, each as often as its weight.
};

// Java threads call random natives of both libraries on shared engine
// handles while another restarts the bridge over and over and now and then
// pulls or removes the interface and plugs it in again. Every call returns
// (the watchdog ends the run otherwise), none leaves an exception, and
// afterwards the bridge and the coefficient engine work as before.
TEST_F(TessamirStress, RandomNativesRaceStaticDestroyAndStaticInit)
{
    const int kThreads = 4;
    const int kCallsPerThread = 8000;
    RandomCaller::Handles handles;
    for (auto& h : handles)
        h.store(0);
    RandomCaller caller(*kestrimo, handles);
    zttest::CallWatchdog watchdog(kThreads + 1, seed, std::chrono::seconds(60));
    std::atomic<int> running{kThreads};

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            JNIEnv* env = zttest::Env();  // Attaches the thread.
            Rng rng(seed + uint64_t(t) + 1);
            for (int i = 0; i < kCallsPerThread && !HasFatalFailure(); ++i) {
                caller.CallOne(env, rng, [&](const char* name) { watchdog.Begin(size_t(t), name); });
                watchdog.End(size_t(t));
            }
            running.fetch_sub(1);
            zttest::Vm()->DetachCurrentThread();
        });
    }
    // The restarts and hot plugs, on a Java thread of their own, until the
    // callers end.
    threads.emplace_back([&] {
        zthwtest::Natives mine;
        Rng rng(seed);
        int restarts = 0;
        int replugs = 0;
        while (running.load() > 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(rng() % 5000));
            watchdog.Begin(kThreads, "native_StaticDestroy");
            mine.StaticDestroy();
            watchdog.Begin(kThreads, "native_StaticInit");
            mine.StaticInit(kAppId);
            watchdog.End(kThreads);
            ++restarts;
            if (rng() % 3 == 0) {
                watchdog.Begin(kThreads, "the interface pulled or removed and plugged in");
                bool gone = true;
                if (rng() % 2)
                    ztm::Kernel::Get().SurpriseRemove(interface.usb);
                else
                    gone = ztm::Kernel::Get().Unplug(interface.usb);  // Refused while the port is open.
                if (gone) {
                    interface.Drop();
                    EXPECT_TRUE(interface.Plug(kInstance));
                    ++replugs;
                }
                watchdog.End(kThreads);
            }
        }
        std::printf("[ stress   ] %d calls, %d restarts, %d replugs\n", kThreads * kCallsPerThread, restarts, replugs);
        zttest::Vm()->DetachCurrentThread();
    });
    for (auto& t : threads)
        t.join();

    // After a restart (which deletes the engines the threads left, some
    // open on the ports), the bridge works: the interface listed once, a
    // new engine opens it and a message comes back whole; an MME loopback
    // works too.
    natives->StaticDestroy();
    natives->StaticInit(kAppId);
    JNIEnv* env = natives->Env();
    kestrimo->InitForDevice(env, 0);
    EXPECT_EQ(natives->DeviceNames().size(), 1u);
    natives->SetSendWaitMode(1);
    const jint direct = natives->Create();
    ASSERT_TRUE(natives->OpenZtHW(direct, 0));
    ExpectEcho(*natives, direct, stresstest::NumberedMessage(1, 100, seed), "direct");
    const jint mme = natives->Create();
    natives->SetSysexChunkSize(mme, 0);
    ASSERT_TRUE(natives->Open(mme, stresstest::LoopName(0), stresstest::LoopName(0)));
    ExpectEcho(*natives, mme, stresstest::NumberedMessage(2, 100, seed), "MME");
    // The coefficient engine builds the same image as a fresh one.
    kestrimo->LoadFixtures(env);
    const HCEPatchDescription d = enginecases::HistoryFreeCases()[0].d;
    EXPECT_TRUE(kestrimo->Build(env, d) == ExpectedImage(d));
}

// --- Init and destroy cycles --------------------------------------------------

// 100 cycles of the bridge's life: start, eight engines (one on the direct
// port, seven on MME loopback ports) each sending a message that comes
// back whole, the coefficient engine loaded and building, and a stop with
// every engine still open. Each cycle finds the interface listed once and
// hears no hot-plug notice; no handle of a cycle is issued again, and a
// handle of an earlier cycle reaches no engine.
TEST_F(TessamirStress, HundredInitDestroyCyclesWithEngines)
{
    const int kCycles = 100;
    JNIEnv* env = natives->Env();
    const HCEPatchDescription d = enginecases::HistoryFreeCases()[1].d;
    const Bytes expected = ExpectedImage(d);
    natives->StaticDestroy();
    std::set<jint> issued;
    std::vector<jint> previous;
    Rng rng(seed);
    for (int cycle = 0; cycle < kCycles && !HasFailure(); ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        ASSERT_EQ(env->PushLocalFrame(64), JNI_OK);
        natives->StaticInit(kAppId);
        EXPECT_EQ(natives->DeviceNames().size(), 1u);
        for (jint stale : previous)
            EXPECT_FALSE(natives->OpenZtHW(stale, 0)) << stale;
        std::vector<jint> engines;
        for (int e = 0; e < 8; ++e) {
            const jint id = natives->Create();
            EXPECT_TRUE(id != 0 && id != -1 && issued.insert(id).second) << id;
            engines.push_back(id);
        }
        ASSERT_TRUE(natives->OpenZtHW(engines[0], 0));
        for (int e = 1; e < 8; ++e)
            ASSERT_TRUE(natives->Open(engines[e], stresstest::LoopName(e), stresstest::LoopName(e)));
        // All sent first, so the eight wires run side by side.
        std::vector<Bytes> sent;
        for (int e = 0; e < 8; ++e) {
            sent.push_back(stresstest::NumberedMessage(uint32_t(cycle * 8 + e), size_t(rng() % 64), seed));
            natives->SendSysex(engines[e], sent.back());
        }
        for (int e = 0; e < 8; ++e) {
            bool got = false;
            EXPECT_TRUE(natives->WaitForMIDI(engines[e], kNoEnd, &got) == sent[size_t(e)]) << "engine " << e;
        }
        kestrimo->LoadFixtures(env);
        EXPECT_TRUE(kestrimo->InitForDevice(env, 0x70005));
        kestrimo->InitForDevice(env, 0);  // Off the device again.
        EXPECT_TRUE(kestrimo->Build(env, d) == expected);
        EXPECT_EQ(zttest::TakeException(env), "");
        EXPECT_TRUE(natives->NextDeviceChange(0).empty());
        natives->StaticDestroy();  // Every engine still open.
        env->PopLocalFrame(nullptr);
        previous = engines;
    }
    natives->StaticInit(kAppId);  // For TearDown.
}

// --- Engine handles -------------------------------------------------------------

// 10,000 engines created and destroyed in random order with up to 16 alive
// at once, and a restart half-way: every handle is new (never reused while
// the library is loaded, never 0 or -1), and a destroyed handle reaches no
// engine.
TEST_F(TessamirStress, TenThousandHandlesAreNeverReused)
{
    const int kCreates = 10000;
    std::set<jint> issued;
    std::vector<jint> live;
    Rng rng(seed);
    int created = 0;
    while (created < kCreates && !HasFailure()) {
        if (live.size() < 16 && (live.empty() || rng() % 2)) {
            const jint id = natives->Create();
            EXPECT_NE(id, 0);
            EXPECT_NE(id, -1);
            EXPECT_TRUE(issued.insert(id).second) << "handle " << id << " issued again after " << created;
            live.push_back(id);
            ++created;
            if (created == kCreates / 2) {
                natives->StaticDestroy();  // Deletes every live engine.
                natives->StaticInit(kAppId);
                for (jint gone : live)
                    EXPECT_FALSE(natives->OpenZtHW(gone, 0)) << gone;
                live.clear();
            }
        } else {
            const size_t at = size_t(rng() % live.size());
            const jint id = live[at];
            live.erase(live.begin() + long(at));
            natives->Destroy(id);
            EXPECT_FALSE(natives->OpenZtHW(id, 0)) << id;
        }
    }
    EXPECT_EQ(issued.size(), size_t(kCreates));
    // A live engine among them still opens the port.
    const jint last = natives->Create();
    EXPECT_TRUE(issued.insert(last).second);
    EXPECT_TRUE(natives->OpenZtHW(last, 0));
}

// --- Loopback sysex under every wait mode and chunk size ----------------------

struct SysexPath {
    const char* name;
    jint waitMode;      // native_SetSendWaitMode (the direct port is never paced)
    bool direct;        // the direct port of the interface, else an MME loopback pair
    size_t maxPayload;  // Paced modes send less, to keep the run short.
};

class TessamirLoopback : public TessamirStress, public ::testing::WithParamInterface<SysexPath> {};

// Messages of random sizes through a loopback device, under each chunk
// size (unsplit, 1-3 bytes, odd and even sizes, a size above any message,
// a negative size): every one comes back whole and alone.
TEST_P(TessamirLoopback, RandomSizesComeBackWhole)
{
    const SysexPath path = GetParam();
    const jint chunks[] = {0, 1, 2, 3, 7, 64, 333, 4096, -1};
    const int kMessagesPerChunkSize = 2;
    // Chunks of a few bytes each cost a whole long-message round: shorter
    // messages there keep the run short.
    const size_t kTinyChunkDivisor = 8;
    natives->SetSendWaitMode(path.waitMode);
    const jint id = natives->Create();
    ASSERT_TRUE(path.direct ? natives->OpenZtHW(id, 0)
                            : natives->Open(id, stresstest::LoopName(0), stresstest::LoopName(0)));
    Rng rng(seed);
    uint32_t seq = 0;
    for (jint chunk : chunks) {
        natives->SetSysexChunkSize(id, chunk);
        for (int i = 0; i < kMessagesPerChunkSize; ++i) {
            const bool tiny = chunk > 0 && chunk < 8;
            const size_t payload = 1 + size_t(rng() % (tiny ? path.maxPayload / kTinyChunkDivisor : path.maxPayload));
            ExpectEcho(*natives, id, stresstest::NumberedMessage(seq++, payload, seed),
                       "chunk " + std::to_string(chunk) + ", payload " + std::to_string(payload));
        }
    }
    bool got = false;
    natives->WaitForMIDI(id, 0, &got);
    EXPECT_FALSE(got);
}

INSTANTIATE_TEST_SUITE_P(WaitModes, TessamirLoopback,
                         ::testing::Values(SysexPath{"mme_unpaced", 0, false, 4000},
                                           SysexPath{"mme_paced1", 1, false, 2000},
                                           SysexPath{"mme_paced2", 2, false, 1000},
                                           SysexPath{"mme_paced4", 3, false, 500},
                                           SysexPath{"mme_paced8", 4, false, 250}, SysexPath{"direct", 1, true, 4000}),
                         [](const ::testing::TestParamInfo<SysexPath>& info) { return info.param.name; });

}  // namespace
