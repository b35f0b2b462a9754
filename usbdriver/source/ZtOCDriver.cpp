// ZtOCDriver.cpp (kernel): driver entry, the registry parameter and
// AddDevice.
#include "ZtOCDriver.h"

#include "../kit/KitRegistry.h"
#include "ZtOCDevice.h"

namespace {
// The majors the driver serves. Cleanup is among them so that closing the
// last handle of a file object ends its blocked reads.
const UCHAR kMajors[] = {IRP_MJ_CREATE, IRP_MJ_CLOSE,          IRP_MJ_CLEANUP, IRP_MJ_DEVICE_CONTROL,
                         IRP_MJ_POWER,  IRP_MJ_SYSTEM_CONTROL, IRP_MJ_PNP};
}  // namespace

// IRQL: PASSIVE_LEVEL. The pool type is chosen before the first
// allocation: the no-execute pool on kernels that have it.
extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath)
{
    kit::ChooseNonPagedPoolType();
    return ZtOCDriver::InstallDispatchTable(driverObject, registryPath);
}

// IRQL: PASSIVE_LEVEL.
NTSTATUS ZtOCDriver::InstallDispatchTable(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath)
{
    ZtOCDriver* driver = new ZtOCDriver;
    if (!driver)
        return STATUS_INSUFFICIENT_RESOURCES;
    const NTSTATUS status = driver->Install(driverObject, registryPath, kMajors, sizeof(kMajors));
    if (!NT_SUCCESS(status))
        delete driver;  // The image is not kept loaded: nothing unloads it.
    return status;
}

bool ZtOCDriver::LoadedParameter(ULONG* value)
{
    // The only driver this image installs is a ZtOCDriver.
    const ZtOCDriver* driver = static_cast<ZtOCDriver*>(kit::Driver::Instance());
    if (!driver || !value)
        return false;
    *value = driver->fParameter;
    return true;
}

// IRQL: PASSIVE_LEVEL.
NTSTATUS ZtOCDriver::LoadParameters(PUNICODE_STRING registryPath)
{
    kit::RegistryKey key;
    if (registryPath && NT_SUCCESS(key.Open(*registryPath, "Parameters", KEY_READ))) {
        fParameter = 0;
        key.QueryDword("occtl", &fParameter);  // A missing value leaves 0.
        key.Close();
    }
    fUnitCounter = 0;
    return STATUS_SUCCESS;
}

// IRQL: PASSIVE_LEVEL.
NTSTATUS ZtOCDriver::AddDevice(PDEVICE_OBJECT pdo)
{
    // Not exclusive: user mode keeps a reading handle and an aborting
    // handle open on the device at once.
    PDEVICE_OBJECT fdo = nullptr;
    NTSTATUS status =
        CreateDeviceObject("ZOrcadine", fUnitCounter, sizeof(ZtOCDevice), FILE_DEVICE_UNKNOWN, 0, false, &fdo);
    if (!NT_SUCCESS(status) || !fdo)
        return STATUS_INSUFFICIENT_RESOURCES;
    fdo->Flags |= DO_DIRECT_IO | DO_POWER_PAGABLE;

    ZtOCDevice* device = new (kit::PnpDevice::StorageFor(fdo)) ZtOCDevice(fdo, pdo, fUnitCounter);
    status = device->ConstructionStatus();
    if (NT_SUCCESS(status) && !device->Usb()->TopOfStack())
        status = STATUS_NO_SUCH_DEVICE;  // Could not attach to the PDO.
    if (!NT_SUCCESS(status)) {
        device->~ZtOCDevice();
        IoDeleteDevice(fdo);
        return status;
    }
    kit::PnpDevice::Bind(fdo, device);

    ++fUnitCounter;
    POWER_STATE state;
    state.DeviceState = PowerDeviceD0;
    PoSetPowerState(fdo, DevicePowerState, state);
    device->SetPowerState(PowerDeviceD0);
    fdo->Flags &= ~DO_DEVICE_INITIALIZING;
    return status;
}
