// ztdevicedescription.h: ZtDeviceDescription, the device manager's record
// of one of the maker's USB devices (user mode, both builds): name, USB
// ids, device path, model id, driver version, and the controller that
// hands out the device's services.
//
// A description outlives its device's presence: an unplug drops only the
// present controller (fController). The controller that services were
// handed out from stays pinned in fServiceController until the last of
// them is released, so a service held across an unplug stays usable, and
// further acquires go to that same controller until then.
//
// Threads: the device manager (monitor thread, enumerating thread) writes
// the public fields once, before the description is announced, and swaps
// controllers with SetController; the MIDI bridge acquires and releases
// services on the editor's thread. fLock serialises SetController,
// HasController, IsServiceSupported, AcquireService and ReleaseService on
// one description, so a controller is never swapped under an acquire or
// release. Lock order: the manager lock before fLock; a controller's own
// lock after it.
#ifndef ZTDEVICEDESCRIPTION_H
#define ZTDEVICEDESCRIPTION_H

#include <cstdint>

#include "ztdevicecontrolbase.h"
#include "ztdevsmartptr.h"
#include "ztdmcriticalsection.h"
#include "ztversion.h"

class ZtDeviceDescription {
public:
    // Name and path hold at most this many characters and a terminator.
    static const uint32_t kMaxText = 254;

    ZtDeviceDescription();
    // Lets go of fServiceController, then fController: a controller held by
    // both is deleted once.
    virtual ~ZtDeviceDescription();

    // Whether a controller is present (the device is plugged in and one
    // could be made).
    virtual bool HasController();
    // Replaces the present controller (null: none). controller is owned
    // from here on. The previous one is deleted at once unless services
    // acquired from it are still held. Passing the controller already
    // present, or the one still pinned by held services, re-uses it.
    virtual void SetController(ZtDeviceControlBase* controller);
    // false without a controller, else the controller's answer.
    virtual bool IsServiceSupported(uint32_t serviceId);
    // The service from the pinned controller (pinning the present one when
    // none is held), or null. Codes: 0; kZtDMErrNoController when no
    // controller is present; the controller's code otherwise. A failed
    // acquire returns null and leaves the use count and pinning as they
    // were. The code goes through result when result is not null.
    virtual ZtBaseService* AcquireService(uint32_t serviceId, uint32_t* result);
    // Releases through the pinned controller; the last release unpins it
    // (deleting it when it has been replaced). kZtDMErrNoController when
    // nothing is pinned; a failure code of the controller leaves the count.
    virtual uint32_t ReleaseService(uint32_t serviceId);

    // Copy text into fName / fDevicePath, cut at kMaxText characters; null
    // gives an empty text.
    void SetName(const char* text);
    void SetDevicePath(const char* text);

    // Services handed out and not yet released.
    int32_t GetServiceUseCount();
    // Diagnostics: the present and the pinned controller (borrowed; valid
    // while the caller keeps the device manager from swapping them).
    ZtDeviceControlBase* GetController();
    ZtDeviceControlBase* GetServiceController();

    char fName[kMaxText + 2];  // Description text from SetupAPI.
    uint16_t fVendorId;        // 0x0E41 for every listed description.
    uint16_t fProductId;
    char fDevicePath[kMaxText + 2];  // Interface path; compared without case.
    uint32_t fModelId;               // kZtModelNone until set.
    ZtVersion fDriverVersion;        // 0 until set; ZtVersion::kUnknown when not found.

private:
    ZtDeviceDescription(const ZtDeviceDescription&) = delete;
    ZtDeviceDescription& operator=(const ZtDeviceDescription&) = delete;

    // Caller holds fLock. Lowers the use count; at 0 unpins.
    void DropServiceUse();

    ZtDevSmartPtr<ZtDeviceControlBase> fController;         // Guarded by fLock.
    ZtDevSmartPtr<ZtDeviceControlBase> fServiceController;  // Guarded by fLock; set while fServiceUseCount > 0.
    int32_t fServiceUseCount;                               // Changed under fLock, interlocked.
    ZtDMCriticalSection fLock;
};

#endif  // ZTDEVICEDESCRIPTION_H
