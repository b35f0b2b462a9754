// MidiCallRecorder.h (host only): what the winmm MIDI tests share: a
// callback that records every message it gets, with the thread it ran on,
// and a fixture that gives each test a fresh machine.
#pragma once

#include "PlatformTest.h"

#include <mmsystem.h>
#include <ztmachine/midi/MidiClock.h>
#include <ztmachine/midi/MidiPortInfo.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace zttest {

struct MidiCall {
    uintptr_t handle = 0;
    UINT message = 0;
    DWORD_PTR instance = 0, param1 = 0, param2 = 0;
    std::thread::id thread;
    uint64_t atUs = 0;          // machine time of the call
    DWORD bytesRecorded = 0;    // input: the header's count when it came back
    std::vector<uint8_t> data;  // input: the header's bytes when it came back
    DWORD flags = 0;            // the header's flags when it came back
};

// Records callbacks. Pass Proc as the callback and the recorder as the
// instance. A hook may act inside the callback (re-queue, unprepare).
class MidiCallRecorder {
public:
    static void CALLBACK Proc(HMIDI handle, UINT message, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR p2)
    {
        auto* self = reinterpret_cast<MidiCallRecorder*>(instance);
        MidiCall call;
        call.handle = reinterpret_cast<uintptr_t>(handle);
        call.message = message;
        call.instance = instance;
        call.param1 = p1;
        call.param2 = p2;
        call.thread = std::this_thread::get_id();
        call.atUs = ztm::MidiNowUs();
        if ((message == MIM_LONGDATA || message == MIM_LONGERROR || message == MOM_DONE) && p1) {
            const MIDIHDR* hdr = reinterpret_cast<const MIDIHDR*>(p1);
            call.bytesRecorded = hdr->dwBytesRecorded;
            call.flags = hdr->dwFlags;
            if (message != MOM_DONE)
                call.data.assign(hdr->lpData, hdr->lpData + hdr->dwBytesRecorded);
        }
        if (self->hook)
            self->hook(call);
        {
            std::lock_guard<std::mutex> hold(self->fLock);
            self->fCalls.push_back(call);
        }
        self->fChanged.notify_all();
    }

    // Waits until count calls of message arrived (5 s at most).
    bool WaitFor(UINT message, size_t count = 1)
    {
        std::unique_lock<std::mutex> hold(fLock);
        return fChanged.wait_for(hold, std::chrono::seconds(5), [&] { return CountLocked(message) >= count; });
    }
    std::vector<MidiCall> Calls(UINT message = 0)
    {
        std::lock_guard<std::mutex> hold(fLock);
        std::vector<MidiCall> out;
        for (const MidiCall& c : fCalls) {
            if (!message || c.message == message)
                out.push_back(c);
        }
        return out;
    }
    size_t Count(UINT message)
    {
        std::lock_guard<std::mutex> hold(fLock);
        return CountLocked(message);
    }

    std::function<void(const MidiCall&)> hook;

private:
    size_t CountLocked(UINT message) const
    {
        size_t n = 0;
        for (const MidiCall& c : fCalls)
            n += c.message == message;
        return n;
    }
    std::mutex fLock;
    std::condition_variable fChanged;
    std::vector<MidiCall> fCalls;
};

inline ztm::MidiPortInfo PortInfo(const std::string& name, uint16_t mid = 0x10C, uint16_t pid = 0x4250)
{
    ztm::MidiPortInfo info;
    info.name = name;
    info.manufacturerId = mid;
    info.productId = pid;
    info.driverVersion = 0x0205;
    return info;
}

}  // namespace zttest
