// ZtHWJvmTest.cpp (host only): direct USB MIDI and the USB interface's
// registers end to end, through a real JVM with -Xcheck:jni: Java ->
// libTessamir -> device manager -> SetupAPI -> DeviceIoControl -> the real
// ztoc driver on the simulated kernel -> the simulated interface -> the
// simulated guitar, and back; hot plug through the device manager's
// monitor to the Java callback; a second process refused direct MIDI; and
// the bridge restarted under a Java thread that uses the interface.
//
// One process, one bridge start: the cases run in order on one machine
// (gtest keeps declaration order) and build on each other's state.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "JvmHarness.h"
#include "ZtHWJvmSupport.h"
#include "ztmachine/peers/GuitarUsbInterface.h"
#include "ztmachine/peers/SimulatedGuitar.h"
#include "ztmachine/peers/GuitarLink.h"
#include "ztmachine/Kernel.h"
#include "ztmachine/ResetAll.h"

extern char** environ;

namespace {

using Bytes = std::vector<uint8_t>;

// Long enough never to end a wait that should end early: a detection that
// did not stop at the first reply hangs here, it does not pass.
const jint kNoEnd = 3600 * 1000;

// Runs the child program: 0 when it opened direct MIDI, 1 when refused.
int RunChild()
{
    const char* argv[] = {ZTHW_CHILD, nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, ZTHW_CHILD, nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

class ZtHWJvm : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ztm::ResetAll();
        zttest::LoadNativeLibrary(TESSAMIR_LIB);
        natives = new zthwtest::Natives;
        zthwtest::WireDriver();
        usb = zthwtest::PlugInterface();
        ASSERT_TRUE(usb);
        link = new ztm::GuitarLink(usb);
        guitar = std::make_shared<ztm::SimulatedGuitar>();
        link->Plug(guitar);
        natives->InstallDeviceListener();
        natives->StaticInit(7);
        engine = natives->Create();
    }
    static void TearDownTestSuite()
    {
        natives->StaticDestroy();
        delete link;
        link = nullptr;
        ztm::ResetAll();
    }
    void TearDown() override
    {
        EXPECT_EQ(ztm::Kernel::Get().Violations(), 0u);
        // -Xcheck:jni reports misuse through the JVM's message hook.
        EXPECT_EQ(zttest::TakeJvmMessages().find("WARNING"), std::string::npos);
    }

    static zthwtest::Natives* natives;
    static std::shared_ptr<ztm::GuitarUsbInterface> usb;
    static ztm::GuitarLink* link;
    static std::shared_ptr<ztm::SimulatedGuitar> guitar;
    static jint engine;
    // Set by the case that opens the port; the cases after it that wait
    // for MIDI on the port fail at once when it did not open, rather than
    // wait out kNoEnd.
    static bool portOpen;
};

zthwtest::Natives* ZtHWJvm::natives = nullptr;
std::shared_ptr<ztm::GuitarUsbInterface> ZtHWJvm::usb;
ztm::GuitarLink* ZtHWJvm::link = nullptr;
std::shared_ptr<ztm::SimulatedGuitar> ZtHWJvm::guitar;
jint ZtHWJvm::engine = 0;
bool ZtHWJvm::portOpen = false;

// The interface present at start-up is listed, and (being present then)
// never reported through the Java callback.
TEST_F(ZtHWJvm, StaticInitListsTheInterface)
{
    EXPECT_EQ(natives->DeviceNames().size(), 1u);
    EXPECT_EQ(natives->Ints("native_GetZtHWDeviceIDs"), std::vector<jint>({0x534D}));
    EXPECT_EQ(natives->Ints("native_GetZtHWDeviceProperties"), std::vector<jint>({1}));
    EXPECT_EQ(natives->Ints("native_GetZtHWDeviceExpectedIDs").size(), 1u);
    EXPECT_TRUE(natives->NextDeviceChange(0).empty());
}

TEST_F(ZtHWJvm, OpenZtHWOpensTheInterface)
{
    EXPECT_FALSE(natives->OpenZtHW(engine, 1));   // Index equal to the count.
    EXPECT_FALSE(natives->OpenZtHW(engine, -1));  // Negative.
    EXPECT_FALSE(natives->OpenZtHW(0, 0));        // Unregistered handle.
    portOpen = natives->OpenZtHW(engine, 0);
    ASSERT_TRUE(portOpen);
}

// On a maker's direct port the first identity reply ends the wait.
TEST_F(ZtHWJvm, DetectionEndsAtTheFirstIdentityReply)
{
    ASSERT_TRUE(portOpen);
    const uint32_t before = guitar->IdentityRequestCount();
    EXPECT_EQ(natives->DetectedIDs(engine, kNoEnd), std::vector<jint>({0x70005}));
    EXPECT_EQ(guitar->IdentityRequestCount(), before + 1);
}

TEST_F(ZtHWJvm, WaitForMIDIReturnsTheGuitarsReplies)
{
    ASSERT_TRUE(portOpen);
    const Bytes reply = {0xF0, 0x00, 0x01, 0x0C, 0x07, 0x05, 0x21, 0x10, 0x20, 0x30, 0xF7};
    guitar->SetReply(0x21, reply);
    natives->SendSysex(engine, {0xF0, 0x00, 0x01, 0x0C, 0x07, 0x05, 0x21, 0x01, 0xF7});
    bool got = false;
    EXPECT_EQ(natives->WaitForMIDI(engine, kNoEnd, &got), reply);
    EXPECT_TRUE(got);
    ASSERT_EQ(guitar->MakerMessages().size(), 1u);

    usb->PushIn(0x82, {0xB0, 0x07, 0x64});  // A control change from the guitar.
    EXPECT_EQ(natives->WaitForMIDI(engine, kNoEnd, &got), Bytes({0xB0, 0x07, 0x64}));
    natives->WaitForMIDI(engine, 0, &got);
    EXPECT_FALSE(got);
}

// The connection check reads the interface's status register each time.
TEST_F(ZtHWJvm, ConnectionCheckFollowsTheStatusRegister)
{
    EXPECT_TRUE(natives->SpecailCheckHarlixConnection(engine));
    link->Unplug();
    EXPECT_FALSE(natives->SpecailCheckHarlixConnection(engine));
    link->Plug(guitar);
    EXPECT_TRUE(natives->SpecailCheckHarlixConnection(engine));

    struct Case {
        const char* name;
        uint8_t status;
        bool failRead;
        bool connected;
    };
    const Case cases[] = {
        {"connected, done", 0x41, false, true},
        {"not connected, done", 0x40, false, false},
        {"connected, operation failed", 0x81, false, true},
        {"not connected, operation failed", 0x80, false, false},
        {"the register read fails", 0x01, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        usb->SetRegisters(0xFF02, {c.status});
        if (c.failRead)
            usb->FailNextCommand();
        EXPECT_EQ(natives->SpecailCheckHarlixConnection(engine), c.connected);
    }
    usb->SetRegisters(0xFF02, {0x01});
    EXPECT_FALSE(natives->SpecailCheckHarlixConnection(0));
}

// Direct MIDI of product 0x534D is one process's at a time.
TEST_F(ZtHWJvm, SecondProcessIsRefusedWhileThisOneHoldsDirectMIDI)
{
    EXPECT_EQ(RunChild(), 1);
    natives->Close(engine);
    EXPECT_EQ(RunChild(), 0);
    ASSERT_TRUE(natives->OpenZtHW(engine, 0));
}

// Unplugged: the Java callback hears (index, 0), the entry stays at its
// index, closed; plugged again (the same device): (index, 1), and the
// port opens and works again.
TEST_F(ZtHWJvm, UnplugAndReplugReachJavaAndReopeningWorks)
{
    const std::string instance = usb->InstanceId();
    delete link;
    link = nullptr;
    ztm::Kernel::Get().SurpriseRemove(usb);
    EXPECT_EQ(natives->NextDeviceChange(kNoEnd), std::vector<jint>({0, 0}));
    EXPECT_EQ(natives->DeviceNames().size(), 1u);
    EXPECT_EQ(natives->Ints("native_GetZtHWDeviceProperties"), std::vector<jint>({0}));
    EXPECT_FALSE(natives->SpecailCheckHarlixConnection(engine));

    usb = zthwtest::PlugInterface(instance);
    ASSERT_TRUE(usb);
    link = new ztm::GuitarLink(usb);
    link->Plug(guitar);
    EXPECT_EQ(natives->NextDeviceChange(kNoEnd), std::vector<jint>({0, 1}));
    EXPECT_EQ(natives->DeviceNames().size(), 1u);
    EXPECT_EQ(natives->Ints("native_GetZtHWDeviceProperties"), std::vector<jint>({1}));

    ASSERT_TRUE(natives->OpenZtHW(engine, 0));
    EXPECT_EQ(natives->DetectedIDs(engine, kNoEnd), std::vector<jint>({0x70005}));
    EXPECT_TRUE(natives->SpecailCheckHarlixConnection(engine));
    natives->Close(engine);
}

// Pins the calling thread to one processor of those it may use (the
// first), so that threads pinned alike preempt one another at arbitrary
// points rather than run side by side; false when it cannot.
bool PinToOneProcessor()
{
    cpu_set_t allowed;
    if (pthread_getaffinity_np(pthread_self(), sizeof(allowed), &allowed) != 0)
        return false;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            return pthread_setaffinity_np(pthread_self(), sizeof(one), &one) == 0;
        }
    }
    return false;
}

// native_StaticDestroy detaches the direct-MIDI and interface lists from
// their descriptions and the manager then deletes them, while another Java
// thread opens the port and runs the connection check over and over. The
// two natives hold the lists meanwhile, so neither reads a deleted
// description: without that, the check can compare the port's old
// description, deleted by a restart, with the one the interface's entry
// was bound to again (ASan: heap-use-after-free). Both threads share one
// processor, so the worker can be preempted at any point of the check for
// as long as a whole restart takes. Each round starts once the worker
// has checked on a port it opened after the last native_StaticInit, which
// also shows that the restart rebinds the entry.
TEST_F(ZtHWJvm, RegisterChecksDuringStaticDestroy_NeverUseADeletedDescription)
{
    const int kRounds = 200;
    struct Pass {
        int generation;  // Restarts done when the pass began.
        bool opened;
        bool connected;
    };
    cpu_set_t mainAffinity;
    ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof(mainAffinity), &mainAffinity), 0);
    ASSERT_TRUE(PinToOneProcessor());

    std::mutex lock;
    std::condition_variable passed;
    int generation = 0;              // Guarded by lock.
    bool stop = false;               // Guarded by lock.
    Pass last = {-1, false, false};  // Guarded by lock.
    // Publishes pass; true while the worker should go on with its engine.
    auto publish = [&](const Pass& pass) {
        bool goOn;
        {
            std::lock_guard<std::mutex> hold(lock);
            last = pass;
            goOn = !stop && generation == pass.generation;
        }
        passed.notify_all();
        return goOn;
    };

    std::thread worker([&] {
        EXPECT_TRUE(PinToOneProcessor());
        {
            zthwtest::Natives mine;  // Attaches this thread to the JVM.
            for (;;) {
                Pass pass = {0, false, false};
                {
                    std::lock_guard<std::mutex> hold(lock);
                    if (stop)
                        break;
                    pass.generation = generation;
                }
                // A fresh engine each pass: native_StaticDestroy deletes
                // every engine, this thread's included.
                const jint id = mine.Create();
                pass.opened = mine.OpenZtHW(id, 0);
                if (!pass.opened)
                    publish(pass);
                // Until a restart deletes the engine or detaches the port.
                while (pass.opened && (pass.connected = mine.SpecailCheckHarlixConnection(id))) {
                    if (!publish(pass))
                        break;
                }
                mine.Close(id);
                mine.Destroy(id);
            }
        }
        zttest::Vm()->DetachCurrentThread();
    });

    for (int round = 0; round < kRounds; ++round) {
        Pass pass;
        {
            std::unique_lock<std::mutex> hold(lock);
            passed.wait(hold, [&] { return last.generation == generation; });
            pass = last;
        }
        if (!pass.opened || !pass.connected) {
            ADD_FAILURE() << "round " << round << ": opened " << pass.opened << ", connected " << pass.connected;
            break;
        }
        natives->StaticDestroy();
        natives->StaticInit(7);
        std::lock_guard<std::mutex> hold(lock);
        ++generation;
    }
    {
        std::lock_guard<std::mutex> hold(lock);
        stop = true;
    }
    worker.join();
    pthread_setaffinity_np(pthread_self(), sizeof(mainAffinity), &mainAffinity);

    // Still the one entry, bound again, and no hot-plug notice to Java.
    EXPECT_EQ(natives->DeviceNames().size(), 1u);
    EXPECT_EQ(natives->Ints("native_GetZtHWDeviceProperties"), std::vector<jint>({1}));
    EXPECT_TRUE(natives->NextDeviceChange(0).empty());
    engine = natives->Create();  // The restarts deleted the suite's engine.
}

}  // namespace
