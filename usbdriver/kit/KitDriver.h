// KitDriver.h (kernel): the base of a WDM driver object.
//
// One instance per loaded driver, created by the driver's entry point from
// non-paged pool and deleted at unload. Install copies the registry path,
// routes the dispatch entries the driver serves to the kit's dispatcher
// and calls the LoadParameters hook. The dispatcher hands each request to
// the PnpDevice that lives in the target device object's extension.
// Threads: entry points on system threads at PASSIVE_LEVEL.
#pragma once

#include "KitPnpDevice.h"
#include "KitString.h"

namespace kit {

class Driver : public PoolObject {
public:
    Driver() = default;
    virtual ~Driver();
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    // The installed driver, or null before Install and after unload.
    static Driver* Instance();

    // IRQL: PASSIVE_LEVEL. Becomes the instance, copies registryPath
    // (paged pool), sets the dispatch entries for the majors listed in
    // majors (count entries) plus AddDevice and DriverUnload, then calls
    // LoadParameters and returns its status. On failure the caller deletes
    // this object (the instance is cleared).
    NTSTATUS Install(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath, const UCHAR* majors, ULONG count);

    // Virtual operations, in slot order (after the destructor).
    virtual NTSTATUS LoadParameters(PUNICODE_STRING registryPath);
    virtual void Unload();
    virtual NTSTATUS AddDevice(PDEVICE_OBJECT pdo);
    // Every request of every device passes here first.
    virtual NTSTATUS DispatchFilter(PDEVICE_OBJECT device, PIRP irp);

    PDRIVER_OBJECT DriverObject() const { return fDriverObject; }
    UNICODE_STRING* RegistryPath() { return fRegistryPath.Get(); }

    // IRQL: PASSIVE_LEVEL. Creates a device object named \Device\<base><unit>
    // whose extension holds an object of objectSize bytes.
    NTSTATUS CreateDeviceObject(const char* baseName, ULONG unit, SIZE_T objectSize, ULONG deviceType,
                                ULONG characteristics, bool exclusive, PDEVICE_OBJECT* device);

private:
    static NTSTATUS DispatchEntry(PDEVICE_OBJECT device, PIRP irp);
    static NTSTATUS AddDeviceEntry(PDRIVER_OBJECT driverObject, PDEVICE_OBJECT pdo);
    static VOID UnloadEntry(PDRIVER_OBJECT driverObject);

    PDRIVER_OBJECT fDriverObject = nullptr;  // Borrowed; the I/O manager's.
    OwnedUnicode fRegistryPath;              // NUL-terminated copy, paged pool.
};

}  // namespace kit
