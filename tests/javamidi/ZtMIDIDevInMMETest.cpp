// ZtMIDIDevInMME against a simulated input port (host only): callbacks for
// short messages and sysex, split and packed buffers, buffers returned with
// MIM_LONGERROR, the result table, open, start, stop and close.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "MidiTestSupport.h"
#include "mme/ZtMIDIDevInMME.h"

namespace {

using zttest::Bytes;
using zttest::MachineTest;
using zttest::RecordingCallback;

TEST(ZtMIDIDevInMMEMap, ResultTable)
{
    ZtMIDIDevInMME port(99);  // no such device: the table needs no port
    const struct {
        MMRESULT mm;
        ZtResult expected;
    } cases[] = {
        {MMSYSERR_NOERROR, 0},
        {MMSYSERR_BADDEVICEID, 0x80009001},
        {MMSYSERR_ALLOCATED, 0x80009004},
        {MMSYSERR_INVALHANDLE, 0x80009001},
        {MMSYSERR_NODRIVER, 0x80009001},
        {MMSYSERR_NOMEM, 0x80009007},
        {MMSYSERR_INVALFLAG, 0x80009006},
        {MMSYSERR_INVALPARAM, 0x80009006},
        {MIDIERR_UNPREPARED, 0x80009006},
        {MIDIERR_STILLPLAYING, 0x80009004},
        {MIDIERR_NOTREADY, 0x80009004},
        {MIDIERR_NODEVICE, 0x80009001},
        {MMSYSERR_ERROR, 0x80009000},
        {MIDIERR_NOMAP, 0x80009000},
        {1000, 0x80009000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(port.MapMMResult(c.mm), c.expected) << c.mm;
}

class ZtMIDIDevInMMETest : public MachineTest {
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        in = Ports().AddInputPort(Info("In Port"));
        port.reset(new ZtMIDIDevInMME(0));
    }
    void TearDown() override
    {
        port.reset();
        MachineTest::TearDown();
    }

    void OpenAndStart()
    {
        ASSERT_EQ(port->MIDIOpenInputDevice(&callback), kZtOK);
        ASSERT_EQ(port->GetQueuedBufferCount(), 16u);
        ASSERT_EQ(port->MIDIStartInput(), kZtOK);
    }

    ztm::MidiPortId in = 0;
    RecordingCallback callback;
    std::unique_ptr<ZtMIDIDevInMME> port;
};

TEST_F(ZtMIDIDevInMMETest, ClosedPortAnswers)
{
    EXPECT_FALSE(port->IsOpen());
    EXPECT_EQ(port->MIDIStartInput(), kZtErrMIDINotOpen);
    EXPECT_EQ(port->MIDIStopInput(), kZtErrMIDINotOpen);
    EXPECT_EQ(port->MIDICloseInputDevice(), kZtOK);
    EXPECT_EQ(port->AllocInputBuffers(), kZtErrMIDINotOpen);
    EXPECT_EQ(std::string(port->GetName().GetUTF8()), "In Port");
}

TEST_F(ZtMIDIDevInMMETest, ShortMessagesAndSysexReachTheCallback)
{
    OpenAndStart();
    ASSERT_TRUE(Ports().Inject(in, {0x90, 0x40, 0x7F, 0xC3, 0x05, 0xF8}));
    ASSERT_TRUE(callback.WaitEvents(3));
    const std::vector<Bytes> events = callback.Events();
    EXPECT_EQ(events[0], (Bytes{0x90, 0x40, 0x7F}));
    EXPECT_EQ(events[1][0], 0xC3);
    EXPECT_EQ(events[1][1], 0x05);
    EXPECT_EQ(events[2][0], 0xF8);

    const Bytes sysex = {0xF0, 0x00, 0x01, 0x0C, 0x07, 0x05, 0x02, 0xF7};
    ASSERT_TRUE(Ports().Inject(in, sysex));
    ASSERT_TRUE(callback.WaitSysex(1));
    EXPECT_EQ(callback.Sysex()[0], sysex);
}

TEST_F(ZtMIDIDevInMMETest, LongSysexArrivesSplitInFilledBuffers)
{
    OpenAndStart();
    Bytes sysex(1500, 0x33);
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;
    ASSERT_TRUE(Ports().Inject(in, sysex));
    ASSERT_TRUE(callback.WaitSysex(2));
    const std::vector<Bytes> blocks = callback.Sysex();
    ASSERT_EQ(blocks[0].size(), 1024u);
    EXPECT_EQ(blocks[1].size(), 1500u - 1024u);
    Bytes joined = blocks[0];
    joined.insert(joined.end(), blocks[1].begin(), blocks[1].end());
    EXPECT_EQ(joined, sysex);
}

TEST_F(ZtMIDIDevInMMETest, PackingDriverHandsSeveralMessagesInOneBuffer)
{
    Ports().SetFillsBuffers(in, true);
    OpenAndStart();
    const Bytes two = {0xF0, 0x01, 0xF7, 0xF0, 0x02, 0xF7};
    ASSERT_TRUE(Ports().Inject(in, two));
    ASSERT_TRUE(callback.WaitSysex(1));
    EXPECT_EQ(callback.Sysex()[0], two);
}

TEST_F(ZtMIDIDevInMMETest, BuffersKeepCirculatingAfterLongErrors)
{
    OpenAndStart();
    // Each message is cut short by a status byte: its buffer comes back
    // with MIM_LONGERROR. Twice as many errors as buffers.
    for (int i = 0; i < 32; ++i) {
        ASSERT_TRUE(Ports().Inject(in, {0xF0, 0x00, 0x01, 0x90, 0x40, 0x7F}));
        ASSERT_TRUE(callback.WaitEvents(size_t(i) + 1));  // the cutting note arrived
    }
    const Bytes good = {0xF0, 0x00, 0x01, 0x0C, 0x01, 0x40, 0x00, 0xF7};
    ASSERT_TRUE(Ports().Inject(in, good));
    ASSERT_TRUE(callback.WaitSysex(1));
    // The cut messages were not handed on; the good one was.
    EXPECT_EQ(callback.Sysex().size(), 1u);
    EXPECT_EQ(callback.Sysex()[0], good);
    EXPECT_EQ(Ports().DroppedInputBytes(in), 0u);
}

TEST_F(ZtMIDIDevInMMETest, SysexKeepsFlowingPastSixteenBuffers)
{
    OpenAndStart();
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(Ports().Inject(in, {0xF0, ZtUINT8(i), 0xF7}));
        ASSERT_TRUE(callback.WaitSysex(size_t(i) + 1));
    }
    EXPECT_EQ(callback.Sysex()[39], (Bytes{0xF0, 39, 0xF7}));
    // Closed while the last buffer may still be on its way back to the
    // queue: the close must not lose that race and leave the port open.
    EXPECT_EQ(port->MIDICloseInputDevice(), kZtOK);
    EXPECT_FALSE(port->IsOpen());
}

TEST_F(ZtMIDIDevInMMETest, CloseWithQueuedBuffersResetsAndReopens)
{
    OpenAndStart();
    // All 16 buffers are queued: the first close answers still playing.
    EXPECT_EQ(port->MIDICloseInputDevice(), kZtOK);
    EXPECT_FALSE(port->IsOpen());
    EXPECT_EQ(port->MIDIStartInput(), kZtErrMIDINotOpen);
    OpenAndStart();  // buffers allocated and queued afresh
    ASSERT_TRUE(Ports().Inject(in, {0xF0, 0x7E, 0xF7}));
    ASSERT_TRUE(callback.WaitSysex(1));
}

TEST_F(ZtMIDIDevInMMETest, StoppedPortDeliversNothing)
{
    OpenAndStart();
    ASSERT_EQ(port->MIDIStopInput(), kZtOK);
    EXPECT_FALSE(Ports().Inject(in, {0x90, 0x40, 0x7F}));  // not listening
    ASSERT_EQ(port->MIDIStartInput(), kZtOK);
    ASSERT_TRUE(Ports().Inject(in, {0x80, 0x40, 0x00}));
    ASSERT_TRUE(callback.WaitEvents(1));
    EXPECT_EQ(callback.Events()[0][0], 0x80);
}

TEST_F(ZtMIDIDevInMMETest, OpenFailuresMapThroughTheTable)
{
    const struct {
        MMRESULT injected;
        ZtResult expected;
    } cases[] = {
        {MMSYSERR_NOMEM, 0x80009007},
        {MMSYSERR_ALLOCATED, 0x80009004},
        {MMSYSERR_NODRIVER, 0x80009001},
    };
    for (const auto& c : cases) {
        Ports().SetOpenResult(in, c.injected);
        EXPECT_EQ(port->MIDIOpenInputDevice(&callback), c.expected) << c.injected;
        EXPECT_FALSE(port->IsOpen());
    }
    Ports().SetOpenResult(in, 0);
    ASSERT_EQ(port->MIDIOpenInputDevice(&callback), kZtOK);
    ZtMIDIDevInMME other(0);
    EXPECT_EQ(other.MIDIOpenInputDevice(&callback), kZtErrMIDIDeviceBusy);  // one opener at a time
}

}  // namespace
