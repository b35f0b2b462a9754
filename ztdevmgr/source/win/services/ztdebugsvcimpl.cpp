// ZtDebugSvcImpl (user mode, both builds): the debug channel to the maker's
// kernel-streaming driver.

#include "ztdebugsvcimpl.h"

#include <cstring>

#include "ztdminterlocked.h"
#include "ztdmwire.h"
#include "ztservicename.h"

ZtDebugSvcImpl::ZtDebugSvcImpl(const char* name, const GUID& propertySet)
    : fPropertySet(propertySet),
      fCallback(nullptr),
      fInitialised(false),
      fLinkOpen(false),
      fEnabled(false),
      fOpen(0),
      fBufferAddress(0),
      fBufferSize(0)
{
    ZtCopyServiceName(fName, sizeof(fName), name);
    fInitialised = SetLinkName(fName, fPropertySet);
}

ZtDebugSvcImpl::~ZtDebugSvcImpl()
{
    Close();
    CloseLink();
    fBufferAddress = 0;
    ZtDMLock lock(fCallbackLock);
    fCallback = nullptr;
}

uint32_t ZtDebugSvcImpl::Open(ZtDebugServiceCallback callback)
{
    if (!fInitialised)
        fInitialised = SetLinkName(fName, fPropertySet);
    if (!fInitialised)
        return kZtDMErrLinkNotFound;
    if (!fLinkOpen) {
        fBufferSize = kZtDebugBufferSize;
        fLinkOpen = InitDrvLink(&fBufferAddress, fBufferSize);
    }
    // Only a link can be enabled: an enable that a driver answers as done
    // without one would leave fEnabled set, and the next Open would skip
    // enabling the link it sets up.
    if (!fEnabled && fLinkOpen)
        fEnabled = EnableLink();
    const bool open = fLinkOpen && fEnabled;
    ZtDMInterlockedExchange(&fOpen, open ? 1 : 0);
    if (!open)
        return kZtDMErrOpenFailed;
    ZtDMLock lock(fCallbackLock);
    fCallback = callback;
    return kZtDMOK;
}

uint32_t ZtDebugSvcImpl::Close()
{
    if (!fInitialised)
        return kZtDMErrLinkNotFound;
    ZtDMInterlockedExchange(&fOpen, 0);
    if (fEnabled) {
        DisableLink();
        CloseLink();
        fEnabled = false;
    }
    ZtDMLock lock(fCallbackLock);
    fCallback = nullptr;
    return kZtDMOK;
}

uint32_t ZtDebugSvcImpl::Send(const uint8_t* data, uint32_t length)
{
    if (!fEnabled || !data || length > kZtDebugSendLimit)
        return kZtDMErrLinkNotFound;
    return SendLinkData(data, length) ? kZtDMOK : kZtDMErrLinkNotFound;
}

void ZtDebugSvcImpl::CloseLink()
{
    if (!HasLinkThread())
        return;
    // The link is gone whatever the driver answers to its closing (the link
    // thread is stopped and the handle closed), and the driver's enabling
    // went with it: the next Open sets up and enables a new link.
    CloseDrvLink();
    fLinkOpen = false;
    fEnabled = false;
    ZtDMInterlockedExchange(&fOpen, 0);
}

void ZtDebugSvcImpl::OnLinkEvent()
{
    uint8_t* buffer = SharedBuffer();
    const uint32_t size = SharedBufferSize();
    if (!buffer || size < kZtDebugBlockAt)
        return;
    if (ZtDMInterlockedRead(&fOpen)) {
        ZtDebugServiceCallback callback = nullptr;
        {
            ZtDMLock lock(fCallbackLock);
            callback = fCallback;
        }
        // The driver's length is taken only as far as the buffer goes.
        uint32_t length = ztdmwire::Get32(buffer);
        if (length > size - kZtDebugBlockAt)
            length = size - kZtDebugBlockAt;
        if (callback)
            callback(buffer + kZtDebugBlockAt, length);
    }
    std::memset(buffer, 0, size);
}
