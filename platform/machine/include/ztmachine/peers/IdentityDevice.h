// ztmachine/peers/IdentityDevice.h (host only): a simulated MIDI device that
// answers the universal identity request.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "ztmachine/midi/MessagePeer.h"
#include "ztmachine/midi/MidiIdentity.h"

namespace ztm {

// A device that answers the universal identity request addressed to its
// device id or to all (7F) with its identity reply.
class IdentityDevice : public MessagePeer {
public:
    explicit IdentityDevice(const MidiIdentity& identity);
    MidiIdentity Identity() const;
    void SetIdentity(const MidiIdentity& identity);
    // Answers with these bytes instead (empty: the identity's reply).
    void SetReplyOverride(const std::vector<uint8_t>& reply);
    // A silent device receives but never answers.
    void SetSilent(bool silent);
    uint32_t IdentityRequestCount() const;

protected:
    void OnMessage(const std::vector<uint8_t>& message, MidiSink& replies) override;
    // Answers an identity request; false when silent.
    bool AnswerIdentity(MidiSink& replies);

private:
    mutable std::mutex fIdLock;
    MidiIdentity fIdentity;          // Guarded by fIdLock.
    std::vector<uint8_t> fOverride;  // Guarded by fIdLock.
    bool fSilent = false;            // Guarded by fIdLock.
    uint32_t fRequests = 0;          // Guarded by fIdLock.
};

}  // namespace ztm
