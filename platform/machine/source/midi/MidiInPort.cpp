// MidiInPort.cpp (host only): the machine side of a MIDI input port.
#include "ztmachine/midi/MidiInPort.h"
#include "ztmachine/midi/MidiClock.h"

#include <algorithm>

namespace ztm {

MidiInPort::MidiInPort(MidiPortId id, const MidiPortInfo& info) : fId(id), fInfo(info) {}

bool MidiInPort::Removed() const
{
    std::lock_guard<std::mutex> hold(fLock);
    return fRemoved;
}

bool MidiInPort::Send(const std::vector<uint8_t>& bytes)
{
    if (bytes.empty())
        return false;
    Receiver receiver;
    uint64_t end = 0;
    {
        std::lock_guard<std::mutex> hold(fLock);
        // Nothing is sent while the port is removed or has no receiver.
        if (fRemoved || !fReceiver)
            return false;
        receiver = fReceiver;
        // Bytes queue behind earlier sends on the same wire. Example: now 1000 and wire free at
        // 1500, so three bytes start at 1500 and end at 1500 + 3 * kMidiByteTimeUs.
        const uint64_t start = std::max(MidiNowUs(), fWireFreeUs);
        end = start + bytes.size() * kMidiByteTimeUs;
        fWireFreeUs = end;
    }
    // The receiver runs outside the lock with the end time. The wire time stays reserved even if
    // the receiver returns false.
    return receiver(bytes, end);
}

void MidiInPort::SetReceiver(Receiver receiver)
{
    std::lock_guard<std::mutex> hold(fLock);
    fReceiver = std::move(receiver);
}

bool MidiInPort::TryOpen()
{
    std::lock_guard<std::mutex> hold(fLock);
    // Only one opener at a time; later calls fail until ReleaseOpen.
    if (fOpen)
        return false;
    fOpen = true;
    return true;
}

void MidiInPort::ReleaseOpen()
{
    std::lock_guard<std::mutex> hold(fLock);
    fOpen = false;
}

uint32_t MidiInPort::OpenResult() const
{
    std::lock_guard<std::mutex> hold(fLock);
    return fOpenResult;
}

bool MidiInPort::FillsBuffers() const
{
    std::lock_guard<std::mutex> hold(fLock);
    return fFill;
}

uint64_t MidiInPort::DroppedBytes() const
{
    std::lock_guard<std::mutex> hold(fLock);
    return fDropped;
}

void MidiInPort::AddDropped(uint64_t count)
{
    std::lock_guard<std::mutex> hold(fLock);
    // Accumulates across calls; nothing here resets it.
    fDropped += count;
}

}  // namespace ztm
