// ZtHWModellerJvmTest.cpp (host only): direct MIDI to the guitar behind an
// amp modeller end to end, through a real JVM with -Xcheck:jni: Java ->
// libTessamir -> device manager -> the guitar's controller -> SetupAPI
// finds the modeller's kernel-streaming filter by its description ->
// DeviceIoControl on the guitar MIDI property set -> the simulated
// driver -> the simulated guitar, and back through the link's shared
// buffer; hot plug through the device manager's monitor to the Java
// callback, and the port opened again after a replug.
//
// One process, one bridge start: the cases run in order on one machine
// (gtest keeps declaration order) and build on each other's state.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "JvmHarness.h"
#include "ZtHWJvmSupport.h"
#include "ztmachine/ResetAll.h"
#include "ztmachine/peers/KsAudioDriver.h"
#include "ztmachine/peers/SimulatedGuitar.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace ks = ztm::ks;

// Long enough never to end a wait that should end early.
const jint kNoEnd = 3600 * 1000;

const char kModellerName[] = "Zantro Test Modeller";
const uint16_t kModellerProduct = 0x4650;

// A maker message to the guitar (member 5), sub id 0x21, and its answer.
const Bytes kMakerRequest = {0xF0, 0x00, 0x01, 0x0C, 0x07, 0x05, 0x21, 0x01, 0xF7};
const Bytes kMakerReply = {0xF0, 0x00, 0x01, 0x0C, 0x07, 0x05, 0x21, 0x10, 0x20, 0x30, 0xF7};

ztm::UsbNodeSpec ModellerSpec()
{
    ztm::UsbNodeSpec spec;
    spec.productId = kModellerProduct;
    spec.description = kModellerName;
    return spec;
}

class ZtHWModellerJvm : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ztm::ResetAll();
        zttest::LoadNativeLibrary(TESSAMIR_LIB);
        natives = new zthwtest::Natives;
        driver = new ztm::KsAudioDriver;
        guitar = std::make_shared<ztm::SimulatedGuitar>();
        guitar->SetReply(0x21, kMakerReply);
        driver->SetGuitar(guitar);
        driver->Plug(ModellerSpec());
        natives->InstallDeviceListener();
        natives->StaticInit(7);
        engine = natives->Create();
    }
    static void TearDownTestSuite()
    {
        natives->StaticDestroy();
        delete driver;
        driver = nullptr;
        ztm::ResetAll();
    }
    void TearDown() override
    {
        // -Xcheck:jni reports misuse through the JVM's message hook.
        EXPECT_EQ(zttest::TakeJvmMessages().find("WARNING"), std::string::npos);
    }

    // Maker messages both ways over the link: one the editor sends and the
    // guitar's answer, then messages the guitar sends on its own.
    // The next two device changes (one per port), in index order.
    static std::vector<std::vector<jint>> NextDeviceChangePair()
    {
        std::vector<std::vector<jint>> changes = {natives->NextDeviceChange(kNoEnd), natives->NextDeviceChange(kNoEnd)};
        std::sort(changes.begin(), changes.end());
        return changes;
    }

    static void ExchangeMakerMessages()
    {
        const size_t before = guitar->MakerMessages().size();
        natives->SendSysex(engine, kMakerRequest);
        bool got = false;
        EXPECT_EQ(natives->WaitForMIDI(engine, kNoEnd, &got), kMakerReply);
        EXPECT_TRUE(got);
        const auto received = guitar->MakerMessages();
        ASSERT_EQ(received.size(), before + 1);
        EXPECT_EQ(received.back(), kMakerRequest);

        const Bytes own = {0xF0, 0x00, 0x01, 0x0C, 0x07, 0x05, 0x30, 0x7F, 0xF7};
        driver->GuitarSends(own);
        EXPECT_EQ(natives->WaitForMIDI(engine, kNoEnd, &got), own);
        driver->GuitarSends({0xB0, 0x07, 0x64});
        EXPECT_EQ(natives->WaitForMIDI(engine, kNoEnd, &got), Bytes({0xB0, 0x07, 0x64}));
        natives->WaitForMIDI(engine, 0, &got);
        EXPECT_FALSE(got);
    }

    static zthwtest::Natives* natives;
    static ztm::KsAudioDriver* driver;
    static std::shared_ptr<ztm::SimulatedGuitar> guitar;
    static jint engine;
    // Set by the case that opens the port; the cases after it that wait
    // for MIDI on the port fail at once when it did not open, rather than
    // wait out kNoEnd.
    static bool portOpen;
};

// The guitar's port: the modeller's own port comes first.
const jint kGuitarIndex = 1;

zthwtest::Natives* ZtHWModellerJvm::natives = nullptr;
ztm::KsAudioDriver* ZtHWModellerJvm::driver = nullptr;
std::shared_ptr<ztm::SimulatedGuitar> ZtHWModellerJvm::guitar;
jint ZtHWModellerJvm::engine = 0;
bool ZtHWModellerJvm::portOpen = false;

// The modeller and the guitar behind it are both direct-MIDI ports, listed
// under the modeller's name and product, the modeller's with its own model
// id and the guitar's with the guitar's, and (present at start-up) never
// reported through the Java callback.
TEST_F(ZtHWModellerJvm, StaticInitListsTheGuitarBehindTheModeller)
{
    EXPECT_EQ(natives->DeviceNames(), std::vector<std::string>({kModellerName, kModellerName}));
    EXPECT_EQ(natives->Ints("native_GetZtHWDeviceIDs"), std::vector<jint>({kModellerProduct, kModellerProduct}));
    EXPECT_EQ(natives->Ints("native_GetZtHWDeviceExpectedIDs"), std::vector<jint>({0x3000A, 0x70000}));
    EXPECT_EQ(natives->Ints("native_GetZtHWDeviceProperties"), std::vector<jint>({1, 1}));
    EXPECT_TRUE(natives->NextDeviceChange(0).empty());
}

// Opening by hardware index sets the guitar's link up on the modeller's
// driver: both filters looked up, the link on the guitar MIDI set.
TEST_F(ZtHWModellerJvm, OpenZtHWOpensTheLinkToTheGuitar)
{
    EXPECT_FALSE(natives->OpenZtHW(engine, 2));  // Index equal to the count.
    portOpen = natives->OpenZtHW(engine, kGuitarIndex);
    ASSERT_TRUE(portOpen);
    const auto links = driver->Links();
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].set, ks::HarlixMidiSet());
    EXPECT_TRUE(links[0].enabled);
}

TEST_F(ZtHWModellerJvm, DetectionFindsTheGuitar)
{
    ASSERT_TRUE(portOpen);
    const uint32_t before = guitar->IdentityRequestCount();
    EXPECT_EQ(natives->DetectedIDs(engine, kNoEnd), std::vector<jint>({0x70005}));
    EXPECT_EQ(guitar->IdentityRequestCount(), before + 1);
}

// Every byte to the guitar travels as link message 7 on the guitar set; a
// message longer than one link message (512 bytes) goes in the editor's
// chunks and comes back over two deliveries of the shared buffer.
TEST_F(ZtHWModellerJvm, MakerMessagesBothWaysOverTheLink)
{
    ASSERT_TRUE(portOpen);
    driver->ClearRecords();
    ExchangeMakerMessages();
    Bytes sent;
    for (const ztm::KsRequestRecord& r : driver->Requests())
        if (r.id == ks::kSend && r.set == ks::HarlixMidiSet() && r.error == 0)
            sent.insert(sent.end(), r.input.begin() + ks::kHeaderBytes, r.input.end());
    // The request carries the bytes somewhere in its payload.
    EXPECT_NE(std::search(sent.begin(), sent.end(), kMakerRequest.begin(), kMakerRequest.end()), sent.end());

    Bytes big = {0xF0, 0x00, 0x01, 0x0C, 0x07, 0x05, 0x40};
    while (big.size() < 1000)
        big.push_back(uint8_t(big.size() & 0x7F));
    big.push_back(0xF7);
    natives->SetSysexChunkSize(engine, 256);
    natives->SendSysex(engine, big);
    natives->SetSysexChunkSize(engine, 0);
    EXPECT_EQ(guitar->MakerMessages().back(), big);
    driver->GuitarSends(big);
    bool got = false;
    EXPECT_EQ(natives->WaitForMIDI(engine, kNoEnd, &got), big);
}

// Unplugged: the Java callback hears (index, 0) for both ports, the
// entries stay at their index without a controller; plugged again (the
// same device): (index, 1), and the guitar's port opens, detects and
// exchanges messages again.
TEST_F(ZtHWModellerJvm, UnplugAndReplugReachJavaAndReopeningWorks)
{
    driver->Unplug();
    EXPECT_EQ(NextDeviceChangePair(), (std::vector<std::vector<jint>>{{0, 0}, {1, 0}}));
    EXPECT_EQ(natives->DeviceNames().size(), 2u);
    EXPECT_EQ(natives->Ints("native_GetZtHWDeviceProperties"), std::vector<jint>({0, 0}));
    // The port was closed with the device: what the editor still sends
    // reaches nobody.
    const size_t before = guitar->MakerMessages().size();
    natives->SendSysex(engine, kMakerRequest);
    bool got = false;
    natives->WaitForMIDI(engine, 0, &got);
    EXPECT_FALSE(got);
    EXPECT_EQ(guitar->MakerMessages().size(), before);

    driver->Plug(ModellerSpec());
    EXPECT_EQ(NextDeviceChangePair(), (std::vector<std::vector<jint>>{{0, 1}, {1, 1}}));
    EXPECT_EQ(natives->DeviceNames(), std::vector<std::string>({kModellerName, kModellerName}));
    EXPECT_EQ(natives->Ints("native_GetZtHWDeviceProperties"), std::vector<jint>({1, 1}));
    EXPECT_TRUE(natives->NextDeviceChange(0).empty());

    ASSERT_TRUE(natives->OpenZtHW(engine, kGuitarIndex));
    EXPECT_EQ(natives->DetectedIDs(engine, kNoEnd), std::vector<jint>({0x70005}));
    ExchangeMakerMessages();
}

// A restart of the bridge while the port is open: the port is closed with
// its link, and opens and works again on the new start.
TEST_F(ZtHWModellerJvm, RestartWhileOpen_ThePortOpensAgain)
{
    natives->StaticDestroy();
    EXPECT_TRUE(driver->Links().empty());
    natives->StaticInit(7);
    engine = natives->Create();  // The restart deleted the suite's engine.
    EXPECT_EQ(natives->DeviceNames(), std::vector<std::string>({kModellerName, kModellerName}));
    EXPECT_TRUE(natives->NextDeviceChange(0).empty());
    ASSERT_TRUE(natives->OpenZtHW(engine, kGuitarIndex));
    EXPECT_EQ(natives->DetectedIDs(engine, kNoEnd), std::vector<jint>({0x70005}));
    ExchangeMakerMessages();
    natives->Close(engine);
    EXPECT_TRUE(driver->Links().empty());
}

}  // namespace
