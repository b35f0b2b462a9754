// wdm_private.h (host only): what the kernel stand-in's areas share: IRQL
// and violation records, the dispatcher lock, pool internals, the device
// records of the I/O manager and the PnP manager's device nodes.
//
// Threads: the dispatcher lock guards every dispatcher object's
// SignalState and the timer queue; Kernel()'s lock (KernelState::lock)
// guards the object tables. Lock order: kernel lock, then dispatcher
// lock. No driver code is ever called with either held.
#pragma once

#include <wdm.h>
#include <usb.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ztmachine/Kernel.h"
#include "ztmachine/usb/UsbDevice.h"

namespace ztk {

// --- Checks --------------------------------------------------------------
// Records a kernel violation (counted, kept, written to the debug output).
void Violation(const char* format, ...) __attribute__((format(printf, 1, 2)));
void DebugOut(const std::string& text);
KIRQL& ThreadIrql();
// Marks the calling thread as one of the kernel's own (not counted by
// ThreadsWaiting).
void MarkSystemThread();
uint32_t WaitingThreads();
// Runs fn at irql on this thread, restoring the previous level after.
template <class F>
void AtIrql(KIRQL irql, F fn)
{
    KIRQL& level = ThreadIrql();
    const KIRQL saved = level;
    level = irql;
    fn();
    level = saved;
}

// --- Dispatcher ----------------------------------------------------------
std::mutex& DispatcherLock();
void WakeWaiters();  // Caller may hold the dispatcher lock.
// Runs fn on the kernel's DPC/timer thread at DISPATCH_LEVEL, after the
// DPCs already queued.
void QueueSystemDpc(std::function<void()> fn);

// --- Pool ------------------------------------------------------------------
// A counted pool allocation (fault injection applies); kind says what
// allocates (for the stats). NULL on an injected failure.
// executable: non-paged memory the processor may execute (NonPagedPool as
// opposed to NonPagedPoolNx); counted, not enforced.
void* PoolAllocate(bool paged, size_t bytes, ULONG tag, bool zero, bool injectable = true, bool executable = false);
constexpr ULONG kKernelTag = 0x4B726E6C;  // 'Krnl': the kernel's own blocks.
bool PoolFree(void* p, ULONG tag, bool checkTag);
std::string TagText(ULONG tag);
void ResetPool();

// --- Device records --------------------------------------------------------
struct PnpNode;

// The kernel's private record of one device object
// (DEVICE_OBJECT::DeviceObjectExtension).
struct DeviceRecord {
    std::string name;  // "\Device\X" or "" for an unnamed device.
    // For a PDO: its node, borrowed; cleared (under the I/O manager's lock)
    // before the node goes, since files may keep the PDO longer.
    PnpNode* node = nullptr;
    bool deletePending = false;     // IoDeleteDevice ran; freed with the last reference.
    bool removePending = false;     // Between a successful query-remove and the removal: opens fail.
    std::atomic<int> openFiles{0};  // Files opened naming this device.
    DEVICE_POWER_STATE powerState = PowerDeviceD0;
};
DeviceRecord* RecordOf(PDEVICE_OBJECT device);
// Creates a device object for the kernel's own bus driver.
PDEVICE_OBJECT CreateBusPdo(PnpNode* node, const std::string& name);
PDRIVER_OBJECT BusDriver();
// Both return the device referenced (ObDereferenceObject when done), or null.
PDEVICE_OBJECT FindDeviceByName(const std::string& name);
std::string SymbolicLinkTarget(const std::string& linkName);  // "" when none.
void FreeDriverObject(PDRIVER_OBJECT driver);
PDRIVER_OBJECT NewDriverObject(const std::string& service);

// One plugged device: its PDO, model and driver.
struct PnpNode {
    std::shared_ptr<ztm::UsbDevice> device;
    PDEVICE_OBJECT pdo = nullptr;
    std::string instancePath;  // "USB\VID_0E41&PID_534D\<instance>".
    std::string service;
    ztm::PnpState state = ztm::PnpState::NotPresent;
    std::vector<std::string> log;               // PnP and power IRPs sent.
    int powerState = 1;                         // Last PoSetPowerState device state.
    std::atomic<bool> removeWhenClosed{false};  // Also read by the thread closing the last file.
    std::atomic<bool> gone{false};              // Surprise-removed or unplugged.
    // Bus driver's per-device data (usb/bus.cpp).
    std::shared_ptr<void> bus;
};
// The last file on pdo (still referenced by the caller) was closed; the
// PnP manager may now finish a surprise removal.
void OnLastFileClosed(PDEVICE_OBJECT pdo);
// Null once the node has gone.
PnpNode* NodeOfPdo(PDEVICE_OBJECT pdo);
void ForgetNodeOfPdo(PDEVICE_OBJECT pdo);
// Admits a new file naming device: checks it may be opened (not deleted,
// not in a removal, not gone, exclusivity) and counts the file, atomically
// with BeginRemoval. STATUS_SUCCESS, STATUS_NO_SUCH_DEVICE,
// STATUS_DELETE_PENDING or STATUS_ACCESS_DENIED.
NTSTATUS AdmitOpen(PDEVICE_OBJECT device);
// Orderly removal of a PDO's stack: false (a veto) while files are open on
// it, else further opens fail until EndRemoval (the removal was cancelled).
bool BeginRemoval(PDEVICE_OBJECT pdo);
void EndRemoval(PDEVICE_OBJECT pdo);
// Whether the node of pdo waits for its last file to finish a removal.
bool RemovesWhenClosed(PDEVICE_OBJECT pdo);
// Runs whenUnused (at PASSIVE_LEVEL, without any lock of the I/O manager
// held) once driver has no device object left, deleted or not: now when it
// has none, else on the thread that frees the last one. A later call for
// the same driver replaces an earlier one that has not run; CancelWhenUnused
// drops it.
void CallWhenDriverUnused(PDRIVER_OBJECT driver, std::function<void()> whenUnused);
void CancelWhenUnused(PDRIVER_OBJECT driver);
void RecordPowerState(PDEVICE_OBJECT device, DEVICE_POWER_STATE state);

// Device interfaces (io/iomgr.cpp).
void DisableInterfacesOf(PnpNode* node, bool gone);
PDEVICE_OBJECT FindInterfaceTarget(const std::string& userPath, bool* disabled);
std::vector<ztm::DeviceInterfaceInfo> ListInterfaces();
void ResetIoManager();

// --- IRPs --------------------------------------------------------------------
// Sends a new IRP to device and waits for it (PASSIVE_LEVEL); set fills
// the first stack location. Returns the final status; *information gets
// IoStatus.Information.
NTSTATUS SendSynchronousIrp(PDEVICE_OBJECT device, const std::function<void(PIO_STACK_LOCATION)>& set,
                            ULONG_PTR* information = nullptr);
PIRP AllocateIrpInternal(CCHAR stackSize, bool counted);
void FreeIrpInternal(PIRP irp);

// The I/O manager's record of an IRP it built for a caller
// (IRP::HostIrp).
struct IoRequest {
    std::mutex lock;
    std::condition_variable done;
    bool completed = false;
    bool userRequest = false;  // From DeviceIoControl (user mode).
    void* outBuffer = nullptr;
    ULONG outLength = 0;
    ULONG method = METHOD_BUFFERED;
    PKEVENT event = nullptr;  // IoBuild*Request: the caller's event.
    PIO_STATUS_BLOCK iosb = nullptr;
    IO_STATUS_BLOCK result = {};
    bool freeOnCompletion = false;  // IoBuild*Request IRPs are freed by the I/O manager.
    void* systemBuffer = nullptr;   // Owned (METHOD_BUFFERED copy).
    PMDL mdl = nullptr;             // Owned (direct I/O).
    uintptr_t thread = 0;           // Issuing thread (CancelIo).
};

// --- USB bus -----------------------------------------------------------------
NTSTATUS BusDispatchInternal(PDEVICE_OBJECT pdo, PIRP irp);
NTSTATUS BusDispatchPnp(PDEVICE_OBJECT pdo, PIRP irp);
NTSTATUS BusDispatchPower(PDEVICE_OBJECT pdo, PIRP irp);
void BusAttach(PnpNode* node);
void BusDeviceGone(PnpNode* node);
// Waits until the node's transfers have all completed (the device is
// detached, so they end at once), so that the node can go.
void BusDrain(PnpNode* node);

// --- Registry ------------------------------------------------------------------
// "\Registry\Machine\X" -> "HKEY_LOCAL_MACHINE\X"; "" when not a machine path.
std::string MachineRegistryPath(const std::string& kernelPath);
HANDLE OpenRegistryPath(const std::string& machinePath);  // A kernel key handle.
std::string ToUtf8(const WCHAR* text, size_t units);
std::string ToUtf8(PCUNICODE_STRING text);
std::u16string ToUtf16(const std::string& text);
// Allocates a UNICODE_STRING buffer from counted paged pool.
NTSTATUS MakeUnicodeString(const std::string& text, PUNICODE_STRING out, ULONG tag, bool injectable = true);
std::string Lower(std::string text);

// --- Kernel facade helpers (defined where the state lives) ------------------------
std::vector<ztm::PoolTagStats> PoolSnapshot();
uint64_t PoolLiveBlocks(ULONG tag);
void PoolFailAllocation(uint32_t nth);
uint64_t PoolUntagged();
uint32_t ViolationCount();
std::vector<std::string> ViolationList();
void ClearViolationList();
std::shared_ptr<ztm::DeviceFile> OpenDeviceFile(const std::string& path, uint32_t access, uint32_t share,
                                                uint32_t* error);

// --- Threads -------------------------------------------------------------------
// A host token for the calling thread (never 0).
uintptr_t ThreadToken();

}  // namespace ztk
