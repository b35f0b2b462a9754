// TessamirDeviceManagerTest.cpp (host only): native_StaticInit and
// native_StaticDestroy with the device manager over the machine's device
// tree, the device-list natives, and the hot-plug notifier's lookup and
// attach/detach path (called directly: the direct-MIDI list is filled by
// later work, so a test list stands in for it).
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "JvmHarness.h"
#include "TessamirDeviceManager.h"
#include "ztdevicedescription.h"
#include "ztdevicemgrbase.h"
#include "ztmachine/DeviceTree.h"
#include "ztmachine/Machine.h"

namespace {

class TessamirDeviceManager : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        zttest::LoadNativeLibrary(TESSAMIR_LIB);
        sClass = static_cast<jclass>(
            zttest::Env()->NewGlobalRef(zttest::FindClass("cmn/ztjava/midi/Tessamir/Tessamir")));
        ASSERT_NE(sClass, nullptr);
    }
    void SetUp() override
    {
        env = zttest::Env();
        ztm::DeviceTree::Get().Reset();
        zttest::TakeJvmMessages();
    }
    void TearDown() override
    {
        Call("native_StaticDestroy", "()V");
        SetHWDeviceListForTest(nullptr);
        ztm::DeviceTree::Get().Reset();
        EXPECT_EQ(zttest::TakeException(env), "");
        // -Xcheck:jni reports misuse through the JVM's message hook.
        EXPECT_EQ(zttest::TakeJvmMessages().find("WARNING"), std::string::npos);
    }
    template <class... A>
    void Call(const char* name, const char* sig, A... args)
    {
        env->CallStaticVoidMethod(sClass, env->GetStaticMethodID(sClass, name, sig), args...);
        EXPECT_EQ(zttest::TakeException(env), "") << name;
    }
    jsize ArrayLength(const char* name, const char* sig)
    {
        jobject array = env->CallStaticObjectMethod(sClass, env->GetStaticMethodID(sClass, name, sig));
        EXPECT_EQ(zttest::TakeException(env), "") << name;
        EXPECT_NE(array, nullptr) << name;
        const jsize n = array ? env->GetArrayLength(static_cast<jarray>(array)) : -1;
        env->DeleteLocalRef(array);
        return n;
    }
    // Installs a Java listener that counts its calls (java.beans.EventHandler
    // calls incrementAndGet on an AtomicInteger for every listener call).
    jobject InstallCountingListener()
    {
        jclass atomic = env->FindClass("java/util/concurrent/atomic/AtomicInteger");
        jobject counter = env->NewObject(atomic, env->GetMethodID(atomic, "<init>", "()V"));
        jclass listener = zttest::FindClass("cmn/ztjava/midi/Tessamir/Tessamir$DeviceChangeListener");
        jclass handler = env->FindClass("java/beans/EventHandler");
        EXPECT_NE(handler, nullptr);
        jmethodID create = env->GetStaticMethodID(
            handler, "create", "(Ljava/lang/Class;Ljava/lang/Object;Ljava/lang/String;)Ljava/lang/Object;");
        jobject proxy = env->CallStaticObjectMethod(handler, create, listener, counter,
                                                    env->NewStringUTF("incrementAndGet"));
        EXPECT_EQ(zttest::TakeException(env), "");
        env->CallStaticVoidMethod(sClass,
                                  env->GetStaticMethodID(sClass, "setDeviceChangeListener",
                                                         "(Lcmn/ztjava/midi/Tessamir/Tessamir$DeviceChangeListener;)V"),
                                  proxy);
        EXPECT_EQ(zttest::TakeException(env), "");
        return env->NewGlobalRef(counter);
    }
    int Count(jobject counter)
    {
        jclass atomic = env->FindClass("java/util/concurrent/atomic/AtomicInteger");
        const int n = env->CallIntMethod(counter, env->GetMethodID(atomic, "get", "()I"));
        EXPECT_EQ(zttest::TakeException(env), "");
        return n;
    }

    static jclass sClass;
    JNIEnv* env = nullptr;
};
jclass TessamirDeviceManager::sClass = nullptr;

ztm::UsbNodeSpec Spec(uint16_t productId, const char* serial)
{
    ztm::UsbNodeSpec spec;
    spec.productId = productId;
    spec.serial = serial;
    spec.description = "Zantro Device";
    return spec;
}

TEST_F(TessamirDeviceManager, StaticInitDestroyInit_InitialisesShutsDownAndAgain)
{
    ztm::DeviceTree::Get().PlugUsb(Spec(0x534D, "J1"));
    ztm::DeviceTree::Get().PlugUsb(Spec(0x4650, "J2"));
    Call("native_StaticInit", "(I)V", jint(12));
    ZtDeviceMgrBase* manager = GetDeviceManager();
    EXPECT_EQ(3u, manager->GetDeviceCount());  // 0x4650 adds the guitar behind it.
    EXPECT_EQ(12u, manager->GetAppId());
    // The direct-MIDI list holds the one device with a direct-MIDI service
    // in this build: the guitar's USB interface (its controller is made
    // without the driver; opening it would fail).
    EXPECT_EQ(1, ArrayLength("native_GetZtHWDeviceNames", "()[Ljava/lang/String;"));
    EXPECT_EQ(1, ArrayLength("native_GetZtHWDeviceProperties", "()[I"));
    EXPECT_EQ(1, ArrayLength("native_GetZtHWDeviceIDs", "()[I"));
    EXPECT_EQ(1, ArrayLength("native_GetZtHWDeviceExpectedIDs", "()[I"));
    // A second StaticInit neither registers nor initialises again.
    Call("native_StaticInit", "(I)V", jint(13));
    EXPECT_EQ(12u, manager->GetAppId());
    EXPECT_EQ(3u, manager->GetDeviceCount());

    Call("native_StaticDestroy", "()V");
    EXPECT_EQ(0u, manager->GetDeviceCount());
    EXPECT_EQ(manager, GetDeviceManager());  // The object survives.
    Call("native_StaticInit", "(I)V", jint(14));
    EXPECT_EQ(14u, manager->GetAppId());
    EXPECT_EQ(3u, manager->GetDeviceCount());
}

// The notifier on a thread the JVM does not know: it finds the device in
// the list, attaches, calls Java with the index and controller flag, and
// detaches again; a device outside the list reaches nobody.
TEST_F(TessamirDeviceManager, Notifier_LooksUpListedDevice_AttachesCallsDetaches)
{
    Call("native_StaticInit", "(I)V", jint(1));
    jobject counter = InstallCountingListener();
    ZtDeviceDescription listed;
    ZtDeviceDescription other;
    listed.SetName("Listed");
    const std::vector<ZtDeviceDescription*> list = {&other, &listed};
    SetHWDeviceListForTest(&list);
    EXPECT_EQ(2, ArrayLength("native_GetZtHWDeviceNames", "()[Ljava/lang/String;"));
    EXPECT_EQ(2, ArrayLength("native_GetZtHWDeviceIDs", "()[I"));

    jint attachedAfter = JNI_OK;
    std::thread monitor([&] {
        OnZtHWDeviceChange(&listed, true, nullptr);
        ZtDeviceDescription unknown;
        OnZtHWDeviceChange(&unknown, true, nullptr);
        JNIEnv* threadEnv = nullptr;
        attachedAfter = zttest::Vm()->GetEnv(reinterpret_cast<void**>(&threadEnv), JNI_VERSION_1_6);
    });
    monitor.join();
    EXPECT_EQ(JNI_EDETACHED, attachedAfter);
    EXPECT_EQ(1, Count(counter));
    // On a Java thread (already attached) it calls without detaching it.
    OnZtHWDeviceChange(&listed, false, nullptr);
    EXPECT_EQ(2, Count(counter));
    JNIEnv* mainEnv = nullptr;
    EXPECT_EQ(JNI_OK, zttest::Vm()->GetEnv(reinterpret_cast<void**>(&mainEnv), JNI_VERSION_1_6));

    // After StaticDestroy the class reference is gone: silent.
    Call("native_StaticDestroy", "()V");
    OnZtHWDeviceChange(&listed, true, nullptr);
    EXPECT_EQ(2, Count(counter));
    SetHWDeviceListForTest(nullptr);
    env->DeleteGlobalRef(counter);
}

}  // namespace
