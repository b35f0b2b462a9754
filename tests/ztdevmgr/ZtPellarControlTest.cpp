// ZtPellarControlTest.cpp (host only): the guitar-interface controller on the
// older audio driver against the simulated "\\.\PCI860" and the device's
// kernel-streaming driver: supported services, link name, the command
// layer's open count and pings, register, firmware and serial reads, the
// audio-control and signal-processing commands, direct MIDI and meters
// end to end, and teardown with services open.
#include <gtest/gtest.h>

#include <ztmachine/Machine.h>
#include <ztmachine/peers/KsAudioDriver.h>
#include <ztmachine/peers/Pci860Driver.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "DeviceCommandRecords.h"
#include "FreshMachine.h"
#include "ztdmtrace.h"
#include "ztdmwire.h"
#include "ztkmsgclient.h"
#include "ztpellarcontrol.h"

namespace {

using ztm::DeviceCommandAnswer;
namespace devcmd = ztm::devcmd;
namespace ks = ztm::ks;

const uint32_t kErrorNotConnected = 1167;  // ERROR_DEVICE_NOT_CONNECTED

using zttest::LogLines;
using zttest::Occurrences;

// Fixture built on FreshMachine that owns a simulated older driver and its command script
// (fDriver, fScript) and a simulated kernel-streaming driver (fKs), and captures the device
// manager's log lines in fLog. Tests that need a kernel-streaming device plug one through
// PlugKsDevice.
class ZtPellarControlTest : public zttest::FreshMachine {
protected:
    void SetUp() override
    {
        // Routes the device manager's log into fLog so tests can compare exact lines, whose text
        // starts with a level prefix such as "2:".
        SetDMLogSink(&LogLines::Sink, &fLog);
        // Empties the machine's debug output first, so text counted later, such as the destructor
        // trace, can only come from this test.
        ztm::Machine::Get().ClearDebugOutput();
    }
    // Detaches the sink before fLog is destroyed with the fixture, so nothing logged after the
    // test can write into it.
    void TearDown() override { SetDMLogSink(nullptr, nullptr); }

    // The kernel-streaming driver of the product, found by its link name.
    void PlugKsDevice(uint16_t productId)
    {
        // The buffer is sized by the controller's own kNameSize, and BuildLinkName fills it with
        // the same name the controller derives for this product id. The device is therefore
        // plugged under exactly the name the controller looks for.
        char name[ZtPellarControl::kNameSize];
        ZtPellarControl::BuildLinkName(productId, name);
        ztm::UsbNodeSpec spec;
        spec.productId = productId;
        spec.description = name;
        fKs.Plug(spec);
    }

    // Requests of the older driver: I/O control code and the first two bytes.
    std::vector<ztm::DeviceCommandRecord> Commands(int cls, int cmd = -1)
    {
        // cls selects requests by their first byte and cmd by their second; the default cmd of -1
        // is handed on unchanged, and Pings relies on that to take every class-0x01 request.
        return zttest::CommandsOf(fScript, cls, cmd);
    }
    // Counts the ping requests recorded since the script's records were last cleared.
    size_t Pings() { return Commands(0x01).size(); }
    // Keeps every recorded kernel-streaming request whose property set and id both match, in the
    // order the driver received them.
    std::vector<ztm::KsRequestRecord> KsRequests(const ztm::GuidBytes& set, uint32_t id)
    {
        std::vector<ztm::KsRequestRecord> out;
        for (const auto& r : fKs.Requests())
            if (r.set == set && r.id == id)
                out.push_back(r);
        return out;
    }
    static std::string DebugOutput() { return ztm::Machine::Get().DebugOutput(); }

    // fScript is a reference bound to fDriver's script at construction, so fDriver has to stay
    // declared before it.
    ztm::Pci860Driver fDriver;
    ztm::DeviceCommandScript& fScript = fDriver.Commands();
    ztm::KsAudioDriver fKs;
    LogLines fLog;
};

TEST_F(ZtPellarControlTest, SupportedServicesDependOnTheProduct)
{
    // Each row pairs a product id with the service ids it hands out; ids 0 to 15 are checked
    // against the list.
    struct Row {
        uint16_t productId;
        std::vector<uint32_t> supported;
    };
    const Row rows[] = {
        {0x4750, {0, 1, 2, 3, 5}},
        {0x4141, {0, 1, 2, 3, 4, 5, 6}},
        {0x4142, {0, 1, 2, 3, 4, 5, 6}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.productId);
        ZtPellarControl control(row.productId);
        for (uint32_t id = 0; id < 16; ++id) {
            const bool expected = std::find(row.supported.begin(), row.supported.end(), id) != row.supported.end();
            EXPECT_EQ(expected, control.IsServiceSupported(id)) << "service " << id;
        }
        uint32_t code = 0;
        // The first id the product lacks shows that an unsupported acquisition returns null and
        // sets the code: 4 for product 0x4750, whose list skips 4, and 7 for the two others.
        EXPECT_EQ(nullptr, control.AcquireService(row.productId == 0x4750 ? 4 : 7, &code));
        EXPECT_EQ(kZtDMErrServiceUnavailable, code);
    }
}

TEST_F(ZtPellarControlTest, LinkNameByProduct)
{
    struct Row {
        uint16_t productId;
        const char* name;
    };
    // Four products have fixed names. For 0x4151 only the "Zantro " prefix is checked, and 0x4143
    // must give an empty name.
    const Row rows[] = {{0x4750, "Pellarin"},
                        {0x4141, "Zantro Kivel Two"},
                        {0x4142, "Zantro Kivel Four"},
                        {0x4150, "Zantro Kivel Rack"},
                        {0x4151, nullptr},
                        {0x4143, ""}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.productId);
        ZtPellarControl control(row.productId);
        // A null name in the row means only the first 7 characters, "Zantro ", are compared.
        if (row.name)
            EXPECT_STREQ(row.name, control.GetLinkName());
        else
            EXPECT_EQ(0, std::strncmp("Zantro ", control.GetLinkName(), 7));
    }
}

// The link opens and is pinged on the first acquisition of a service that
// uses it and closes on the last release; use counts follow.
TEST_F(ZtPellarControlTest, LinkOpensOnceAcrossServicesAndUseCountsFollow)
{
    ZtPellarControl control(0x4141);
    uint32_t code = 1;
    // The returned pointer is the controller itself seen as ZtSelvoService, so the comparison that
    // follows casts through that base to reach the same address.
    ZtBaseService* selvo = control.AcquireService(kZtServiceSelvo, &code);
    EXPECT_EQ(kZtDMOK, code);
    EXPECT_EQ(static_cast<ZtBaseService*>(static_cast<ZtSelvoService*>(&control)), selvo);
    // A second acquisition of the same service returns the same pointer and raises its use count;
    // no new service object is built.
    EXPECT_EQ(selvo, control.AcquireService(kZtServiceSelvo, &code));
    ASSERT_NE(nullptr, control.AcquireService(kZtServicePLAudio, &code));
    ASSERT_NE(nullptr, control.AcquireService(kZtServiceKEv, &code));
    // Four acquisitions over three services cost one open, one open file and one ping. The link
    // count is 4, one per acquisition, and Selvo's use count is 2.
    EXPECT_EQ(1u, fDriver.Opens());
    EXPECT_EQ(1u, fDriver.OpenFiles());
    EXPECT_EQ(1u, Pings());
    // Pins the code the open handed to the older driver's script.
    EXPECT_EQ(0x200000u, fScript.ProxyCode());
    EXPECT_EQ(4, control.GetLinkOpenCount());
    EXPECT_EQ(2, control.GetUseCount(kZtServiceSelvo));
    EXPECT_EQ(1, control.GetUseCount(kZtServicePLAudio));

    // Each step releases one service and gives the link count, Selvo's use count and the open-file
    // count that must follow. Traced: the link count goes 4, 3, 2, 1, 0, and the file closes only
    // at the step where it reaches 0.
    struct Step {
        uint32_t release;
        int32_t linkCount;
        int32_t selvoUses;
        uint32_t openFiles;
    };
    const Step steps[] = {
        {kZtServiceSelvo, 3, 1, 1},
        {kZtServicePLAudio, 2, 1, 1},
        {kZtServiceKEv, 1, 1, 1},
        {kZtServiceSelvo, 0, 0, 0},
        // Releasing again changes nothing and never goes below 0.
        {kZtServiceSelvo, 0, 0, 0},
    };
    for (const Step& step : steps) {
        // A release returns 0 even when nothing is held, as the last step shows.
        EXPECT_EQ(0u, control.ReleaseService(step.release));
        EXPECT_EQ(step.linkCount, control.GetLinkOpenCount());
        EXPECT_EQ(step.selvoUses, control.GetUseCount(kZtServiceSelvo));
        EXPECT_EQ(step.openFiles, fDriver.OpenFiles());
    }
    // A new acquisition opens and pings again.
    ASSERT_NE(nullptr, control.AcquireService(kZtServiceSP, &code));
    // Both counters reach 2: after the full close, the next acquisition goes through the
    // open-and-ping path again.
    EXPECT_EQ(2u, fDriver.Opens());
    EXPECT_EQ(2u, Pings());
    control.ReleaseService(kZtServiceSP);
}

// Failed pings are retried up to 20 times, each traced; the service is
// handed out whatever the pings gave.
TEST_F(ZtPellarControlTest, PingIsRetriedUntilItAnswers)
{
    // The shared helper drives the failing and answering pings through the script. The factory
    // gives it a fresh controller for product 0x4750, and SP is the service it acquires.
    zttest::ExpectPingRetries(
        fScript, [] { return new ZtPellarControl(0x4750); }, kZtServiceSP);
}

TEST_F(ZtPellarControlTest, AcquisitionFailsWhenTheOlderDriverIsAbsent)
{
    // Taking the older driver away makes every attempt to open its link fail.
    fDriver.Remove();
    ZtPellarControl control(0x4141);
    // Both services need the older driver's link. Each failed acquisition leaves the link count
    // and the service's use count at 0, so a failure is never counted as a use.
    for (uint32_t id : {kZtServicePLAudio, kZtServiceSelvo}) {
        uint32_t code = 0;
        EXPECT_EQ(nullptr, control.AcquireService(id, &code));
        EXPECT_EQ(kZtDMErrLinkOpenFailed, code);
        EXPECT_EQ(0, control.GetLinkOpenCount());
        EXPECT_EQ(0, control.GetUseCount(id));
    }
    // Without an open link no ping is ever sent.
    EXPECT_EQ(0u, Pings());
    const std::vector<std::string> lines = fLog.Get();
    // One log line per failed acquisition; only the first line's text is checked.
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("2:ZtPLControl open failed when acquiring service.\n", lines[0]);
    // Without the driver a serial number cannot be read.
    char text[9] = "x";
    EXPECT_EQ(kZtDMErrLinkOpenFailed, control.GetSerialNumberText(text));
    EXPECT_STREQ("", text);
}

TEST_F(ZtPellarControlTest, RegistersReachTheOlderDriver)
{
    ZtPellarControl control(0x4141);
    // A null code pointer is accepted by AcquireService.
    ZtSelvoService* selvo = static_cast<ZtSelvoService*>(control.AcquireService(kZtServiceSelvo, nullptr));
    ASSERT_NE(nullptr, selvo);
    const uint8_t data[3] = {0x11, 0x22, 0x33};
    uint32_t length = 3;
    EXPECT_EQ(kZtDMOK, selvo->Write(0x1234, data, &length));
    // The script keeps written bytes by register address, so the write is read back from there.
    EXPECT_EQ((std::vector<uint8_t>{0x11, 0x22, 0x33}), fScript.Registers(0x1234, 3));
    fScript.SetRegisters(0x2000, {1, 2, 3, 4, 5, 6, 7, 8});
    uint8_t read[8] = {0};
    length = 8;
    EXPECT_EQ(kZtDMOK, selvo->Read(0x2000, read, &length));
    EXPECT_EQ(0, std::memcmp(read, "\x01\x02\x03\x04\x05\x06\x07\x08", 8));

    // Bad arguments send nothing.
    fScript.ClearRecords();
    // 9 is the first refused length. A null length and a null data pointer are refused as well,
    // and the empty request list below shows that none of the four calls reached the driver.
    length = 9;
    EXPECT_EQ(kZtDMErrBadArgument, selvo->Read(0x2000, read, &length));
    EXPECT_EQ(kZtDMErrBadArgument, selvo->Write(0x2000, data, &length));
    EXPECT_EQ(kZtDMErrBadArgument, selvo->Read(0x2000, read, nullptr));
    length = 2;
    EXPECT_EQ(kZtDMErrBadArgument, selvo->Read(0x2000, nullptr, &length));
    EXPECT_TRUE(fScript.Requests().empty());
    // A length above 8 is reported (debug configuration), a null data not.
    const auto boxes = ztm::Machine::Get().MessageBoxes();
    // Three boxes are raised, but only the texts of the first two are checked here.
    ASSERT_EQ(3u, boxes.size());
    EXPECT_NE(std::string::npos, boxes[0].text.find("Read length must be 8 or below here"));
    EXPECT_NE(std::string::npos, boxes[1].text.find("Write length must be 8 or below here"));

    // A failing request.
    fScript.SetAnswer(devcmd::kIoctlCommand, 0xA1, -1, DeviceCommandAnswer().Fail(31));
    EXPECT_EQ(kZtDMErrDeviceRead, selvo->Read(0x2000, read, &length));
    EXPECT_EQ(kZtDMErrDeviceWrite, selvo->Write(0x2000, data, &length));
    // selvo still points at the controller after the release, so the call is valid; it fails
    // because the link is closed.
    control.ReleaseService(kZtServiceSelvo);
    // With the link closed, requests fail.
    EXPECT_EQ(kZtDMErrDeviceRead, selvo->Read(0x2000, read, &length));
}

TEST_F(ZtPellarControlTest, SerialNumberIsTheRegisterInHexadecimal)
{
    struct Row {
        std::vector<uint8_t> bytes;
        const char* text;
    };
    // The four register bytes are taken little-endian and printed as eight upper-case hex digits.
    // For example, 78 56 34 12 becomes 0x12345678 and prints as "12345678", and 0A 00 00 00 prints
    // as "0000000A".
    const Row rows[] = {
        {{0x78, 0x56, 0x34, 0x12}, "12345678"}, {{0x0A, 0, 0, 0}, "0000000A"}, {{0xFF, 0xFF, 0xFF, 0xFF}, "FFFFFFFF"}};
    ZtPellarControl control(0x4750);
    for (const Row& row : rows) {
        fScript.SetRegisters(ZtPellarControl::kSerialRegister, row.bytes);
        // Nine bytes hold eight digits and the terminator. They are filled with 'x' so that a
        // missing terminator would break the string comparison.
        char text[9];
        std::memset(text, 'x', sizeof(text));
        EXPECT_EQ(kZtDMOK, control.GetSerialNumberText(text));
        EXPECT_STREQ(row.text, text);
    }
    // Service 0 is released again each time.
    EXPECT_EQ(0, control.GetUseCount(kZtServiceSelvo));
    EXPECT_EQ(0u, fDriver.OpenFiles());
    EXPECT_EQ(kZtDMErrBadArgument, control.GetSerialNumberText(nullptr));
    // A failed read leaves an empty text.
    fScript.SetAnswer(devcmd::kIoctlCommand, 0xA1, 0x81, DeviceCommandAnswer().Fail(31));
    char text[9] = "x";
    EXPECT_EQ(kZtDMErrDeviceRead, control.GetSerialNumberText(text));
    EXPECT_STREQ("", text);
}

TEST_F(ZtPellarControlTest, FirmwareQueryReadsVersionAndStatus)
{
    ZtPellarControl control(0x4141);
    ASSERT_NE(nullptr, control.AcquireService(kZtServiceSelvo, nullptr));
    // The 3-byte answer carries the version little-endian in bytes 0 and 1 (34 12 gives 0x1234)
    // and the status in byte 2 (7).
    fScript.SetAnswer(devcmd::kIoctlCommand, 0xA1, 0x80,
                      DeviceCommandAnswer().Bytes(0, {0x34, 0x12, 0x07}).Returned(3));
    fScript.ClearRecords();
    uint16_t version = 0;
    uint8_t status = 0;
    EXPECT_EQ(kZtDMOK, control.GetFirmwareVersion(&version));
    EXPECT_EQ(0x1234, version);
    EXPECT_EQ(kZtDMOK, control.GetFirmwareStatus(&status));
    EXPECT_EQ(7, status);
    // Each getter sends its own query: 3 input bytes, with 3 bytes asked back.
    const auto sent = Commands(0xA1, 0x80);
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ(3u, sent[0].input.size());
    EXPECT_EQ(3u, sent[0].outputLength);

    // A short answer or a failed request: 0, a log line and a read error.
    struct Row {
        DeviceCommandAnswer answer;
    };
    // The first answer returns 2 of the 3 bytes; the second fails outright with error 31. Both
    // must zero the output and report a read error.
    const Row rows[] = {{DeviceCommandAnswer().Bytes(0, {0x34, 0x12, 0x07}).Returned(2)},
                        {DeviceCommandAnswer().Fail(31)}};
    for (const Row& row : rows) {
        fScript.SetAnswer(devcmd::kIoctlCommand, 0xA1, 0x80, row.answer);
        version = 0xFFFF;
        status = 0xFF;
        EXPECT_EQ(kZtDMErrDeviceRead, control.GetFirmwareVersion(&version));
        EXPECT_EQ(0, version);
        EXPECT_EQ(kZtDMErrDeviceRead, control.GetFirmwareStatus(&status));
        EXPECT_EQ(0, status);
    }
    const std::vector<std::string> lines = fLog.Get();
    // Four lines: a version line and a status line for each of the two rows.
    ASSERT_EQ(4u, lines.size());
    EXPECT_EQ("2:Error reading Pellarin firmware version.\n", lines[0]);
    EXPECT_EQ("2:Error reading Pellarin firmware status.\n", lines[1]);
    control.ReleaseService(kZtServiceSelvo);
}

// Levels go out as level x 65535 in double, truncated; a level above 0.0,
// NaN, or one whose scaled value does not fit 32 bits is refused before
// any request.
TEST_F(ZtPellarControlTest, LevelPairsGoOutTruncatedAndUnfitLevelsAreRefused)
{
    ZtPellarControl control(0x4141);
    ASSERT_NE(nullptr, control.AcquireService(kZtServicePLAudio, nullptr));
    // The helper checks the scaled values on the wire. Following the rule stated above, a level of
    // -0.5 becomes -32767.5 in double, and truncation gives -32767.
    zttest::ExpectLevelPairsOnTheWire(fScript, control);
    // Either request failing fails the pair.
    fScript.SetAnswer(devcmd::kIoctlCommand, -1, 0x2B, DeviceCommandAnswer().Fail(31));
    EXPECT_EQ(kZtDMErrOperationFailed, control.SetLevelPair(0.0f, 0.0f, 0));
    control.ReleaseService(kZtServicePLAudio);
}

TEST_F(ZtPellarControlTest, FailedDriverLoadQueryIsReportedAsFailure)
{
    ZtPellarControl control(0x4141);
    ASSERT_NE(nullptr, control.AcquireService(kZtServicePLAudio, nullptr));
    // The helper checks the load first against a working query and then against a failing one.
    zttest::ExpectDriverLoadAndItsFailure(fScript, control);
    control.ReleaseService(kZtServicePLAudio);
    // With the link closed the query fails too.
    float load = -1.0f;
    // With the link closed, the query fails in the same way as a failed request.
    EXPECT_EQ(kZtDMErrOperationFailed, control.GetDriverLoad(&load));
}

TEST_F(ZtPellarControlTest, CommandsAndTheirFailureCodes)
{
    ZtPellarControl control(0x4141);
    ASSERT_NE(nullptr, control.AcquireService(kZtServicePLAudio, nullptr));
    ZtStreamFormat format;
    uint8_t value = 0;
    uint32_t setting = 0;
    // Succeeding against the echoing driver.
    EXPECT_EQ(kZtDMOK, control.SendCommand8(1, 2));
    EXPECT_EQ(kZtDMOK, control.SendCommand9());
    EXPECT_EQ(kZtDMOK, control.SetSwitch(1, 0));
    EXPECT_EQ(kZtDMOK, control.SetConfigA9(3));
    EXPECT_EQ(kZtDMOK, control.SetConfigB3(3, 4));
    float time = -1.0f;
    EXPECT_EQ(kZtDMOK, control.GetTimeForSetting(4, &time));
    // A null output is refused even when the setting itself is valid.
    EXPECT_EQ(kZtDMErrBadArgument, control.GetTimeForSetting(4, nullptr));
    // Everything failing.
    fScript.SetAnswer(devcmd::kIoctlCommand, -1, -1, DeviceCommandAnswer().Fail(31));
    fScript.SetAnswer(devcmd::kIoctlParameter, -1, -1, DeviceCommandAnswer().Fail(31));
    EXPECT_EQ(kZtDMErrCommandFailed, control.SendCommand8(1, 2));
    EXPECT_EQ(kZtDMErrCommandFailed, control.SendCommand9());
    EXPECT_EQ(kZtDMErrOperationFailed, control.GetStreamFormat(&format));
    EXPECT_EQ(kZtDMErrOperationFailed, control.GetBufferSetting(&setting));
    EXPECT_EQ(kZtDMErrOperationFailed, control.SetBufferSetting(4));
    EXPECT_EQ(kZtDMErrOperationFailed, control.SetSwitch(1, 0));
    EXPECT_EQ(kZtDMErrOperationFailed, control.SetValue(1, 0));
    EXPECT_EQ(kZtDMErrOperationFailed, control.GetValue(&value, 0));
    EXPECT_EQ(kZtDMErrOperationFailed, control.SetValue2(1, 0));
    EXPECT_EQ(kZtDMErrOperationFailed, control.SetConfigA9(1));
    EXPECT_EQ(kZtDMErrOperationFailed, control.SetConfigB2(1));
    EXPECT_EQ(kZtDMErrOperationFailed, control.SetConfigB3(1, 2));
    // The buffer time needs the stream format: none read gives 0.0.
    EXPECT_EQ(kZtDMOK, control.GetTimeForSetting(4, &time));
    EXPECT_EQ(0.0f, time);
    uint8_t data[4] = {1, 2, 3, 4};
    EXPECT_EQ(kZtDMErrOperationFailed, control.DownloadData(data, sizeof(data)));
    // With every request failing, both signal-processing writes return 5, a value the test pins
    // rather than a failure code.
    EXPECT_EQ(5u, control.WriteSPValues(1, 2));
    EXPECT_EQ(5u, control.WriteSPData(data, sizeof(data)));
    // Bad arguments.
    EXPECT_EQ(kZtDMErrBadArgument, control.GetStreamFormat(nullptr));
    EXPECT_EQ(kZtDMErrBadArgument, control.DownloadData(nullptr, 4));
    EXPECT_EQ(kZtDMErrBadArgument, control.DownloadData(data, 0));
    EXPECT_EQ(kZtDMErrBadArgument, control.WriteSPData(nullptr, 4));
    // What the older driver has not, whatever the link does.
    uint32_t block[66] = {0};
    // Every one of these returns kZtDMErrNotImplemented, whether or not the link would answer, and
    // even for the calls given null.
    const uint32_t notImplemented[] = {
        control.SetStreamFormat(&format),
        control.GetStreamFormat2(&format),
        control.SetFlag(1),
        control.GetFlagBD(&value),
        control.GetFlagC0(&value),
        control.GetFlagC1(&value),
        control.GetConfigC3(&value),
        control.SetConfig3F(1),
        control.GetConfigC4(data),
        control.GetInfoWord24(nullptr),
        control.GetInfoWord25(nullptr),
        control.Reserved(),
        control.SetEventBlock22(1, block),
        control.GetEventBlock20(1, block),
        control.SetEventBlock23(1, block),
        control.GetEventBlock21(1, block),
        control.ReservedTriple1(1, 2, 3),
        control.ReservedTriple2(1, 2, 3),
    };
    for (uint32_t result : notImplemented)
        EXPECT_EQ(kZtDMErrNotImplemented, result);
    // These two pairs report kZtDMErrOperationFailed while requests fail.
    EXPECT_EQ(kZtDMErrOperationFailed, control.IgnoredPair1(1, 2));
    EXPECT_EQ(kZtDMErrOperationFailed, control.IgnoredPair2(1, 2));
    control.ReleaseService(kZtServicePLAudio);
}

TEST_F(ZtPellarControlTest, SignalProcessorVersionWord)
{
    ZtPellarControl control(0x4141);
    ASSERT_NE(nullptr, control.AcquireService(kZtServiceSP, nullptr));
    struct Row {
        uint32_t word;
        ZtVersion expected;
    };
    // Each expected value is built with ZtVersion itself. Some words must equal the byte-wise
    // five-part form, and others must equal the form built from the whole word.
    const Row rows[] = {
        {0x01020304, ZtVersion(1, 2, 3, 4, 0)},
        {0x02500000, ZtVersion(0x02500000u)},
        {0x024FFFFF, ZtVersion(0x02, 0x4F, 0xFF, 0xFF, 0)},
        {0x03010203, ZtVersion(0x03010203u)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.word);
        // The version word sits at offset 4 of a 16-byte answer to command 0x9B of any class.
        fScript.SetAnswer(devcmd::kIoctlCommand, -1, 0x9B, DeviceCommandAnswer().Word(4, row.word).Returned(16));
        EXPECT_EQ(row.expected.GetValue(), control.GetSPVersion().GetValue());
    }
    fScript.SetAnswer(devcmd::kIoctlCommand, -1, 0x9B, DeviceCommandAnswer().Fail(31));
    // A failed query gives the all-zero version.
    EXPECT_EQ(ZtVersion(0, 0, 0, 0, 0).GetValue(), control.GetSPVersion().GetValue());
    control.ReleaseService(kZtServiceSP);
}

// Direct MIDI opens over the device's own link but has no driver message
// service to carry output; the meters open and close their link with the
// service.
TEST_F(ZtPellarControlTest, KernelStreamingServicesEndToEnd)
{
    // The device is plugged under this product's link name, so the kernel-streaming services can
    // find it.
    PlugKsDevice(0x4750);
    ZtPellarControl control(0x4750);
    uint32_t code = 1;
    auto* midi = static_cast<ZtDirectMidiService*>(control.AcquireService(kZtServiceDirectMidi, &code));
    ASSERT_NE(nullptr, midi);
    EXPECT_EQ(kZtDMOK, code);
    EXPECT_EQ(0u, fDriver.Opens());  // Direct MIDI does not use the older driver.
    EXPECT_EQ(kZtDMOK, midi->OpenMidiOut());
    const uint8_t note[3] = {0x90, 0x40, 0x7F};
    // OpenMidiOut succeeded and set up exactly one direct MIDI link, yet sending still fails.
    EXPECT_EQ(kZtDMErrLinkNotFound, midi->SendMidi(note, sizeof(note)));
    EXPECT_EQ(1u, KsRequests(ks::DirectMidiSet(), ks::kInitLink).size());
    // Released with the link still set up: the release closes it.
    EXPECT_EQ(0u, control.ReleaseService(kZtServiceDirectMidi));
    EXPECT_EQ(1u, KsRequests(ks::DirectMidiSet(), ks::kCloseLink).size());
    EXPECT_EQ(0, control.GetUseCount(kZtServiceDirectMidi));
    // Closed by its user first: the release has no link left to close.
    midi = static_cast<ZtDirectMidiService*>(control.AcquireService(kZtServiceDirectMidi, &code));
    ASSERT_NE(nullptr, midi);
    EXPECT_EQ(kZtDMOK, midi->OpenMidiOut());
    EXPECT_EQ(kZtDMOK, midi->CloseMidiOut());
    // CloseMidiOut sent the second close itself, so the release that follows adds none and the
    // count stays at 2.
    EXPECT_EQ(2u, KsRequests(ks::DirectMidiSet(), ks::kCloseLink).size());
    control.ReleaseService(kZtServiceDirectMidi);
    EXPECT_EQ(2u, KsRequests(ks::DirectMidiSet(), ks::kCloseLink).size());

    auto* meters = static_cast<ZtMeterSystemService*>(control.AcquireService(kZtServiceMeterSystem, &code));
    ASSERT_NE(nullptr, meters);
    EXPECT_EQ(kZtDMOK, code);
    // Acquiring the meters opens exactly one enabled link in the meter set.
    ASSERT_EQ(1u, fKs.Links().size());
    EXPECT_EQ(ks::MeterSet(), fKs.Links()[0].set);
    EXPECT_TRUE(fKs.Links()[0].enabled);
    ZtMeterEntry entry;
    EXPECT_EQ(kZtDMOK, meters->GetMeter(0, &entry));
    EXPECT_EQ(1, control.GetUseCount(kZtServiceMeterSystem));
    control.ReleaseService(kZtServiceMeterSystem);
    // The release removes the meter link as well as the use.
    EXPECT_TRUE(fKs.Links().empty());
    EXPECT_EQ(0, control.GetUseCount(kZtServiceMeterSystem));
}

TEST_F(ZtPellarControlTest, MetersThatCannotOpenAreNotHandedOut)
{
    // No device is plugged at all, so the meter service cannot open its link.
    ZtPellarControl control(0x4141);  // No kernel-streaming device of that name.
    uint32_t code = 0;
    EXPECT_EQ(nullptr, control.AcquireService(kZtServiceMeterSystem, &code));
    EXPECT_EQ(kZtDMErrServiceUnavailable, code);
    EXPECT_EQ(0, control.GetUseCount(kZtServiceMeterSystem));
}

// Teardown with every kind of service in use: the older driver's link is
// closed and each kernel-streaming link thread stopped before its service
// goes.
TEST_F(ZtPellarControlTest, TeardownWithServicesInUse)
{
    // Both kernel-streaming services find the device under product 0x4141's link name.
    PlugKsDevice(0x4141);
    {
        ZtPellarControl control(0x4141);
        ASSERT_NE(nullptr, control.AcquireService(kZtServiceSelvo, nullptr));
        auto* midi = static_cast<ZtDirectMidiService*>(control.AcquireService(kZtServiceDirectMidi, nullptr));
        ASSERT_NE(nullptr, midi);
        // The callbacks do nothing; opening MIDI input is what sets up direct MIDI's link.
        ASSERT_EQ(kZtDMOK, midi->OpenMidiIn([](uint32_t, void*) {}, [](const uint8_t*, uint32_t, void*) {}, nullptr));
        ASSERT_NE(nullptr, control.AcquireService(kZtServiceMeterSystem, nullptr));
        // Two links are open: one for direct MIDI input and one for the meters.
        EXPECT_EQ(2u, fKs.Links().size());
        // Meter data and a wake-up keep the link threads busy while the controller is being
        // destroyed at the end of the scope.
        fKs.SendMeters({{1, -3.0f}});
        fKs.WakeLinks();
        EXPECT_EQ(1u, fDriver.OpenFiles());
        // Cleared so that only the destructor's trace is counted afterwards.
        ztm::Machine::Get().ClearDebugOutput();
    }
    // Once the scope ends, the destructor has closed the older driver's file, removed every
    // kernel-streaming link and traced its message exactly once.
    EXPECT_EQ(0u, fDriver.OpenFiles());
    EXPECT_TRUE(fKs.Links().empty());
    EXPECT_EQ(1u, Occurrences(DebugOutput(), "Destroying ZtPellarControl.\n"));
}

}  // namespace
