// MidiReceived.h (host only): what the direct-MIDI callbacks received, for
// the tests of the direct-MIDI service and of the controllers that hand it
// out; got is raised after each call and lowered by a waiter that found
// its count not yet reached.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

#include "ztdmevent.h"

namespace zttest {

struct MidiReceived {
    // Deadline of a wait, never asserted on: only a test that fails
    // reaches it.
    static const uint32_t kWaitMs = 60000;

    std::mutex lock;
    std::vector<uint32_t> shorts;
    std::vector<std::vector<uint8_t>> sysex;
    ZtDMEvent got;
    MidiReceived() { got.Create(false, 0, false); }

    static void OnShort(uint32_t packed, void* context)
    {
        auto* self = static_cast<MidiReceived*>(context);
        std::lock_guard<std::mutex> guard(self->lock);
        self->shorts.push_back(packed);
        self->got.Set();
    }
    static void OnSysex(const uint8_t* data, uint32_t length, void* context)
    {
        auto* self = static_cast<MidiReceived*>(context);
        std::lock_guard<std::mutex> guard(self->lock);
        self->sysex.emplace_back(data, data + length);
        self->got.Set();
    }
    // Waits until count calls in all arrived: true, or false once timeoutMs
    // passed without them. got is lowered under lock before each wait, so
    // a call that comes after the check raises it again and is not missed.
    bool WaitFor(size_t count, uint32_t timeoutMs = kWaitMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            {
                std::lock_guard<std::mutex> guard(lock);
                if (shorts.size() + sysex.size() >= count)
                    return true;
                got.Reset();
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            got.Wait(uint32_t(left.count()));
        }
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> guard(lock);
        return shorts.size() + sysex.size();
    }
};

}  // namespace zttest
