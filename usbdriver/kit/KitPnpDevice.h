// KitPnpDevice.h (kernel): the base of a plug-and-play function device.
//
// The object lives in its device object's extension (see StorageFor). The
// kit's dispatcher sends every request here; Dispatch counts it as
// outstanding, runs the plug-and-play and power state machine and calls the
// virtual operations below. Operations that own their request (Create,
// Close, Cleanup, DeviceControl, SystemControl, QueryCapabilities,
// DefaultPnp, DefaultPower) end it through CompleteRequest, PassDown or
// ForwardPower, which drop it from the count first; the state operations
// (StartDevice, StopDevice, RemoveDevice, SurpriseRemoval, OnPowerUp,
// OnPowerDown) only do the device's work and return a status: the kit
// forwards and completes those requests itself.
//
// Policies: removal (after SurpriseRemoval, which a removal without one
// also calls first) closes the request gate and waits for every
// outstanding request before RemoveDevice runs, so nothing the device frees
// there is still in use by a request; requests arriving after that fail
// with STATUS_DELETE_PENDING. Device power requests are handled (down:
// OnPowerDown before the request goes down; up: OnPowerUp after the lower
// drivers have powered up); system power requests are passed down.
//
// Threads: plug-and-play and power requests at PASSIVE_LEVEL, serialised
// by the system; other requests at PASSIVE_LEVEL on the callers' threads,
// concurrently with those. The request gate is interlocked.
#pragma once

#include "KitSync.h"

namespace kit {

enum class PnpState { Added, Started, Stopped, SurpriseRemoved, Removed };

class PnpDevice : public PoolObject {
public:
    // interfaceGuid may be null (no device interface). The registration's
    // outcome is ConstructionStatus().
    PnpDevice(PDEVICE_OBJECT fdo, PDEVICE_OBJECT pdo, const GUID* interfaceGuid);
    virtual ~PnpDevice();
    PnpDevice(const PnpDevice&) = delete;
    PnpDevice& operator=(const PnpDevice&) = delete;

    NTSTATUS ConstructionStatus() const { return fConstructionStatus; }

    // Device-extension bytes that hold an object of objectSize bytes.
    static ULONG ExtensionSizeFor(SIZE_T objectSize);
    // Where to construct the object in fdo's extension.
    static void* StorageFor(PDEVICE_OBJECT fdo);
    // Records the constructed object so the dispatcher finds it.
    static void Bind(PDEVICE_OBJECT fdo, PnpDevice* device);
    static PnpDevice* FromDeviceObject(PDEVICE_OBJECT fdo);

    // IRQL: PASSIVE_LEVEL (<= DISPATCH_LEVEL for power requests of a
    // non-pageable device). Every request of the device comes here.
    NTSTATUS Dispatch(PIRP irp);

    // Virtual operations, in slot order.
    virtual NTSTATUS Create(PIRP irp);
    virtual NTSTATUS Close(PIRP irp);
    virtual NTSTATUS DeviceControl(PIRP irp);
    virtual NTSTATUS SystemControl(PIRP irp);
    virtual NTSTATUS StartDevice(PIRP irp);
    virtual NTSTATUS StopDevice(PIRP irp);
    virtual NTSTATUS RemoveDevice(PIRP irp);
    virtual NTSTATUS QueryCapabilities(PIRP irp);
    virtual NTSTATUS SurpriseRemoval(PIRP irp);
    virtual NTSTATUS DefaultPnp(PIRP irp);
    virtual NTSTATUS DefaultPower(PIRP irp);
    virtual NTSTATUS OnPowerUp(PIRP irp);
    virtual NTSTATUS OnPowerDown(PIRP irp);
    // The last handle of a file object was closed.
    virtual NTSTATUS Cleanup(PIRP irp);

    PnpState State() const { return fState; }
    DEVICE_POWER_STATE PowerState() const { return fPowerState; }
    void SetPowerState(DEVICE_POWER_STATE state) { fPowerState = state; }
    PDEVICE_OBJECT Fdo() const { return fFdo; }
    PDEVICE_OBJECT Pdo() const { return fPdo; }

protected:
    // The device object requests are passed down to (set once attached).
    void SetLowerDevice(PDEVICE_OBJECT lower) { fLower = lower; }
    PDEVICE_OBJECT LowerDevice() const { return fLower; }

    // Each drops the request from the outstanding count first.
    NTSTATUS CompleteRequest(PIRP irp, NTSTATUS status, ULONG_PTR information);
    NTSTATUS PassDown(PIRP irp);      // Skips our stack location.
    NTSTATUS ForwardPower(PIRP irp);  // PoStartNextPowerIrp, copy, PoCallDriver.
    // Drops a request from the outstanding count without ending it (for
    // handlers that hand it on by their own means).
    void ReleaseRequest() { fRequests.Release(); }

private:
    NTSTATUS DispatchPnp(PIRP irp);
    NTSTATUS DispatchPower(PIRP irp);
    // Sends irp down and waits for the lower drivers to finish it; the IRP
    // is ours again afterwards. IRQL: PASSIVE_LEVEL.
    NTSTATUS ForwardAndWait(PIRP irp, bool power);
    void SetInterfaceState(bool enabled);

    PDEVICE_OBJECT fFdo;              // Borrowed; holds this in its extension.
    PDEVICE_OBJECT fPdo;              // Borrowed; the bus's.
    PDEVICE_OBJECT fLower = nullptr;  // Borrowed; attached by the derived class.
    UNICODE_STRING fInterfaceName;    // Buffer owned (the I/O manager's, freed with RtlFreeUnicodeString).
    bool fInterfaceEnabled = false;
    NTSTATUS fConstructionStatus = STATUS_SUCCESS;
    PnpState fState = PnpState::Added;
    DEVICE_POWER_STATE fPowerState = PowerDeviceD0;
    RequestGate fRequests;  // Outstanding requests; closed at removal.
};

}  // namespace kit
