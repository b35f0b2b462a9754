// ztspfactorywire.h: the operation record that the signal-processing
// factory and its instances send to the maker's kernel-streaming driver as
// the payload of link message 8 (user mode, both builds).
//
// 84 bytes, u32 little-endian, bytes not named zero:
//   +0 group (kZtSPGroup...), +4 argument of operation 8, +12 operation of
//   group 3 (kZtSPOp...), +16 instance id (groups 1 to 3), +20 sixteen
//   argument words.
// Answer (the link's 2084-byte reply): +0 result word (version, operation
// 2), +32 status (0 success), +36 instance id (group 0), the thirteen
// values of operation 0, or the eight bytes of operation 8.
#ifndef ZTSPFACTORYWIRE_H
#define ZTSPFACTORYWIRE_H

#include <cstdint>
#include <cstring>

#include "ztdmwire.h"
#include "ztkmsgclient.h"

enum : uint32_t {
    kZtSPRecordSize = 84,
    kZtSPArgumentCount = 16,
    kZtSPAnswerCount = 13,
    kZtSPGroupCreate = 0,
    kZtSPGroupDestroy = 1,
    kZtSPGroupRequest = 2,
    kZtSPGroupOperation = 3,
    kZtSPOpCreate = 0,
    kZtSPOpClose = 1,
    kZtSPOp2 = 2,
    kZtSPOpVersion = 3,
    kZtSPOp5 = 5,
    kZtSPOp7 = 7,
    kZtSPOp8 = 8,
    kZtSPStatusRefused = 4,  // The driver creates no more instances.
};

// Fills record (kZtSPRecordSize bytes); args: count words (at most 16).
inline void ZtSPMakeRecord(uint8_t* record, uint32_t group, uint32_t operation, uint32_t instanceId,
                           const uint32_t* args, uint32_t count, uint32_t op8Argument)
{
    std::memset(record, 0, kZtSPRecordSize);
    ztdmwire::Put32(record + 0, group);
    ztdmwire::Put32(record + 4, op8Argument);
    ztdmwire::Put32(record + 12, operation);
    ztdmwire::Put32(record + 16, instanceId);
    for (uint32_t i = 0; i < count && i < kZtSPArgumentCount; ++i)
        ztdmwire::Put32(record + 20 + 4 * i, args[i]);
}

// Sends record with the link's request (message 8). answer:
// kZtKMsgReplySize bytes. *status: the answer's status; when the request
// failed, never 0 (an incomplete answer's status is not trusted).
inline bool ZtSPSendRecord(ZtKMsgClient& link, const uint8_t* record, uint8_t* answer, uint32_t* status)
{
    std::memset(answer, 0, kZtKMsgReplySize);
    ztdmwire::Put32(answer + kZtKMsgReplyStatus, 1);
    const bool ok = link.SendRequest(record, kZtSPRecordSize, answer);
    *status = ztdmwire::Get32(answer + kZtKMsgReplyStatus);
    if (!ok && *status == 0)
        *status = 1;
    return ok;
}

#endif  // ZTSPFACTORYWIRE_H
