// ZtOCDriver.h (kernel): the ztoc driver object: driver entry, the
// registry parameter and adding a device for each guitar USB interface.
// Threads: entry points on system threads at PASSIVE_LEVEL; AddDevice calls
// are serialised by the PnP manager (the unit counter needs no lock).
#pragma once

#include "../kit/KitDriver.h"

class ZtOCDriver : public kit::Driver {
public:
    ZtOCDriver() = default;
    ~ZtOCDriver() override = default;

    // IRQL: PASSIVE_LEVEL. Creates the driver object, sets the entries and
    // loads the parameter.
    static NTSTATUS InstallDispatchTable(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);

    // The loaded ztoc driver's parameter; false when none is loaded.
    static bool LoadedParameter(ULONG* value);

    NTSTATUS LoadParameters(PUNICODE_STRING registryPath) override;
    NTSTATUS AddDevice(PDEVICE_OBJECT pdo) override;

    ULONG Parameter() const { return fParameter; }
    ULONG NextUnit() const { return fUnitCounter; }

private:
    ULONG fUnitCounter = 0;  // The number of the next device object.
    ULONG fParameter = 0;    // REG_DWORD "occtl"; nothing uses it.
};

// The image's entry point.
extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);
