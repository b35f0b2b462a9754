// KsServiceRig.h (host only): what the tests of the kernel-streaming
// services (meters, debug channel, signal-processing factory) share: a
// fixture with the maker's simulated driver plugged, ways to know that the
// service's link thread has taken a buffer the driver wrote, and a
// recorder for debug blocks.
#pragma once

#include <gtest/gtest.h>

#include <ztmachine/DeviceTree.h>
#include <ztmachine/peers/KsAudioDriver.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "FreshMachine.h"
#include "ztdeviceservices.h"
#include "ztdmwire.h"

namespace zttest {

constexpr char kKsDevice[] = "Zantro Test Modeller";
constexpr uint32_t kKsWaitMs = 10000;  // Bound of a wait for the link thread, never asserted on.

// A meter buffer image: count, then the entries (flag, level) given.
inline std::vector<uint8_t> MeterImage(uint32_t count, const std::vector<ztm::KsMeter>& entries)
{
    std::vector<uint8_t> image(4 + 8 * entries.size(), 0);
    ztdmwire::Put32(image.data(), count);
    for (size_t i = 0; i < entries.size(); ++i) {
        image[4 + 8 * i] = entries[i].flag;
        uint32_t bits = 0;
        std::memcpy(&bits, &entries[i].level, 4);
        ztdmwire::Put32(image.data() + 8 + 8 * i, bits);
    }
    return image;
}

// Debug blocks as the callback received them.
struct DebugHeard {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::vector<uint8_t>> blocks;

    void Add(const uint8_t* data, uint32_t length)
    {
        std::lock_guard<std::mutex> hold(lock);
        blocks.emplace_back(data, data + length);
        changed.notify_all();
    }
    bool WaitFor(size_t count)
    {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::milliseconds(kKsWaitMs), [&] { return blocks.size() >= count; });
    }
    std::vector<std::vector<uint8_t>> Blocks()
    {
        std::lock_guard<std::mutex> hold(lock);
        return blocks;
    }
};

class KsServiceTest : public FreshMachine {
protected:
    void SetUp() override
    {
        ztm::UsbNodeSpec spec;
        spec.productId = 0x4250;
        spec.description = kKsDevice;
        fDriver.Plug(spec);
    }

    // Writes image into the links of set, then a second image (settle)
    // that the service ignores; once the driver wrote the second, the
    // service's link thread has finished with the first and with every
    // delivery queued before it (the driver writes only after the client
    // is ready for the next).
    void DeliverAndSettle(const ztm::GuidBytes& set, const std::vector<uint8_t>& image,
                          const std::vector<uint8_t>& settle)
    {
        fDriver.WriteLinkBuffers(set, image);
        fDriver.WriteLinkBuffers(set, settle);
        ASSERT_TRUE(fDriver.WaitUntilIdle(kKsWaitMs));
    }

    // Requests the driver received on set, by message id.
    std::vector<ztm::KsRequestRecord> RequestsOn(const ztm::GuidBytes& set, int id = -1) const
    {
        std::vector<ztm::KsRequestRecord> out;
        for (const auto& r : fDriver.Requests())
            if (r.set == set && (id < 0 || r.id == uint32_t(id)))
                out.push_back(r);
        return out;
    }

    ztm::KsAudioDriver fDriver;
};

}  // namespace zttest
