// pnp.cpp (host only): the PnP manager and the kernel's control API for
// tests (ztm::Kernel): drivers registered by hardware id, device nodes,
// loading drivers, AddDevice, start, stop, removal and surprise removal,
// device power IRPs.
//
// Threads: every PnP operation runs on the PnP thread at PASSIVE_LEVEL
// (as Windows sends PnP IRPs from system threads); callers wait for it
// unless they are on that thread. fLock guards the tables; no driver code
// is called with it held.
#include "../wdm_private.h"

#include "ztmachine/DeviceTree.h"

#include <deque>
#include <future>
#include <thread>

namespace ztk {
namespace {

struct DriverRegistration {
    ztm::DriverEntryAddress entry = nullptr;
    std::string service;
};

struct LoadedDriver {
    PDRIVER_OBJECT object = nullptr;
    uint32_t entries = 0;
    uint32_t unloads = 0;
    // Its last device is removed but a deleted device object is still
    // referenced (a file open on it): it unloads when that goes.
    bool unloadPending = false;
};

// What the PnP manager remembers of a removed device once its node has
// gone: enough to answer State, PnpLog and DevicePowerState.
struct RemovedNode {
    std::weak_ptr<ztm::UsbDevice> device;
    std::vector<std::string> log;
    int powerState = 1;
};

// Removed devices remembered; older ones are forgotten.
constexpr size_t kRemovedKept = 64;

const char* PnpName(UCHAR minor)
{
    switch (minor) {
    case IRP_MN_START_DEVICE:
        return "START_DEVICE";
    case IRP_MN_QUERY_REMOVE_DEVICE:
        return "QUERY_REMOVE_DEVICE";
    case IRP_MN_REMOVE_DEVICE:
        return "REMOVE_DEVICE";
    case IRP_MN_CANCEL_REMOVE_DEVICE:
        return "CANCEL_REMOVE_DEVICE";
    case IRP_MN_STOP_DEVICE:
        return "STOP_DEVICE";
    case IRP_MN_QUERY_STOP_DEVICE:
        return "QUERY_STOP_DEVICE";
    case IRP_MN_CANCEL_STOP_DEVICE:
        return "CANCEL_STOP_DEVICE";
    case IRP_MN_QUERY_CAPABILITIES:
        return "QUERY_CAPABILITIES";
    case IRP_MN_SURPRISE_REMOVAL:
        return "SURPRISE_REMOVAL";
    default:
        return "PNP";
    }
}

class KernelImpl : public ztm::Kernel {
public:
    KernelImpl() { ztm::Kernel::Register(this); }

    // --- PnP thread ------------------------------------------------------
    template <class R>
    R OnPnpThread(std::function<R()> job)
    {
        if (std::this_thread::get_id() == fPnpThreadId)
            return job();
        // The job (and what it captured, a device perhaps) is destroyed
        // before the caller gets the result.
        auto work = std::make_shared<std::function<R()>>(std::move(job));
        auto promise = std::make_shared<std::promise<R>>();
        std::future<R> result = promise->get_future();
        Post([work, promise] {
            R value = (*work)();
            *work = nullptr;
            promise->set_value(value);
        });
        return result.get();
    }

    void Post(std::function<void()> job)
    {
        std::lock_guard<std::mutex> hold(fQueueLock);
        if (!fPnpStarted) {
            fPnpStarted = true;
            std::thread([this] { RunPnp(); }).detach();
        }
        fQueue.push_back(std::move(job));
        fQueueWake.notify_one();
    }

    void RunPnp()
    {
        MarkSystemThread();
        {
            std::lock_guard<std::mutex> hold(fQueueLock);
            fPnpThreadId = std::this_thread::get_id();
        }
        std::unique_lock<std::mutex> lock(fQueueLock);
        for (;;) {
            fQueueWake.wait(lock, [&] { return !fQueue.empty(); });
            std::function<void()> job = std::move(fQueue.front());
            fQueue.pop_front();
            lock.unlock();
            ThreadIrql() = PASSIVE_LEVEL;
            job();
            job = nullptr;  // What it holds goes now, not with the next job.
            lock.lock();
        }
    }

    // --- Drivers -----------------------------------------------------------
    void RegisterUsbDriverAddress(uint16_t vendorId, uint16_t productId, ztm::DriverEntryAddress entry,
                                  const std::string& service) override
    {
        std::lock_guard<std::mutex> hold(fLock);
        fRegistrations[(uint32_t(vendorId) << 16) | productId] = DriverRegistration{entry, service};
    }

    void UnregisterUsbDrivers() override
    {
        std::lock_guard<std::mutex> hold(fLock);
        fRegistrations.clear();
    }

    uint32_t DriverEntryCount(const std::string& service) const override
    {
        std::lock_guard<std::mutex> hold(fLock);
        auto it = fDrivers.find(service);
        return it == fDrivers.end() ? 0 : it->second.entries;
    }

    uint32_t DriverUnloadCount(const std::string& service) const override
    {
        std::lock_guard<std::mutex> hold(fLock);
        auto it = fDrivers.find(service);
        return it == fDrivers.end() ? 0 : it->second.unloads;
    }

    // --- Plug and play -------------------------------------------------------
    ztm::PnpState Plug(const std::shared_ptr<ztm::UsbDevice>& device) override
    {
        return OnPnpThread<ztm::PnpState>([this, device] { return DoPlug(device); });
    }

    bool Unplug(const std::shared_ptr<ztm::UsbDevice>& device) override
    {
        return OnPnpThread<bool>([this, device] {
            PnpNode* node = Find(device);
            if (!node)
                return false;
            if (node->state == ztm::PnpState::Started || node->state == ztm::PnpState::Stopped) {
                // Windows vetoes a removal while files are open on the
                // device; from here until the removal no file opens.
                if (!BeginRemoval(node->pdo))
                    return false;
                PDEVICE_OBJECT top = IoGetAttachedDevice(node->pdo);
                if (!NT_SUCCESS(SendPnp(node, top, IRP_MN_QUERY_REMOVE_DEVICE))) {
                    SendPnp(node, top, IRP_MN_CANCEL_REMOVE_DEVICE);
                    EndRemoval(node->pdo);
                    return false;
                }
            }
            node->gone = true;
            node->device->Detach();
            BusDeviceGone(node);
            Remove(node);
            return true;
        });
    }

    void SurpriseRemove(const std::shared_ptr<ztm::UsbDevice>& device) override
    {
        OnPnpThread<bool>([this, device] {
            PnpNode* node = Find(device);
            if (node)
                DoSurpriseRemove(node);
            return true;
        });
    }

    bool StopDevice(const std::shared_ptr<ztm::UsbDevice>& device) override
    {
        return OnPnpThread<bool>([this, device] {
            PnpNode* node = Find(device);
            if (!node || node->state != ztm::PnpState::Started)
                return false;
            PDEVICE_OBJECT top = IoGetAttachedDevice(node->pdo);
            if (!NT_SUCCESS(SendPnp(node, top, IRP_MN_QUERY_STOP_DEVICE))) {
                SendPnp(node, top, IRP_MN_CANCEL_STOP_DEVICE);
                return false;
            }
            SendPnp(node, top, IRP_MN_STOP_DEVICE);
            node->state = ztm::PnpState::Stopped;
            return true;
        });
    }

    bool StartDevice(const std::shared_ptr<ztm::UsbDevice>& device) override
    {
        return OnPnpThread<bool>([this, device] {
            PnpNode* node = Find(device);
            if (!node || node->state != ztm::PnpState::Stopped)
                return false;
            return Start(node);
        });
    }

    bool QueryDevicePower(const std::shared_ptr<ztm::UsbDevice>& device, int deviceState) override
    {
        return PowerIrp(device, IRP_MN_QUERY_POWER, deviceState);
    }

    bool SetDevicePower(const std::shared_ptr<ztm::UsbDevice>& device, int deviceState) override
    {
        return PowerIrp(device, IRP_MN_SET_POWER, deviceState);
    }

    int DevicePowerState(const std::shared_ptr<ztm::UsbDevice>& device) const override
    {
        std::lock_guard<std::mutex> hold(fLock);
        for (const auto& node : fNodes)
            if (node->device == device)
                return node->powerState;
        for (auto it = fRemoved.rbegin(); it != fRemoved.rend(); ++it)
            if (it->device.lock() == device)
                return it->powerState;
        return 0;
    }

    ztm::PnpState State(const std::shared_ptr<ztm::UsbDevice>& device) const override
    {
        std::lock_guard<std::mutex> hold(fLock);
        for (auto it = fNodes.rbegin(); it != fNodes.rend(); ++it)
            if ((*it)->device == device)
                return (*it)->state;
        for (const RemovedNode& removed : fRemoved)
            if (removed.device.lock() == device)
                return ztm::PnpState::Removed;
        return ztm::PnpState::NotPresent;
    }

    std::vector<std::string> PnpLog(const std::shared_ptr<ztm::UsbDevice>& device) const override
    {
        std::lock_guard<std::mutex> hold(fLock);
        std::vector<std::string> out;
        for (const RemovedNode& removed : fRemoved)
            if (removed.device.lock() == device)
                out.insert(out.end(), removed.log.begin(), removed.log.end());
        for (const auto& node : fNodes)
            if (node->device == device)
                out.insert(out.end(), node->log.begin(), node->log.end());
        return out;
    }

    std::vector<std::string> DeviceObjectNames() const override
    {
        std::vector<std::string> out;
        std::lock_guard<std::mutex> hold(fLock);
        for (const auto& entry : fDrivers) {
            if (!entry.second.object)
                continue;
            for (PDEVICE_OBJECT d = entry.second.object->DeviceObject; d; d = d->NextDevice)
                if (!RecordOf(d)->name.empty())
                    out.push_back(RecordOf(d)->name);
        }
        return out;
    }

    std::vector<ztm::DeviceInterfaceInfo> DeviceInterfaces() const override { return ListInterfaces(); }

    std::shared_ptr<ztm::DeviceFile> OpenDevice(const std::string& path, uint32_t access, uint32_t share,
                                                uint32_t* error) override
    {
        return OpenDeviceFile(path, access, share, error);
    }

    std::vector<ztm::PoolTagStats> PoolStats() const override { return PoolSnapshot(); }
    uint64_t LiveBlocks(uint32_t tag) const override { return PoolLiveBlocks(tag); }
    void FailAllocation(uint32_t nth) override { PoolFailAllocation(nth); }
    uint64_t UntaggedAllocations() const override { return PoolUntagged(); }
    uint32_t ThreadsWaiting() const override { return WaitingThreads(); }
    uint32_t Violations() const override { return ViolationCount(); }
    std::vector<std::string> ViolationMessages() const override { return ViolationList(); }
    void ClearViolations() override { ClearViolationList(); }

    void Reset() override
    {
        OnPnpThread<bool>([this] {
            std::vector<PnpNode*> live;
            {
                std::lock_guard<std::mutex> hold(fLock);
                for (const auto& node : fNodes)
                    if (node->state != ztm::PnpState::Removed && node->state != ztm::PnpState::NotPresent)
                        live.push_back(node.get());
            }
            for (PnpNode* node : live) {
                if (node->state != ztm::PnpState::SurpriseRemoved && DoSurpriseRemove(node))
                    continue;  // Removed, and gone.
                Remove(node);  // Even with files open: the machine is being reset.
            }
            return true;
        });
        std::lock_guard<std::mutex> hold(fLock);
        fRegistrations.clear();
        for (auto it = fDrivers.begin(); it != fDrivers.end();)
            it = it->second.object ? std::next(it) : fDrivers.erase(it);
        ResetPool();
        ClearViolationList();
        ResetIoManager();
    }

    // Called when the last file on a PDO closes (the caller holds the PDO).
    void LastFileClosed(PDEVICE_OBJECT pdo)
    {
        // The closing thread waits, so the removal has happened when
        // CloseHandle returns.
        OnPnpThread<bool>([this, pdo] {
            PnpNode* node = NodeOfPdo(pdo);
            if (node && node->removeWhenClosed && node->state == ztm::PnpState::SurpriseRemoved)
                Remove(node);
            return true;
        });
    }

private:
    PnpNode* Find(const std::shared_ptr<ztm::UsbDevice>& device)
    {
        std::lock_guard<std::mutex> hold(fLock);
        for (auto it = fNodes.rbegin(); it != fNodes.rend(); ++it)
            if ((*it)->device == device && (*it)->state != ztm::PnpState::Removed)
                return it->get();
        return nullptr;
    }

    NTSTATUS SendPnp(PnpNode* node, PDEVICE_OBJECT top, UCHAR minor,
                     const std::function<void(PIO_STACK_LOCATION)>& more = nullptr)
    {
        {
            std::lock_guard<std::mutex> hold(fLock);
            node->log.push_back(PnpName(minor));
        }
        return SendSynchronousIrp(top, [&](PIO_STACK_LOCATION stack) {
            stack->MajorFunction = IRP_MJ_PNP;
            stack->MinorFunction = minor;
            if (more)
                more(stack);
        });
    }

    // The machine's device tree lists every plugged device with the USB
    // device interface, as the hub driver registers it on Windows; the
    // driver key matches what IoGetDeviceProperty answers. The interface is
    // enabled, and its arrival announced, only once the device's driver is
    // loaded and started (EnableUsbInterface): a program that opens the
    // driver's interface on that arrival finds it ready.
    static void AddToDeviceTree(PnpNode* node)
    {
        ztm::DeviceNode entry;
        entry.instanceId = node->instancePath;
        entry.setupClassGuid = ztm::UsbSetupClassGuid();
        char ids[64];
        snprintf(ids, sizeof ids, "USB\\VID_%04X&PID_%04X", node->device->VendorId(), node->device->ProductId());
        entry.hardwareIds = {std::string(ids) + "&REV_0100", ids};
        entry.description = "USB Device";
        entry.driverKey = "{36fc9e60-c465-11cf-8056-444553540000}\\0000";
        entry.fromKernel = true;
        ztm::DeviceInterfaceEntry usb;
        usb.classGuid = ztm::UsbDeviceInterfaceGuid();
        usb.path = ztm::DeviceTree::InterfacePath(node->instancePath, usb.classGuid);
        usb.enabled = false;
        entry.interfaces.push_back(usb);
        ztm::DeviceTree::Get().AddDevice(entry);
    }

    static void EnableUsbInterface(PnpNode* node)
    {
        ztm::DeviceTree::Get().SetInterfaceEnabled(
            ztm::DeviceTree::InterfacePath(node->instancePath, ztm::UsbDeviceInterfaceGuid()), true);
    }

    // Plugs device in and announces its USB device interface once its
    // driver has had its chance to start (with or without success).
    ztm::PnpState DoPlug(const std::shared_ptr<ztm::UsbDevice>& device)
    {
        PnpNode* node = nullptr;
        const ztm::PnpState state = PlugAndStart(device, &node);
        if (node && node->pdo)
            EnableUsbInterface(node);
        return state;
    }

    ztm::PnpState PlugAndStart(const std::shared_ptr<ztm::UsbDevice>& device, PnpNode** plugged)
    {
        auto owned = std::make_unique<PnpNode>();
        PnpNode* node = owned.get();
        *plugged = node;
        node->device = device;
        char id[64];
        snprintf(id, sizeof id, "USB\\VID_%04X&PID_%04X\\", device->VendorId(), device->ProductId());
        node->instancePath = id + device->InstanceId();
        {
            std::lock_guard<std::mutex> hold(fLock);
            node->pdo = CreateBusPdo(node, "\\Device\\USBPDO-" + std::to_string(fNextPdo++));
            fNodes.push_back(std::move(owned));
        }
        if (!node->pdo) {
            node->state = ztm::PnpState::StartFailed;
            return node->state;
        }
        BusAttach(node);
        AddToDeviceTree(node);
        // The device keeps its handler: a weak reference, so that the
        // device can go once it is unplugged.
        std::weak_ptr<ztm::UsbDevice> weak = device;
        device->SetUnplugHandler([this, weak] {
            Post([this, weak] {
                std::shared_ptr<ztm::UsbDevice> pulled = weak.lock();
                PnpNode* n = pulled ? Find(pulled) : nullptr;
                if (n && n->state != ztm::PnpState::SurpriseRemoved)
                    DoSurpriseRemove(n);
            });
        });
        DriverRegistration registration;
        {
            std::lock_guard<std::mutex> hold(fLock);
            auto it = fRegistrations.find((uint32_t(device->VendorId()) << 16) | device->ProductId());
            if (it == fRegistrations.end()) {
                node->state = ztm::PnpState::NoDriver;
                return node->state;
            }
            registration = it->second;
        }
        node->service = registration.service;
        PDRIVER_OBJECT driver = LoadDriver(registration);
        if (!driver) {
            node->state = ztm::PnpState::StartFailed;
            return node->state;
        }
        if (!driver->DriverExtension->AddDevice || !NT_SUCCESS(driver->DriverExtension->AddDevice(driver, node->pdo))) {
            node->state = ztm::PnpState::StartFailed;
            UnloadIfUnused(node->service);
            return node->state;
        }
        PDEVICE_OBJECT top = IoGetAttachedDevice(node->pdo);
        if (top != node->pdo && (top->Flags & DO_DEVICE_INITIALIZING)) {
            Violation("AddDevice left DO_DEVICE_INITIALIZING set on its device object");
            top->Flags &= ~DO_DEVICE_INITIALIZING;
        }
        Start(node);
        return node->state;
    }

    bool Start(PnpNode* node)
    {
        PDEVICE_OBJECT top = IoGetAttachedDevice(node->pdo);
        if (!NT_SUCCESS(SendPnp(node, top, IRP_MN_START_DEVICE))) {
            node->state = ztm::PnpState::StartFailed;
            Remove(node, false);
            if (!node->service.empty())
                UnloadIfUnused(node->service);
            return false;
        }
        node->state = ztm::PnpState::Started;
        DEVICE_CAPABILITIES caps = {};
        caps.Size = sizeof(caps);
        caps.Version = 1;
        caps.Address = caps.UINumber = 0xFFFFFFFF;
        SendPnp(node, top, IRP_MN_QUERY_CAPABILITIES,
                [&](PIO_STACK_LOCATION stack) { stack->Parameters.DeviceCapabilities.Capabilities = &caps; });
        return true;
    }

    // True when the node went with it (no file kept it).
    bool DoSurpriseRemove(PnpNode* node)
    {
        node->gone = true;
        node->device->Detach();
        BusDeviceGone(node);
        if (node->state == ztm::PnpState::Started || node->state == ztm::PnpState::Stopped) {
            DisableInterfacesOf(node, false);
            SendPnp(node, IoGetAttachedDevice(node->pdo), IRP_MN_SURPRISE_REMOVAL);
            node->state = ztm::PnpState::SurpriseRemoved;
            // Set before the count is read: a file closing meanwhile then
            // finishes the removal itself.
            node->removeWhenClosed = true;
            if (RecordOf(node->pdo)->openFiles > 0)
                return false;
        }
        Remove(node);
        return true;
    }

    // IRP_MN_REMOVE_DEVICE to the stack, then the PDO goes when the device
    // is physically gone, and with it the node (the device, its bus data
    // and log); the driver unloads with its last device.
    void Remove(PnpNode* node, bool final = true)
    {
        if (!node->pdo) {
            node->state = ztm::PnpState::Removed;
            return;
        }
        PDEVICE_OBJECT top = IoGetAttachedDevice(node->pdo);
        if (top != node->pdo)
            SendPnp(node, top, IRP_MN_REMOVE_DEVICE);
        DisableInterfacesOf(node, final);
        if (!final)
            return;
        node->removeWhenClosed = false;
        if (IoGetAttachedDevice(node->pdo) != node->pdo)
            Violation("REMOVE_DEVICE left a device attached to the PDO (IoDetachDevice missing)");
        node->state = ztm::PnpState::Removed;
        PDEVICE_OBJECT pdo = node->pdo;
        // A file may keep the PDO past this: it must not reach the node.
        ForgetNodeOfPdo(pdo);
        IoDeleteDevice(pdo);
        if (!node->service.empty())
            UnloadIfUnused(node->service);
        Release(node);
    }

    // Forgets a removed node once its last transfer has completed.
    void Release(PnpNode* node)
    {
        node->device->Detach();
        BusDrain(node);
        std::unique_ptr<PnpNode> owned;
        {
            std::lock_guard<std::mutex> hold(fLock);
            for (auto it = fNodes.begin(); it != fNodes.end(); ++it) {
                if (it->get() == node) {
                    owned = std::move(*it);
                    fNodes.erase(it);
                    break;
                }
            }
            fRemoved.push_back(RemovedNode{node->device, node->log, node->powerState});
            if (fRemoved.size() > kRemovedKept)
                fRemoved.pop_front();
        }
        // The device (and its thread) goes here unless the caller still
        // holds it.
        owned.reset();
    }

    PDRIVER_OBJECT LoadDriver(const DriverRegistration& registration)
    {
        {
            std::lock_guard<std::mutex> hold(fLock);
            LoadedDriver& loaded = fDrivers[registration.service];
            if (loaded.object) {
                // Still loaded, waiting for a deleted device to go: it
                // serves the new device instead of unloading.
                if (loaded.unloadPending) {
                    loaded.unloadPending = false;
                    CancelWhenUnused(loaded.object);
                }
                return loaded.object;
            }
        }
        PDRIVER_OBJECT driver = NewDriverObject(registration.service);
        UNICODE_STRING path;
        MakeUnicodeString("\\Registry\\Machine\\System\\CurrentControlSet\\Services\\" + registration.service, &path,
                          kKernelTag, false);
        auto entry = reinterpret_cast<PDRIVER_INITIALIZE>(registration.entry);
        driver->DriverInit = entry;
        const NTSTATUS status = entry(driver, &path);
        RtlFreeUnicodeString(&path);
        std::lock_guard<std::mutex> hold(fLock);
        LoadedDriver& loaded = fDrivers[registration.service];
        loaded.entries++;
        if (!NT_SUCCESS(status)) {
            FreeDriverObject(driver);
            return nullptr;
        }
        loaded.object = driver;
        return driver;
    }

    // Unloads the driver once it has no device: at once, or when the last
    // of its deleted device objects still referenced (by an open file)
    // goes, as Windows keeps a driver's image while its device objects
    // exist.
    void UnloadIfUnused(const std::string& service)
    {
        PDRIVER_OBJECT driver;
        {
            std::lock_guard<std::mutex> hold(fLock);
            LoadedDriver& loaded = fDrivers[service];
            driver = loaded.object;
            if (!driver || driver->DeviceObject || loaded.unloadPending)
                return;
            loaded.unloadPending = true;
        }
        CallWhenDriverUnused(driver, [this, service, driver] { Unload(service, driver); });
    }

    // Runs on the PnP thread or on the thread that freed the driver's last
    // device object, at PASSIVE_LEVEL.
    void Unload(const std::string& service, PDRIVER_OBJECT driver)
    {
        {
            std::lock_guard<std::mutex> hold(fLock);
            LoadedDriver& loaded = fDrivers[service];
            if (loaded.object != driver || !loaded.unloadPending)
                return;  // A new device took the driver on.
            loaded.unloadPending = false;
            loaded.object = nullptr;
            loaded.unloads++;
        }
        if (driver->DriverUnload)
            driver->DriverUnload(driver);
        if (driver->DeviceObject)
            Violation("DriverUnload left device objects behind");
        FreeDriverObject(driver);
    }

    bool PowerIrp(const std::shared_ptr<ztm::UsbDevice>& device, UCHAR minor, int deviceState)
    {
        return OnPnpThread<bool>([this, device, minor, deviceState] {
            PnpNode* node = Find(device);
            if (!node || node->state != ztm::PnpState::Started)
                return false;
            {
                std::lock_guard<std::mutex> hold(fLock);
                node->log.push_back(std::string(minor == IRP_MN_SET_POWER ? "SET_POWER D" : "QUERY_POWER D") +
                                    std::to_string(deviceState - 1));
            }
            const NTSTATUS status = SendSynchronousIrp(IoGetAttachedDevice(node->pdo), [&](PIO_STACK_LOCATION s) {
                s->MajorFunction = IRP_MJ_POWER;
                s->MinorFunction = minor;
                s->Parameters.Power.Type = ::DevicePowerState;
                s->Parameters.Power.State.DeviceState = DEVICE_POWER_STATE(deviceState);
            });
            return NT_SUCCESS(status);
        });
    }

    mutable std::mutex fLock;
    std::map<uint32_t, DriverRegistration> fRegistrations;
    std::map<std::string, LoadedDriver> fDrivers;
    std::vector<std::unique_ptr<PnpNode>> fNodes;  // Plugged devices; a node goes with its removal.
    std::deque<RemovedNode> fRemoved;              // The last kRemovedKept removals.
    uint32_t fNextPdo = 0;

    std::mutex fQueueLock;
    std::condition_variable fQueueWake;
    std::deque<std::function<void()>> fQueue;
    bool fPnpStarted = false;
    std::thread::id fPnpThreadId;
};

KernelImpl& TheKernel()
{
    static auto* kernel = new KernelImpl;
    return *kernel;
}

// Registers the kernel with the machine as the library loads.
const bool gRegistered = (TheKernel(), true);

}  // namespace

void OnLastFileClosed(PDEVICE_OBJECT pdo)
{
    TheKernel().LastFileClosed(pdo);
}

void RecordPowerState(PDEVICE_OBJECT device, DEVICE_POWER_STATE state)
{
    RecordOf(device)->powerState = state;
    // The node whose stack holds device: walk down from the device object.
    PDEVICE_OBJECT lowest = device;
    while (lowest->Reserved)
        lowest = static_cast<PDEVICE_OBJECT>(lowest->Reserved);
    if (PnpNode* node = NodeOfPdo(lowest))
        node->powerState = int(state);
}

}  // namespace ztk
