// midicore.cpp (host only): winmm's MIDI machinery shared by MIDI-out and
// MIDI-in: handle tables, the wire thread, the callback thread, error texts
// and port-name conversion.
#include "midi_private.h"

#include "ztmachine/midi/MidiMessageAssembler.h"

#include "../kernel32/kernel32_private.h"

#include <sys/prctl.h>
#include <winnls.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <queue>
#include <thread>
#include <vector>

namespace ztw {
namespace midi {

namespace {

// Everything here lives for the whole process (the threads never end), so
// it is made once and never destroyed: no static destructor races a
// callback still running at exit.
struct Core {
    std::mutex lock;  // Lock()
    uint32_t nextToken = 0x4D10;
    std::map<uint32_t, std::shared_ptr<OutHandle>> out;  // Guarded by lock.
    std::map<uint32_t, std::shared_ptr<InHandle>> in;    // Guarded by lock.

    // Wire thread.
    struct Timed {
        uint64_t dueUs;
        uint64_t order;
        std::function<void()> fn;
        bool operator>(const Timed& other) const
        {
            return dueUs != other.dueUs ? dueUs > other.dueUs : order > other.order;
        }
    };
    std::mutex wireLock;
    std::condition_variable wireChanged;
    std::priority_queue<Timed, std::vector<Timed>, std::greater<Timed>> wire;  // Guarded by wireLock.
    uint64_t wireOrder = 0;                                                    // Guarded by wireLock.
    std::atomic<uint64_t> wireAdded{0};  // Work scheduled so far; read unlocked while spinning.
    bool wireStarted = false;

    // Callback thread.
    std::mutex cbLock;
    std::condition_variable cbChanged;
    std::deque<CallbackMessage> messages;  // Guarded by cbLock.
    uint64_t posted = 0;                   // Guarded by cbLock.
    uint64_t delivered = 0;                // Guarded by cbLock.
    bool delivering = false;               // Guarded by cbLock: a callback is running.
    bool cbStarted = false;
};

Core& TheCore()
{
    static Core* core = new Core;
    return *core;
}

// True on a thread while it runs a callback.
thread_local bool tInCallback = false;

// How long before a deadline the wire thread stops sleeping and watches the
// clock instead: a timed sleep ends when the scheduler gets round to the
// thread, tens to hundreds of microseconds late on a busy host, which the
// wire's modelled times must not carry. Work still never runs before it is
// due; the price is at most this much CPU time per deadline.
constexpr uint64_t kWireSpinUs = 200;

inline void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Waits out the last stretch before due without the wire lock, ending
// early when new work was scheduled (it may be due sooner).
void SpinUntil(const Core& c, uint64_t due, uint64_t added)
{
    while (ztm::MidiNowUs() < due && c.wireAdded.load(std::memory_order_acquire) == added)
        CpuRelax();
}

void WireThread()
{
    // The wire's times are modelled to the microsecond: without this the
    // kernel may let each timed wait run up to its default slack (50 us)
    // late, and every message would take that much longer than its bytes.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    Core& c = TheCore();
    std::unique_lock<std::mutex> hold(c.wireLock);
    for (;;) {
        if (c.wire.empty()) {
            c.wireChanged.wait(hold);
            continue;
        }
        const uint64_t due = c.wire.top().dueUs;
        const uint64_t now = ztm::MidiNowUs();
        if (due > now + kWireSpinUs) {
            // A deadline on the machine's clock (steady_clock, as
            // MidiNowUs reads), not a duration measured from a second read.
            c.wireChanged.wait_until(
                hold, std::chrono::steady_clock::time_point(std::chrono::microseconds(due - kWireSpinUs)));
            continue;
        }
        if (due > now) {
            const uint64_t added = c.wireAdded.load(std::memory_order_relaxed);
            hold.unlock();
            SpinUntil(c, due, added);
            hold.lock();
            continue;
        }
        std::function<void()> fn = std::move(const_cast<Core::Timed&>(c.wire.top()).fn);
        c.wire.pop();
        hold.unlock();
        fn();
        hold.lock();
    }
}

void Deliver(const CallbackMessage& m)
{
    switch (m.target.type) {
    case CALLBACK_FUNCTION:
        reinterpret_cast<LPMIDICALLBACK>(m.target.callback)(reinterpret_cast<HMIDI>(m.handle), m.message,
                                                            m.target.instance, m.param1, m.param2);
        break;
    case CALLBACK_EVENT:
        SetEvent(reinterpret_cast<HANDLE>(m.target.callback));
        break;
    default:
        break;
    }
}

// Records m delivered and lets the next callback run. Caller holds cbLock.
void FinishDelivery(Core& c, const CallbackMessage& m)
{
    c.delivered = m.seq;
    c.delivering = false;
    c.cbChanged.notify_all();
}

void CallbackThread()
{
    tInCallback = true;
    Core& c = TheCore();
    std::unique_lock<std::mutex> hold(c.cbLock);
    for (;;) {
        if (c.messages.empty() || c.delivering) {
            c.cbChanged.wait(hold);
            continue;
        }
        CallbackMessage m = c.messages.front();
        c.messages.pop_front();
        c.delivering = true;
        hold.unlock();
        Deliver(m);
        hold.lock();
        FinishDelivery(c, m);
    }
}

}  // namespace

std::mutex& Lock()
{
    return TheCore().lock;
}

uint32_t NewToken()
{
    return TheCore().nextToken++;
}

namespace {

template <class H>
std::shared_ptr<H> FindToken(const std::map<uint32_t, std::shared_ptr<H>>& table, uintptr_t handle)
{
    auto it = table.find(uint32_t(handle));
    if (it == table.end() || handle > 0xFFFFFFFFu)
        return nullptr;
    return it->second;
}

}  // namespace

std::shared_ptr<OutHandle> Find(HMIDIOUT handle)
{
    return FindToken(TheCore().out, reinterpret_cast<uintptr_t>(handle));
}

std::shared_ptr<InHandle> Find(HMIDIIN handle)
{
    return FindToken(TheCore().in, reinterpret_cast<uintptr_t>(handle));
}

void Insert(const std::shared_ptr<OutHandle>& handle)
{
    TheCore().out[handle->token] = handle;
}

void Insert(const std::shared_ptr<InHandle>& handle)
{
    TheCore().in[handle->token] = handle;
}

void Erase(const OutHandle& handle)
{
    TheCore().out.erase(handle.token);
}

void Erase(const InHandle& handle)
{
    TheCore().in.erase(handle.token);
}

void Schedule(uint64_t dueUs, std::function<void()> fn)
{
    Core& c = TheCore();
    std::lock_guard<std::mutex> hold(c.wireLock);
    if (!c.wireStarted) {
        std::thread(WireThread).detach();
        c.wireStarted = true;
    }
    c.wire.push({dueUs, c.wireOrder++, std::move(fn)});
    c.wireAdded.fetch_add(1, std::memory_order_release);
    c.wireChanged.notify_all();
}

uint64_t Post(const CallbackTarget& target, DWORD_PTR handle, UINT message, DWORD_PTR param1, DWORD_PTR param2)
{
    return PostOrClaim(target, handle, message, param1, param2, nullptr);
}

uint64_t PostOrClaim(const CallbackTarget& target, DWORD_PTR handle, UINT message, DWORD_PTR param1, DWORD_PTR param2,
                     CallbackMessage* claimed)
{
    Core& c = TheCore();
    std::lock_guard<std::mutex> hold(c.cbLock);
    const uint64_t seq = ++c.posted;
    const CallbackMessage m{seq, target, handle, message, param1, param2};
    if (claimed && c.messages.empty() && !c.delivering) {
        // Every earlier message was delivered: running this one now keeps
        // the order, and delivering holds back whatever is posted next.
        c.delivering = true;
        *claimed = m;
        return seq;
    }
    if (!c.cbStarted) {
        std::thread(CallbackThread).detach();
        c.cbStarted = true;
    }
    c.messages.push_back(m);
    c.cbChanged.notify_all();
    return seq;
}

void DeliverClaimed(const CallbackMessage& claimed)
{
    if (claimed.seq == 0)
        return;
    const bool outer = tInCallback;
    tInCallback = true;
    Deliver(claimed);
    tInCallback = outer;
    Core& c = TheCore();
    std::lock_guard<std::mutex> hold(c.cbLock);
    FinishDelivery(c, claimed);
}

void WaitDelivered(uint64_t seq)
{
    if (tInCallback || seq == 0)
        return;
    Core& c = TheCore();
    std::unique_lock<std::mutex> hold(c.cbLock);
    c.cbChanged.wait(hold, [&] { return c.delivered >= seq; });
}

MMRESULT CheckCallback(DWORD_PTR callback, DWORD flags, CallbackTarget* target)
{
    if (flags & ~(CALLBACK_TYPEMASK | MIDI_IO_STATUS))
        return MMSYSERR_INVALFLAG;
    const DWORD type = flags & CALLBACK_TYPEMASK;
    switch (type) {
    case CALLBACK_NULL:
        break;
    case CALLBACK_FUNCTION:
    case CALLBACK_EVENT:
        if (!callback)
            return MMSYSERR_INVALPARAM;
        break;
    default:
        // Windows and threads get their messages through user32's queues,
        // which no caller of this layer uses.
        return MMSYSERR_INVALFLAG;
    }
    target->type = type;
    target->callback = callback;
    return MMSYSERR_NOERROR;
}

size_t ShortMessageLength(uint8_t status)
{
    return ztm::MidiMessageLength(status);
}

MMRESULT CheckHeader(const MIDIHDR* pmh, UINT cbmh)
{
    if (!pmh || cbmh < sizeof(MIDIHDR) || !pmh->lpData)
        return MMSYSERR_INVALPARAM;
    return MMSYSERR_NOERROR;
}

MMRESULT CheckQueueable(const MIDIHDR* pmh, UINT cbmh, DWORD maxBytes)
{
    MMRESULT r = CheckHeader(pmh, cbmh);
    if (r != MMSYSERR_NOERROR)
        return r;
    if (pmh->dwBufferLength == 0 || pmh->dwBufferLength > maxBytes)
        return MMSYSERR_INVALPARAM;
    if (!(pmh->dwFlags & MHDR_PREPARED))
        return MIDIERR_UNPREPARED;
    if (pmh->dwFlags & MHDR_INQUEUE)
        return MIDIERR_STILLPLAYING;
    return MMSYSERR_NOERROR;
}

void ReturnHeader(Handle& h, MIDIHDR* hdr, UINT message, DWORD_PTR param2, CallbackMessage* claimed)
{
    hdr->dwFlags = (hdr->dwFlags & ~MHDR_INQUEUE) | MHDR_DONE;
    h.lastPosted = PostOrClaim(h.target, h.token, message, reinterpret_cast<DWORD_PTR>(hdr), param2, claimed);
}

const char* ErrorText(MMRESULT code)
{
    switch (code) {
    case MMSYSERR_NOERROR:
        return "The command completed successfully.";
    case MMSYSERR_ERROR:
        return "An unspecified error occurred.";
    case MMSYSERR_BADDEVICEID:
        return "The device number is out of range.";
    case MMSYSERR_NOTENABLED:
        return "The driver was not enabled.";
    case MMSYSERR_ALLOCATED:
        return "The device is already in use by another program.";
    case MMSYSERR_INVALHANDLE:
        return "The device handle is not valid.";
    case MMSYSERR_NODRIVER:
        return "No driver is installed for the device.";
    case MMSYSERR_NOMEM:
        return "Not enough memory for the operation.";
    case MMSYSERR_NOTSUPPORTED:
        return "The driver does not support this function.";
    case MMSYSERR_BADERRNUM:
        return "The error number does not exist.";
    case MMSYSERR_INVALFLAG:
        return "A flag that is not valid was passed.";
    case MMSYSERR_INVALPARAM:
        return "A parameter that is not valid was passed.";
    case MMSYSERR_HANDLEBUSY:
        return "The handle is in use by another thread.";
    case MIDIERR_UNPREPARED:
        return "The header was not prepared.";
    case MIDIERR_STILLPLAYING:
        return "Buffers are still queued on the device.";
    case MIDIERR_NOMAP:
        return "No MIDI map was found.";
    case MIDIERR_NOTREADY:
        return "The MIDI port is busy sending data; try again later.";
    case MIDIERR_NODEVICE:
        return "The MIDI device is not present.";
    case MIDIERR_INVALIDSETUP:
        return "The MIDI setup is not valid.";
    default:
        return nullptr;
    }
}

namespace {

template <class Ch>
MMRESULT CopyErrorTextAs(MMRESULT code, Ch* text, UINT cch)
{
    const char* msg = ErrorText(code);
    if (!msg)
        return MMSYSERR_BADERRNUM;
    if (!text || cch == 0)
        return MMSYSERR_INVALPARAM;
    const size_t n = std::min<size_t>(strlen(msg), cch - 1);
    for (size_t i = 0; i < n; ++i)
        text[i] = Ch(msg[i]);  // the texts are ASCII
    text[n] = 0;
    return MMSYSERR_NOERROR;
}

}  // namespace

MMRESULT CopyErrorText(MMRESULT code, LPSTR text, UINT cch)
{
    return CopyErrorTextAs(code, text, cch);
}

MMRESULT CopyErrorText(MMRESULT code, LPWSTR text, UINT cch)
{
    return CopyErrorTextAs(code, text, cch);
}

void NameToWide(const std::string& utf8, WCHAR* out)
{
    std::u16string wide = ToUtf16(utf8);
    size_t n = std::min<size_t>(wide.size(), MAXPNAMELEN - 1);
    // Never leave half a surrogate pair at the cut.
    if (n > 0 && n < wide.size() && wide[n - 1] >= 0xD800 && wide[n - 1] <= 0xDBFF)
        --n;
    memcpy(out, wide.data(), n * sizeof(WCHAR));
    out[n] = 0;
}

void NameToAnsi(const std::string& utf8, CHAR* out)
{
    WCHAR wide[MAXPNAMELEN];
    NameToWide(utf8, wide);
    CHAR ansi[MAXPNAMELEN * 4] = {};
    const int n = WideCharToMultiByte(CP_ACP, 0, wide, -1, ansi, int(sizeof(ansi)), "?", nullptr);
    if (n <= 0) {
        out[0] = 0;
        return;
    }
    strncpy(out, ansi, MAXPNAMELEN - 1);
    out[MAXPNAMELEN - 1] = 0;
}

}  // namespace midi
}  // namespace ztw
