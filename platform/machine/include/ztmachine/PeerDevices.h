// ztmachine/PeerDevices.h (host only): devices whose drivers the machine
// simulates as peers rather than hosting them in the simulated kernel (the
// maker's kernel-streaming audio drivers). CreateFile (kernel32) asks this
// table first for a device path and the kernel only when no peer answers
// it, so to the process both kinds are opened, sent requests and closed
// alike, through a DeviceFile.
//
// Threads: every member may be called from any thread; one internal lock
// guards the table and is not held while a device opens a file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ztmachine/DeviceFile.h"

namespace ztm {

class PeerDevice {
public:
    virtual ~PeerDevice() = default;
    // Opens a file on the device for path (one of the paths it was added
    // with). Null with the Win32 error in *error when it refuses.
    virtual std::shared_ptr<DeviceFile> Open(const std::string& path, uint32_t access, uint32_t share,
                                             uint32_t* error) = 0;
    // The machine is being reset (ztm::ResetAll): the device fails its
    // pending requests and forgets its files' state; the table has already
    // dropped it.
    virtual void OnMachineReset() = 0;
};

class PeerDevices {
public:
    static PeerDevices& Get();  // Never destroyed.

    // Makes device answer paths (compared without regard to ASCII case).
    // The table keeps a weak reference: a device that goes answers no more.
    void Add(const std::vector<std::string>& paths, const std::shared_ptr<PeerDevice>& device);
    // Forgets every path of device.
    void Remove(const PeerDevice* device);

    // *handled is false when no peer answers path (the caller then asks
    // the kernel); otherwise the device's answer.
    std::shared_ptr<DeviceFile> Open(const std::string& path, uint32_t access, uint32_t share, uint32_t* error,
                                     bool* handled);

    // Forgets every device, then tells each one still alive
    // (OnMachineReset). For ResetAll.
    void Reset();

private:
    PeerDevices();
    PeerDevices(const PeerDevices&) = delete;
    PeerDevices& operator=(const PeerDevices&) = delete;
    struct State;
    State* fState;  // Owned; never freed (see Get).
};

}  // namespace ztm
