// ztspfactorysubserviceimpl.h: ZtSPFactorySubServiceImpl, one
// signal-processing instance of the maker's kernel-streaming driver, made
// by ZtSPFactoryServiceImpl (user mode, both builds). Every operation sends
// one operation record of group 3 (ztspfactorywire.h) over a driver link of
// its own; a request fails when the link does, the answer is incomplete or
// its status is not 0. Deleting it tells the driver to destroy the
// instance (group 1).
//
// Threads: no lock; the owner serialises its calls. Requests build their
// record and answer on the stack, Upload its buffers on the heap.
#ifndef ZTSPFACTORYSUBSERVICEIMPL_H
#define ZTSPFACTORYSUBSERVICEIMPL_H

#include <cstdint>

#include "ztdeviceservices.h"
#include "ztkmsgclient.h"
#include "ztsp_dmz.h"

enum : uint32_t {
    // An upload block is the instance id and the data, within the link's
    // limit for message 11.
    kZtSPUploadLimit = kZtKMsgLargeLimit - 4,
};

class ZtSPFactorySubServiceImpl : public ZtKMsgClient, public ZtSPFactorySubService {
public:
    // Copies the name (up to 127 characters) and the set and looks the
    // device up.
    ZtSPFactorySubServiceImpl(uint32_t instanceId, const char* name, const GUID& propertySet);
    // Asks the driver to destroy the instance.
    ~ZtSPFactorySubServiceImpl() override;

    // Once per instance until Close: 0 without a request when created
    // already. values: 16 words. kZtDMErrLinkNotFound; kZtDMErrBadArgument
    // for null values; kZtDMErrFailed when the driver refuses.
    uint32_t Create(const uint32_t* values) override;
    // Clears the answer values; 0, kZtDMErrLinkNotFound or
    // kZtDMErrOperationFailed.
    uint32_t Close() override;
    // A word below 0x2500000 is repacked from its four bytes (most
    // significant first: major, tens, units, build); a larger one is taken
    // as a packed version. 0 when not found or failed.
    ZtVersion GetVersion() override;
    // The driver's result word; 1 when not created or failed.
    uint32_t SendOp2(uint32_t a, uint32_t b) override;
    // At most kZtSPUploadLimit bytes. 0; kZtDMErrLinkNotFound;
    // kZtDMErrOperationFailed when longer, for null data with a length, or
    // when the upload fails; kZtDMErrNoMemory.
    uint32_t Upload(const uint8_t* data, uint32_t length) override;
    uint32_t SendOp5(uint32_t a) override;
    // Null out: kZtDMErrBadArgument; *out null and kZtDMErrLinkNotFound
    // when not found.
    uint32_t GetDMZ(ZtSP_DMZ** out) override;
    // out: 8 bytes. kZtDMErrLinkNotFound when not found or out is null.
    uint32_t Get8Bytes(uint32_t a, uint8_t* out) override;
    uint32_t SendOp7() override;
    // A further instance request (group 2): 0, or kZtDMErrFailed.
    uint32_t SendGroup2();

    uint32_t InstanceId() const { return fInstanceId; }

private:
    // One record of group with operation, the args and the argument of
    // operation 8; answer: kZtKMsgReplySize bytes, status preset to 1.
    bool SendOp(uint32_t group, uint32_t operation, const uint32_t* args, uint32_t count, uint32_t op8Argument,
                uint8_t* answer);

    uint32_t fInstanceId;
    char fName[128];
    GUID fPropertySet;
    bool fInitialised;
    ZtSP_DMZ fDMZ;
};

#endif  // ZTSPFACTORYSUBSERVICEIMPL_H
