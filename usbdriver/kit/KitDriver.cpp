// KitDriver.cpp (kernel): driver entry glue and the kit's dispatcher.
#include "KitDriver.h"

namespace kit {

namespace {
// The one driver instance. A plain pointer: the kernel runs no static
// constructors for a driver image.
Driver* gInstance;
}  // namespace

// Returns gInstance, which is null before Install, after an Install that failed, and once the
// instance's destructor has run.
Driver* Driver::Instance()
{
    return gInstance;
}

Driver::~Driver()
{
    // Clears the pointer only when this object is the installed one, so deleting some other Driver
    // leaves the installed instance in place.
    if (gInstance == this)
        gInstance = nullptr;
}

// IRQL: PASSIVE_LEVEL.
NTSTATUS Driver::Install(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath, const UCHAR* majors, ULONG count)
{
    if (!driverObject)
        return STATUS_INVALID_PARAMETER;
    fDriverObject = driverObject;
    // The instance is set before anything can fail, and every failure path below clears it again.
    gInstance = this;
    // UNICODE_STRING Length counts bytes, so a 40-byte path reserves 20 characters; a null path
    // reserves none.
    const USHORT units = registryPath ? USHORT(registryPath->Length / sizeof(WCHAR)) : 0;
    if (!fRegistryPath.Reserve(units, PagedPool)) {
        gInstance = nullptr;
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    if (registryPath)
        fRegistryPath.Append(*registryPath);

    // Major codes above IRP_MJ_MAXIMUM_FUNCTION are skipped because they would index past
    // MajorFunction.
    for (ULONG i = 0; i < count; ++i)
        if (majors[i] <= IRP_MJ_MAXIMUM_FUNCTION)
            driverObject->MajorFunction[majors[i]] = DispatchEntry;
    driverObject->DriverExtension->AddDevice = AddDeviceEntry;
    driverObject->DriverUnload = UnloadEntry;

    const NTSTATUS status = LoadParameters(fRegistryPath.Get());
    // The dispatch entries stay set after a failure, but with no instance they complete requests
    // with STATUS_NO_SUCH_DEVICE.
    if (!NT_SUCCESS(status))
        gInstance = nullptr;
    return status;
}

NTSTATUS Driver::LoadParameters(PUNICODE_STRING)
{
    return STATUS_SUCCESS;
}
void Driver::Unload() {}
NTSTATUS Driver::AddDevice(PDEVICE_OBJECT)
{
    return STATUS_NOT_SUPPORTED;
}

// IRQL: PASSIVE_LEVEL.
NTSTATUS Driver::DispatchFilter(PDEVICE_OBJECT device, PIRP irp)
{
    PnpDevice* pnp = PnpDevice::FromDeviceObject(device);
    if (!pnp) {
        PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
        // A power request must start the next power request before it is completed, even when it
        // is refused.
        if (stack->MajorFunction == IRP_MJ_POWER)
            PoStartNextPowerIrp(irp);
        irp->IoStatus.Status = STATUS_NO_SUCH_DEVICE;
        irp->IoStatus.Information = 0;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_NO_SUCH_DEVICE;
    }
    return pnp->Dispatch(irp);
}

// IRQL: PASSIVE_LEVEL.
NTSTATUS Driver::CreateDeviceObject(const char* baseName, ULONG unit, SIZE_T objectSize, ULONG deviceType,
                                    ULONG characteristics, bool exclusive, PDEVICE_OBJECT* device)
{
    if (!device || !fDriverObject)
        return STATUS_INVALID_PARAMETER;
    *device = nullptr;
    OwnedUnicode name;
    // Any failing step gives STATUS_INSUFFICIENT_RESOURCES; base "ztoc" with unit 0 gives
    // \Device\ztoc0.
    if (!name.Reserve(64) || !name.AppendAscii("\\Device\\") || !name.AppendAscii(baseName) ||
        !name.AppendDecimal(unit))
        return STATUS_INSUFFICIENT_RESOURCES;
    // The extension holds PnpDevice's header in front of the object, so its size is larger than
    // objectSize.
    return IoCreateDevice(fDriverObject, PnpDevice::ExtensionSizeFor(objectSize), name.Get(), deviceType,
                          characteristics, exclusive ? TRUE : FALSE, device);
}

NTSTATUS Driver::DispatchEntry(PDEVICE_OBJECT device, PIRP irp)
{
    // The kernel passes these static entries no context, so they reach the driver through
    // gInstance.
    Driver* driver = gInstance;
    if (!driver) {
        irp->IoStatus.Status = STATUS_NO_SUCH_DEVICE;
        irp->IoStatus.Information = 0;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_NO_SUCH_DEVICE;
    }
    return driver->DispatchFilter(device, irp);
}

NTSTATUS Driver::AddDeviceEntry(PDRIVER_OBJECT, PDEVICE_OBJECT pdo)
{
    Driver* driver = gInstance;
    return driver ? driver->AddDevice(pdo) : STATUS_NO_SUCH_DEVICE;
}

VOID Driver::UnloadEntry(PDRIVER_OBJECT)
{
    Driver* driver = gInstance;
    if (driver) {
        driver->Unload();
        // Unload runs first; the delete then clears gInstance through the destructor.
        delete driver;
    }
}

}  // namespace kit
