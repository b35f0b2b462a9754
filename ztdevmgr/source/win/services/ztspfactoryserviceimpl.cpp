// ZtSPFactoryServiceImpl (user mode, both builds): creation of
// signal-processing instances in the maker's kernel-streaming driver.

#include "ztspfactoryserviceimpl.h"

#include <new>

#include "ztservicename.h"
#include "ztspfactorysubserviceimpl.h"
#include "ztspfactorywire.h"

ZtSPFactoryServiceImpl::ZtSPFactoryServiceImpl(const char* name, const GUID& propertySet)
    : fPropertySet(propertySet), fInitialised(false)
{
    // The name is copied before EnsureInit because the lookup works from fName, not from the
    // caller's pointer.
    ZtCopyServiceName(fName, sizeof(fName), name);
    EnsureInit();
}

ZtSPFactoryServiceImpl::~ZtSPFactoryServiceImpl()
{
    Release();
}

uint32_t ZtSPFactoryServiceImpl::EnsureInit()
{
    // A failed lookup leaves fInitialised false, so every later EnsureInit or Create calls
    // SetLinkName again.
    if (!fInitialised)
        fInitialised = SetLinkName(fName, fPropertySet);
    return fInitialised ? kZtDMOK : kZtDMErrLinkNotFound;
}

uint32_t ZtSPFactoryServiceImpl::Create(ZtSPFactorySubService** out)
{
    const uint32_t init = EnsureInit();
    if (init != kZtDMOK)
        return init;
    // The link check comes first, so with no device a null out still gives kZtDMErrLinkNotFound.
    if (!out)
        return kZtDMErrBadArgument;
    uint8_t record[kZtSPRecordSize];
    ZtSPMakeRecord(record, kZtSPGroupCreate, 0, 0, nullptr, 0, 0);
    uint8_t answer[kZtKMsgReplySize];
    // ZtSPSendRecord overwrites this value and never leaves 0 after a failed send, so only a
    // complete success reaches the id read below.
    uint32_t status = 1;
    ZtSPSendRecord(*this, record, answer, &status);
    *out = nullptr;
    if (status == kZtSPStatusRefused)
        return kZtDMErrInstanceRefused;
    if (status != 0)
        return kZtDMErrFailed;
    // The driver's new instance id sits at the reply's data offset. It is handed to the instance,
    // which puts it into every record it sends later.
    const uint32_t id = ztdmwire::Get32(answer + kZtKMsgReplyData);
    ZtSPFactorySubServiceImpl* instance = new (std::nothrow) ZtSPFactorySubServiceImpl(id, fName, fPropertySet);
    if (!instance)
        return kZtDMErrFailed;
    *out = instance;
    return kZtDMOK;
}

void ZtSPFactoryServiceImpl::Release()
{
    CloseLinkDevice();
    // Clearing the flag after the handle is closed makes the next EnsureInit or Create look the
    // device up again.
    fInitialised = false;
}
