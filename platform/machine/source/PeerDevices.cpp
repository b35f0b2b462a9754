// PeerDevices.cpp (host only): the table of peer-driven devices (see
// ztmachine/PeerDevices.h).
#include "ztmachine/PeerDevices.h"

#include <mutex>

#include "AsciiText.h"

namespace ztm {
namespace {

// One entry per registered path, so a device added under three paths has three entries sharing one
// key. The raw key lets Remove match entries even after the weak pointer has expired.
struct Entry {
    std::string path;  // Lower case.
    std::weak_ptr<PeerDevice> device;
    const PeerDevice* key;
};

}  // namespace

struct PeerDevices::State {
    std::mutex lock;
    std::vector<Entry> entries;  // Guarded by lock.
};

PeerDevices& PeerDevices::Get()
{
    // Allocated and never deleted, so no destructor runs at process exit and Get keeps returning
    // the same table.
    static PeerDevices* devices = new PeerDevices;
    return *devices;
}

PeerDevices::PeerDevices() : fState(new State) {}

void PeerDevices::Add(const std::vector<std::string>& paths, const std::shared_ptr<PeerDevice>& device)
{
    std::lock_guard<std::mutex> hold(fState->lock);
    // Paths are stored lower-cased so Open's lowered lookup matches any spelling. Duplicates are
    // not checked; Open takes the first entry whose device is still alive.
    for (const std::string& path : paths)
        fState->entries.push_back(Entry{Lower(path), device, device.get()});
}

void PeerDevices::Remove(const PeerDevice* device)
{
    std::lock_guard<std::mutex> hold(fState->lock);
    // Rebuilds the list without the device's entries, keeping the others in order. A device that
    // is not present leaves the list unchanged.
    std::vector<Entry> kept;
    for (Entry& entry : fState->entries)
        if (entry.key != device)
            kept.push_back(std::move(entry));
    fState->entries.swap(kept);
}

std::shared_ptr<DeviceFile> PeerDevices::Open(const std::string& path, uint32_t access, uint32_t share, uint32_t* error,
                                              bool* handled)
{
    *handled = false;
    std::shared_ptr<PeerDevice> device;
    {
        const std::string wanted = Lower(path);
        std::lock_guard<std::mutex> hold(fState->lock);
        // Expired entries are skipped, so a later live entry with the same path can still match.
        for (const Entry& entry : fState->entries)
            if (entry.path == wanted && (device = entry.device.lock()))
                break;
    }
    if (!device)
        return nullptr;
    *handled = true;
    // Called after the table's mutex is released, so the device's Open can call Add or Remove
    // without deadlocking on the non-recursive mutex.
    return device->Open(path, access, share, error);
}

void PeerDevices::Reset()
{
    std::vector<std::shared_ptr<PeerDevice>> live;
    {
        std::lock_guard<std::mutex> hold(fState->lock);
        for (const Entry& entry : fState->entries)
            if (std::shared_ptr<PeerDevice> device = entry.device.lock())
                if (live.empty() || live.back() != device)
                    live.push_back(device);
        fState->entries.clear();
    }
    // Runs outside the lock on an already emptied table, and the strong references in live keep
    // each device alive through its callback.
    for (const std::shared_ptr<PeerDevice>& device : live)
        device->OnMachineReset();
}

}  // namespace ztm
