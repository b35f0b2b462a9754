// ZtDeviceControlBase: service table and use counts of a device controller
// (user mode, both builds).

#include "ztdevicecontrolbase.h"

// Every slot starts empty with a use count of 0; the derived constructors fill fServices
// afterwards.
ZtDeviceControlBase::ZtDeviceControlBase()
{
    for (uint32_t i = 0; i < kZtServiceSlots; ++i) {
        fServices[i] = nullptr;
        fUseCounts[i] = 0;
    }
}

ZtDeviceControlBase::~ZtDeviceControlBase() {}

bool ZtDeviceControlBase::IsServiceSupported(uint32_t serviceId)
{
    (void)serviceId;
    // With no override nothing is supported, so AcquireService hands out no service at all.
    return false;
}

ZtBaseService* ZtDeviceControlBase::AcquireService(uint32_t serviceId, uint32_t* result)
{
    ZtBaseService* service = nullptr;
    uint32_t code = kZtDMErrServiceUnavailable;
    // The support check runs before the lock is taken; an offered service whose slot is empty, or
    // an id of kZtServiceSlots or more, still gives null and kZtDMErrServiceUnavailable without
    // counting a use.
    if (IsServiceSupported(serviceId)) {
        ZtDMLock hold(fLock);
        if (serviceId < kZtServiceSlots)
            service = fServices[serviceId];
        if (service) {
            ++fUseCounts[serviceId];
            code = kZtDMOK;
        }
    }
    // result may be null; the service, or null, is returned either way.
    if (result)
        *result = code;
    return service;
}

uint32_t ZtDeviceControlBase::ReleaseService(uint32_t serviceId)
{
    ZtDMLock hold(fLock);
    if (serviceId < kZtServiceSlots) {
        --fUseCounts[serviceId];
        // A release without a matching acquisition leaves the count at 0 instead of going
        // negative, so the next acquisition counts from 1.
        if (fUseCounts[serviceId] < 0)
            fUseCounts[serviceId] = 0;
    }
    return kZtDMOK;
}

uint32_t ZtDeviceControlBase::GetSerialNumberText(char* text)
{
    (void)text;
    return kZtDMErrNotImplemented;
}

int32_t ZtDeviceControlBase::GetUseCount(uint32_t serviceId)
{
    ZtDMLock hold(fLock);
    return serviceId < kZtServiceSlots ? fUseCounts[serviceId] : 0;
}
