// KitPnpDevice.cpp (kernel): dispatch and the plug-and-play and power
// state machine of the kit's function device.
#include "KitPnpDevice.h"

namespace kit {

namespace {

// The extension starts with a slot for the object's address; the object
// follows, aligned for any member.
struct ExtensionHeader {
    PnpDevice* device;
    void* reserved;
};
constexpr SIZE_T kHeaderSize = (sizeof(ExtensionHeader) + 15) & ~SIZE_T(15);

// Completion of a request sent down by ForwardAndWait. IRQL: <= DISPATCH_LEVEL.
NTSTATUS ForwardCompletion(PDEVICE_OBJECT, PIRP, PVOID context)
{
    static_cast<Event*>(context)->Set();
    return STATUS_MORE_PROCESSING_REQUIRED;  // The IRP is ours again.
}

}  // namespace

ULONG PnpDevice::ExtensionSizeFor(SIZE_T objectSize)
{
    return ULONG(kHeaderSize + objectSize);
}

void* PnpDevice::StorageFor(PDEVICE_OBJECT fdo)
{
    return static_cast<UCHAR*>(fdo->DeviceExtension) + kHeaderSize;
}

void PnpDevice::Bind(PDEVICE_OBJECT fdo, PnpDevice* device)
{
    static_cast<ExtensionHeader*>(fdo->DeviceExtension)->device = device;
}

PnpDevice* PnpDevice::FromDeviceObject(PDEVICE_OBJECT fdo)
{
    if (!fdo || !fdo->DeviceExtension)
        return nullptr;
    return static_cast<ExtensionHeader*>(fdo->DeviceExtension)->device;
}

// IRQL: PASSIVE_LEVEL.
PnpDevice::PnpDevice(PDEVICE_OBJECT fdo, PDEVICE_OBJECT pdo, const GUID* interfaceGuid) : fFdo(fdo), fPdo(pdo)
{
    fInterfaceName.Length = fInterfaceName.MaximumLength = 0;
    fInterfaceName.Buffer = nullptr;
    fRequests.Initialize();
    fRequests.Open();
    if (interfaceGuid) {
        fConstructionStatus = IoRegisterDeviceInterface(pdo, interfaceGuid, nullptr, &fInterfaceName);
        if (!NT_SUCCESS(fConstructionStatus)) {
            fInterfaceName.Buffer = nullptr;
            fInterfaceName.Length = fInterfaceName.MaximumLength = 0;
        }
    }
}

// IRQL: PASSIVE_LEVEL.
PnpDevice::~PnpDevice()
{
    SetInterfaceState(false);
    if (fInterfaceName.Buffer)
        RtlFreeUnicodeString(&fInterfaceName);
    Bind(fFdo, nullptr);
}

void PnpDevice::SetInterfaceState(bool enabled)
{
    if (fInterfaceName.Buffer && fInterfaceEnabled != enabled) {
        IoSetDeviceInterfaceState(&fInterfaceName, enabled ? TRUE : FALSE);
        fInterfaceEnabled = enabled;
    }
}

NTSTATUS PnpDevice::CompleteRequest(PIRP irp, NTSTATUS status, ULONG_PTR information)
{
    fRequests.Release();
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS PnpDevice::PassDown(PIRP irp)
{
    fRequests.Release();
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(fLower, irp);
}

NTSTATUS PnpDevice::ForwardPower(PIRP irp)
{
    fRequests.Release();
    PoStartNextPowerIrp(irp);
    IoCopyCurrentIrpStackLocationToNext(irp);
    return PoCallDriver(fLower, irp);
}

NTSTATUS PnpDevice::ForwardAndWait(PIRP irp, bool power)
{
    Event done;
    done.Initialize(false);
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, ForwardCompletion, &done, TRUE, TRUE, TRUE);
    if (power)
        PoCallDriver(fLower, irp);
    else
        IoCallDriver(fLower, irp);
    // Pending or not, the completion routine signals once the lower
    // drivers are done; the IRP's own status is their answer.
    done.Wait();
    return irp->IoStatus.Status;
}

// IRQL: PASSIVE_LEVEL.
NTSTATUS PnpDevice::Dispatch(PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (!fRequests.Acquire()) {
        // Removed: nothing of the device may be touched any more.
        if (stack->MajorFunction == IRP_MJ_POWER)
            PoStartNextPowerIrp(irp);
        irp->IoStatus.Status = STATUS_DELETE_PENDING;
        irp->IoStatus.Information = 0;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_DELETE_PENDING;
    }
    switch (stack->MajorFunction) {
    case IRP_MJ_CREATE:
        return Create(irp);
    case IRP_MJ_CLOSE:
        return Close(irp);
    case IRP_MJ_CLEANUP:
        return Cleanup(irp);
    case IRP_MJ_DEVICE_CONTROL:
        return DeviceControl(irp);
    case IRP_MJ_SYSTEM_CONTROL:
        return SystemControl(irp);
    case IRP_MJ_PNP:
        return DispatchPnp(irp);
    case IRP_MJ_POWER:
        return DispatchPower(irp);
    default:
        return CompleteRequest(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    }
}

// IRQL: PASSIVE_LEVEL.
NTSTATUS PnpDevice::DispatchPnp(PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    NTSTATUS status;
    switch (stack->MinorFunction) {
    case IRP_MN_START_DEVICE:
        // The lower drivers start first.
        status = ForwardAndWait(irp, false);
        if (NT_SUCCESS(status))
            status = StartDevice(irp);
        if (NT_SUCCESS(status)) {
            fState = PnpState::Started;
            SetInterfaceState(true);
        }
        return CompleteRequest(irp, status, irp->IoStatus.Information);

    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
        irp->IoStatus.Status = STATUS_SUCCESS;
        return PassDown(irp);

    case IRP_MN_STOP_DEVICE:
        StopDevice(irp);
        SetInterfaceState(false);
        fState = PnpState::Stopped;
        irp->IoStatus.Status = STATUS_SUCCESS;
        return PassDown(irp);

    case IRP_MN_SURPRISE_REMOVAL:
        fState = PnpState::SurpriseRemoved;
        SurpriseRemoval(irp);
        SetInterfaceState(false);
        irp->IoStatus.Status = STATUS_SUCCESS;
        return PassDown(irp);

    case IRP_MN_REMOVE_DEVICE: {
        // A removal without a surprise removal first ends what is waiting
        // on the device the same way (readers blocked on open handles);
        // then wait for every other request before the device frees what
        // they may be using.
        if (fState != PnpState::SurpriseRemoved)
            SurpriseRemoval(irp);
        fRequests.Release();
        fRequests.CloseAndWait();
        fState = PnpState::Removed;
        // The removal goes down to the bus before the destructor detaches
        // us from the stack.
        PDEVICE_OBJECT lower = fLower;
        PDEVICE_OBJECT fdo = fFdo;
        RemoveDevice(irp);
        SetInterfaceState(false);
        irp->IoStatus.Status = STATUS_SUCCESS;
        IoSkipCurrentIrpStackLocation(irp);
        status = lower ? IoCallDriver(lower, irp) : STATUS_SUCCESS;
        if (!lower) {
            irp->IoStatus.Status = STATUS_SUCCESS;
            IoCompleteRequest(irp, IO_NO_INCREMENT);
        }
        // The object lives in the extension: destroy it (the derived class
        // detaches from the stack there), then the device object. Nothing
        // of this may be touched afterwards.
        this->~PnpDevice();
        IoDeleteDevice(fdo);
        return status;
    }

    case IRP_MN_QUERY_CAPABILITIES:
        return QueryCapabilities(irp);

    default:
        return DefaultPnp(irp);
    }
}

// IRQL: PASSIVE_LEVEL (the device's object is pageable for power).
NTSTATUS PnpDevice::DispatchPower(PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->MinorFunction != IRP_MN_SET_POWER || stack->Parameters.Power.Type != DevicePowerState)
        return DefaultPower(irp);

    const DEVICE_POWER_STATE wanted = stack->Parameters.Power.State.DeviceState;
    if (wanted == fPowerState)
        return DefaultPower(irp);

    if (wanted > fPowerState) {
        // Powering down: stop using the hardware while it still works.
        OnPowerDown(irp);
        POWER_STATE state;
        state.DeviceState = wanted;
        PoSetPowerState(fFdo, DevicePowerState, state);
        fPowerState = wanted;
        irp->IoStatus.Status = STATUS_SUCCESS;
        return DefaultPower(irp);
    }

    // Powering up: the lower drivers first, then the device.
    NTSTATUS status = ForwardAndWait(irp, true);
    if (NT_SUCCESS(status)) {
        POWER_STATE state;
        state.DeviceState = wanted;
        PoSetPowerState(fFdo, DevicePowerState, state);
        fPowerState = wanted;
        if (wanted == PowerDeviceD0)
            OnPowerUp(irp);
    }
    PoStartNextPowerIrp(irp);
    return CompleteRequest(irp, status, 0);
}

// Defaults. IRQL: PASSIVE_LEVEL.
NTSTATUS PnpDevice::Create(PIRP irp)
{
    return CompleteRequest(irp, STATUS_SUCCESS, 0);
}
NTSTATUS PnpDevice::Close(PIRP irp)
{
    return CompleteRequest(irp, STATUS_SUCCESS, 0);
}
NTSTATUS PnpDevice::Cleanup(PIRP irp)
{
    return CompleteRequest(irp, STATUS_SUCCESS, 0);
}
NTSTATUS PnpDevice::DeviceControl(PIRP irp)
{
    return CompleteRequest(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
}
NTSTATUS PnpDevice::SystemControl(PIRP irp)
{
    return PassDown(irp);
}
NTSTATUS PnpDevice::StartDevice(PIRP)
{
    return STATUS_SUCCESS;
}
NTSTATUS PnpDevice::StopDevice(PIRP)
{
    return STATUS_SUCCESS;
}
NTSTATUS PnpDevice::RemoveDevice(PIRP)
{
    return STATUS_SUCCESS;
}
NTSTATUS PnpDevice::QueryCapabilities(PIRP irp)
{
    return PassDown(irp);
}
NTSTATUS PnpDevice::SurpriseRemoval(PIRP)
{
    return STATUS_SUCCESS;
}
NTSTATUS PnpDevice::DefaultPnp(PIRP irp)
{
    return PassDown(irp);
}
NTSTATUS PnpDevice::DefaultPower(PIRP irp)
{
    return ForwardPower(irp);
}
NTSTATUS PnpDevice::OnPowerUp(PIRP)
{
    return STATUS_SUCCESS;
}
NTSTATUS PnpDevice::OnPowerDown(PIRP)
{
    return STATUS_SUCCESS;
}

}  // namespace kit
