// midi_private.h (host only): what winmm's MIDI-out and MIDI-in stand-ins
// share: the layer lock, the handle tables, the wire thread that plays out
// time on the simulated cables, and the callback thread.
//
// Threads: fLock (Lock()) guards every handle's state. The wire thread runs
// scheduled work (handing blocks to peers, processing arrived input) with no
// lock held. Callbacks run one at a time, in posting order, with no lock
// held: on the callback thread, or, for a buffer the wire finished while no
// other callback was queued or running, on the wire thread itself, the way
// a driver calls back from its completion context. Calls that must not
// return before their callbacks ran (close, reset) wait for them, unless
// they were made inside a callback. Lock order: Lock(), then the machine's
// port locks, then the queues' own locks.
#pragma once

#include <mmsystem.h>
#include <ztmachine/midi/MidiClock.h>
#include <ztmachine/midi/MidiPortInfo.h>
#include <ztmachine/midi/MidiInPort.h>
#include <ztmachine/midi/MidiOutPort.h>
#include <ztmachine/midi/MidiPorts.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

namespace ztw {
namespace midi {

// How one open handle reports to its caller (the open call's arguments).
struct CallbackTarget {
    DWORD type = CALLBACK_NULL;  // CALLBACK_NULL, CALLBACK_FUNCTION or CALLBACK_EVENT
    DWORD_PTR callback = 0;      // function, or event handle
    DWORD_PTR instance = 0;
};

// A buffer the caller queued, with the serial of its queuing: a header
// re-queued after a reset is a different entry.
struct QueuedHeader {
    MIDIHDR* header;  // Borrowed; the caller keeps it until it is done.
    uint64_t serial;
};

// What an open handle of either direction holds besides its port.
struct Handle {
    uint32_t token = 0;
    CallbackTarget target;
    std::deque<QueuedHeader> queued;  // buffers not yet done, in order
    uint64_t lastPosted = 0;          // sequence of its last posted callback
    bool closing = false;
};

// An output handle; its queue holds long messages not yet done.
struct OutHandle : Handle {
    using Winmm = HMIDIOUT;
    static constexpr UINT kOpenMessage = MOM_OPEN;
    static constexpr UINT kCloseMessage = MOM_CLOSE;
    std::shared_ptr<ztm::MidiOutPort> port;
};

// An input handle; its queue holds buffers waiting for input, the front
// filling.
struct InHandle : Handle {
    using Winmm = HMIDIIN;
    static constexpr UINT kOpenMessage = MIM_OPEN;
    static constexpr UINT kCloseMessage = MIM_CLOSE;
    std::shared_ptr<ztm::MidiInPort> port;
    bool started = false;
    uint64_t startUs = 0;
    // The input parser (the driver's).
    bool inSysex = false;
    uint8_t running = 0;  // running status of channel messages
    uint8_t message[3] = {0, 0, 0};
    size_t have = 0;  // bytes of message collected
    size_t need = 0;  // bytes it needs
};

std::mutex& Lock();

// A new handle value: a small token, never 0, never reused.
uint32_t NewToken();

// The handle value of a token.
template <class Winmm>
Winmm HandleOf(uint32_t token)
{
    return reinterpret_cast<Winmm>(uintptr_t(token));
}

// The handle tables, by direction. Caller holds Lock(). Find gives null for
// an unknown or closed handle.
std::shared_ptr<OutHandle> Find(HMIDIOUT handle);
std::shared_ptr<InHandle> Find(HMIDIIN handle);
void Insert(const std::shared_ptr<OutHandle>& handle);
void Insert(const std::shared_ptr<InHandle>& handle);
void Erase(const OutHandle& handle);
void Erase(const InHandle& handle);

// Runs fn on the wire thread at machine time dueUs (ztm::MidiNowUs), in
// due order, then scheduling order. May be called with Lock() held.
void Schedule(uint64_t dueUs, std::function<void()> fn);

// One callback message; seq 0 is none.
struct CallbackMessage {
    uint64_t seq = 0;
    CallbackTarget target;
    DWORD_PTR handle = 0;
    UINT message = 0;
    DWORD_PTR param1 = 0, param2 = 0;
};

// Queues one message for the callback thread; returns its sequence number.
// May be called with Lock() held.
uint64_t Post(const CallbackTarget& target, DWORD_PTR handle, UINT message, DWORD_PTR param1, DWORD_PTR param2);

// As Post, on the wire thread: when no callback is queued or running, the
// message is not queued but given to *claimed, which the caller must pass
// to DeliverClaimed once it released Lock(); callbacks posted meanwhile
// wait for it. Otherwise it is queued and *claimed is left empty.
uint64_t PostOrClaim(const CallbackTarget& target, DWORD_PTR handle, UINT message, DWORD_PTR param1, DWORD_PTR param2,
                     CallbackMessage* claimed);

// Delivers a message PostOrClaim claimed (nothing for an empty one) on the
// calling thread. Caller holds no lock.
void DeliverClaimed(const CallbackMessage& claimed);

// Waits until every message up to seq was delivered. Returns at once
// inside a callback (one that closes its own handle). Caller holds no lock.
void WaitDelivered(uint64_t seq);

// Validates an open call's callback arguments: MMSYSERR_NOERROR or the
// failure to return.
MMRESULT CheckCallback(DWORD_PTR callback, DWORD flags, CallbackTarget* target);

// The text of a result code for midiOutGetErrorText / midiInGetErrorText;
// null for a code without text.
const char* ErrorText(MMRESULT code);
MMRESULT CopyErrorText(MMRESULT code, LPSTR text, UINT cch);
MMRESULT CopyErrorText(MMRESULT code, LPWSTR text, UINT cch);

// A port name as the A capabilities carry it: the ANSI code page's bytes,
// at most 31, NUL-terminated; characters the code page lacks become '?'.
void NameToAnsi(const std::string& utf8, CHAR* out);
// As the W capabilities carry it: at most 31 UTF-16 units, NUL-terminated.
void NameToWide(const std::string& utf8, WCHAR* out);

// Either, by the capabilities' name type.
inline void CopyName(const std::string& utf8, CHAR* out)
{
    NameToAnsi(utf8, out);
}
inline void CopyName(const std::string& utf8, WCHAR* out)
{
    NameToWide(utf8, out);
}

// Bytes of a short message by its status; 0 when it starts none that
// midiOutShortMsg can send (a data byte, F0, F4, F5, F7).
size_t ShortMessageLength(uint8_t status);

// Checks a header argument: MMSYSERR_INVALPARAM for a null header, a size
// below sizeof(MIDIHDR) or a null lpData; else MMSYSERR_NOERROR.
MMRESULT CheckHeader(const MIDIHDR* pmh, UINT cbmh);

// Checks a buffer to be queued (midiOutLongMsg, midiInAddBuffer): as
// CheckHeader, then MMSYSERR_INVALPARAM for an empty buffer or one over
// maxBytes, MIDIERR_UNPREPARED, MIDIERR_STILLPLAYING for one queued already.
MMRESULT CheckQueueable(const MIDIHDR* pmh, UINT cbmh, DWORD maxBytes);

// Marks hdr done (MHDR_INQUEUE cleared, MHDR_DONE set) and posts message
// with it as param1; with claimed (on the wire thread), as PostOrClaim.
// Caller holds Lock() and has taken hdr off h.queued.
void ReturnHeader(Handle& h, MIDIHDR* hdr, UINT message, DWORD_PTR param2, CallbackMessage* claimed = nullptr);

// The port a device number names, or the port of an open handle passed in
// its place (as the capabilities calls accept); null for neither.
template <class Winmm, class Port>
std::shared_ptr<Port> PortAt(const std::vector<std::shared_ptr<Port>>& ports, UINT_PTR id)
{
    if (id < ports.size())
        return ports[id];
    std::lock_guard<std::mutex> hold(Lock());
    auto h = Find(reinterpret_cast<Winmm>(id));
    return h ? h->port : nullptr;
}

// midiOutGetDevCaps / midiInGetDevCaps in either character set: fills the
// port's capabilities and copies at most cb bytes of them to out.
template <class Port, class Caps>
MMRESULT CopyCaps(const std::shared_ptr<Port>& port, Caps* out, UINT cb)
{
    if (!port)
        return MMSYSERR_BADDEVICEID;
    if (!out)
        return MMSYSERR_INVALPARAM;
    const ztm::MidiPortInfo& info = port->Info();
    Caps caps;
    memset(&caps, 0, sizeof(caps));
    caps.wMid = info.manufacturerId;
    caps.wPid = info.productId;
    caps.vDriverVersion = info.driverVersion;
    CopyName(info.name, caps.szPname);
    if constexpr (std::is_same_v<Caps, MIDIOUTCAPSA> || std::is_same_v<Caps, MIDIOUTCAPSW>) {
        caps.wTechnology = info.technology;
        caps.wVoices = info.voices;
        caps.wNotes = info.notes;
        caps.wChannelMask = info.channelMask;
    }
    caps.dwSupport = info.support;
    memcpy(out, &caps, std::min<size_t>(cb, sizeof(caps)));
    return MMSYSERR_NOERROR;
}

// midiOutOpen / midiInOpen up to the handle: checks the arguments, claims
// port id, registers a handle of type H and posts its open message. Sets
// *phandle (null on failure) and, where given, *opened to the port.
// Caller holds no lock.
template <class H, class Port>
MMRESULT OpenHandle(typename H::Winmm* phandle, const std::vector<std::shared_ptr<Port>>& ports, UINT id,
                    DWORD_PTR callback, DWORD_PTR instance, DWORD flags, std::shared_ptr<Port>* opened = nullptr)
{
    if (!phandle)
        return MMSYSERR_INVALPARAM;
    *phandle = nullptr;
    if (id >= ports.size())
        return MMSYSERR_BADDEVICEID;
    CallbackTarget target;
    MMRESULT r = CheckCallback(callback, flags, &target);
    if (r != MMSYSERR_NOERROR)
        return r;
    target.instance = instance;
    std::shared_ptr<Port> port = ports[id];
    if ((r = port->OpenResult()) != MMSYSERR_NOERROR)
        return r;
    std::lock_guard<std::mutex> hold(Lock());
    if (!port->TryOpen())
        return MMSYSERR_ALLOCATED;
    auto h = std::make_shared<H>();
    h->token = NewToken();
    h->port = port;
    h->target = target;
    Insert(h);
    h->lastPosted = Post(target, h->token, H::kOpenMessage, 0, 0);
    *phandle = HandleOf<typename H::Winmm>(h->token);
    if (opened)
        *opened = port;
    return MMSYSERR_NOERROR;
}

// midiOutClose / midiInClose: refuses while buffers are queued; else marks
// the handle closing (closing(h) runs then, under Lock()), calls detach(h)
// with no lock held, waits out the callbacks already posted (done messages
// still see a valid handle: their callbacks unprepare headers with it),
// releases the port and delivers the close message before returning.
template <class Winmm, class Closing, class Detach>
MMRESULT CloseHandle(Winmm handle, Closing closing, Detach detach)
{
    uint64_t pending = 0;
    decltype(Find(handle)) h;
    {
        std::lock_guard<std::mutex> hold(Lock());
        h = Find(handle);
        if (!h || h->closing)
            return MMSYSERR_INVALHANDLE;
        if (!h->queued.empty())
            return MIDIERR_STILLPLAYING;
        h->closing = true;  // refuses new work from here on
        closing(*h);
        pending = h->lastPosted;
    }
    detach(*h);
    WaitDelivered(pending);
    uint64_t closed = 0;
    {
        std::lock_guard<std::mutex> hold(Lock());
        h = Find(handle);
        if (!h)
            return MMSYSERR_INVALHANDLE;
        Erase(*h);
        h->port->ReleaseOpen();
        closed = Post(h->target, h->token, h->kCloseMessage, 0, 0);
    }
    WaitDelivered(closed);
    return MMSYSERR_NOERROR;
}

// midiOutPrepareHeader / midiInPrepareHeader (prepared true): marks the
// header MHDR_PREPARED; midiOutUnprepareHeader / midiInUnprepareHeader
// (false): clears it. A header already so is left as it is. Fails:
// MMSYSERR_INVALHANDLE, then as CheckHeader; unpreparing,
// MIDIERR_STILLPLAYING while the header is queued (MHDR_INQUEUE).
template <class Winmm>
MMRESULT SetPrepared(Winmm handle, LPMIDIHDR pmh, UINT cbmh, bool prepared)
{
    std::lock_guard<std::mutex> hold(Lock());
    if (!Find(handle))
        return MMSYSERR_INVALHANDLE;
    MMRESULT r = CheckHeader(pmh, cbmh);
    if (r != MMSYSERR_NOERROR)
        return r;
    if (prepared) {
        pmh->dwFlags |= MHDR_PREPARED;
        return MMSYSERR_NOERROR;
    }
    if (pmh->dwFlags & MHDR_INQUEUE)
        return MIDIERR_STILLPLAYING;
    pmh->dwFlags &= ~MHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

}  // namespace midi
}  // namespace ztw
