// ZtOCRepeatingTransfer.h (kernel): one IN transfer kept outstanding at all
// times: its completion routine hands the data to a callback and resubmits
// the same IRP and URB, without allocating.
//
// Threads: Start and Stop at PASSIVE_LEVEL from the channel's control paths
// (never at the same time); the completion routine at <= DISPATCH_LEVEL.
// fLock (a spin lock) guards the stop and busy flags, so a completion either
// sees the stop request or is seen busy by Stop and cancelled. The flags
// are also changed with interlocked exchanges and read with interlocked
// compare-exchanges.
#pragma once

#include "../kit/KitUsb.h"

// What a callback asks of the transfer after a completion.
enum ZtOCTransferDecision : ULONG {
    kZtOCResubmitReinit = 0,  // Re-initialise the URB and IRP, then resubmit.
    kZtOCResubmit = 1,        // Resubmit as the callback rebuilt it.
    kZtOCStopTransfer = 2,    // Stop; the done event is set.
};

// Called for every completion that the transfer did not stop itself.
// irpStatus is the IRP's status; the URB carries the USBD status and the
// byte count. IRQL: <= DISPATCH_LEVEL.
typedef ULONG (*ZtOCTransferCallback)(URB* urb, NTSTATUS irpStatus, void* context);

class ZtOCRepeatingTransfer;

// The completion routine's context: one per transfer, filled at Start.
struct ZtOCCompletionContext {
    ZtOCRepeatingTransfer* transfer;  // Borrowed; owns this record.
    ZtOCTransferCallback callback;
    void* context;  // Borrowed; the callback's (the channel).
};

class ZtOCRepeatingTransfer : public kit::PoolObject {
public:
    // IRQL: PASSIVE_LEVEL. Allocates the URB and the IRP (the lower
    // device's stack size plus one); ConstructionStatus() tells.
    ZtOCRepeatingTransfer(kit::UsbLowerDevice* lower, kit::UsbPipe* pipe, bool shortTransfersOk = true);
    // The transfer must be idle (Stop has returned).
    ~ZtOCRepeatingTransfer();

    NTSTATUS ConstructionStatus() const { return fConstructionStatus; }

    // IRQL: PASSIVE_LEVEL. Submits length bytes into buffer; STATUS_PENDING
    // when running. STATUS_INVALID_DEVICE_STATE without a pipe handle,
    // STATUS_DEVICE_BUSY while a transfer is still in flight.
    NTSTATUS Start(void* buffer, ULONG length, ZtOCTransferCallback callback, void* context);
    // IRQL: PASSIVE_LEVEL. Asks the transfer to stop, cancels the IRP while
    // the bus holds it and waits until the IRP is ours again (the done
    // event), however long that takes: the IRP is never freed while the
    // bus owns it.
    void Stop();
    // Rebuilds the URB for the same buffer and length (decision 1).
    // IRQL: <= DISPATCH_LEVEL, from the callback.
    void Rebuild();
    bool IsIdle() { return fDone.IsSet(); }
    // IRQL: PASSIVE_LEVEL. Waits until no transfer is in flight.
    void WaitIdle() { fDone.Wait(); }
    ULONG CompletionCount() const { return fCompletionCount; }

private:
    static NTSTATUS CompletionRoutine(PDEVICE_OBJECT device, PIRP irp, PVOID context);
    NTSTATUS OnComplete(PIRP irp);
    // Readies the IRP for the next submission. Caller holds fLock or owns the idle transfer.
    void PrepareIrp();

    URB* fUrb;                    // Owned; non-paged, holds any fixed-size URB.
    PIRP fIrp;                    // Owned; IoFreeIrp only while idle.
    kit::UsbPipe* fPipe;          // Borrowed; the device's IN pipe.
    kit::UsbLowerDevice* fLower;  // Borrowed; outlives this.
    CCHAR fStackSize;
    NTSTATUS fConstructionStatus;
    ULONG fCompletionCount;  // Successful completions.
    LONG fStop;              // Under fLock; interlocked.
    LONG fBusy;              // Under fLock; interlocked: the bus holds the IRP.
    kit::Event fDone;        // Set while no transfer is in flight.
    kit::SpinLock fLock;
    bool fShortOk;
    void* fBuffer;  // Borrowed; the channel's receive buffer.
    ULONG fLength;
    ZtOCCompletionContext fContext;
};
