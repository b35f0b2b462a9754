// ztmachine/Kernel.h (host only): the simulated kernel as tests and the
// user-mode stand-ins see it. platform_wdm implements it and registers its
// one instance when it loads; platform_machine only holds the pointer, so
// user mode (kernel32, SetupAPI) reaches drivers only through here, the
// way a process reaches a driver only through the operating system.
//
// Threads: every member may be called from any thread. Plug-and-play calls
// (Plug, Unplug, StopDevice...) run the PnP IRPs on the kernel's PnP thread
// and return when they are done.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ztmachine/DeviceFile.h"
#include "ztmachine/usb/UsbDevice.h"

namespace ztm {

// A driver's entry point, type-erased (NTSTATUS (PDRIVER_OBJECT, PUNICODE_STRING)).
using DriverEntryAddress = void (*)();

// Pool use under one tag (the four characters as Windows shows them).
struct PoolTagStats {
    uint32_t tag = 0;
    std::string tagText;      // e.g. "Wdm ".
    uint64_t liveBlocks = 0;  // Allocated and not freed.
    uint64_t liveBytes = 0;
    uint64_t totalBlocks = 0;  // Every allocation made.
    uint64_t pagedBlocks = 0;  // Of totalBlocks, from paged pool.
    uint64_t nonPagedBlocks = 0;
    uint64_t executableBlocks = 0;  // Of nonPagedBlocks, from executable pool (NonPagedPool, not ...Nx).
};

// A device interface a driver registered.
struct DeviceInterfaceInfo {
    uint8_t classGuid[16] = {};    // GUID bytes as laid out in memory.
    std::string devicePath;        // User-mode path, "\\?\usb#vid_...#{guid}".
    std::string deviceInstanceId;  // "USB\VID_0E41&PID_534D\<instance>".
    bool enabled = false;
    bool present = false;  // The device is plugged in.
};

// The state of a plugged device as the PnP manager tracks it.
enum class PnpState { NotPresent, NoDriver, StartFailed, Started, Stopped, SurpriseRemoved, Removed };

class Kernel {
public:
    // The kernel of this process; aborts when platform_wdm is not loaded.
    static Kernel& Get();
    // Null when platform_wdm is not loaded (user mode then finds no devices).
    static Kernel* Find();
    // Called once by platform_wdm as it loads.
    static void Register(Kernel* kernel);

    // --- Drivers ----------------------------------------------------------
    // The driver the PnP manager loads for USB\VID_vvvv&PID_pppp. Its
    // registry path is \Registry\Machine\System\CurrentControlSet\Services\<service>.
    template <class F>
    void RegisterUsbDriver(uint16_t vendorId, uint16_t productId, F* entry, const std::string& service)
    {
        RegisterUsbDriverAddress(vendorId, productId, reinterpret_cast<DriverEntryAddress>(entry), service);
    }
    virtual void RegisterUsbDriverAddress(uint16_t vendorId, uint16_t productId, DriverEntryAddress entry,
                                          const std::string& service) = 0;
    virtual void UnregisterUsbDrivers() = 0;
    // How many times the service's DriverEntry and DriverUnload ran.
    virtual uint32_t DriverEntryCount(const std::string& service) const = 0;
    virtual uint32_t DriverUnloadCount(const std::string& service) const = 0;

    // --- Plug and play ----------------------------------------------------
    // Plugs device in: a PDO is created, the registered driver is loaded
    // (DriverEntry once per driver), AddDevice and IRP_MN_START_DEVICE run.
    // Returns the resulting state (Started when all went well).
    virtual PnpState Plug(const std::shared_ptr<UsbDevice>& device) = 0;
    // Orderly removal: IRP_MN_QUERY_REMOVE_DEVICE, then REMOVE (or
    // CANCEL_REMOVE and false when the driver refuses).
    virtual bool Unplug(const std::shared_ptr<UsbDevice>& device) = 0;
    // The device is pulled: transfers end with USBD_STATUS_DEVICE_GONE,
    // IRP_MN_SURPRISE_REMOVAL, and IRP_MN_REMOVE_DEVICE once the last open
    // file on it is closed.
    virtual void SurpriseRemove(const std::shared_ptr<UsbDevice>& device) = 0;
    // QUERY_STOP + STOP (CANCEL_STOP and false when refused); START again.
    virtual bool StopDevice(const std::shared_ptr<UsbDevice>& device) = 0;
    virtual bool StartDevice(const std::shared_ptr<UsbDevice>& device) = 0;
    // IRP_MN_QUERY_POWER / IRP_MN_SET_POWER for a device power state
    // (1 = D0 ... 4 = D3) to the top of the device's stack.
    virtual bool QueryDevicePower(const std::shared_ptr<UsbDevice>& device, int deviceState) = 0;
    virtual bool SetDevicePower(const std::shared_ptr<UsbDevice>& device, int deviceState) = 0;
    virtual int DevicePowerState(const std::shared_ptr<UsbDevice>& device) const = 0;  // PoSetPowerState's last.
    virtual PnpState State(const std::shared_ptr<UsbDevice>& device) const = 0;
    // Names of the PnP and power IRPs sent to the device's stack, in order
    // ("START_DEVICE", "SET_POWER D3", ...).
    virtual std::vector<std::string> PnpLog(const std::shared_ptr<UsbDevice>& device) const = 0;
    // Names of the device objects (e.g. "\Device\ZOrcadine0") that exist.
    virtual std::vector<std::string> DeviceObjectNames() const = 0;

    // --- User mode --------------------------------------------------------
    virtual std::vector<DeviceInterfaceInfo> DeviceInterfaces() const = 0;
    // Opens "\\?\<interface path>" or "\\.\<symbolic link>": IRP_MJ_CREATE
    // to the top of the stack. Null with the Win32 error in *error.
    virtual std::shared_ptr<DeviceFile> OpenDevice(const std::string& path, uint32_t access, uint32_t share,
                                                   uint32_t* error) = 0;

    // --- Pool ---------------------------------------------------------------
    virtual std::vector<PoolTagStats> PoolStats() const = 0;  // Every tag seen.
    virtual uint64_t LiveBlocks(uint32_t tag) const = 0;
    // The nth allocation from now (1 = the next) fails; 0 turns it off.
    virtual void FailAllocation(uint32_t nth) = 0;
    // Allocations whose tag is not printable ASCII (most likely untagged).
    virtual uint64_t UntaggedAllocations() const = 0;

    // Threads other than the kernel's own (PnP, DPC/timer, worker) blocked
    // right now in KeWaitForSingleObject/KeWaitForMultipleObjects, so a
    // test can wait until a driver's reader is really blocked.
    virtual uint32_t ThreadsWaiting() const = 0;

    // --- Checks -------------------------------------------------------------
    // IRQL rules broken, bad IRP handling, failed ASSERTs: each is counted,
    // written to the debug output with "*** KERNEL VIOLATION: " and kept.
    virtual uint32_t Violations() const = 0;
    virtual std::vector<std::string> ViolationMessages() const = 0;
    virtual void ClearViolations() = 0;

    // Removes every plugged device (surprise removal, then removal),
    // forgets registrations, statistics and violations.
    virtual void Reset() = 0;

protected:
    Kernel() = default;
    virtual ~Kernel() = default;
};

}  // namespace ztm
