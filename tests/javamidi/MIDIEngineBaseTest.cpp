// MIDIEngineBase (host only): the event ring and its overflow, the sysex
// store, reading and waking readers, channel, chunk and pacing tables, and
// sending through simulated ports.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "MIDIEngineBase.h"
#include "MidiTestSupport.h"
#include "ztmachine/midi/MidiClock.h"
#include "ztmachine/midi/MidiLoopback.h"
#include "ztmachine/midi/MidiRecorder.h"
#include "ZtMIDIDeviceIO.h"

namespace {

using zttest::Bytes;
using zttest::kWaitMs;
using zttest::MachineTest;

class TestEngine : public MIDIEngineBase {
public:
    explicit TestEngine(ZtUINT32 storeBytes = kSysexStoreBytes) : MIDIEngineBase(storeBytes) {}
    void HandleEvent(const MIDIEngineEvent&) override {}
    void HandleSysex(const MIDIEngineEvent&) override {}
};

void QueueShort(MIDIEngineBase& engine, ZtUINT8 status, ZtUINT8 d1, ZtUINT8 d2 = 0)
{
    const ZtUINT8 bytes[3] = {status, d1, d2};
    ASSERT_TRUE(MIDIEngineBase::OnEventClient(&engine, bytes));
}

// Input as the engine's input port would deliver it.
void Receive(MIDIEngineBase& engine, const Bytes& bytes)
{
    ASSERT_EQ(engine.GetDeviceIO()->OnSysexRx(nullptr, bytes.data(), ZtUINT32(bytes.size())), kZtOK);
}

Bytes MakerMessage(size_t length, ZtUINT8 fill)
{
    Bytes m(length, fill);
    const ZtUINT8 head[] = {0xF0, 0x00, 0x01, 0x0C, 0x07, 0x05, 0x02};
    std::copy(head, head + sizeof(head), m.begin());
    m.back() = 0xF7;
    return m;
}

// What Java would get: the event's bytes, taken.
Bytes Take(MIDIEngineBase& engine, ZtUINT32 timeoutMs = 0)
{
    MIDIEngineEvent e;
    if (!engine.ReadEvent(e, timeoutMs, false))
        return {};
    if (!MIDIEngineBase::IsSysexEvent(e)) {
        EXPECT_TRUE(engine.TakeEvent(e, nullptr, 0));
        return {e.status, e.data1, e.data2};
    }
    Bytes out(e.length);
    EXPECT_TRUE(engine.TakeEvent(e, out.data(), ZtUINT32(out.size())));
    return out;
}

// --- The ring ------------------------------------------------------------------

TEST(MIDIEngineRing, The512thEventDropsTheOldestOnce)
{
    TestEngine engine;
    testing::internal::CaptureStdout();
    for (int i = 0; i < 511; ++i)
        QueueShort(engine, 0x90, ZtUINT8(i & 0x7F), ZtUINT8(i >> 7));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    testing::internal::CaptureStdout();
    QueueShort(engine, 0x90, 0x7F, 0x7F);  // the 512th
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "*** ERROR: MIDI event buffer overflow! ***\n");
    // 511 held: the first is gone, the rest in order, the newest last.
    for (int i = 1; i < 511; ++i) {
        const Bytes got = Take(engine);
        ASSERT_EQ(got, (Bytes{0x90, ZtUINT8(i & 0x7F), ZtUINT8(i >> 7)})) << i;
    }
    EXPECT_EQ(Take(engine), (Bytes{0x90, 0x7F, 0x7F}));
    EXPECT_FALSE(engine.HasEvents());
}

TEST(MIDIEngineRing, ReadingPeeksRemovesAndWaits)
{
    TestEngine engine;
    MIDIEngineEvent e;
    EXPECT_FALSE(engine.ReadEvent(e, 0, true));  // empty, no wait
    QueueShort(engine, 0xC3, 0x05, 0x44);
    ASSERT_TRUE(engine.ReadEvent(e, 0, false));
    ASSERT_TRUE(engine.ReadEvent(e, 0, true));  // the same one again, now removed
    EXPECT_EQ(e.status, 0xC3);
    EXPECT_EQ(e.data2, 0x44);  // as delivered, also for two-byte messages
    EXPECT_FALSE(engine.ReadEvent(e, 0, true));
    // An event queued while a reader waits ends its wait.
    std::thread producer;
    bool got = false;
    std::thread reader([&] { got = engine.ReadEvent(e, kWaitMs, true); });
    producer = std::thread([&] { QueueShort(engine, 0xB0, 1, 2); });
    producer.join();
    reader.join();
    EXPECT_TRUE(got);
    EXPECT_EQ(e.status, 0xB0);
}

// A reader waiting for input while a producer queues events one after
// another: each wait ends with the next event. The producer signals after
// queuing, so a signal can come late, for an event the reader has already
// taken; the reader woken by it finds the ring empty and must wait on for
// the rest of its time, not give up at once.
TEST(MIDIEngineRing, AWaitWokenWithTheRingEmptyGoesOn)
{
    TestEngine engine;
    const int kEvents = 20000;
    std::atomic<bool> readerDone{false};
    // Keeps the wait objects' lock busy, which holds the producer up
    // between queuing and signalling (as a busy machine does).
    ZtEvent other;
    other.Create(false, 0, false);
    std::thread busy([&] {
        while (!readerDone.load()) {
            other.Set();
            other.Reset();
        }
    });
    std::thread producer([&] {
        for (int i = 0; i < kEvents && !readerDone.load(); ++i) {
            // In step with the reader: the next event as it takes the last,
            // so that it often finds one before the producer signals it.
            while (engine.HasEvents() && !readerDone.load())
                std::this_thread::yield();
            QueueShort(engine, 0xA0, ZtUINT8((i >> 7) & 0x7F), ZtUINT8(i & 0x7F));
        }
    });
    int taken = 0;
    for (; taken < kEvents; ++taken) {
        if (Take(engine, kWaitMs) != Bytes({0xA0, ZtUINT8((taken >> 7) & 0x7F), ZtUINT8(taken & 0x7F)}))
            break;
    }
    readerDone = true;
    producer.join();
    busy.join();
    EXPECT_EQ(taken, kEvents);
}

TEST(MIDIEngineRing, AbandonWakesAReaderWaitingWithoutLimit)
{
    TestEngine engine;
    bool got = true;
    std::thread reader([&] {
        MIDIEngineEvent e;
        got = engine.ReadEvent(e, MIDIEngineBase::kNoWait, true);
    });
    engine.Abandon();
    reader.join();
    EXPECT_FALSE(got);
    QueueShort(engine, 0x90, 1, 2);
    MIDIEngineEvent e;
    EXPECT_FALSE(engine.ReadEvent(e, 0, true));  // an abandoned engine gives nothing
}

TEST(MIDIEngineRing, SystemCommonAndRealTimeAreShortMessages)
{
    TestEngine engine;
    Receive(engine, MakerMessage(12, 0x11));  // a sysex event before them
    ASSERT_EQ(Take(engine).size(), 12u);
    const Bytes cases[] = {{0xF8, 0, 0}, {0xF2, 0x10, 0x20}, {0xF1, 0x33, 0}, {0xFF, 0, 0}};
    for (const Bytes& c : cases) {
        QueueShort(engine, c[0], c[1], c[2]);
        MIDIEngineEvent e;
        ASSERT_TRUE(engine.ReadEvent(e, 0, false));
        EXPECT_FALSE(MIDIEngineBase::IsSysexEvent(e));
        Bytes dst(64, 0);
        EXPECT_FALSE(engine.ReadSysexData(e, dst.data(), 64));  // never read as sysex
        EXPECT_EQ(Take(engine), c);
    }
}

// --- Received sysex ------------------------------------------------------------

TEST(MIDIEngineSysex, EveryMessageOfABufferIsQueuedExactly)
{
    TestEngine engine;
    const Bytes a = MakerMessage(9, 0x0A);
    const Bytes b = MakerMessage(23, 0x0B);
    Bytes both = a;
    both.insert(both.end(), b.begin(), b.end());
    Receive(engine, both);
    EXPECT_EQ(Take(engine), a);  // its own length: no padding, no second message
    EXPECT_EQ(Take(engine), b);
    EXPECT_TRUE(Take(engine).empty());
}

TEST(MIDIEngineSysex, AQueuedMessageKeepsItsBytesWhileLaterInputWrapsTheRing)
{
    TestEngine engine;
    const Bytes first = MakerMessage(300, 0x21);
    Receive(engine, first);
    // 500 more messages of 300 bytes run the device I/O's 128 KiB ring round
    // more than once; the first message is still queued.
    for (int i = 0; i < 500; ++i)
        Receive(engine, MakerMessage(300, ZtUINT8(0x30 + i % 64)));
    EXPECT_EQ(Take(engine), first);
    for (int i = 0; i < 500; ++i)
        ASSERT_EQ(Take(engine), MakerMessage(300, ZtUINT8(0x30 + i % 64))) << i;
}

TEST(MIDIEngineSysex, AFullStoreDropsOldEventsNeverBytesOfQueuedOnes)
{
    // A small store: two 30-byte messages fill it; a third of 20 goes to
    // its start, where the oldest (dropped) one was, and a message longer
    // than the store is dropped itself.
    TestEngine engine(64);
    testing::internal::CaptureStdout();
    Receive(engine, MakerMessage(30, 0x01));
    Receive(engine, MakerMessage(30, 0x02));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    const std::string overflow = "*** ERROR: MIDI event buffer overflow! ***\n";
    testing::internal::CaptureStdout();
    Receive(engine, MakerMessage(20, 0x03));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), overflow);
    testing::internal::CaptureStdout();
    Receive(engine, MakerMessage(65, 0x04));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), overflow);
    EXPECT_EQ(Take(engine), MakerMessage(30, 0x02));
    EXPECT_EQ(Take(engine), MakerMessage(20, 0x03));
    EXPECT_TRUE(Take(engine).empty());
    // Emptied, the store takes a message of its whole size.
    Receive(engine, MakerMessage(64, 0x05));
    EXPECT_EQ(Take(engine), MakerMessage(64, 0x05));
}

TEST(MIDIEngineSysex, ReadSysexDataServesTheLastRemovedEventUntilTheNextRead)
{
    TestEngine engine;
    const Bytes a = MakerMessage(10, 0x0A);
    Receive(engine, a);
    Receive(engine, MakerMessage(11, 0x0B));
    MIDIEngineEvent first;
    ASSERT_TRUE(engine.ReadEvent(first, 0, true));
    Bytes dst(32, 0);
    EXPECT_FALSE(engine.ReadSysexData(first, dst.data(), 9));  // too short
    ASSERT_TRUE(engine.ReadSysexData(first, dst.data(), 32));
    EXPECT_EQ(Bytes(dst.begin(), dst.begin() + 10), a);
    MIDIEngineEvent second;
    ASSERT_TRUE(engine.ReadEvent(second, 0, true));
    EXPECT_FALSE(engine.ReadSysexData(first, dst.data(), 32));  // given up
    EXPECT_TRUE(engine.ReadSysexData(second, dst.data(), 32));
    // A taken event cannot be taken twice.
    Receive(engine, a);
    MIDIEngineEvent e;
    ASSERT_TRUE(engine.ReadEvent(e, 0, false));
    EXPECT_FALSE(engine.TakeEvent(e, dst.data(), 9));  // too short: stays queued
    EXPECT_TRUE(engine.TakeEvent(e, dst.data(), 32));
    EXPECT_FALSE(engine.TakeEvent(e, dst.data(), 32));
}

// --- Settings tables -------------------------------------------------------------

TEST(MIDIEngineSettings, PacingBudgets)
{
    const struct {
        ZtUINT32 length, mode, ms;
    } cases[] = {
        {3, 1, 0},     {4, 1, 1},     {100, 1, 31}, {1000, 1, 319}, {100, 2, 63},
        {100, 3, 127}, {100, 4, 255}, {100, 5, 31}, {100, 0, 31},   {0, 4, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MIDIEngineBase::PacingBudgetMs(c.length, c.mode), c.ms) << c.length << " " << c.mode;
}

// --- Through simulated ports ------------------------------------------------------

class MIDIEnginePorts : public MachineTest {
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        recorder = std::make_shared<ztm::MidiRecorder>();
        pair = Ports().AddPortPair(Info("Engine Port"), recorder);
        engine.reset(new TestEngine);
        ASSERT_EQ(engine->OpenByName(ZtStringEx("Engine Port"), ZtStringEx("Engine Port")), kZtOK);
        ASSERT_EQ(engine->Start(), kZtOK);
    }
    void TearDown() override
    {
        engine.reset();
        MachineTest::TearDown();
    }

    std::shared_ptr<ztm::MidiRecorder> recorder;
    ztm::MidiPortPair pair;
    std::unique_ptr<TestEngine> engine;
};

TEST_F(MIDIEnginePorts, ChannelMessagesUseTheEngineChannel)
{
    const struct {
        int set;
        ZtUINT8 channel;
    } cases[] = {{-1, 0}, {0, 0}, {5, 5}, {15, 15}, {17, 1}, {-2, 14}};
    for (const auto& c : cases) {
        engine->SetMIDIChannel(c.set);
        EXPECT_EQ(engine->GetMIDIChannel(), c.channel) << c.set;
        EXPECT_EQ(engine->SendCC(7, 100), kZtOK);
        EXPECT_EQ(engine->SendPC(9), kZtOK);
    }
    ASSERT_TRUE(recorder->WaitForBlocks(2 * std::size(cases), kWaitMs));
    const auto entries = recorder->Entries();
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(entries[2 * i].block.bytes, (Bytes{ZtUINT8(0xB0 | cases[i].channel), 7, 100}));
        EXPECT_EQ(entries[2 * i + 1].block.bytes, (Bytes{ZtUINT8(0xC0 | cases[i].channel), 9}));
    }
}

TEST_F(MIDIEnginePorts, SysexIsCutIntoLongMessagesOfTheChunkSize)
{
    const struct {
        ZtUINT32 chunk, length;
        std::vector<size_t> pieces;
    } cases[] = {
        {3, 8, {3, 3, 2}}, {0, 8, {8}},          {4, 9, {4, 4, 1}}, {5, 5, {5}},
        {6, 9, {6, 3}},    {0xFFFFFFFF, 8, {8}}, {1, 3, {1, 1, 1}},
    };
    for (const auto& c : cases) {
        recorder->Clear();
        engine->SetSysexChunkSize(c.chunk);
        Bytes data = MakerMessage(c.length < 8 ? 8 : c.length, 0x11);
        data.resize(c.length);
        EXPECT_EQ(engine->SendSysex(data.data(), c.length, 0), kZtOK);
        ASSERT_TRUE(recorder->WaitForBlocks(c.pieces.size(), kWaitMs));
        const auto entries = recorder->Entries();
        ASSERT_EQ(entries.size(), c.pieces.size()) << c.chunk;
        Bytes joined;
        for (size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(entries[i].block.bytes.size(), c.pieces[i]) << c.chunk << " piece " << i;
            EXPECT_TRUE(entries[i].block.longMessage) << c.chunk << " piece " << i;
            joined.insert(joined.end(), entries[i].block.bytes.begin(), entries[i].block.bytes.end());
        }
        EXPECT_EQ(joined, data);
    }
    EXPECT_EQ(engine->SendSysex(nullptr, 0, 0), kZtOK);  // nothing to cut
}

TEST_F(MIDIEnginePorts, ChunksArePacedByTheWaitMode)
{
    // 50-byte chunks take 16 ms on the wire; mode 3 gives each 63 ms and
    // mode 0 nothing beyond the wire.
    const Bytes data = MakerMessage(150, 0x22);
    engine->SetSysexChunkSize(50);
    for (ZtUINT32 mode : {3u, 0u}) {
        recorder->Clear();
        const uint64_t before = ztm::MidiNowUs();
        ASSERT_EQ(engine->SendSysex(data.data(), ZtUINT32(data.size()), mode), kZtOK);
        ASSERT_TRUE(recorder->WaitForBlocks(3, kWaitMs));
        const auto entries = recorder->Entries();
        const uint64_t budgetUs = uint64_t(MIDIEngineBase::PacingBudgetMs(50, mode)) * 1000;
        for (size_t i = 1; i < entries.size(); ++i) {
            // Each chunk's budget runs from just before its send, and the
            // clock counts whole milliseconds (up to 1 ms of a budget may
            // look used already): chunk i goes out no earlier than i budgets
            // less i ms after the call began.
            EXPECT_GE(entries[i].block.startUs - before + i * 1000, i * budgetUs) << "mode " << mode << " chunk " << i;
            const uint64_t gap = entries[i].block.startUs - entries[i - 1].block.startUs;
            EXPECT_GE(gap, 50 * ztm::kMidiByteTimeUs) << "mode " << mode << " chunk " << i;
        }
    }
}

TEST_F(MIDIEnginePorts, TwoThreadsSendingNeverInterleave)
{
    engine->SetSysexChunkSize(4);
    const Bytes a = MakerMessage(40, 0x0A);
    const Bytes b = MakerMessage(40, 0x0B);
    std::thread ta([&] { EXPECT_EQ(engine->SendSysex(a.data(), 40, 0), kZtOK); });
    std::thread tb([&] { EXPECT_EQ(engine->SendSysex(b.data(), 40, 0), kZtOK); });
    ta.join();
    tb.join();
    ASSERT_TRUE(recorder->WaitForBytes(80, kWaitMs));
    Bytes ab = a, ba = b;
    ab.insert(ab.end(), b.begin(), b.end());
    ba.insert(ba.end(), a.begin(), a.end());
    const Bytes wire = recorder->Bytes();
    EXPECT_TRUE(wire == ab || wire == ba);
}

TEST_F(MIDIEnginePorts, ReceivedEventsSurviveCloseAndReopen)
{
    Ports().SetPeer(pair.out, std::make_shared<ztm::MidiLoopback>());
    ASSERT_EQ(engine->SendCC(1, 2), kZtOK);
    MIDIEngineEvent e;
    ASSERT_TRUE(engine->ReadEvent(e, kWaitMs, false));
    engine->Stop();
    engine->Close();
    EXPECT_EQ(engine->SendCC(1, 2), kZtErrMIDINotOpen);
    ASSERT_EQ(engine->OpenByName(ZtStringEx("Engine Port"), ZtStringEx("Engine Port")), kZtOK);
    ASSERT_EQ(engine->Start(), kZtOK);
    EXPECT_EQ(Take(*engine), (Bytes{0xB0, 1, 2}));
}

TEST(MIDIEngineDirect, OpenZtHWWithoutAPortStillCountsAsDirect)
{
    TestEngine engine;
    EXPECT_EQ(engine.OpenZtHW(nullptr, nullptr, nullptr), kZtErrMIDIFailed);
    EXPECT_TRUE(engine.IsOpenOnZtHW());
    EXPECT_EQ(engine.GetZtHW(), nullptr);
    engine.Close();
    EXPECT_FALSE(engine.IsOpenOnZtHW());
    EXPECT_EQ(engine.SendCC(1, 2), kZtErrMIDINotOpen);  // nothing bound
}

}  // namespace
