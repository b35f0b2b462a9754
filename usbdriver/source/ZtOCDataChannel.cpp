// ZtOCDataChannel.cpp (kernel): the FIFO, reads, writes, abort and the
// IN transfer's callback.
#include "ZtOCDataChannel.h"

#include "ZtOCDevice.h"

namespace {
// Failed IN transfers in a row after which the channel stops resetting the
// pipe: a device that fails every transfer would otherwise keep a system
// thread busy forever.
constexpr ULONG kMaxErrorRun = 8;
}  // namespace

ZtOCDataChannel::ZtOCDataChannel()
    : fOwner(nullptr), fTransfer(nullptr), fResetItem(nullptr), fEventsReady(false), fBlocking(true),
      fStopped(true), fRemoving(false), fFailed(false), fReaders(0), fWaiters(nullptr), fErrorRun(0)
{
    RtlZeroMemory(fReceive, sizeof(fReceive));
    fWriteLock.Initialize();
    fControlLock.Initialize();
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
        fFailed = false;
        fFifo.FlushLocked();
        fDataEvent.Clear();
    }
    fErrorRun = 0;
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
    // A queued pipe reset may restart the transfer: let it finish first
    // (it sees the stop and does not), then stop the transfer itself.
    fResetIdle.Wait();
    if (fTransfer)
        fTransfer->Stop();
    // Blocked readers wake, see the stop and leave with STATUS_CANCELLED.
    fDataEvent.Set();
    if (fIdleEvent.WaitMs(2000) == STATUS_TIMEOUT)
        fDataEvent.Set();
    return STATUS_SUCCESS;
}

bool ZtOCDataChannel::FlagLocked(volatile bool& flag)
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
    if (fEventsReady && fFifo.HasBuffer()) {
        kit::SpinLockGuard hold(fFifo.Lock());
        fRemoving = true;
    } else {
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
            } else if (fFailed && fFifo.CountLocked() == 0) {
                status = STATUS_IO_DEVICE_ERROR;  // No more data will come.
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
    fErrorRun = 0;
    {
        kit::SpinLockGuard hold(fFifo.Lock());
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
    // A device that fails every transfer is given up after a few resets:
    // readers then see STATUS_IO_DEVICE_ERROR instead of waiting forever.
    bool queue = false;
    bool failed = false;
    {
        kit::SpinLockGuard hold(fFifo.Lock());
        if (!fStopped && !fRemoving && fResetItem && fResetIdle.IsSet()) {
            if (++fErrorRun <= kMaxErrorRun) {
                fResetIdle.Clear();
                queue = true;
            } else {
                fFailed = true;
                failed = true;
            }
        }
    }
    if (queue)
        IoQueueWorkItem(fResetItem, ResetWorker, DelayedWorkQueue, this);
    if (failed)
        WakeReaders();
    return kZtOCStopTransfer;
}

// IRQL: PASSIVE_LEVEL, on a system worker thread.
VOID ZtOCDataChannel::ResetWorker(PDEVICE_OBJECT, PVOID context)
{
    ZtOCDataChannel* channel = static_cast<ZtOCDataChannel*>(context);
    // The transfer's completion routine sets its done event right after the
    // callback that queued us returns.
    channel->fTransfer->WaitIdle();
    NTSTATUS status = channel->fOwner->InPipe()->Reset();
    bool restart;
    {
        kit::SpinLockGuard hold(channel->fFifo.Lock());
        restart = NT_SUCCESS(status) && !channel->fStopped && !channel->fRemoving;
    }
    if (restart)
        channel->fTransfer->Start(channel->fReceive, kReceiveSize, TransferCallback, channel);
    // Stop waits for this before it stops the transfer, so a restart that
    // raced a stop is stopped there. Last touch of the channel.
    channel->fResetIdle.Set();
}
