// ZtDMTestSupport.h (host only): fakes the device manager tests share: a
// controller that counts its deletions and offers chosen services, and
// trivial services.
#pragma once

#include <ztdevicecontrolbase.h>
#include <ztdeviceservices.h>

#include <atomic>
#include <set>

namespace dmtest {

class FakeMidiService : public ZtDirectMidiService {
public:
    uint32_t OpenMidiIn(ZtMidiShortMsgCallback, ZtMidiSysexCallback, void*) override { return 0; }
    uint32_t OpenMidiOut() override { return 0; }
    uint32_t CloseMidiIn() override { return 0; }
    uint32_t CloseMidiOut() override { return 0; }
    uint32_t SendMidi(const uint8_t*, uint32_t) override { return 0; }
};

class FakeSelvoService : public ZtSelvoService {
public:
    uint32_t Read(uint16_t, uint8_t*, uint32_t*) override { return 0; }
    uint32_t Write(uint16_t, const uint8_t*, uint32_t*) override { return 0; }
};

// Counts made and deleted controllers, process-wide for a test.
struct ControllerCounts {
    std::atomic<int> made{0};
    std::atomic<int> deleted{0};
};

// Offers service 0 and 1 (or the ids given); releases answer
// releaseResult.
class FakeController : public ZtDeviceControlBase {
public:
    explicit FakeController(ControllerCounts* counts, std::set<uint32_t> supported = {0, 1})
        : fCounts(counts), fSupported(std::move(supported))
    {
        fServices[kZtServiceSelvo] = new FakeSelvoService;
        fServices[kZtServiceDirectMidi] = new FakeMidiService;
        if (fCounts)
            ++fCounts->made;
    }
    ~FakeController() override
    {
        delete fServices[kZtServiceSelvo];
        delete fServices[kZtServiceDirectMidi];
        if (fCounts)
            ++fCounts->deleted;
    }
    bool IsServiceSupported(uint32_t id) override { return fSupported.count(id) != 0; }
    uint32_t ReleaseService(uint32_t id) override
    {
        ZtDeviceControlBase::ReleaseService(id);
        return releaseResult;
    }
    ZtBaseService* Service(uint32_t id) { return fServices[id]; }

    uint32_t releaseResult = 0;

private:
    ControllerCounts* fCounts;  // Borrowed; outlives this.
    std::set<uint32_t> fSupported;
};

}  // namespace dmtest
