// MessagePeer.cpp (host only): a MIDI peer that records whole messages.
#include "ztmachine/midi/MessagePeer.h"

#include <chrono>

namespace ztm {

namespace {

std::chrono::steady_clock::time_point Deadline(uint32_t timeoutMs)
{
    // An absolute deadline, so spurious wakeups inside wait_until do not stretch the total wait.
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
}

}  // namespace

void MessagePeer::Receive(const MidiBlock& block, MidiSink& replies)
{
    std::vector<std::vector<uint8_t>> messages;
    // The assembler keeps partial messages across blocks. Every message completed by this block is
    // stamped with the block's endUs.
    fAssembler.Feed(block.bytes, messages);
    for (const std::vector<uint8_t>& message : messages) {
        {
            std::lock_guard<std::mutex> hold(fLock);
            fMessages.push_back({message, block.endUs});
        }
        fChanged.notify_all();
        // Called after the lock is released, so OnMessage may call Messages or ClearMessages.
        OnMessage(message, replies);
    }
}

std::vector<MidiMessageRecord> MessagePeer::Messages() const
{
    std::lock_guard<std::mutex> hold(fLock);
    return fMessages;
}

bool MessagePeer::WaitForMessages(size_t count, uint32_t timeoutMs) const
{
    std::unique_lock<std::mutex> hold(fLock);
    // True at once if count messages already exist. False if the deadline passes first.
    return fChanged.wait_until(hold, Deadline(timeoutMs), [&] { return fMessages.size() >= count; });
}

void MessagePeer::ClearMessages()
{
    std::lock_guard<std::mutex> hold(fLock);
    fMessages.clear();
}

}  // namespace ztm
