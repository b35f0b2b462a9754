// The hardware-patch builder over the engine tests' description table:
// HCEEngine::BuildHWPatch called directly, and nativeCreateHWPatch called
// through a real JVM (the test harness's, started without -Xcheck:jni) on
// libKestrimo (host only). Argument: the case's index in the table. And the
// body definition's load through nativeLoadBodyDef, which reads its 17483
// bytes from a ByteArrayInputStream one read() call at a time.
//
// Each JVM benchmark calls the same work directly, on an engine of its own,
// right after every JVM call: its time is the JVM call's, and the counters
// direct_us and jvm_per_direct (JVM time / direct time) compare the two
// within the same run, under the same load.
#include <benchmark/benchmark.h>

#include <chrono>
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

// The same builds while both pickups slide along the body, a new position on
// every build (1024 steps from the bridge to the neck pickup), as when a
// pickup is dragged: the blend factors change from build to build, so only
// the corners' logarithms recur.
void BM_BuildHWPatchMovingPickups(benchmark::State& state)
{
    const enginecases::Case& c = Cases()[static_cast<size_t>(state.range(0))];
    auto e = kestrimotest::EngineWithFixtures(c.device);
    e->SetBlockMaskFilter(c.blockMask);
    const ZtHTBodyModel* body = e->FindBody(c.d.body_modelID);
    if (!body)
        body = e->FindBody(HCEEngine::kDefaultBodyID);
    const double from = body ? body->bridge.position : 0.0;
    const double to = body ? body->neck.position : 1.0;
    HCEPatchDescription d = c.d;
    uint8_t bytes[ZtHarlixHWPatch::kImageBytes];
    unsigned step = 0;
    for (auto _ : state) {
        step = (step + 1) % 1024;
        d.pickup1_position = static_cast<float>(from + (to - from) * step / 1024.0);
        d.pickup2_position = static_cast<float>(to - (to - from) * step / 2048.0);
        ZtHarlixHWPatch image;
        e->BuildHWPatch(image, d);
        image.Serialize(bytes);
        benchmark::DoNotOptimize(bytes);
    }
    state.SetLabel(c.name);
}
BENCHMARK(BM_BuildHWPatchMovingPickups)->Apply(CaseArgs)->Unit(benchmark::kMicrosecond);

// Runs jvmCall and directCall one after the other each iteration, then
// untimed between; the iteration's time (manual) is the JVM call's. jvmCall
// returns false when the call failed, which ends the benchmark with an
// error.
template <class JvmCall, class DirectCall, class Between>
void TimeAgainstDirect(benchmark::State& state, JvmCall jvmCall, DirectCall directCall, Between between)
{
    using Clock = std::chrono::steady_clock;
    Clock::duration jvm{};
    Clock::duration direct{};
    for (auto _ : state) {
        const Clock::time_point t0 = Clock::now();
        const bool ok = jvmCall();
        const Clock::time_point t1 = Clock::now();
        if (!ok) {
            state.SkipWithError("the JVM call failed");
            return;
        }
        directCall();
        const Clock::time_point t2 = Clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        jvm += t1 - t0;
        direct += t2 - t1;
        between();
    }
    const double iterations = static_cast<double>(state.iterations());
    if (iterations == 0) {
        return;
    }
    state.counters["direct_us"] = std::chrono::duration<double, std::micro>(direct).count() / iterations;
    state.counters["jvm_per_direct"] = direct.count() > 0 ? double(jvm.count()) / double(direct.count()) : 0.0;
}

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
    auto e = kestrimotest::EngineWithFixtures(c.device);
    e->SetBlockMaskFilter(c.blockMask);
    uint8_t bytes[ZtHarlixHWPatch::kImageBytes];
    auto jvmCall = [&] {
        env->CallStaticVoidMethod(j.kestrimo, j.create, out, desc);
        if (env->ExceptionCheck()) {
            env->ExceptionClear();
            return false;
        }
        return true;
    };
    auto directCall = [&] {
        ZtHarlixHWPatch image;
        e->BuildHWPatch(image, c.d);
        image.Serialize(bytes);
        benchmark::DoNotOptimize(bytes);
    };
    TimeAgainstDirect(state, jvmCall, directCall, [] {});
    env->PopLocalFrame(nullptr);
    state.SetLabel(c.name);
}
BENCHMARK(BM_NativeCreateHWPatchJvm)->Apply(CaseArgs)->Unit(benchmark::kMicrosecond)->UseManualTime();

// The cheapest native, nativeInitForDevice: the JNI call and the natives'
// lock and little else, so the lock's own cost is visible here.
void BM_NativeInitForDeviceJvm(benchmark::State& state)
{
    const Jvm& j = TheJvm();
    JNIEnv* env = j.env;
    HCEEngine e;
    TimeAgainstDirect(
        state,
        [&] {
            benchmark::DoNotOptimize(env->CallStaticBooleanMethod(j.kestrimo, j.initForDevice, jint(0)));
            return !env->ExceptionCheck();
        },
        [&] { benchmark::DoNotOptimize(e.InitForDevice(0)); }, [] {});
}
BENCHMARK(BM_NativeInitForDeviceJvm)->UseManualTime();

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
    HCEEngine e;
    int64_t loads = 0;
    TimeAgainstDirect(
        state,
        [&] {
            env->CallVoidMethod(in, reset);
            const jboolean ok = env->CallStaticBooleanMethod(j.kestrimo, j.loadBody, in, jint(0x3109999));
            if (env->ExceptionCheck() || !ok) {
                env->ExceptionClear();
                return false;
            }
            return true;
        },
        [&] {
            MemoryStreamX stream(body);
            benchmark::DoNotOptimize(e.LoadBodyDef(stream, 0x3109999));
        },
        [&] {
            // Keep the maps from growing: every 256 loads, start again.
            if ((++loads & 255) == 0) {
                env->CallStaticVoidMethod(j.kestrimo, clear);
                e.ClearAllDefs();
            }
        });
    env->CallStaticVoidMethod(j.kestrimo, clear);
    LoadFixtures(j);
    env->PopLocalFrame(nullptr);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
    state.counters["s_per_KiB"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(body.size()) / 1024.0,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_NativeLoadBodyDefJvm)->Unit(benchmark::kMicrosecond)->UseManualTime();

}  // namespace
