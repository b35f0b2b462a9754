// The hardware-patch builder over the engine tests' description table:
// HCEEngine::BuildHWPatch called directly, and nativeCreateHWPatch called
// through a real JVM (the test harness's, with -Xcheck:jni) on libKestrimo
// (host only). Argument: the case's index in the table.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "EngineCases.h"
#include "HCEEngine.h"
#include "JvmHarness.h"
#include "kestrimo/KestrimoHelpers.h"

namespace {

const std::vector<enginecases::Case>& Cases() {
    static const std::vector<enginecases::Case> cases = enginecases::Cases();
    return cases;
}

void CaseArgs(benchmark::internal::Benchmark* b) {
    for (size_t i = 0; i < Cases().size(); ++i) b->Arg(static_cast<int64_t>(i));
}

void BM_BuildHWPatchDirect(benchmark::State& state) {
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
    jclass description;
};

const Jvm& TheJvm() {
    static const Jvm jvm = [] {
        zttest::LoadNativeLibrary(KESTRIMO_LIB);
        Jvm j;
        j.env = zttest::Env();
        j.kestrimo = static_cast<jclass>(j.env->NewGlobalRef(zttest::FindClass("modules/harlix/device/coefeng/Kestrimo")));
        j.description = static_cast<jclass>(
            j.env->NewGlobalRef(zttest::FindClass("modules/harlix/device/coefeng/PatchDescription")));
        j.create = j.env->GetStaticMethodID(j.kestrimo, "nativeCreateHWPatch", "([BLjava/lang/Object;)V");
        j.initForDevice = j.env->GetStaticMethodID(j.kestrimo, "nativeInitForDevice", "(I)Z");
        jmethodID loadBody = j.env->GetStaticMethodID(j.kestrimo, "nativeLoadBodyDef", "(Ljava/io/InputStream;I)Z");
        jmethodID loadPickup = j.env->GetStaticMethodID(j.kestrimo, "nativeLoadPickupDef", "(Ljava/io/InputStream;I)Z");
        for (const auto& def : enginecases::Definitions()) {
            jobject in = kestrimotest::NewInputStream(j.env, def.bytes);
            j.env->CallStaticBooleanMethod(j.kestrimo, def.body ? loadBody : loadPickup, in, def.id);
            j.env->ExceptionCheck();
            j.env->DeleteLocalRef(in);
        }
        return j;
    }();
    return jvm;
}

void BM_NativeCreateHWPatchJvm(benchmark::State& state) {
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

}  // namespace
