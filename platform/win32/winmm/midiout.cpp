// midiout.cpp (host only): winmm's MIDI-out functions over the simulated
// machine's output ports (ztmachine/midi/MidiPorts.h).
//
// A send reserves the port's wire (0.32 ms a byte after whatever is on it);
// when the last byte is through, the wire thread hands the block to the
// port's peer and, for a long message, marks the header done and delivers
// MOM_DONE: itself when no other callback is queued or running, else
// through the callback thread. Callbacks never run inside the caller's
// call nor with the layer's lock held.
#include "midi_private.h"

#include "../kernel32/kernel32_private.h"

using namespace ztw::midi;

namespace {

// Longest long message winmm accepts in one header.
constexpr DWORD kMaxLongMsg = 0x10000;

// Hands a block to the port's peer on the wire thread, then, for a long
// message still queued under serial, completes it.
void FinishOnWire(std::shared_ptr<ztm::MidiOutPort> port, uint32_t token, uint64_t serial, ztm::MidiBlock block)
{
    if (serial) {
        // A reset may have returned the header already: its bytes were cut
        // off the wire and reach nobody.
        std::lock_guard<std::mutex> hold(Lock());
        std::shared_ptr<OutHandle> h = Find(HandleOf<HMIDIOUT>(token));
        bool queued = false;
        if (h) {
            for (const QueuedHeader& q : h->queued)
                queued = queued || q.serial == serial;
        }
        if (!queued)
            return;
    }
    if (std::shared_ptr<ztm::MidiPeer> peer = port->Peer()) {
        std::shared_ptr<ztm::MidiSink> replies = port->Replies();
        peer->Receive(block, *replies);
    }
    if (!serial)
        return;
    CallbackMessage done;
    {
        std::lock_guard<std::mutex> hold(Lock());
        std::shared_ptr<OutHandle> h = Find(HandleOf<HMIDIOUT>(token));
        if (!h)
            return;
        for (auto it = h->queued.begin(); it != h->queued.end(); ++it) {
            if (it->serial == serial) {
                MIDIHDR* hdr = it->header;
                h->queued.erase(it);
                ReturnHeader(*h, hdr, MOM_DONE, 0, &done);
                break;
            }
        }
    }
    // As a driver completing a buffer, the wire calls back itself when no
    // other callback is queued or running: one thread hand-off less.
    DeliverClaimed(done);
}

std::shared_ptr<ztm::MidiOutPort> OutPortAt(UINT_PTR id)
{
    return PortAt<HMIDIOUT>(ztm::MidiPorts::Get().OutputPorts(), id);
}

}  // namespace

// midiOutGetNumDevs (winmm)
// The number of MIDI output ports the machine has now. Never fails.
// Host only: ports come and go as tests plug them; device numbers are
// positions in the machine's table, so they shift when a port goes, as
// after a device change on Windows.
UINT WINAPI midiOutGetNumDevs(void)
{
    return UINT(ztm::MidiPorts::Get().OutputPorts().size());
}

// midiOutGetDevCapsA (winmm)
// Fills the capabilities of output device uDeviceID (or of an open
// handle's device): ids, driver version, name in the ANSI code page (31
// bytes and NUL), technology, voices, notes, channel mask, support. Copies
// at most cbmoc bytes. Fails: MMSYSERR_BADDEVICEID for a number out of
// range, MMSYSERR_INVALPARAM for a null record; cbmoc 0 does nothing.
// Departure: the MIDI mapper (MIDI_MAPPER) does not exist here:
// MMSYSERR_BADDEVICEID.
MMRESULT WINAPI midiOutGetDevCapsA(UINT_PTR uDeviceID, LPMIDIOUTCAPSA pmoc, UINT cbmoc)
{
    return CopyCaps(OutPortAt(uDeviceID), pmoc, cbmoc);
}

// midiOutGetDevCapsW (winmm)
// As midiOutGetDevCapsA with the name in UTF-16 (31 units and NUL).
MMRESULT WINAPI midiOutGetDevCapsW(UINT_PTR uDeviceID, LPMIDIOUTCAPSW pmoc, UINT cbmoc)
{
    return CopyCaps(OutPortAt(uDeviceID), pmoc, cbmoc);
}

// midiOutGetErrorTextA (winmm)
// The text of an MMRESULT, cut to cchText - 1 characters. Fails:
// MMSYSERR_BADERRNUM for a code without text, MMSYSERR_INVALPARAM for a
// null buffer or cchText 0. Host only: the texts are this layer's own.
MMRESULT WINAPI midiOutGetErrorTextA(MMRESULT mmrError, LPSTR pszText, UINT cchText)
{
    return CopyErrorText(mmrError, pszText, cchText);
}

// midiOutGetErrorTextW (winmm)
// As midiOutGetErrorTextA in UTF-16.
MMRESULT WINAPI midiOutGetErrorTextW(MMRESULT mmrError, LPWSTR pszText, UINT cchText)
{
    return CopyErrorText(mmrError, pszText, cchText);
}

// midiOutOpen (winmm)
// Opens output device uDeviceID; MOM_OPEN follows on the callback thread.
// Callbacks: CALLBACK_NULL, CALLBACK_FUNCTION (called with the handle,
// message, dwInstance and two parameters) or CALLBACK_EVENT (the event is
// set per message). Fails: MMSYSERR_INVALPARAM (null phmo, or a null
// function or event), MMSYSERR_BADDEVICEID, MMSYSERR_INVALFLAG,
// MMSYSERR_ALLOCATED while another handle has the port open, or the answer
// the machine injects (MidiPorts::SetOpenResult); *phmo is set to null on
// failure. Departures: CALLBACK_WINDOW and CALLBACK_THREAD are refused
// with MMSYSERR_INVALFLAG; there is no MIDI mapper; Windows may deliver
// MOM_OPEN on the calling thread during the call, here it always comes on
// the callback thread.
MMRESULT WINAPI midiOutOpen(LPHMIDIOUT phmo, UINT uDeviceID, DWORD_PTR dwCallback, DWORD_PTR dwInstance, DWORD fdwOpen)
{
    return OpenHandle<OutHandle>(phmo, ztm::MidiPorts::Get().OutputPorts(), uDeviceID, dwCallback, dwInstance, fdwOpen);
}

// midiOutClose (winmm)
// Closes the handle once every callback already posted for it has run;
// MOM_CLOSE is delivered on the callback thread before this returns.
// Fails: MMSYSERR_INVALHANDLE; MIDIERR_STILLPLAYING while long messages are
// queued (the handle stays open). Host only: called inside a callback it
// cannot wait, so its last messages are delivered after it returns.
MMRESULT WINAPI midiOutClose(HMIDIOUT hmo)
{
    return CloseHandle(
        hmo, [](OutHandle&) {}, [](OutHandle&) {});
}

// midiOutPrepareHeader (winmm)
// Marks the header MHDR_PREPARED; a prepared header is left as it is.
// Fails: MMSYSERR_INVALHANDLE; MMSYSERR_INVALPARAM for a null header, a
// size below sizeof(MIDIHDR) or a null lpData.
MMRESULT WINAPI midiOutPrepareHeader(HMIDIOUT hmo, LPMIDIHDR pmh, UINT cbmh)
{
    return SetPrepared(hmo, pmh, cbmh, true);
}

// midiOutUnprepareHeader (winmm)
// Clears MHDR_PREPARED; an unprepared header is left as it is. Fails:
// MMSYSERR_INVALHANDLE, MMSYSERR_INVALPARAM (as prepare),
// MIDIERR_STILLPLAYING while the header is queued (MHDR_INQUEUE).
MMRESULT WINAPI midiOutUnprepareHeader(HMIDIOUT hmo, LPMIDIHDR pmh, UINT cbmh)
{
    return SetPrepared(hmo, pmh, cbmh, false);
}

// midiOutShortMsg (winmm)
// Sends one channel, system common or real-time message: status in bits
// 0-7, data in bits 8-15 and 16-23, as many bytes as the status needs. The
// message takes its wire time; the peer receives it when its last byte is
// through. Returns at once; there is no done message. Fails:
// MMSYSERR_INVALHANDLE; MMSYSERR_INVALPARAM for a status that starts no
// short message (data byte, F0, F4, F5, F7); MIDIERR_NODEVICE once the
// port was unplugged; the answer the machine injects (MIDIERR_NOTREADY for
// a busy port...). Departures: running status (a data byte in bits 0-7)
// is refused rather than sent; the call never blocks on a busy wire.
MMRESULT WINAPI midiOutShortMsg(HMIDIOUT hmo, DWORD dwMsg)
{
    std::lock_guard<std::mutex> hold(Lock());
    std::shared_ptr<OutHandle> h = Find(hmo);
    if (!h || h->closing)
        return MMSYSERR_INVALHANDLE;
    const size_t n = ShortMessageLength(uint8_t(dwMsg));
    if (n == 0)
        return MMSYSERR_INVALPARAM;
    if (MMRESULT fault = h->port->TakeSendFault())
        return fault;
    ztm::MidiBlock block;
    for (size_t i = 0; i < n; ++i)
        block.bytes.push_back(uint8_t(dwMsg >> (8 * i)));
    h->port->ReserveWire(n, &block.startUs, &block.endUs);
    const uint64_t due = block.endUs;
    Schedule(due,
             [port = h->port, token = h->token, block = std::move(block)] { FinishOnWire(port, token, 0, block); });
    return MMSYSERR_NOERROR;
}

// midiOutLongMsg (winmm)
// Queues a prepared buffer (usually system exclusive) for the wire: the
// header is marked MHDR_INQUEUE at once; when its last byte is through,
// the peer receives the bytes, the header turns MHDR_DONE and MOM_DONE
// (param1 = the header) follows from the wire's completion (the wire
// thread, or the callback thread when other callbacks are pending), never
// inside this call. Buffers go out one after another in queuing order. Fails:
// MMSYSERR_INVALHANDLE; MMSYSERR_INVALPARAM for a null header, a size
// below sizeof(MIDIHDR), a null lpData, an empty or over-64K buffer;
// MIDIERR_UNPREPARED; MIDIERR_STILLPLAYING for a header already queued;
// MIDIERR_NODEVICE once the port was unplugged; the answer the machine
// injects (MIDIERR_NOTREADY for a busy port...). Host only: the bytes are
// read during this call, and wire time is modelled at 0.32 ms a byte.
MMRESULT WINAPI midiOutLongMsg(HMIDIOUT hmo, LPMIDIHDR pmh, UINT cbmh)
{
    static uint64_t serials = 0;
    std::lock_guard<std::mutex> hold(Lock());
    std::shared_ptr<OutHandle> h = Find(hmo);
    if (!h || h->closing)
        return MMSYSERR_INVALHANDLE;
    MMRESULT r = CheckQueueable(pmh, cbmh, kMaxLongMsg);
    if (r != MMSYSERR_NOERROR)
        return r;
    if (MMRESULT fault = h->port->TakeSendFault())
        return fault;
    ztm::MidiBlock block;
    block.bytes.assign(reinterpret_cast<uint8_t*>(pmh->lpData),
                       reinterpret_cast<uint8_t*>(pmh->lpData) + pmh->dwBufferLength);
    block.longMessage = true;
    h->port->ReserveWire(block.bytes.size(), &block.startUs, &block.endUs);
    pmh->dwFlags = (pmh->dwFlags & ~MHDR_DONE) | MHDR_INQUEUE;
    const uint64_t serial = ++serials;
    h->queued.push_back({pmh, serial});
    const uint64_t due = block.endUs;
    Schedule(due, [port = h->port, token = h->token, serial, block = std::move(block)] {
        FinishOnWire(port, token, serial, block);
    });
    return MMSYSERR_NOERROR;
}

// midiOutReset (winmm)
// Returns every queued buffer at once: each is marked MHDR_DONE and its
// MOM_DONE delivered on the callback thread before this returns; their
// bytes never reach the peer. Fails: MMSYSERR_INVALHANDLE. Departures:
// Windows also sends note-off messages on every channel; here nothing is
// sent, so peers see only what the caller sent. Host only: a buffer partly
// on the wire is cut whole.
MMRESULT WINAPI midiOutReset(HMIDIOUT hmo)
{
    uint64_t last = 0;
    {
        std::lock_guard<std::mutex> hold(Lock());
        std::shared_ptr<OutHandle> h = Find(hmo);
        if (!h)
            return MMSYSERR_INVALHANDLE;
        for (const QueuedHeader& q : h->queued)
            ReturnHeader(*h, q.header, MOM_DONE, 0);
        h->queued.clear();
        last = h->lastPosted;
    }
    WaitDelivered(last);
    return MMSYSERR_NOERROR;
}
