// ZtSPFactorySubServiceImpl (user mode, both builds): one
// signal-processing instance of the maker's kernel-streaming driver.

#include "ztspfactorysubserviceimpl.h"

#include <cstring>
#include <memory>
#include <new>

#include "ztservicename.h"
#include "ztspfactorywire.h"

namespace {

const uint32_t kVersionPacked = 0x2500000;  // Words from here on are packed versions.
const uint32_t kOp2Failed = 1;

}  // namespace

ZtSPFactorySubServiceImpl::ZtSPFactorySubServiceImpl(uint32_t instanceId, const char* name, const GUID& propertySet)
    : fInstanceId(instanceId), fPropertySet(propertySet), fInitialised(false)
{
    ZtCopyServiceName(fName, sizeof(fName), name);
    // fInitialised is set only here, so a failed lookup is never retried for this object. The
    // methods that check the flag refuse from then on.
    fInitialised = SetLinkName(fName, fPropertySet);
}

ZtSPFactorySubServiceImpl::~ZtSPFactorySubServiceImpl()
{
    uint8_t answer[kZtKMsgReplySize];
    // The destroy record carries fInstanceId with operation 0 and no arguments. Its result is
    // ignored, since a destructor cannot report it.
    SendOp(kZtSPGroupDestroy, 0, nullptr, 0, 0, answer);
}

bool ZtSPFactorySubServiceImpl::SendOp(uint32_t group, uint32_t operation, const uint32_t* args, uint32_t count,
                                       uint32_t op8Argument, uint8_t* answer)
{
    uint8_t record[kZtSPRecordSize];
    // Every record from this object carries fInstanceId, which is how the driver tells its
    // instances apart.
    ZtSPMakeRecord(record, group, operation, fInstanceId, args, count, op8Argument);
    uint32_t status = 1;
    return ZtSPSendRecord(*this, record, answer, &status);
}

uint32_t ZtSPFactorySubServiceImpl::Create(const uint32_t* values)
{
    if (!fInitialised)
        return kZtDMErrLinkNotFound;
    if (!values)
        return kZtDMErrBadArgument;
    // A nonzero first answer value marks the instance as created. Close clears it so that Create
    // may send again.
    if (fDMZ.GetValue(0) != 0)
        return kZtDMOK;
    // The values are cleared before the send, so a failed create leaves all thirteen values at 0.
    fDMZ.Clear();
    uint8_t answer[kZtKMsgReplySize];
    if (!SendOp(kZtSPGroupOperation, kZtSPOpCreate, values, kZtSPArgumentCount, 0, answer))
        return kZtDMErrFailed;
    // Value i is read 4 bytes apart from the data offset, so value 12 comes from kZtKMsgReplyData
    // + 48.
    for (uint8_t i = 0; i < kZtSPAnswerCount; ++i)
        fDMZ.SetValue(i, ztdmwire::Get32(answer + kZtKMsgReplyData + 4 * i));
    return kZtDMOK;
}

uint32_t ZtSPFactorySubServiceImpl::Close()
{
    if (!fInitialised)
        return kZtDMErrLinkNotFound;
    // The values are cleared before the send, so even a failed close lets a later Create run
    // again.
    fDMZ.Clear();
    uint8_t answer[kZtKMsgReplySize];
    return SendOp(kZtSPGroupOperation, kZtSPOpClose, nullptr, 0, 0, answer) ? kZtDMOK : kZtDMErrOperationFailed;
}

ZtVersion ZtSPFactorySubServiceImpl::GetVersion()
{
    uint32_t word = 0;
    uint8_t answer[kZtKMsgReplySize];
    if (fInitialised && SendOp(kZtSPGroupOperation, kZtSPOpVersion, nullptr, 0, 0, answer))
        word = ztdmwire::Get32(answer);
    // For example, 0x01020304 is below kVersionPacked and becomes Set(1, 2, 3, 4, 0).
    if (word >= kVersionPacked)
        return ZtVersion(word);
    ZtVersion version;
    version.Set(uint8_t(word >> 24), uint8_t(word >> 16), uint8_t(word >> 8), uint8_t(word), 0);
    return version;
}

uint32_t ZtSPFactorySubServiceImpl::SendOp2(uint32_t a, uint32_t b)
{
    // A zero first value means Create has not succeeded since the last Close.
    if (!fInitialised || fDMZ.GetValue(0) == 0)
        return kOp2Failed;
    const uint32_t args[2] = {a, b};
    uint8_t answer[kZtKMsgReplySize];
    if (!SendOp(kZtSPGroupOperation, kZtSPOp2, args, 2, 0, answer))
        return kOp2Failed;
    return ztdmwire::Get32(answer);
}

uint32_t ZtSPFactorySubServiceImpl::Upload(const uint8_t* data, uint32_t length)
{
    if (!fInitialised)
        return kZtDMErrLinkNotFound;
    // The block is the id and the data: a length the link cannot take is
    // refused before length + 4 is formed, so it never wraps.
    if (length > kZtSPUploadLimit || (!data && length))
        return kZtDMErrOperationFailed;
    // Both buffers live on the heap and unique_ptr frees them on every return. The reply uses the
    // larger upload reply size, not kZtKMsgReplySize.
    std::unique_ptr<uint8_t[]> reply(new (std::nothrow) uint8_t[kZtKMsgUploadReplySize]);
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[length + 4]);
    if (!reply || !block)
        return kZtDMErrNoMemory;
    // The block is the instance id word followed by the data. For example, 10 data bytes give a
    // 14-byte block.
    ztdmwire::Put32(block.get(), fInstanceId);
    // The copy is skipped for zero length, so a null data pointer is never passed to memcpy.
    if (length)
        std::memcpy(block.get() + 4, data, length);
    return UploadData(block.get(), length + 4, reply.get()) ? kZtDMOK : kZtDMErrOperationFailed;
}

uint32_t ZtSPFactorySubServiceImpl::SendOp5(uint32_t a)
{
    uint8_t answer[kZtKMsgReplySize];
    // The single argument a is passed by address as a one-word argument array.
    return SendOp(kZtSPGroupOperation, kZtSPOp5, &a, 1, 0, answer) ? kZtDMOK : kZtDMErrOperationFailed;
}

uint32_t ZtSPFactorySubServiceImpl::GetDMZ(ZtSP_DMZ** out)
{
    if (!out)
        return kZtDMErrBadArgument;
    *out = nullptr;
    if (!fInitialised)
        return kZtDMErrLinkNotFound;
    *out = &fDMZ;
    return kZtDMOK;
}

uint32_t ZtSPFactorySubServiceImpl::Get8Bytes(uint32_t a, uint8_t* out)
{
    if (!fInitialised || !out)
        return kZtDMErrLinkNotFound;
    uint8_t answer[kZtKMsgReplySize];
    // Operation 8 carries its argument at record offset +4, not in the sixteen argument words.
    if (!SendOp(kZtSPGroupOperation, kZtSPOp8, nullptr, 0, a, answer))
        return kZtDMErrOperationFailed;
    // The eight bytes are copied raw from the data offset, with no byte-order conversion.
    std::memcpy(out, answer + kZtKMsgReplyData, 8);
    return kZtDMOK;
}

uint32_t ZtSPFactorySubServiceImpl::SendOp7()
{
    uint8_t answer[kZtKMsgReplySize];
    // This is sent without checking fInitialised, so a missing device shows up only as
    // kZtDMErrOperationFailed.
    return SendOp(kZtSPGroupOperation, kZtSPOp7, nullptr, 0, 0, answer) ? kZtDMOK : kZtDMErrOperationFailed;
}

uint32_t ZtSPFactorySubServiceImpl::SendGroup2()
{
    uint8_t answer[kZtKMsgReplySize];
    // This sends a group 2 record with operation 0. Failure maps to kZtDMErrFailed rather than
    // kZtDMErrOperationFailed, as the group 3 calls use.
    return SendOp(kZtSPGroupRequest, 0, nullptr, 0, 0, answer) ? kZtDMOK : kZtDMErrFailed;
}
