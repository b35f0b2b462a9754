// ZtDeviceDescription: a device's record and its controller pointers
// (user mode, both builds).

#include "ztdevicedescription.h"

#include <cstring>

#include "ztdmresults.h"
#include "ztmodels.h"

namespace {

// Copies at most kMaxText characters and always terminates, so each field must hold kMaxText + 1
// bytes; a null text stores an empty string, and one of kMaxText + 5 characters keeps only its
// first kMaxText.
void CopyText(char* field, const char* text)
{
    size_t length = text ? strlen(text) : 0;
    if (length > ZtDeviceDescription::kMaxText)
        length = ZtDeviceDescription::kMaxText;
    if (length)
        memcpy(field, text, length);
    field[length] = 0;
}

}  // namespace

ZtDeviceDescription::ZtDeviceDescription()
    : fVendorId(0), fProductId(0), fModelId(kZtModelNone), fDriverVersion(0), fServiceUseCount(0)
{
    fName[0] = 0;
    fDevicePath[0] = 0;
}

ZtDeviceDescription::~ZtDeviceDescription()
{
    // Pinned first, as the members would go in reverse order anyway; the
    // shared counter deletes a controller held by both exactly once.
    fServiceController = ZtDevSmartPtr<ZtDeviceControlBase>();
    fController = ZtDevSmartPtr<ZtDeviceControlBase>();
}

bool ZtDeviceDescription::HasController()
{
    ZtDMLock hold(fLock);
    return fController.Get() != nullptr;
}

void ZtDeviceDescription::SetController(ZtDeviceControlBase* controller)
{
    ZtDMLock hold(fLock);
    // Handing back the controller already held changes nothing; wrapping it again would start a
    // second counter for it.
    if (controller && controller == fController.Get())
        return;
    if (controller && controller == fServiceController.Get()) {
        // The pinned controller comes back: share its counter, never start
        // a second one (that would delete it twice).
        fController = fServiceController;
        return;
    }
    // A null controller just empties fController; a pinned service controller keeps its own share
    // until its services are released.
    fController = ZtDevSmartPtr<ZtDeviceControlBase>(controller, true);
}

bool ZtDeviceDescription::IsServiceSupported(uint32_t serviceId)
{
    ZtDMLock hold(fLock);
    return fController && fController->IsServiceSupported(serviceId);
}

ZtBaseService* ZtDeviceDescription::AcquireService(uint32_t serviceId, uint32_t* result)
{
    ZtDMLock hold(fLock);
    uint32_t code = kZtDMErrFailed;
    ZtBaseService* service = nullptr;
    if (!fController) {
        code = kZtDMErrNoController;
    } else {
        // The first acquire pins the current controller with a count of 1, so a controller
        // replaced later stays alive while its services are out.
        if (!fServiceController) {
            fServiceController = fController;
            ZtDMInterlockedExchange(&fServiceUseCount, 1);
        } else {
            ZtDMInterlockedIncrement(&fServiceUseCount);
        }
        // Services always come from the pinned controller, so they are released to the controller
        // that handed them out even after fController changes.
        service = fServiceController->AcquireService(serviceId, &code);
        if (!service || ZtDMFailed(code)) {
            // Nothing was handed out that a release would return.
            service = nullptr;
            if (!ZtDMFailed(code))
                code = kZtDMErrServiceUnavailable;
            DropServiceUse();
        }
    }
    if (result)
        *result = code;
    return service;
}

uint32_t ZtDeviceDescription::ReleaseService(uint32_t serviceId)
{
    ZtDMLock hold(fLock);
    if (!fServiceController)
        return kZtDMErrNoController;
    const uint32_t code = fServiceController->ReleaseService(serviceId);
    // Only a successful release lowers the count; after a failed one the pin stays.
    if (!ZtDMFailed(code))
        DropServiceUse();
    return code;
}

// Callers hold fLock. With two services out, the count goes 2 to 1 and the pin stays; the next
// drop reaches 0 and unpins. A count below 1 is reset to 0.
void ZtDeviceDescription::DropServiceUse()
{
    if (ZtDMInterlockedDecrement(&fServiceUseCount) < 1) {
        fServiceController = ZtDevSmartPtr<ZtDeviceControlBase>();
        ZtDMInterlockedExchange(&fServiceUseCount, 0);
    }
}

void ZtDeviceDescription::SetName(const char* text)
{
    CopyText(fName, text);
}

void ZtDeviceDescription::SetDevicePath(const char* text)
{
    CopyText(fDevicePath, text);
}

int32_t ZtDeviceDescription::GetServiceUseCount()
{
    // Read without fLock, so it may change before the caller uses it.
    return ZtDMInterlockedRead(&fServiceUseCount);
}

ZtDeviceControlBase* ZtDeviceDescription::GetController()
{
    ZtDMLock hold(fLock);
    return fController.Get();
}

ZtDeviceControlBase* ZtDeviceDescription::GetServiceController()
{
    ZtDMLock hold(fLock);
    return fServiceController.Get();
}
