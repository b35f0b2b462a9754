// ZtMIDIDevOutMME against a simulated output port with a recording peer
// (host only): short-message lengths, long messages, the busy answer, the
// result table, open and close.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "MidiTestSupport.h"
#include "ztmachine/midi/MidiRecorder.h"
#include "mme/ZtMIDIDevOutMME.h"

namespace {

using zttest::Bytes;
using zttest::kWaitMs;
using zttest::MachineTest;

TEST(GetShortMsgLength, ByStatusByte)
{
    const struct {
        ZtUINT8 status;
        ZtUINT32 length;
    } cases[] =
        {
            {0x00, 0}, {0x7F, 0}, {0x80, 3}, {0x8F, 3}, {0x90, 3}, {0xA5, 3}, {0xBF, 3}, {0xC0, 2}, {0xC5, 2},
            {0xDF, 2}, {0xE0, 3}, {0xEF, 3}, {0xF0, 0}, {0xF1, 2}, {0xF2, 3}, {0xF3, 2}, {0xF4, 0}, {0xF5, 0},
            {0xF6, 0},  // tune request counts as invalid here
            {0xF7, 0}, {0xF8, 1}, {0xF9, 0}, {0xFA, 1}, {0xFB, 1}, {0xFC, 1}, {0xFD, 0}, {0xFE, 1}, {0xFF, 1},
        };
    for (const auto& c : cases)
        EXPECT_EQ(GetShortMsgLength(c.status), c.length) << std::hex << int(c.status);
}

TEST(ZtMIDIDevOutMMEMap, ResultTable)
{
    ZtMIDIDevOutMME port(99);  // no such device: the table needs no port
    const struct {
        MMRESULT mm;
        ZtResult expected;
    } cases[] = {
        {MMSYSERR_NOERROR, 0},
        {MMSYSERR_BADDEVICEID, 0x80009001},
        {MMSYSERR_ALLOCATED, 0x80009004},
        {MMSYSERR_INVALHANDLE, 0x80009001},
        {MMSYSERR_NODRIVER, 0x80009000},
        {MMSYSERR_NOMEM, 0x80009007},
        {MMSYSERR_INVALFLAG, 0x80009000},
        {MMSYSERR_INVALPARAM, 0x80009006},
        {MIDIERR_UNPREPARED, 0x80009006},
        {MIDIERR_STILLPLAYING, 0x80009000},
        {MIDIERR_NOTREADY, 0x80009004},
        {MIDIERR_NODEVICE, 0x80009001},
        {MMSYSERR_ERROR, 0x80009000},
        {MMSYSERR_HANDLEBUSY, 0x80009000},
        {MIDIERR_NOMAP, 0x80009000},
        {1000, 0x80009000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(port.MapMMResult(c.mm), c.expected) << c.mm;
}

class ZtMIDIDevOutMMETest : public MachineTest {
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        recorder = std::make_shared<ztm::MidiRecorder>();
        pair = Ports().AddPortPair(Info("Out Port"), recorder);
        port.reset(new ZtMIDIDevOutMME(0));
    }
    void TearDown() override
    {
        port.reset();
        MachineTest::TearDown();
    }

    // Fills the port's wire for about count milliseconds with short
    // messages (0.96 ms each), so that a long message sent next stays
    // queued past its wait.
    void FillWire(int count)
    {
        const ZtUINT8 note[3] = {0x90, 0x40, 0x01};
        for (int i = 0; i < count; ++i)
            ASSERT_EQ(port->SendShortMsg(note), kZtOK);
    }

    std::shared_ptr<ztm::MidiRecorder> recorder;
    ztm::MidiPortPair pair;
    std::unique_ptr<ZtMIDIDevOutMME> port;
};

TEST_F(ZtMIDIDevOutMMETest, ClosedPortRefusesSends)
{
    const ZtUINT8 cc[3] = {0xB0, 7, 100};
    EXPECT_FALSE(port->IsOpen());
    EXPECT_EQ(port->SendShortMsg(cc), kZtErrMIDINotOpen);
    EXPECT_EQ(port->SendLongMsg(cc, 3), kZtErrMIDINotOpen);
    EXPECT_EQ(port->MIDICloseOutputDevice(), kZtOK);  // closing a closed port
}

TEST_F(ZtMIDIDevOutMMETest, ShortMessagesSendTheirLengthOnly)
{
    ASSERT_EQ(port->MIDIOpenOutputDevice(), kZtOK);
    const struct {
        ZtUINT8 bytes[3];
        ZtResult result;
        Bytes wire;  // what the peer receives
    } cases[] = {
        {{0x91, 0x40, 0x7F}, kZtOK, {0x91, 0x40, 0x7F}},
        {{0xC5, 0x10, 0x99}, kZtOK, {0xC5, 0x10}},
        {{0xF8, 0x11, 0x22}, kZtOK, {0xF8}},
        {{0xF2, 0x01, 0x02}, kZtOK, {0xF2, 0x01, 0x02}},
        {{0xF6, 0x00, 0x00}, kZtErrMIDIInvalidParam, {}},
        {{0xF0, 0x7E, 0xF7}, kZtErrMIDIInvalidParam, {}},
        {{0x40, 0x40, 0x40}, kZtErrMIDIInvalidParam, {}},
    };
    size_t sent = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(port->SendShortMsg(c.bytes), c.result) << std::hex << int(c.bytes[0]);
        if (c.result == kZtOK) {
            ++sent;
            ASSERT_TRUE(recorder->WaitForBlocks(sent, kWaitMs));
            const ztm::MidiRecorder::Entry e = recorder->Entries()[sent - 1];
            EXPECT_EQ(e.block.bytes, c.wire);
            EXPECT_FALSE(e.block.longMessage);
        }
    }
    EXPECT_EQ(recorder->Entries().size(), sent);  // the invalid ones sent nothing
}

TEST_F(ZtMIDIDevOutMMETest, LongMessagesOfAnyLengthGoOutWhole)
{
    ASSERT_EQ(port->MIDIOpenOutputDevice(), kZtOK);
    EXPECT_EQ(port->SendLongMsg(nullptr, 3), kZtErrMIDIInvalidParam);
    const ZtUINT8 one = 0xF7;
    EXPECT_EQ(port->SendLongMsg(&one, 0), kZtErrMIDIInvalidParam);

    // The send buffer grows and shrinks back to smaller messages; chunks of
    // 1 to 3 bytes are long messages too.
    const std::vector<Bytes> messages = {
        {0xF0, 0x00, 0x01, 0x0C, 0x07, 0x05, 0x02, 0x10, 0x20, 0xF7},
        {0xF7},
        {0x01, 0xF7},
        {0x01, 0x02, 0xF7},
        Bytes(300, 0x55),
    };
    for (size_t i = 0; i < messages.size(); ++i) {
        ZtResult r;
        // A message may still be on the wire past its wait: busy, send again.
        while ((r = port->SendLongMsg(messages[i].data(), ZtUINT32(messages[i].size()))) == kZtMIDIBusy)
            recorder->WaitForBlocks(i, kWaitMs);
        ASSERT_EQ(r, kZtOK) << i;
    }
    ASSERT_TRUE(recorder->WaitForBlocks(messages.size(), kWaitMs));
    const std::vector<ztm::MidiRecorder::Entry> entries = recorder->Entries();
    for (size_t i = 0; i < messages.size(); ++i) {
        EXPECT_EQ(entries[i].block.bytes, messages[i]) << i;
        EXPECT_TRUE(entries[i].block.longMessage) << i;
    }
}

TEST_F(ZtMIDIDevOutMMETest, SecondLongMessageBeforeDoneAnswersBusyAndSendsNothing)
{
    ASSERT_EQ(port->MIDIOpenOutputDevice(), kZtOK);
    FillWire(200);  // about 190 ms of wire ahead of the message
    const ZtUINT8 first[] = {0xF0, 0x01, 0xF7};
    const ZtUINT8 second[] = {0xF0, 0x02, 0xF7};
    EXPECT_EQ(port->SendLongMsg(first, 3), kZtOK);  // waits 2 ms, then leaves it queued
    EXPECT_EQ(port->SendLongMsg(second, 3), kZtMIDIBusy);

    ASSERT_TRUE(recorder->WaitForBlocks(201, kWaitMs));
    // Done arrives on the callback thread just after the peer has the bytes.
    ZtResult r;
    while ((r = port->SendLongMsg(second, 3)) == kZtMIDIBusy) {
    }
    EXPECT_EQ(r, kZtOK);
    ASSERT_TRUE(recorder->WaitForBlocks(202, kWaitMs));
    const std::vector<ztm::MidiRecorder::Entry> entries = recorder->Entries();
    EXPECT_EQ(entries[200].block.bytes, Bytes(first, first + 3));
    EXPECT_EQ(entries[201].block.bytes, Bytes(second, second + 3));  // sent once, unchanged
}

TEST_F(ZtMIDIDevOutMMETest, NotReadyFromTheDriverIsBusyForLongMessages)
{
    ASSERT_EQ(port->MIDIOpenOutputDevice(), kZtOK);
    const ZtUINT8 msg[] = {0xF0, 0x03, 0xF7};
    Ports().FailSends(pair.out, MIDIERR_NOTREADY, 1);
    EXPECT_EQ(port->SendLongMsg(msg, 3), kZtMIDIBusy);  // nothing queued: send again
    EXPECT_EQ(port->SendLongMsg(msg, 3), kZtOK);
    ASSERT_TRUE(recorder->WaitForBlocks(1, kWaitMs));
    EXPECT_EQ(recorder->Entries().size(), 1u);
}

TEST_F(ZtMIDIDevOutMMETest, InjectedFailuresMapThroughTheTable)
{
    ASSERT_EQ(port->MIDIOpenOutputDevice(), kZtOK);
    const ZtUINT8 msg[] = {0xF0, 0x04, 0xF7};
    Ports().FailSends(pair.out, MIDIERR_NODEVICE, 1);
    EXPECT_EQ(port->SendLongMsg(msg, 3), kZtErrMIDINoDevice);
    EXPECT_EQ(port->SendLongMsg(msg, 3), kZtOK);  // the header was given back

    // Short messages have no busy answer: not ready is a failure.
    const ZtUINT8 note[3] = {0x90, 1, 2};
    Ports().FailSends(pair.out, MIDIERR_NOTREADY, 1);
    EXPECT_EQ(port->SendShortMsg(note), kZtErrMIDIDeviceBusy);
}

// An output port that records every wait for a done notice. Waits it is
// asked for up to a second are made for real; a longer one (which only a
// message winmm refused would ask for: nothing signals it) answers at once
// as a time-out, so the test shows the request without sitting it out.
class WaitRecordingPort : public ZtMIDIDevOutMME {
public:
    explicit WaitRecordingPort(ZtUINT32 deviceIndex) : ZtMIDIDevOutMME(deviceIndex) {}
    bool WaitForDone(DWORD ms) override
    {
        waits.push_back(ms);
        return ms <= 1000 && ZtMIDIDevOutMME::WaitForDone(ms);
    }
    std::vector<DWORD> waits;
};

TEST_F(ZtMIDIDevOutMMETest, OnlyAnAcceptedLongMessageIsWaitedFor)
{
    port.reset();  // the fixture's port; each case opens its own, idle
    const struct {
        const char* what;
        size_t length;
        MMRESULT fault;  // injected answer of midiOutLongMsg (0: none)
        ZtResult result;
        std::vector<DWORD> waits;
    } cases[] = {
        // winmm takes at most 64 KiB in one header.
        {"100000 bytes", 100000, 0, kZtErrMIDIInvalidParam, {}},
        {"1 MiB", 1u << 20, 0, kZtErrMIDIInvalidParam, {}},
        {"unplugged", 300, MIDIERR_NODEVICE, kZtErrMIDINoDevice, {}},
        {"not ready", 300, MIDIERR_NOTREADY, kZtMIDIBusy, {}},
        // 2 ms for every started group of three bytes.
        {"accepted 300 bytes", 300, 0, kZtOK, {200}},
        {"accepted 1 byte", 1, 0, kZtOK, {2}},
    };
    size_t sent = 0;
    for (const auto& c : cases) {
        WaitRecordingPort out(0);
        ASSERT_EQ(out.MIDIOpenOutputDevice(), kZtOK) << c.what;
        Bytes message(c.length, 0x22);
        message.front() = 0xF0;
        message.back() = 0xF7;
        if (c.fault)
            Ports().FailSends(pair.out, c.fault, 1);
        EXPECT_EQ(out.SendLongMsg(message.data(), ZtUINT32(message.size())), c.result) << c.what;
        EXPECT_EQ(out.waits, c.waits) << c.what;
        if (c.result != kZtOK) {
            // Nothing went out and nothing is in flight: the next send is
            // not busy.
            EXPECT_EQ(out.SendLongMsg(message.data(), 1), kZtOK) << c.what;
        }
        ++sent;
        ASSERT_TRUE(recorder->WaitForBlocks(sent, kWaitMs)) << c.what;
    }
    EXPECT_EQ(recorder->Entries().size(), sent);  // the refused ones sent nothing
}

TEST_F(ZtMIDIDevOutMMETest, OpenFailuresAndASecondOpener)
{
    Ports().SetOpenResult(pair.out, MMSYSERR_NOMEM);
    EXPECT_EQ(port->MIDIOpenOutputDevice(), kZtErrMIDINoMemory);
    EXPECT_FALSE(port->IsOpen());
    Ports().SetOpenResult(pair.out, 0);

    ASSERT_EQ(port->MIDIOpenOutputDevice(), kZtOK);
    EXPECT_EQ(port->MIDIOpenOutputDevice(), kZtOK);  // reopening closes first
    ZtMIDIDevOutMME other(0);
    EXPECT_EQ(other.MIDIOpenOutputDevice(), kZtErrMIDIDeviceBusy);  // allocated
    EXPECT_EQ(port->MIDICloseOutputDevice(), kZtOK);
    EXPECT_EQ(other.MIDIOpenOutputDevice(), kZtOK);
}

TEST_F(ZtMIDIDevOutMMETest, CloseWithAMessageQueuedResetsAndReopensIdle)
{
    ASSERT_EQ(port->MIDIOpenOutputDevice(), kZtOK);
    FillWire(200);
    const ZtUINT8 msg[] = {0xF0, 0x05, 0xF7};
    ASSERT_EQ(port->SendLongMsg(msg, 3), kZtOK);
    EXPECT_EQ(port->MIDICloseOutputDevice(), kZtOK);  // still playing: reset, then close
    EXPECT_FALSE(port->IsOpen());

    ASSERT_EQ(port->MIDIOpenOutputDevice(), kZtOK);
    EXPECT_EQ(port->SendLongMsg(msg, 3), kZtOK);  // not busy with the old handle's header
}

TEST_F(ZtMIDIDevOutMMETest, DeletingAPortWithAMessageOnTheWire)
{
    ASSERT_EQ(port->MIDIOpenOutputDevice(), kZtOK);
    FillWire(100);
    const Bytes big(600, 0x11);
    ASSERT_EQ(port->SendLongMsg(big.data(), ZtUINT32(big.size())), kZtOK);
    port.reset();  // closes before freeing the buffer winmm may still hold
    ZtMIDIDevOutMME again(0);
    EXPECT_EQ(again.MIDIOpenOutputDevice(), kZtOK);  // the handle was closed
}

}  // namespace
