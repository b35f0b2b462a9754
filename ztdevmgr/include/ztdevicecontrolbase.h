// ztdevicecontrolbase.h: ZtDeviceControlBase, the base of every device
// controller (user mode, both builds): a table of the services the
// controller built, indexed by service id (ztdeviceservices.h), with a use
// count per service.
//
// A derived controller fills fServices in its constructor and deletes the
// entries in its destructor; services are never made or freed on acquire
// and release. IsServiceSupported decides which entries are handed out.
// Derived controllers may wrap AcquireService/ReleaseService to open and
// close a driver link on first use and last release.
//
// Threads: acquire and release come from the editor's thread (through a
// description), construction and destruction from the device manager's
// monitor thread or the thread that enumerates. fLock guards the table
// look-up and fUseCounts only; it is never held while calling a service.
// IsServiceSupported is called before fLock is taken.
#ifndef ZTDEVICECONTROLBASE_H
#define ZTDEVICECONTROLBASE_H

#include <cstdint>

#include "ztdeviceservices.h"
#include "ztdmcriticalsection.h"

class ZtDeviceControlBase {
public:
    ZtDeviceControlBase();
    // Deletes the lock; the services are the derived class's to delete.
    virtual ~ZtDeviceControlBase();

    // Base: false.
    virtual bool IsServiceSupported(uint32_t serviceId);
    // Unsupported (by the virtual IsServiceSupported), an id of 12 or more
    // or an empty table entry: null and kZtDMErrServiceUnavailable, counts
    // untouched. Else the entry, its use count raised, and 0. The code goes
    // through result when result is not null.
    virtual ZtBaseService* AcquireService(uint32_t serviceId, uint32_t* result);
    // Lowers the id's use count, never below 0. Always 0.
    virtual uint32_t ReleaseService(uint32_t serviceId);
    // Base: kZtDMErrNotImplemented, text untouched.
    virtual uint32_t GetSerialNumberText(char* text);

    // How often the service is acquired and not yet released; 0 for an id
    // of 12 or more.
    int32_t GetUseCount(uint32_t serviceId);

protected:
    ZtDMCriticalSection fLock;
    ZtBaseService* fServices[kZtServiceSlots];  // Owned by the derived class; null where none.
    int32_t fUseCounts[kZtServiceSlots];        // Guarded by fLock; never below 0.

private:
    ZtDeviceControlBase(const ZtDeviceControlBase&) = delete;
    ZtDeviceControlBase& operator=(const ZtDeviceControlBase&) = delete;
};

#endif  // ZTDEVICECONTROLBASE_H
