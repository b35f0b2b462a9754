// ZtOCRepeatingTransfer.cpp (kernel): the self-resubmitting IN transfer.
#include "ZtOCRepeatingTransfer.h"

// IRQL: PASSIVE_LEVEL.
ZtOCRepeatingTransfer::ZtOCRepeatingTransfer(kit::UsbLowerDevice* lower, kit::UsbPipe* pipe, bool shortTransfersOk)
    : fUrb(nullptr),
      fIrp(nullptr),
      fPipe(pipe),
      fLower(lower),
      fStackSize(lower ? lower->IrpStackSize() : 1),
      fConstructionStatus(STATUS_SUCCESS),
      fCompletionCount(0),
      fStop(0),
      fBusy(0),
      fShortOk(shortTransfersOk),
      fBuffer(nullptr),
      fLength(0)
{
    // The completion context lives inside the transfer, so the completion routine reaches this
    // object through it without any allocation; the callback stays null until Start fills it.
    fContext.transfer = this;
    fContext.callback = nullptr;
    fContext.context = nullptr;
    fLock.Initialize();
    fDone.Initialize(true);  // Idle: nothing in flight yet.
    // The URB is sized by UrbSize, and it and the IRP are allocated once here and reused for every
    // submission and resubmission.
    fUrb = static_cast<URB*>(kit::PoolAlloc(kit::UsbLowerDevice::UrbSize(), kit::NonPagedPoolType(), true));
    fIrp = IoAllocateIrp(fStackSize, FALSE);
    // A failure is only recorded: Start returns fConstructionStatus before it touches the URB or
    // the IRP.
    if (!fUrb || !fIrp)
        fConstructionStatus = STATUS_INSUFFICIENT_RESOURCES;
}

ZtOCRepeatingTransfer::~ZtOCRepeatingTransfer()
{
    if (fIrp)
        IoFreeIrp(fIrp);
    kit::PoolFree(fUrb);
}

void ZtOCRepeatingTransfer::Rebuild()
{
    fPipe->BuildTransfer(fUrb, fBuffer, fLength, fShortOk);
}

void ZtOCRepeatingTransfer::PrepareIrp()
{
    // IoReuseIrp resets the IRP so it can be sent again after its completion routine returned
    // STATUS_MORE_PROCESSING_REQUIRED.
    IoReuseIrp(fIrp, STATUS_SUCCESS);
    fLower->PrepareUrbIrp(fIrp, fUrb, CompletionRoutine, &fContext);
}

// IRQL: PASSIVE_LEVEL.
NTSTATUS ZtOCRepeatingTransfer::Start(void* buffer, ULONG length, ZtOCTransferCallback callback, void* context)
{
    if (!fPipe || !fPipe->IsConfigured() || !fLower)
        return STATUS_INVALID_DEVICE_STATE;
    if (!NT_SUCCESS(fConstructionStatus))
        return fConstructionStatus;
    // fDone stays cleared from Start until a completion decides not to resubmit, so a second Start
    // before then returns busy.
    if (!fDone.IsSet())
        return STATUS_DEVICE_BUSY;  // The last IRP is not back yet.
    if (!buffer || length == 0 || length > fPipe->MaxTransfer())
        return STATUS_INVALID_PARAMETER;

    fBuffer = buffer;
    fLength = length;
    fContext.callback = callback;
    fContext.context = context;
    Rebuild();
    {
        // fStop is cleared and fBusy set under the lock, so a Stop that comes after this block
        // sees the IRP as busy and cancels it.
        kit::SpinLockGuard hold(fLock);
        InterlockedExchange(&fStop, 0);
        InterlockedExchange(&fBusy, 1);
        fDone.Clear();
        PrepareIrp();
    }
    return IoCallDriver(fLower->TopOfStack(), fIrp);
}

// IRQL: PASSIVE_LEVEL.
void ZtOCRepeatingTransfer::Stop()
{
    bool busy;
    {
        kit::SpinLockGuard hold(fLock);
        InterlockedExchange(&fStop, 1);
        // busy is read under the same lock OnComplete takes, so either the completion has already
        // cleared it and will see fStop, or the IRP is still with the bus and gets cancelled.
        busy = InterlockedCompareExchange(&fBusy, 0, 0) != 0;
    }
    if (busy)
        IoCancelIrp(fIrp);
    // The completion routine sets the event once it has seen the stop.
    // Cancel again while waiting: a resubmission racing the first cancel
    // may have reached the bus after it.
    while (fDone.WaitMs(100) == STATUS_TIMEOUT) {
        {
            kit::SpinLockGuard hold(fLock);
            busy = InterlockedCompareExchange(&fBusy, 0, 0) != 0;
        }
        if (busy)
            IoCancelIrp(fIrp);
    }
}

NTSTATUS ZtOCRepeatingTransfer::CompletionRoutine(PDEVICE_OBJECT, PIRP irp, PVOID context)
{
    ZtOCCompletionContext* record = static_cast<ZtOCCompletionContext*>(context);
    // context is the &fContext that PrepareIrp passes, so record->transfer is the transfer that
    // sent the IRP.
    return record->transfer->OnComplete(irp);
}

// IRQL: <= DISPATCH_LEVEL.
NTSTATUS ZtOCRepeatingTransfer::OnComplete(PIRP irp)
{
    {
        kit::SpinLockGuard hold(fLock);
        // fBusy is cleared first, so Stop no longer cancels an IRP that is already back in this
        // driver.
        InterlockedExchange(&fBusy, 0);
    }
    const NTSTATUS status = irp->IoStatus.Status;
    ULONG decision = kZtOCStopTransfer;
    if (NT_SUCCESS(status))
        ++fCompletionCount;
    // Once fStop is set, the callback is skipped and decision stays kZtOCStopTransfer; for
    // example, a cancelled completion after Stop goes straight to fDone.Set.
    if (InterlockedCompareExchange(&fStop, 0, 0) == 0 && fContext.callback)
        decision = fContext.callback(fUrb, status, fContext.context);

    bool resubmit = false;
    {
        kit::SpinLockGuard hold(fLock);
        // fStop is checked again under the lock because Stop may have run while the callback did.
        // kZtOCResubmit (1) reuses the URB as the callback left it.
        if (decision != kZtOCStopTransfer && InterlockedCompareExchange(&fStop, 0, 0) == 0) {
            if (decision == kZtOCResubmitReinit)
                Rebuild();  // Clears the host-controller area with the rest.
            PrepareIrp();
            InterlockedExchange(&fBusy, 1);
            resubmit = true;
        }
    }
    // fDone is set only when no resubmission follows, which is what ends Stop's wait.
    if (resubmit)
        IoCallDriver(fLower->TopOfStack(), irp);
    else
        fDone.Set();
    // The IRP is the transfer's own and is used again.
    return STATUS_MORE_PROCESSING_REQUIRED;
}
