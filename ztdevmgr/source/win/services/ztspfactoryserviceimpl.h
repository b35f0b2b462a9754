// ztspfactoryserviceimpl.h: ZtSPFactoryServiceImpl, the signal-processing
// factory (service 7) of the devices on the maker's kernel-streaming
// driver (user mode, both builds). It asks the driver for an instance
// (operation record of group 0, ztspfactorywire.h) and hands the caller a
// ZtSPFactorySubServiceImpl for it.
//
// Threads: no lock; the owner serialises its calls. Each request builds its
// record and answer on the stack.
#ifndef ZTSPFACTORYSERVICEIMPL_H
#define ZTSPFACTORYSERVICEIMPL_H

#include <cstdint>

#include "ztdeviceservices.h"
#include "ztkmsgclient.h"

class ZtSPFactoryServiceImpl : public ZtKMsgClient, public ZtSPFactoryService {
public:
    // Copies the name (up to 127 characters) and the set; EnsureInit.
    ZtSPFactoryServiceImpl(const char* name, const GUID& propertySet);
    // Release.
    ~ZtSPFactoryServiceImpl() override;

    // Looks the device up when not yet found: 0, or kZtDMErrLinkNotFound.
    uint32_t EnsureInit();
    // *out: a new instance the caller owns, or null. 0;
    // kZtDMErrLinkNotFound; kZtDMErrBadArgument for a null out;
    // kZtDMErrInstanceRefused when the driver answers status 4;
    // kZtDMErrFailed for any other refusal, an incomplete answer or no
    // memory.
    uint32_t Create(ZtSPFactorySubService** out) override;
    // The owner's release: closes the filter's handle and drops the
    // initialisation, so the next Create looks the device up again.
    void Release();

protected:
    void OnLinkEvent() override {}
    void OnLinkWake() override {}

private:
    char fName[128];
    GUID fPropertySet;
    bool fInitialised;
};

#endif  // ZTSPFACTORYSERVICEIMPL_H
