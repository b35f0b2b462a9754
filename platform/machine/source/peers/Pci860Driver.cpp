// Pci860Driver.cpp (host only): the older audio driver's device
// "\\.\PCI860" as a simulated peer (see ztmachine/peers/Pci860Driver.h).
#include "ztmachine/peers/Pci860Driver.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "ztmachine/DeviceFile.h"
#include "ztmachine/PeerDevices.h"

namespace ztm {

namespace {

// These are the Win32 codes for a missing file and a device that is not connected.
constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorDeviceNotConnected = 1167;

}  // namespace

// One Core is shared by the driver and every open file through shared_ptr, so files opened earlier
// keep it alive even after the driver object is gone.
class Pci860Driver::Core : public PeerDevice, public std::enable_shared_from_this<Pci860Driver::Core> {
public:
    std::shared_ptr<DeviceFile> Open(const std::string& path, uint32_t access, uint32_t share,
                                     uint32_t* error) override;
    void OnMachineReset() override
    {
        std::lock_guard<std::mutex> hold(fLock);
        fInstalled = false;
        fScript.Reset();
    }
    uint32_t Request(uint32_t code, const void* in, uint32_t inLength, void* out, uint32_t outLength,
                     uint32_t* returned);
    void Closed()
    {
        std::lock_guard<std::mutex> hold(fLock);
        --fOpenFiles;
    }

    mutable std::mutex fLock;  // Guards the fields below (fScript has its own).
    bool fInstalled = false;
    // fOpens counts every successful open and never goes down, while fOpenFiles counts only files
    // not yet cleaned up.
    uint32_t fOpens = 0;
    uint32_t fOpenFiles = 0;
    DeviceCommandScript fScript;
};

namespace {

class Pci860File : public DeviceFile {
public:
    explicit Pci860File(std::shared_ptr<Pci860Driver::Core> core) : fCore(std::move(core)) {}
    uint32_t DeviceIoControl(uint32_t code, const void* in, uint32_t inLength, void* out, uint32_t outLength,
                             uint32_t* returned) override
    {
        return fCore->Request(code, in, inLength, out, outLength, returned);
    }
    uint32_t CancelIo(bool) override { return 0; }  // Requests complete at once.
    // Cleanup is what lowers the open-file count, through Closed.
    void Cleanup() override { fCore->Closed(); }

private:
    std::shared_ptr<Pci860Driver::Core> fCore;
};

}  // namespace

// Path, access and share are ignored; the only thing checked is whether the device is installed.
std::shared_ptr<DeviceFile> Pci860Driver::Core::Open(const std::string&, uint32_t, uint32_t, uint32_t* error)
{
    std::lock_guard<std::mutex> hold(fLock);
    if (!fInstalled) {
        *error = kErrorFileNotFound;
        return nullptr;
    }
    ++fOpens;
    ++fOpenFiles;
    // shared_from_this works here because the constructor creates Core with make_shared.
    return std::make_shared<Pci860File>(shared_from_this());
}

uint32_t Pci860Driver::Core::Request(uint32_t code, const void* in, uint32_t inLength, void* out, uint32_t outLength,
                                     uint32_t* returned)
{
    *returned = 0;
    {
        std::lock_guard<std::mutex> hold(fLock);
        // The lock is dropped before the script runs, because the script has its own lock, so a
        // Remove can land between this check and Handle.
        if (!fInstalled)
            return kErrorDeviceNotConnected;
    }
    // The input is copied before any output is written: in and out may be
    // one buffer.
    DeviceCommandResult result = fScript.Handle(code, static_cast<const uint8_t*>(in), inLength, outLength);
    if (result.error)
        return result.error;
    // *returned still reports the script's count even when less is copied: if returned is 8,
    // outLength is 4 and the buffer holds 8 bytes, 4 bytes are copied and 8 is reported.
    const size_t copy = std::min<size_t>({result.returned, outLength, result.buffer.size()});
    if (copy)
        std::memcpy(out, result.buffer.data(), copy);
    *returned = result.returned;
    return 0;
}

Pci860Driver::Pci860Driver() : fCore(std::make_shared<Core>())
{
    Install();
}

Pci860Driver::~Pci860Driver()
{
    Remove();
}

// The early return on an installed device keeps PeerDevices from getting a second Add; the
// constructor calls this, so a new driver can be opened right away.
void Pci860Driver::Install()
{
    {
        std::lock_guard<std::mutex> hold(fCore->fLock);
        if (fCore->fInstalled)
            return;
        fCore->fInstalled = true;
    }
    PeerDevices::Get().Add({kPath}, fCore);
}

void Pci860Driver::Remove()
{
    {
        std::lock_guard<std::mutex> hold(fCore->fLock);
        // The flag is cleared before the device is unregistered, so files still open get
        // kErrorDeviceNotConnected from then on.
        fCore->fInstalled = false;
    }
    PeerDevices::Get().Remove(fCore.get());
}

bool Pci860Driver::IsInstalled() const
{
    std::lock_guard<std::mutex> hold(fCore->fLock);
    return fCore->fInstalled;
}

DeviceCommandScript& Pci860Driver::Commands()
{
    return fCore->fScript;
}

uint32_t Pci860Driver::Opens() const
{
    std::lock_guard<std::mutex> hold(fCore->fLock);
    return fCore->fOpens;
}

uint32_t Pci860Driver::OpenFiles() const
{
    std::lock_guard<std::mutex> hold(fCore->fLock);
    return fCore->fOpenFiles;
}

}  // namespace ztm
