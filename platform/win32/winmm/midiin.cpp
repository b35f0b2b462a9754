// midiin.cpp (host only): winmm's MIDI-in functions over the simulated
// machine's input ports (ztmachine/midi/MidiPorts.h).
//
// What a peer or a test sends to an input port arrives as a burst after its
// wire time (0.32 ms a byte). The wire thread then plays the driver: it
// parses the bytes into short messages (MIM_DATA, running status kept,
// real-time bytes passed on at once), fills the queued buffers with system
// exclusive and returns them (MIM_LONGDATA), and reports broken input
// (MIM_ERROR, MIM_LONGERROR). Callbacks never run inside the caller's call
// nor with the layer's lock held.
#include "midi_private.h"

#include "../kernel32/kernel32_private.h"

using namespace ztw::midi;

namespace {

std::shared_ptr<ztm::MidiInPort> InPortAt(UINT_PTR id)
{
    return PortAt<HMIDIIN>(ztm::MidiPorts::Get().InputPorts(), id);
}

// Milliseconds since midiInStart at machine time us.
DWORD_PTR Stamp(const InHandle& h, uint64_t us)
{
    return us > h.startUs ? DWORD_PTR((us - h.startUs) / 1000) : 0;
}

// Returns the front buffer to the caller with message (MIM_LONGDATA or
// MIM_LONGERROR). Caller holds Lock().
void ReturnFront(InHandle& h, UINT message, uint64_t us)
{
    MIDIHDR* hdr = h.queued.front().header;
    h.queued.pop_front();
    ReturnHeader(h, hdr, message, Stamp(h, us));
}

// Puts one sysex byte into the front buffer; a full buffer goes back and
// the next one continues. Caller holds Lock().
void StoreSysex(InHandle& h, uint8_t b, uint64_t us)
{
    if (h.queued.empty()) {
        h.port->AddDropped(1);  // no buffer: the driver has nowhere to put it
        return;
    }
    MIDIHDR* hdr = h.queued.front().header;
    hdr->lpData[hdr->dwBytesRecorded++] = char(b);
    if (hdr->dwBytesRecorded >= hdr->dwBufferLength)
        ReturnFront(h, MIM_LONGDATA, us);
}

void PostShort(InHandle& h, const uint8_t* bytes, size_t n, uint64_t us)
{
    DWORD packed = 0;
    for (size_t i = 0; i < n; ++i)
        packed |= DWORD(bytes[i]) << (8 * i);
    h.lastPosted = Post(h.target, h.token, MIM_DATA, packed, Stamp(h, us));
}

// The driver's parser, one byte at a time. Caller holds Lock().
void ParseByte(InHandle& h, uint8_t b, uint64_t us)
{
    if (b >= 0xF8) {
        // Real time, also inside system exclusive. F9 and FD are undefined.
        if (b == 0xF9 || b == 0xFD)
            h.lastPosted = Post(h.target, h.token, MIM_ERROR, b, Stamp(h, us));
        else
            PostShort(h, &b, 1, us);
        return;
    }
    if (h.inSysex) {
        if (b < 0x80 || b == 0xF7) {
            StoreSysex(h, b, us);
            if (b == 0xF7) {
                h.inSysex = false;
                // One message per buffer unless the port packs buffers.
                if (!h.port->FillsBuffers() && !h.queued.empty() && h.queued.front().header->dwBytesRecorded > 0)
                    ReturnFront(h, MIM_LONGDATA, us);
            }
            return;
        }
        // A status byte cuts the message short: its buffer goes back as an
        // error, and the byte starts what follows.
        h.inSysex = false;
        if (!h.queued.empty() && h.queued.front().header->dwBytesRecorded > 0)
            ReturnFront(h, MIM_LONGERROR, us);
    }
    if (b == 0xF0) {
        h.inSysex = true;
        h.running = 0;
        h.have = 0;
        StoreSysex(h, b, us);
        return;
    }
    if (b == 0xF7 || b == 0xF4 || b == 0xF5) {
        h.running = 0;
        h.have = 0;
        h.lastPosted = Post(h.target, h.token, MIM_ERROR, b, Stamp(h, us));
        return;
    }
    if (b >= 0x80) {
        h.running = b < 0xF0 ? b : 0;  // system common cancels running status
        h.message[0] = b;
        h.have = 1;
        h.need = ShortMessageLength(b);
        if (h.need == 1) {  // F6
            PostShort(h, h.message, 1, us);
            h.have = 0;
        }
        return;
    }
    // Data byte.
    if (h.have == 0) {
        if (!h.running) {
            h.lastPosted = Post(h.target, h.token, MIM_ERROR, b, Stamp(h, us));
            return;
        }
        h.message[0] = h.running;
        h.have = 1;
        h.need = ShortMessageLength(h.running);
    }
    h.message[h.have++] = b;
    if (h.have >= h.need) {
        PostShort(h, h.message, h.need, us);
        h.have = 0;
    }
}

// Stops input and drops the parser's state. Caller holds Lock().
void StopInput(InHandle& h)
{
    h.started = false;
    h.inSysex = false;
    h.have = 0;
    h.running = 0;
}

// A burst arrived at endUs (wire thread).
void ProcessBurst(uint32_t token, const std::vector<uint8_t>& bytes, uint64_t endUs)
{
    std::lock_guard<std::mutex> hold(Lock());
    std::shared_ptr<InHandle> h = Find(HandleOf<HMIDIIN>(token));
    if (!h)
        return;
    if (!h->started || h->closing) {
        h->port->AddDropped(bytes.size());  // input is discarded until midiInStart
        return;
    }
    const uint64_t firstUs = endUs - (bytes.size() - 1) * ztm::kMidiByteTimeUs;
    for (size_t i = 0; i < bytes.size(); ++i)
        ParseByte(*h, bytes[i], firstUs + i * ztm::kMidiByteTimeUs);
    // A packing driver hands over what it has when the line goes quiet.
    if (h->port->FillsBuffers() && !h->queued.empty() && h->queued.front().header->dwBytesRecorded > 0)
        ReturnFront(*h, MIM_LONGDATA, endUs);
}

}  // namespace

// midiInGetNumDevs (winmm)
// The number of MIDI input ports the machine has now. Never fails.
// Host only: device numbers shift when ports come and go, as after a
// device change on Windows.
UINT WINAPI midiInGetNumDevs(void)
{
    return UINT(ztm::MidiPorts::Get().InputPorts().size());
}

// midiInGetDevCapsA (winmm)
// Fills the capabilities of input device uDeviceID (or of an open
// handle's device): ids, driver version, name in the ANSI code page (31
// bytes and NUL), support. Copies at most cbmic bytes. Fails:
// MMSYSERR_BADDEVICEID, MMSYSERR_INVALPARAM for a null record; cbmic 0 does
// nothing.
MMRESULT WINAPI midiInGetDevCapsA(UINT_PTR uDeviceID, LPMIDIINCAPSA pmic, UINT cbmic)
{
    return CopyCaps(InPortAt(uDeviceID), pmic, cbmic);
}

// midiInGetDevCapsW (winmm)
// As midiInGetDevCapsA with the name in UTF-16 (31 units and NUL).
MMRESULT WINAPI midiInGetDevCapsW(UINT_PTR uDeviceID, LPMIDIINCAPSW pmic, UINT cbmic)
{
    return CopyCaps(InPortAt(uDeviceID), pmic, cbmic);
}

// midiInGetErrorTextA (winmm)
// As midiOutGetErrorTextA.
MMRESULT WINAPI midiInGetErrorTextA(MMRESULT mmrError, LPSTR pszText, UINT cchText)
{
    return CopyErrorText(mmrError, pszText, cchText);
}

// midiInGetErrorTextW (winmm)
// As midiOutGetErrorTextW.
MMRESULT WINAPI midiInGetErrorTextW(MMRESULT mmrError, LPWSTR pszText, UINT cchText)
{
    return CopyErrorText(mmrError, pszText, cchText);
}

// midiInOpen (winmm)
// Opens input device uDeviceID, stopped; MIM_OPEN follows on the callback
// thread. Callbacks as midiOutOpen. Fails: MMSYSERR_INVALPARAM,
// MMSYSERR_BADDEVICEID, MMSYSERR_INVALFLAG, MMSYSERR_ALLOCATED while
// another handle has the port open, or the answer the machine injects;
// *phmi is null on failure. Departures: as midiOutOpen; MIDI_IO_STATUS is
// accepted but MIM_MOREDATA is never sent.
MMRESULT WINAPI midiInOpen(LPHMIDIIN phmi, UINT uDeviceID, DWORD_PTR dwCallback, DWORD_PTR dwInstance, DWORD fdwOpen)
{
    std::shared_ptr<ztm::MidiInPort> port;
    MMRESULT r = OpenHandle<InHandle>(phmi, ztm::MidiPorts::Get().InputPorts(), uDeviceID, dwCallback, dwInstance,
                                      fdwOpen, &port);
    if (r != MMSYSERR_NOERROR)
        return r;
    const uint32_t token = uint32_t(reinterpret_cast<uintptr_t>(*phmi));
    // Bursts reach the handle by its token, so one arriving after the close
    // finds nothing.
    // Input sent while the handle is stopped is lost at once (and again
    // checked on arrival, for a stop while the bytes are on the wire).
    port->SetReceiver([token](const std::vector<uint8_t>& bytes, uint64_t endUs) {
        {
            std::lock_guard<std::mutex> hold(Lock());
            std::shared_ptr<InHandle> h = Find(HandleOf<HMIDIIN>(token));
            if (!h)
                return false;
            if (!h->started || h->closing) {
                h->port->AddDropped(bytes.size());
                return false;
            }
        }
        Schedule(endUs, [token, bytes, endUs] { ProcessBurst(token, bytes, endUs); });
        return true;
    });
    return MMSYSERR_NOERROR;
}

// midiInClose (winmm)
// Closes the handle once every callback already posted for it has run;
// MIM_CLOSE is delivered on the callback thread before this returns.
// Fails: MMSYSERR_INVALHANDLE; MIDIERR_STILLPLAYING while buffers are
// queued (the handle stays open; midiInReset returns them). Host only:
// inside a callback it cannot wait.
MMRESULT WINAPI midiInClose(HMIDIIN hmi)
{
    return CloseHandle(
        hmi, [](InHandle& h) { h.started = false; }, [](InHandle& h) { h.port->SetReceiver(nullptr); });
}

// midiInPrepareHeader (winmm)
// Marks the header MHDR_PREPARED. Fails: MMSYSERR_INVALHANDLE,
// MMSYSERR_INVALPARAM for a null header, a size below sizeof(MIDIHDR) or a
// null lpData.
MMRESULT WINAPI midiInPrepareHeader(HMIDIIN hmi, LPMIDIHDR pmh, UINT cbmh)
{
    return SetPrepared(hmi, pmh, cbmh, true);
}

// midiInUnprepareHeader (winmm)
// Clears MHDR_PREPARED. Fails: MMSYSERR_INVALHANDLE, MMSYSERR_INVALPARAM,
// MIDIERR_STILLPLAYING while the buffer is queued.
MMRESULT WINAPI midiInUnprepareHeader(HMIDIIN hmi, LPMIDIHDR pmh, UINT cbmh)
{
    return SetPrepared(hmi, pmh, cbmh, false);
}

// midiInAddBuffer (winmm)
// Queues a prepared buffer for system-exclusive input: MHDR_INQUEUE set,
// MHDR_DONE cleared, dwBytesRecorded 0. Buffers fill in queuing order; each
// goes back with MIM_LONGDATA when its message ends (or, on a packing
// port, when it is full or the input pauses). Callable from the callback
// (re-queuing a returned buffer). Fails: MMSYSERR_INVALHANDLE,
// MMSYSERR_INVALPARAM (as prepare, or an empty buffer),
// MIDIERR_UNPREPARED, MIDIERR_STILLPLAYING for a buffer already queued.
MMRESULT WINAPI midiInAddBuffer(HMIDIIN hmi, LPMIDIHDR pmh, UINT cbmh)
{
    std::lock_guard<std::mutex> hold(Lock());
    std::shared_ptr<InHandle> h = Find(hmi);
    if (!h)
        return MMSYSERR_INVALHANDLE;
    MMRESULT r = CheckQueueable(pmh, cbmh, ~DWORD(0));
    if (r != MMSYSERR_NOERROR)
        return r;
    static uint64_t serials = 0;
    pmh->dwFlags = (pmh->dwFlags & ~MHDR_DONE) | MHDR_INQUEUE;
    pmh->dwBytesRecorded = 0;
    h->queued.push_back({pmh, ++serials});
    return MMSYSERR_NOERROR;
}

// midiInStart (winmm)
// Starts input; timestamps (param2 of MIM_DATA and MIM_LONGDATA, in ms)
// count from here. Starting a started handle changes nothing. Fails:
// MMSYSERR_INVALHANDLE.
MMRESULT WINAPI midiInStart(HMIDIIN hmi)
{
    std::lock_guard<std::mutex> hold(Lock());
    std::shared_ptr<InHandle> h = Find(hmi);
    if (!h || h->closing)
        return MMSYSERR_INVALHANDLE;
    if (!h->started) {
        h->started = true;
        h->startUs = ztm::MidiNowUs();
    }
    return MMSYSERR_NOERROR;
}

// midiInStop (winmm)
// Stops input: a buffer holding part of a message goes back marked done
// (MIM_LONGDATA with the bytes it has); empty buffers stay queued; input
// arriving while stopped is discarded. Fails: MMSYSERR_INVALHANDLE.
MMRESULT WINAPI midiInStop(HMIDIIN hmi)
{
    std::lock_guard<std::mutex> hold(Lock());
    std::shared_ptr<InHandle> h = Find(hmi);
    if (!h)
        return MMSYSERR_INVALHANDLE;
    StopInput(*h);
    if (!h->queued.empty() && h->queued.front().header->dwBytesRecorded > 0)
        ReturnFront(*h, MIM_LONGDATA, ztm::MidiNowUs());
    return MMSYSERR_NOERROR;
}

// midiInReset (winmm)
// Stops input and returns every queued buffer marked done with
// MIM_LONGDATA (dwBytesRecorded 0 for an empty one, or the bytes of a
// partial message); the callbacks run on the callback thread before this
// returns. Fails: MMSYSERR_INVALHANDLE.
MMRESULT WINAPI midiInReset(HMIDIIN hmi)
{
    uint64_t last = 0;
    {
        std::lock_guard<std::mutex> hold(Lock());
        std::shared_ptr<InHandle> h = Find(hmi);
        if (!h)
            return MMSYSERR_INVALHANDLE;
        StopInput(*h);
        const uint64_t now = ztm::MidiNowUs();
        while (!h->queued.empty())
            ReturnFront(*h, MIM_LONGDATA, now);
        last = h->lastPosted;
    }
    WaitDelivered(last);
    return MMSYSERR_NOERROR;
}
