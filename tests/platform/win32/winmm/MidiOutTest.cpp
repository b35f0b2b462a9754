// MidiOutTest.cpp (host only): winmm's MIDI-out stand-ins against the
// simulated machine's ports: what Windows answers, when callbacks come and
// what reaches the device behind the port.
#include "MidiCallRecorder.h"
#include "ztmachine/midi/MidiRecorder.h"
#include "ztmachine/midi/MidiPorts.h"

#include <algorithm>
#include <cstring>

namespace zttest {
namespace {

using ztm::MidiPorts;

// Fixture for the tests below; the first test shows the machine starting with no MIDI ports, so
// device 0 is always the first port a test adds.
class MidiOutTest : public PlatformTest {
protected:
    // Opens device id with a function callback whose instance is rec's address, so every call rec
    // stores carries &rec; EXPECT rather than ASSERT because a GoogleTest ASSERT can only stand in
    // a function returning void, and on failure this returns whatever midiOutOpen left in h.
    HMIDIOUT Open(UINT id, MidiCallRecorder& rec)
    {
        HMIDIOUT h = nullptr;
        EXPECT_EQ(MMSYSERR_NOERROR, midiOutOpen(&h, id, reinterpret_cast<DWORD_PTR>(&MidiCallRecorder::Proc),
                                                reinterpret_cast<DWORD_PTR>(&rec), CALLBACK_FUNCTION));
        return h;
    }
    // Prepares hdr over data and queues it on h.
    static void Send(HMIDIOUT h, MIDIHDR& hdr, char* data, DWORD size)
    {
        // Clearing the whole header also clears dwFlags, so a MIDIHDR reused across calls starts
        // unprepared; the ASSERTs below only return from Send, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE to stop the test.
        hdr = {};
        hdr.lpData = data;
        hdr.dwBufferLength = size;
        ASSERT_EQ(MMSYSERR_NOERROR, midiOutPrepareHeader(h, &hdr, sizeof(hdr)));
        ASSERT_EQ(MMSYSERR_NOERROR, midiOutLongMsg(h, &hdr, sizeof(hdr)));
    }
};

TEST_F(MidiOutTest, DeviceTableFollowsThePortsOfTheMachine)
{
    EXPECT_EQ(0u, midiOutGetNumDevs());
    auto a = MidiPorts::Get().AddPortPair(PortInfo("Port A"), nullptr);
    MidiPorts::Get().AddPortPair(PortInfo("Port B"), nullptr);
    EXPECT_EQ(2u, midiOutGetNumDevs());
    // Removing the pair added first leaves only Port B, which moves from device 1 to device 0.
    MidiPorts::Get().RemovePortPair(a);
    ASSERT_EQ(1u, midiOutGetNumDevs());
    MIDIOUTCAPSA caps;
    ASSERT_EQ(MMSYSERR_NOERROR, midiOutGetDevCapsA(0, &caps, sizeof(caps)));
    EXPECT_STREQ("Port B", caps.szPname);  // device numbers shift down
    EXPECT_EQ(MMSYSERR_BADDEVICEID, midiOutGetDevCapsA(1, &caps, sizeof(caps)));
}

TEST_F(MidiOutTest, GetDevCaps_ReportsPortFields)
{
    // Longer than the 31 characters szPname holds, so both the A and W records show the cut.
    ztm::MidiPortInfo info = PortInfo("A port name that is longer than thirty-one characters");
    info.technology = MOD_SYNTH;
    info.voices = 32;
    info.notes = 64;
    info.channelMask = 0x00FF;
    info.support = 1;
    MidiPorts::Get().AddOutputPort(info, nullptr);

    MIDIOUTCAPSA a;
    // The 0x55 fill shows which fields the call leaves unwritten: any such WORD reads 0x5555.
    memset(&a, 0x55, sizeof(a));
    ASSERT_EQ(MMSYSERR_NOERROR, midiOutGetDevCapsA(0, &a, sizeof(a)));
    // The manufacturer, product and driver version are not set on info, so these values come from
    // the winmm layer itself.
    EXPECT_EQ(0x10C, a.wMid);
    EXPECT_EQ(0x4250, a.wPid);
    EXPECT_EQ(0x0205u, a.vDriverVersion);
    EXPECT_EQ(std::string(info.name, 0, 31), a.szPname);  // 31 characters and NUL
    EXPECT_EQ(MOD_SYNTH, a.wTechnology);
    EXPECT_EQ(32, a.wVoices);
    EXPECT_EQ(64, a.wNotes);
    EXPECT_EQ(0x00FF, a.wChannelMask);
    EXPECT_EQ(1u, a.dwSupport);

    MIDIOUTCAPSW w;
    ASSERT_EQ(MMSYSERR_NOERROR, midiOutGetDevCapsW(0, &w, sizeof(w)));
    // The wide name is cut at the same 31 characters: "A port name that is longer than" is exactly
    // 31.
    EXPECT_EQ(std::u16string(u"A port name that is longer than"), std::u16string(w.szPname));

    // A short record gets only what fits.
    MIDIOUTCAPSA part;
    memset(&part, 0x55, sizeof(part));
    // A 4-byte size covers only wMid and wPid, two WORDs, so vDriverVersion keeps its fill and its
    // low half reads 0x5555.
    ASSERT_EQ(MMSYSERR_NOERROR, midiOutGetDevCapsA(0, &part, 4));
    EXPECT_EQ(0x10C, part.wMid);
    EXPECT_EQ(0x5555u, part.vDriverVersion & 0xFFFF);
    EXPECT_EQ(MMSYSERR_INVALPARAM, midiOutGetDevCapsA(0, nullptr, sizeof(a)));
    // MIDI_MAPPER is not a device here; the layer answers it as an unknown id.
    EXPECT_EQ(MMSYSERR_BADDEVICEID, midiOutGetDevCapsA(MIDI_MAPPER, &a, sizeof(a)));
}

TEST_F(MidiOutTest, GetDevCapsA_NonAsciiNameInAnsiCodePage)
{
    MidiPorts::Get().AddOutputPort(PortInfo("Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xE4\xB8\xAD"), nullptr);
    MIDIOUTCAPSA a;
    ASSERT_EQ(MMSYSERR_NOERROR, midiOutGetDevCapsA(0, &a, sizeof(a)));
    // Windows-1252: u-umlaut FC, sharp s DF, euro 80; the CJK character has
    // no byte and becomes '?'.
    EXPECT_STREQ("Gr\xFC\xDF \x80 ?", a.szPname);
}

TEST_F(MidiOutTest, Open_CallbacksComeOnAnotherThreadWithInstance)
{
    MidiPorts::Get().AddOutputPort(PortInfo("Out"), nullptr);
    MidiCallRecorder rec;
    HMIDIOUT h = Open(0, rec);
    ASSERT_NE(nullptr, h);
    // MOM_OPEN arrives on the callback thread after midiOutOpen may already have returned, so the
    // test waits for it instead of counting.
    ASSERT_TRUE(rec.WaitFor(MOM_OPEN));
    ASSERT_EQ(MMSYSERR_NOERROR, midiOutClose(h));
    // MOM_CLOSE has run when close returns.
    ASSERT_EQ(1u, rec.Count(MOM_CLOSE));
    // Both recorded calls, MOM_OPEN and MOM_CLOSE, must come from another thread and carry the
    // instance and handle that Open passed and got.
    for (const MidiCall& c : rec.Calls()) {
        EXPECT_NE(std::this_thread::get_id(), c.thread);
        EXPECT_EQ(reinterpret_cast<DWORD_PTR>(&rec), c.instance);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(h), c.handle);
    }
    // A handle is dead after a successful close; a second close is refused.
    EXPECT_EQ(MMSYSERR_INVALHANDLE, midiOutClose(h));
}

// One rejected open: a label for the failure output, the call to make, and the result it must
// give.
struct OpenFailCase {
    const char* what;
    std::function<MMRESULT(HMIDIOUT*)> open;
    MMRESULT expected;
};

TEST_F(MidiOutTest, Open_Failures)
{
    auto id = MidiPorts::Get().AddOutputPort(PortInfo("Out"), nullptr);
    MidiPorts::Get().AddOutputPort(PortInfo("Injected"), nullptr);
    // OutputPorts()[1] is the second port added, "Injected"; every open of it now answers
    // MMSYSERR_NOMEM.
    MidiPorts::Get().SetOpenResult(MidiPorts::Get().OutputPorts()[1]->Id(), MMSYSERR_NOMEM);
    HMIDIOUT held = nullptr;
    // Device 0 stays open for the whole table, so the "already open" case finds it taken.
    ASSERT_EQ(MMSYSERR_NOERROR, midiOutOpen(&held, 0, 0, 0, CALLBACK_NULL));
    (void)id;
    // The window, junk flag and null function cases use device 1, whose opens are set to fail with
    // NOMEM; getting INVALFLAG or INVALPARAM there shows flags and callback are checked before the
    // device's injected result.
    const OpenFailCase cases[] = {
        {"already open", [](HMIDIOUT* h) { return midiOutOpen(h, 0, 0, 0, CALLBACK_NULL); }, MMSYSERR_ALLOCATED},
        {"injected", [](HMIDIOUT* h) { return midiOutOpen(h, 1, 0, 0, CALLBACK_NULL); }, MMSYSERR_NOMEM},
        {"bad id", [](HMIDIOUT* h) { return midiOutOpen(h, 2, 0, 0, CALLBACK_NULL); }, MMSYSERR_BADDEVICEID},
        {"mapper", [](HMIDIOUT* h) { return midiOutOpen(h, MIDI_MAPPER, 0, 0, CALLBACK_NULL); }, MMSYSERR_BADDEVICEID},
        {"window", [](HMIDIOUT* h) { return midiOutOpen(h, 1, 1, 0, CALLBACK_WINDOW); }, MMSYSERR_INVALFLAG},
        {"junk flag", [](HMIDIOUT* h) { return midiOutOpen(h, 1, 0, 0, 0x80000000); }, MMSYSERR_INVALFLAG},
        {"null function", [](HMIDIOUT* h) { return midiOutOpen(h, 1, 0, 0, CALLBACK_FUNCTION); }, MMSYSERR_INVALPARAM},
    };
    for (const OpenFailCase& c : cases) {
        // A non-null seed proves that a failed open writes null to the out-pointer rather than
        // leaving it untouched.
        HMIDIOUT h = reinterpret_cast<HMIDIOUT>(uintptr_t(0x1234));
        EXPECT_EQ(c.expected, c.open(&h)) << c.what;
        EXPECT_EQ(nullptr, h) << c.what;
    }
    EXPECT_EQ(MMSYSERR_INVALPARAM, midiOutOpen(nullptr, 0, 0, 0, CALLBACK_NULL));
    EXPECT_EQ(MMSYSERR_NOERROR, midiOutClose(held));
    // Closed: the port can be opened again.
    ASSERT_EQ(MMSYSERR_NOERROR, midiOutOpen(&held, 0, 0, 0, CALLBACK_NULL));
    EXPECT_EQ(MMSYSERR_NOERROR, midiOutClose(held));
}

TEST_F(MidiOutTest, Open_EventCallbackIsSetPerMessage)
{
    MidiPorts::Get().AddOutputPort(PortInfo("Out"), nullptr);
    // An auto-reset event: each wait consumes one signal, so the two waits below see separate
    // signals, one for MOM_OPEN and one for MOM_DONE.
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HMIDIOUT h = nullptr;
    ASSERT_EQ(MMSYSERR_NOERROR, midiOutOpen(&h, 0, reinterpret_cast<DWORD_PTR>(event), 0, CALLBACK_EVENT));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, 5000));  // MOM_OPEN
    char data[] = {char(0xF0), 0x7E, 0x7F, 0x06, 0x01, char(0xF7)};
    MIDIHDR hdr = {};
    hdr.lpData = data;
    hdr.dwBufferLength = sizeof(data);
    ASSERT_EQ(MMSYSERR_NOERROR, midiOutPrepareHeader(h, &hdr, sizeof(hdr)));
    ASSERT_EQ(MMSYSERR_NOERROR, midiOutLongMsg(h, &hdr, sizeof(hdr)));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, 5000));  // MOM_DONE
    // The event fires for MOM_DONE only once the header is marked done.
    EXPECT_TRUE(hdr.dwFlags & MHDR_DONE);
    EXPECT_EQ(MMSYSERR_NOERROR, midiOutUnprepareHeader(h, &hdr, sizeof(hdr)));
    EXPECT_EQ(MMSYSERR_NOERROR, midiOutClose(h));
    CloseHandle(event);
}

TEST_F(MidiOutTest, LongMsg_HeaderFlagsAndDoneAfterWireTime)
{
    auto recorder = std::make_shared<ztm::MidiRecorder>();
    MidiPorts::Get().AddOutputPort(PortInfo("Out"), recorder);
    MidiCallRecorder rec;
    HMIDIOUT h = Open(0, rec);
    // 100 bytes framed by 0xF0 and 0xF7; the wire time checked below is 100 times kMidiByteTimeUs.
    std::vector<char> data(100, 0x11);
    data.front() = char(0xF0);
    data.back() = char(0xF7);
    MIDIHDR hdr = {};
    hdr.lpData = data.data();
    hdr.dwBufferLength = DWORD(data.size());

    // Sending before preparing is refused with MIDIERR_UNPREPARED.
    EXPECT_EQ(MIDIERR_UNPREPARED, midiOutLongMsg(h, &hdr, sizeof(hdr)));
    // A header size one byte short of MIDIHDR is rejected, as is a null header below.
    EXPECT_EQ(MMSYSERR_INVALPARAM, midiOutPrepareHeader(h, &hdr, sizeof(hdr) - 1));
    EXPECT_EQ(MMSYSERR_INVALPARAM, midiOutPrepareHeader(h, nullptr, sizeof(hdr)));
    ASSERT_EQ(MMSYSERR_NOERROR, midiOutPrepareHeader(h, &hdr, sizeof(hdr)));
    // Preparing sets exactly MHDR_PREPARED and no other flag.
    EXPECT_EQ(DWORD(MHDR_PREPARED), hdr.dwFlags);

    // Taken on the machine's MIDI clock, to bound from below when the block starts on the wire.
    const uint64_t before = ztm::MidiNowUs();
    ASSERT_EQ(MMSYSERR_NOERROR, midiOutLongMsg(h, &hdr, sizeof(hdr)));
    // Checked only when MOM_DONE has not come yet: on a slow host the wire may already be through
    // and MHDR_INQUEUE cleared.
    if (rec.Count(MOM_DONE) == 0) {  // 32 ms on the wire: still queued
        EXPECT_TRUE(hdr.dwFlags & MHDR_INQUEUE);
    }
    EXPECT_EQ(MIDIERR_STILLPLAYING, midiOutLongMsg(h, &hdr, sizeof(hdr)));
    EXPECT_EQ(MIDIERR_STILLPLAYING, midiOutUnprepareHeader(h, &hdr, sizeof(hdr)));
    EXPECT_EQ(MIDIERR_STILLPLAYING, midiOutClose(h));

    ASSERT_TRUE(rec.WaitFor(MOM_DONE));
    // param1 of MOM_DONE is the header's address; the flags recorded during the callback show
    // MHDR_INQUEUE gone and MHDR_DONE set.
    const MidiCall done = rec.Calls(MOM_DONE)[0];
    EXPECT_EQ(reinterpret_cast<DWORD_PTR>(&hdr), done.param1);
    EXPECT_EQ(DWORD(MHDR_PREPARED | MHDR_DONE), done.flags);
    // The peer has the bytes, after 100 bytes of wire time, before MOM_DONE.
    ASSERT_EQ(1u, recorder->Entries().size());
    const ztm::MidiRecorder::Entry e = recorder->Entries()[0];
    EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.end()), e.block.bytes);
    EXPECT_TRUE(e.block.longMessage);
    EXPECT_GE(e.block.startUs, before);
    // The block lasts exactly its byte count times kMidiByteTimeUs; the peer's receive time and
    // MOM_DONE both come at or after its end.
    EXPECT_EQ(100 * ztm::kMidiByteTimeUs, e.block.endUs - e.block.startUs);
    EXPECT_GE(e.receivedUs, e.block.endUs);
    EXPECT_GE(done.atUs, e.block.endUs);

    EXPECT_EQ(MMSYSERR_NOERROR, midiOutUnprepareHeader(h, &hdr, sizeof(hdr)));
    // Unpreparing clears MHDR_PREPARED but leaves MHDR_DONE.
    EXPECT_EQ(DWORD(MHDR_DONE), hdr.dwFlags);
    EXPECT_EQ(MMSYSERR_NOERROR, midiOutClose(h));
}

TEST_F(MidiOutTest, LongMsg_BadBuffers)
{
    MidiPorts::Get().AddOutputPort(PortInfo("Out"), nullptr);
    HMIDIOUT h = nullptr;
    ASSERT_EQ(MMSYSERR_NOERROR, midiOutOpen(&h, 0, 0, 0, CALLBACK_NULL));
    // 0x10001 bytes is one more than 64 KiB: preparing accepts it, sending refuses it.
    std::vector<char> big(0x10001, 0);
    MIDIHDR hdr = {};
    hdr.lpData = big.data();
    hdr.dwBufferLength = DWORD(big.size());
    ASSERT_EQ(MMSYSERR_NOERROR, midiOutPrepareHeader(h, &hdr, sizeof(hdr)));
    EXPECT_EQ(MMSYSERR_INVALPARAM, midiOutLongMsg(h, &hdr, sizeof(hdr)));
    // A zero-length buffer is refused as well, even though the header is prepared.
    hdr.dwBufferLength = 0;
    EXPECT_EQ(MMSYSERR_INVALPARAM, midiOutLongMsg(h, &hdr, sizeof(hdr)));
    EXPECT_EQ(MMSYSERR_INVALPARAM, midiOutLongMsg(h, nullptr, sizeof(hdr)));
    EXPECT_EQ(MMSYSERR_INVALHANDLE, midiOutLongMsg(nullptr, &hdr, sizeof(hdr)));
    EXPECT_EQ(MMSYSERR_INVALHANDLE, midiOutPrepareHeader(nullptr, &hdr, sizeof(hdr)));
    EXPECT_EQ(MMSYSERR_NOERROR, midiOutClose(h));
}

// The product's pattern: the done callback unprepares the header with the
// handle it was given, inside the callback.
TEST_F(MidiOutTest, LongMsg_DoneCallbackMayUnprepare)
{
    auto recorder = std::make_shared<ztm::MidiRecorder>();
    MidiPorts::Get().AddOutputPort(PortInfo("Out"), recorder);
    MidiCallRecorder rec;
    // 0xFFFF stays only if the hook never ran for MOM_DONE.
    MMRESULT unprepared = 0xFFFF;
    rec.hook = [&unprepared](const MidiCall& c) {
        if (c.message == MOM_DONE)
            unprepared = midiOutUnprepareHeader(reinterpret_cast<HMIDIOUT>(c.handle),
                                                reinterpret_cast<MIDIHDR*>(c.param1), sizeof(MIDIHDR));
    };
    HMIDIOUT h = Open(0, rec);
    char data[] = {char(0xF0), 0x01, char(0xF7)};
    MIDIHDR hdr;
    // Send's ASSERTs only leave Send; ASSERT_NO_FATAL_FAILURE ends the test when one of them
    // fails.
    ASSERT_NO_FATAL_FAILURE(Send(h, hdr, data, sizeof(data)));
    ASSERT_TRUE(rec.WaitFor(MOM_DONE));
    // Close returns after MOM_CLOSE, which follows the MOM_DONE callback, so the hook has written
    // unprepared before the checks below read it.
    EXPECT_EQ(MMSYSERR_NOERROR, midiOutClose(h));
    EXPECT_EQ(MMSYSERR_NOERROR, unprepared);
    EXPECT_EQ(0u, hdr.dwFlags & MHDR_PREPARED);
}

// A buffer the wire finishes while another callback of the layer still runs:
// its MOM_DONE waits for that callback, so callbacks never overlap and keep
// their posting order.
TEST_F(MidiOutTest, LongMsg_DoneWaitsForTheCallbackStillRunning)
{
    auto recorder = std::make_shared<ztm::MidiRecorder>();
    MidiPorts::Get().AddOutputPort(PortInfo("Out"), recorder);
    MidiCallRecorder rec;
    std::mutex lock;
    std::condition_variable changed;
    // openRunning: MOM_OPEN's hook has started and is blocked; releaseOpen: the test lets it
    // return.
    bool openRunning = false, releaseOpen = false;
    // inside counts hooks running at once, mostInside its peak; a peak of 1 shows callbacks never
    // overlapped.
    int inside = 0, mostInside = 0;
    // Every hook takes lock; the MOM_OPEN hook then blocks on changed, whose wait releases lock,
    // keeping the callback thread busy until the test sets releaseOpen.
    rec.hook = [&](const MidiCall& c) {
        std::unique_lock<std::mutex> hold(lock);
        mostInside = std::max(mostInside, ++inside);
        if (c.message == MOM_OPEN) {
            openRunning = true;
            changed.notify_all();
            changed.wait(hold, [&] { return releaseOpen; });
        }
        --inside;
    };
    HMIDIOUT h = Open(0, rec);
    {
        std::unique_lock<std::mutex> hold(lock);
        // Waits up to 5 s for MOM_OPEN's hook to be running and blocked before anything is sent.
        ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(5), [&] { return openRunning; }));
    }
    char data[] = {char(0xF0), 0x01, char(0xF7)};
    MIDIHDR hdr;
    ASSERT_NO_FATAL_FAILURE(Send(h, hdr, data, sizeof(data)));
    // The wire is through and the header returned (unpreparing succeeds)
    // while MOM_OPEN's callback still runs.
    ASSERT_TRUE(recorder->WaitForBlocks(1, 5000));
    // Starting at MIDIERR_STILLPLAYING enters the loop; it polls about every 1 ms, up to 5000
    // tries, until the header has come back.
    MMRESULT unprepared = MIDIERR_STILLPLAYING;
    for (int i = 0; i < 5000 && unprepared == MIDIERR_STILLPLAYING; ++i) {
        unprepared = midiOutUnprepareHeader(h, &hdr, sizeof(hdr));
        if (unprepared == MIDIERR_STILLPLAYING)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(MMSYSERR_NOERROR, unprepared);
    {
        // releaseOpen is set under lock so the hook's wait predicate sees it; the notify after
        // wakes it.
        std::lock_guard<std::mutex> hold(lock);
        releaseOpen = true;
    }
    changed.notify_all();
    ASSERT_TRUE(rec.WaitFor(MOM_DONE));
    EXPECT_EQ(MMSYSERR_NOERROR, midiOutClose(h));
    const std::vector<MidiCall> calls = rec.Calls();
    // Exactly three calls in posting order: the delayed MOM_DONE still comes after MOM_OPEN and
    // before MOM_CLOSE.
    ASSERT_EQ(3u, calls.size());
    EXPECT_EQ(UINT(MOM_OPEN), calls[0].message);
    EXPECT_EQ(UINT(MOM_DONE), calls[1].message);
    EXPECT_EQ(UINT(MOM_CLOSE), calls[2].message);
    EXPECT_EQ(1, mostInside);
}

// A MOM_DONE callback may unprepare its header and close its own handle;
// MOM_CLOSE follows once that callback has returned.
TEST_F(MidiOutTest, LongMsg_DoneCallbackMayCloseItsHandle)
{
    MidiPorts::Get().AddOutputPort(PortInfo("Out"), std::make_shared<ztm::MidiRecorder>());
    MidiCallRecorder rec;
    // Both results stay 0xFFFF unless the MOM_DONE hook ran.
    MMRESULT unprepared = 0xFFFF, closed = 0xFFFF;
    rec.hook = [&](const MidiCall& c) {
        if (c.message != MOM_DONE)
            return;
        const HMIDIOUT h = reinterpret_cast<HMIDIOUT>(c.handle);
        unprepared = midiOutUnprepareHeader(h, reinterpret_cast<MIDIHDR*>(c.param1), sizeof(MIDIHDR));
        // The close happens on the callback thread, inside MOM_DONE, so the test waits for
        // MOM_CLOSE below instead of closing itself.
        closed = midiOutClose(h);
    };
    HMIDIOUT h = Open(0, rec);
    ASSERT_TRUE(rec.WaitFor(MOM_OPEN));  // idle: the wire may call back itself
    char data[] = {char(0xF0), 0x02, char(0xF7)};
    MIDIHDR hdr;
    ASSERT_NO_FATAL_FAILURE(Send(h, hdr, data, sizeof(data)));
    ASSERT_TRUE(rec.WaitFor(MOM_CLOSE));
    EXPECT_EQ(MMSYSERR_NOERROR, unprepared);
    EXPECT_EQ(MMSYSERR_NOERROR, closed);
    const std::vector<MidiCall> calls = rec.Calls();
    ASSERT_EQ(3u, calls.size());
    EXPECT_EQ(UINT(MOM_DONE), calls[1].message);
    EXPECT_EQ(UINT(MOM_CLOSE), calls[2].message);
    // The hook has already closed h, so the test's own close is refused.
    EXPECT_EQ(MMSYSERR_INVALHANDLE, midiOutClose(h));
    // rec outlives every callback: a close returns after its own MOM_CLOSE,
    // which comes after the one above.
    EXPECT_EQ(MMSYSERR_NOERROR, midiOutClose(Open(0, rec)));
}

TEST_F(MidiOutTest, Reset_ReturnsQueuedBuffersBeforeReturning)
{
    auto recorder = std::make_shared<ztm::MidiRecorder>();
    MidiPorts::Get().AddOutputPort(PortInfo("Out"), recorder);
    MidiCallRecorder rec;
    HMIDIOUT h = Open(0, rec);
    // Both headers share this one buffer; each holds 3000 bytes.
    std::vector<char> data(3000, 0x22);  // about a second on the wire each
    MIDIHDR hdr[2] = {};
    for (MIDIHDR& x : hdr) {
        x.lpData = data.data();
        x.dwBufferLength = DWORD(data.size());
        // The two buffers are queued back to back, the second behind the first.
        ASSERT_EQ(MMSYSERR_NOERROR, midiOutPrepareHeader(h, &x, sizeof(x)));
        ASSERT_EQ(MMSYSERR_NOERROR, midiOutLongMsg(h, &x, sizeof(x)));
    }
    // A handle with queued buffers cannot close.
    ASSERT_EQ(MIDIERR_STILLPLAYING, midiOutClose(h));
    // Reset hands both buffers back before it returns, so their MOM_DONE calls can be read at once
    // without waiting.
    ASSERT_EQ(MMSYSERR_NOERROR, midiOutReset(h));
    const std::vector<MidiCall> done = rec.Calls(MOM_DONE);
    ASSERT_EQ(2u, done.size());
    // MOM_DONE follows queue order: first header, then second.
    EXPECT_EQ(reinterpret_cast<DWORD_PTR>(&hdr[0]), done[0].param1);
    EXPECT_EQ(reinterpret_cast<DWORD_PTR>(&hdr[1]), done[1].param1);
    for (MIDIHDR& x : hdr) {
        // Returned by reset: done and still prepared, no longer in the queue, so each can be
        // unprepared.
        EXPECT_EQ(DWORD(MHDR_DONE | MHDR_PREPARED), x.dwFlags);
        EXPECT_EQ(MMSYSERR_NOERROR, midiOutUnprepareHeader(h, &x, sizeof(x)));
    }
    EXPECT_EQ(MMSYSERR_NOERROR, midiOutClose(h));
    EXPECT_TRUE(recorder->Entries().empty());  // cut off the wire
}

// One short message: the packed DWORD, the result expected, and the bytes expected on the wire
// (empty when refused).
struct ShortCase {
    DWORD msg;
    MMRESULT result;
    std::vector<uint8_t> wire;
};

TEST_F(MidiOutTest, ShortMsg_SendsTheStatusLength)
{
    auto recorder = std::make_shared<ztm::MidiRecorder>();
    MidiPorts::Get().AddOutputPort(PortInfo("Out"), recorder);
    HMIDIOUT h = nullptr;
    ASSERT_EQ(MMSYSERR_NOERROR, midiOutOpen(&h, 0, 0, 0, CALLBACK_NULL));
    // Status in the low byte, data bytes above: 0x7F4090 sends 90 40 7F. The status alone sets the
    // count, so 0xC5 sends two bytes and drops the 0xFF, and 0xF8 sends one despite 0x4444. A
    // status below 0x80 and 0xF0, 0xF7 and 0xF4 are refused.
    const ShortCase cases[] = {
        {0x7F4090, MMSYSERR_NOERROR, {0x90, 0x40, 0x7F}},
        {0x0107B3, MMSYSERR_NOERROR, {0xB3, 0x07, 0x01}},
        {0xFF10C5, MMSYSERR_NOERROR, {0xC5, 0x10}},  // program change: two bytes
        {0x0020D1, MMSYSERR_NOERROR, {0xD1, 0x20}},
        {0x0040E0, MMSYSERR_NOERROR, {0xE0, 0x40, 0x00}},
        {0x0005F1, MMSYSERR_NOERROR, {0xF1, 0x05}},
        {0x0201F2, MMSYSERR_NOERROR, {0xF2, 0x01, 0x02}},
        {0x0003F3, MMSYSERR_NOERROR, {0xF3, 0x03}},
        {0x0000F6, MMSYSERR_NOERROR, {0xF6}},
        {0x4444F8, MMSYSERR_NOERROR, {0xF8}},
        {0x0000FE, MMSYSERR_NOERROR, {0xFE}},
        {0x7F4010, MMSYSERR_INVALPARAM, {}},  // a data byte: running status is not sent
        {0x0000F0, MMSYSERR_INVALPARAM, {}},
        {0x0000F7, MMSYSERR_INVALPARAM, {}},
        {0x0000F4, MMSYSERR_INVALPARAM, {}},
    };
    std::vector<std::vector<uint8_t>> expected;
    // Only accepted cases add their bytes, so expected lists what should reach the device, in
    // order.
    for (const ShortCase& c : cases) {
        EXPECT_EQ(c.result, midiOutShortMsg(h, c.msg)) << std::hex << c.msg;
        if (!c.wire.empty())
            expected.push_back(c.wire);
    }
    // Refused messages send nothing: the recorder must hold exactly the accepted ones, in the
    // order sent.
    ASSERT_TRUE(recorder->WaitForBlocks(expected.size(), 5000));
    const auto entries = recorder->Entries();
    ASSERT_EQ(expected.size(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(expected[i], entries[i].block.bytes) << i;
        EXPECT_FALSE(entries[i].block.longMessage);
        // Each block lasts its byte count times kMidiByteTimeUs, e.g. three byte times for 90 40
        // 7F.
        EXPECT_EQ(expected[i].size() * ztm::kMidiByteTimeUs, entries[i].block.endUs - entries[i].block.startUs);
        if (i > 0) {  // one wire: each message starts after the one before ends
            EXPECT_GE(entries[i].block.startUs, entries[i - 1].block.endUs);
        }
    }
    EXPECT_EQ(MMSYSERR_INVALHANDLE, midiOutShortMsg(nullptr, 0x90));
    EXPECT_EQ(MMSYSERR_NOERROR, midiOutClose(h));
}

TEST_F(MidiOutTest, Sends_AnswerInjectedBusyThenGoOut)
{
    auto recorder = std::make_shared<ztm::MidiRecorder>();
    auto id = MidiPorts::Get().AddOutputPort(PortInfo("Out"), recorder);
    HMIDIOUT h = nullptr;
    ASSERT_EQ(MMSYSERR_NOERROR, midiOutOpen(&h, 0, 0, 0, CALLBACK_NULL));
    char data[] = {char(0xF0), 0x01, char(0xF7)};
    MIDIHDR hdr = {};
    hdr.lpData = data;
    hdr.dwBufferLength = sizeof(data);
    ASSERT_EQ(MMSYSERR_NOERROR, midiOutPrepareHeader(h, &hdr, sizeof(hdr)));

    // The next two sends, long or short, fail with MIDIERR_NOTREADY: the long send and the first
    // short below use them up, so the second short succeeds.
    MidiPorts::Get().FailSends(id, MIDIERR_NOTREADY, 2);
    EXPECT_EQ(MIDIERR_NOTREADY, midiOutLongMsg(h, &hdr, sizeof(hdr)));
    EXPECT_EQ(DWORD(MHDR_PREPARED), hdr.dwFlags);  // a refused buffer is not queued
    EXPECT_EQ(MIDIERR_NOTREADY, midiOutShortMsg(h, 0x403C90));
    EXPECT_EQ(MMSYSERR_NOERROR, midiOutShortMsg(h, 0x403C90));

    // With no count the failure lasts until FailSends(id, 0) clears it.
    MidiPorts::Get().FailSends(id, MMSYSERR_NOMEM);  // until cleared
    EXPECT_EQ(MMSYSERR_NOMEM, midiOutShortMsg(h, 0x403C90));
    EXPECT_EQ(MMSYSERR_NOMEM, midiOutShortMsg(h, 0x403C90));
    MidiPorts::Get().FailSends(id, 0);
    EXPECT_EQ(MMSYSERR_NOERROR, midiOutLongMsg(h, &hdr, sizeof(hdr)));
    // Two blocks reach the device: the short message that succeeded and the long buffer.
    ASSERT_TRUE(recorder->WaitForBlocks(2, 5000));
    // Close is refused while the long buffer is queued; only two sends succeeded, so waiting for a
    // third block just pauses up to 100 ms between tries.
    while (midiOutClose(h) == MIDIERR_STILLPLAYING)
        recorder->WaitForBlocks(3, 100);
}

TEST_F(MidiOutTest, UnpluggedPort_SendsFailHandleStillCloses)
{
    auto id = MidiPorts::Get().AddOutputPort(PortInfo("Out"), nullptr);
    HMIDIOUT h = nullptr;
    ASSERT_EQ(MMSYSERR_NOERROR, midiOutOpen(&h, 0, 0, 0, CALLBACK_NULL));
    // The port goes while the handle is open: the device table drops it, sends answer
    // MIDIERR_NODEVICE, yet the handle still closes.
    MidiPorts::Get().RemovePort(id);
    EXPECT_EQ(0u, midiOutGetNumDevs());
    EXPECT_EQ(MIDIERR_NODEVICE, midiOutShortMsg(h, 0x403C90));
    EXPECT_EQ(MMSYSERR_NOERROR, midiOutClose(h));
}

TEST_F(MidiOutTest, GetErrorText)
{
    char text[MAXERRORLENGTH];
    const MMRESULT codes[] = {MMSYSERR_NOERROR, MMSYSERR_BADDEVICEID, MMSYSERR_ALLOCATED, MMSYSERR_INVALHANDLE,
                              MMSYSERR_NOMEM,   MMSYSERR_INVALPARAM,  MIDIERR_UNPREPARED, MIDIERR_STILLPLAYING,
                              MIDIERR_NOTREADY, MIDIERR_NODEVICE};
    for (MMRESULT code : codes) {
        // Each listed code has a non-empty text.
        ASSERT_EQ(MMSYSERR_NOERROR, midiOutGetErrorTextA(code, text, sizeof(text))) << code;
        EXPECT_GT(strlen(text), 0u);
    }
    // 999 is no known code.
    EXPECT_EQ(MMSYSERR_BADERRNUM, midiOutGetErrorTextA(999, text, sizeof(text)));
    EXPECT_EQ(MMSYSERR_INVALPARAM, midiOutGetErrorTextA(MIDIERR_NOTREADY, nullptr, 10));
    char small[5];
    // A 5-char buffer gets the first 4 characters and the NUL.
    ASSERT_EQ(MMSYSERR_NOERROR, midiOutGetErrorTextA(MIDIERR_NOTREADY, small, sizeof(small)));
    EXPECT_EQ(4u, strlen(small));
    WCHAR wide[MAXERRORLENGTH];
    ASSERT_EQ(MMSYSERR_NOERROR, midiOutGetErrorTextW(MIDIERR_NOTREADY, wide, MAXERRORLENGTH));
    EXPECT_EQ(std::u16string(u"The MIDI port"), std::u16string(wide).substr(0, 13));
}

}  // namespace
}  // namespace zttest
