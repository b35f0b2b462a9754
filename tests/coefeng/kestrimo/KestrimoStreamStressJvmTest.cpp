// KestrimoStreamStressJvmTest.cpp (host only): the Kestrimo natives load
// definitions from Java input streams that are damaged or fail, as an
// editor reading broken files or a failing source gives them, through a
// real JVM (-Xcheck:jni).
//
// Randomised with a seed printed at the start (ZT_STRESS_SEED repeats it).
#include <random>
#include <string>
#include <vector>

#include "KestrimoJvm.h"
#include "StressRun.h"

namespace {

using kestrimotest::Image;
using Rng = std::mt19937_64;

// How a load's stream is damaged.
enum class Damage {
    FlippedBytes,     // Some bytes changed at random.
    GarbageTail,      // Random bytes from a random point on.
    Garbage,          // Random bytes of a random length.
    Truncated,        // Ends before the definition does.
    ThrowsIO,         // IOException at a random point.
    ThrowsUnchecked,  // IllegalStateException at a random point.
    Noisy,            // Every byte with random bits above its low eight.
};
const Damage kDamages[] = {Damage::FlippedBytes, Damage::GarbageTail,     Damage::Garbage, Damage::Truncated,
                           Damage::ThrowsIO,     Damage::ThrowsUnchecked, Damage::Noisy};
const char* const kDamageNames[] = {"flipped bytes", "garbage tail",       "garbage",
                                    "truncated",     "throws IOException", "throws IllegalStateException",
                                    "noisy"};

class KestrimoStreamStress : public kestrimotest::KestrimoJvmTest {};

// Thousands of loads from damaged and failing streams. A stream that ends
// early or throws fails the load, the thrown exception reaches the caller,
// and the model already loaded under that id stays (the image built from
// the loaded definitions never changes); a noisy stream loads as the clean
// one does; damaged bytes (loaded under ids of their own) may load or not,
// but a build from whatever loaded completes. Nothing crashes and the JVM
// reports no misuse.
TEST_F(KestrimoStreamStress, DamagedAndFailingStreamsKeepTheLoadedModels)
{
    const uint64_t seed = zttest::StressSeed();
    const int kLoads = 10000;
    const int kCheckEvery = 500;  // Loads between two builds.
    LoadFixtures();
    InitForDevice(0);
    const HCEPatchDescription d = enginecases::HistoryFreeCases()[0].d;
    const Image good = Create(Describe(d));
    ASSERT_EQ(good, Expected(d));  // What an engine of this process builds.
    // The same description on the models the damaged streams loaded.
    HCEPatchDescription damaged = d;
    damaged.body_modelID = 0x3200000;
    damaged.pickup1_modelID = damaged.pickup2_modelID = 0x400;

    jclass unruly = TestClass("kestrimotest.UnrulyInputStream");
    ASSERT_NE(unruly, nullptr);
    jmethodID ctor = env->GetMethodID(unruly, "<init>", "([BIIZZJ)V");
    ASSERT_NE(ctor, nullptr);
    const struct {
        bool body;
        int32_t id;
        std::vector<uint8_t> bytes;
    } sources[] = {
        {true, enginecases::kSolidBody, enginecases::ReadDataFile("solid_three_pickup.body.bin")},
        {false, enginecases::kHumbucker, enginecases::ReadDataFile("humbucker_hot.pickup.bin")},
    };
    Rng rng(seed);
    for (int i = 0; i < kLoads && !HasFailure(); ++i) {
        ASSERT_EQ(env->PushLocalFrame(16), JNI_OK);
        // Bodies are 200 times longer than pickups: one load in four.
        const auto& source = sources[rng() % 4 == 0 ? 0 : 1];
        const size_t which = size_t(rng() % (sizeof(kDamages) / sizeof(kDamages[0])));
        const Damage damage = kDamages[which];
        std::vector<uint8_t> bytes = source.bytes;
        const jint size = jint(bytes.size());
        jint endAt = size;
        jint throwAt = -1;
        int32_t id = source.id;  // The model in use, for the damage that must fail or load clean.
        switch (damage) {
        case Damage::FlippedBytes:
            for (uint64_t n = 1 + rng() % 8; n > 0; --n)
                bytes[rng() % bytes.size()] ^= uint8_t(1 + rng() % 255);
            break;
        case Damage::GarbageTail:
            for (size_t k = rng() % bytes.size(); k < bytes.size(); ++k)
                bytes[k] = uint8_t(rng());
            break;
        case Damage::Garbage:
            bytes.resize(rng() % (bytes.size() + 64));
            for (auto& b : bytes)
                b = uint8_t(rng());
            endAt = jint(bytes.size());
            break;
        case Damage::Truncated:
            endAt = jint(rng() % bytes.size());
            break;
        case Damage::ThrowsIO:
        case Damage::ThrowsUnchecked:
            throwAt = jint(rng() % bytes.size());
            break;
        case Damage::Noisy:
            break;
        }
        const bool scratch =
            damage == Damage::FlippedBytes || damage == Damage::GarbageTail || damage == Damage::Garbage;
        if (scratch)
            id = source.body ? damaged.body_modelID : damaged.pickup1_modelID;
        jbyteArray array = env->NewByteArray(jsize(bytes.size()));
        env->SetByteArrayRegion(array, 0, jsize(bytes.size()), reinterpret_cast<const jbyte*>(bytes.data()));
        jobject in = env->NewObject(unruly, ctor, array, endAt, throwAt, jboolean(damage == Damage::ThrowsUnchecked),
                                    jboolean(damage == Damage::Noisy), jlong(rng()));
        ASSERT_NE(in, nullptr);
        const bool loaded = source.body ? LoadBody(in, id) : LoadPickup(in, id);
        const std::string exception = zttest::TakeException(env);
        const std::string what = std::string(kDamageNames[which]) + " at load " + std::to_string(i) + " of " +
                                 (source.body ? "the body" : "the pickup") + " (end " + std::to_string(endAt) +
                                 ", throw " + std::to_string(throwAt) + ")";
        switch (damage) {
        case Damage::Truncated:
            EXPECT_FALSE(loaded) << what;
            EXPECT_EQ(exception, "") << what;
            break;
        case Damage::ThrowsIO:
        case Damage::ThrowsUnchecked:
            EXPECT_FALSE(loaded) << what;
            EXPECT_NE(exception.find(damage == Damage::ThrowsIO ? "IOException" : "IllegalStateException"),
                      std::string::npos)
                << what << ": " << exception;
            EXPECT_NE(exception.find("unruly stream failed"), std::string::npos) << what << ": " << exception;
            break;
        case Damage::Noisy:
            EXPECT_TRUE(loaded) << what;
            EXPECT_EQ(exception, "") << what;
            break;
        default:
            EXPECT_EQ(exception, "") << what;
            break;
        }
        if ((i + 1) % kCheckEvery == 0) {
            EXPECT_EQ(Create(Describe(d)), good) << "after load " << i;
            Create(Describe(damaged));
            EXPECT_EQ(zttest::TakeException(env), "") << "build on the damaged models after load " << i;
        }
        env->PopLocalFrame(nullptr);
    }
    EXPECT_EQ(Create(Describe(d)), good);
}

}  // namespace
