// ZtOCDevice.cpp (kernel): construction, configuration, plug and play and
// power of the ztoc device.
#include "ZtOCDevice.h"

#include "ZtOCDataChannel.h"

// IRQL: PASSIVE_LEVEL.
ZtOCDevice::ZtOCDevice(PDEVICE_OBJECT fdo, PDEVICE_OBJECT pdo, ULONG unit)
    : kit::PnpDevice(fdo, pdo, &GUID_DEVINTERFACE_ZTOC),
      fUnit(unit),
      fGone(1),
      fHoldCount(0),
      fOpenCount(0),
      fChannel(nullptr),
      fInfo(nullptr)
{
    fParams[0] = fParams[1] = 0;
    fChannelGate.Initialize();  // Closed until the data path starts.
    fCommandLock.Initialize();
    fPollTimer.Initialize();
    if (!NT_SUCCESS(ConstructionStatus()))
        return;
    fInterface.Initialize(&fUsb, kInterface, 0);
    fOutPipe.Initialize(&fInterface, kOutEndpoint, kPacketSize);
    fInPipe.Initialize(&fInterface, kInEndpoint, kPacketSize);
    const NTSTATUS attached = fUsb.Attach(fdo, pdo);
    if (NT_SUCCESS(attached))
        SetLowerDevice(fUsb.TopOfStack());
    // Policy adjustments: the device's power requests are handled at
    // PASSIVE_LEVEL (DO_POWER_PAGABLE, set by the driver), and removal
    // waits for outstanding requests (the kit's standard).
    fInfo = static_cast<UCHAR*>(kit::PoolAlloc(kInfoSize, kit::NonPagedPoolType(), true));
}

// IRQL: PASSIVE_LEVEL.
ZtOCDevice::~ZtOCDevice()
{
    kit::PoolFree(fInfo);
    fInfo = nullptr;
    DestroyChannel();
    fUsb.ReleaseResources();
    fUsb.Detach();
}

void ZtOCDevice::HoldForChannel()
{
    InterlockedIncrement(&fHoldCount);
}

void ZtOCDevice::ReleaseFromChannel()
{
    // Interlocked decrement while positive.
    for (;;) {
        const LONG current = InterlockedCompareExchange(&fHoldCount, 0, 0);
        if (current <= 0)
            return;
        if (InterlockedCompareExchange(&fHoldCount, current - 1, current) == current)
            return;
    }
}

void ZtOCDevice::DestroyChannel()
{
    if (fChannel) {
        fChannel->Detach();
        delete fChannel;
        fChannel = nullptr;
    }
}

// IRQL: PASSIVE_LEVEL.
NTSTATUS ZtOCDevice::StartDataPath()
{
    if (fChannel)
        return STATUS_SUCCESS;
    const kit::ConfigResult config = fUsb.ActivateConfiguration(kConfiguration);
    if (config == kit::kConfigPipeMismatch)
        return STATUS_SUCCESS;  // No data path: the device stays gone.
    if (config != kit::kConfigOk)
        return STATUS_UNSUCCESSFUL;

    fChannel = new ZtOCDataChannel;
    if (!fChannel)
        return STATUS_UNSUCCESSFUL;
    if (!fChannel->Attach(this)) {
        delete fChannel;
        fChannel = nullptr;
        return STATUS_UNSUCCESSFUL;
    }
    SetGone(false);
    fInterface.SelectAlternateSetting(1);
    const NTSTATUS status = fChannel->Start();
    fChannelGate.Open();
    return status;
}

// IRQL: PASSIVE_LEVEL.
NTSTATUS ZtOCDevice::StopDataPath()
{
    if (fChannel) {
        // No new request may reach the channel; a blocked reader is woken
        // by the stop and leaves; then wait for everyone still inside.
        fChannelGate.Close();
        fChannel->Stop();
        fChannelGate.CloseAndWait();
        fInterface.SelectAlternateSetting(0);
        DestroyChannel();
    }
    fUsb.DeactivateConfiguration();
    return STATUS_SUCCESS;
}

// IRQL: PASSIVE_LEVEL.
NTSTATUS ZtOCDevice::StartDevice(PIRP irp)
{
    irp->IoStatus.Information = 0;
    return StartDataPath();
}

NTSTATUS ZtOCDevice::StopDevice(PIRP)
{
    return StopDataPath();
}

NTSTATUS ZtOCDevice::OnPowerUp(PIRP)
{
    return StartDataPath();
}

NTSTATUS ZtOCDevice::OnPowerDown(PIRP)
{
    return StopDataPath();
}

// IRQL: PASSIVE_LEVEL. Every other request has left (the kit waited).
NTSTATUS ZtOCDevice::RemoveDevice(PIRP)
{
    SetGone(true);
    fChannelGate.CloseAndWait();
    DestroyChannel();
    fUsb.ReleaseResources();  // Detached by the destructor, after the request went down.
    return STATUS_SUCCESS;
}

// IRQL: PASSIVE_LEVEL. The hardware is gone; requests may still be running.
NTSTATUS ZtOCDevice::SurpriseRemoval(PIRP)
{
    SetGone(true);
    fChannelGate.Close();  // New requests fail; running ones finish.
    if (fChannel) {
        fChannel->MarkRemoving();
        fChannel->SetBlocking(false);
        fChannel->Abort();
    }
    fInPipe.Abort();
    fOutPipe.Abort();
    return STATUS_SUCCESS;
}

// IRQL: <= DISPATCH_LEVEL.
NTSTATUS ZtOCDevice::CapabilitiesCompletion(PDEVICE_OBJECT, PIRP irp, PVOID)
{
    if (irp->PendingReturned)
        IoMarkIrpPending(irp);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    PDEVICE_CAPABILITIES caps = stack->Parameters.DeviceCapabilities.Capabilities;
    if (caps)
        caps->SurpriseRemovalOK = TRUE;
    return STATUS_SUCCESS;
}

// IRQL: PASSIVE_LEVEL.
NTSTATUS ZtOCDevice::QueryCapabilities(PIRP irp)
{
    ReleaseRequest();
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, CapabilitiesCompletion, nullptr, TRUE, TRUE, TRUE);
    return IoCallDriver(LowerDevice(), irp);
}

NTSTATUS ZtOCDevice::SystemControl(PIRP irp)
{
    return PassDown(irp);
}

NTSTATUS ZtOCDevice::DefaultPnp(PIRP irp)
{
    return PassDown(irp);
}

NTSTATUS ZtOCDevice::DefaultPower(PIRP irp)
{
    return ForwardPower(irp);
}

// IRQL: PASSIVE_LEVEL.
NTSTATUS ZtOCDevice::Create(PIRP irp)
{
    if (!IsGone() && fChannel) {
        InterlockedIncrement(&fOpenCount);
        return CompleteRequest(irp, STATUS_SUCCESS, 0);
    }
    return CompleteRequest(irp, STATUS_IO_DEVICE_ERROR, 0);
}

// IRQL: PASSIVE_LEVEL.
NTSTATUS ZtOCDevice::Close(PIRP irp)
{
    if (!IsGone() && fChannel)
        InterlockedDecrement(&fOpenCount);
    return CompleteRequest(irp, STATUS_SUCCESS, 0);
}

// IRQL: PASSIVE_LEVEL. The file object's last handle was closed: its
// blocked reads end (their thread may be the one that is exiting).
NTSTATUS ZtOCDevice::Cleanup(PIRP irp)
{
    PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
    if (file && fChannelGate.Acquire()) {
        if (fChannel)
            fChannel->CancelReadsOf(file);
        fChannelGate.Release();
    }
    return CompleteRequest(irp, STATUS_SUCCESS, 0);
}
