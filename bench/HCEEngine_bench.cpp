// The hardware-patch builder over the engine tests' description table:
// HCEEngine::BuildHWPatch called directly, and nativeCreateHWPatch called
// through a real JVM (the test harness's, started without -Xcheck:jni) on
// libKestrimo (host only). Argument: the case's index in the table. And the
// body definition's load through nativeLoadBodyDef, which reads its 17483
// bytes from a ByteArrayInputStream one read() call at a time.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "EngineCases.h"
#include "HCEEngine.h"
#include "JvmHarness.h"
#include "kestrimo/KestrimoHelpers.h"

namespace {

const std::vector<enginecases::Case>& Cases()
{
    static const std::vector<enginecases::Case> cases = enginecases::Cases();
    return cases;
}

void CaseArgs(benchmark::internal::Benchmark* b)
{
    for (size_t i = 0; i < Cases().size(); ++i)
        b->Arg(static_cast<int64_t>(i));
}

void BM_BuildHWPatchDirect(benchmark::State& state)
{
    const enginecases::Case& c = Cases()[static_cast<size_t>(state.range(0))];
    auto e = kestrimotest::EngineWithFixtures(c.device);
    e->SetBlockMaskFilter(c.blockMask);
    uint8_t bytes[ZtHarlixHWPatch::kImageBytes];
    for (auto _ : state) {
        ZtHarlixHWPatch image;
        e->BuildHWPatch(image, c.d);
        image.Serialize(bytes);
        benchmark::DoNotOptimize(bytes);
    }
    state.SetLabel(c.name);
}
BENCHMARK(BM_BuildHWPatchDirect)->Apply(CaseArgs)->Unit(benchmark::kMicrosecond);

// The JVM side: the library loaded once, the fixtures loaded through
// ByteArrayInputStreams.
struct Jvm {
    JNIEnv* env;
    jclass kestrimo;
    jmethodID create;
    jmethodID initForDevice;
    jmethodID loadBody;
    jmethodID loadPickup;
    jclass description;
};

void LoadFixtures(const Jvm& j)
{
    for (const auto& def : enginecases::Definitions()) {
        jobject in = kestrimotest::NewInputStream(j.env, def.bytes);
        j.env->CallStaticBooleanMethod(j.kestrimo, def.body ? j.loadBody : j.loadPickup, in, def.id);
        j.env->ExceptionCheck();
        j.env->DeleteLocalRef(in);
    }
}

const Jvm& TheJvm()
{
    static const Jvm jvm = [] {
        // -Xcheck:jni's checks would be measured instead of the natives.
        zttest::SetCheckJni(false);
        zttest::LoadNativeLibrary(KESTRIMO_LIB);
        Jvm j;
        j.env = zttest::Env();
        j.kestrimo =
            static_cast<jclass>(j.env->NewGlobalRef(zttest::FindClass("modules/harlix/device/coefeng/Kestrimo")));
        j.description = static_cast<jclass>(
            j.env->NewGlobalRef(zttest::FindClass("modules/harlix/device/coefeng/PatchDescription")));
        j.create = j.env->GetStaticMethodID(j.kestrimo, "nativeCreateHWPatch", "([BLjava/lang/Object;)V");
        j.initForDevice = j.env->GetStaticMethodID(j.kestrimo, "nativeInitForDevice", "(I)Z");
        j.loadBody = j.env->GetStaticMethodID(j.kestrimo, "nativeLoadBodyDef", "(Ljava/io/InputStream;I)Z");
        j.loadPickup = j.env->GetStaticMethodID(j.kestrimo, "nativeLoadPickupDef", "(Ljava/io/InputStream;I)Z");
        LoadFixtures(j);
        return j;
    }();
    return jvm;
}

void BM_NativeCreateHWPatchJvm(benchmark::State& state)
{
    const enginecases::Case& c = Cases()[static_cast<size_t>(state.range(0))];
    const Jvm& j = TheJvm();
    JNIEnv* env = j.env;
    env->PushLocalFrame(16);
    env->CallStaticBooleanMethod(j.kestrimo, j.initForDevice, c.device ? 0x70005 : 0);
    env->ExceptionCheck();
    jobject desc = kestrimotest::Describe(env, j.description, c.d, c.blockMask);
    jbyteArray out = env->NewByteArray(static_cast<jsize>(ZtHarlixHWPatch::kImageBytes));
    for (auto _ : state) {
        env->CallStaticVoidMethod(j.kestrimo, j.create, out, desc);
        if (env->ExceptionCheck()) {
            state.SkipWithError("nativeCreateHWPatch threw");
            env->ExceptionClear();
            break;
        }
    }
    env->PopLocalFrame(nullptr);
    state.SetLabel(c.name);
}
BENCHMARK(BM_NativeCreateHWPatchJvm)->Apply(CaseArgs)->Unit(benchmark::kMicrosecond);

// The cheapest native, nativeInitForDevice: the JNI call and the natives'
// lock and little else, so the lock's own cost is visible here.
void BM_NativeInitForDeviceJvm(benchmark::State& state)
{
    const Jvm& j = TheJvm();
    JNIEnv* env = j.env;
    for (auto _ : state) {
        benchmark::DoNotOptimize(env->CallStaticBooleanMethod(j.kestrimo, j.initForDevice, jint(0)));
    }
    env->ExceptionCheck();
}
BENCHMARK(BM_NativeInitForDeviceJvm);

// One body definition (17483 bytes) loaded under a spare id from a
// ByteArrayInputStream rewound each time; s_per_KiB is the goal's unit.
void BM_NativeLoadBodyDefJvm(benchmark::State& state)
{
    const Jvm& j = TheJvm();
    JNIEnv* env = j.env;
    env->PushLocalFrame(16);
    const std::vector<uint8_t> body = enginecases::ReadDataFile("solid_three_pickup.body.bin");
    jobject in = kestrimotest::NewInputStream(env, body);
    jmethodID reset = env->GetMethodID(env->FindClass("java/io/ByteArrayInputStream"), "reset", "()V");
    jmethodID clear = env->GetStaticMethodID(j.kestrimo, "nativeClearAllDefs", "()V");
    for (auto _ : state) {
        env->CallVoidMethod(in, reset);
        const jboolean ok = env->CallStaticBooleanMethod(j.kestrimo, j.loadBody, in, jint(0x3109999));
        if (env->ExceptionCheck() || !ok) {
            env->ExceptionClear();
            state.SkipWithError("nativeLoadBodyDef failed");
            break;
        }
        // Keep the map from growing: every 256 loads, start again.
        if ((state.iterations() & 255) == 255) {
            state.PauseTiming();
            env->CallStaticVoidMethod(j.kestrimo, clear);
            state.ResumeTiming();
        }
    }
    env->CallStaticVoidMethod(j.kestrimo, clear);
    LoadFixtures(j);
    env->PopLocalFrame(nullptr);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
    state.counters["s_per_KiB"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(body.size()) / 1024.0,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_NativeLoadBodyDefJvm)->Unit(benchmark::kMicrosecond);

}  // namespace
