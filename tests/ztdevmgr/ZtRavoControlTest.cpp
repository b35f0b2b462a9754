// ZtRavoControlTest.cpp (host only): the amp-modeller controller against
// the simulated kernel-streaming driver: supported services, link names
// and direct-MIDI property set, the command layer's open count and pings,
// register, firmware and serial reads of its register service, the audio
// commands and their failure codes, level pairs, the kernel-streaming
// services used end to end, use counts, and teardown with services in use.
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
#include "ztdmtrace.h"
#include "ztdrvmsgservicewin.h"
#include "ztravocontrol.h"
#include "ztravoselvosvcimpl.h"
#include "ztsp_dmz.h"

namespace {

using ztm::DeviceCommandAnswer;
using ztm::KsFault;
namespace devcmd = ztm::devcmd;
namespace ks = ztm::ks;

using zttest::Occurrences;
using Received = zttest::MidiReceived;

const char kName[] = "Zantro VelkRavo Desk";
const uint32_t kAltAppId = 0x7D010008;

// The controller with its service table in view.
class ServiceTableView : public ZtRavoControl {
public:
    using ZtRavoControl::ZtRavoControl;
    ZtBaseService* Entry(uint32_t id) { return fServices[id]; }
};

using zttest::LogLines;

class ZtRavoControlTest : public zttest::KsControllerTest {
protected:
    void SetUp() override
    {
        KsControllerTest::SetUp();
        SetDMLogSink(&LogLines::Sink, &fLog);
    }
    void TearDown() override
    {
        SetDMLogSink(nullptr, nullptr);
        KsControllerTest::TearDown();
    }

    // The modeller's kernel-streaming driver, found by its description.
    void Plug(const char* description = kName, uint16_t productId = 0x4250)
    {
        ztm::UsbNodeSpec spec;
        spec.productId = productId;
        spec.description = description;
        fKs.Plug(spec);
    }

    LogLines fLog;
};

// Services 0, 1, 2, 5, 7, 8 and 9 are handed out; service 11 is built for
// direct MIDI's use but never handed out.
TEST_F(ZtRavoControlTest, SupportedServices)
{
    const std::vector<uint32_t> supported = {0, 1, 2, 5, 7, 8, 9};
    for (uint32_t appId : {0u, kAltAppId}) {
        SCOPED_TRACE(appId);
        ServiceTableView control(kName, appId);
        for (uint32_t id = 0; id < 16; ++id) {
            const bool expected = std::find(supported.begin(), supported.end(), id) != supported.end();
            EXPECT_EQ(expected, control.IsServiceSupported(id)) << "service " << id;
        }
        for (uint32_t id : {0u, 1u, 2u, 5u, 7u, 8u, 9u, 11u})
            EXPECT_NE(nullptr, control.Entry(id)) << "service " << id;
        for (uint32_t id : {3u, 4u, 6u, 10u})
            EXPECT_EQ(nullptr, control.Entry(id)) << "service " << id;
        EXPECT_EQ(static_cast<ZtBaseService*>(static_cast<ZtPLAudioService*>(&control)), control.Entry(2));
        EXPECT_NE(nullptr, dynamic_cast<ZtRavoSelvoSvcImpl*>(control.Entry(0)));
        for (uint32_t id : {3u, 4u, 6u, 10u, 11u, 12u}) {
            uint32_t code = 0;
            EXPECT_EQ(nullptr, control.AcquireService(id, &code)) << id;
            EXPECT_EQ(kZtDMErrServiceUnavailable, code) << id;
            EXPECT_EQ(0, control.GetUseCount(id)) << id;
        }
        // Releasing service 11, which nobody acquires, leaves the link that
        // direct MIDI shares with it alone.
        EXPECT_EQ(0u, control.ReleaseService(kZtServiceDriverMessage));
        EXPECT_TRUE(KsRequests(ks::DriverMessageSet()).empty());
    }
}

// Every service is found by the name the controller is given, the maker's
// prefix or not; direct MIDI takes the alternative set for application
// 0x7D010008 only. The controller keeps 255 characters of a longer name,
// and its command layer and register service find the device by them
// (direct MIDI keeps fewer, so it is left out there).
TEST_F(ZtRavoControlTest, LinkNameAndDirectMidiSet)
{
    const std::string longName(300, 'R');
    struct Row {
        std::string name;
        uint32_t appId;
        ztm::GuidBytes set;
        bool midi;
    };
    const Row rows[] = {
        {kName, 0, ks::DirectMidiSet(), true},
        {kName, kAltAppId, ks::DirectMidiAltSet(), true},
        {"VelkRavo Floor", 0x7D01000F, ks::DirectMidiSet(), true},
        {"VelkRavo Floor", 0x7D010001, ks::DirectMidiSet(), true},
        {longName, kAltAppId, ks::DirectMidiAltSet(), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.name.substr(0, 20) << " app " << std::hex << row.appId);
        const std::string kept = row.name.substr(0, 255);
        fKs.Unplug();
        Plug(kept.c_str());
        fKs.ClearRecords();
        fScript.Reset();
        ZtRavoControl control(row.name.c_str(), row.appId);
        EXPECT_EQ(kept, control.GetLinkName());
        if (row.midi) {
            auto* midi = static_cast<ZtDirectMidiService*>(control.AcquireService(kZtServiceDirectMidi, nullptr));
            ASSERT_NE(nullptr, midi);
            ASSERT_EQ(kZtDMOK, midi->OpenMidiOut());
            EXPECT_EQ(1u, KsRequests(row.set, ks::kInitLink).size());
            EXPECT_EQ(kZtDMOK, midi->CloseMidiOut());
            control.ReleaseService(kZtServiceDirectMidi);
        }
        // The register service and the command layer reach the same device.
        auto* selvo = static_cast<ZtSelvoService*>(control.AcquireService(kZtServiceSelvo, nullptr));
        ASSERT_NE(nullptr, selvo);
        uint8_t byte = 0;
        uint32_t length = 1;
        EXPECT_EQ(kZtDMOK, selvo->Read(0x1000, &byte, &length));
        ASSERT_NE(nullptr, control.AcquireService(kZtServicePLAudio, nullptr));
        EXPECT_EQ(1u, Pings());
        control.ReleaseService(kZtServicePLAudio);
        control.ReleaseService(kZtServiceSelvo);
    }
    // A name of another device finds nothing.
    ZtRavoControl other("VelkRavo Desk", 0);
    auto* selvo = static_cast<ZtSelvoService*>(other.AcquireService(kZtServiceSelvo, nullptr));
    ASSERT_NE(nullptr, selvo);
    uint8_t byte = 0;
    uint32_t length = 1;
    EXPECT_EQ(kZtDMErrDeviceRead, selvo->Read(0x1000, &byte, &length));
}

// Only service 2 opens the command layer: pinged once on its first
// acquisition, closed after its last release; use counts follow every
// acquisition and release and never go below 0.
TEST_F(ZtRavoControlTest, LinkOpensWithTheAudioServiceAndUseCountsFollow)
{
    Plug();
    ZtRavoControl control(kName, 0);
    uint32_t code = 1;
    for (uint32_t id : {kZtServiceSelvo, kZtServiceDirectMidi, kZtServiceSPFactory, kZtServiceASIO, kZtServiceDebug}) {
        ASSERT_NE(nullptr, control.AcquireService(id, &code)) << id;
        EXPECT_EQ(kZtDMOK, code);
    }
    EXPECT_EQ(0u, Pings());
    EXPECT_EQ(0, control.GetLinkOpenCount());
    ZtBaseService* audio = control.AcquireService(kZtServicePLAudio, &code);
    EXPECT_EQ(kZtDMOK, code);
    EXPECT_EQ(static_cast<ZtBaseService*>(static_cast<ZtPLAudioService*>(&control)), audio);
    EXPECT_EQ(audio, control.AcquireService(kZtServicePLAudio, &code));
    EXPECT_EQ(1u, Pings());
    EXPECT_EQ(2, control.GetLinkOpenCount());
    EXPECT_EQ(2, control.GetUseCount(kZtServicePLAudio));

    ExpectReleaseSteps(control, {
                                    {kZtServiceSelvo, 2, 0},
                                    {kZtServiceDirectMidi, 2, 0},
                                    {kZtServiceSPFactory, 2, 0},
                                    {kZtServiceASIO, 2, 0},
                                    {kZtServiceDebug, 2, 0},
                                    {kZtServicePLAudio, 1, 1},
                                    {kZtServicePLAudio, 0, 0},
                                    {kZtServicePLAudio, 0, 0},
                                    {kZtServiceSelvo, 0, 0},
                                });
    // Closed after the last release: the next acquisition pings again.
    ASSERT_NE(nullptr, control.AcquireService(kZtServicePLAudio, &code));
    EXPECT_EQ(2u, Pings());
    control.ReleaseService(kZtServicePLAudio);
}

// A failing ping is retried up to 20 times, each failure traced; the
// service is handed out even when no ping answered.
TEST_F(ZtRavoControlTest, PingIsRetriedUntilItAnswers)
{
    Plug();
    zttest::ExpectPingRetries(
        fScript, [] { return new ZtRavoControl(kName, 0); }, kZtServicePLAudio);
}

// Registers, firmware and serial through the register service, which has
// a transport of its own and opens nothing of the controller's.
TEST_F(ZtRavoControlTest, RegistersFirmwareAndSerial)
{
    Plug();
    ZtRavoControl control(kName, 0);
    auto* selvo = static_cast<ZtSelvoService*>(control.AcquireService(kZtServiceSelvo, nullptr));
    ASSERT_NE(nullptr, selvo);
    const uint8_t data[3] = {0x11, 0x22, 0x33};
    uint32_t length = 3;
    EXPECT_EQ(kZtDMOK, selvo->Write(0x1234, data, &length));
    EXPECT_EQ((std::vector<uint8_t>{0x11, 0x22, 0x33}), fScript.Registers(0x1234, 3));
    uint8_t read[8] = {0};
    length = 2;
    EXPECT_EQ(kZtDMOK, selvo->Read(0x1235, read, &length));
    EXPECT_EQ(2u, length);
    EXPECT_EQ(0x22, read[0]);
    EXPECT_EQ(0x33, read[1]);
    const auto registerRequests = Commands(0xA1);
    ASSERT_EQ(2u, registerRequests.size());
    EXPECT_EQ(32u, registerRequests[0].input.size());
    EXPECT_EQ(0x04, registerRequests[0].input[1]);
    EXPECT_EQ(0x81, registerRequests[1].input[1]);

    // Bad arguments: no request.
    fScript.ClearRecords();
    length = 9;
    EXPECT_EQ(kZtDMErrBadArgument, selvo->Read(0x1000, read, &length));
    EXPECT_EQ(kZtDMErrBadArgument, selvo->Write(0x1000, data, &length));
    length = 1;
    EXPECT_EQ(kZtDMErrBadArgument, selvo->Read(0x1000, nullptr, &length));
    EXPECT_EQ(kZtDMErrBadArgument, selvo->Read(0x1000, read, nullptr));
    EXPECT_EQ(kZtDMErrBadArgument, selvo->GetFirmwareVersion(nullptr));
    EXPECT_EQ(kZtDMErrBadArgument, selvo->GetFirmwareStatus(nullptr));
    EXPECT_TRUE(fScript.Requests().empty());
    uint16_t word = 0;
    EXPECT_EQ(kZtDMErrNotImplemented, selvo->GetInfoWord24(&word));
    EXPECT_EQ(kZtDMErrNotImplemented, selvo->GetInfoWord25(&word));
    EXPECT_EQ(kZtDMErrNotImplemented, selvo->Reserved());

    // Serial: the register's four bytes, little-endian, without acquiring
    // service 0 or opening the link.
    control.ReleaseService(kZtServiceSelvo);
    fScript.SetRegisters(ZtRavoControl::kSerialRegister, {0x78, 0x56, 0x34, 0x12});
    char text[9] = "xxxxxxxx";
    EXPECT_EQ(kZtDMOK, control.GetSerialNumberText(text));
    EXPECT_STREQ("12345678", text);
    fScript.SetRegisters(ZtRavoControl::kSerialRegister, {0x0A, 0x00, 0xCD, 0xAB});
    EXPECT_EQ(kZtDMOK, control.GetSerialNumberText(text));
    EXPECT_STREQ("ABCD000A", text);
    EXPECT_EQ(0, control.GetUseCount(kZtServiceSelvo));
    EXPECT_EQ(0, control.GetLinkOpenCount());
    EXPECT_EQ(kZtDMErrBadArgument, control.GetSerialNumberText(nullptr));

    // Firmware: status byte 2; version bytes 0-1 little-endian, or the
    // version register for firmware 1D 10.
    struct Row {
        std::vector<uint8_t> answer;
        uint16_t version;
        uint8_t status;
        size_t registerReads;
    };
    fScript.SetRegisters(ZtRavoSelvoSvcImpl::kVersionRegister, {0x34, 0x12});
    const Row rows[] = {
        {{0x03, 0x02, 0x07}, 0x0203, 7, 0},
        {{0x1D, 0x10, 0x01}, 0x1234, 1, 1},
        {{0x10, 0x1D, 0x00}, 0x1D10, 0, 0},
    };
    selvo = static_cast<ZtSelvoService*>(control.AcquireService(kZtServiceSelvo, nullptr));
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << std::hex << int(row.answer[0]) << " " << int(row.answer[1]));
        fScript.ClearRecords();
        fScript.SetAnswer(devcmd::kIoctlCommand, 0xA1, 0x80, DeviceCommandAnswer().Bytes(0, row.answer).Returned(3));
        uint16_t version = 0;
        uint8_t status = 0xFF;
        EXPECT_EQ(kZtDMOK, selvo->GetFirmwareVersion(&version));
        EXPECT_EQ(row.version, version);
        EXPECT_EQ(kZtDMOK, selvo->GetFirmwareStatus(&status));
        EXPECT_EQ(row.status, status);
        const auto queries = Commands(0xA1, 0x80);
        ASSERT_EQ(2u, queries.size());
        EXPECT_EQ(3u, queries[0].input.size());
        EXPECT_EQ(row.registerReads, Commands(0xA1, 0x81).size());
    }
    // A short answer or a failed query fails, logged at level 2.
    for (const DeviceCommandAnswer& answer :
         {DeviceCommandAnswer().Bytes(0, {0x03, 0x02}).Returned(2), DeviceCommandAnswer().Fail(31)}) {
        fScript.SetAnswer(devcmd::kIoctlCommand, 0xA1, 0x80, answer);
        uint16_t version = 0xFFFF;
        uint8_t status = 0xFF;
        EXPECT_EQ(kZtDMErrDeviceRead, selvo->GetFirmwareVersion(&version));
        EXPECT_EQ(0, version);
        EXPECT_EQ(kZtDMErrDeviceRead, selvo->GetFirmwareStatus(&status));
        EXPECT_EQ(0, status);
    }
    const std::vector<std::string> lines = fLog.Get();
    EXPECT_EQ(2, std::count(lines.begin(), lines.end(), "2:Error reading VelkRavo firmware version.\n"));
    EXPECT_EQ(2, std::count(lines.begin(), lines.end(), "2:Error reading VelkRavo firmware status.\n"));
    // Firmware 1D 10 whose version register cannot be read.
    fScript.ClearAnswers();
    fScript.SetAnswer(devcmd::kIoctlCommand, 0xA1, 0x80, DeviceCommandAnswer().Bytes(0, {0x1D, 0x10, 0}).Returned(3));
    fScript.SetAnswer(devcmd::kIoctlCommand, 0xA1, 0x81, DeviceCommandAnswer().Fail(31));
    uint16_t version = 0xFFFF;
    EXPECT_EQ(kZtDMErrDeviceRead, selvo->GetFirmwareVersion(&version));
    EXPECT_EQ(0, version);
    control.ReleaseService(kZtServiceSelvo);

    // Without the device every request fails; a later one finds it again.
    fScript.ClearAnswers();
    fKs.Unplug();
    length = 3;
    EXPECT_EQ(kZtDMErrDeviceRead, selvo->Read(0x2000, read, &length));
    EXPECT_EQ(kZtDMErrDeviceWrite, selvo->Write(0x2000, data, &length));
    EXPECT_EQ(kZtDMErrDeviceRead, selvo->GetFirmwareVersion(&version));
    EXPECT_EQ(kZtDMErrDeviceRead, control.GetSerialNumberText(text));
    EXPECT_STREQ("", text);
    Plug();
    fScript.SetRegisters(0x2000, {0x5A});
    length = 1;
    EXPECT_EQ(kZtDMOK, selvo->Read(0x2000, read, &length));
    EXPECT_EQ(0x5A, read[0]);
}

// Each audio command reaches the device and fails with its code:
// kZtDMErrCommandFailed for classes 8 and 9, else kZtDMErrOperationFailed.
TEST_F(ZtRavoControlTest, AudioCommandsAndTheirFailureCodes)
{
    Plug();
    ZtRavoControl control(kName, 0);
    ASSERT_NE(nullptr, control.AcquireService(kZtServicePLAudio, nullptr));
    ZtStreamFormat format;
    format.sampleRate = 48000.0f;
    format.bitsPerSample = 24;
    uint8_t value = 0;
    uint32_t setting = 0;
    uint8_t download[16] = {1, 2, 3};
    struct Row {
        const char* name;
        int cls;
        int cmd;
        uint32_t failure;
        std::function<uint32_t()> call;
    };
    const Row rows[] = {
        {"SendCommand8", 8, 8, kZtDMErrCommandFailed, [&] { return control.SendCommand8(8, 1); }},
        {"SendCommand9", 9, 0, kZtDMErrCommandFailed, [&] { return control.SendCommand9(); }},
        {"GetStreamFormat", 3, 0x8B, kZtDMErrOperationFailed, [&] { return control.GetStreamFormat(&format); }},
        {"DownloadData", 0x0A, 0xA7, kZtDMErrOperationFailed,
         [&] { return control.DownloadData(download, sizeof(download)); }},
        {"GetBufferSetting", 3, 0x8A, kZtDMErrOperationFailed, [&] { return control.GetBufferSetting(&setting); }},
        {"SetBufferSetting", 3, 0x0A, kZtDMErrOperationFailed, [&] { return control.SetBufferSetting(4); }},
        {"SetSwitch", 3, 0x26, kZtDMErrOperationFailed, [&] { return control.SetSwitch(1, 0); }},
        {"SetValue", 3, 0x38, kZtDMErrOperationFailed, [&] { return control.SetValue(1, 1); }},
        {"GetValue", 3, 0xB1, kZtDMErrOperationFailed, [&] { return control.GetValue(&value, 0); }},
        {"SetValue2", 3, 0x3A, kZtDMErrOperationFailed, [&] { return control.SetValue2(1, 0); }},
        {"SetStreamFormat", 3, 0x3C, kZtDMErrOperationFailed, [&] { return control.SetStreamFormat(&format); }},
        {"GetStreamFormat2", 3, 0xBC, kZtDMErrOperationFailed, [&] { return control.GetStreamFormat2(&format); }},
        {"SetFlag", 3, 0x3D, kZtDMErrOperationFailed, [&] { return control.SetFlag(1); }},
        {"GetFlagBD", 3, 0xBD, kZtDMErrOperationFailed, [&] { return control.GetFlagBD(&value); }},
        {"GetFlagC0", 3, 0xC0, kZtDMErrOperationFailed, [&] { return control.GetFlagC0(&value); }},
        {"GetFlagC1", 3, 0xC1, kZtDMErrOperationFailed, [&] { return control.GetFlagC1(&value); }},
    };
    // The buffer setting the driver answers must be 1 to 20.
    fScript.SetAnswer(devcmd::kIoctlCommand, 3, 0x8A, DeviceCommandAnswer().Word(4, 4).Returned(32));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fScript.ClearRecords();
        EXPECT_EQ(kZtDMOK, row.call());
        EXPECT_FALSE(Commands(row.cls, row.cmd).empty());
        fScript.SetAnswer(devcmd::kIoctlCommand, row.cls, row.cmd, DeviceCommandAnswer().Fail(31), 1);
        EXPECT_EQ(row.failure, row.call());
    }
    fScript.ClearAnswers();
    EXPECT_EQ(kZtDMErrBadArgument, control.GetStreamFormat(nullptr));
    EXPECT_EQ(kZtDMErrBadArgument, control.SetStreamFormat(nullptr));
    EXPECT_EQ(kZtDMErrBadArgument, control.GetStreamFormat2(nullptr));
    EXPECT_EQ(kZtDMErrBadArgument, control.DownloadData(nullptr, 4));
    EXPECT_EQ(kZtDMErrBadArgument, control.DownloadData(download, 0));
    float time = -1.0f;
    EXPECT_EQ(kZtDMOK, control.GetTimeForSetting(4, &time));
    control.ReleaseService(kZtServicePLAudio);
}

// The driver's load: a failed query is a failure with a load of 0.0, not
// a success.
TEST_F(ZtRavoControlTest, FailedDriverLoadQueryIsReportedAsFailure)
{
    Plug();
    ZtRavoControl control(kName, 0);
    ASSERT_NE(nullptr, control.AcquireService(kZtServicePLAudio, nullptr));
    zttest::ExpectDriverLoadAndItsFailure(fScript, control);
    control.ReleaseService(kZtServicePLAudio);
    // Without the device the query fails too.
    fKs.Unplug();
    float load = -1.0f;
    EXPECT_EQ(kZtDMErrOperationFailed, control.GetDriverLoad(&load));
    EXPECT_EQ(0.0f, load);
}

// Two downloads at once, neither under the link lock.
TEST_F(ZtRavoControlTest, DownloadsOneAtATime)
{
    Plug();
    ZtRavoControl control(kName, 0);
    ASSERT_NE(nullptr, control.AcquireService(kZtServicePLAudio, nullptr));
    ExpectLargeExchangesOneAtATime(control, nullptr);
    ExpectDownloadsBesideWritesAndDownloads(control, nullptr);
    control.ReleaseService(kZtServicePLAudio);
}

// The driver load runs without the link lock while acquisitions and
// releases open and close the link.
TEST_F(ZtRavoControlTest, LookUpBesideOpenAndClose)
{
    Plug();
    ZtRavoControl control(kName, 0);
    ExpectLookUpSafeBesideOpenAndClose(control, nullptr);
}

// A driver that takes commands without answering them: the first
// acquisition pings once, set commands succeed, a reader fails.
TEST_F(ZtRavoControlTest, ADriverThatAnswersNothingIsPingedOnce)
{
    Plug();
    fScript.SetAnswer(devcmd::kIoctlCommand, -1, -1, DeviceCommandAnswer().Returned(0));
    ZtRavoControl control(kName, 0);
    uint32_t code = 1;
    ASSERT_NE(nullptr, control.AcquireService(kZtServicePLAudio, &code));
    EXPECT_EQ(kZtDMOK, code);
    EXPECT_EQ(1u, Pings());
    EXPECT_EQ(0u, Occurrences(DebugOutput(), "Driver Ping FAILED"));
    EXPECT_EQ(kZtDMOK, control.SendCommand9());
    EXPECT_EQ(kZtDMOK, control.SetSwitch(1, 0));
    EXPECT_EQ(kZtDMOK, control.SetFlag(1));
    uint8_t value = 0;
    EXPECT_EQ(kZtDMErrOperationFailed, control.GetValue(&value, 0));
    control.ReleaseService(kZtServicePLAudio);
}

// Level pairs go out as level x 65535 in double, truncated, channel 0
// then 1; a level above 0.0, NaN, or one whose scaled value does not fit
// 32 bits is refused before any request.
TEST_F(ZtRavoControlTest, LevelPairsGoOutTruncatedAndUnfitLevelsAreRefused)
{
    Plug();
    ZtRavoControl control(kName, 0);
    ASSERT_NE(nullptr, control.AcquireService(kZtServicePLAudio, nullptr));
    zttest::ExpectLevelPairsOnTheWire(fScript, control);
    // Either request failing fails the pair.
    fScript.SetAnswer(devcmd::kIoctlCommand, -1, 0x2B, DeviceCommandAnswer().Fail(31));
    EXPECT_EQ(kZtDMErrOperationFailed, control.SetLevelPair(0.0f, 0.0f, 0));
    control.ReleaseService(kZtServicePLAudio);
}

// Services 1, 5, 7, 8 and 9 acquired through the controller and used
// against the driver; direct MIDI exchanges MIDI with the unit both ways,
// its output as driver messages; each release closes what the use opened.
TEST_F(ZtRavoControlTest, KernelStreamingServicesEndToEnd)
{
    auto unit = std::make_shared<ztm::SimulatedGuitar>();
    fKs.SetUnit(unit);
    Plug();
    ZtRavoControl control(kName, kAltAppId);

    // Twice: each release closes direct MIDI's link, the next use opens
    // it again.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ExpectDirectMidiBothWays(control, ks::DirectMidiAltSet());
        EXPECT_FALSE(KsRequests(ks::DriverMessageSet(), ks::kPost).empty());
    }
    ExpectMetersFactoryAsioAndDebug(control);
    for (uint32_t id = 0; id < kZtServiceSlots; ++id)
        EXPECT_EQ(0, control.GetUseCount(id)) << id;
}

// One reply to a link set-up with the wrong size echo fails only the use
// it answered: the controller's next use of the same service sets up a new
// link and receives (meters acquired, the debug channel and direct MIDI,
// whose input needs the driver message service's link too, opened).
TEST_F(ZtRavoControlTest, InconsistentLinkSetUpReplyFailsOnlyThatUse)
{
    Plug();
    ZtRavoControl control(kName, 0);
    Received received;
    ZtMeterSystemService* meters = nullptr;
    ZtDebugService* debug = nullptr;
    ZtDirectMidiService* midi = nullptr;
    auto openMidi = [&] {
        if (!midi)
            midi = static_cast<ZtDirectMidiService*>(control.AcquireService(kZtServiceDirectMidi, nullptr));
        return midi && midi->OpenMidiIn(&Received::OnShort, &Received::OnSysex, &received) == kZtDMOK;
    };
    auto midiReceives = [&] {
        const size_t before = received.Count();
        fKs.UnitSends({0x90, 0x40, 0x7F});
        return received.WaitFor(before + 1);
    };
    auto releaseMidi = [&] {
        midi->CloseMidiIn();
        control.ReleaseService(kZtServiceDirectMidi);
        midi = nullptr;
    };
    struct Row {
        const char* name;
        ztm::GuidBytes set;
        uint32_t setUp;
        uint32_t close;
        std::function<bool()> use;
        std::function<bool()> receives;
        std::function<void()> release;
    };
    const Row rows[] = {
        {"meters", ks::MeterSet(), ks::kInitLink, ks::kCloseLink,
         [&] {
             meters = static_cast<ZtMeterSystemService*>(control.AcquireService(kZtServiceMeterSystem, nullptr));
             return meters != nullptr;
         },
         [&] {
             fKs.SendMeters({{1, -3.0f}, {1, -4.0f}});
             fKs.SendMeters({{0, 0.0f}});  // Count 1: changes nothing; written once the first was read.
             ZtMeterEntry entry;
             return fKs.WaitUntilIdle(zttest::kKsWaitMs) && meters->GetMeter(0, &entry) == kZtDMOK &&
                    entry.level == -3.0f;
         },
         [&] { control.ReleaseService(kZtServiceMeterSystem); }},
        {"debug", ks::DebugSet(), ks::kInitLink, ks::kCloseLink,
         [&] {
             if (!debug)
                 debug = static_cast<ZtDebugService*>(control.AcquireService(kZtServiceDebug, nullptr));
             return debug && debug->Open(&OnDebugBlock) == kZtDMOK;
         },
         [&] {
             fKs.SendDebugBlock({9, 8});
             return fHeard.WaitFor(1) && fHeard.Blocks().back() == std::vector<uint8_t>{9, 8};
         },
         [&] { control.ReleaseService(kZtServiceDebug); }},
        // First: the driver message service stays open once direct MIDI opened it.
        {"direct MIDI's driver messages", ks::DriverMessageSet(), ks::kInitLink2, ks::kCloseLink2, openMidi,
         midiReceives, releaseMidi},
        {"direct MIDI", ks::DirectMidiSet(), ks::kInitLink, ks::kCloseLink, openMidi, midiReceives, releaseMidi},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fKs.InjectFault(KsFault::WrongSizeEcho, int(row.setUp), 1, row.set);
        EXPECT_FALSE(row.use());
        EXPECT_EQ(1u, KsRequests(row.set, int(row.close)).size());  // Closed toward the driver.
        ASSERT_TRUE(row.use());
        EXPECT_TRUE(row.receives());
        row.release();
        fKs.ClearFaults();
        fKs.ClearRecords();
    }
}

// Teardown closes the driver message service, whose link thread calls
// direct MIDI's listener, before direct MIDI goes.
TEST_F(ZtRavoControlTest, TeardownClosesDriverMessagesBeforeTheirListenersGo)
{
    Plug();
    ExpectDriverMessagesCloseBeforeDirectMidi([] { return new ZtRavoControl(kName, 0); });
}

// Teardown with every service in use while the unit streams MIDI, meters
// and debug blocks in: no call reaches a service that went (ASan, TSan).
TEST_F(ZtRavoControlTest, TeardownWithServicesInUse)
{
    Plug();
    TeardownWithServicesInUse(
        [] { return new ZtRavoControl(kName, 0); },
        {kZtServiceSelvo, kZtServicePLAudio, kZtServiceMeterSystem, kZtServiceSPFactory, kZtServiceASIO}, [] {});
}

}  // namespace
