// iomgr.cpp (host only): the I/O manager: driver and device objects,
// device stacks, IRPs (allocation, IoCallDriver, completion, cancel),
// I/O-control request builders, MDLs, work items, remove locks, device
// interfaces and symbolic links, device properties.
#include "../wdm_private.h"

#include <deque>
#include <thread>

#include "ztmachine/DeviceTree.h"
#include "ztmachine/Machine.h"

namespace ztk {
namespace {

constexpr ULONG kTagIrp = 0x49727020;   // 'Irp '
constexpr ULONG kTagMdl = 0x4D646C20;   // 'Mdl '
constexpr ULONG kTagWork = 0x496F576B;  // 'IoWk'
constexpr ULONG kTagLink = 0x496F4C6B;  // 'IoLk'

struct InterfaceRecord {
    GUID guid;
    PnpNode* node;
    std::string kernelLink;  // "\??\usb#vid_...#{guid}"
    bool enabled = false;
    bool present = true;
};

struct IoState {
    std::mutex lock;
    std::map<std::string, PDEVICE_OBJECT> names;  // Lower-case name -> device.
    std::map<std::string, std::string> links;     // Lower-case link name -> device name.
    std::vector<InterfaceRecord> interfaces;
    uint32_t nextAuto = 1;
    // Device objects of each driver not yet freed (deleted ones that are
    // still referenced count), and what runs when a driver has none left.
    std::map<PDRIVER_OBJECT, int> liveDevices;
    std::map<PDRIVER_OBJECT, std::function<void()>> whenUnused;
};

IoState& Io()
{
    static auto* io = new IoState;
    return *io;
}

// Runs fn with the I/O manager's lock held and returns what it returns.
template <class F>
auto UnderIoLock(F fn)
{
    std::lock_guard<std::mutex> hold(Io().lock);
    return fn();
}

std::string GuidText(const GUID& g)
{
    char text[40];
    snprintf(text, sizeof text, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", unsigned(g.Data1), g.Data2,
             g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

// A link name without its "\??\" or "\DosDevices\" prefix, lower case.
std::string LinkKey(const std::string& name)
{
    std::string lower = Lower(name);
    for (const char* prefix : {"\\??\\", "\\dosdevices\\", "\\global??\\"}) {
        const size_t n = strlen(prefix);
        if (lower.compare(0, n, prefix) == 0)
            return lower.substr(n);
    }
    return lower;
}

// The user-mode path of a kernel link, as SetupAPI hands it out.
std::string UserPathOf(const std::string& kernelLink)
{
    return "\\\\?\\" + LinkKey(kernelLink);
}

ztm::GuidBytes GuidBytesOf(const GUID& guid)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(&guid);
    return ztm::GuidBytes(bytes, bytes + 16);
}

NTSTATUS InvalidDeviceRequest(PDEVICE_OBJECT, PIRP irp)
{
    // What the I/O manager does for a major function a driver left unset.
    // PnP and power IRPs keep their status, as Windows' default does not
    // apply to them (a driver must handle them).
    irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_INVALID_DEVICE_REQUEST;
}

// Frees a device object whose last reference went after IoDeleteDevice;
// the driver's deferred unload runs when it was the driver's last one.
void FreeDeviceObject(PDEVICE_OBJECT device)
{
    PDRIVER_OBJECT driver = device->DriverObject;
    std::function<void()> unused;
    {
        IoState& io = Io();
        std::lock_guard<std::mutex> hold(io.lock);
        auto live = io.liveDevices.find(driver);
        if (live != io.liveDevices.end() && --live->second == 0) {
            io.liveDevices.erase(live);
            auto it = io.whenUnused.find(driver);
            if (it != io.whenUnused.end()) {
                unused = std::move(it->second);
                io.whenUnused.erase(it);
            }
        }
    }
    auto* record = static_cast<DeviceRecord*>(device->DeviceObjectExtension);
    free(device->DeviceExtension);
    delete record;
    delete device;
    if (unused)
        AtIrql(PASSIVE_LEVEL, unused);
}

// Finishes an IRP the I/O manager built once no completion routine kept it.
void CompleteToOriginator(PIRP irp)
{
    auto* request = static_cast<IoRequest*>(irp->HostIrp);
    if (!request) {
        Violation(
            "a driver-allocated IRP was completed past its top stack location "
            "(its completion routine must return STATUS_MORE_PROCESSING_REQUIRED)");
        return;
    }
    const NTSTATUS status = irp->IoStatus.Status;
    if (request->method == METHOD_BUFFERED && (irp->Flags & IRP_INPUT_OPERATION) && !NT_ERROR(status) &&
        request->outBuffer && irp->AssociatedIrp.SystemBuffer) {
        ULONG_PTR n = irp->IoStatus.Information;
        if (n > request->outLength) {
            Violation("IRP completed with Information %zu beyond the %u-byte output buffer", size_t(n),
                      unsigned(request->outLength));
            n = request->outLength;
        }
        memcpy(request->outBuffer, irp->AssociatedIrp.SystemBuffer, n);
    }
    if (request->iosb)
        *request->iosb = irp->IoStatus;
    if (request->event)
        KeSetEvent(request->event, IO_NO_INCREMENT, FALSE);
    if (request->freeOnCompletion) {
        free(request->systemBuffer);
        if (request->mdl)
            IoFreeMdl(request->mdl);
        delete request;
        irp->HostIrp = nullptr;
        FreeIrpInternal(irp);
        return;
    }
    std::lock_guard<std::mutex> hold(request->lock);
    request->result = irp->IoStatus;
    request->completed = true;
    request->done.notify_all();
}

struct WorkQueue {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::function<void()>> items;
    bool started = false;
};

WorkQueue& Work()
{
    static auto* q = new WorkQueue;
    return *q;
}

void RunWorker()
{
    MarkSystemThread();
    WorkQueue& q = Work();
    std::unique_lock<std::mutex> lock(q.lock);
    for (;;) {
        q.wake.wait(lock, [&] { return !q.items.empty(); });
        std::function<void()> item = std::move(q.items.front());
        q.items.pop_front();
        lock.unlock();
        ThreadIrql() = PASSIVE_LEVEL;
        item();
        if (ThreadIrql() != PASSIVE_LEVEL) {
            Violation("work item returned at IRQL %u", unsigned(ThreadIrql()));
            ThreadIrql() = PASSIVE_LEVEL;
        }
        lock.lock();
    }
}

}  // namespace

struct _IO_WORKITEM_HOST {
    PDEVICE_OBJECT device;
};

DeviceRecord* RecordOf(PDEVICE_OBJECT device)
{
    return static_cast<DeviceRecord*>(device->DeviceObjectExtension);
}

PDRIVER_OBJECT NewDriverObject(const std::string& service)
{
    auto* driver = new DRIVER_OBJECT();
    auto* extension = new DRIVER_EXTENSION();
    driver->Type = 4;
    driver->Size = sizeof(DRIVER_OBJECT);
    driver->DriverExtension = extension;
    extension->DriverObject = driver;
    MakeUnicodeString(service, &extension->ServiceKeyName, kKernelTag, false);
    MakeUnicodeString("\\Driver\\" + service, &driver->DriverName, kKernelTag, false);
    for (auto& entry : driver->MajorFunction)
        entry = InvalidDeviceRequest;
    return driver;
}

void FreeDriverObject(PDRIVER_OBJECT driver)
{
    RtlFreeUnicodeString(&driver->DriverExtension->ServiceKeyName);
    RtlFreeUnicodeString(&driver->DriverName);
    delete driver->DriverExtension;
    delete driver;
}

PDRIVER_OBJECT BusDriver()
{
    static PDRIVER_OBJECT driver = [] {
        PDRIVER_OBJECT d = NewDriverObject("usbhub");
        d->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = BusDispatchInternal;
        d->MajorFunction[IRP_MJ_PNP] = BusDispatchPnp;
        d->MajorFunction[IRP_MJ_POWER] = BusDispatchPower;
        d->MajorFunction[IRP_MJ_SYSTEM_CONTROL] = [](PDEVICE_OBJECT, PIRP irp) -> NTSTATUS {
            const NTSTATUS status = irp->IoStatus.Status;
            IoCompleteRequest(irp, IO_NO_INCREMENT);
            return status;
        };
        return d;
    }();
    return driver;
}

PDEVICE_OBJECT CreateBusPdo(PnpNode* node, const std::string& name)
{
    std::u16string wide = ToUtf16(name);
    UNICODE_STRING uname;
    uname.Buffer = &wide[0];
    uname.Length = USHORT(wide.size() * sizeof(WCHAR));
    uname.MaximumLength = uname.Length;
    PDEVICE_OBJECT pdo = nullptr;
    if (!NT_SUCCESS(IoCreateDevice(BusDriver(), 0, &uname, FILE_DEVICE_BUS_EXTENDER, FILE_AUTOGENERATED_DEVICE_NAME,
                                   FALSE, &pdo)))
        return nullptr;
    RecordOf(pdo)->node = node;
    pdo->Flags |= DO_BUS_ENUMERATED_DEVICE | DO_POWER_PAGABLE;
    pdo->Flags &= ~DO_DEVICE_INITIALIZING;
    return pdo;
}

PDEVICE_OBJECT FindDeviceByName(const std::string& name)
{
    IoState& io = Io();
    std::lock_guard<std::mutex> hold(io.lock);
    auto it = io.names.find(Lower(name));
    if (it == io.names.end())
        return nullptr;
    ObReferenceObject(it->second);
    return it->second;
}

std::string SymbolicLinkTarget(const std::string& linkName)
{
    IoState& io = Io();
    std::lock_guard<std::mutex> hold(io.lock);
    auto it = io.links.find(LinkKey(linkName));
    return it == io.links.end() ? std::string() : it->second;
}

PnpNode* NodeOfPdo(PDEVICE_OBJECT pdo)
{
    if (!pdo || !pdo->DeviceObjectExtension)
        return nullptr;
    return UnderIoLock([pdo] { return RecordOf(pdo)->node; });
}

void ForgetNodeOfPdo(PDEVICE_OBJECT pdo)
{
    UnderIoLock([pdo] { RecordOf(pdo)->node = nullptr; });
}

NTSTATUS AdmitOpen(PDEVICE_OBJECT device)
{
    IoState& io = Io();
    std::lock_guard<std::mutex> hold(io.lock);
    DeviceRecord* record = RecordOf(device);
    // The removal state is the stack's: its PDO's, at the bottom.
    PDEVICE_OBJECT lowest = device;
    while (lowest->Reserved)
        lowest = static_cast<PDEVICE_OBJECT>(lowest->Reserved);
    const DeviceRecord* bottom = RecordOf(lowest);
    if (record->deletePending || (record->node && record->node->gone) || (bottom->node && bottom->node->gone))
        return STATUS_NO_SUCH_DEVICE;
    if (record->removePending || bottom->removePending)
        return STATUS_DELETE_PENDING;
    // Exclusivity is the named device's (the PDO for an interface path), as
    // the I/O manager checks it.
    if ((device->Flags & DO_EXCLUSIVE) && record->openFiles > 0)
        return STATUS_ACCESS_DENIED;
    ++record->openFiles;
    return STATUS_SUCCESS;
}

bool BeginRemoval(PDEVICE_OBJECT pdo)
{
    IoState& io = Io();
    std::lock_guard<std::mutex> hold(io.lock);
    DeviceRecord* record = RecordOf(pdo);
    // A file still open, or one being opened, vetoes the removal.
    if (record->openFiles > 0)
        return false;
    record->removePending = true;
    return true;
}

void EndRemoval(PDEVICE_OBJECT pdo)
{
    UnderIoLock([pdo] { RecordOf(pdo)->removePending = false; });
}

bool RemovesWhenClosed(PDEVICE_OBJECT pdo)
{
    return UnderIoLock([pdo] {
        const PnpNode* node = RecordOf(pdo)->node;
        return node && node->removeWhenClosed;
    });
}

void CallWhenDriverUnused(PDRIVER_OBJECT driver, std::function<void()> whenUnused)
{
    {
        IoState& io = Io();
        std::lock_guard<std::mutex> hold(io.lock);
        if (io.liveDevices.count(driver)) {
            io.whenUnused[driver] = std::move(whenUnused);
            return;
        }
    }
    AtIrql(PASSIVE_LEVEL, whenUnused);
}

void CancelWhenUnused(PDRIVER_OBJECT driver)
{
    IoState& io = Io();
    std::lock_guard<std::mutex> hold(io.lock);
    io.whenUnused.erase(driver);
}

void DisableInterfacesOf(PnpNode* node, bool gone)
{
    std::vector<std::string> disabled;  // User paths, for the machine's device tree.
    {
        IoState& io = Io();
        std::lock_guard<std::mutex> hold(io.lock);
        for (auto& record : io.interfaces) {
            if (record.node == node) {
                if (record.enabled)
                    disabled.push_back(UserPathOf(record.kernelLink));
                record.enabled = false;
                if (gone)
                    record.present = false;
            }
        }
        if (gone) {
            // A removed device's interfaces stay registered but name nothing.
            for (auto& record : io.interfaces)
                if (record.node == node)
                    record.node = nullptr;
        }
    }
    // The tree announces without the I/O manager's lock held.
    ztm::DeviceTree& tree = ztm::DeviceTree::Get();
    for (const std::string& path : disabled)
        tree.SetInterfaceEnabled(path, false);
    if (gone || node->gone)
        tree.RemoveDevice(node->instancePath);
}

PDEVICE_OBJECT FindInterfaceTarget(const std::string& userPath, bool* disabled)
{
    // "\\?\rest" names the interface whose kernel link is "\??\rest".
    const std::string key = Lower(userPath.substr(4));
    IoState& io = Io();
    std::lock_guard<std::mutex> hold(io.lock);
    for (const auto& record : io.interfaces) {
        if (LinkKey(record.kernelLink) == key && record.node) {
            *disabled = !record.enabled;
            ObReferenceObject(record.node->pdo);
            return record.node->pdo;
        }
    }
    return nullptr;
}

std::vector<ztm::DeviceInterfaceInfo> ListInterfaces()
{
    IoState& io = Io();
    std::lock_guard<std::mutex> hold(io.lock);
    std::vector<ztm::DeviceInterfaceInfo> out;
    for (const auto& record : io.interfaces) {
        ztm::DeviceInterfaceInfo info;
        memcpy(info.classGuid, &record.guid, 16);
        info.devicePath = "\\\\?\\" + LinkKey(record.kernelLink);
        info.deviceInstanceId = record.node ? record.node->instancePath : std::string();
        info.enabled = record.enabled;
        info.present = record.present && record.node && !record.node->gone;
        out.push_back(info);
    }
    return out;
}

void ResetIoManager()
{
    IoState& io = Io();
    std::lock_guard<std::mutex> hold(io.lock);
    io.interfaces.clear();
    io.links.clear();
}

PIRP AllocateIrpInternal(CCHAR stackSize, bool counted)
{
    if (stackSize < 1)
        stackSize = 1;
    const size_t bytes = IoSizeOfIrp(stackSize);
    auto* irp = static_cast<PIRP>(counted ? PoolAllocate(false, bytes, kTagIrp, true) : calloc(1, bytes));
    if (!irp)
        return nullptr;
    IoInitializeIrp(irp, USHORT(bytes), stackSize);
    irp->AllocationFlags = counted ? IRP_ALLOCATED_FIXED_SIZE : (IRP_ALLOCATED_FIXED_SIZE | 0x80);
    return irp;
}

void FreeIrpInternal(PIRP irp)
{
    if (irp->AllocationFlags & 0x80)
        free(irp);
    else
        PoolFree(irp, kTagIrp, true);
}

NTSTATUS SendSynchronousIrp(PDEVICE_OBJECT device, const std::function<void(PIO_STACK_LOCATION)>& set,
                            ULONG_PTR* information)
{
    PIRP irp = AllocateIrpInternal(device->StackSize, false);
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
    set(stack);
    if (stack->MajorFunction == IRP_MJ_PNP && stack->MinorFunction != IRP_MN_START_DEVICE)
        irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    IoSetCompletionRoutine(
        irp,
        [](PDEVICE_OBJECT, PIRP, PVOID context) -> NTSTATUS {
            KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
            return STATUS_MORE_PROCESSING_REQUIRED;
        },
        &done, TRUE, TRUE, TRUE);
    const NTSTATUS returned = IoCallDriver(device, irp);
    if (returned == STATUS_PENDING)
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    const NTSTATUS status = irp->IoStatus.Status;
    if (returned != STATUS_PENDING && returned != status)
        Violation("dispatch routine returned 0x%08X but completed the IRP with 0x%08X", unsigned(returned),
                  unsigned(status));
    if (information)
        *information = irp->IoStatus.Information;
    FreeIrpInternal(irp);
    return status;
}

}  // namespace ztk

using namespace ztk;

// --- Device objects -------------------------------------------------------------

// IoCreateDevice (ntoskrnl)
// Creates a device object with a zeroed extension; a named one must have
// a unique name (STATUS_OBJECT_NAME_COLLISION). DO_DEVICE_INITIALIZING is
// set until the driver clears it. Allocation failure (injected):
// STATUS_INSUFFICIENT_RESOURCES.
NTSTATUS IoCreateDevice(PDRIVER_OBJECT driverObject, ULONG deviceExtensionSize, PUNICODE_STRING deviceName,
                        ULONG deviceType, ULONG deviceCharacteristics, BOOLEAN exclusive, PDEVICE_OBJECT* deviceObject)
{
    if (ThreadIrql() != PASSIVE_LEVEL)
        Violation("IoCreateDevice at IRQL %u", unsigned(ThreadIrql()));
    *deviceObject = nullptr;
    // The device object itself is pool memory on Windows: one counted
    // allocation stands for it, so failure injection reaches it.
    // (The kernel's own PDOs are not subject to it.)
    if (driverObject != BusDriver()) {
        void* probe = PoolAllocate(false, 1, 0x44657620 /* 'Dev ' */, false);
        if (!probe)
            return STATUS_INSUFFICIENT_RESOURCES;
        PoolFree(probe, 0, false);
    }
    std::string name = deviceName ? ToUtf8(deviceName) : std::string();
    IoState& io = Io();
    std::lock_guard<std::mutex> hold(io.lock);
    if (deviceCharacteristics & FILE_AUTOGENERATED_DEVICE_NAME)
        name = name.empty() ? "\\Device\\" + std::to_string(io.nextAuto++) : name;
    if (!name.empty() && io.names.count(Lower(name)))
        return STATUS_OBJECT_NAME_COLLISION;
    auto* device = new DEVICE_OBJECT();
    auto* record = new DeviceRecord();
    record->name = name;
    device->Type = 3;
    device->Size = USHORT(sizeof(DEVICE_OBJECT) + deviceExtensionSize);
    device->DriverObject = driverObject;
    device->DeviceExtension = deviceExtensionSize ? calloc(1, deviceExtensionSize) : nullptr;
    device->DeviceType = deviceType;
    device->Characteristics = deviceCharacteristics & ~ULONG(FILE_AUTOGENERATED_DEVICE_NAME);
    device->Flags = DO_DEVICE_INITIALIZING | (exclusive ? DO_EXCLUSIVE : 0);
    device->StackSize = 1;
    device->DeviceObjectExtension = record;
    KeInitializeEvent(&device->DeviceLock, SynchronizationEvent, TRUE);
    device->NextDevice = driverObject->DeviceObject;
    driverObject->DeviceObject = device;
    ++io.liveDevices[driverObject];
    if (!name.empty())
        io.names[Lower(name)] = device;
    *deviceObject = device;
    return STATUS_SUCCESS;
}

// IoDeleteDevice (ntoskrnl)
// Unlists the device (name, driver list); its memory goes with the last
// reference (a file open on it keeps it), and the driver stays loaded
// until then. Deleting a device still attached to a lower one is a
// violation (call IoDetachDevice first).
void IoDeleteDevice(PDEVICE_OBJECT deviceObject)
{
    if (!deviceObject)
        return;
    DeviceRecord* record = RecordOf(deviceObject);
    bool freeNow;
    bool attached;  // Read under the lock: past it a file closing may free the device.
    {
        IoState& io = Io();
        std::lock_guard<std::mutex> hold(io.lock);
        if (record->deletePending) {
            Violation("IoDeleteDevice called twice for %s", record->name.c_str());
            return;
        }
        record->deletePending = true;
        if (!record->name.empty())
            io.names.erase(Lower(record->name));
        PDEVICE_OBJECT* link = &deviceObject->DriverObject->DeviceObject;
        while (*link && *link != deviceObject)
            link = &(*link)->NextDevice;
        if (*link)
            *link = deviceObject->NextDevice;
        freeNow = deviceObject->ReferenceCount == 0;
        attached = deviceObject->AttachedDevice != nullptr;
    }
    if (attached)
        Violation("IoDeleteDevice of a device that still has a device attached above it");
    if (freeNow)
        FreeDeviceObject(deviceObject);
}

void ObReferenceObject(PVOID object)
{
    auto* device = static_cast<PDEVICE_OBJECT>(object);
    InterlockedIncrement(&device->ReferenceCount);
}

// ObDereferenceObject (ntoskrnl)
// Host only: objects are device objects (the only kind a driver gets).
void ObDereferenceObject(PVOID object)
{
    auto* device = static_cast<PDEVICE_OBJECT>(object);
    bool freeNow = false;
    {
        IoState& io = Io();
        std::lock_guard<std::mutex> hold(io.lock);
        const LONG left = InterlockedDecrement(&device->ReferenceCount);
        if (left < 0)
            Violation("ObDereferenceObject below zero");
        freeNow = left == 0 && RecordOf(device)->deletePending;
    }
    if (freeNow)
        FreeDeviceObject(device);
}

// IoAttachDeviceToDeviceStack (ntoskrnl)
// Attaches source on top of target's stack and returns the device it was
// attached to (the previous top); source's StackSize becomes that top's
// plus one.
PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT sourceDevice, PDEVICE_OBJECT targetDevice)
{
    IoState& io = Io();
    std::lock_guard<std::mutex> hold(io.lock);
    PDEVICE_OBJECT top = targetDevice;
    while (top->AttachedDevice)
        top = top->AttachedDevice;
    if (RecordOf(top)->deletePending)
        return nullptr;
    top->AttachedDevice = sourceDevice;
    sourceDevice->StackSize = CCHAR(top->StackSize + 1);
    sourceDevice->AlignmentRequirement = top->AlignmentRequirement;
    sourceDevice->Reserved = top;  // The device it is attached to (for IoDetachDevice).
    return top;
}

NTSTATUS IoAttachDeviceToDeviceStackSafe(PDEVICE_OBJECT sourceDevice, PDEVICE_OBJECT targetDevice,
                                         PDEVICE_OBJECT* attachedToDeviceObject)
{
    *attachedToDeviceObject = IoAttachDeviceToDeviceStack(sourceDevice, targetDevice);
    return *attachedToDeviceObject ? STATUS_SUCCESS : STATUS_NO_SUCH_DEVICE;
}

// IoDetachDevice (ntoskrnl)
// targetDevice is the device the caller attached to (the lower one).
void IoDetachDevice(PDEVICE_OBJECT targetDevice)
{
    IoState& io = Io();
    std::lock_guard<std::mutex> hold(io.lock);
    if (!targetDevice->AttachedDevice) {
        Violation("IoDetachDevice on a device with nothing attached");
        return;
    }
    targetDevice->AttachedDevice->Reserved = nullptr;
    targetDevice->AttachedDevice = nullptr;
}

PDEVICE_OBJECT IoGetAttachedDevice(PDEVICE_OBJECT deviceObject)
{
    IoState& io = Io();
    std::lock_guard<std::mutex> hold(io.lock);
    PDEVICE_OBJECT top = deviceObject;
    while (top->AttachedDevice)
        top = top->AttachedDevice;
    return top;
}

// IoGetAttachedDeviceReference (ntoskrnl)
// The top of the stack, referenced while the stack cannot change.
PDEVICE_OBJECT IoGetAttachedDeviceReference(PDEVICE_OBJECT deviceObject)
{
    IoState& io = Io();
    std::lock_guard<std::mutex> hold(io.lock);
    PDEVICE_OBJECT top = deviceObject;
    while (top->AttachedDevice)
        top = top->AttachedDevice;
    ObReferenceObject(top);
    return top;
}

PDEVICE_OBJECT IoGetRelatedDeviceObject(PFILE_OBJECT fileObject)
{
    return IoGetAttachedDevice(fileObject->DeviceObject);
}

// IoCreateSymbolicLink (ntoskrnl)
// "\DosDevices\Name" (or "\??\Name") -> a device name; user mode opens
// it as "\\.\Name". STATUS_OBJECT_NAME_COLLISION when the link exists.
NTSTATUS IoCreateSymbolicLink(PUNICODE_STRING symbolicLinkName, PUNICODE_STRING deviceName)
{
    IoState& io = Io();
    std::lock_guard<std::mutex> hold(io.lock);
    const std::string key = LinkKey(ToUtf8(symbolicLinkName));
    if (io.links.count(key))
        return STATUS_OBJECT_NAME_COLLISION;
    io.links[key] = ToUtf8(deviceName);
    return STATUS_SUCCESS;
}

NTSTATUS IoDeleteSymbolicLink(PUNICODE_STRING symbolicLinkName)
{
    IoState& io = Io();
    std::lock_guard<std::mutex> hold(io.lock);
    return io.links.erase(LinkKey(ToUtf8(symbolicLinkName))) ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
}

// --- Device interfaces ------------------------------------------------------------

// IoRegisterDeviceInterface (ntoskrnl)
// See wdm.h. Registering again gives the same name. Not a PDO:
// STATUS_INVALID_DEVICE_REQUEST. Host only: a reference string is
// appended to the link as "\ref" and ignored when opening.
NTSTATUS IoRegisterDeviceInterface(PDEVICE_OBJECT physicalDeviceObject, const GUID* interfaceClassGuid,
                                   PUNICODE_STRING referenceString, PUNICODE_STRING symbolicLinkName)
{
    if (ThreadIrql() != PASSIVE_LEVEL)
        Violation("IoRegisterDeviceInterface at IRQL %u", unsigned(ThreadIrql()));
    PnpNode* node = NodeOfPdo(physicalDeviceObject);
    if (!node || !interfaceClassGuid || !symbolicLinkName)
        return STATUS_INVALID_DEVICE_REQUEST;
    std::string instance = node->instancePath;
    for (char& c : instance)
        if (c == '\\')
            c = '#';
    std::string link = "\\??\\" + Lower(instance) + "#" + GuidText(*interfaceClassGuid);
    if (referenceString && referenceString->Length)
        link += "\\" + ToUtf8(referenceString);
    {
        IoState& io = Io();
        std::lock_guard<std::mutex> hold(io.lock);
        bool found = false;
        for (auto& record : io.interfaces) {
            if (record.kernelLink != link)
                continue;
            found = true;
            // The same device instance plugged in again: its registration
            // (kept, naming nothing, since the removal) names the new PDO.
            if (!record.node) {
                record.node = node;
                record.present = true;
            }
        }
        if (!found)
            io.interfaces.push_back(InterfaceRecord{*interfaceClassGuid, node, link});
    }
    ztm::DeviceTree::Get().AddInterface(node->instancePath, GuidBytesOf(*interfaceClassGuid), UserPathOf(link), false);
    return MakeUnicodeString(link, symbolicLinkName, kTagLink);
}

// IoSetDeviceInterfaceState (ntoskrnl)
// Enables or disables a registered interface. Enabling an enabled one
// returns STATUS_OBJECT_NAME_EXISTS; disabling a disabled one
// STATUS_OBJECT_NAME_NOT_FOUND, as on Windows.
NTSTATUS IoSetDeviceInterfaceState(PUNICODE_STRING symbolicLinkName, BOOLEAN enable)
{
    const std::string link = LinkKey(ToUtf8(symbolicLinkName));
    {
        IoState& io = Io();
        std::lock_guard<std::mutex> hold(io.lock);
        bool changed = false;
        for (auto& record : io.interfaces) {
            if (LinkKey(record.kernelLink) != link || !record.node)
                continue;
            if (bool(enable) == record.enabled)
                return enable ? NTSTATUS(0x40000000) /* STATUS_OBJECT_NAME_EXISTS */ : STATUS_OBJECT_NAME_NOT_FOUND;
            record.enabled = enable != FALSE;
            changed = true;
            break;
        }
        if (!changed)
            return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    // The machine's device tree announces the change to user mode.
    ztm::DeviceTree::Get().SetInterfaceEnabled("\\\\?\\" + link, enable != FALSE);
    return STATUS_SUCCESS;
}

// IoGetDeviceProperty (ntoskrnl)
// Answers for a PDO: hardware ids (REG_MULTI_SZ text), the driver key
// name, the PDO name, the enumerator ("USB"), the address. Other
// properties: STATUS_INVALID_PARAMETER_2. A small buffer gives
// STATUS_BUFFER_TOO_SMALL with the size needed.
NTSTATUS IoGetDeviceProperty(PDEVICE_OBJECT deviceObject, DEVICE_REGISTRY_PROPERTY deviceProperty, ULONG bufferLength,
                             PVOID propertyBuffer, PULONG resultLength)
{
    PnpNode* node = NodeOfPdo(deviceObject);
    if (!node || !resultLength)
        return STATUS_INVALID_DEVICE_REQUEST;
    std::u16string text;
    char ids[64];
    snprintf(ids, sizeof ids, "USB\\VID_%04X&PID_%04X", node->device->VendorId(), node->device->ProductId());
    switch (deviceProperty) {
    case DevicePropertyHardwareID:
        text = ToUtf16(ids) + u'\0';
        break;
    case DevicePropertyDriverKeyName:
        text = ToUtf16("{36fc9e60-c465-11cf-8056-444553540000}\\0000");
        break;
    case DevicePropertyPhysicalDeviceObjectName:
        text = ToUtf16(RecordOf(deviceObject)->name);
        break;
    case DevicePropertyEnumeratorName:
        text = u"USB";
        break;
    case DevicePropertyAddress: {
        *resultLength = sizeof(ULONG);
        if (bufferLength < sizeof(ULONG))
            return STATUS_BUFFER_TOO_SMALL;
        *static_cast<PULONG>(propertyBuffer) = 1;
        return STATUS_SUCCESS;
    }
    default:
        return STATUS_INVALID_PARAMETER_2;
    }
    text += u'\0';
    *resultLength = ULONG(text.size() * sizeof(WCHAR));
    if (bufferLength < *resultLength)
        return STATUS_BUFFER_TOO_SMALL;
    memcpy(propertyBuffer, text.data(), *resultLength);
    return STATUS_SUCCESS;
}

// IoOpenDeviceRegistryKey (ntoskrnl)
// PLUGPLAY_REGKEY_DEVICE: HKLM\SYSTEM\CurrentControlSet\Enum\<instance>\Device Parameters;
// PLUGPLAY_REGKEY_DRIVER: ...\Control\Class\{class}\0000. Created when missing.
NTSTATUS IoOpenDeviceRegistryKey(PDEVICE_OBJECT deviceObject, ULONG devInstKeyType, ULONG desiredAccess,
                                 PHANDLE devInstRegKey)
{
    (void)desiredAccess;
    PnpNode* node = NodeOfPdo(deviceObject);
    if (!node || !devInstRegKey)
        return STATUS_INVALID_DEVICE_REQUEST;
    std::string path;
    if (devInstKeyType & PLUGPLAY_REGKEY_DEVICE)
        path = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\" + node->instancePath + "\\Device Parameters";
    else if (devInstKeyType & PLUGPLAY_REGKEY_DRIVER)
        path =
            "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Class\\{36fc9e60-c465-11cf-8056-444553540000}"
            "\\0000";
    else
        return STATUS_INVALID_PARAMETER;
    ztm::Machine::Get().RegistryCreateKey(path);
    *devInstRegKey = OpenRegistryPath(path);
    return STATUS_SUCCESS;
}

void IoInvalidateDeviceState(PDEVICE_OBJECT physicalDeviceObject)
{
    (void)physicalDeviceObject;
}

BOOLEAN IoIsWdmVersionAvailable(UCHAR majorVersion, UCHAR minorVersion)
{
    return majorVersion < 6 || (majorVersion == 6 && minorVersion <= 0x30);
}

// --- IRPs -----------------------------------------------------------------------------

// IoAllocateIrp (ntoskrnl)
// NULL when the machine fails the allocation.
PIRP IoAllocateIrp(CCHAR stackSize, BOOLEAN chargeQuota)
{
    (void)chargeQuota;
    if (ThreadIrql() > DISPATCH_LEVEL)
        Violation("IoAllocateIrp at IRQL %u", unsigned(ThreadIrql()));
    return AllocateIrpInternal(stackSize, true);
}

// IoFreeIrp (ntoskrnl)
// Freeing an IRP the I/O manager built (IoBuildDeviceIoControlRequest) is
// a violation: those are freed by the I/O manager on completion.
void IoFreeIrp(PIRP irp)
{
    if (irp->HostIrp) {
        Violation("IoFreeIrp of an IRP the I/O manager owns");
        return;
    }
    if (__atomic_load_n(&irp->CancelRoutine,
                        __ATOMIC_ACQUIRE))  // set and cleared by IoSetCancelRoutine on other threads
        Violation("IoFreeIrp of an IRP with a cancel routine set");
    FreeIrpInternal(irp);
}

void IoInitializeIrp(PIRP irp, USHORT packetSize, CCHAR stackSize)
{
    memset(irp, 0, packetSize);
    irp->Type = 6;
    irp->Size = packetSize;
    irp->StackCount = stackSize;
    irp->CurrentLocation = CCHAR(stackSize + 1);
    InitializeListHead(&irp->ThreadListEntry);
    irp->Tail.Overlay.CurrentStackLocation =
        reinterpret_cast<PIO_STACK_LOCATION>(reinterpret_cast<char*>(irp) + sizeof(IRP)) + stackSize;
}

// IoReuseIrp (ntoskrnl)
// Keeps the allocation flags and the I/O manager's record.
void IoReuseIrp(PIRP irp, NTSTATUS status)
{
    if (__atomic_load_n(&irp->CancelRoutine,
                        __ATOMIC_ACQUIRE))  // set and cleared by IoSetCancelRoutine on other threads
        Violation("IoReuseIrp of an IRP with a cancel routine set");
    const UCHAR flags = irp->AllocationFlags;
    void* host = irp->HostIrp;
    IoInitializeIrp(irp, irp->Size, irp->StackCount);
    irp->AllocationFlags = flags;
    irp->HostIrp = host;
    irp->IoStatus.Status = status;
}

NTSTATUS IoSetCompletionRoutineEx(PDEVICE_OBJECT deviceObject, PIRP irp, PIO_COMPLETION_ROUTINE routine, PVOID context,
                                  BOOLEAN invokeOnSuccess, BOOLEAN invokeOnError, BOOLEAN invokeOnCancel)
{
    (void)deviceObject;
    IoSetCompletionRoutine(irp, routine, context, invokeOnSuccess, invokeOnError, invokeOnCancel);
    return STATUS_SUCCESS;
}

// IoCallDriver (ntoskrnl)
// See wdm.h.
NTSTATUS IoCallDriver(PDEVICE_OBJECT deviceObject, PIRP irp)
{
    if (ThreadIrql() > DISPATCH_LEVEL)
        Violation("IoCallDriver at IRQL %u", unsigned(ThreadIrql()));
    if (!deviceObject || !irp) {
        Violation("IoCallDriver with a NULL device or IRP");
        return STATUS_INVALID_PARAMETER;
    }
    if (irp->CurrentLocation <= 1) {
        Violation("IoCallDriver: no stack location left for %s (NO_MORE_IRP_STACK_LOCATIONS)",
                  RecordOf(deviceObject)->name.c_str());
        return STATUS_INVALID_DEVICE_STATE;
    }
    irp->CurrentLocation--;
    PIO_STACK_LOCATION stack = --irp->Tail.Overlay.CurrentStackLocation;
    stack->DeviceObject = deviceObject;
    if (stack->MajorFunction > IRP_MJ_MAXIMUM_FUNCTION) {
        Violation("IoCallDriver with major function 0x%x", unsigned(stack->MajorFunction));
        return STATUS_INVALID_PARAMETER;
    }
    PDRIVER_DISPATCH dispatch = deviceObject->DriverObject->MajorFunction[stack->MajorFunction];
    const KIRQL before = ThreadIrql();
    const NTSTATUS status = dispatch(deviceObject, irp);
    if (ThreadIrql() != before) {
        Violation("dispatch routine (major 0x%x) returned at IRQL %u, called at %u", unsigned(stack->MajorFunction),
                  unsigned(ThreadIrql()), unsigned(before));
        ThreadIrql() = before;
    }
    return status;
}

// IoCompleteRequest (ntoskrnl)
// See wdm.h. Completing with STATUS_PENDING, or with a cancel routine
// still set, is a violation (Windows bug-checks).
void IoCompleteRequest(PIRP irp, CCHAR priorityBoost)
{
    (void)priorityBoost;
    if (ThreadIrql() > DISPATCH_LEVEL)
        Violation("IoCompleteRequest at IRQL %u", unsigned(ThreadIrql()));
    if (irp->IoStatus.Status == STATUS_PENDING)
        Violation("IRP completed with STATUS_PENDING");
    if (__atomic_load_n(&irp->CancelRoutine,
                        __ATOMIC_ACQUIRE))  // set and cleared by IoSetCancelRoutine on other threads
        Violation("IRP completed with its cancel routine still set");
    if (irp->CurrentLocation > irp->StackCount + 1) {
        Violation("IRP completed twice");
        return;
    }
    while (irp->CurrentLocation <= irp->StackCount) {
        PIO_STACK_LOCATION stack = irp->Tail.Overlay.CurrentStackLocation;
        irp->PendingReturned = (stack->Control & SL_PENDING_RETURNED) != 0;
        const PIO_COMPLETION_ROUTINE routine = stack->CompletionRoutine;
        const PVOID context = stack->Context;
        const UCHAR control = stack->Control;
        stack->CompletionRoutine = nullptr;
        stack->Context = nullptr;
        stack->Control = 0;
        irp->CurrentLocation++;
        irp->Tail.Overlay.CurrentStackLocation++;
        const NTSTATUS status = irp->IoStatus.Status;
        const bool invoke =
            routine && ((NT_SUCCESS(status) && (control & SL_INVOKE_ON_SUCCESS)) ||
                        (!NT_SUCCESS(status) && (control & SL_INVOKE_ON_ERROR)) ||
                        (__atomic_load_n(&irp->Cancel, __ATOMIC_ACQUIRE) && (control & SL_INVOKE_ON_CANCEL)));
        if (invoke) {
            PDEVICE_OBJECT owner = irp->CurrentLocation <= irp->StackCount
                                       ? irp->Tail.Overlay.CurrentStackLocation->DeviceObject
                                       : nullptr;
            if (routine(owner, irp, context) == STATUS_MORE_PROCESSING_REQUIRED)
                return;
        } else if (irp->PendingReturned && irp->CurrentLocation <= irp->StackCount) {
            IoMarkIrpPending(irp);
        }
    }
    CompleteToOriginator(irp);
}

// IoCancelIrp (ntoskrnl)
// See wdm.h.
BOOLEAN IoCancelIrp(PIRP irp)
{
    if (ThreadIrql() > DISPATCH_LEVEL)
        Violation("IoCancelIrp at IRQL %u", unsigned(ThreadIrql()));
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    // Read without a lock by the drivers that own the IRP (after they set
    // or clear its cancel routine), as on Windows: an atomic byte here.
    __atomic_store_n(&irp->Cancel, BOOLEAN(TRUE), __ATOMIC_RELEASE);
    const PDRIVER_CANCEL routine = IoSetCancelRoutine(irp, nullptr);
    if (!routine) {
        IoReleaseCancelSpinLock(irql);
        return FALSE;
    }
    irp->CancelIrql = irql;
    PDEVICE_OBJECT device =
        irp->CurrentLocation <= irp->StackCount ? irp->Tail.Overlay.CurrentStackLocation->DeviceObject : nullptr;
    routine(device, irp);
    if (ThreadIrql() != irql) {
        Violation("cancel routine returned at IRQL %u (it must release the cancel spin lock)", unsigned(ThreadIrql()));
        ThreadIrql() = irql;
    }
    return TRUE;
}

namespace {
KSPIN_LOCK gCancelLock = 0;
}

void IoAcquireCancelSpinLock(PKIRQL irql)
{
    KeAcquireSpinLock(&gCancelLock, irql);
}

void IoReleaseCancelSpinLock(KIRQL irql)
{
    KeReleaseSpinLock(&gCancelLock, irql);
}

// IoBuildDeviceIoControlRequest (ntoskrnl)
// See wdm.h. Buffered codes get a system buffer of max(in, out) bytes
// with the input copied in; the output is copied back on completion.
PIRP IoBuildDeviceIoControlRequest(ULONG ioControlCode, PDEVICE_OBJECT deviceObject, PVOID inputBuffer,
                                   ULONG inputBufferLength, PVOID outputBuffer, ULONG outputBufferLength,
                                   BOOLEAN internalDeviceIoControl, PKEVENT event, PIO_STATUS_BLOCK ioStatusBlock)
{
    if (ThreadIrql() != PASSIVE_LEVEL)
        Violation("IoBuildDeviceIoControlRequest at IRQL %u", unsigned(ThreadIrql()));
    PIRP irp = AllocateIrpInternal(deviceObject->StackSize, true);
    if (!irp)
        return nullptr;
    auto* request = new IoRequest();
    request->freeOnCompletion = true;
    request->event = event;
    request->iosb = ioStatusBlock;
    request->method = METHOD_FROM_CTL_CODE(ioControlCode);
    request->outBuffer = outputBuffer;
    request->outLength = outputBufferLength;
    irp->HostIrp = request;
    irp->UserEvent = event;
    irp->UserIosb = ioStatusBlock;
    irp->RequestorMode = KernelMode;
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
    stack->MajorFunction = internalDeviceIoControl ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL;
    stack->Parameters.DeviceIoControl.IoControlCode = ioControlCode;
    stack->Parameters.DeviceIoControl.InputBufferLength = inputBufferLength;
    stack->Parameters.DeviceIoControl.OutputBufferLength = outputBufferLength;
    switch (request->method) {
    case METHOD_BUFFERED: {
        const ULONG size = inputBufferLength > outputBufferLength ? inputBufferLength : outputBufferLength;
        if (size) {
            request->systemBuffer = calloc(1, size);
            if (inputBuffer && inputBufferLength)
                memcpy(request->systemBuffer, inputBuffer, inputBufferLength);
            irp->AssociatedIrp.SystemBuffer = request->systemBuffer;
            irp->Flags = IRP_BUFFERED_IO | IRP_DEALLOCATE_BUFFER | (outputBufferLength ? IRP_INPUT_OPERATION : 0);
        }
        irp->UserBuffer = outputBuffer;
        break;
    }
    case METHOD_IN_DIRECT:
    case METHOD_OUT_DIRECT:
        if (inputBufferLength) {
            request->systemBuffer = malloc(inputBufferLength);
            memcpy(request->systemBuffer, inputBuffer, inputBufferLength);
            irp->AssociatedIrp.SystemBuffer = request->systemBuffer;
        }
        if (outputBufferLength) {
            request->mdl = IoAllocateMdl(outputBuffer, outputBufferLength, FALSE, FALSE, nullptr);
            irp->MdlAddress = request->mdl;
        }
        break;
    default:
        stack->Parameters.DeviceIoControl.Type3InputBuffer = inputBuffer;
        irp->UserBuffer = outputBuffer;
        break;
    }
    return irp;
}

// IoBuildSynchronousFsdRequest (ntoskrnl)
// Read, write, flush and shutdown with the caller's buffer (as for a
// device with DO_DIRECT_IO: an MDL; else the buffer is used directly).
PIRP IoBuildSynchronousFsdRequest(ULONG majorFunction, PDEVICE_OBJECT deviceObject, PVOID buffer, ULONG length,
                                  PLARGE_INTEGER startingOffset, PKEVENT event, PIO_STATUS_BLOCK ioStatusBlock)
{
    PIRP irp = AllocateIrpInternal(deviceObject->StackSize, true);
    if (!irp)
        return nullptr;
    auto* request = new IoRequest();
    request->freeOnCompletion = true;
    request->event = event;
    request->iosb = ioStatusBlock;
    request->method = METHOD_NEITHER;
    irp->HostIrp = request;
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
    stack->MajorFunction = UCHAR(majorFunction);
    if (majorFunction == IRP_MJ_READ || majorFunction == IRP_MJ_WRITE) {
        stack->Parameters.Read.Length = length;
        if (startingOffset)
            stack->Parameters.Read.ByteOffset = *startingOffset;
        if (deviceObject->Flags & DO_DIRECT_IO) {
            request->mdl = IoAllocateMdl(buffer, length, FALSE, FALSE, nullptr);
            irp->MdlAddress = request->mdl;
        } else {
            irp->AssociatedIrp.SystemBuffer = buffer;
            irp->UserBuffer = buffer;
        }
    }
    return irp;
}

// --- MDLs -------------------------------------------------------------------------------

PMDL IoAllocateMdl(PVOID virtualAddress, ULONG length, BOOLEAN secondaryBuffer, BOOLEAN chargeQuota, PIRP irp)
{
    (void)secondaryBuffer;
    (void)chargeQuota;
    auto* mdl = static_cast<PMDL>(PoolAllocate(false, sizeof(MDL), kTagMdl, true));
    if (!mdl)
        return nullptr;
    mdl->Size = sizeof(MDL);
    mdl->StartVa = virtualAddress;
    mdl->ByteCount = length;
    mdl->MappedSystemVa = virtualAddress;
    if (irp && !irp->MdlAddress)
        irp->MdlAddress = mdl;
    return mdl;
}

void IoFreeMdl(PMDL mdl)
{
    PoolFree(mdl, kTagMdl, true);
}

void MmBuildMdlForNonPagedPool(PMDL mdl)
{
    mdl->MdlFlags |= MDL_SOURCE_IS_NONPAGED_POOL | MDL_MAPPED_TO_SYSTEM_VA;
}

void MmProbeAndLockPages(PMDL mdl, KPROCESSOR_MODE accessMode, LOCK_OPERATION op)
{
    (void)accessMode;
    (void)op;
    mdl->MdlFlags |= MDL_MAPPED_TO_SYSTEM_VA;
}

void MmUnlockPages(PMDL mdl)
{
    (void)mdl;
}

PVOID MmGetSystemAddressForMdlSafe(PMDL mdl, ULONG priority)
{
    (void)priority;
    return mdl ? static_cast<char*>(mdl->StartVa) + mdl->ByteOffset : nullptr;
}

// --- Work items ---------------------------------------------------------------------------

PIO_WORKITEM IoAllocateWorkItem(PDEVICE_OBJECT deviceObject)
{
    auto* item = static_cast<_IO_WORKITEM_HOST*>(PoolAllocate(false, sizeof(_IO_WORKITEM_HOST), kTagWork, true));
    if (!item)
        return nullptr;
    item->device = deviceObject;
    return reinterpret_cast<PIO_WORKITEM>(item);
}

void IoFreeWorkItem(PIO_WORKITEM ioWorkItem)
{
    PoolFree(ioWorkItem, kTagWork, true);
}

// IoQueueWorkItem (ntoskrnl)
// Runs the routine on the kernel's worker thread at PASSIVE_LEVEL; the
// device object is referenced until the routine returns.
void IoQueueWorkItem(PIO_WORKITEM ioWorkItem, PIO_WORKITEM_ROUTINE workerRoutine, WORK_QUEUE_TYPE queueType,
                     PVOID context)
{
    (void)queueType;
    if (ThreadIrql() > DISPATCH_LEVEL)
        Violation("IoQueueWorkItem at IRQL %u", unsigned(ThreadIrql()));
    PDEVICE_OBJECT device = reinterpret_cast<_IO_WORKITEM_HOST*>(ioWorkItem)->device;
    ObReferenceObject(device);
    WorkQueue& q = Work();
    std::lock_guard<std::mutex> hold(q.lock);
    if (!q.started) {
        q.started = true;
        std::thread(RunWorker).detach();
    }
    q.items.push_back([device, workerRoutine, context] {
        workerRoutine(device, context);
        ObDereferenceObject(device);
    });
    q.wake.notify_one();
}

// --- Remove locks ----------------------------------------------------------------------------

void IoInitializeRemoveLockEx(PIO_REMOVE_LOCK lock, ULONG allocateTag, ULONG maxLockedMinutes, ULONG highWatermark,
                              ULONG removeLockSize)
{
    (void)allocateTag;
    (void)maxLockedMinutes;
    (void)highWatermark;
    (void)removeLockSize;
    lock->Common.Removed = FALSE;
    lock->Common.IoCount = 1;
    KeInitializeEvent(&lock->Common.RemoveEvent, SynchronizationEvent, FALSE);
}

// IoAcquireRemoveLockEx (ntoskrnl)
// STATUS_DELETE_PENDING once IoReleaseRemoveLockAndWait has begun.
NTSTATUS IoAcquireRemoveLockEx(PIO_REMOVE_LOCK removeLock, PVOID tag, PCSTR file, ULONG line, ULONG removeLockSize)
{
    (void)tag;
    (void)file;
    (void)line;
    (void)removeLockSize;
    InterlockedIncrement(&removeLock->Common.IoCount);
    if (removeLock->Common.Removed) {
        if (InterlockedDecrement(&removeLock->Common.IoCount) == 0)
            KeSetEvent(&removeLock->Common.RemoveEvent, 0, FALSE);
        return STATUS_DELETE_PENDING;
    }
    return STATUS_SUCCESS;
}

void IoReleaseRemoveLockEx(PIO_REMOVE_LOCK removeLock, PVOID tag, ULONG removeLockSize)
{
    (void)tag;
    (void)removeLockSize;
    const LONG left = InterlockedDecrement(&removeLock->Common.IoCount);
    if (left < 0)
        Violation("IoReleaseRemoveLock without a matching acquire");
    if (left == 0)
        KeSetEvent(&removeLock->Common.RemoveEvent, 0, FALSE);
}

// IoReleaseRemoveLockAndWait (ntoskrnl)
// The caller holds one acquisition; waits until every other one is released.
void IoReleaseRemoveLockAndWaitEx(PIO_REMOVE_LOCK removeLock, PVOID tag, ULONG removeLockSize)
{
    (void)tag;
    (void)removeLockSize;
    if (ThreadIrql() != PASSIVE_LEVEL)
        Violation("IoReleaseRemoveLockAndWait at IRQL %u", unsigned(ThreadIrql()));
    removeLock->Common.Removed = TRUE;
    InterlockedDecrement(&removeLock->Common.IoCount);          // The caller's acquisition.
    if (InterlockedDecrement(&removeLock->Common.IoCount) > 0)  // The initial count.
        KeWaitForSingleObject(&removeLock->Common.RemoveEvent, Executive, KernelMode, FALSE, nullptr);
}
