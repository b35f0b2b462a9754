// ZtKSDrvIO (Win32 caller; user mode, both builds): the device command
// set's requests as kernel-streaming property requests.

#include "ztksdrvio.h"

#include <windows.h>

#include <cstring>
#include <new>

#include "ztdmwire.h"
#include "ztkmsgclient.h"

namespace {

const char kFailureTrace[] = "Failed in ZtKSDrvIO - initialization not OK or buffers invalid.\n";

using ztdmwire::Get32;
using ztdmwire::Put32;

struct CodeId {
    uint32_t code;
    uint32_t id;
};
const CodeId kPropertyIds[] = {
    {0x222010, 0}, {0x222020, 1}, {0x222040, 2}, {0x222044, 3}, {0x22200C, 4},
};

}  // namespace

bool ZtKSDrvIO::PropertyIdOf(uint32_t code, uint32_t* id)
{
    for (const CodeId& entry : kPropertyIds)
        if (entry.code == code) {
            *id = entry.id;
            return true;
        }
    return false;
}

ZtKSDrvIO::ZtKSDrvIO() : ZtKSFilterIO(255, kFailureTrace)
{
    Construct(nullptr);
}

ZtKSDrvIO::ZtKSDrvIO(const char* name) : ZtKSFilterIO(255, kFailureTrace)
{
    Construct(name);
}

void ZtKSDrvIO::Construct(const char* name)
{
    fRequestCapacity = fRequestSize = kZtKSCmdRequestSize;
    fReplyCapacity = fReplySize = kZtKSCmdReplySize;
    fpRequest = new (std::nothrow) uint8_t[fRequestCapacity];
    fpReply = new (std::nothrow) uint8_t[fReplyCapacity];
    if (name)
        SetLinkName(name);
}

ZtKSDrvIO::~ZtKSDrvIO()
{
    delete[] fpRequest;
    delete[] fpReply;
}

bool ZtKSDrvIO::Send(uint8_t* request, uint32_t requestSize, uint8_t* reply, uint32_t replySize, uint32_t* returned)
{
    return SendProperty(KSPROPSETID_ZtDeviceCommand, request, requestSize, reply, replySize, returned);
}

// A request of the 544-byte form with id, the payload length word and
// length bytes of payload (none when payload is null), and a 524-byte
// reply sent as the driver expects it (payload zero, word A 512).
bool ZtKSDrvIO::SendSmall(uint32_t id, const uint8_t* payload, uint32_t length, uint8_t* reply)
{
    uint8_t request[kZtKSCmdRequestSize];
    std::memset(request, 0, sizeof(request));
    std::memset(reply, 0, kZtKSCmdReplySize);
    Put32(request + 16, id);
    Put32(request + kZtKSCmdLengthWord, length);
    if (payload)
        std::memcpy(request + kZtKSCmdPayload, payload, length);
    Put32(reply + kZtKSCmdWordA, kZtKSCmdPayloadLimit);
    uint32_t returned = 0;
    return Send(request, sizeof(request), reply, kZtKSCmdReplySize, &returned);
}

bool ZtKSDrvIO::Exchange(uint32_t code, uint8_t* buffer, uint32_t* length)
{
    uint32_t id = 0;
    if (!buffer || !length || *length == 0 || *length > kZtKSCmdPayloadLimit || !PropertyIdOf(code, &id))
        return false;
    uint8_t reply[kZtKSCmdReplySize];
    if (!SendSmall(id, buffer, *length, reply))
        return false;
    const uint32_t answered = Get32(reply + kZtKSCmdWordB);
    if (answered > *length)
        return false;
    *length = answered;
    if (answered)
        std::memcpy(buffer, reply, answered);
    return true;
}

// A driver may take a plain command without answering it: word A then
// keeps the 512 it was sent with. That is a success with nothing
// answered, so that the command layer reads no answer out of the request.
bool ZtKSDrvIO::FixedExchange(uint32_t code, const uint8_t* in, uint8_t* out, uint32_t length, uint32_t* answered)
{
    uint32_t id = 0;
    if (!in || !out || !answered || length == 0 || length > kZtKSCmdPayloadLimit || !PropertyIdOf(code, &id))
        return false;
    uint8_t reply[kZtKSCmdReplySize];
    if (!SendSmall(id, in, length, reply))
        return false;
    *answered = 0;
    if (Get32(reply + kZtKSCmdWordA) == length) {
        std::memcpy(out, reply, length);
        *answered = length;
    }
    return true;
}

bool ZtKSDrvIO::ExchangeFixed(uint32_t code, uint8_t* buffer, uint32_t length)
{
    uint32_t answered = 0;
    return FixedExchange(code, buffer, buffer, length, &answered);
}

bool ZtKSDrvIO::ExchangeSeparate(uint32_t code, const uint8_t* in, uint8_t* out, uint32_t length)
{
    uint32_t answered = 0;
    return FixedExchange(code, in, out, length, &answered);
}

bool ZtKSDrvIO::ExchangeLarge(uint32_t code, const uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t outLength)
{
    uint32_t id = 0;
    if (!PropertyIdOf(code, &id) || !in || !out || inLength == 0)
        return false;
    // The grown buffers keep spare room past the header: refuse lengths
    // whose sizes would wrap.
    const uint32_t requestGrowth = kZtKSCmdRequestSize + kZtKSCmdRequestSpare;
    const uint32_t replyGrowth = kZtKSCmdReplySize + kZtKSCmdRequestSpare;
    if (inLength > 0xFFFFFFFFu - requestGrowth || outLength > 0xFFFFFFFFu - replyGrowth)
        return false;

    // The buffers may be freed and grown below, and the driver writes the
    // reply into them: one large exchange at a time, from preparing the
    // request to copying the answer out.
    ZtDMLock hold(fLargeLock);
    if (fpRequest && fpReply) {
        if (inLength <= kZtKSCmdPayloadLimit) {
            std::memset(fpRequest, 0, fRequestCapacity);
            fRequestSize = kZtKSCmdRequestSize;
            Put32(fpRequest + 16, id);
            Put32(fpRequest + kZtKSCmdLengthWord, inLength);
            std::memcpy(fpRequest + kZtKSCmdPayload, in, inLength);
        } else {
            fRequestSize = inLength + kZtKSCmdRequestSize;
            if (fRequestSize > fRequestCapacity) {
                delete[] fpRequest;
                fRequestCapacity = inLength + requestGrowth;
                fpRequest = new (std::nothrow) uint8_t[fRequestCapacity];
            }
            if (fpRequest) {
                std::memset(fpRequest, 0, fRequestSize);
                Put32(fpRequest + 16, id);
                Put32(fpRequest + kZtKSCmdLengthWord, inLength);
                std::memcpy(fpRequest + kZtKSCmdRequestSize, in, inLength);
            }
        }
        if (outLength > kZtKSCmdPayloadLimit) {
            fReplySize = outLength + kZtKSCmdReplySize;
            if (fReplySize > fReplyCapacity) {
                delete[] fpReply;
                fReplyCapacity = outLength + replyGrowth;
                fpReply = new (std::nothrow) uint8_t[fReplyCapacity];
            }
        } else {
            fReplySize = kZtKSCmdReplySize;
        }
        if (fpReply)
            std::memset(fpReply, 0, fReplySize);
    }
    if (!fpRequest || !fpReply)
        return false;
    uint32_t returned = 0;
    if (!Send(fpRequest, fRequestSize, fpReply, fReplySize, &returned))
        return false;
    const uint32_t answerAt = outLength > kZtKSCmdPayloadLimit ? uint32_t(kZtKSCmdReplySize) : 0u;
    std::memcpy(out, fpReply + answerAt, outLength);
    return true;
}

bool ZtKSDrvIO::SendRaw8(const uint8_t data[8])
{
    if (!data)
        return false;
    uint8_t reply[kZtKSCmdReplySize];
    return SendSmall(0, data, 8, reply);
}

bool ZtKSDrvIO::SendCode(uint32_t code)
{
    uint32_t id = 0;
    if (!PropertyIdOf(code, &id))
        return false;
    uint8_t reply[kZtKSCmdReplySize];
    return SendSmall(id, nullptr, kZtKSCmdPayloadLimit, reply);
}
