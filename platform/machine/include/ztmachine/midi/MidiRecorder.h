// ztmachine/midi/MidiRecorder.h (host only): a MIDI peer that records every
// block with its times; its records are guarded and may be read from any
// thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "ztmachine/midi/MidiPeer.h"

namespace ztm {

// Records every block with its wire times and the time it was handed over,
// to check chunking and pacing; optionally passes it on to another peer.
class MidiRecorder : public MidiPeer {
public:
    struct Entry {
        MidiBlock block;
        uint64_t receivedUs = 0;  // MidiNowUs() when the block was handed to the peer
    };
    // next: Borrowed by shared ownership; may be null.
    explicit MidiRecorder(std::shared_ptr<MidiPeer> next = nullptr);
    void Receive(const MidiBlock& block, MidiSink& replies) override;
    std::vector<Entry> Entries() const;
    // Every byte received, in order.
    std::vector<uint8_t> Bytes() const;
    bool WaitForBlocks(size_t count, uint32_t timeoutMs) const;
    bool WaitForBytes(size_t count, uint32_t timeoutMs) const;
    void Clear();

private:
    std::shared_ptr<MidiPeer> fNext;
    mutable std::mutex fLock;
    mutable std::condition_variable fChanged;
    std::vector<Entry> fEntries;  // Guarded by fLock.
    size_t fByteCount = 0;        // Guarded by fLock.
};

}  // namespace ztm
