// ztmachine/midi/MessagePeer.h (host only): a simulated MIDI device that
// works in whole messages and records them; its records are guarded and
// may be read from any thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "ztmachine/midi/MidiMessageAssembler.h"
#include "ztmachine/midi/MidiPeer.h"

namespace ztm {

// One complete message as a peer saw it.
struct MidiMessageRecord {
    std::vector<uint8_t> bytes;
    uint64_t endUs = 0;  // wire end time of the block that completed it
};

// A peer that works in whole messages and records each one. Subclasses
// answer in OnMessage.
class MessagePeer : public MidiPeer {
public:
    void Receive(const MidiBlock& block, MidiSink& replies) override;
    std::vector<MidiMessageRecord> Messages() const;
    // Waits until at least count messages arrived or timeoutMs passed;
    // true when they did.
    bool WaitForMessages(size_t count, uint32_t timeoutMs) const;
    void ClearMessages();

protected:
    virtual void OnMessage(const std::vector<uint8_t>& message, MidiSink& replies) = 0;

private:
    mutable std::mutex fLock;
    mutable std::condition_variable fChanged;
    MidiMessageAssembler fAssembler;           // Wire thread only.
    std::vector<MidiMessageRecord> fMessages;  // Guarded by fLock.
};

}  // namespace ztm
