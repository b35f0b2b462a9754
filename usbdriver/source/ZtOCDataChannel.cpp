// ZtOCDataChannel.cpp (kernel): the FIFO, reads, writes, abort and the
// IN transfer's callback.
#include "ZtOCDataChannel.h"

#include "ZtOCDevice.h"

namespace {
// Failed IN transfers in a row that are retried at once (a single stall
// recovers without delay); after that one retry per 1 ms USB frame.
constexpr ULONG kQuickRetries = 8;
constexpr ULONG kRetryPaceMs = 1;
}  // namespace

ZtOCDataChannel::ZtOCDataChannel()
    : fOwner(nullptr),
      fTransfer(nullptr),
      fResetItem(nullptr),
      fEventsReady(false),
      fBlocking(true),
      fStopped(true),
      fRemoving(false),
      fRetryPending(false),
      fReaders(0),
      fWaiters(nullptr),
      fErrorRun(0)
{
    RtlZeroMemory(fReceive, sizeof(fReceive));
    fWriteLock.Initialize();
    fControlLock.Initialize();
    fRetryTimer.Initialize();
    fRetryDpc.Initialize(RetryDpc, this);
}

ZtOCDataChannel::~ZtOCDataChannel()
{
    if (IsReady())
        Detach();
    fFifo.Free();
    fEventsReady = false;
}

bool ZtOCDataChannel::IsReady() const
{
    return fOwner && fFifo.HasBuffer() && fTransfer && fEventsReady;
}

// IRQL: PASSIVE_LEVEL.
bool ZtOCDataChannel::Attach(ZtOCDevice* device)
{
    if (!device)
        return false;
    device->HoldForChannel();
    fOwner = device;
    fDataEvent.Initialize(false);
    fIdleEvent.Initialize(true);
    fResetIdle.Initialize(true);
    fEventsReady = true;
    fResetItem = IoAllocateWorkItem(device->Fdo());
    if (fResetItem && fFifo.Allocate(kFifoSize)) {
        fTransfer = new ZtOCRepeatingTransfer(device->Usb(), device->InPipe());
        if (fTransfer && NT_SUCCESS(fTransfer->ConstructionStatus()))
            return true;
        delete fTransfer;
        fTransfer = nullptr;
    }
    if (fResetItem)
        IoFreeWorkItem(fResetItem);
    fResetItem = nullptr;
    fFifo.Free();
    fEventsReady = false;
    fOwner = nullptr;
    device->ReleaseFromChannel();
    return false;
}

// IRQL: PASSIVE_LEVEL.
void ZtOCDataChannel::Detach()
{
    Stop();
    delete fTransfer;  // Idle: Stop waited for its IRP.
    fTransfer = nullptr;
    // Stop waited for the last reset; the DPC that queued it has returned
    // once the DPCs queued so far have run.
    KeFlushQueuedDpcs();
    if (fResetItem)
        IoFreeWorkItem(fResetItem);
    fResetItem = nullptr;
    if (fOwner)
        fOwner->ReleaseFromChannel();
    fOwner = nullptr;
    fFifo.Free();
    fEventsReady = false;
}

// IRQL: PASSIVE_LEVEL.
NTSTATUS ZtOCDataChannel::Start()
{
    kit::MutexGuard control(fControlLock);
    const bool removing = IsReady() && FlagLocked(fRemoving);
    if (!fStopped) {  // Written only under fControlLock, which we hold.
        if (!fTransfer)
            return STATUS_UNSUCCESSFUL;
        if (fOwner && fFifo.HasBuffer() && fEventsReady && !removing)
            return STATUS_SUCCESS;  // Already running.
    }
    if (!IsReady() || removing)
        return STATUS_UNSUCCESSFUL;
    {
        kit::SpinLockGuard hold(fFifo.Lock());
        fStopped = false;
        fErrorRun = 0;
        fRetryPending = false;
        fFifo.FlushLocked();
        fDataEvent.Clear();
    }
    const NTSTATUS status = fTransfer->Start(fReceive, kReceiveSize, TransferCallback, this);
    if (status == STATUS_PENDING || NT_SUCCESS(status))
        return STATUS_SUCCESS;
    return STATUS_UNSUCCESSFUL;
}

// IRQL: PASSIVE_LEVEL.
NTSTATUS ZtOCDataChannel::Stop()
{
    kit::MutexGuard control(fControlLock);
    if (fStopped)
        return STATUS_SUCCESS;
    {
        kit::SpinLockGuard hold(fFifo.Lock());
        fStopped = true;
    }
    // A scheduled pipe reset may restart the transfer: let it finish first
    // (it sees the stop and schedules no other), then stop the transfer.
    fResetIdle.Wait();
    {
        // The last reset sets fResetIdle under the FIFO lock; once we have
        // had the lock, it has let go of it and touches the channel no more.
        kit::SpinLockGuard hold(fFifo.Lock());
    }
    if (fTransfer)
        fTransfer->Stop();
    // Blocked readers wake, see the stop and leave with STATUS_CANCELLED.
    fDataEvent.Set();
    if (fIdleEvent.WaitMs(2000) == STATUS_TIMEOUT)
        fDataEvent.Set();
    return STATUS_SUCCESS;
}

bool ZtOCDataChannel::FlagLocked(const bool& flag)
{
    kit::SpinLockGuard hold(fFifo.Lock());
    return flag;
}

void ZtOCDataChannel::WakeReaders()
{
    fDataEvent.Set();
}

void ZtOCDataChannel::SetBlocking(bool blocking)
{
    if (!IsReady())
        return;
    {
        kit::SpinLockGuard hold(fFifo.Lock());
        fBlocking = blocking;
    }
    WakeReaders();
}

void ZtOCDataChannel::MarkRemoving()
{
    {
        kit::SpinLockGuard hold(fFifo.Lock());
        fRemoving = true;
    }
    if (fEventsReady)
        WakeReaders();
}

void ZtOCDataChannel::Unlink(Waiter* waiter)
{
    for (Waiter** link = &fWaiters; *link; link = &(*link)->next) {
        if (*link == waiter) {
            *link = waiter->next;
            return;
        }
    }
}

// IRQL: DISPATCH_LEVEL on entry (the cancel spin lock is held).
VOID ZtOCDataChannel::ReadCancelRoutine(PDEVICE_OBJECT, PIRP irp)
{
    IoReleaseCancelSpinLock(irp->CancelIrql);
    // The reader is still inside Read (it waits for cancelDone before it
    // leaves when it finds this routine gone), so channel and waiter live.
    ZtOCDataChannel* channel = static_cast<ZtOCDataChannel*>(irp->Tail.Overlay.DriverContext[0]);
    Waiter* waiter = static_cast<Waiter*>(irp->Tail.Overlay.DriverContext[1]);
    {
        kit::SpinLockGuard hold(channel->fFifo.Lock());
        waiter->cancelled = true;
    }
    channel->WakeReaders();
    waiter->cancelDone.Set();
}

// IRQL: PASSIVE_LEVEL.
void ZtOCDataChannel::CancelReadsOf(PFILE_OBJECT fileObject)
{
    if (!IsReady())
        return;
    {
        kit::SpinLockGuard hold(fFifo.Lock());
        for (Waiter* w = fWaiters; w; w = w->next)
            if (w->fileObject == fileObject)
                w->cancelled = true;
    }
    WakeReaders();
}

// IRQL: PASSIVE_LEVEL.
NTSTATUS ZtOCDataChannel::Read(UCHAR* buffer, ULONG* count, PIRP irp)
{
    if (!IsReady() || FlagLocked(fStopped))
        return STATUS_IO_DEVICE_ERROR;
    if (FlagLocked(fRemoving))
        return STATUS_DEVICE_REMOVED;
    if (!buffer || !count)
        return STATUS_INVALID_PARAMETER;
    if (*count == 0)
        return STATUS_SUCCESS;

    Waiter waiter;
    waiter.irp = irp;
    waiter.fileObject = irp ? IoGetCurrentIrpStackLocation(irp)->FileObject : nullptr;
    waiter.cancelled = false;
    waiter.cancelDone.Initialize(false);
    waiter.next = nullptr;
    bool linked = false;
    bool cancelArmed = false;
    {
        kit::SpinLockGuard hold(fFifo.Lock());
        ++fReaders;
        fIdleEvent.Clear();
    }

    const ULONG wanted = *count;
    *count = 0;
    NTSTATUS status = STATUS_SUCCESS;
    for (;;) {
        bool wait = false;
        {
            kit::SpinLockGuard hold(fFifo.Lock());
            if (fRemoving) {
                status = STATUS_DEVICE_REMOVED;
            } else if (fStopped || waiter.cancelled) {
                status = STATUS_CANCELLED;
            } else if (fFifo.CountLocked() > 0 || !fBlocking) {
                *count = fFifo.ReadLocked(buffer, wanted);
                status = STATUS_SUCCESS;
            } else {
                // Empty and blocking. The flags above are written under
                // this lock and followed by a set of the event, so clearing
                // it here cannot lose a wake-up.
                fDataEvent.Clear();
                if (!linked) {
                    waiter.next = fWaiters;
                    fWaiters = &waiter;
                    linked = true;
                }
                wait = true;
            }
        }
        if (!wait)
            break;
        if (irp && !cancelArmed) {
            irp->Tail.Overlay.DriverContext[0] = this;
            irp->Tail.Overlay.DriverContext[1] = &waiter;
            (void)IoSetCancelRoutine(irp, ReadCancelRoutine);
            cancelArmed = true;
            // IoCancelIrp sets Cancel under the cancel spin lock.
            KIRQL cancelIrql;
            IoAcquireCancelSpinLock(&cancelIrql);
            const bool alreadyCancelled = irp->Cancel != FALSE;
            IoReleaseCancelSpinLock(cancelIrql);
            if (alreadyCancelled && IoSetCancelRoutine(irp, nullptr) != nullptr) {
                // Cancelled before the routine was armed: it will not run.
                cancelArmed = false;
                kit::SpinLockGuard hold(fFifo.Lock());
                waiter.cancelled = true;
                continue;
            }
        }
        // Alertable, as a wait on a user's behalf: an APC ends the wait and
        // the loop looks at the state again.
        fDataEvent.Wait(true);
    }

    if (cancelArmed && IoSetCancelRoutine(irp, nullptr) == nullptr) {
        // The cancel routine owns the pointers to us now: let it finish.
        waiter.cancelDone.Wait();
    }
    {
        kit::SpinLockGuard hold(fFifo.Lock());
        if (linked)
            Unlink(&waiter);
        if (--fReaders == 0)
            fIdleEvent.Set();
    }
    return status;
}

// IRQL: PASSIVE_LEVEL.
void ZtOCDataChannel::Abort()
{
    if (!fEventsReady)
        return;
    {
        kit::SpinLockGuard hold(fFifo.Lock());
        fBlocking = false;
    }
    WakeReaders();
    if (fIdleEvent.WaitMs(2000) == STATUS_TIMEOUT)
        WakeReaders();
    if (IsReady()) {
        kit::SpinLockGuard hold(fFifo.Lock());
        fDataEvent.Clear();
        fFifo.FlushLocked();
    }
}

// IRQL: PASSIVE_LEVEL.
NTSTATUS ZtOCDataChannel::Write(const UCHAR* data, ULONG count)
{
    if (!IsReady())
        return STATUS_IO_DEVICE_ERROR;
    if (FlagLocked(fRemoving))
        return STATUS_DEVICE_REMOVED;
    if (!data)
        return STATUS_INVALID_PARAMETER;
    if (count == 0)
        return STATUS_SUCCESS;

    kit::MutexGuard hold(fWriteLock);  // One write's chunks stay together.
    ULONG offset = 0;
    while (IsReady()) {
        if (FlagLocked(fRemoving))
            return STATUS_DEVICE_REMOVED;
        const ULONG left = count - offset;
        if (left <= kReceiveSize)
            return fOwner->SendOutPacket(data + offset, left);
        const NTSTATUS status = fOwner->SendOutPacket(data + offset, kReceiveSize);
        if (!NT_SUCCESS(status))
            return status;
        offset += kReceiveSize;
    }
    return STATUS_IO_DEVICE_ERROR;
}

// IRQL: <= DISPATCH_LEVEL.
ULONG ZtOCDataChannel::TransferCallback(URB* urb, NTSTATUS irpStatus, void* context)
{
    ZtOCDataChannel* channel = static_cast<ZtOCDataChannel*>(context);
    if (!channel || !channel->IsReady() || !urb)
        return kZtOCStopTransfer;
    {
        // The control paths write these flags under the FIFO lock.
        kit::SpinLockGuard hold(channel->fFifo.Lock());
        if (channel->fRemoving || channel->fStopped)
            return kZtOCStopTransfer;
    }
    if (!NT_SUCCESS(irpStatus) || !USBD_SUCCESS(urb->UrbHeader.Status))
        return channel->OnTransferError(urb->UrbHeader.Status);
    return channel->OnDataArrived(urb->UrbBulkOrInterruptTransfer.TransferBufferLength);
}

// IRQL: <= DISPATCH_LEVEL.
ULONG ZtOCDataChannel::OnDataArrived(ULONG count)
{
    // The bus's count, never past the receive buffer.
    if (count > kReceiveSize)
        count = kReceiveSize;
    {
        kit::SpinLockGuard hold(fFifo.Lock());
        fErrorRun = 0;
        const ULONG room = fFifo.FreeSpaceLocked();
        if (room < count)
            fFifo.DiscardLocked(count - room);  // The oldest go; the newest stay.
        fFifo.WriteLocked(fReceive, count);
    }
    if (count > 0)
        fDataEvent.Set();
    fTransfer->Rebuild();
    return kZtOCResubmit;
}

// IRQL: <= DISPATCH_LEVEL.
ULONG ZtOCDataChannel::OnTransferError(USBD_STATUS)
{
    // A stalled or failed IN pipe needs a reset, which is a synchronous
    // request: it cannot be waited for here. The transfer stops; a work
    // item resets the pipe at PASSIVE_LEVEL and starts it again. A
    // cancelled transfer goes the same way: resubmitting from here could
    // fail again at once, inside this very call.
    // While a reset is scheduled or running, this failure is left to it
    // (fRetryPending): it schedules the next one itself.
    bool schedule = false;
    bool paced = false;
    {
        kit::SpinLockGuard hold(fFifo.Lock());
        if (fStopped || fRemoving || !fResetItem)
            return kZtOCStopTransfer;
        if (fErrorRun < MAXULONG)
            ++fErrorRun;
        if (fResetIdle.IsSet()) {
            fResetIdle.Clear();
            schedule = true;
            paced = fErrorRun > kQuickRetries;
        } else {
            fRetryPending = true;
        }
    }
    if (schedule)
        ScheduleReset(paced);
    return kZtOCStopTransfer;
}

// IRQL: <= DISPATCH_LEVEL.
void ZtOCDataChannel::ScheduleReset(bool paced)
{
    if (paced)
        fRetryTimer.StartRelativeMs(kRetryPaceMs, &fRetryDpc);
    else
        IoQueueWorkItem(fResetItem, ResetWorker, DelayedWorkQueue, this);
}

// IRQL: DISPATCH_LEVEL. The paced retry's time has come.
VOID ZtOCDataChannel::RetryDpc(PKDPC, PVOID context, PVOID, PVOID)
{
    ZtOCDataChannel* channel = static_cast<ZtOCDataChannel*>(context);
    IoQueueWorkItem(channel->fResetItem, ResetWorker, DelayedWorkQueue, channel);
}

// IRQL: PASSIVE_LEVEL, on a system worker thread.
VOID ZtOCDataChannel::ResetWorker(PDEVICE_OBJECT, PVOID context)
{
    ZtOCDataChannel* channel = static_cast<ZtOCDataChannel*>(context);
    // The transfer's completion routine sets its done event right after the
    // callback that scheduled us returns.
    channel->fTransfer->WaitIdle();
    bool run;
    {
        kit::SpinLockGuard hold(channel->fFifo.Lock());
        run = !channel->fStopped && !channel->fRemoving;
        channel->fRetryPending = false;  // This reset serves every failure so far.
    }
    bool restarted = false;
    if (run && NT_SUCCESS(channel->fOwner->InPipe()->Reset())) {
        // A failure of the new transfer while we are still here comes back
        // as fRetryPending.
        restarted = NT_SUCCESS(channel->fTransfer->Start(channel->fReceive, kReceiveSize, TransferCallback, channel));
    }
    // Another reset follows while the channel runs and the transfer is not
    // going: the reset or the start failed, or the new transfer failed
    // already. Otherwise fResetIdle is set, under the lock so that a failure
    // either sees it set or is seen here, and the lock's release is the last
    // touch of the channel: Stop waits for fResetIdle and then takes the
    // lock before it stops the transfer, so a restart that raced a stop is
    // stopped there.
    bool again;
    bool paced;
    {
        kit::SpinLockGuard hold(channel->fFifo.Lock());
        again = !channel->fStopped && !channel->fRemoving && (!restarted || channel->fRetryPending);
        if (again && !restarted && channel->fErrorRun < MAXULONG)
            ++channel->fErrorRun;  // A failed reset counts as a failure.
        paced = channel->fErrorRun > kQuickRetries;
        channel->fRetryPending = false;
        if (!again)
            channel->fResetIdle.Set();
    }
    if (again)
        channel->ScheduleReset(paced);
}
