// MidiRecorder.cpp (host only): a MIDI peer that records every block.
#include "ztmachine/midi/MidiRecorder.h"
#include "ztmachine/midi/MidiClock.h"

#include <chrono>

namespace ztm {

namespace {

std::chrono::steady_clock::time_point Deadline(uint32_t timeoutMs)
{
    // The steady clock is used so that changes to the wall clock cannot stretch or cut the wait.
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
}

}  // namespace

MidiRecorder::MidiRecorder(std::shared_ptr<MidiPeer> next) : fNext(std::move(next)) {}

void MidiRecorder::Receive(const MidiBlock& block, MidiSink& replies)
{
    {
        std::lock_guard<std::mutex> hold(fLock);
        // Each block is stored with the time it arrived.
        fEntries.push_back({block, MidiNowUs()});
        fByteCount += block.bytes.size();
    }
    // The notify comes after the lock is released, and fNext is called outside the lock, so a slow
    // next peer does not stall Entries or the waiters.
    fChanged.notify_all();
    if (fNext)
        fNext->Receive(block, replies);
}

std::vector<MidiRecorder::Entry> MidiRecorder::Entries() const
{
    std::lock_guard<std::mutex> hold(fLock);
    return fEntries;
}

std::vector<uint8_t> MidiRecorder::Bytes() const
{
    std::lock_guard<std::mutex> hold(fLock);
    std::vector<uint8_t> all;
    // Blocks are concatenated in arrival order.
    for (const Entry& e : fEntries)
        all.insert(all.end(), e.block.bytes.begin(), e.block.bytes.end());
    return all;
}

bool MidiRecorder::WaitForBlocks(size_t count, uint32_t timeoutMs) const
{
    std::unique_lock<std::mutex> hold(fLock);
    // This returns true at once if the count is already met, including a count of 0, and false if
    // the deadline passes first.
    return fChanged.wait_until(hold, Deadline(timeoutMs), [&] { return fEntries.size() >= count; });
}

bool MidiRecorder::WaitForBytes(size_t count, uint32_t timeoutMs) const
{
    std::unique_lock<std::mutex> hold(fLock);
    return fChanged.wait_until(hold, Deadline(timeoutMs), [&] { return fByteCount >= count; });
}

void MidiRecorder::Clear()
{
    std::lock_guard<std::mutex> hold(fLock);
    // Clear does not notify, so a waiter keeps waiting until the count is reached again counting
    // from zero.
    fEntries.clear();
    fByteCount = 0;
}

}  // namespace ztm
