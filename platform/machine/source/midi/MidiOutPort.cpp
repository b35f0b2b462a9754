// MidiOutPort.cpp (host only): the machine side of a MIDI output port.
#include "ztmachine/midi/MidiOutPort.h"
#include "ztmachine/midi/MidiClock.h"

#include <algorithm>

namespace ztm {

namespace {

// Codes the machine answers with; the same numbers as winmm's MMRESULTs.
constexpr uint32_t kMidiErrNoDevice = 68;  // MIDIERR_NODEVICE

}  // namespace

MidiOutPort::MidiOutPort(MidiPortId id, const MidiPortInfo& info) : fId(id), fInfo(info) {}

bool MidiOutPort::Removed() const
{
    std::lock_guard<std::mutex> hold(fLock);
    return fRemoved;
}

std::shared_ptr<MidiPeer> MidiOutPort::Peer() const
{
    std::lock_guard<std::mutex> hold(fLock);
    // Returns a shared copy, so the caller keeps the peer alive even if the port later drops it.
    return fPeer;
}

std::shared_ptr<MidiSink> MidiOutPort::Replies() const
{
    std::lock_guard<std::mutex> hold(fLock);
    return fReplies;
}

bool MidiOutPort::TryOpen()
{
    std::lock_guard<std::mutex> hold(fLock);
    if (fOpen)
        return false;
    fOpen = true;
    return true;
}

void MidiOutPort::ReleaseOpen()
{
    std::lock_guard<std::mutex> hold(fLock);
    fOpen = false;
}

uint32_t MidiOutPort::OpenResult() const
{
    std::lock_guard<std::mutex> hold(fLock);
    return fOpenResult;
}

uint32_t MidiOutPort::TakeSendFault()
{
    std::lock_guard<std::mutex> hold(fLock);
    // A removed port reports MIDIERR_NODEVICE on every call, ahead of any configured fault.
    if (fRemoved)
        return kMidiErrNoDevice;
    if (fSendFault == 0 || fSendFaultCount == 0)
        return 0;
    // A positive count counts down and the fault clears on the last call: with count 2, the first
    // call returns the fault and leaves 1, and the second returns it and clears it. A nonzero
    // count that is not positive returns the fault every time.
    if (fSendFaultCount > 0 && --fSendFaultCount == 0) {
        const uint32_t fault = fSendFault;
        fSendFault = 0;
        return fault;
    }
    return fSendFault;
}

void MidiOutPort::ReserveWire(size_t count, uint64_t* startUs, uint64_t* endUs)
{
    std::lock_guard<std::mutex> hold(fLock);
    // Starts at the later of now and the end of the previous reservation. A count of zero gives
    // start equal to end.
    const uint64_t start = std::max(MidiNowUs(), fWireFreeUs);
    fWireFreeUs = start + count * kMidiByteTimeUs;
    *startUs = start;
    *endUs = fWireFreeUs;
}

}  // namespace ztm
