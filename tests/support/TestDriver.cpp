// TestDriver.cpp (host only, tests): a small WDM function driver for a
// generic USB device, written against the real WDM and USB names, used to
// exercise the simulated kernel: PnP and power handling, buffered I/O
// controls, pending and cancelled requests, URBs through a forwarded IRP,
// pool tags and IRQL checks.
#include <wdm.h>
extern "C" {
#include <usb.h>
#include <usbdlib.h>
#include <usbioctl.h>
}

#include <condition_variable>
#include <functional>
#include <mutex>

#include "TestDriver.h"

namespace wdmtest {
namespace {

// Interface class that AddDevice registers on the PDO; its symbolic link is enabled after a
// successful start and disabled on surprise removal and on removal.
const GUID kGuid = {0x6E0F1C52, 0x3B7A, 0x4D21, {0x9A, 0x64, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 0x60}};

// State shared between driver threads and test threads. Every field is read or written only under
// lock.
struct Log {
    std::mutex lock;
    std::condition_variable pended;
    std::vector<std::string> entries;
    // Set by the pend control once it holds an IRP, and cleared by ClearDriverLog.
    // WaitForPendingRequest waits on it through the pended condition variable.
    bool havePended = false;
    std::function<void()> queryRemoveHook;
};

Log& TheLog()
{
    // Heap-allocated and never deleted, so the log stays usable even from code that runs during
    // static destruction at process exit.
    static auto* log = new Log;
    return *log;
}

void Record(const std::string& text)
{
    std::lock_guard<std::mutex> hold(TheLog().lock);
    TheLog().entries.push_back(text);
}

// Lives in the device object's extension, which IoCreateDevice zero-fills, so pipeCount and pended
// start at 0 and null.
struct Extension {
    PDEVICE_OBJECT self;
    PDEVICE_OBJECT lower;  // Borrowed: the device we attached to.
    PDEVICE_OBJECT pdo;
    UNICODE_STRING link;  // Owned (RtlFreeUnicodeString).
    // Parallel arrays: pipes[i] is the handle for the endpoint address in endpoints[i]. Only the
    // first pipeCount entries (at most 8) are valid.
    USBD_PIPE_HANDLE pipes[8];
    UCHAR endpoints[8];
    ULONG pipeCount;
    PIRP pended;  // Guarded by the cancel spin lock.
};

void* gDriverBlock = nullptr;  // One 'TstD' block per load, freed on unload.

// IRQL: PASSIVE_LEVEL.
NTSTATUS SubmitUrb(Extension* ext, PURB urb)
{
    // Builds an internal device-control IRP (the TRUE argument) that the I/O manager completes by
    // filling iosb and signalling event. It waits only when the lower driver returns
    // STATUS_PENDING; otherwise the returned status already holds the result. The wait is why the
    // caller must be at PASSIVE_LEVEL.
    KEVENT event;
    IO_STATUS_BLOCK iosb;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_INTERNAL_USB_SUBMIT_URB, ext->lower, nullptr, 0, nullptr, 0, TRUE,
                                             &event, &iosb);
    if (!irp)
        return STATUS_INSUFFICIENT_RESOURCES;
    IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = urb;
    NTSTATUS status = IoCallDriver(ext->lower, irp);
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
        status = iosb.Status;
    }
    return status;
}

// Matches the full endpoint address, direction bit included. It returns null for an unknown
// endpoint, and for every endpoint before Configure has run (pipeCount 0).
USBD_PIPE_HANDLE PipeFor(Extension* ext, UCHAR endpoint)
{
    for (ULONG i = 0; i < ext->pipeCount; ++i)
        if (ext->endpoints[i] == endpoint)
            return ext->pipes[i];
    return nullptr;
}

NTSTATUS Configure(Extension* ext)
{
    // Reads the configuration descriptor in two passes. The first reads only the fixed header to
    // learn wTotalLength, and the second reads the whole descriptor into a pool buffer of exactly
    // that size.
    URB urb = {};
    USB_CONFIGURATION_DESCRIPTOR head = {};
    UsbBuildGetDescriptorRequest(&urb, sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST),
                                 USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, &head, nullptr, sizeof(head), nullptr);
    NTSTATUS status = SubmitUrb(ext, &urb);
    if (!NT_SUCCESS(status))
        return status;
    auto* config =
        static_cast<PUSB_CONFIGURATION_DESCRIPTOR>(ExAllocatePoolWithTag(NonPagedPool, head.wTotalLength, kPoolTag));
    if (!config)
        return STATUS_INSUFFICIENT_RESOURCES;
    UsbBuildGetDescriptorRequest(&urb, sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST),
                                 USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, config, nullptr, head.wTotalLength, nullptr);
    status = SubmitUrb(ext, &urb);
    if (NT_SUCCESS(status)) {
        // The zeroed second entry terminates the interface list that
        // USBD_CreateConfigurationRequestEx walks.
        USBD_INTERFACE_LIST_ENTRY list[2] = {};
        list[0].InterfaceDescriptor = USBD_ParseConfigurationDescriptorEx(config, config, 0, 0, -1, -1, -1);
        PURB select = list[0].InterfaceDescriptor ? USBD_CreateConfigurationRequestEx(config, list) : nullptr;
        if (!select) {
            status = STATUS_INSUFFICIENT_RESOURCES;
        } else {
            status = SubmitUrb(ext, select);
            if (NT_SUCCESS(status)) {
                // Interface points into the select URB, so the pipe handles are copied out here,
                // before ExFreePool(select) below.
                PUSBD_INTERFACE_INFORMATION info = list[0].Interface;
                // Capped at the 8 slots of pipes and endpoints. For example, an interface with 10
                // pipes keeps only the first 8.
                ext->pipeCount = info->NumberOfPipes < 8 ? info->NumberOfPipes : 8;
                for (ULONG i = 0; i < ext->pipeCount; ++i) {
                    ext->pipes[i] = info->Pipes[i].PipeHandle;
                    ext->endpoints[i] = info->Pipes[i].EndpointAddress;
                }
            }
            ExFreePool(select);
        }
    }
    ExFreePoolWithTag(config, kPoolTag);
    return status;
}

// Returning STATUS_MORE_PROCESSING_REQUIRED stops completion here, so the IRP stays with this
// driver after the lower driver finishes and the waiter must complete it itself.
NTSTATUS SignalOnComplete(PDEVICE_OBJECT, PIRP, PVOID context)
{
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Forwards irp and waits for it to come back up (IRQL: PASSIVE_LEVEL).
NTSTATUS ForwardAndWait(Extension* ext, PIRP irp)
{
    // Copying the stack location (rather than skipping it) leaves a slot for the completion
    // routine. After the wait, or straight away when the lower driver completed synchronously,
    // IoStatus holds the lower driver's result.
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, SignalOnComplete, &event, TRUE, TRUE, TRUE);
    if (IoCallDriver(ext->lower, irp) == STATUS_PENDING)
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    return irp->IoStatus.Status;
}

// Skipping the stack location hands this driver's parameters straight to the lower driver with no
// completion routine, so this driver does not touch the IRP again.
NTSTATUS PassDown(Extension* ext, PIRP irp)
{
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(ext->lower, irp);
}

NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information = 0)
{
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS DispatchPnp(PDEVICE_OBJECT device, PIRP irp)
{
    auto* ext = static_cast<Extension*>(device->DeviceExtension);
    const UCHAR minor = IoGetCurrentIrpStackLocation(irp)->MinorFunction;
    switch (minor) {
    // The lower stack must finish starting before Configure sends URBs through it, hence
    // ForwardAndWait first. The IRP is then completed here because SignalOnComplete held it back.
    case IRP_MN_START_DEVICE: {
        Record("IRP_MN_START_DEVICE");
        NTSTATUS status = ForwardAndWait(ext, irp);
        if (NT_SUCCESS(status))
            status = Configure(ext);
        if (NT_SUCCESS(status))
            IoSetDeviceInterfaceState(&ext->link, TRUE);
        return Complete(irp, status);
    }
    case IRP_MN_QUERY_STOP_DEVICE:
        Record("IRP_MN_QUERY_STOP_DEVICE");
        break;
    case IRP_MN_CANCEL_STOP_DEVICE:
        Record("IRP_MN_CANCEL_STOP_DEVICE");
        break;
    case IRP_MN_STOP_DEVICE:
        Record("IRP_MN_STOP_DEVICE");
        break;
    case IRP_MN_QUERY_REMOVE_DEVICE: {
        Record("IRP_MN_QUERY_REMOVE_DEVICE");
        // The hook is copied under the lock and run outside it. std::mutex is not recursive, so a
        // hook that calls DriverLog or SetQueryRemoveHook would otherwise deadlock.
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> hold(TheLog().lock);
            hook = TheLog().queryRemoveHook;
        }
        if (hook)
            hook();
        break;
    }
    case IRP_MN_CANCEL_REMOVE_DEVICE:
        Record("IRP_MN_CANCEL_REMOVE_DEVICE");
        break;
    case IRP_MN_SURPRISE_REMOVAL:
        Record("IRP_MN_SURPRISE_REMOVAL");
        IoSetDeviceInterfaceState(&ext->link, FALSE);
        break;
    case IRP_MN_REMOVE_DEVICE: {
        Record("IRP_MN_REMOVE_DEVICE");
        // Order matters. The IRP goes down before this device detaches, and link, which lives in
        // the extension, is freed before IoDeleteDevice releases that extension. The status is
        // saved because ext is invalid afterwards.
        IoSetDeviceInterfaceState(&ext->link, FALSE);
        irp->IoStatus.Status = STATUS_SUCCESS;
        const NTSTATUS status = PassDown(ext, irp);
        IoDetachDevice(ext->lower);
        RtlFreeUnicodeString(&ext->link);
        IoDeleteDevice(device);
        return status;
    }
    default:
        return PassDown(ext, irp);
    }
    // The query, cancel and stop minor codes reach this point and succeed by passing down with
    // STATUS_SUCCESS.
    irp->IoStatus.Status = STATUS_SUCCESS;
    return PassDown(ext, irp);
}

NTSTATUS DispatchPower(PDEVICE_OBJECT device, PIRP irp)
{
    auto* ext = static_cast<Extension*>(device->DeviceExtension);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->MinorFunction == IRP_MN_SET_POWER && stack->Parameters.Power.Type == DevicePowerState) {
        // DEVICE_POWER_STATE numbers D0 as 1, so subtracting 1 gives the D-state digit. For
        // example, PowerDeviceD3 (4) is logged as "SET_POWER D3".
        Record("SET_POWER D" + std::to_string(int(stack->Parameters.Power.State.DeviceState) - 1));
        PoSetPowerState(device, DevicePowerState, stack->Parameters.Power.State);
    }
    // Called before passing the IRP on, so the power manager can release the next power IRP. Every
    // power IRP, handled or not, is then forwarded with PoCallDriver.
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(ext->lower, irp);
}

NTSTATUS DispatchCreateClose(PDEVICE_OBJECT, PIRP irp)
{
    const UCHAR major = IoGetCurrentIrpStackLocation(irp)->MajorFunction;
    // Registered only for create, close and cleanup, so any major code other than the first two is
    // logged as cleanup.
    Record(major == IRP_MJ_CREATE ? "IRP_MJ_CREATE" : major == IRP_MJ_CLOSE ? "IRP_MJ_CLOSE" : "IRP_MJ_CLEANUP");
    return Complete(irp, STATUS_SUCCESS);
}

// Entered with the cancel spin lock held. It clears pended under that lock, then releases the lock
// at the IRQL saved in the IRP before completing, because the IRP must not be completed while the
// lock is held.
void CancelPended(PDEVICE_OBJECT device, PIRP irp)
{
    auto* ext = static_cast<Extension*>(device->DeviceExtension);
    ext->pended = nullptr;
    IoReleaseCancelSpinLock(irp->CancelIrql);
    Record("cancel routine");
    Complete(irp, STATUS_CANCELLED);
}

// The bulk transfer's completion routine (IRQL: up to DISPATCH_LEVEL).
NTSTATUS BulkDone(PDEVICE_OBJECT, PIRP irp, PVOID context)
{
    // If the lower driver returned pending, the IRP must be marked pending at this level too,
    // since DispatchControl returns IoCallDriver's status unchanged.
    auto* urb = static_cast<PURB>(context);
    if (irp->PendingReturned)
        IoMarkIrpPending(irp);
    auto* buffer = static_cast<UCHAR*>(irp->AssociatedIrp.SystemBuffer);
    const ULONG outLength = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength;
    const USBD_STATUS usbd = urb->UrbHeader.Status;
    // DispatchControl guarantees out >= 4, so the 4-byte USBD status fits at the front of the
    // system buffer.
    memcpy(buffer, &usbd, sizeof(usbd));
    const bool in = (urb->UrbBulkOrInterruptTransfer.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0;
    // After the call, TransferBufferLength holds the bytes actually moved. For example, an IN
    // transfer of 10 bytes gives Information 14, which is then clamped to out.
    irp->IoStatus.Information = 4 + (in ? urb->UrbBulkOrInterruptTransfer.TransferBufferLength : 0);
    if (irp->IoStatus.Information > outLength)
        irp->IoStatus.Information = outLength;
    // The URB's outcome is reported in the output; only a cancelled or
    // vanished transfer fails the request.
    if (irp->IoStatus.Status != STATUS_CANCELLED && irp->IoStatus.Status != STATUS_NO_SUCH_DEVICE)
        irp->IoStatus.Status = STATUS_SUCCESS;
    ExFreePoolWithTag(urb, kPoolTag);
    // Returning STATUS_SUCCESS lets completion carry on to the I/O manager. The URB allocated in
    // DispatchControl is freed just above, on every path.
    return STATUS_SUCCESS;
}

// Runs synchronously through SubmitUrb, and fails with STATUS_INVALID_PARAMETER when no pipe
// matches the endpoint.
NTSTATUS PipeRequest(Extension* ext, USHORT function, UCHAR endpoint)
{
    USBD_PIPE_HANDLE pipe = PipeFor(ext, endpoint);
    if (!pipe)
        return STATUS_INVALID_PARAMETER;
    URB urb = {};
    urb.UrbHeader.Function = function;
    urb.UrbHeader.Length = sizeof(struct _URB_PIPE_REQUEST);
    urb.UrbPipeRequest.PipeHandle = pipe;
    return SubmitUrb(ext, &urb);
}

NTSTATUS DispatchControl(PDEVICE_OBJECT device, PIRP irp)
{
    auto* ext = static_cast<Extension*>(device->DeviceExtension);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const ULONG in = stack->Parameters.DeviceIoControl.InputBufferLength;
    const ULONG out = stack->Parameters.DeviceIoControl.OutputBufferLength;
    auto* buffer = static_cast<UCHAR*>(irp->AssociatedIrp.SystemBuffer);
    switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case kIoctlFill: {
        // Input byte i must equal i+1, wrapping at 256, so byte 255 must be 0. With
        // METHOD_BUFFERED the system buffer is max(in, out) bytes long, so the whole buffer is
        // overwritten. Information = out then tells the I/O manager how many bytes to copy back.
        for (ULONG i = 0; i < in; ++i)
            if (buffer[i] != UCHAR(i + 1))
                return Complete(irp, STATUS_INVALID_PARAMETER);
        const ULONG size = in > out ? in : out;
        if (size)
            memset(buffer, 0xAB, size);
        return Complete(irp, STATUS_SUCCESS, out);
    }
    case kIoctlOverReport:
        // Reports 10 bytes more than the output buffer holds, which lets a test see how the
        // simulated I/O manager treats an over-long Information.
        return Complete(irp, STATUS_SUCCESS, out + 10);
    case kIoctlPend: {
        KIRQL irql;
        // The IRP is marked pending, given its cancel routine and stored, all under the cancel
        // spin lock, so CancelPended cannot run partway through. The returned STATUS_PENDING
        // matches IoMarkIrpPending.
        IoAcquireCancelSpinLock(&irql);
        IoMarkIrpPending(irp);
        IoSetCancelRoutine(irp, CancelPended);
        ext->pended = irp;
        IoReleaseCancelSpinLock(irql);
        {
            std::lock_guard<std::mutex> hold(TheLog().lock);
            TheLog().havePended = true;
            TheLog().pended.notify_all();
        }
        return STATUS_PENDING;
    }
    case kIoctlWaitAtDispatch: {
        KEVENT event;
        // The event starts signalled, and the timeout of -10 is relative, in 100 ns units (1 µs).
        // The wait therefore returns at once, and the only effect left is the wait call made at
        // DISPATCH_LEVEL.
        KeInitializeEvent(&event, NotificationEvent, TRUE);
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        LARGE_INTEGER timeout;
        timeout.QuadPart = -10;
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout);
        KeLowerIrql(old);
        return Complete(irp, STATUS_SUCCESS);
    }
    case kIoctlBulk: {
        if (in < 2 || out < 4)
            return Complete(irp, STATUS_INVALID_PARAMETER);
        const UCHAR endpoint = buffer[0];
        USBD_PIPE_HANDLE pipe = PipeFor(ext, endpoint);
        if (!pipe)
            return Complete(irp, STATUS_INVALID_PARAMETER);
        auto* urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPool, sizeof(URB), kPoolTag));
        if (!urb)
            return Complete(irp, STATUS_INSUFFICIENT_RESOURCES);
        memset(urb, 0, sizeof(URB));
        // Bit 7 of a USB endpoint address marks an IN endpoint. For example, endpoint 0x81 with
        // out = 68 reads up to 64 bytes into buffer + 4, while an OUT endpoint sends in - 2 bytes
        // from buffer + 2.
        const bool isIn = (endpoint & 0x80) != 0;
        const ULONG flags = (isIn ? USBD_TRANSFER_DIRECTION_IN : USBD_TRANSFER_DIRECTION_OUT) |
                            (buffer[1] ? USBD_SHORT_TRANSFER_OK : 0);
        UsbBuildInterruptOrBulkTransferRequest(urb, sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER), pipe,
                                               isIn ? buffer + 4 : buffer + 2, nullptr, isIn ? out - 4 : in - 2, flags,
                                               nullptr);
        // The user's own IRP carries the URB down as an internal device control, and BulkDone
        // rewrites its status, length and output on the way back up.
        PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
        next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
        next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
        next->Parameters.Others.Argument1 = urb;
        IoSetCompletionRoutine(irp, BulkDone, urb, TRUE, TRUE, TRUE);
        return IoCallDriver(ext->lower, irp);
    }
    case kIoctlResetPipe:
    case kIoctlAbortPipe: {
        if (in < 1)
            return Complete(irp, STATUS_INVALID_PARAMETER);
        const USHORT function = stack->Parameters.DeviceIoControl.IoControlCode == kIoctlResetPipe
                                    ? URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL
                                    : URB_FUNCTION_ABORT_PIPE;
        return Complete(irp, PipeRequest(ext, function, buffer[0]));
    }
    case kIoctlDescriptor: {
        if (in < 2)
            return Complete(irp, STATUS_INVALID_PARAMETER);
        URB urb = {};
        // The descriptor is written over the start of the system buffer, where the input bytes
        // were. Information becomes the length the bus driver reports after the transfer, or 0 on
        // failure.
        const UCHAR type = buffer[0], index = buffer[1];
        UsbBuildGetDescriptorRequest(&urb, sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST), type, index, 0x0409, buffer,
                                     nullptr, out, nullptr);
        const NTSTATUS status = SubmitUrb(ext, &urb);
        return Complete(irp, status, NT_SUCCESS(status) ? urb.UrbControlDescriptorRequest.TransferBufferLength : 0);
    }
    case kIoctlWrongTagFree: {
        void* p = ExAllocatePoolWithTag(NonPagedPool, 8, kPoolTag);
        // Frees under a tag other than kPoolTag, so the simulated kernel sees a free whose tag
        // does not match the allocation.
        if (p)
            ExFreePoolWithTag(p, 0x57726F6E /* 'Wron' */);
        return Complete(irp, STATUS_SUCCESS);
    }
    default:
        return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
}

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo)
{
    Record("AddDevice");
    PDEVICE_OBJECT device = nullptr;
    NTSTATUS status = IoCreateDevice(driver, sizeof(Extension), nullptr, FILE_DEVICE_UNKNOWN, FILE_DEVICE_SECURE_OPEN,
                                     FALSE, &device);
    if (!NT_SUCCESS(status))
        return status;
    auto* ext = static_cast<Extension*>(device->DeviceExtension);
    ext->self = device;
    ext->pdo = pdo;
    // Registered before attaching, so a registration failure only has to delete the device. The
    // link string returned here is owned by the extension and freed on removal.
    status = IoRegisterDeviceInterface(pdo, &kGuid, nullptr, &ext->link);
    if (!NT_SUCCESS(status)) {
        IoDeleteDevice(device);
        return status;
    }
    ext->lower = IoAttachDeviceToDeviceStack(device, pdo);
    device->Flags |= DO_BUFFERED_IO | DO_POWER_PAGABLE;
    // Cleared last, after the flags and extension are set up, because the device is not ready for
    // I/O until this flag is gone.
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

void Unload(PDRIVER_OBJECT)
{
    Record("DriverUnload");
    ExFreePoolWithTag(gDriverBlock, kPoolTag);
    gDriverBlock = nullptr;
}

}  // namespace

extern "C" int32_t TestDriverEntry(void* driverObject, void* registryPath)
{
    auto* driver = static_cast<PDRIVER_OBJECT>(driverObject);
    (void)registryPath;
    Record("DriverEntry");
    // This 16-byte kPoolTag block is held from entry until Unload. A tagged allocation is
    // therefore outstanding for exactly as long as the driver is loaded.
    gDriverBlock = ExAllocatePoolWithTag(NonPagedPool, 16, kPoolTag);
    if (!gDriverBlock)
        return STATUS_INSUFFICIENT_RESOURCES;
    driver->MajorFunction[IRP_MJ_CREATE] = DispatchCreateClose;
    driver->MajorFunction[IRP_MJ_CLOSE] = DispatchCreateClose;
    driver->MajorFunction[IRP_MJ_CLEANUP] = DispatchCreateClose;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchControl;
    driver->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
    driver->MajorFunction[IRP_MJ_POWER] = DispatchPower;
    driver->DriverExtension->AddDevice = AddDevice;
    driver->DriverUnload = Unload;
    return STATUS_SUCCESS;
}

std::vector<std::string> DriverLog()
{
    std::lock_guard<std::mutex> hold(TheLog().lock);
    // Returns a copy taken under the lock, so the caller can read it while the driver keeps
    // appending.
    return TheLog().entries;
}

void ClearDriverLog()
{
    std::lock_guard<std::mutex> hold(TheLog().lock);
    TheLog().entries.clear();
    // Resetting havePended makes the next WaitForPendingRequest wait for a new pend control rather
    // than an earlier one.
    TheLog().havePended = false;
}

void WaitForPendingRequest()
{
    std::unique_lock<std::mutex> hold(TheLog().lock);
    // The predicate returns at once if a request is already held, and it also guards against
    // spurious wakeups.
    TheLog().pended.wait(hold, [] { return TheLog().havePended; });
}

void SetQueryRemoveHook(std::function<void()> hook)
{
    std::lock_guard<std::mutex> hold(TheLog().lock);
    TheLog().queryRemoveHook = std::move(hook);
}

}  // namespace wdmtest
