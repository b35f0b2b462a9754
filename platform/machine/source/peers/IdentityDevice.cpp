// IdentityDevice.cpp (host only): a MIDI device that answers identity requests.
#include "ztmachine/peers/IdentityDevice.h"

namespace ztm {

IdentityDevice::IdentityDevice(const MidiIdentity& identity) : fIdentity(identity) {}

MidiIdentity IdentityDevice::Identity() const
{
    std::lock_guard<std::mutex> hold(fIdLock);
    return fIdentity;
}

void IdentityDevice::SetIdentity(const MidiIdentity& identity)
{
    std::lock_guard<std::mutex> hold(fIdLock);
    fIdentity = identity;
}

void IdentityDevice::SetReplyOverride(const std::vector<uint8_t>& reply)
{
    std::lock_guard<std::mutex> hold(fIdLock);
    fOverride = reply;
}

void IdentityDevice::SetSilent(bool silent)
{
    std::lock_guard<std::mutex> hold(fIdLock);
    fSilent = silent;
}

uint32_t IdentityDevice::IdentityRequestCount() const
{
    std::lock_guard<std::mutex> hold(fIdLock);
    return fRequests;
}

bool IdentityDevice::AnswerIdentity(MidiSink& replies)
{
    std::vector<uint8_t> reply;
    {
        std::lock_guard<std::mutex> hold(fIdLock);
        if (fSilent)
            return false;
        // A non-empty override is sent in place of the identity's own reply.
        reply = fOverride.empty() ? fIdentity.Reply() : fOverride;
    }
    // The reply is sent outside the lock; a silent device returns false without sending anything.
    replies.Send(reply);
    return true;
}

void IdentityDevice::OnMessage(const std::vector<uint8_t>& message, MidiSink& replies)
{
    uint8_t channel = 0;
    if (!IsIdentityRequest(message, &channel))
        return;
    {
        std::lock_guard<std::mutex> hold(fIdLock);
        // Every identity request is counted, including ones addressed to another device and ones
        // that get no answer while silent.
        ++fRequests;
        // Only the MIDI all-call id 0x7F or this device's own id is answered.
        if (channel != 0x7F && channel != fIdentity.deviceId)
            return;
    }
    AnswerIdentity(replies);
}

}  // namespace ztm
