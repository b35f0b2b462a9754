// ZtMIDIDeviceIO detection (host only): the identity-reply parser, and,
// against simulated ports and devices, detection on maker and other ports,
// the pairing of a unit with its guitar in both directions, targeted
// queries and the start-up message.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "MidiTestSupport.h"
#include "ztmachine/midi/MidiMessageAssembler.h"
#include "ztmachine/midi/MidiIdentity.h"
#include "ztmachine/midi/MidiRecorder.h"
#include "ztmachine/peers/IdentityDevice.h"
#include "ztmachine/peers/PairingUnit.h"
#include "ZtMIDIDeviceIO.h"
#include "ztmodels.h"
#include "ztsystemutils.h"

namespace {

using zttest::Bytes;
using zttest::kWaitMs;
using zttest::MachineTest;

// --- Identity replies ---------------------------------------------------------

Bytes Reply(ZtUINT8 devId, ZtUINT8 f0, ZtUINT8 f1, ZtUINT8 m0, ZtUINT8 m1, ZtUINT8 v0, ZtUINT8 v1, ZtUINT8 v2,
            ZtUINT8 v3)
{
    return {0xF0, 0x7E, devId, 0x06, 0x02, 0x00, 0x01, 0x0C, f0, f1, m0, m1, v0, v1, v2, v3, 0xF7};
}

TEST(ZtMIDIDeviceIOIdentity, RepliesGiveCodeVersionAndFlag)
{
    const struct {
        const char* what;
        Bytes reply;
        ZtUINT32 code, version, raw, deviceId;
        bool flag;
    } cases[] = {
        {"digits, letter byte 0x20 dropped", Reply(0, 0x07, 0, 0x05, 0, 0x20, '1', '0', '4'), 0x70005, 0x01040000,
         0x313034, 0, false},
        {"family 00 00 puts the code in the member", Reply(0x10, 0, 0, 0x34, 0x12, 0x20, '1', '0', '0'), 0x1234,
         0x01000000, 0x313030, 0x10, false},
        {"family 00 40 too", Reply(0, 0, 0x40, 0x34, 0x12, 0x20, '1', '0', '0'), 0x1234, 0x01000000, 0x313030, 0,
         false},
        {"binary version, letter counted from a", Reply(0, 0x05, 0, 0x01, 0, 0x02, 0x01, 0x05, 0x03), 0x50001,
         0x01530062, 0x010503, 0, false},
        {"guitar member 1 at 1.12b", Reply(0, 0x07, 0, 0x01, 0, 'b', '1', '1', '2'), 0x70002, 0x01120062, 0x313132, 0,
         false},
        {"guitar member 1 at 1.14b", Reply(0, 0x07, 0, 0x01, 0, 'b', '1', '1', '4'), 0x70006, 0x01140062, 0x313134, 0,
         false},
        {"guitar member 1 at 1.13b", Reply(0, 0x07, 0, 0x01, 0, 'b', '1', '1', '3'), 0x70001, 0x01130062, 0x313133, 0,
         false},
        {"guitar member high byte 0x40", Reply(0, 0x07, 0, 0x05, 0x40, 0x20, '1', '0', '0'), 0x70005, 0x01000000,
         0x313030, 0, true},
        {"family 1 high byte goes to the top", Reply(0, 0x03, 0x01, 0x02, 0, 0, '1', '0', '0'), 0x01030002, 0x01000000,
         0x313030, 0, false},
        {"0x30002 up to 1.00 flagged", Reply(0, 0x03, 0, 0x02, 0, 0, '1', '0', '0'), 0x30002, 0x01000000, 0x313030, 0,
         true},
        {"0x30002 above 1.00", Reply(0, 0x03, 0, 0x02, 0, 0, '1', '0', '1'), 0x30002, 0x01010000, 0x313031, 0, false},
        {"0x30007 at 0.29", Reply(0, 0x03, 0, 0x07, 0, 0, '0', '2', '9'), 0x30007, 0x00290000, 0x303239, 0, true},
        {"0x30003 at 1.00 is not below 1.00", Reply(0, 0x03, 0, 0x03, 0, 0, '1', '0', '0'), 0x30003, 0x01000000,
         0x313030, 0, false},
        {"0x30003 at 0.99", Reply(0, 0x03, 0, 0x03, 0, 0, '0', '9', '9'), 0x30003, 0x00990000, 0x303939, 0, true},
        {"0x30003 at version 0 not flagged", Reply(0, 0x03, 0, 0x03, 0, 0, 0, 0, 0), 0x30003, 0, 0, 0, false},
    };
    for (const auto& c : cases) {
        _ZtMIDI_DEVICE d;
        ASSERT_TRUE(ZtMIDIDeviceIO::ParseIdentityReplyBytes(c.reply.data(), 16, ZtUINT32(c.reply.size()), &d))
            << c.what;
        EXPECT_EQ(d.manufacturer, 0x10Cu) << c.what;
        EXPECT_EQ(d.productCode, c.code) << c.what << std::hex << " " << d.productCode;
        EXPECT_EQ(d.version.GetValue(), c.version) << c.what << std::hex << " " << d.version.GetValue();
        EXPECT_EQ(d.rawVersion, c.raw) << c.what;
        EXPECT_EQ(d.deviceId, c.deviceId) << c.what;
        EXPECT_EQ(d.flag, c.flag) << c.what;
    }
}

TEST(ZtMIDIDeviceIOIdentity, OtherMessagesAreNotReplies)
{
    const Bytes good = Reply(0, 0x07, 0, 0x05, 0, 0x20, '1', '0', '4');
    Bytes request = good;
    request[4] = 0x01;
    Bytes otherMaker = good;
    otherMaker[6] = 0x02;
    Bytes notUniversal = good;
    notUniversal[1] = 0x7F;
    _ZtMIDI_DEVICE d;
    for (const Bytes& b : {request, otherMaker, notUniversal})
        EXPECT_FALSE(ZtMIDIDeviceIO::ParseIdentityReplyBytes(b.data(), 16, ZtUINT32(b.size()), &d));
    EXPECT_FALSE(ZtMIDIDeviceIO::ParseIdentityReplyBytes(good.data(), 15, 15, &d));  // too short
    EXPECT_FALSE(ZtMIDIDeviceIO::ParseIdentityReplyBytes(nullptr, 16, 17, &d));
    // Fed as input, a reply never reaches the sysex clients.
    ZtMIDIDeviceIO io(256);
    zttest::ClientRecorder rec;
    rec.Attach(io);
    EXPECT_EQ(io.OnSysexRx(nullptr, good.data(), ZtUINT32(good.size())), kZtOK);
    EXPECT_TRUE(rec.SysexSeen().empty());
    EXPECT_EQ(rec.AppKinds(), (std::vector<uint32_t>{ZtMIDIDeviceIO::kNotifyIdentityReply}));
}

// --- Against simulated devices -------------------------------------------------

// Counts identity replies the device I/O parsed and lets a test wait for them.
class ReplyWatch {
public:
    static bool OnApp(void* context, ZtUINT32 kind, ZtUINT32, ZtUINT32, ZtUINT32, float, float, float, ZtUINT32,
                      ZtUINT32, ZtUINT32, ZtUINT32, ZtUINT8)
    {
        auto* self = static_cast<ReplyWatch*>(context);
        if (kind == ZtMIDIDeviceIO::kNotifyIdentityReply) {
            std::lock_guard<std::mutex> hold(self->fLock);
            ++self->fReplies;
            self->fChanged.notify_all();
        }
        return true;
    }
    bool Wait(int count)
    {
        std::unique_lock<std::mutex> hold(fLock);
        return fChanged.wait_for(hold, std::chrono::milliseconds(kWaitMs), [&] { return fReplies >= count; });
    }

private:
    std::mutex fLock;
    std::condition_variable fChanged;
    int fReplies = 0;
};

const Bytes kIdentityRequest = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
const Bytes kModeOn1 = {0xF0, 0x00, 0x01, 0x0C, 0x03, 0x0F, 0x01, 0xF7};
const Bytes kModeOn2 = {0xF0, 0x00, 0x01, 0x0C, 0x03, 0x10, 0x01, 0xF7};
const Bytes kModeOff1 = {0xF0, 0x00, 0x01, 0x0C, 0x03, 0x10, 0x00, 0xF7};
const Bytes kModeOff2 = {0xF0, 0x00, 0x01, 0x0C, 0x03, 0x0F, 0x00, 0xF7};

class ZtMIDIDeviceIODetect : public MachineTest {
protected:
    void TearDown() override
    {
        io.reset();
        MachineTest::TearDown();
    }
    // A port pair called name with peer behind it, opened and started.
    void Open(const std::string& name, std::shared_ptr<ztm::MidiPeer> peer)
    {
        recorder = std::make_shared<ztm::MidiRecorder>(peer);
        pair = Ports().AddPortPair(Info(name), recorder);
        io.reset(new ZtMIDIDeviceIO(ZtMIDIDeviceIO::kEngineRingBytes));
        io->AddAppClient(&ReplyWatch::OnApp, &watch);
        ASSERT_EQ(io->OpenDevices(ZtStringEx(name.c_str()), ZtStringEx(name.c_str())), kZtOK);
        ASSERT_EQ(io->Start(), kZtOK);
    }
    std::vector<ZtUINT32> Detected()
    {
        std::vector<ZtUINT32> codes;
        for (ZtUINT32 i = 0; i < io->GetDetectedCount(); ++i)
            codes.push_back(io->GetDetectedDevice(i).productCode);
        return codes;
    }
    // Every message that left the computer, reassembled from the wire.
    // The messages the port put on the wire so far. A long message's send
    // returns after its paced wait, which a loaded machine can outrun, so the
    // last ones may still be on the wire: wait (bounded) until `expected`
    // messages have arrived before reading them.
    std::vector<Bytes> Sent(size_t expected = 0)
    {
        std::vector<Bytes> out;
        for (int tries = 0;; ++tries) {
            ztm::MidiMessageAssembler assembler;
            out.clear();
            for (const auto& e : recorder->Entries())
                assembler.Feed(e.block.bytes, out);
            if (out.size() >= expected || tries * 10 >= int(kWaitMs))
                return out;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    static std::string MakerPortName() { return GetMIDIPortNameForPID(0x4141, 0).GetUTF8(); }

    static ztm::MidiIdentity Unit(uint8_t v1, uint8_t v2, uint8_t v3)
    {
        return ztm::MidiIdentity::Maker(0x03, 0x00, 0x20, v1, v2, v3);
    }
    static ztm::MidiIdentity Guitar() { return ztm::MidiIdentity::Maker(0x07, 0x05, 0x20, '1', '0', '4'); }

    std::shared_ptr<ztm::MidiRecorder> recorder;
    ztm::MidiPortPair pair;
    std::unique_ptr<ZtMIDIDeviceIO> io;
    ReplyWatch watch;
};

TEST_F(ZtMIDIDeviceIODetect, NoOutputOrNoAnswer)
{
    ZtMIDIDeviceIO unbound(256);
    EXPECT_EQ(unbound.DetectDevices(10, 0xFFFFFFFF, false), kZtErrMIDINotOpen);
    Open("Quiet Port", nullptr);
    EXPECT_EQ(io->DetectDevices(50, 0xFFFFFFFF, false), kZtErrMIDISendTimeout);
    EXPECT_TRUE(Detected().empty());
    ASSERT_TRUE(recorder->WaitForBlocks(1, kWaitMs));
    EXPECT_EQ(Sent(), (std::vector<Bytes>{kIdentityRequest}));
    io->Stop();
    EXPECT_EQ(io->DetectDevices(10, 0xFFFFFFFF, false), kZtErrMIDINotOpen);
    EXPECT_EQ(recorder->Entries().size(), 1u);  // nothing sent by a closed port
}

TEST_F(ZtMIDIDeviceIODetect, MakerPortEndsAtTheFirstReply)
{
    Open(MakerPortName(), std::make_shared<ztm::IdentityDevice>(Unit('2', '1', '0')));
    ASSERT_NE(io->GetOutDevice()->GetFlags() & kZtMIDIPortMaker, 0u);
    // A reply sets the wait's event at once; a time-out that ran out would
    // take 20 s (a hang guard, not a speed check).
    const ZtUINT32 t0 = GetTimeMs();
    EXPECT_EQ(io->DetectDevices(20000, 0xFFFFFFFF, false), kZtOK);
    EXPECT_LT(GetTimeMs() - t0, 20000u);
    EXPECT_EQ(Detected(), (std::vector<ZtUINT32>{0x30000}));
    // No pairing on the maker's own port, whatever was found.
    EXPECT_EQ(Sent(), (std::vector<Bytes>{kIdentityRequest}));
    EXPECT_EQ(io->GetCurrentDevice().version.GetValue(), 0x02100000u);
}

TEST_F(ZtMIDIDeviceIODetect, OtherPortKeepsEveryReplyWithinTheTimeOut)
{
    auto device = std::make_shared<ztm::IdentityDevice>(ztm::MidiIdentity::Maker(0x05, 0x01, 0x20, '1', '0', '0'));
    Open("Plain Port", device);
    ZtResult r = 0;
    std::thread detect([&] { r = io->DetectDevices(1500, 0xFFFFFFFF, false); });
    // A second device answers after the first reply was taken: on this
    // port the wait goes on, so it is kept too (twice the same identity
    // counts twice).
    ASSERT_TRUE(watch.Wait(1));
    ASSERT_TRUE(Ports().Inject(pair.in, device->Identity().Reply()));
    detect.join();
    EXPECT_EQ(r, kZtOK);
    EXPECT_EQ(Detected(), (std::vector<ZtUINT32>{0x50001, 0x50001}));
    EXPECT_EQ(io->GetDetectedDevice(2).productCode, 0xFFFFFFFFu);  // beyond the count
    io->SetCurrentDevice(1);
    EXPECT_EQ(io->GetCurrentDevice().productCode, 0x50001u);
    io->SetCurrentDevice(2);
    EXPECT_EQ(io->GetCurrentDevice().productCode, 0xFFFFFFFFu);
    EXPECT_EQ(io->GetCurrentDevice().version.GetValue(), 0u);
}

TEST_F(ZtMIDIDeviceIODetect, AbandonEndsTheWaitAndLaterDetectionsSendNothing)
{
    // A unit answering itself on a plain port would be paired next.
    Open("Plain Port", std::make_shared<ztm::IdentityDevice>(Unit('2', '1', '0')));
    ZtResult r = 0;
    std::thread detect([&] { r = io->DetectDevices(0xFFFFFFFF, 0xFFFFFFFF, false); });  // no limit
    ASSERT_TRUE(watch.Wait(1));
    io->AbandonDetection();
    detect.join();
    EXPECT_EQ(r, kZtOK);
    EXPECT_EQ(Detected(), (std::vector<ZtUINT32>{0x30000}));    // what came is kept
    EXPECT_EQ(Sent(), (std::vector<Bytes>{kIdentityRequest}));  // no pairing

    EXPECT_EQ(io->DetectDevices(0xFFFFFFFF, 0xFFFFFFFF, false), kZtErrMIDISendTimeout);
    ZtArray<unsigned int> codes(8, 8);
    codes.Append(0x30000);
    _ZtMIDI_DEVICE found;
    EXPECT_EQ(io->QueryDevices(codes, found, 0xFFFFFFFF), kZtErrMIDISendTimeout);
    EXPECT_EQ(recorder->Entries().size(), 1u);  // neither sent a request
}

TEST_F(ZtMIDIDeviceIODetect, UnitAnsweringItselfIsPairedWithItsGuitar)
{
    auto guitar = std::make_shared<ztm::IdentityDevice>(Guitar());
    auto unit = std::make_shared<ztm::PairingUnit>(Unit('2', '1', '0'), guitar);
    Open("Unit Port", unit);
    EXPECT_EQ(io->DetectDevices(300, 0xFFFFFFFF, false), kZtOK);
    EXPECT_EQ(Detected(), (std::vector<ZtUINT32>{0x30000, 0x70005}));
    // Mode on, a query the guitar answers through the unit, mode off again.
    EXPECT_EQ(Sent(6),
              (std::vector<Bytes>{kIdentityRequest, kModeOn1, kModeOn2, kIdentityRequest, kModeOff1, kModeOff2}));
    EXPECT_FALSE(unit->ModeOn());
}

TEST_F(ZtMIDIDeviceIODetect, GuitarAnsweringThroughTheUnitIsPairedWithTheUnit)
{
    auto guitar = std::make_shared<ztm::IdentityDevice>(Guitar());
    auto unit = std::make_shared<ztm::PairingUnit>(Unit('2', '1', '0'), guitar);
    unit->SetMode(true);  // passing the guitar on: only the guitar answers
    Open("Unit Port", unit);
    EXPECT_EQ(io->DetectDevices(300, 0xFFFFFFFF, false), kZtOK);
    EXPECT_EQ(Detected(), (std::vector<ZtUINT32>{0x70005, 0x30000}));
    EXPECT_EQ(Sent(6),
              (std::vector<Bytes>{kIdentityRequest, kModeOff1, kModeOff2, kIdentityRequest, kModeOn1, kModeOn2}));
    EXPECT_TRUE(unit->ModeOn());  // left passing the guitar on
    // A guitar without a unit: mode off, the query finds nothing, and the
    // mode stays off.
    auto alone = std::make_shared<ztm::IdentityDevice>(Guitar());
    Ports().RemovePortPair(pair);
    Open("Guitar Port", alone);
    EXPECT_EQ(io->DetectDevices(300, 0xFFFFFFFF, false), kZtOK);
    EXPECT_EQ(Detected(), (std::vector<ZtUINT32>{0x70005}));
    EXPECT_EQ(Sent(4), (std::vector<Bytes>{kIdentityRequest, kModeOff1, kModeOff2, kIdentityRequest}));
}

TEST_F(ZtMIDIDeviceIODetect, OldOrVersionlessUnitsAreNotPaired)
{
    const struct {
        const char* what;
        ztm::MidiIdentity unit;
        ZtUINT32 listedAs;
    } cases[] = {
        {"unit at 2.03", Unit('2', '0', '3'), 0x30000},
        {"unit without a version", ztm::MidiIdentity::Maker(0x03, 0x00, 0, 0, 0, 0), 0x30003},
    };
    for (const auto& c : cases) {
        auto unit = std::make_shared<ztm::PairingUnit>(c.unit, std::make_shared<ztm::IdentityDevice>(Guitar()));
        Open("Unit Port", unit);
        EXPECT_EQ(io->DetectDevices(200, 0xFFFFFFFF, false), kZtOK) << c.what;
        EXPECT_EQ(Detected(), (std::vector<ZtUINT32>{c.listedAs})) << c.what;
        EXPECT_EQ(Sent(), (std::vector<Bytes>{kIdentityRequest})) << c.what;
        Ports().RemovePortPair(pair);
    }
}

TEST_F(ZtMIDIDeviceIODetect, QueryResults)
{
    Open(MakerPortName(), std::make_shared<ztm::IdentityDevice>(Guitar()));
    ZtArray<unsigned int> codes(8, 8);
    _ZtMIDI_DEVICE found;
    EXPECT_EQ(io->QueryDevices(codes, found, 100), kZtErrBadArgument);
    codes.Append(0x30000);
    // On a maker port any reply ends the wait; none of a listed code.
    EXPECT_EQ(io->QueryDevices(codes, found, 5000), kZtErrMIDINoDevice);
    codes.Append(0x70005);
    EXPECT_EQ(io->QueryDevices(codes, found, 5000), kZtOK);
    EXPECT_EQ(found.productCode, 0x70005u);
    EXPECT_EQ(found.version.GetValue(), 0x01040000u);
    // Without a current device there is nothing to identify.
    EXPECT_EQ(io->IdentifyCurrentDevice(100), kZtErrBadArgument);
    ASSERT_EQ(io->DetectDevices(5000, 0xFFFFFFFF, false), kZtOK);
    EXPECT_EQ(io->IdentifyCurrentDevice(5000), kZtOK);

    Ports().RemovePortPair(pair);
    Open("Quiet Port", nullptr);
    EXPECT_EQ(io->QueryDevices(codes, found, 50), kZtErrMIDISendTimeout);
}

TEST_F(ZtMIDIDeviceIODetect, RestartAfterDetectingAUnitSendsItsStartUpMessage)
{
    Open(MakerPortName(), std::make_shared<ztm::IdentityDevice>(Unit('2', '1', '0')));
    ASSERT_EQ(io->DetectDevices(5000, 0xFFFFFFFF, false), kZtOK);
    ASSERT_EQ(io->Start(), kZtOK);  // started again without rebinding
    ASSERT_TRUE(recorder->WaitForBlocks(2, kWaitMs));
    EXPECT_EQ(Sent(2), (std::vector<Bytes>{kIdentityRequest, kModeOff2}));  // F0 00 01 0C 03 0F 00 F7
    // Rebinding forgets the detection: no start-up message.
    ASSERT_EQ(io->OpenDevices(ZtStringEx(MakerPortName().c_str()), ZtStringEx(MakerPortName().c_str())), kZtOK);
    ASSERT_EQ(io->Start(), kZtOK);
    EXPECT_EQ(io->GetDetectedCount(), 0u);
}

}  // namespace
