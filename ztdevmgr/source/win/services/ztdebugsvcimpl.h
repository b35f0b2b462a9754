// ztdebugsvcimpl.h: ZtDebugSvcImpl, the debug channel (service 9) to the
// maker's kernel-streaming driver (user mode, both builds).
//
// The caller sends blocks of at most 512 bytes (link message 7); the driver
// hands its blocks over in a 512-byte buffer shared over the service's own
// driver link:
//   +0 u32 block length, from +4 the block.
// Each data event passes the block to the callback, its length limited to
// the bytes behind the length word (508), then clears the buffer, also when
// the service is not open or has no callback.
//
// Threads: Open, Close, Send and CloseLink come from the owner's thread,
// which serialises them; the callback runs on the link thread. fOpen is
// shared through the interlocked functions and fCallback under
// fCallbackLock; Close stops the link thread before it drops the callback,
// so no callback runs after Close has returned.
#ifndef ZTDEBUGSVCIMPL_H
#define ZTDEBUGSVCIMPL_H

#include <cstdint>

#include "ztdeviceservices.h"
#include "ztdmcriticalsection.h"
#include "ztkmsgclient.h"

enum : uint32_t {
    kZtDebugBufferSize = 512,
    kZtDebugBlockAt = 4,      // Offset of the block in the shared buffer.
    kZtDebugSendLimit = 512,  // Bytes a Send takes at most.
};

class ZtDebugSvcImpl : public ZtKMsgClient, public ZtDebugService {
public:
    // Copies the name (up to 127 characters) and the set; looks the device
    // up.
    ZtDebugSvcImpl(const char* name, const GUID& propertySet);
    // Close and CloseLink.
    ~ZtDebugSvcImpl() override;

    // Looks the device up again when it was not found, sets up and enables
    // the link and installs callback. 0; kZtDMErrLinkNotFound when the
    // device is not found; kZtDMErrOpenFailed when the link or the enabling
    // failed (the callback is then not installed).
    uint32_t Open(ZtDebugServiceCallback callback) override;
    // Disables and closes the link and drops the callback. 0, or
    // kZtDMErrLinkNotFound when the device was never found.
    uint32_t Close() override;
    // One block of at most 512 bytes; length 0 succeeds without a request.
    // kZtDMErrLinkNotFound when not enabled, for null data, above 512 bytes
    // or when the request fails.
    uint32_t Send(const uint8_t* data, uint32_t length) override;
    // Closes the link (the owner's release); the driver forgets the
    // enabling with it, so the next Open enables again.
    void CloseLink();

protected:
    void OnLinkEvent() override;
    void OnLinkWake() override {}

private:
    char fName[128];
    GUID fPropertySet;
    ZtDebugServiceCallback fCallback;  // Guarded by fCallbackLock.
    bool fInitialised;
    bool fLinkOpen;
    bool fEnabled;
    int32_t fOpen;  // Interlocked: blocks reach the callback only while set.
    uint32_t fBufferAddress;
    uint32_t fBufferSize;
    ZtDMCriticalSection fCallbackLock;
};

#endif  // ZTDEBUGSVCIMPL_H
