// The six natives of modules.harlix.device.coefeng.Kestrimo through a real
// JVM with -Xcheck:jni (host only): fixtures loaded from
// ByteArrayInputStreams, pickup defaults, the description table against the
// golden images, the array copy, load failures, null arguments, a second
// description class, and natives called from several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "KestrimoJvm.h"

namespace kestrimotest {
namespace {

class KestrimoNatives : public KestrimoJvmTest {};

struct DefaultsSeen {
    bool has[3];
    float pos[3];
    float angle[3];
};

DefaultsSeen ReadDefaults(JNIEnv* env, jobject obj)
{
    jclass cls = env->GetObjectClass(obj);
    DefaultsSeen s{};
    const char* const has[3] = {"m_has_bridge", "m_has_middle", "m_has_neck"};
    const char* const pos[3] = {"m_bridge_pos", "m_middle_pos", "m_neck_pos"};
    const char* const angle[3] = {"m_bridge_angle", "m_middle_angle", "m_neck_angle"};
    for (int k = 0; k < 3; ++k) {
        s.has[k] = env->GetBooleanField(obj, env->GetFieldID(cls, has[k], "Z"));
        s.pos[k] = env->GetFloatField(obj, env->GetFieldID(cls, pos[k], "F"));
        s.angle[k] = env->GetFloatField(obj, env->GetFieldID(cls, angle[k], "F"));
    }
    env->DeleteLocalRef(cls);
    return s;
}

TEST_F(KestrimoNatives, InitForDeviceOnlyFor70005)
{
    EXPECT_TRUE(InitForDevice(0x70005));
    for (jint m : {0x70004, -1, 0})
        EXPECT_FALSE(InitForDevice(m)) << m;
}

TEST_F(KestrimoNatives, PickupDefaultsOfTheFixtureBodies)
{
    LoadFixtures();
    jobject out = NewObject(sDefaults);
    ASSERT_TRUE(GetPickupDefaults(enginecases::kSolidBody, out));
    DefaultsSeen s = ReadDefaults(env, out);
    EXPECT_TRUE(s.has[0] && s.has[1] && s.has[2]);
    EXPECT_EQ(s.pos[0], 1.625f);
    EXPECT_EQ(s.pos[1], 3.875f);
    EXPECT_EQ(s.pos[2], 6.25f);
    EXPECT_EQ(s.angle[0], 8.0f);
    EXPECT_EQ(s.angle[2], -2.5f);

    // Without a middle pickup: m_has_middle false, its record still written.
    ASSERT_TRUE(GetPickupDefaults(enginecases::kHollowBody, out));
    s = ReadDefaults(env, out);
    EXPECT_TRUE(s.has[0]);
    EXPECT_FALSE(s.has[1]);
    EXPECT_TRUE(s.has[2]);
    EXPECT_EQ(s.pos[1], 4.0f);
    EXPECT_EQ(s.pos[2], 6.5f);

    // Unknown body: false, the object untouched; null object: false.
    jobject fresh = NewObject(sDefaults);
    EXPECT_FALSE(GetPickupDefaults(0x123, fresh));
    s = ReadDefaults(env, fresh);
    EXPECT_FALSE(s.has[0]);
    EXPECT_EQ(s.pos[0], 0.0f);
    EXPECT_FALSE(GetPickupDefaults(enginecases::kSolidBody, nullptr));

    // Another class with the same fields elsewhere: resolved again.
    jobject other = NewObject(TestClass("kestrimotest.OtherPickupDefaults"));
    ASSERT_TRUE(GetPickupDefaults(enginecases::kSolidBody, other));
    s = ReadDefaults(env, other);
    EXPECT_TRUE(s.has[1]);
    EXPECT_EQ(s.pos[1], 3.875f);
    EXPECT_EQ(s.angle[0], 8.0f);
    ASSERT_TRUE(GetPickupDefaults(enginecases::kHollowBody, out));
    EXPECT_EQ(ReadDefaults(env, out).pos[2], 6.5f);
}

TEST_F(KestrimoNatives, DescriptionTableGivesTheGoldenImages)
{
    LoadFixtures();
    for (const enginecases::Case& c : enginecases::Cases()) {
        const Image img = CreateCase(c);
        const Image golden = enginecases::ReadDataFile(std::string("golden/") + c.name + ".img");
        ASSERT_EQ(golden.size(), kBytes) << c.name;
        for (size_t i = 0; i < ZtHarlixHWPatch::kNumWords; ++i) {
            ASSERT_EQ(WordAt(img, i), WordAt(golden, i)) << c.name << " word " << i;
        }
        // Invariants: checksum, always-on bits, words nothing writes.
        uint32_t sum = 0;
        for (size_t i = 0; i < ZtHarlixHWPatch::kChecksumWord; ++i)
            sum += WordAt(img, i);
        EXPECT_EQ(sum & 0xFFFFFF, WordAt(img, 1091)) << c.name;
        EXPECT_EQ(WordAt(img, 1) & 0x883, 0x883u) << c.name;
        for (size_t i : {size_t(0), size_t(35), size_t(158), size_t(161), size_t(612), size_t(627), size_t(764),
                         size_t(770), size_t(775), size_t(1090)}) {
            EXPECT_EQ(WordAt(img, i), 0u) << c.name << " word " << i;
        }
        // The same description again gives the same bytes.
        EXPECT_EQ(CreateCase(c), img) << c.name;
    }
}

TEST_F(KestrimoNatives, ExactWordsThroughTheJavaFields)
{
    LoadFixtures();
    InitForDevice(0);
    const auto cases = enginecases::Cases();
    // Acoustic: the bb set's blocks, the fixed bits and 0x10000.
    Image img = Create(Describe(cases[0].d));
    EXPECT_EQ(WordAt(img, 1), 0x11BA7u);
    // Tone word from a float, a boolean and an int field.
    img = Create(Describe(cases[1].d));
    EXPECT_EQ(WordAt(img, 36), 0x2007Fu);
    // Pickup position words: the single coil at the solid body's bridge.
    const float off[6] = {0, 0.01f, 0.02f, 0.03f, 0.04f, 0.05f};
    const float pole[6] = {0, 0.02f, 0.04f, 0.04f, 0.02f, 0};
    for (int i = 0; i < 6; ++i) {
        const float p = pole[i] + 1.625f + (static_cast<float>(2 * i) / 5.0f - 1.0f) * 0.0f + off[i];
        EXPECT_EQ(WordAt(img, 5 + i), ZtHarlixHWPatch::ToFix24(p / 25.0f)) << i;
    }
    // Volume curve by taper.
    for (size_t i = 0; i < 9; ++i)
        EXPECT_EQ(WordAt(img, 546 + i), ZtHarlixHWPatch::ToFix24(i * 0.125f)) << i;
    HCEPatchDescription tapered = cases[1].d;
    tapered.vol_knob_taper = 3;
    img = Create(Describe(tapered));
    for (size_t i = 0; i < 9; ++i)
        EXPECT_EQ(WordAt(img, 546 + i), 0x7FFFFFu) << i;
    // The block mask field.
    img = Create(Describe(cases[0].d, 0));
    EXPECT_EQ(WordAt(img, 1), 0x883u);
}

TEST_F(KestrimoNatives, ArrayReceivesMinOfItsLengthAndTheImage)
{
    LoadFixtures();
    const enginecases::Case c = enginecases::Cases()[1];
    const Image full = Expected(c.d);
    InitForDevice(0);
    jobject desc = Describe(c.d);
    jobject primer = Describe(enginecases::Cases()[2].d);
    Create(primer);
    const Image shorter = Create(desc, 100, 0x5A);
    EXPECT_EQ(shorter, Image(full.begin(), full.begin() + 100));
    Create(primer);
    const Image longer = Create(desc, 4000, 0x5A);
    EXPECT_EQ(Image(longer.begin(), longer.begin() + kBytes), full);
    EXPECT_EQ(Image(longer.begin() + kBytes, longer.end()), Image(4000 - kBytes, 0x5A));
    EXPECT_EQ(Create(desc, 0).size(), 0u);
}

TEST_F(KestrimoNatives, NullArgumentsHaveNoEffect)
{
    LoadFixtures();
    const Image untouched = Create(nullptr, 64, 0x11);
    EXPECT_EQ(untouched, Image(64, 0x11));
    CreateHWPatch(nullptr, Describe(enginecases::Cases()[1].d));
    EXPECT_FALSE(LoadBody(nullptr, 5));
    EXPECT_FALSE(LoadPickup(nullptr, 5));
}

TEST_F(KestrimoNatives, FailedLoadsKeepTheGoodModel)
{
    LoadFixtures();
    InitForDevice(0);
    HCEPatchDescription d = enginecases::Cases()[1].d;
    d.pickup1_modelID = 0x300;
    const std::vector<uint8_t> hum = enginecases::ReadDataFile("humbucker_hot.pickup.bin");
    ASSERT_TRUE(LoadPickup(NewInputStream(hum), 0x300));
    const Image good = Create(Describe(d));

    // End of data.
    EXPECT_FALSE(LoadPickup(NewInputStream(std::vector<uint8_t>(hum.begin(), hum.begin() + 84)), 0x300));
    EXPECT_FALSE(LoadBody(NewInputStream(std::vector<uint8_t>(100, 0)), enginecases::kSolidBody));
    // A Java exception: false, and the exception reaches the caller.
    EXPECT_FALSE(LoadPickup(NewObject(env->FindClass("java/io/PipedInputStream")), 0x300));
    EXPECT_NE(zttest::TakeException(env).find("IOException"), std::string::npos);
    // Not a stream at all.
    EXPECT_FALSE(LoadPickup(NewObject(env->FindClass("java/lang/Object")), 0x300));
    EXPECT_NE(zttest::TakeException(env).find("NoSuchMethodError"), std::string::npos);

    EXPECT_EQ(Create(Describe(d)), good);
}

// A stream that throws mid-way, after the first byte of a multi-byte value:
// the load fails, the stream's own exception reaches the caller, and the
// model already loaded under that id stays.
TEST_F(KestrimoNatives, StreamExceptionMidValueReachesTheCaller)
{
    LoadFixtures();
    InitForDevice(0);
    jclass failing = TestClass("kestrimotest.FailingInputStream");
    ASSERT_NE(failing, nullptr);
    jmethodID ctor = env->GetMethodID(failing, "<init>", "([BI)V");
    ASSERT_NE(ctor, nullptr);
    const struct {
        bool body;
        int32_t id;
        const char* file;
        jint failAt;  // 40: inside a float of either layout
    } rows[] = {
        {false, enginecases::kHumbucker, "humbucker_hot.pickup.bin", 40},
        {false, enginecases::kHumbucker, "humbucker_hot.pickup.bin", 0},
        {true, enginecases::kSolidBody, "solid_three_pickup.body.bin", 40},
        {true, enginecases::kSolidBody, "solid_three_pickup.body.bin", 9000},
    };
    const Image before = Create(Describe(enginecases::Cases()[2].d));
    for (const auto& r : rows) {
        const std::vector<uint8_t> bytes = enginecases::ReadDataFile(r.file);
        jbyteArray array = env->NewByteArray(static_cast<jsize>(bytes.size()));
        env->SetByteArrayRegion(array, 0, static_cast<jsize>(bytes.size()),
                                reinterpret_cast<const jbyte*>(bytes.data()));
        jobject in = env->NewObject(failing, ctor, array, r.failAt);
        ASSERT_NE(in, nullptr);
        EXPECT_FALSE(r.body ? LoadBody(in, r.id) : LoadPickup(in, r.id)) << r.file << " " << r.failAt;
        EXPECT_NE(zttest::TakeException(env).find("stream failed after"), std::string::npos)
            << r.file << " " << r.failAt;
    }
    EXPECT_EQ(Create(Describe(enginecases::Cases()[2].d)), before);
}

TEST_F(KestrimoNatives, NewestLoadWinsUntilCleared)
{
    LoadFixtures();
    InitForDevice(0);
    HCEPatchDescription d = enginecases::Cases()[1].d;
    d.pickup1_modelID = 0x301;
    ASSERT_TRUE(LoadPickup(NewInputStream(enginecases::ReadDataFile("single_coil_bright.pickup.bin")), 0x301));
    ASSERT_TRUE(LoadPickup(NewInputStream(enginecases::ReadDataFile("humbucker_hot.pickup.bin")), 0x301));
    HCEPatchDescription hum = d;
    hum.pickup1_modelID = enginecases::kHumbucker;
    Create(Describe(enginecases::Cases()[2].d));  // the primer Expected uses
    EXPECT_EQ(Create(Describe(d)), Expected(hum));

    LoadFixtures();  // clears, so 0x301 is gone
    HCEPatchDescription none = d;
    none.pickup1_enabled = false;
    // The same build as one without the pickup, after the same coil-gain
    // history (the single-pickup primer leaves coils 1-3 as they were).
    Create(Describe(enginecases::Cases()[2].d));
    const Image withoutPickup = Create(Describe(none));
    Create(Describe(enginecases::Cases()[2].d));
    EXPECT_EQ(Create(Describe(d)), withoutPickup);
}

TEST_F(KestrimoNatives, SecondDescriptionClassIsResolvedAgain)
{
    LoadFixtures();
    jclass other = TestClass("kestrimotest.OtherPatchDescription");
    ASSERT_NE(other, nullptr);
    for (const enginecases::Case& c : {enginecases::Cases()[1], enginecases::Cases()[6]}) {
        InitForDevice(0);
        Create(Describe(enginecases::Cases()[2].d));
        const Image viaFirst = Create(Describe(c.d, c.blockMask));
        Create(Describe(enginecases::Cases()[2].d));
        const Image viaOther = Create(Describe(other, c.d, c.blockMask));
        EXPECT_EQ(viaOther, viaFirst) << c.name;
        EXPECT_EQ(viaOther, Expected(c.d)) << c.name;
    }
}

// ---- Several threads ----------------------------------------------------

// Runs body(env) on n threads attached to the JVM, all started together.
template <class Body>
void OnJvmThreads(int n, Body body)
{
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int k = 0; k < n; ++k) {
        threads.emplace_back([&, k] {
            JNIEnv* env = zttest::Env();  // attaches this thread
            env->PushLocalFrame(64);
            ready.fetch_add(1);
            while (ready.load() < n)
                std::this_thread::yield();
            body(env, k);
            env->PopLocalFrame(nullptr);
            zttest::Vm()->DetachCurrentThread();
        });
    }
    for (auto& t : threads)
        t.join();
}

// One build through the natives on the calling thread's env; an exception
// (none expected) fails the build.
Image CreateOn(JNIEnv* env, jclass kestrimo, jmethodID create, jobject desc)
{
    jbyteArray array = env->NewByteArray(static_cast<jsize>(kBytes));
    env->CallStaticVoidMethod(kestrimo, create, array, desc);
    Image out(kBytes);
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        out.clear();
    } else {
        env->GetByteArrayRegion(array, 0, static_cast<jsize>(kBytes), reinterpret_cast<jbyte*>(out.data()));
    }
    env->DeleteLocalRef(array);
    return out;
}

// Eight threads build eight descriptions at once, over and over: every image
// is the one a build on its own gives (the golden image where the table
// has one).
TEST_F(KestrimoNatives, ConcurrentBuildsEachGetTheirImage)
{
    LoadFixtures();
    InitForDevice(0);
    const std::vector<enginecases::Case> cases = enginecases::HistoryFreeCases();
    ASSERT_EQ(cases.size(), 8u);
    std::vector<Image> want;
    std::vector<jobject> descs;
    for (const auto& c : cases) {
        descs.push_back(env->NewGlobalRef(Describe(c.d, c.blockMask)));
        want.push_back(Create(descs.back()));
        EXPECT_EQ(want.back(), Expected(c.d, false, c.blockMask)) << c.name;
    }
    EXPECT_EQ(want[0], enginecases::ReadDataFile("golden/humbuckers_series.img"));
    EXPECT_EQ(want[1], enginecases::ReadDataFile("golden/humbuckers_parallel.img"));

    constexpr int kBuilds = 40;
    std::atomic<int> wrong{0};
    const jmethodID create = Native("nativeCreateHWPatch", "([BLjava/lang/Object;)V");
    OnJvmThreads(8, [&](JNIEnv* tenv, int k) {
        for (int i = 0; i < kBuilds; ++i) {
            if (CreateOn(tenv, sKestrimo, create, descs[k]) != want[k])
                wrong.fetch_add(1);
        }
    });
    EXPECT_EQ(wrong.load(), 0) << "of " << 8 * kBuilds;
    for (jobject d : descs)
        env->DeleteGlobalRef(d);
}

// Builds while another thread clears and reloads the definitions: no build
// reads a freed model (ASan), and once the reloads stop every build gives
// its image again.
TEST_F(KestrimoNatives, BuildsRacingClearAndReload)
{
    LoadFixtures();
    InitForDevice(0);
    const std::vector<enginecases::Case> cases = enginecases::HistoryFreeCases();
    std::vector<Image> want;
    std::vector<jobject> descs;
    for (const auto& c : cases) {
        descs.push_back(env->NewGlobalRef(Describe(c.d, c.blockMask)));
        want.push_back(Create(descs.back()));
    }
    std::vector<jobject> streams;  // reset() before each reload
    const auto defs = enginecases::Definitions();
    for (const auto& def : defs)
        streams.push_back(env->NewGlobalRef(NewInputStream(def.bytes)));

    const jmethodID create = Native("nativeCreateHWPatch", "([BLjava/lang/Object;)V");
    const jmethodID clear = Native("nativeClearAllDefs", "()V");
    const jmethodID loadBody = Native("nativeLoadBodyDef", "(Ljava/io/InputStream;I)Z");
    const jmethodID loadPickup = Native("nativeLoadPickupDef", "(Ljava/io/InputStream;I)Z");
    const jmethodID reset = env->GetMethodID(env->FindClass("java/io/ByteArrayInputStream"), "reset", "()V");
    // Builders do a fixed number of builds; the reloader reloads until they
    // are all done (the library's lock need not be fair).
    constexpr int kBuilds = 8;
    std::atomic<int> building{7};
    std::atomic<int> failedBuilds{0};
    std::atomic<int> failedLoads{0};
    OnJvmThreads(8, [&](JNIEnv* tenv, int k) {
        if (k == 0) {
            do {
                tenv->CallStaticVoidMethod(sKestrimo, clear);
                tenv->ExceptionCheck();
                for (size_t i = 0; i < defs.size(); ++i) {
                    tenv->CallVoidMethod(streams[i], reset);
                    tenv->ExceptionCheck();
                    const jboolean ok = tenv->CallStaticBooleanMethod(sKestrimo, defs[i].body ? loadBody : loadPickup,
                                                                      streams[i], defs[i].id);
                    if (tenv->ExceptionCheck() || !ok)
                        failedLoads.fetch_add(1);
                }
            } while (building.load() > 0);
            return;
        }
        for (int i = 0; i < kBuilds; ++i) {
            if (CreateOn(tenv, sKestrimo, create, descs[k]).size() != kBytes)
                failedBuilds.fetch_add(1);
        }
        building.fetch_sub(1);
    });
    EXPECT_EQ(failedLoads.load(), 0);
    EXPECT_EQ(failedBuilds.load(), 0);
    for (size_t k = 0; k < cases.size(); ++k)
        EXPECT_EQ(Create(descs[k]), want[k]) << cases[k].name;
    for (jobject d : descs)
        env->DeleteGlobalRef(d);
    for (jobject s : streams)
        env->DeleteGlobalRef(s);
}

}  // namespace
}  // namespace kestrimotest
