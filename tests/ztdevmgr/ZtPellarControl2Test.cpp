// ZtPellarControl2Test.cpp (host only): the guitar-interface controller on
// the kernel-streaming audio driver against the simulated driver: supported
// services, link name and direct-MIDI property set, the command layer's
// open count and pings, register, firmware, serial and information reads,
// the newer driver's commands, every kernel-streaming service used end to
// end, use counts, and teardown with services in use.
#include <gtest/gtest.h>

#include <ztmachine/Machine.h>
#include <ztmachine/peers/KsAudioDriver.h>
#include <ztmachine/peers/SimulatedGuitar.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DeviceCommandRecords.h"
#include "KsControllerRig.h"
#include "MidiReceived.h"
#include "ztasiosvcimpl.h"
#include "ztdmevent.h"
#include "ztdmtrace.h"
#include "ztdmwire.h"
#include "ztdrvmsgservicewin.h"
#include "ztkmsgclient.h"
#include "ztpellarcontrol2.h"
#include "ztravomidisvcimpl.h"
#include "ztsp_dmz.h"

namespace {

using ztm::DeviceCommandAnswer;
namespace devcmd = ztm::devcmd;
namespace ks = ztm::ks;

const uint32_t kWaitMs = 10000;  // Bound of a wait for a link thread, never asserted on.
const uint32_t kAltAppId = 0x7D01000F;

using zttest::Occurrences;

using Received = zttest::MidiReceived;

// The controller with its service table in view.
class ServiceTableView : public ZtPellarControl2 {
public:
    using ZtPellarControl2::ZtPellarControl2;
    ZtBaseService* Entry(uint32_t id) { return fServices[id]; }
};

class ZtPellarControl2Test : public zttest::KsControllerTest {
protected:
    // The product's kernel-streaming driver, found by the link name.
    void Plug(uint16_t productId)
    {
        char name[ZtPellarControl2::kNameSize];
        ZtPellarControl2::BuildLinkName(productId, name);
        ztm::UsbNodeSpec spec;
        spec.productId = productId;
        spec.description = name;
        fKs.Plug(spec);
    }
};

TEST_F(ZtPellarControl2Test, SupportedServicesDependOnTheProduct)
{
    const std::vector<uint32_t> small = {0, 1, 2, 3, 5, 7, 8, 9, 11};
    const std::vector<uint32_t> all = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11};
    const std::vector<uint32_t> noMidi = {0, 2, 3, 4, 5, 6, 7, 8, 9, 11};
    const std::vector<uint32_t> noEvents = {0, 1, 2, 3, 4, 5, 7, 8, 9, 11};
    struct Row {
        uint16_t productId;
        std::vector<uint32_t> supported;
    };
    const Row rows[] = {
        {0x4750, small},    {0x4144, small},  {0x4145, small},  {0x4147, small},  {0x4153, small},  {0x4141, noEvents},
        {0x4150, noEvents}, {0x414A, noMidi}, {0x414B, noMidi}, {0x414C, noMidi}, {0x414D, noMidi}, {0x4156, noMidi},
        {0x4157, noMidi},   {0x4143, all},    {0x4142, all},    {0x0001, all},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << std::hex << row.productId);
        ServiceTableView control(row.productId, 0);
        for (uint32_t id = 0; id < 16; ++id) {
            const bool expected = std::find(row.supported.begin(), row.supported.end(), id) != row.supported.end();
            EXPECT_EQ(expected, control.IsServiceSupported(id)) << "service " << id;
        }
        // Every kernel-streaming service is built, supported or not.
        for (uint32_t id : {1u, 5u, 7u, 8u, 9u, 11u})
            EXPECT_NE(nullptr, control.Entry(id)) << "service " << id;
        EXPECT_EQ(nullptr, control.Entry(10));
        uint32_t code = 0;
        EXPECT_EQ(nullptr, control.AcquireService(10, &code));
        EXPECT_EQ(kZtDMErrServiceUnavailable, code);
    }
}

// The link name has the maker's prefix except for 0x4750; direct MIDI's
// set follows the product (guitar MIDI) and the application id.
TEST_F(ZtPellarControl2Test, LinkNameAndDirectMidiSet)
{
    struct Row {
        uint16_t productId;
        uint32_t appId;
        const char* name;
        ztm::GuidBytes set;
        bool harlix;
    };
    const Row rows[] = {
        {0x4750, 0, "Kivel USB Audio", ks::DirectMidiSet(), false},
        {0x4750, kAltAppId, "Kivel USB Audio", ks::DirectMidiAltSet(), false},
        {0x4141, 0x7D010008, "Zantro Kivel Two", ks::DirectMidiAltSet(), false},
        {0x4143, 0x7D010001, "Zantro Kivel Eight", ks::DirectMidiSet(), false},
        {0x414B, kAltAppId, "Zantro Marrow Mixer 8", ks::HarlixMidiSet(), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << std::hex << row.productId << " app " << row.appId);
        fKs.Unplug();
        Plug(row.productId);
        fKs.ClearRecords();
        ServiceTableView control(row.productId, row.appId);
        EXPECT_STREQ(row.name, control.GetLinkName());
        // The guitar's service is built but never handed out.
        auto* midi = static_cast<ZtDirectMidiService*>(
            row.harlix ? control.Entry(kZtServiceDirectMidi) : control.AcquireService(kZtServiceDirectMidi, nullptr));
        ASSERT_NE(nullptr, midi);
        EXPECT_EQ(row.harlix, dynamic_cast<ZtRavoHarlixMIDISvcImpl*>(midi) != nullptr);
        ASSERT_EQ(kZtDMOK, midi->OpenMidiOut());
        EXPECT_EQ(1u, KsRequests(row.set, ks::kInitLink).size());
        EXPECT_EQ(kZtDMOK, midi->CloseMidiOut());
        if (!row.harlix)
            control.ReleaseService(kZtServiceDirectMidi);
    }
}

// The command layer is looked up on the first acquisition of a service
// that uses it and pinged once; other services leave its count alone.
TEST_F(ZtPellarControl2Test, LinkOpensOnceAcrossServicesAndUseCountsFollow)
{
    Plug(0x4143);
    ZtPellarControl2 control(0x4143, 0);
    uint32_t code = 1;
    ZtBaseService* selvo = control.AcquireService(kZtServiceSelvo, &code);
    EXPECT_EQ(kZtDMOK, code);
    EXPECT_EQ(static_cast<ZtBaseService*>(static_cast<ZtSelvoService*>(&control)), selvo);
    EXPECT_EQ(selvo, control.AcquireService(kZtServiceSelvo, &code));
    ASSERT_NE(nullptr, control.AcquireService(kZtServicePLAudio, &code));
    ASSERT_NE(nullptr, control.AcquireService(kZtServiceKEv, &code));
    for (uint32_t id : {kZtServiceSPFactory, kZtServiceASIO, kZtServiceDebug, kZtServiceDriverMessage}) {
        ASSERT_NE(nullptr, control.AcquireService(id, &code)) << id;
        EXPECT_EQ(kZtDMOK, code);
        EXPECT_EQ(1, control.GetUseCount(id));
    }
    EXPECT_EQ(1u, Pings());
    EXPECT_EQ(4, control.GetLinkOpenCount());
    EXPECT_EQ(2, control.GetUseCount(kZtServiceSelvo));

    ExpectReleaseSteps(control, {
                                    {kZtServiceSPFactory, 4, 0},
                                    {kZtServiceASIO, 4, 0},
                                    {kZtServiceDebug, 4, 0},
                                    {kZtServiceDriverMessage, 4, 0},
                                    {kZtServiceSelvo, 3, 1},
                                    {kZtServicePLAudio, 2, 0},
                                    {kZtServiceKEv, 1, 0},
                                    {kZtServiceSelvo, 0, 0},
                                    {kZtServiceSelvo, 0, 0},
                                });
    ASSERT_NE(nullptr, control.AcquireService(kZtServiceSP, &code));
    EXPECT_EQ(2u, Pings());
    control.ReleaseService(kZtServiceSP);
}

TEST_F(ZtPellarControl2Test, PingIsRetriedUntilItAnswers)
{
    Plug(0x4750);
    zttest::ExpectPingRetries(
        fScript, [] { return new ZtPellarControl2(0x4750, 0); }, kZtServiceSelvo);
}

// Registers, firmware, serial and information words over the device's
// kernel-streaming driver; without the device, acquisition still succeeds
// and the requests fail.
TEST_F(ZtPellarControl2Test, RegistersFirmwareSerialAndInformation)
{
    Plug(0x4141);
    ZtPellarControl2 control(0x4141, 0);
    auto* selvo = static_cast<ZtSelvoService*>(control.AcquireService(kZtServiceSelvo, nullptr));
    ASSERT_NE(nullptr, selvo);
    const uint8_t data[3] = {0x11, 0x22, 0x33};
    uint32_t length = 3;
    EXPECT_EQ(kZtDMOK, selvo->Write(0x1234, data, &length));
    EXPECT_EQ((std::vector<uint8_t>{0x11, 0x22, 0x33}), fScript.Registers(0x1234, 3));
    fScript.SetRegisters(ZtPellarControl2::kSerialRegister, {0x78, 0x56, 0x34, 0x12});
    char text[9] = "xxxxxxxx";
    EXPECT_EQ(kZtDMOK, control.GetSerialNumberText(text));
    EXPECT_STREQ("12345678", text);

    fScript.SetAnswer(devcmd::kIoctlCommand, 0xA1, 0x80,
                      DeviceCommandAnswer().Bytes(0, {0x34, 0x12, 0x07}).Returned(3));
    uint16_t version = 0;
    uint8_t status = 0;
    EXPECT_EQ(kZtDMOK, selvo->GetFirmwareVersion(&version));
    EXPECT_EQ(0x1234, version);
    EXPECT_EQ(kZtDMOK, selvo->GetFirmwareStatus(&status));
    EXPECT_EQ(7, status);
    const auto firmware = Commands(0xA1, 0x80);
    ASSERT_EQ(2u, firmware.size());
    EXPECT_EQ(3u, firmware[0].input.size());

    fScript.SetAnswer(devcmd::kIoctlCommand, 0x0C, 0x24, DeviceCommandAnswer().Word(4, 0xBEEF).Returned(32));
    fScript.SetAnswer(devcmd::kIoctlCommand, 0x0C, 0x25, DeviceCommandAnswer().Word(4, 0x0102).Returned(32));
    uint16_t word = 0;
    EXPECT_EQ(kZtDMOK, selvo->GetInfoWord24(&word));
    EXPECT_EQ(0xBEEF, word);
    EXPECT_EQ(kZtDMOK, selvo->GetInfoWord25(&word));
    EXPECT_EQ(0x0102, word);
    EXPECT_EQ(kZtDMErrOperationFailed, selvo->GetInfoWord24(nullptr));
    EXPECT_EQ(kZtDMErrNotImplemented, selvo->Reserved());
    control.ReleaseService(kZtServiceSelvo);

    fKs.Unplug();
    selvo = static_cast<ZtSelvoService*>(control.AcquireService(kZtServiceSelvo, nullptr));
    ASSERT_NE(nullptr, selvo);
    uint8_t read[4] = {0};
    length = 4;
    EXPECT_EQ(kZtDMErrDeviceRead, selvo->Read(0x2000, read, &length));
    length = 3;
    EXPECT_EQ(kZtDMErrDeviceWrite, selvo->Write(0x2000, data, &length));
    EXPECT_EQ(kZtDMErrDeviceRead, selvo->GetFirmwareVersion(&version));
    EXPECT_EQ(kZtDMErrOperationFailed, selvo->GetInfoWord25(&word));
    control.ReleaseService(kZtServiceSelvo);
    EXPECT_EQ(kZtDMErrDeviceRead, control.GetSerialNumberText(text));
    EXPECT_STREQ("", text);
}

// The operations only the newer driver has: each reaches the device with
// its command and fails with kZtDMErrOperationFailed when the command does.
TEST_F(ZtPellarControl2Test, NewerDriverOperations)
{
    Plug(0x4143);
    ZtPellarControl2 control(0x4143, 0);
    ASSERT_NE(nullptr, control.AcquireService(kZtServicePLAudio, nullptr));
    ZtStreamFormat format;
    format.sampleRate = 48000.0f;
    format.bitsPerSample = 24;
    uint8_t value = 0;
    uint8_t record[2] = {0};
    uint32_t block[kZtCmdEventBlockSize / 4] = {0};
    struct Row {
        const char* name;
        uint8_t cls;
        uint8_t cmd;
        std::function<uint32_t()> call;
    };
    const Row rows[] = {
        {"SetStreamFormat", 3, 0x3C, [&] { return control.SetStreamFormat(&format); }},
        {"GetStreamFormat2", 3, 0xBC, [&] { return control.GetStreamFormat2(&format); }},
        {"SetFlag", 3, 0x3D, [&] { return control.SetFlag(1); }},
        {"GetFlagBD", 3, 0xBD, [&] { return control.GetFlagBD(&value); }},
        {"GetFlagC0", 3, 0xC0, [&] { return control.GetFlagC0(&value); }},
        {"GetFlagC1", 3, 0xC1, [&] { return control.GetFlagC1(&value); }},
        {"GetConfigC3", 3, 0xC3, [&] { return control.GetConfigC3(&value); }},
        {"SetConfig3F", 3, 0x3F, [&] { return control.SetConfig3F(2); }},
        {"GetConfigC4", 3, 0xC4, [&] { return control.GetConfigC4(record); }},
        {"SetEventBlock22", 0x0C, 0x22, [&] { return control.SetEventBlock22(1, block); }},
        {"GetEventBlock20", 0x0C, 0x20, [&] { return control.GetEventBlock20(1, block); }},
        {"SetEventBlock23", 0x0C, 0x23, [&] { return control.SetEventBlock23(1, block); }},
        {"GetEventBlock21", 0x0C, 0x21, [&] { return control.GetEventBlock21(1, block); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fScript.ClearAnswers();
        fScript.ClearRecords();
        EXPECT_EQ(kZtDMOK, row.call());
        EXPECT_FALSE(Commands(row.cls, row.cmd).empty());
        fScript.SetAnswer(devcmd::kIoctlCommand, row.cls, row.cmd, DeviceCommandAnswer().Fail(31));
        EXPECT_EQ(kZtDMErrOperationFailed, row.call());
    }
    fScript.ClearAnswers();
    EXPECT_EQ(kZtDMErrBadArgument, control.SetStreamFormat(nullptr));
    EXPECT_EQ(kZtDMErrBadArgument, control.GetStreamFormat2(nullptr));
    EXPECT_EQ(kZtDMErrOperationFailed, control.GetFlagC1(nullptr));
    EXPECT_EQ(kZtDMErrOperationFailed, control.GetEventBlock20(1, nullptr));
    control.ReleaseService(kZtServicePLAudio);
}

// Level pairs go out as level x 65535 in double, truncated; a level above
// 0.0, NaN, or one whose scaled value does not fit 32 bits is refused
// before any request.
TEST_F(ZtPellarControl2Test, LevelPairsGoOutTruncatedAndUnfitLevelsAreRefused)
{
    Plug(0x4143);
    ZtPellarControl2 control(0x4143, 0);
    ASSERT_NE(nullptr, control.AcquireService(kZtServicePLAudio, nullptr));
    zttest::ExpectLevelPairsOnTheWire(fScript, control);
    // Either request failing fails the pair.
    fScript.SetAnswer(devcmd::kIoctlCommand, -1, 0x2B, DeviceCommandAnswer().Fail(31));
    EXPECT_EQ(kZtDMErrOperationFailed, control.SetLevelPair(0.0f, 0.0f, 0));
    control.ReleaseService(kZtServicePLAudio);
}

// Downloads run without the link lock beside the signal processor's
// writes, which send through the same large exchange, and beside other
// downloads.
TEST_F(ZtPellarControl2Test, DownloadsAndWritesOneAtATime)
{
    Plug(0x4143);
    ZtPellarControl2 control(0x4143, 0);
    ASSERT_NE(nullptr, control.AcquireService(kZtServicePLAudio, nullptr));
    ExpectLargeExchangesOneAtATime(control, &control);
    ExpectDownloadsBesideWritesAndDownloads(control, &control);
    control.ReleaseService(kZtServicePLAudio);
}

// The driver load and the kernel-event blocks run without the link lock
// while acquisitions and releases open and close the link.
TEST_F(ZtPellarControl2Test, LookUpBesideOpenAndClose)
{
    Plug(0x4143);
    ZtPellarControl2 control(0x4143, 0);
    ExpectLookUpSafeBesideOpenAndClose(control, &control);
}

// Services 1, 5, 7, 8, 9 and 11 acquired through the controller and used
// against the driver; each release closes what the use opened.
TEST_F(ZtPellarControl2Test, KernelStreamingServicesEndToEnd)
{
    auto unit = std::make_shared<ztm::SimulatedGuitar>();
    fKs.SetUnit(unit);
    Plug(0x4143);
    ZtPellarControl2 control(0x4143, kAltAppId);
    uint32_t code = 1;

    // Direct MIDI both ways, its output as driver messages through the
    // controller's driver message service.
    ExpectDirectMidiBothWays(control, ks::DirectMidiAltSet());
    ExpectMetersFactoryAsioAndDebug(control);

    // Driver messages: open, a message posted; the release closes the
    // link, and a new acquisition opens again.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto* messages = static_cast<ZtDriverMessageService*>(control.AcquireService(kZtServiceDriverMessage, &code));
        ASSERT_NE(nullptr, messages);
        ASSERT_EQ(kZtDMOK, messages->Open(nullptr));
        const uint8_t param[3] = {0x90, 0x40, 0x7F};
        const uint8_t* params[1] = {param};
        const uint32_t sizes[1] = {3};
        EXPECT_EQ(kZtDMOK, messages->PostDriverMessage(ks::kDrvMsgMidiOut, 1, params, sizes));
        const size_t closes = KsRequests(ks::DriverMessageSet(), ks::kCloseLink2).size();
        control.ReleaseService(kZtServiceDriverMessage);
        EXPECT_EQ(closes + 1, KsRequests(ks::DriverMessageSet(), ks::kCloseLink2).size());
        EXPECT_FALSE(static_cast<ZtDrvMsgService_Win*>(messages)->IsOpen());
    }
    for (uint32_t id = 0; id < kZtServiceSlots; ++id)
        EXPECT_EQ(0, control.GetUseCount(id)) << id;
}

// A listener of service 11's holder (one at a time) that counts its calls
// and, when slow, holds each for a while, so a step of the test's thread
// falls inside a call.
struct HolderListener {
    static constexpr uint32_t kHoldMs = 500;
    static HolderListener* sCurrent;
    ZtDMEvent entered;
    std::atomic<int> calls{0};
    std::atomic<int> ended{0};
    bool slow = false;

    HolderListener()
    {
        entered.Create(false, 0, false);
        sCurrent = this;
    }
    ~HolderListener() { sCurrent = nullptr; }
    static void Listen(uint32_t, void*, uint32_t, uint8_t**, uint32_t*)
    {
        HolderListener* self = sCurrent;
        if (!self) {
            ADD_FAILURE() << "a holder's listener called after its holder went";
            return;
        }
        ++self->calls;
        self->entered.Set();
        if (self->slow)
            std::this_thread::sleep_for(std::chrono::milliseconds(kHoldMs));
        ++self->ended;
    }
};
HolderListener* HolderListener::sCurrent = nullptr;

// Service 11 is also the carrier of direct MIDI (service 1): its output
// goes out as driver messages and its input comes back to its listener.
// Another holder acquires 11, opens it (with a listener of its own) and
// releases it, or closes it and then releases it. With direct MIDI open
// across that, direct MIDI keeps working: open input arrives, output
// reaches the driver as 0x70002, an input closed (or not open) and opened
// again has its listener at the driver and receives; the holder's listener
// is gone and never called again. With direct MIDI closed first, the
// holder's close or release closes the link and a later direct-MIDI open
// sets it up again and receives. Both with a driver that keeps a file's
// client id when the holder's open registers again, and with one that
// replaces it (and forgets its listeners).
TEST_F(ZtPellarControl2Test, ReleasingDriverMessagesLeavesDirectMidiOfTheController)
{
    struct Row {
        const char* name;
        bool input;
        bool output;
        bool holderCloses;  // The holder closes 11 before releasing it.
    };
    const Row rows[] = {
        {"input and output open", true, true, false},
        {"input open", true, false, false},
        {"output open", false, true, false},
        {"direct MIDI closed first", false, false, false},
        {"input and output open, holder closes first", true, true, true},
        {"input open, holder closes first", true, false, true},
        {"output open, holder closes first", false, true, true},
        {"direct MIDI closed first, holder closes first", false, false, true},
    };
    const std::vector<uint8_t> note = {0x90, 0x40, 0x7F};
    auto unit = std::make_shared<ztm::SimulatedGuitar>();
    fKs.SetUnit(unit);
    Plug(0x4143);
    for (bool renew : {false, true}) {
        if (renew)
            fKs.SetNewClientOnEachRegistration(true);
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) + (renew ? ", new client each registration" : ", client id kept"));
            HolderListener holder;
            ZtPellarControl2 control(0x4143, 0);
            Received received;
            uint32_t code = 1;
            auto* midi = static_cast<ZtRavoMIDISvcImpl*>(control.AcquireService(kZtServiceDirectMidi, &code));
            ASSERT_NE(nullptr, midi);
            // A message from the unit reaches the callbacks: count calls in all.
            size_t heard = 0;
            auto expectInputArrives = [&] {
                fKs.UnitSends({0xB0, 0x07, 0x64});
                EXPECT_TRUE(received.WaitFor(++heard));
            };
            const bool directMidiOpen = row.input || row.output;
            if (!directMidiOpen) {
                ASSERT_EQ(kZtDMOK, midi->OpenMidiIn(&Received::OnShort, &Received::OnSysex, &received));
                ASSERT_EQ(kZtDMOK, midi->OpenMidiOut());
                ASSERT_EQ(kZtDMOK, midi->CloseMidiIn());
                ASSERT_EQ(kZtDMOK, midi->CloseMidiOut());
            }
            if (row.input) {
                ASSERT_EQ(kZtDMOK, midi->OpenMidiIn(&Received::OnShort, &Received::OnSysex, &received));
            }
            if (row.output) {
                ASSERT_EQ(kZtDMOK, midi->OpenMidiOut());
            }

            // The other holder.
            auto* messages = static_cast<ZtDrvMsgService_Win*>(control.AcquireService(kZtServiceDriverMessage, &code));
            ASSERT_NE(nullptr, messages);
            ASSERT_EQ(kZtDMOK, messages->Open(&HolderListener::Listen));
            const size_t closes = KsRequests(ks::DriverMessageSet(), ks::kCloseLink2).size();
            if (row.holderCloses) {
                EXPECT_EQ(kZtDMOK, messages->Close());
            }
            control.ReleaseService(kZtServiceDriverMessage);
            EXPECT_EQ(0, control.GetUseCount(kZtServiceDriverMessage));
            // The holder's listener is gone from the driver: nothing calls it.
            for (const ztm::KsListener& listener : fKs.Listeners())
                EXPECT_NE(0, listener.flag) << "a listener of the holder is left";
            fKs.NotifyListeners(0x12345, {{1, 2, 3}}, 0);
            ASSERT_TRUE(fKs.WaitUntilIdle(kWaitMs));
            EXPECT_EQ(0, holder.calls.load());

            if (!directMidiOpen) {
                EXPECT_EQ(closes + 1, KsRequests(ks::DriverMessageSet(), ks::kCloseLink2).size());
                EXPECT_FALSE(messages->IsOpen());
                ASSERT_EQ(kZtDMOK, midi->OpenMidiIn(&Received::OnShort, &Received::OnSysex, &received));
                expectInputArrives();
            } else {
                EXPECT_EQ(closes, KsRequests(ks::DriverMessageSet(), ks::kCloseLink2).size());
                if (row.input)
                    expectInputArrives();
                if (row.output) {
                    fKs.ClearRecords();
                    EXPECT_EQ(kZtDMOK, midi->SendMidi(note.data(), uint32_t(note.size())));
                    const auto sent = fKs.DriverMessages();
                    EXPECT_EQ(1u, sent.size());
                    for (const ztm::KsDriverMessageRecord& message : sent) {
                        EXPECT_EQ(uint32_t(ks::kDrvMsgMidiOut), message.code);
                        EXPECT_EQ(std::vector<std::vector<uint8_t>>{note}, message.params);
                    }
                }
                // Input closed (when open) and opened again.
                if (row.input) {
                    ASSERT_EQ(kZtDMOK, midi->CloseMidiIn());
                }
                ASSERT_EQ(kZtDMOK, midi->OpenMidiIn(&Received::OnShort, &Received::OnSysex, &received));
                size_t listening = 0;
                for (const ztm::KsListener& listener : fKs.Listeners())
                    listening += listener.flag == 1;
                EXPECT_EQ(1u, listening) << "direct MIDI's listener at the driver";
                expectInputArrives();
            }
            EXPECT_EQ(kZtDMOK, midi->CloseMidiIn());
            EXPECT_EQ(kZtDMOK, midi->CloseMidiOut());
            control.ReleaseService(kZtServiceDirectMidi);
        }
    }
}

// Each of the two services that share the driver message link released
// while the other is in use. Service 11 closed or released while its
// holder's listener call is under way and direct MIDI is open: the close
// or release returns after the call, which is the holder's last, and
// direct MIDI keeps receiving. Service 1 released (open, or closed
// first) while the holder of 11 listens and posts: the holder's listener
// keeps being called, its posts reach the driver, and the link stays.
TEST_F(ZtPellarControl2Test, EachSharerOfTheDriverMessageLinkReleasedWhileTheOtherIsInUse)
{
    auto unit = std::make_shared<ztm::SimulatedGuitar>();
    fKs.SetUnit(unit);
    Plug(0x4143);
    uint32_t code = 1;
    const std::vector<std::vector<uint8_t>> notice = {{1, 2, 3}};
    for (bool holderCloses : {false, true}) {
        SCOPED_TRACE(holderCloses ? "close of 11 while its listener runs" : "release of 11 while its listener runs");
        HolderListener holder;
        holder.slow = true;
        ZtPellarControl2 control(0x4143, 0);
        Received received;
        auto* midi = static_cast<ZtDirectMidiService*>(control.AcquireService(kZtServiceDirectMidi, &code));
        ASSERT_NE(nullptr, midi);
        ASSERT_EQ(kZtDMOK, midi->OpenMidiIn(&Received::OnShort, &Received::OnSysex, &received));
        auto* messages = static_cast<ZtDriverMessageService*>(control.AcquireService(kZtServiceDriverMessage, &code));
        ASSERT_NE(nullptr, messages);
        ASSERT_EQ(kZtDMOK, messages->Open(&HolderListener::Listen));
        fKs.NotifyListeners(0x12345, notice, 0);
        ASSERT_TRUE(holder.entered.Wait(kWaitMs));
        if (holderCloses) {
            EXPECT_EQ(kZtDMOK, messages->Close());
        } else {
            control.ReleaseService(kZtServiceDriverMessage);
        }
        EXPECT_EQ(1, holder.ended.load());
        fKs.NotifyListeners(0x12345, notice, 0);
        fKs.UnitSends({0xB0, 0x07, 0x64});
        EXPECT_TRUE(received.WaitFor(1));
        ASSERT_TRUE(fKs.WaitUntilIdle(kWaitMs));
        EXPECT_EQ(1, holder.calls.load());
        EXPECT_EQ(kZtDMOK, midi->CloseMidiIn());
        if (holderCloses)
            control.ReleaseService(kZtServiceDriverMessage);
        control.ReleaseService(kZtServiceDirectMidi);
    }
    for (bool closedFirst : {false, true}) {
        SCOPED_TRACE(closedFirst ? "release of 1, closed first" : "release of 1, open");
        HolderListener holder;
        ZtPellarControl2 control(0x4143, 0);
        auto* messages = static_cast<ZtDriverMessageService*>(control.AcquireService(kZtServiceDriverMessage, &code));
        ASSERT_NE(nullptr, messages);
        ASSERT_EQ(kZtDMOK, messages->Open(&HolderListener::Listen));
        Received received;
        auto* midi = static_cast<ZtDirectMidiService*>(control.AcquireService(kZtServiceDirectMidi, &code));
        ASSERT_NE(nullptr, midi);
        ASSERT_EQ(kZtDMOK, midi->OpenMidiIn(&Received::OnShort, &Received::OnSysex, &received));
        ASSERT_EQ(kZtDMOK, midi->OpenMidiOut());
        if (closedFirst) {
            EXPECT_EQ(kZtDMOK, midi->CloseMidiIn());
            EXPECT_EQ(kZtDMOK, midi->CloseMidiOut());
        }
        const size_t closes = KsRequests(ks::DriverMessageSet(), ks::kCloseLink2).size();
        control.ReleaseService(kZtServiceDirectMidi);
        EXPECT_EQ(closes, KsRequests(ks::DriverMessageSet(), ks::kCloseLink2).size());
        fKs.NotifyListeners(0x12345, notice, 0);
        ASSERT_TRUE(holder.entered.Wait(kWaitMs));
        fKs.ClearRecords();
        const uint8_t param[3] = {0x90, 0x40, 0x7F};
        const uint8_t* params[1] = {param};
        const uint32_t sizes[1] = {3};
        EXPECT_EQ(kZtDMOK, messages->PostDriverMessage(ks::kDrvMsgMidiOut, 1, params, sizes));
        EXPECT_EQ(1u, fKs.DriverMessages().size());
        control.ReleaseService(kZtServiceDriverMessage);
    }
}

// A holder of service 11 that closes it while direct MIDI has output open
// leaves the link: output still reaches the driver, and an input opened
// afterwards has its listener at the driver and receives.
TEST_F(ZtPellarControl2Test, InputOpenedAfterTheHolderClosedDriverMessagesHasItsListener)
{
    auto unit = std::make_shared<ztm::SimulatedGuitar>();
    fKs.SetUnit(unit);
    Plug(0x4143);
    ZtPellarControl2 control(0x4143, 0);
    uint32_t code = 1;
    auto* midi = static_cast<ZtDirectMidiService*>(control.AcquireService(kZtServiceDirectMidi, &code));
    ASSERT_NE(nullptr, midi);
    ASSERT_EQ(kZtDMOK, midi->OpenMidiOut());
    auto* messages = static_cast<ZtDriverMessageService*>(control.AcquireService(kZtServiceDriverMessage, &code));
    ASSERT_NE(nullptr, messages);
    ASSERT_EQ(kZtDMOK, messages->Open(nullptr));
    ASSERT_EQ(kZtDMOK, messages->Close());
    const std::vector<uint8_t> note = {0x90, 0x40, 0x7F};
    fKs.ClearRecords();
    EXPECT_EQ(kZtDMOK, midi->SendMidi(note.data(), uint32_t(note.size())));
    EXPECT_EQ(1u, fKs.DriverMessages().size());
    Received received;
    ASSERT_EQ(kZtDMOK, midi->OpenMidiIn(&Received::OnShort, &Received::OnSysex, &received));
    ASSERT_EQ(1u, fKs.Listeners().size());
    EXPECT_EQ(1, fKs.Listeners()[0].flag);
    fKs.UnitSends({0xB0, 0x07, 0x64});
    EXPECT_TRUE(received.WaitFor(1));
    EXPECT_EQ(kZtDMOK, midi->SendMidi(note.data(), uint32_t(note.size())));
    EXPECT_EQ(kZtDMOK, midi->CloseMidiIn());
    EXPECT_EQ(kZtDMOK, midi->CloseMidiOut());
    control.ReleaseService(kZtServiceDriverMessage);
    control.ReleaseService(kZtServiceDirectMidi);
}

// Teardown closes the driver message service, whose link thread calls
// direct MIDI's listener, before direct MIDI goes.
TEST_F(ZtPellarControl2Test, TeardownClosesDriverMessagesBeforeTheirListenersGo)
{
    Plug(0x4143);
    ExpectDriverMessagesCloseBeforeDirectMidi([] { return new ZtPellarControl2(0x4143, 0); });
}

// Teardown with every kind of service in use while the unit streams MIDI
// in: no listener call reaches a service that went (ASan, TSan).
TEST_F(ZtPellarControl2Test, TeardownWithServicesInUse)
{
    Plug(0x4143);
    TeardownWithServicesInUse(
        [] { return new ZtPellarControl2(0x4143, 0); },
        {kZtServiceSelvo, kZtServiceMeterSystem, kZtServiceSPFactory, kZtServiceASIO, kZtServiceDriverMessage},
        [] { EXPECT_EQ(1u, Occurrences(DebugOutput(), "Destroying ZtPellarControl2.\n")); });
}

}  // namespace
