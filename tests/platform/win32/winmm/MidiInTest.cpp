// MidiInTest.cpp (host only): winmm's MIDI-in stand-ins against the
// simulated machine's ports: parsing of what arrives, buffer filling and
// return, and the close and reset rules Windows applies.
#include "MidiCallRecorder.h"
#include "ztmachine/midi/MidiLoopback.h"
#include "ztmachine/midi/MidiPorts.h"

#include <cstring>
#include <atomic>
#include <deque>

namespace zttest {
namespace {

using ztm::MidiPorts;

// An open, started input port with n queued buffers of size bytes.
class MidiInTest : public PlatformTest {
protected:
    // Opens device 0, which the test expects to be the port just added, with the recorder as
    // callback instance. fData and fHdr are deques because emplace_back on a deque keeps existing
    // elements in place. Queued headers and their data are addressed by the port while more are
    // appended. start is false when a test must set up the port before input flows.
    void OpenWithBuffers(size_t n, DWORD size, bool start = true)
    {
        fPort = MidiPorts::Get().AddInputPort(PortInfo("In"));
        ASSERT_EQ(MMSYSERR_NOERROR, midiInOpen(&fIn, 0, reinterpret_cast<DWORD_PTR>(&MidiCallRecorder::Proc),
                                               reinterpret_cast<DWORD_PTR>(&fRec), CALLBACK_FUNCTION));
        for (size_t i = 0; i < n; ++i) {
            fData.emplace_back(size, 0);
            fHdr.emplace_back();
            MIDIHDR& h = fHdr.back();
            h.lpData = fData.back().data();
            h.dwBufferLength = size;
            ASSERT_EQ(MMSYSERR_NOERROR, midiInPrepareHeader(fIn, &h, sizeof(h)));
            ASSERT_EQ(MMSYSERR_NOERROR, midiInAddBuffer(fIn, &h, sizeof(h)));
        }
        if (start) {
            ASSERT_EQ(MMSYSERR_NOERROR, midiInStart(fIn));
        }
    }
    // Reset first returns every queued buffer, because close fails with MIDIERR_STILLPLAYING while
    // buffers are queued. Tests that closed the port themselves set fIn to null to skip this.
    void TearDown() override
    {
        if (fIn) {
            midiInReset(fIn);
            EXPECT_EQ(MMSYSERR_NOERROR, midiInClose(fIn));
        }
        PlatformTest::TearDown();
    }
    // Inject returns false when the open port does not take the bytes, as before midiInStart or
    // after close.
    bool Inject(const std::vector<uint8_t>& bytes) { return MidiPorts::Get().Inject(fPort, bytes); }

    ztm::MidiPortId fPort = 0;
    HMIDIIN fIn = nullptr;
    MidiCallRecorder fRec;
    std::deque<std::vector<char>> fData;
    std::deque<MIDIHDR> fHdr;
};

TEST_F(MidiInTest, GetDevCaps)
{
    // The long name checks truncation to the 31 characters szPname holds with its terminator.
    MidiPorts::Get().AddInputPort(PortInfo("Input port of a device whose name is long", 0x10C, 0x534D));
    ASSERT_EQ(1u, midiInGetNumDevs());
    MIDIINCAPSA a;
    ASSERT_EQ(MMSYSERR_NOERROR, midiInGetDevCapsA(0, &a, sizeof(a)));
    EXPECT_EQ(0x10C, a.wMid);
    EXPECT_EQ(0x534D, a.wPid);
    EXPECT_EQ(0x0205u, a.vDriverVersion);
    EXPECT_STREQ("Input port of a device whose na", a.szPname);
    MIDIINCAPSW w;
    ASSERT_EQ(MMSYSERR_NOERROR, midiInGetDevCapsW(0, &w, sizeof(w)));
    EXPECT_EQ(std::u16string(u"Input port of a device whose na"), std::u16string(w.szPname));
    EXPECT_EQ(MMSYSERR_BADDEVICEID, midiInGetDevCapsA(1, &a, sizeof(a)));
    // A missing device id and a null caps pointer give different errors.
    EXPECT_EQ(MMSYSERR_INVALPARAM, midiInGetDevCapsA(0, nullptr, sizeof(a)));
}

TEST_F(MidiInTest, ShortMessages_ParsedWithRunningStatusAndRealTime)
{
    OpenWithBuffers(2, 64);
    // Note on, running status, program change, real time inside a message,
    // a sysex with a clock byte inside, tune request, a stray data byte.
    ASSERT_TRUE(Inject({0x90, 0x40, 0x7F, 0x41, 0x00, 0xC5, 0x10, 0xB0, 0x07, 0xF8, 0x64,
                        0xF0, 0x01, 0xF8, 0x02, 0xF7, 0xF6, 0xF2, 0x01, 0x02, 0x33}));
    // The stray 0x33 is the last byte, so its MIM_ERROR means every earlier message has been
    // delivered.
    ASSERT_TRUE(fRec.WaitFor(MIM_ERROR));
    std::vector<DWORD_PTR> data;
    for (const MidiCall& c : fRec.Calls(MIM_DATA))
        data.push_back(c.param1);
    // Each value packs status in the low byte, then data1, then data2: 0x90 0x40 0x7F gives
    // 0x7F4090. 0x41 0x00 reuses status 0x90 by running status. The clock byte 0xF8 inside the
    // control change is delivered before the message it interrupted. The 0xF8 inside the sysex is
    // also delivered on its own.
    const std::vector<DWORD_PTR> expected = {0x7F4090, 0x004190, 0x10C5, 0xF8, 0x6407B0, 0xF8, 0xF6, 0x0201F2};
    EXPECT_EQ(expected, data);
    ASSERT_EQ(1u, fRec.Count(MIM_LONGDATA));
    EXPECT_EQ(std::vector<uint8_t>({0xF0, 0x01, 0x02, 0xF7}), fRec.Calls(MIM_LONGDATA)[0].data);
    EXPECT_EQ(0x33u, fRec.Calls(MIM_ERROR)[0].param1);  // no running status after system common
    // Timestamps in ms since midiInStart never go backwards.
    DWORD_PTR last = 0;
    for (const MidiCall& c : fRec.Calls(MIM_DATA)) {
        EXPECT_GE(c.param2, last);
        last = c.param2;
    }
}

TEST_F(MidiInTest, Sysex_OneMessagePerBufferSplitWhenFull)
{
    // Four buffers of 8 bytes each.
    OpenWithBuffers(4, 8);
    std::vector<uint8_t> big = {0xF0};
    for (int i = 1; i <= 18; ++i)
        big.push_back(uint8_t(i));
    big.push_back(0xF7);  // 20 bytes: 8 + 8 + 4
    ASSERT_TRUE(Inject(big));
    ASSERT_TRUE(Inject({0xF0, 0x7E, 0xF7}));
    // The 20-byte sysex fills buffers 0, 1 and 2. The three-byte sysex gets buffer 3 to itself,
    // though buffer 2 has 4 bytes free.
    ASSERT_TRUE(fRec.WaitFor(MIM_LONGDATA, 4));
    const auto calls = fRec.Calls(MIM_LONGDATA);
    ASSERT_EQ(4u, calls.size());
    std::vector<uint8_t> joined;
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(reinterpret_cast<DWORD_PTR>(&fHdr[i]), calls[i].param1);
        // A returned header is marked done and stays prepared; it is no longer in the queue.
        EXPECT_EQ(DWORD(MHDR_DONE | MHDR_PREPARED), calls[i].flags);
        joined.insert(joined.end(), calls[i].data.begin(), calls[i].data.end());
    }
    EXPECT_EQ(8u, calls[0].bytesRecorded);
    EXPECT_EQ(8u, calls[1].bytesRecorded);
    EXPECT_EQ(4u, calls[2].bytesRecorded);
    EXPECT_EQ(big, joined);
    EXPECT_EQ(std::vector<uint8_t>({0xF0, 0x7E, 0xF7}), calls[3].data);
}

TEST_F(MidiInTest, Sysex_SplitAcrossBurstsStaysInOneBuffer)
{
    OpenWithBuffers(2, 64);
    // The two injects make one sysex, which stays in one buffer across them.
    ASSERT_TRUE(Inject({0xF0, 0x00, 0x01}));
    ASSERT_TRUE(Inject({0x0C, 0x07, 0xF7}));
    ASSERT_TRUE(fRec.WaitFor(MIM_LONGDATA));
    EXPECT_EQ(std::vector<uint8_t>({0xF0, 0x00, 0x01, 0x0C, 0x07, 0xF7}), fRec.Calls(MIM_LONGDATA)[0].data);
}

TEST_F(MidiInTest, Sysex_PackingPortPutsSeveralMessagesInOneBuffer)
{
    // The port is not started yet, so SetFillsBuffers takes effect before any input.
    OpenWithBuffers(3, 64, false);
    MidiPorts::Get().SetFillsBuffers(fPort, true);
    ASSERT_EQ(MMSYSERR_NOERROR, midiInStart(fIn));
    const std::vector<uint8_t> two = {0xF0, 0x01, 0xF7, 0xF0, 0x02, 0x03, 0xF7};
    ASSERT_TRUE(Inject(two));
    // A burst ending mid-message: the buffer still goes back when the line
    // goes quiet, and the message continues in the next.
    ASSERT_TRUE(Inject({0xF0, 0x04}));
    ASSERT_TRUE(Inject({0x05, 0xF7}));
    ASSERT_TRUE(fRec.WaitFor(MIM_LONGDATA, 3));
    const auto calls = fRec.Calls(MIM_LONGDATA);
    // A packing port puts both complete messages, 7 bytes, into the first buffer.
    EXPECT_EQ(two, calls[0].data);
    EXPECT_EQ(std::vector<uint8_t>({0xF0, 0x04}), calls[1].data);
    EXPECT_EQ(std::vector<uint8_t>({0x05, 0xF7}), calls[2].data);
}

TEST_F(MidiInTest, Sysex_CutShortByStatusComesBackAsLongError)
{
    OpenWithBuffers(2, 64);
    // The note-on status ends the sysex early. Its three bytes come back as MIM_LONGERROR, then
    // the note-on is parsed normally as 0x403C90.
    ASSERT_TRUE(Inject({0xF0, 0x00, 0x01, 0x90, 0x3C, 0x40}));
    ASSERT_TRUE(fRec.WaitFor(MIM_LONGERROR));
    ASSERT_TRUE(fRec.WaitFor(MIM_DATA));
    const MidiCall err = fRec.Calls(MIM_LONGERROR)[0];
    EXPECT_EQ(std::vector<uint8_t>({0xF0, 0x00, 0x01}), err.data);
    EXPECT_EQ(DWORD(MHDR_DONE | MHDR_PREPARED), err.flags);
    EXPECT_EQ(0x403C90u, fRec.Calls(MIM_DATA)[0].param1);
}

TEST_F(MidiInTest, Buffers_ReQueuedFromTheCallbackKeepInputFlowing)
{
    auto requeue = std::make_shared<std::atomic<bool>>(true);
    // The hook runs inside the callback and puts the same header back in the queue, so one buffer
    // serves every message. The flag is shared so the test can stop the requeue later.
    fRec.hook = [requeue](const MidiCall& c) {
        if (c.message == MIM_LONGDATA && *requeue) {
            EXPECT_EQ(MMSYSERR_NOERROR, midiInAddBuffer(reinterpret_cast<HMIDIIN>(c.handle),
                                                        reinterpret_cast<MIDIHDR*>(c.param1), sizeof(MIDIHDR)));
        }
    };
    OpenWithBuffers(1, 16);
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(Inject({0xF0, uint8_t(i), 0xF7}));
    // One buffer, re-queued each time it comes back: every message that
    // found it queued arrives; input finding no buffer is counted lost.
    const uint64_t lost = [&] {
        for (;;) {
            const size_t got = fRec.Count(MIM_LONGDATA);
            const uint64_t dropped = MidiPorts::Get().DroppedInputBytes(fPort);
            if (got * 3 + dropped >= 15)
                return dropped;
            fRec.WaitFor(MIM_LONGDATA, got + 1);
        }
    }();
    // Only whole messages are dropped, never part of one.
    EXPECT_EQ(0u, lost % 3);
    EXPECT_GE(fRec.Count(MIM_LONGDATA), 1u);
    *requeue = false;  // so the reset in TearDown returns it for good
}

TEST_F(MidiInTest, NotStarted_InputIsDiscarded)
{
    OpenWithBuffers(1, 16, false);
    // Input before midiInStart is refused, and its 3 bytes count as dropped.
    EXPECT_FALSE(Inject({0x90, 0x40, 0x7F}));
    ASSERT_EQ(MMSYSERR_NOERROR, midiInStart(fIn));
    ASSERT_TRUE(Inject({0x80, 0x40, 0x00}));
    ASSERT_TRUE(fRec.WaitFor(MIM_DATA));
    EXPECT_EQ(1u, fRec.Count(MIM_DATA));
    EXPECT_EQ(0x004080u, fRec.Calls(MIM_DATA)[0].param1);
    EXPECT_EQ(3u, MidiPorts::Get().DroppedInputBytes(fPort));
}

TEST_F(MidiInTest, Stop_ReturnsPartialBufferKeepsEmptyOnes)
{
    OpenWithBuffers(2, 16);
    ASSERT_TRUE(Inject({0xF0, 0x01, 0x02}));
    // Waiting for this MIM_DATA ensures the sysex bytes before it are in the buffer when
    // midiInStop runs.
    ASSERT_TRUE(Inject({0xFE}));  // arrives after the sysex bytes
    ASSERT_TRUE(fRec.WaitFor(MIM_DATA));
    ASSERT_EQ(MMSYSERR_NOERROR, midiInStop(fIn));
    ASSERT_TRUE(fRec.WaitFor(MIM_LONGDATA));
    // Stop returns the partly filled buffer with its 3 bytes but keeps the empty second buffer
    // queued.
    EXPECT_EQ(3u, fRec.Calls(MIM_LONGDATA)[0].bytesRecorded);
    EXPECT_EQ(MIDIERR_STILLPLAYING, midiInClose(fIn));  // the empty buffer is still queued
}

TEST_F(MidiInTest, CloseAndReset_FollowWindowsRules)
{
    OpenWithBuffers(3, 16);
    // MIM_OPEN comes through the same callback as the data messages.
    ASSERT_TRUE(fRec.WaitFor(MIM_OPEN));
    EXPECT_EQ(MIDIERR_STILLPLAYING, midiInClose(fIn));
    // A header still in the queue cannot be unprepared.
    EXPECT_EQ(MIDIERR_STILLPLAYING, midiInUnprepareHeader(fIn, &fHdr[0], sizeof(MIDIHDR)));
    ASSERT_EQ(MMSYSERR_NOERROR, midiInReset(fIn));
    // Every buffer came back, empty, before reset returned.
    const auto calls = fRec.Calls(MIM_LONGDATA);
    ASSERT_EQ(3u, calls.size());
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(reinterpret_cast<DWORD_PTR>(&fHdr[i]), calls[i].param1);
        // The buffers come back empty and in the order they were queued, so each can be
        // unprepared.
        EXPECT_EQ(0u, calls[i].bytesRecorded);
        EXPECT_EQ(DWORD(MHDR_DONE | MHDR_PREPARED), fHdr[i].dwFlags);
        EXPECT_EQ(MMSYSERR_NOERROR, midiInUnprepareHeader(fIn, &fHdr[i], sizeof(MIDIHDR)));
    }
    ASSERT_EQ(MMSYSERR_NOERROR, midiInClose(fIn));
    EXPECT_EQ(1u, fRec.Count(MIM_CLOSE));      // delivered before close returned
    EXPECT_FALSE(Inject({0x90, 0x40, 0x7F}));  // nobody listens now
    // The handle is dead after close, so start and close both reject it. fIn is then cleared so
    // TearDown does not use it.
    EXPECT_EQ(MMSYSERR_INVALHANDLE, midiInStart(fIn));
    EXPECT_EQ(MMSYSERR_INVALHANDLE, midiInClose(fIn));
    fIn = nullptr;
}

TEST_F(MidiInTest, AddBuffer_Failures)
{
    OpenWithBuffers(1, 16);
    char data[4];
    MIDIHDR hdr = {};
    hdr.lpData = data;
    hdr.dwBufferLength = sizeof(data);
    // In order, the checks cover an unprepared header, a header already queued, a size one byte
    // short, a null header and a null handle.
    EXPECT_EQ(MIDIERR_UNPREPARED, midiInAddBuffer(fIn, &hdr, sizeof(hdr)));
    EXPECT_EQ(MIDIERR_STILLPLAYING, midiInAddBuffer(fIn, &fHdr[0], sizeof(MIDIHDR)));
    EXPECT_EQ(MMSYSERR_INVALPARAM, midiInAddBuffer(fIn, &hdr, sizeof(hdr) - 1));
    EXPECT_EQ(MMSYSERR_INVALPARAM, midiInAddBuffer(fIn, nullptr, sizeof(hdr)));
    EXPECT_EQ(MMSYSERR_INVALHANDLE, midiInAddBuffer(nullptr, &hdr, sizeof(hdr)));
    EXPECT_EQ(MMSYSERR_INVALHANDLE, midiInStart(nullptr));
}

TEST_F(MidiInTest, Open_ExclusiveAndInjectedFailures)
{
    OpenWithBuffers(0, 0);
    // second starts non-null, so the check below shows a failed open writes null.
    HMIDIIN second = reinterpret_cast<HMIDIIN>(uintptr_t(7));
    // Device 0 is already open from OpenWithBuffers and can be opened only once.
    EXPECT_EQ(MMSYSERR_ALLOCATED, midiInOpen(&second, 0, 0, 0, CALLBACK_NULL));
    EXPECT_EQ(nullptr, second);
    EXPECT_EQ(MMSYSERR_BADDEVICEID, midiInOpen(&second, 1, 0, 0, CALLBACK_NULL));
    auto other = MidiPorts::Get().AddInputPort(PortInfo("Other"));
    // The injected open result applies until it is set back to MMSYSERR_NOERROR.
    MidiPorts::Get().SetOpenResult(other, MMSYSERR_NOMEM);
    EXPECT_EQ(MMSYSERR_NOMEM, midiInOpen(&second, 1, 0, 0, CALLBACK_NULL));
    MidiPorts::Get().SetOpenResult(other, MMSYSERR_NOERROR);
    ASSERT_EQ(MMSYSERR_NOERROR, midiInOpen(&second, 1, 0, 0, CALLBACK_NULL));
    EXPECT_EQ(MMSYSERR_NOERROR, midiInClose(second));
}

// Out through a device and back in: a loopback behind the output answers
// into the input of the same pair.
TEST_F(MidiInTest, PairLoopback_RoundTrip)
{
    auto pair = MidiPorts::Get().AddPortPair(PortInfo("Loop"), std::make_shared<ztm::MidiLoopback>());
    // fPort and fIn are set here, so Inject and TearDown work on this pair's input.
    fPort = pair.in;
    ASSERT_EQ(MMSYSERR_NOERROR, midiInOpen(&fIn, 0, reinterpret_cast<DWORD_PTR>(&MidiCallRecorder::Proc),
                                           reinterpret_cast<DWORD_PTR>(&fRec), CALLBACK_FUNCTION));
    std::vector<char> buf(32);
    MIDIHDR in = {};
    in.lpData = buf.data();
    in.dwBufferLength = DWORD(buf.size());
    ASSERT_EQ(MMSYSERR_NOERROR, midiInPrepareHeader(fIn, &in, sizeof(in)));
    ASSERT_EQ(MMSYSERR_NOERROR, midiInAddBuffer(fIn, &in, sizeof(in)));
    ASSERT_EQ(MMSYSERR_NOERROR, midiInStart(fIn));
    HMIDIOUT out = nullptr;
    // Output device 0 is the pair's output, behind which the loopback answers into the input
    // opened above.
    ASSERT_EQ(MMSYSERR_NOERROR, midiOutOpen(&out, 0, 0, 0, CALLBACK_NULL));
    char data[] = {char(0xF0), 0x7E, 0x7F, 0x06, 0x01, char(0xF7)};
    MIDIHDR hdr = {};
    hdr.lpData = data;
    hdr.dwBufferLength = sizeof(data);
    ASSERT_EQ(MMSYSERR_NOERROR, midiOutPrepareHeader(out, &hdr, sizeof(hdr)));
    // The long message is sent before the short one. Both come back, the sysex byte for byte in
    // the input buffer.
    ASSERT_EQ(MMSYSERR_NOERROR, midiOutLongMsg(out, &hdr, sizeof(hdr)));
    ASSERT_EQ(MMSYSERR_NOERROR, midiOutShortMsg(out, 0x7F4090));
    ASSERT_TRUE(fRec.WaitFor(MIM_LONGDATA));
    ASSERT_TRUE(fRec.WaitFor(MIM_DATA));
    EXPECT_EQ(std::vector<uint8_t>(data, data + sizeof(data)), fRec.Calls(MIM_LONGDATA)[0].data);
    EXPECT_EQ(0x7F4090u, fRec.Calls(MIM_DATA)[0].param1);
    // The output is reset before it is closed.
    EXPECT_EQ(MMSYSERR_NOERROR, midiOutReset(out));
    EXPECT_EQ(MMSYSERR_NOERROR, midiOutClose(out));
}

}  // namespace
}  // namespace zttest
