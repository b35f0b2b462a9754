// ZtHWJvmTest.cpp (host only): direct USB MIDI and the USB interface's
// registers end to end, through a real JVM with -Xcheck:jni: Java ->
// libTessamir -> device manager -> SetupAPI -> DeviceIoControl -> the real
// ztoc driver on the simulated kernel -> the simulated interface -> the
// simulated guitar, and back; hot plug through the device manager's
// monitor to the Java callback; and a second process refused direct MIDI.
//
// One process, one bridge start: the cases run in order on one machine
// (gtest keeps declaration order) and build on each other's state.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "JvmHarness.h"
#include "ZtHWJvmSupport.h"
#include "ztmachine/GuitarLink.h"
#include "ztmachine/Kernel.h"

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
        ztm::Kernel::Get().Reset();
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
};

zthwtest::Natives* ZtHWJvm::natives = nullptr;
std::shared_ptr<ztm::GuitarUsbInterface> ZtHWJvm::usb;
ztm::GuitarLink* ZtHWJvm::link = nullptr;
std::shared_ptr<ztm::SimulatedGuitar> ZtHWJvm::guitar;
jint ZtHWJvm::engine = 0;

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
    ASSERT_TRUE(natives->OpenZtHW(engine, 0));
}

// On a maker's direct port the first identity reply ends the wait.
TEST_F(ZtHWJvm, DetectionEndsAtTheFirstIdentityReply)
{
    const uint32_t before = guitar->IdentityRequestCount();
    EXPECT_EQ(natives->DetectedIDs(engine, kNoEnd), std::vector<jint>({0x70005}));
    EXPECT_EQ(guitar->IdentityRequestCount(), before + 1);
}

TEST_F(ZtHWJvm, WaitForMIDIReturnsTheGuitarsReplies)
{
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

}  // namespace
