// TessamirUnloadTest.cpp (host only): the library's last handle closed
// while its threads run, as a JVM unloads a native library whose class
// loader was collected, with no native_StaticDestroy first. This program
// does not link the library: it loads it, starts the bridge through the
// native's symbol and closes its only handle. The Windows loader unmaps a
// DLL then; this host's loader also keeps an object with GNU unique
// symbols mapped, so here the case shows the pinned library going on
// working rather than the crash without the pin.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <jni.h>

#include <vector>

#include "JvmHarness.h"
#include "ztmachine/DeviceTree.h"
#include "FreshMachine.h"

namespace {

using StaticInitFn = void (*)(JNIEnv*, jclass, jint);
using StaticDestroyFn = void (*)(JNIEnv*, jclass);

const char kStaticInit[] = "Java_cmn_ztjava_midi_Tessamir_Tessamir_native_1StaticInit";
const char kStaticDestroy[] = "Java_cmn_ztjava_midi_Tessamir_Tessamir_native_1StaticDestroy";

// The next hot-plug notice zttest.DeviceChanges recorded, {index, flag}.
std::vector<jint> NextDeviceChange(JNIEnv* env, jclass changes, jlong timeoutMs)
{
    auto notice = static_cast<jintArray>(
        env->CallStaticObjectMethod(changes, env->GetStaticMethodID(changes, "poll", "(J)[I"), timeoutMs));
    EXPECT_EQ(zttest::TakeException(env), "");
    return zttest::TakeInts(env, notice);
}

// Once started, the bridge keeps its library mapped: after its last handle
// is closed the monitor thread still runs the library's code, takes the
// next arrival and the notifier's thread reports it to Java.
class TessamirUnload : public zttest::FreshMachine {};

TEST_F(TessamirUnload, ClosedWhileTheMonitorRuns_StaysLoadedAndReportsArrivals)
{
    JNIEnv* env = zttest::Env();
    jclass cls = zttest::FindClass("cmn/ztjava/midi/Tessamir/Tessamir");
    jclass changes = zttest::FindClass("zttest/DeviceChanges");
    ASSERT_NE(cls, nullptr);
    ASSERT_NE(changes, nullptr);
    env->CallStaticVoidMethod(changes, env->GetStaticMethodID(changes, "install", "()V"));
    ASSERT_EQ(zttest::TakeException(env), "");

    ASSERT_EQ(dlopen(TESSAMIR_LIB, RTLD_NOW | RTLD_NOLOAD), nullptr) << "loaded already";
    void* lib = dlopen(TESSAMIR_LIB, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto init = reinterpret_cast<StaticInitFn>(dlsym(lib, kStaticInit));
    ASSERT_NE(init, nullptr);
    init(env, cls, 1);
    ASSERT_EQ(zttest::TakeException(env), "");
    dlclose(lib);

    void* still = dlopen(TESSAMIR_LIB, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(still, nullptr) << "unmapped while its threads run";
    // Without the library mapped, the monitor thread crashes here.
    ztm::UsbNodeSpec spec;
    spec.productId = 0x534D;
    spec.serial = "UNLOAD";
    spec.description = "Zantro Device";
    ztm::DeviceTree::Get().PlugUsb(spec);
    EXPECT_EQ(NextDeviceChange(env, changes, 3600 * 1000), std::vector<jint>({0, 1}));

    if (still) {
        auto destroy = reinterpret_cast<StaticDestroyFn>(dlsym(still, kStaticDestroy));
        ASSERT_NE(destroy, nullptr);
        destroy(env, cls);
        dlclose(still);
    }
}

}  // namespace
