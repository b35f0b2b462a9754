// ZtMIDIDeviceIO (host only): the sysex ring and its cutting, ParseSysex,
// client filters and dispatch, ReadSysex, and, against simulated ports,
// binding by name, sending with the busy retry and receiving.
#include <gtest/gtest.h>

#include <windows.h>
#include <mmsystem.h>

#include <memory>
#include <vector>

#include "MidiTestSupport.h"
#include "ztmachine/midi/MidiLoopback.h"
#include "ztmachine/midi/MidiRecorder.h"
#include "ZtMIDIDeviceIO.h"

namespace {

using zttest::Bytes;
using zttest::ClientRecorder;
using zttest::kWaitMs;
using zttest::MachineTest;

ZtResult Feed(ZtMIDIDeviceIO& io, const Bytes& bytes)
{
    return io.OnSysexRx(nullptr, bytes.data(), ZtUINT32(bytes.size()));
}

// --- The ring, fed directly as an input port would -------------------------

TEST(ZtMIDIDeviceIOParse, MakerHeadersGiveCodeAndSub)
{
    const struct {
        Bytes message;
        ZtUINT32 code, sub;
    } cases[] = {
        {{0xF0, 0x00, 0x01, 0x0C, 0x07, 0x05, 0x02, 0x11, 0xF7}, 0x70005, 0x02},
        {{0xF0, 0x00, 0x01, 0x0C, 0x03, 0x22, 0x09, 0x11, 0xF7}, 0x3007F, 0x22},
        {{0xF0, 0x00, 0x01, 0x0C, 0x03, 0x56, 0x09, 0xF7}, 0x3007F, 0x56},
        {{0xF0, 0x00, 0x01, 0x0C, 0x03, 0x57, 0x09, 0xF7}, 0x3007F, 0x57},
        {{0xF0, 0x00, 0x01, 0x0C, 0x03, 0x50, 0x09, 0xF7}, 0x3007F, 0x50},
        {{0xF0, 0x00, 0x01, 0x0C, 0x03, 0x0F, 0x01, 0xF7}, 0x3007F, 0x0F},
        {{0xF0, 0x00, 0x01, 0x0C, 0x03, 0x11, 0x09, 0x11, 0xF7}, 0x30009, 0x11},
        {{0xF0, 0x00, 0x01, 0x0C, 0x01, 0x40, 0x00, 0xF7}, 0x100, 0x40},
        {{0xF0, 0x00, 0x01, 0x0C, 0x05, 0x11, 0x22, 0xF7}, 0x50022, 0x11},
        {{0xF0, 0x00, 0x01, 0x0C, 0x14, 0x01, 0x02, 0xF7}, 0x140002, 0x01},
        // Short header: the header holds the F7, then zeros.
        {{0xF0, 0x00, 0x01, 0x0C, 0x07, 0xF7}, 0x700F7, 0x00},
    };
    for (const auto& c : cases) {
        ZtMIDIDeviceIO io(256);
        ClientRecorder rec;
        rec.Attach(io);
        EXPECT_EQ(Feed(io, c.message), kZtOK);
        const auto seen = rec.SysexSeen();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].copy, c.message);
        EXPECT_EQ(seen[0].length, c.message.size());
        // The header is the message's first bytes, zero-filled.
        ZtUINT32 code = 0, sub = 0;
        ZtMIDIDeviceIO::MakerCodeAndSub(c.message[4], c.message.size() > 5 ? c.message[5] : 0,
                                        c.message.size() > 6 ? c.message[6] : 0, &code, &sub);
        EXPECT_EQ(code, c.code) << std::hex << code;
        EXPECT_EQ(sub, c.sub);
        // An exact filter on the expected code and sub receives it.
        ZtMIDIDeviceIO exact(256);
        ClientRecorder only;
        exact.AddSysexClient(c.code, c.sub, &ClientRecorder::OnSysex, &only);
        Feed(exact, c.message);
        EXPECT_EQ(only.SysexSeen().size(), 1u) << std::hex << c.code;
    }
}

TEST(ZtMIDIDeviceIOParse, OtherMessagesAndShortSpansAreNotDispatched)
{
    const Bytes cases[] = {
        {0xF0, 0x00, 0x01, 0x0C, 0xF7},                    // 5 bytes
        {0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0xF7},  // another maker
        {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7},              // identity request
        {0xF0, 0x01, 0x00, 0x0C, 0x07, 0x05, 0x02, 0xF7},  // id bytes in another order
    };
    for (const Bytes& message : cases) {
        ZtMIDIDeviceIO io(256);
        ClientRecorder rec;
        rec.Attach(io);
        EXPECT_EQ(Feed(io, message), kZtOK);
        EXPECT_TRUE(rec.SysexSeen().empty()) << message.size();
    }
    ZtMIDIDeviceIO io(256);
    EXPECT_FALSE(io.ParseSysex(0, 5));
}

TEST(ZtMIDIDeviceIORing, SplitMessageIsDispatchedOnceWhole)
{
    ZtMIDIDeviceIO io(256);
    ClientRecorder rec;
    rec.Attach(io);
    const Bytes message = {0xF0, 0x00, 0x01, 0x0C, 0x07, 0x05, 0x02, 0x01, 0x02, 0x03, 0xF7};
    Feed(io, Bytes(message.begin(), message.begin() + 3));
    Feed(io, Bytes(message.begin() + 3, message.begin() + 7));
    EXPECT_TRUE(rec.SysexSeen().empty());
    Feed(io, Bytes(message.begin() + 7, message.end()));
    ASSERT_EQ(rec.SysexSeen().size(), 1u);
    EXPECT_EQ(rec.SysexSeen()[0].copy, message);
    EXPECT_EQ(rec.SysexSeen()[0].length, message.size());
}

TEST(ZtMIDIDeviceIORing, EveryMessageInOneBufferReachesTheClients)
{
    ZtMIDIDeviceIO io(256);
    ClientRecorder rec;
    rec.Attach(io);
    const Bytes a = {0xF0, 0x00, 0x01, 0x0C, 0x07, 0x05, 0x02, 0x10, 0xF7};
    const Bytes b = {0xF0, 0x00, 0x01, 0x0C, 0x01, 0x40, 0x00, 0x20, 0x21, 0xF7};
    const Bytes c = {0xF0, 0x00, 0x01, 0x0C, 0x03, 0x11, 0x09, 0xF7};
    Bytes packed = a;
    packed.insert(packed.end(), b.begin(), b.end());
    packed.insert(packed.end(), c.begin(), c.end());
    EXPECT_EQ(Feed(io, packed), kZtOK);
    EXPECT_EQ(rec.SysexCopies(), (std::vector<Bytes>{a, b, c}));
    const auto seen = rec.SysexSeen();
    EXPECT_EQ(seen[1].start, a.size());
    EXPECT_EQ(seen[1].length, b.size());
}

TEST(ZtMIDIDeviceIORing, BrokenAndStrayInputNeverReachesSysexClients)
{
    const Bytes good = {0xF0, 0x00, 0x01, 0x0C, 0x07, 0x05, 0x02, 0xF7};
    const struct {
        const char* what;
        std::vector<Bytes> buffers;
        std::vector<Bytes> dispatched;
        std::vector<Bytes> events;
    } cases[] = {
        {"unfinished message dropped by the next F0", {{0xF0, 0x00, 0x01, 0x0C, 0x07, 0x05}, good}, {good}, {}},
        {"bytes outside a message", {{0x12, 0x34, 0xF7}, good, {0x55, 0xF7}}, {good}, {}},
        {"system common cuts the message", {{0xF0, 0x00, 0x01, 0x0C, 0x07, 0xF1, 0x05, 0x02, 0xF7}, good}, {good}, {}},
        {"real time inside sysex is a message of its own",
         {{0xF0, 0x00, 0x01, 0xF8, 0x0C, 0x07, 0x05, 0xFE, 0x02, 0xF7}},
         {good},
         {{0xF8, 0, 0}, {0xFE, 0, 0}}},
    };
    for (const auto& c : cases) {
        ZtMIDIDeviceIO io(256);
        ClientRecorder rec;
        rec.Attach(io);
        for (const Bytes& buffer : c.buffers)
            EXPECT_EQ(Feed(io, buffer), kZtOK) << c.what;
        EXPECT_EQ(rec.SysexCopies(), c.dispatched) << c.what;
        EXPECT_EQ(rec.Events(), c.events) << c.what;
    }
}

TEST(ZtMIDIDeviceIORing, EventClientsGetOnlyShortMessages)
{
    ZtMIDIDeviceIO io(64);
    ClientRecorder rec;
    rec.Attach(io);
    const Bytes cases[] = {
        {0x90, 0x40, 0x7F}, {0xF0, 0x00, 0x00}, {0xF7, 0x00, 0x00}, {0x40, 0x00, 0x00},
        {0xC1, 0x05, 0x00}, {0xF2, 0x01, 0x02}, {0xFF, 0x00, 0x00},
    };
    for (const Bytes& b : cases)
        EXPECT_EQ(io.OnEventRx(nullptr, b.data()), kZtOK);
    EXPECT_EQ(rec.Events(),
              (std::vector<Bytes>{{0x90, 0x40, 0x7F}, {0xC1, 0x05, 0x00}, {0xF2, 0x01, 0x02}, {0xFF, 0x00, 0x00}}));
    EXPECT_TRUE(rec.SysexSeen().empty());
}

TEST(ZtMIDIDeviceIORing, OverflowDropsTheMessageAndTheRingRecovers)
{
    const ZtUINT32 size = 16;
    ZtMIDIDeviceIO io(size);
    ClientRecorder rec;
    rec.Attach(io);
    Bytes tooLong(size + 4, 0x01);
    tooLong[0] = 0xF0;  // never terminated within the ring
    Bytes first(tooLong.begin(), tooLong.begin() + size - 1);
    EXPECT_EQ(Feed(io, first), kZtOK);                          // 15 bytes fit
    EXPECT_EQ(Feed(io, {0x01, 0x01}), kZtErrMIDIRingOverflow);  // the 16th overflows
    EXPECT_EQ(rec.AppKinds(), (std::vector<uint32_t>{ZtMIDIDeviceIO::kNotifyRingOverflow}));
    // The rest of the lost message and its end are ignored; the next one
    // arrives whole.
    EXPECT_EQ(Feed(io, {0x01, 0x01, 0xF7}), kZtOK);
    const Bytes next = {0xF0, 0x00, 0x01, 0x0C, 0x07, 0x05, 0x02, 0x33, 0x44, 0xF7};
    EXPECT_EQ(Feed(io, next), kZtOK);
    EXPECT_EQ(rec.SysexCopies(), (std::vector<Bytes>{next}));

    // A ring cannot hold a message as long as itself.
    ZtMIDIDeviceIO tiny(8);
    Bytes eight = {0xF0, 0x00, 0x01, 0x0C, 0x07, 0x05, 0x02, 0xF7};
    EXPECT_EQ(Feed(tiny, eight), kZtErrMIDIRingOverflow);
    eight.erase(eight.begin() + 6);
    EXPECT_EQ(Feed(tiny, eight), kZtOK);
}

TEST(ZtMIDIDeviceIORing, AClientCopyOutlivesLaterInput)
{
    // The ring holds two 10-byte messages; the third overwrites the first.
    ZtMIDIDeviceIO io(24);
    ClientRecorder rec;
    rec.Attach(io);
    std::vector<Bytes> messages;
    for (ZtUINT8 i = 0; i < 4; ++i)
        messages.push_back({0xF0, 0x00, 0x01, 0x0C, 0x07, 0x05, 0x02, i, ZtUINT8(i + 1), 0xF7});
    for (const Bytes& m : messages)
        Feed(io, m);
    EXPECT_EQ(rec.SysexCopies(), messages);  // each copy taken during its call
    // Reading the first span now shows what overwrote it: the ring keeps
    // no message for a later reader.
    Bytes late(10);
    late.resize(io.ReadSysex(rec.SysexSeen()[0].start, late.data(), 10));
    EXPECT_NE(late, messages[0]);
}

TEST(ZtMIDIDeviceIORing, ReadSysexLimits)
{
    ZtMIDIDeviceIO io(64);
    const Bytes m = {0xF0, 0x00, 0x01, 0x0C, 0x07, 0x05, 0x02, 0x01, 0xF7};
    Feed(io, m);
    Feed(io, {0xF0, 0x55});  // an unfinished message after it
    Bytes out(32);
    EXPECT_EQ(io.ReadSysex(0, out.data(), 32), m.size());  // stops at the first F7
    EXPECT_EQ(Bytes(out.begin(), out.begin() + m.size()), m);
    EXPECT_EQ(io.ReadSysex(0, out.data(), 4), 4u);                    // max, without the F7
    EXPECT_EQ(io.ReadSysex(ZtUINT32(m.size()), out.data(), 32), 2u);  // up to the newest byte
    EXPECT_EQ(io.ReadSysex(0, nullptr, 32), 0u);
    EXPECT_EQ(io.ReadSysex(0, out.data(), 0), 0u);
    EXPECT_EQ(io.ReadSysex(64, out.data(), 32), 0u);  // outside the ring
    EXPECT_EQ(io.ReadSysex(0xFFFFFFFF, out.data(), 32), 0u);
    // A 0xF0 after copied bytes ends the copy before it (an unfinished
    // message followed by a new one).
    ZtMIDIDeviceIO two(64);
    Feed(two, {0xF0, 0x01, 0x02});
    Feed(two, {0xF0, 0x03, 0xF7});
    EXPECT_EQ(two.ReadSysex(0, out.data(), 32), 3u);
}

TEST(ZtMIDIDeviceIOClients, FiltersChooseWhoIsCalled)
{
    const Bytes k7 = {0xF0, 0x00, 0x01, 0x0C, 0x07, 0x05, 0x02, 0xF7};   // 0x70005 / 2
    const Bytes k3 = {0xF0, 0x00, 0x01, 0x0C, 0x03, 0x11, 0x09, 0xF7};   // 0x30009 / 0x11
    const Bytes k3f = {0xF0, 0x00, 0x01, 0x0C, 0x03, 0x22, 0x09, 0xF7};  // 0x3007F / 0x22
    const struct {
        ZtUINT32 code, sub;
        size_t expected;  // of the three messages
    } cases[] = {
        {ZtMIDIDeviceIO::kAny, ZtMIDIDeviceIO::kAny, 3},
        {0x3007F, ZtMIDIDeviceIO::kAny, 2},  // the whole of family 3
        {0x3007F, 0x22, 1},
        {0x30009, ZtMIDIDeviceIO::kAny, 1},
        {0x70005, 0x02, 1},
        {0x70005, 0x03, 0},
        {0x7007F, ZtMIDIDeviceIO::kAny, 1},
        {0x70006, ZtMIDIDeviceIO::kAny, 0},
        {ZtMIDIDeviceIO::kAny, 0x11, 1},
    };
    for (const auto& c : cases) {
        ZtMIDIDeviceIO io(256);
        ClientRecorder rec;
        io.AddSysexClient(c.code, c.sub, &ClientRecorder::OnSysex, &rec);
        for (const Bytes* m : {&k7, &k3, &k3f})
            Feed(io, *m);
        const auto seen = rec.SysexSeen();
        EXPECT_EQ(seen.size(), c.expected) << std::hex << c.code << " " << c.sub;
        for (const auto& s : seen) {  // a client receives its own filters
            EXPECT_EQ(s.codeFilter, c.code);
            EXPECT_EQ(s.subFilter, c.sub);
        }
    }
}

TEST(ZtMIDIDeviceIOClients, DispatchAnswersWhetherAClientTookIt)
{
    ZtMIDIDeviceIO io(256);
    ClientRecorder no, yes;
    no.fAnswer = false;
    const Bytes m = {0xF0, 0x00, 0x01, 0x0C, 0x07, 0x05, 0x02, 0xF7};
    Feed(io, m);
    EXPECT_FALSE(io.DispatchSysex(0x70005, 2, 0, ZtUINT32(m.size())));  // nobody
    io.AddSysexClient(ZtMIDIDeviceIO::kAny, ZtMIDIDeviceIO::kAny, &ClientRecorder::OnSysex, &no);
    EXPECT_FALSE(io.DispatchSysex(0x70005, 2, 0, ZtUINT32(m.size())));
    EXPECT_FALSE(io.ParseSysex(0, ZtUINT32(m.size())));
    io.AddSysexClient(0x70005, ZtMIDIDeviceIO::kAny, &ClientRecorder::OnSysex, &yes);
    EXPECT_TRUE(io.DispatchSysex(0x70005, 2, 0, ZtUINT32(m.size())));
    EXPECT_TRUE(io.ParseSysex(0, ZtUINT32(m.size())));
    EXPECT_EQ(no.SysexSeen().size(), 4u);  // called every time, whatever it answers
}

TEST(ZtMIDIDeviceIOClients, RemovalByFunctionAndFilters)
{
    ZtMIDIDeviceIO io(256);
    ClientRecorder a;
    const Bytes m = {0xF0, 0x00, 0x01, 0x0C, 0x07, 0x05, 0x02, 0xF7};
    io.AddSysexClient(0x70005, 2, &ClientRecorder::OnSysex, &a);
    io.AddSysexClient(0x70005, 2, &ClientRecorder::OnSysex, &a);  // twice: called twice
    io.AddSysexClient(ZtMIDIDeviceIO::kAny, 2, &ClientRecorder::OnSysex, &a);
    Feed(io, m);
    EXPECT_EQ(a.SysexSeen().size(), 3u);

    io.RemoveSysexClient(&ClientRecorder::OnSysex, 0x70005, 2);  // both of those filters
    Feed(io, m);
    EXPECT_EQ(a.SysexSeen().size(), 4u);
    io.RemoveSysexClient(&ClientRecorder::OnSysex, 0x70005, 3);  // no such record
    Feed(io, m);
    EXPECT_EQ(a.SysexSeen().size(), 5u);
    io.AddSysexClient(0x30000, 1, &ClientRecorder::OnSysex, &a);
    io.RemoveSysexClient(&ClientRecorder::OnSysex, ZtMIDIDeviceIO::kAny, 0);  // every record
    Feed(io, m);
    EXPECT_EQ(a.SysexSeen().size(), 5u);

    const ZtUINT8 note[3] = {0x90, 1, 2};
    io.AddEventClient(&ClientRecorder::OnEvent, &a);
    io.AddEventClient(&ClientRecorder::OnEvent, &a);
    io.OnEventRx(nullptr, note);
    EXPECT_EQ(a.Events().size(), 2u);
    io.RemoveEventClient(&ClientRecorder::OnEvent);
    io.OnEventRx(nullptr, note);
    EXPECT_EQ(a.Events().size(), 2u);

    io.AddAppClient(&ClientRecorder::OnApp, &a);
    io.NotifyAppClients(7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    io.RemoveAppClient(&ClientRecorder::OnApp);
    io.NotifyAppClients(8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(a.AppKinds(), (std::vector<uint32_t>{7}));
}

TEST(ZtMIDIDeviceIODetected, DefaultRecordOutOfRange)
{
    ZtMIDIDeviceIO io(64);
    EXPECT_EQ(io.GetDetectedCount(), 0u);
    for (const _ZtMIDI_DEVICE& d : {io.GetDetectedDevice(0), io.GetCurrentDevice()}) {
        EXPECT_EQ(d.productCode, 0xFFFFFFFFu);
        EXPECT_EQ(d.manufacturer, 0u);
        EXPECT_EQ(d.version.GetValue(), 0u);
    }
    io.SetCurrentDevice(5);
    EXPECT_EQ(io.GetCurrentDevice().productCode, 0xFFFFFFFFu);
}

// --- Against simulated ports ----------------------------------------------

class ZtMIDIDeviceIOPorts : public MachineTest {
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        recorder = std::make_shared<ztm::MidiRecorder>(std::make_shared<ztm::MidiLoopback>());
        pair = Ports().AddPortPair(Info("MIDI (2- Loop Port)"), recorder);
        io.reset(new ZtMIDIDeviceIO(ZtMIDIDeviceIO::kEngineRingBytes));
        rec.Attach(*io);
    }
    void TearDown() override
    {
        io.reset();
        MachineTest::TearDown();
    }
    void OpenAndStart()
    {
        ASSERT_EQ(io->OpenDevices(ZtStringEx("loop port"), ZtStringEx("LOOP PORT")), kZtOK);
        ASSERT_NE(io->GetOutDevice(), nullptr);
        ASSERT_NE(io->GetInDevice(), nullptr);
        ASSERT_EQ(io->Start(), kZtOK);
    }
    // About count milliseconds of short messages ahead on the output wire.
    void FillWire(int count)
    {
        const ZtUINT8 note[3] = {0x90, 0x40, 0x01};
        for (int i = 0; i < count; ++i)
            ASSERT_EQ(io->SendEvent(note), kZtOK);
    }

    std::shared_ptr<ztm::MidiRecorder> recorder;
    ztm::MidiPortPair pair;
    std::unique_ptr<ZtMIDIDeviceIO> io;
    ClientRecorder rec;
};

TEST_F(ZtMIDIDeviceIOPorts, UnboundOrUnknownPortsFailToStartAndSend)
{
    const ZtUINT8 note[3] = {0x90, 1, 2};
    const ZtUINT8 sysex[] = {0xF0, 0x01, 0xF7};
    EXPECT_EQ(io->SendEvent(note), kZtErrMIDINotOpen);
    EXPECT_EQ(io->SendSysex(sysex, 3, 5000), kZtErrMIDINotOpen);
    EXPECT_EQ(io->Start(), kZtErrMIDINoDevice);

    EXPECT_EQ(io->OpenDevices(ZtStringEx("No Such Port"), ZtStringEx("Loop Port")), kZtOK);
    EXPECT_EQ(io->GetOutDevice(), nullptr);
    EXPECT_EQ(io->Start(), kZtErrMIDINoDevice);  // the output is missing
    EXPECT_EQ(io->OpenDevices(ZtStringEx("Loop Port"), ZtStringEx("")), kZtOK);
    EXPECT_EQ(io->Start(), kZtErrMIDINoDevice);  // the input is missing; the output opened
    EXPECT_EQ(io->SendEvent(note), kZtOK);
    // Bound but stopped: sends need an open output.
    EXPECT_EQ(io->Stop(), kZtOK);
    EXPECT_EQ(io->SendSysex(sysex, 3, 5000), kZtErrMIDINotOpen);
}

TEST_F(ZtMIDIDeviceIOPorts, SendAndReceiveThroughALoopback)
{
    OpenAndStart();
    const ZtUINT8 cc[3] = {0xB1, 0x07, 0x64};
    const Bytes sysex = {0xF0, 0x00, 0x01, 0x0C, 0x07, 0x05, 0x02, 0x10, 0x20, 0xF7};
    EXPECT_EQ(io->SendEvent(cc), kZtOK);
    EXPECT_EQ(io->SendSysex(sysex.data(), ZtUINT32(sysex.size()), 5000), kZtOK);
    ASSERT_TRUE(rec.WaitEvents(1));
    ASSERT_TRUE(rec.WaitSysex(1));
    EXPECT_EQ(rec.Events()[0], (Bytes{0xB1, 0x07, 0x64}));
    EXPECT_EQ(rec.SysexCopies()[0], sysex);
}

TEST_F(ZtMIDIDeviceIOPorts, BusyPortIsRetriedAndBothMessagesArriveInOrder)
{
    OpenAndStart();
    FillWire(200);  // the first message stays queued past its own wait
    const Bytes first = {0xF0, 0x00, 0x01, 0x0C, 0x07, 0x05, 0x02, 0x01, 0xF7};
    const Bytes second = {0xF0, 0x00, 0x01, 0x0C, 0x07, 0x05, 0x02, 0x02, 0xF7};
    EXPECT_EQ(io->SendSysex(first.data(), ZtUINT32(first.size()), 5000), kZtOK);
    EXPECT_EQ(io->SendSysex(second.data(), ZtUINT32(second.size()), 5000), kZtOK);
    ASSERT_TRUE(recorder->WaitForBlocks(202, kWaitMs));
    const auto entries = recorder->Entries();
    EXPECT_EQ(entries[200].block.bytes, first);
    EXPECT_EQ(entries[201].block.bytes, second);
    ASSERT_TRUE(rec.WaitSysex(2));  // and back through the loop, one dispatch each
    EXPECT_EQ(rec.SysexCopies(), (std::vector<Bytes>{first, second}));
}

TEST_F(ZtMIDIDeviceIOPorts, RetriesEveryTenMillisecondsUntilTheTimeOut)
{
    OpenAndStart();
    const Bytes m = {0xF0, 0x00, 0x01, 0x0C, 0x01, 0x40, 0x00, 0xF7};
    const ZtUINT32 n = ZtUINT32(m.size());
    // Each attempt takes one injected not-ready answer (busy). 30 ms allow
    // three attempts; a time-out of 0 allows one.
    Ports().FailSends(pair.out, MIDIERR_NOTREADY, 10);
    EXPECT_EQ(io->SendSysex(m.data(), n, 30), kZtErrMIDISendTimeout);
    int timeouts = 0;
    ZtResult r;
    while ((r = io->SendSysex(m.data(), n, 0)) == kZtErrMIDISendTimeout)
        ++timeouts;
    EXPECT_EQ(r, kZtOK);
    EXPECT_EQ(timeouts, 7);  // 10 - 3
    ASSERT_TRUE(recorder->WaitForBlocks(1, kWaitMs));
    EXPECT_EQ(recorder->Entries().size(), 1u);  // busy attempts put nothing on the wire

    // The 5000 ms every caller passes: 500 attempts. Restarting leaves the
    // port idle, so every attempt reaches the driver and takes an answer.
    ASSERT_EQ(io->Stop(), kZtOK);
    ASSERT_EQ(io->Start(), kZtOK);
    Ports().FailSends(pair.out, MIDIERR_NOTREADY, 500);
    EXPECT_EQ(io->SendSysex(m.data(), n, 5000), kZtErrMIDISendTimeout);
    EXPECT_EQ(io->SendSysex(m.data(), n, 0), kZtOK);
}

TEST_F(ZtMIDIDeviceIOPorts, ShortChunksGoOutAsLongMessages)
{
    OpenAndStart();
    const std::vector<Bytes> chunks = {{0xF0, 0x00, 0x01, 0x0C}, {0x07, 0x05, 0x02}, {0x01, 0x02}, {0xF7}};
    for (const Bytes& c : chunks)
        ASSERT_EQ(io->SendSysex(c.data(), ZtUINT32(c.size()), 5000), kZtOK);
    ASSERT_TRUE(recorder->WaitForBlocks(chunks.size(), kWaitMs));
    const auto entries = recorder->Entries();
    for (size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_EQ(entries[i].block.bytes, chunks[i]) << i;
        EXPECT_TRUE(entries[i].block.longMessage) << i;
    }
    // Looped back they arrive as one message.
    ASSERT_TRUE(rec.WaitSysex(1));
    EXPECT_EQ(rec.SysexCopies()[0], (Bytes{0xF0, 0x00, 0x01, 0x0C, 0x07, 0x05, 0x02, 0x01, 0x02, 0xF7}));
}

TEST_F(ZtMIDIDeviceIOPorts, InputKeepsWorkingAfterLongErrorsAndWithPackedBuffers)
{
    Ports().SetFillsBuffers(pair.in, true);
    OpenAndStart();
    const Bytes a = {0xF0, 0x00, 0x01, 0x0C, 0x07, 0x05, 0x02, 0x0A, 0xF7};
    const Bytes b = {0xF0, 0x00, 0x01, 0x0C, 0x01, 0x40, 0x00, 0x0B, 0xF7};
    // Broken messages (cut by a note) return their buffers with MIM_LONGERROR.
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(Ports().Inject(pair.in, {0xF0, 0x00, 0x01, 0x0C, 0x80, 0x40, 0x00}));
        ASSERT_TRUE(rec.WaitEvents(size_t(i) + 1));
    }
    Bytes both = a;
    both.insert(both.end(), b.begin(), b.end());
    ASSERT_TRUE(Ports().Inject(pair.in, both));  // one buffer holds both
    ASSERT_TRUE(rec.WaitSysex(2));
    EXPECT_EQ(rec.SysexCopies(), (std::vector<Bytes>{a, b}));
}

TEST_F(ZtMIDIDeviceIOPorts, RebindingAndClosingReleaseThePorts)
{
    OpenAndStart();
    OpenAndStart();  // the old ports are closed and released first
    EXPECT_EQ(io->CloseDevices(), kZtOK);
    EXPECT_EQ(io->GetOutDevice(), nullptr);
    EXPECT_EQ(io->GetInDevice(), nullptr);
    // Another opener can have the ports now.
    ZtMIDIDeviceIO other(64);
    ASSERT_EQ(other.OpenDevices(ZtStringEx("Loop Port"), ZtStringEx("Loop Port")), kZtOK);
    EXPECT_EQ(other.Start(), kZtOK);
    // Bound ports are released by the destructor too (leak check).
}

}  // namespace
