// TessamirDeviceManagerTest.cpp (host only): native_StaticInit and
// native_StaticDestroy with the device manager over the machine's device
// tree, the device-list natives, the hot-plug notifier's lookup and
// delivery (called directly, over a test list), and listeners that
// synchronise on a lock that the thread calling a native holds.
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "JvmHarness.h"
#include "TessamirDeviceManager.h"
#include "TessamirDeviceManagerTestHook.h"
#include "ztdevicedescription.h"
#include "ztdevicemanagerwin.h"
#include "ztdevicemgrbase.h"
#include "ztpellarcontrol.h"
#include "ztpellarcontrol2.h"
#include "ztravocontrol.h"
#include "ztravolivehrcontrol.h"
#include "ztmachine/DeviceTree.h"
#include "ztmachine/Machine.h"
#include "FreshMachine.h"

namespace {

class TessamirDeviceManager : public zttest::FreshMachine {
protected:
    static void SetUpTestSuite()
    {
        zttest::LoadNativeLibrary(TESSAMIR_LIB);
        sClass =
            static_cast<jclass>(zttest::Env()->NewGlobalRef(zttest::FindClass("cmn/ztjava/midi/Tessamir/Tessamir")));
        ASSERT_NE(sClass, nullptr);
    }
    void SetUp() override
    {
        env = zttest::Env();
        zttest::TakeJvmMessages();
    }
    void TearDown() override
    {
        Call("native_StaticDestroy", "()V");
        SetHWDeviceListForTest(nullptr);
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
    // zttest.LockedListener (global references): installed as the editor's
    // listener; destroyInside: it calls native_StaticDestroy under its lock.
    jobject InstallLockedListener(bool destroyInside)
    {
        jclass cls = zttest::FindClass("zttest/LockedListener");
        EXPECT_NE(cls, nullptr);
        jobject listener = env->CallStaticObjectMethod(
            cls, env->GetStaticMethodID(cls, "install", "(Z)Lzttest/LockedListener;"), jboolean(destroyInside));
        EXPECT_EQ(zttest::TakeException(env), "");
        jobject global = env->NewGlobalRef(listener);
        env->DeleteLocalRef(listener);
        env->DeleteLocalRef(cls);
        return global;
    }
    jobject ListenerLock(jobject listener)
    {
        jclass cls = env->GetObjectClass(listener);
        jobject lock = env->GetObjectField(listener, env->GetFieldID(cls, "lock", "Ljava/lang/Object;"));
        jobject global = env->NewGlobalRef(lock);
        env->DeleteLocalRef(lock);
        env->DeleteLocalRef(cls);
        return global;
    }
    void AwaitEntered(jobject listener)
    {
        jclass cls = env->GetObjectClass(listener);
        env->CallVoidMethod(listener, env->GetMethodID(cls, "awaitEntered", "()V"));
        EXPECT_EQ(zttest::TakeException(env), "");
        env->DeleteLocalRef(cls);
    }
    // The next notice the listener handled, {index, flag}; empty on none.
    std::vector<jint> NextNotice(jobject listener, jlong timeoutMs)
    {
        jclass cls = env->GetObjectClass(listener);
        auto notice =
            static_cast<jintArray>(env->CallObjectMethod(listener, env->GetMethodID(cls, "poll", "(J)[I"), timeoutMs));
        EXPECT_EQ(zttest::TakeException(env), "");
        env->DeleteLocalRef(cls);
        return zttest::TakeInts(env, notice);
    }
    // Waits until the notifier's thread, once stopped, has left Java and
    // ended; hangs (and the run times out) when it never does.
    void JoinNotifierThreads()
    {
        jclass cls = zttest::FindClass("zttest/LockedListener");
        jstring name = env->NewStringUTF("Tessamir hot-plug");
        env->CallStaticVoidMethod(cls, env->GetStaticMethodID(cls, "joinThreadsNamed", "(Ljava/lang/String;)V"), name);
        EXPECT_EQ(zttest::TakeException(env), "");
        env->DeleteLocalRef(name);
        env->DeleteLocalRef(cls);
    }
    std::vector<jint> Ints(const char* name)
    {
        auto array =
            static_cast<jintArray>(env->CallStaticObjectMethod(sClass, env->GetStaticMethodID(sClass, name, "()[I")));
        EXPECT_EQ(zttest::TakeException(env), "") << name;
        return zttest::TakeInts(env, array);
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
    // The direct-MIDI list holds the three devices with a direct-MIDI
    // service: the guitar's USB interface, the amp modeller and the guitar
    // behind it (their controllers are made without a driver behind them;
    // opening them would fail).
    EXPECT_EQ(3, ArrayLength("native_GetZtHWDeviceNames", "()[Ljava/lang/String;"));
    EXPECT_EQ(3, ArrayLength("native_GetZtHWDeviceProperties", "()[I"));
    EXPECT_EQ(3, ArrayLength("native_GetZtHWDeviceIDs", "()[I"));
    EXPECT_EQ(3, ArrayLength("native_GetZtHWDeviceExpectedIDs", "()[I"));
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

// A guitar interface on the older audio driver (below 2.08.9a) joins the
// direct-MIDI list with its controller; the same family on the newer
// driver joins it with the second-generation controller.
TEST_F(TessamirDeviceManager, GuitarInterfaces_AreListedWithTheirControllers)
{
    ztm::UsbNodeSpec older = Spec(0x4750, "G1");
    older.description = "Pellarin";
    older.driverVersionValue = "2.8.9.0";
    ztm::DeviceTree::Get().PlugUsb(older);
    ztm::UsbNodeSpec newer = Spec(0x4141, "G2");
    newer.driverVersionValue = "2.8.9.1";
    ztm::DeviceTree::Get().PlugUsb(newer);
    Call("native_StaticInit", "(I)V", jint(1));
    // The list keeps the entries of devices an earlier manager listed in
    // this process: only this test's products are looked at.
    std::vector<ZtHWDeviceInfo> listed;
    ListHWDevices(0, listed);
    std::vector<ZtHWDeviceInfo> ours;
    for (const ZtHWDeviceInfo& entry : listed)
        if (entry.productId == 0x4750 || entry.productId == 0x4141)
            ours.push_back(entry);
    ASSERT_EQ(2u, ours.size());
    for (const ZtHWDeviceInfo& entry : ours) {
        EXPECT_EQ(1u, entry.hasController) << std::hex << entry.productId;
        if (entry.productId == 0x4750)
            EXPECT_EQ("Pellarin", entry.name);
    }
    ZtDeviceMgrBase* manager = GetDeviceManager();
    ASSERT_EQ(2u, manager->GetDeviceCount());
    for (uint32_t i = 0; i < manager->GetDeviceCount(); ++i) {
        ZtDeviceDescription* d = manager->GetDevice(i);
        auto* pellar = dynamic_cast<ZtPellarControl*>(d->GetController());
        EXPECT_EQ(d->fProductId == 0x4750, pellar != nullptr) << std::hex << d->fProductId;
        auto* pellar2 = dynamic_cast<ZtPellarControl2*>(d->GetController());
        EXPECT_EQ(d->fProductId == 0x4141, pellar2 != nullptr) << std::hex << d->fProductId;
    }
    EXPECT_EQ(jsize(listed.size()), ArrayLength("native_GetZtHWDeviceNames", "()[Ljava/lang/String;"));
}

// Amp modellers join the direct-MIDI list with the amp-modeller
// controller, found by their name; a modeller of the family that carries
// the guitar adds the guitar behind it, with its own controller.
TEST_F(TessamirDeviceManager, AmpModellers_AreListedWithTheirControllers)
{
    ztm::UsbNodeSpec desk = Spec(0x4250, "M1");
    desk.description = "Zantro VelkRavo Desk";
    desk.driverVersionValue = "2.8.9.0";
    ztm::DeviceTree::Get().PlugUsb(desk);
    ztm::UsbNodeSpec floor = Spec(0x4650, "M2");
    floor.description = "VelkRavo Floor";
    ztm::DeviceTree::Get().PlugUsb(floor);
    Call("native_StaticInit", "(I)V", jint(1));
    std::vector<ZtHWDeviceInfo> listed;
    ListHWDevices(0, listed);
    // The list keeps the entries of devices an earlier manager listed in
    // this process: only this test's devices are looked at.
    std::vector<ZtHWDeviceInfo> ours;
    for (const ZtHWDeviceInfo& entry : listed)
        if (entry.name == "Zantro VelkRavo Desk" || entry.name == "VelkRavo Floor")
            ours.push_back(entry);
    ASSERT_EQ(3u, ours.size());
    for (const ZtHWDeviceInfo& entry : ours) {
        EXPECT_EQ(1u, entry.hasController) << std::hex << entry.productId;
        EXPECT_EQ(entry.productId == 0x4250 ? "Zantro VelkRavo Desk" : "VelkRavo Floor", entry.name);
    }
    ZtDeviceMgrBase* manager = GetDeviceManager();
    ASSERT_EQ(3u, manager->GetDeviceCount());
    for (uint32_t i = 0; i < manager->GetDeviceCount(); ++i) {
        ZtDeviceDescription* d = manager->GetDevice(i);
        SCOPED_TRACE(::testing::Message() << std::hex << d->fProductId << " model " << d->fModelId);
        const bool guitar = d->fModelId == 0x70000;
        auto* ravo = dynamic_cast<ZtRavoControl*>(d->GetController());
        EXPECT_EQ(!guitar, ravo != nullptr);
        if (ravo) {
            EXPECT_STREQ(d->fName, ravo->GetLinkName());
        }
        EXPECT_EQ(guitar, dynamic_cast<ZtRavoLiveHrControl*>(d->GetController()) != nullptr);
        EXPECT_TRUE(d->IsServiceSupported(kZtServiceDirectMidi));
    }
    EXPECT_EQ(jsize(listed.size()), ArrayLength("native_GetZtHWDeviceNames", "()[Ljava/lang/String;"));
}

// The notifier called on a thread the JVM does not know: it finds the
// device in the list and queues the notice; the notifier's own thread
// calls Java with the index and controller flag, in order, and the caller
// is never attached. A device outside the list reaches nobody; after
// native_StaticDestroy nothing does.
TEST_F(TessamirDeviceManager, Notifier_LooksUpListedDevice_DeliversOnItsOwnThread)
{
    Call("native_StaticInit", "(I)V", jint(1));
    jobject listener = InstallLockedListener(false);
    ZtDeviceDescription listed;
    ZtDeviceDescription other;
    listed.SetName("Listed");
    const std::vector<ZtDeviceDescription*> list = {&other, &listed};
    SetHWDeviceListForTest(&list);
    EXPECT_EQ(2, ArrayLength("native_GetZtHWDeviceNames", "()[Ljava/lang/String;"));
    EXPECT_EQ(2, ArrayLength("native_GetZtHWDeviceIDs", "()[I"));

    jint attachedAfter = JNI_OK;
    std::thread monitor([&] {
        ZtDeviceDescription unknown;
        OnZtHWDeviceChange(&unknown, true, nullptr);
        OnZtHWDeviceChange(&listed, true, nullptr);
        OnZtHWDeviceChange(&other, false, nullptr);
        JNIEnv* threadEnv = nullptr;
        attachedAfter = zttest::Vm()->GetEnv(reinterpret_cast<void**>(&threadEnv), JNI_VERSION_1_6);
    });
    monitor.join();
    EXPECT_EQ(JNI_EDETACHED, attachedAfter);
    const jlong kNoEnd = 3600 * 1000;
    EXPECT_EQ(NextNotice(listener, kNoEnd), std::vector<jint>({1, 0}));
    EXPECT_EQ(NextNotice(listener, kNoEnd), std::vector<jint>({0, 0}));

    // After StaticDestroy delivery has stopped: its thread ends, and a
    // notice goes nowhere.
    Call("native_StaticDestroy", "()V");
    JoinNotifierThreads();
    OnZtHWDeviceChange(&listed, true, nullptr);
    Call("native_StaticInit", "(I)V", jint(1));  // Delivery again, for later notices only.
    OnZtHWDeviceChange(&other, true, nullptr);
    EXPECT_EQ(NextNotice(listener, kNoEnd), std::vector<jint>({0, 0}));
    EXPECT_TRUE(NextNotice(listener, 0).empty());
    SetHWDeviceListForTest(nullptr);
    env->DeleteGlobalRef(listener);
}

// A C++ exception inside a native (the core library throws the int -1 on
// a failed allocation) never reaches the JVM: each device-list native
// answers null with no Java exception pending, and leaves no lock held.
TEST_F(TessamirDeviceManager, DeviceListNatives_CxxExceptionGivesNull)
{
    struct ThrowingDescription : ZtDeviceDescription {
        bool HasController() override { throw -1; }
    };
    ThrowingDescription failing;
    const std::vector<ZtDeviceDescription*> list = {&failing};
    SetHWDeviceListForTest(&list);
    const struct {
        const char* name;
        const char* sig;
    } natives[] = {
        {"native_GetZtHWDeviceNames", "()[Ljava/lang/String;"},
        {"native_GetZtHWDeviceProperties", "()[I"},
        {"native_GetZtHWDeviceIDs", "()[I"},
        {"native_GetZtHWDeviceExpectedIDs", "()[I"},
    };
    for (const auto& n : natives) {
        jobject result = env->CallStaticObjectMethod(sClass, env->GetStaticMethodID(sClass, n.name, n.sig));
        EXPECT_EQ(zttest::TakeException(env), "") << n.name;
        EXPECT_EQ(result, nullptr) << n.name;
        env->DeleteLocalRef(result);
    }
    SetHWDeviceListForTest(nullptr);
    // The list lock was left: they answer again (ArrayLength checks non-null).
    for (const auto& n : natives)
        ArrayLength(n.name, n.sig);
}

// An editor's listener synchronises on a lock that another editor thread
// holds while it calls a native. With a notice waiting in the listener for
// that lock, each native below returns, and the notice is handled once the
// lock is free: no lock of the bridge is held while Java runs the
// listener, and native_StaticDestroy does not wait for it.
TEST_F(TessamirDeviceManager, NativesUnderTheListenersLock_ReturnWhileANoticeWaits)
{
    const jlong kNoEnd = 3600 * 1000;
    const struct Case {
        const char* name;
        bool destroyInside;  // The listener also calls native_StaticDestroy.
        std::function<void()> native;
    } cases[] = {
        {"a second native_StaticInit", false, [&] { Call("native_StaticInit", "(I)V", jint(2)); }},
        {"native_StaticDestroy", false, [&] { Call("native_StaticDestroy", "()V"); }},
        {"native_StaticDestroy, and again inside the callback", true, [&] { Call("native_StaticDestroy", "()V"); }},
        {"the device-list natives", false,
         [&] {
             ArrayLength("native_GetZtHWDeviceNames", "()[Ljava/lang/String;");
             ArrayLength("native_GetZtHWDeviceProperties", "()[I");
             ArrayLength("native_GetZtHWDeviceIDs", "()[I");
             ArrayLength("native_GetZtHWDeviceExpectedIDs", "()[I");
         }},
        {"an engine on the device", false,
         [&] {
             jmethodID create = env->GetStaticMethodID(sClass, "native_CreateInstance", "()I");
             const jint id = env->CallStaticIntMethod(sClass, create);
             EXPECT_EQ(zttest::TakeException(env), "");
             // Opening fails (no driver behind the interface); it must return.
             env->CallStaticBooleanMethod(sClass, env->GetStaticMethodID(sClass, "native_OpenZtHW", "(II)Z"), id,
                                          jint(0));
             EXPECT_EQ(zttest::TakeException(env), "");
             Call("native_Close", "(I)V", id);
             Call("native_DestroyInstance", "(I)V", id);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ztm::ResetAll();
        Call("native_StaticInit", "(I)V", jint(1));
        jobject listener = InstallLockedListener(c.destroyInside);
        jobject lock = ListenerLock(listener);
        ASSERT_EQ(env->MonitorEnter(lock), JNI_OK);
        ztm::DeviceTree::Get().PlugUsb(Spec(0x534D, "LOCKED"));
        AwaitEntered(listener);  // The notice is in Java, waiting for the lock.
        c.native();
        ASSERT_EQ(env->MonitorExit(lock), JNI_OK);
        const std::vector<jint> notice = NextNotice(listener, kNoEnd);
        ASSERT_EQ(notice.size(), 2u);
        EXPECT_EQ(notice[1], 1);
        const std::vector<jint> ids = Ints("native_GetZtHWDeviceIDs");
        ASSERT_LT(size_t(notice[0]), ids.size());
        EXPECT_EQ(ids[size_t(notice[0])], 0x534D);
        Call("native_StaticDestroy", "()V");
        JoinNotifierThreads();
        env->DeleteGlobalRef(lock);
        env->DeleteGlobalRef(listener);
    }
}

// native_StaticDestroy from inside the callback shuts the bridge down
// completely before it returns: the device manager stopped its monitor
// (it did not have to leave a thread running inside a notice) and deleted
// the descriptions. The bridge then starts again and reports later
// arrivals.
TEST_F(TessamirDeviceManager, StaticDestroyInsideTheCallback_ShutsDownAtOnce)
{
    const jlong kNoEnd = 3600 * 1000;
    Call("native_StaticInit", "(I)V", jint(1));
    auto* manager = dynamic_cast<ZtDeviceManagerWin*>(GetDeviceManager());
    ASSERT_NE(manager, nullptr);
    jobject listener = InstallLockedListener(true);
    ztm::DeviceTree::Get().PlugUsb(Spec(0x534D, "INSIDE"));
    const std::vector<jint> notice = NextNotice(listener, kNoEnd);
    ASSERT_EQ(notice.size(), 2u);
    EXPECT_EQ(notice[1], 1);
    EXPECT_EQ(manager->GetRetiredMonitorCount(), 0u);
    EXPECT_EQ(manager->GetDeviceCount(), 0u);
    JoinNotifierThreads();
    env->DeleteGlobalRef(listener);

    listener = InstallLockedListener(false);
    Call("native_StaticInit", "(I)V", jint(1));
    EXPECT_EQ(NextNotice(listener, 0), std::vector<jint>());  // Present at start-up: never reported.
    ztm::DeviceTree::Get().PlugUsb(Spec(0x534D, "LATER"));
    const std::vector<jint> later = NextNotice(listener, kNoEnd);
    ASSERT_EQ(later.size(), 2u);
    EXPECT_EQ(later[1], 1);
    EXPECT_NE(later[0], notice[0]);
    env->DeleteGlobalRef(listener);
}

}  // namespace
