// MidiReceived.h (host only): what the direct-MIDI callbacks received, for
// the tests of the direct-MIDI service and of the controllers that hand it
// out; got is raised after each call.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "ztdmevent.h"

namespace zttest {

struct MidiReceived {
    static const uint32_t kWaitMs = 10000;  // Bound of a wait, never asserted on.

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
    // Waits until count calls in all arrived.
    bool WaitFor(size_t count)
    {
        for (;;) {
            {
                std::lock_guard<std::mutex> guard(lock);
                if (shorts.size() + sysex.size() >= count)
                    return true;
            }
            if (!got.Wait(kWaitMs))
                return false;
        }
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> guard(lock);
        return shorts.size() + sysex.size();
    }
};

}  // namespace zttest
