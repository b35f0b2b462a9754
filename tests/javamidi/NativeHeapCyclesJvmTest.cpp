// NativeHeapCyclesJvmTest.cpp (host only): the process's C heap across the
// editor's start and end, repeated, in a real JVM: Tessamir's StaticInit,
// eight MIDI engines created and destroyed, StaticDestroy; Kestrimo's
// definitions loaded, a patch built and the definitions cleared. Whatever a
// cycle allocates it must give back, so the heap in use after 100 cycles is
// what it was after the warm-up, within a small bound.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "EngineCases.h"
#include "FreshMachine.h"
#include "JvmHarness.h"
#include "KestrimoHelpers.h"
#include "NativeHeap.h"

namespace {

constexpr int kWarmUp = 10;
constexpr int kCycles = 100;
constexpr int kEngines = 8;
// Measured (ASan build, OpenJDK 17, interpreter only: see CMakeLists.txt):
// the heap in use 20, 40 .. 100 cycles after the warm-up lay between 50
// bytes below and 12 KiB above the warm-up's, the JVM's own native records
// coming and going. The bound lets that through and catches anything a
// cycle keeps from about 500 bytes on (a thread, a device list or an
// engine left behind is far more).
constexpr long long kGrowthBound = 48 * 1024;

class NativeHeapCycles : public zttest::FreshMachine {
protected:
    static void SetUpTestSuite()
    {
        zttest::LoadNativeLibrary(TESSAMIR_LIB);
        zttest::LoadNativeLibrary(KESTRIMO_LIB);
    }
    void SetUp() override
    {
        env = zttest::Env();
        tessamir = zttest::FindClass("cmn/ztjava/midi/Tessamir/Tessamir");
        kestrimo = zttest::FindClass("modules/harlix/device/coefeng/Kestrimo");
        description = zttest::FindClass("modules/harlix/device/coefeng/PatchDescription");
        ASSERT_NE(tessamir, nullptr);
        ASSERT_NE(kestrimo, nullptr);
        ASSERT_NE(description, nullptr);
        zttest::TakeJvmMessages();
    }
    void TearDown() override
    {
        EXPECT_EQ(zttest::TakeException(env), "");
        EXPECT_EQ(zttest::TakeJvmMessages().find("WARNING"), std::string::npos);
    }

    void Cycle(int n)
    {
        ASSERT_EQ(env->PushLocalFrame(64), JNI_OK);
        env->CallStaticVoidMethod(tessamir, env->GetStaticMethodID(tessamir, "native_StaticInit", "(I)V"), jint(n));
        ASSERT_EQ(zttest::TakeException(env), "");
        jint ids[kEngines];
        for (jint& id : ids) {
            id = env->CallStaticIntMethod(tessamir, env->GetStaticMethodID(tessamir, "native_CreateInstance", "()I"));
            ASSERT_EQ(zttest::TakeException(env), "");
            ASSERT_NE(id, 0);
        }
        for (jint id : ids) {
            env->CallStaticVoidMethod(tessamir, env->GetStaticMethodID(tessamir, "native_DestroyInstance", "(I)V"), id);
            ASSERT_EQ(zttest::TakeException(env), "");
        }
        env->CallStaticVoidMethod(tessamir, env->GetStaticMethodID(tessamir, "native_StaticDestroy", "()V"));
        ASSERT_EQ(zttest::TakeException(env), "");

        for (const auto& def : definitions) {
            jobject in = kestrimotest::NewInputStream(env, def.bytes);
            const char* name = def.body ? "nativeLoadBodyDef" : "nativeLoadPickupDef";
            const jboolean loaded = env->CallStaticBooleanMethod(
                kestrimo, env->GetStaticMethodID(kestrimo, name, "(Ljava/io/InputStream;I)Z"), in, def.id);
            ASSERT_EQ(zttest::TakeException(env), "");
            ASSERT_TRUE(loaded) << def.id;
        }
        jbyteArray image = env->NewByteArray(jsize(ZtHarlixHWPatch::kImageBytes));
        // Two humbuckers: the electrical model runs too.
        jobject d =
            kestrimotest::Describe(env, description, enginecases::TwoPickups(enginecases::kHumbucker, true), -1);
        env->CallStaticVoidMethod(
            kestrimo, env->GetStaticMethodID(kestrimo, "nativeCreateHWPatch", "([BLjava/lang/Object;)V"), image, d);
        ASSERT_EQ(zttest::TakeException(env), "");
        env->CallStaticVoidMethod(kestrimo, env->GetStaticMethodID(kestrimo, "nativeClearAllDefs", "()V"));
        ASSERT_EQ(zttest::TakeException(env), "");
        env->PopLocalFrame(nullptr);
    }

    // Lets the JVM free what its collected objects held natively.
    void CollectJava()
    {
        jclass system = env->FindClass("java/lang/System");
        env->CallStaticVoidMethod(system, env->GetStaticMethodID(system, "gc", "()V"));
        ASSERT_EQ(zttest::TakeException(env), "");
        env->CallStaticVoidMethod(system, env->GetStaticMethodID(system, "runFinalization", "()V"));
        ASSERT_EQ(zttest::TakeException(env), "");
        env->DeleteLocalRef(system);
    }

    JNIEnv* env = nullptr;
    jclass tessamir = nullptr;
    jclass kestrimo = nullptr;
    jclass description = nullptr;
    const std::vector<enginecases::Definition> definitions = enginecases::Definitions();
};

TEST_F(NativeHeapCycles, HundredInitDestroyCyclesKeepTheHeap)
{
    for (int n = 0; n < kWarmUp; ++n)
        ASSERT_NO_FATAL_FAILURE(Cycle(n + 1));
    ASSERT_NO_FATAL_FAILURE(CollectJava());
    const size_t before = zttest::NativeHeapInUse();
    std::string trail;
    for (int n = 0; n < kCycles; ++n) {
        ASSERT_NO_FATAL_FAILURE(Cycle(n % 100 + 1));
        if (n % 20 == 19) {
            ASSERT_NO_FATAL_FAILURE(CollectJava());
            trail += " " +
                     std::to_string(static_cast<long long>(zttest::NativeHeapInUse()) - static_cast<long long>(before));
        }
    }
    const long long growth = static_cast<long long>(zttest::NativeHeapInUse()) - static_cast<long long>(before);
    std::printf("C heap in use after the warm-up: %zu bytes; growth every 20 cycles:%s\n", before, trail.c_str());
    RecordProperty("heap_before", std::to_string(before));
    RecordProperty("heap_growth", std::to_string(growth));
    EXPECT_LE(growth, kGrowthBound) << "after " << kCycles << " cycles";
}

}  // namespace
