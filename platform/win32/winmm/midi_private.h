// midi_private.h (host only): what winmm's MIDI-out and MIDI-in stand-ins
// share: the layer lock, the handle tables, the wire thread that plays out
// time on the simulated cables, and the callback thread.
//
// Threads: fLock (Lock()) guards every handle's state. The wire thread runs
// scheduled work (handing blocks to peers, processing arrived input) with no
// lock held. The callback thread calls the callers' callbacks one at a
// time, in posting order, with no lock held; calls that must not return
// before their callbacks ran (close, reset) wait for it, unless they were
// made on the callback thread itself. Lock order: Lock(), then the machine's
// port locks, then the queues' own locks.
#pragma once

#include <mmsystem.h>
#include <ztmachine/Midi.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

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

struct OutHandle {
    uint32_t token = 0;
    std::shared_ptr<ztm::MidiOutPort> port;
    CallbackTarget target;
    std::deque<QueuedHeader> queued;  // long messages not yet done, in order
    uint64_t lastPosted = 0;          // sequence of its last posted callback
    bool closing = false;
};

struct InHandle {
    uint32_t token = 0;
    std::shared_ptr<ztm::MidiInPort> port;
    CallbackTarget target;
    std::deque<QueuedHeader> queued;  // buffers waiting for input; the front fills
    uint64_t lastPosted = 0;
    bool closing = false;
    bool started = false;
    uint64_t startUs = 0;
    // The input parser (the driver's).
    bool inSysex = false;
    uint8_t running = 0;   // running status of channel messages
    uint8_t message[3] = {0, 0, 0};
    size_t have = 0;       // bytes of message collected
    size_t need = 0;       // bytes it needs
};

std::mutex& Lock();

// A new handle value: a small token, never 0, never reused.
uint32_t NewToken();

// The handle tables. Caller holds Lock(). Null for an unknown or closed
// handle.
std::shared_ptr<OutHandle> FindOut(HMIDIOUT handle);
std::shared_ptr<InHandle> FindIn(HMIDIIN handle);
void InsertOut(const std::shared_ptr<OutHandle>& handle);
void InsertIn(const std::shared_ptr<InHandle>& handle);
void EraseOut(uint32_t token);
void EraseIn(uint32_t token);

// Runs fn on the wire thread at machine time dueUs (ztm::MidiNowUs), in
// due order, then scheduling order. May be called with Lock() held.
void Schedule(uint64_t dueUs, std::function<void()> fn);

// Queues one message for the callback thread; returns its sequence number.
// May be called with Lock() held.
uint64_t Post(const CallbackTarget& target, DWORD_PTR handle, UINT message, DWORD_PTR param1,
              DWORD_PTR param2);

// Waits until every message up to seq was delivered. Returns at once on
// the callback thread (a callback that closes its own handle). Caller holds
// no lock.
void WaitDelivered(uint64_t seq);

// Validates an open call's callback arguments: MMSYSERR_NOERROR or the
// failure to return.
MMRESULT CheckCallback(DWORD_PTR callback, DWORD flags, CallbackTarget* target);

// The text of a result code for midiOutGetErrorText / midiInGetErrorText;
// null for a code without text.
const char* ErrorText(MMRESULT code);
MMRESULT CopyErrorTextA(MMRESULT code, LPSTR text, UINT cch);
MMRESULT CopyErrorTextW(MMRESULT code, LPWSTR text, UINT cch);

// A port name as the A capabilities carry it: the ANSI code page's bytes,
// at most 31, NUL-terminated; characters the code page lacks become '?'.
void NameToAnsi(const std::string& utf8, CHAR* out);
// As the W capabilities carry it: at most 31 UTF-16 units, NUL-terminated.
void NameToWide(const std::string& utf8, WCHAR* out);

}  // namespace midi
}  // namespace ztw
