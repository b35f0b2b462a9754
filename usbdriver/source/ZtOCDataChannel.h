// ZtOCDataChannel.h (kernel): the MIDI byte path of one ztoc device.
//
// While the data path is started, one 32-byte IN transfer on 0x82 is
// always outstanding (ZtOCRepeatingTransfer); received bytes go into a
// 32768-byte FIFO that keeps the newest 32767 bytes. READ_DATA takes bytes
// out, waiting in blocking mode; WRITE_DATA sends bytes to 0x01 in transfers
// of at most 32 bytes.
//
// A failed IN transfer is never the end of reading: the pipe is reset and
// the transfer resubmitted for as long as the channel runs. A short run of
// failures is retried at once; a longer one once per millisecond (a timer),
// so a pipe that never recovers costs no more than one reset a frame.
// Meanwhile reads of the empty FIFO behave as for a quiet device: they wait
// (blocking) or return 0 bytes; abort, cancel, stop and removal end them.
//
// Threads: readers, writers and control requests at PASSIVE_LEVEL on
// callers' threads; the transfer's callback and the retry timer's DPC at
// <= DISPATCH_LEVEL; the pipe reset work item at PASSIVE_LEVEL on a system
// thread.
// - The FIFO's spin lock guards the FIFO, the blocking/stopped/removing
//   flags (written under it, so a reader that saw them clear before
//   waiting is always woken), the reader list and the reader count, and
//   the retry state (error run, retry pending, the reset-idle event's
//   transitions).
// - fWriteLock keeps one write's chunks together on the wire;
//   fControlLock keeps Start and Stop (set-parameter, PnP) apart.
// - The owner (ZtOCDevice) guarantees no request uses the channel once it
//   starts detaching (its channel gate).
#pragma once

#include "../kit/KitFifo.h"
#include "ZtOCRepeatingTransfer.h"

class ZtOCDevice;

class ZtOCDataChannel : public kit::PoolObject {
public:
    static constexpr ULONG kFifoSize = 32768;  // Holds at most 32767 bytes.
    static constexpr ULONG kReceiveSize = 32;

    ZtOCDataChannel();
    ~ZtOCDataChannel();

    // IRQL: PASSIVE_LEVEL.
    bool Attach(ZtOCDevice* device);
    void Detach();
    bool IsReady() const;
    NTSTATUS Start();
    NTSTATUS Stop();

    // IRQL: PASSIVE_LEVEL. Takes up to *count bytes; *count := bytes taken.
    // irp (may be null) is the caller's request: cancelling it, or closing
    // its file object's last handle, ends a blocked read.
    NTSTATUS Read(UCHAR* buffer, ULONG* count, PIRP irp);
    NTSTATUS Write(const UCHAR* data, ULONG count);
    // Wakes blocked readers, turns blocking off and empties the FIFO.
    void Abort();
    // Ends the blocked reads of fileObject (its last handle closed).
    void CancelReadsOf(PFILE_OBJECT fileObject);

    void SetBlocking(bool blocking);
    void MarkRemoving();
    bool IsStopped() { return FlagLocked(fStopped); }
    ULONG FifoCount() { return fFifo.Count(); }

private:
    // One blocked reader, on its own stack, linked while it waits.
    struct Waiter {
        PIRP irp;
        PFILE_OBJECT fileObject;
        bool cancelled;         // Under the FIFO lock.
        kit::Event cancelDone;  // Set when the cancel routine has finished with this.
        Waiter* next;
    };

    static ULONG TransferCallback(URB* urb, NTSTATUS irpStatus, void* context);
    // IRQL: <= DISPATCH_LEVEL.
    ULONG OnDataArrived(ULONG count);
    ULONG OnTransferError(USBD_STATUS status);
    // Queues the pipe reset now, or after a millisecond when paced.
    // Caller: the one that cleared fResetIdle. IRQL: <= DISPATCH_LEVEL.
    void ScheduleReset(bool paced);
    static VOID RetryDpc(PKDPC dpc, PVOID context, PVOID, PVOID);
    static VOID ResetWorker(PDEVICE_OBJECT device, PVOID context);
    static VOID ReadCancelRoutine(PDEVICE_OBJECT device, PIRP irp);
    // Sets the data event: every reader looks at the flags again.
    void WakeReaders();
    // Reads a flag the control paths write under the FIFO lock. Needs the
    // FIFO buffer's lock to be initialised (always, from construction).
    bool FlagLocked(const bool& flag);
    void Unlink(Waiter* waiter);  // Caller holds the FIFO lock.

    ZtOCDevice* fOwner;  // Borrowed while attached; holds its hold count.
    kit::ByteFifo fFifo;
    ZtOCRepeatingTransfer* fTransfer;  // Owned.
    UCHAR fReceive[kReceiveSize];      // The IN transfer's target.
    kit::Event fDataEvent;             // Set when bytes arrive and to wake readers.
    kit::Event fIdleEvent;             // Set while no reader is inside Read.
    kit::Event fResetIdle;             // Set while no pipe reset is scheduled or running.
    kit::Timer fRetryTimer;            // Paces resets after a run of failures.
    kit::Dpc fRetryDpc;                // Queues the reset when the timer fires.
    kit::Mutex fWriteLock;
    kit::Mutex fControlLock;  // Start and Stop, one at a time.
    PIO_WORKITEM fResetItem;  // Owned; allocated at Attach.
    bool fEventsReady;
    bool fBlocking;      // Under the FIFO lock.
    bool fStopped;       // Under the FIFO lock (and fControlLock for writes).
    bool fRemoving;      // Under the FIFO lock.
    bool fRetryPending;  // Under the FIFO lock: a failure came while a reset ran.
    ULONG fReaders;      // Under the FIFO lock.
    Waiter* fWaiters;    // Under the FIFO lock.
    ULONG fErrorRun;     // Under the FIFO lock: failed IN transfers since the last good one.
};
