// MidiPorts.cpp (host only): the simulated machine's MIDI port tables.
#include "ztmachine/midi/MidiPorts.h"
#include "ztmachine/midi/NullMidiSink.h"

#include <algorithm>

namespace ztm {

// The first call creates the table and every later call, from any thread, returns that same
// object, because a function-local static is initialised exactly once.
MidiPorts& MidiPorts::Get()
{
    // Never destroyed: winmm's threads may still use it at exit.
    static MidiPorts* ports = new MidiPorts;
    return *ports;
}

void MidiPorts::Reset()
{
    // Both tables are swapped out under the table lock, and then each port is marked removed under
    // its own lock, so the two locks are never held at once; anyone still holding a port's
    // shared_ptr keeps it alive and sees fRemoved set. fNextId is left alone, so ids are not
    // reused after a reset.
    std::vector<std::shared_ptr<MidiOutPort>> out;
    std::vector<std::shared_ptr<MidiInPort>> in;
    {
        std::lock_guard<std::mutex> hold(fLock);
        out.swap(fOut);
        in.swap(fIn);
    }
    for (auto& port : out) {
        std::lock_guard<std::mutex> hold(port->fLock);
        port->fRemoved = true;
    }
    for (auto& port : in) {
        std::lock_guard<std::mutex> hold(port->fLock);
        port->fRemoved = true;
    }
}

MidiPortPair MidiPorts::AddPortPair(const MidiPortInfo& info, std::shared_ptr<MidiPeer> peer)
{
    std::lock_guard<std::mutex> hold(fLock);
    // The output takes the lower id and the input the next one: with fNextId at 5, out gets 5, in
    // gets 6 and fNextId ends at 7.
    auto out = std::make_shared<MidiOutPort>(fNextId++, info);
    auto in = std::make_shared<MidiInPort>(fNextId++, info);
    out->fPeer = std::move(peer);
    // The output's reply sink is the new input port, so whatever its peer sends back arrives on
    // that input.
    out->fReplies = in;
    fOut.push_back(out);
    fIn.push_back(in);
    return {out->Id(), in->Id()};
}

MidiPortId MidiPorts::AddOutputPort(const MidiPortInfo& info, std::shared_ptr<MidiPeer> peer)
{
    std::lock_guard<std::mutex> hold(fLock);
    auto out = std::make_shared<MidiOutPort>(fNextId++, info);
    out->fPeer = std::move(peer);
    // With no paired input port, replies go to a NullMidiSink.
    out->fReplies = std::make_shared<NullMidiSink>();
    fOut.push_back(out);
    return out->Id();
}

MidiPortId MidiPorts::AddInputPort(const MidiPortInfo& info)
{
    std::lock_guard<std::mutex> hold(fLock);
    // An input port has no peer; bytes reach it through Inject.
    auto in = std::make_shared<MidiInPort>(fNextId++, info);
    fIn.push_back(in);
    return in->Id();
}

bool MidiPorts::RemovePort(MidiPortId id)
{
    // Taken out of the table under the table lock, marked removed under its
    // own lock afterwards: the two locks are never held together, and the
    // port (with its mutex) outlives the guard that holds that mutex.
    std::shared_ptr<MidiOutPort> out;
    std::shared_ptr<MidiInPort> in;
    {
        std::lock_guard<std::mutex> hold(fLock);
        // Ids from fNextId are unique across both tables, so once an output matches, the input
        // search below is skipped.
        for (auto it = fOut.begin(); it != fOut.end() && !out; ++it) {
            if ((*it)->Id() == id) {
                out = *it;
                fOut.erase(it);
                break;
            }
        }
        for (auto it = fIn.begin(); it != fIn.end() && !out && !in; ++it) {
            if ((*it)->Id() == id) {
                in = *it;
                fIn.erase(it);
                break;
            }
        }
    }
    // The result is true for whichever table held the id, and false when the id is unknown or was
    // already removed.
    if (out) {
        std::lock_guard<std::mutex> holdPort(out->fLock);
        out->fRemoved = true;
        return true;
    }
    if (in) {
        std::lock_guard<std::mutex> holdPort(in->fLock);
        in->fRemoved = true;
        return true;
    }
    return false;
}

bool MidiPorts::RemovePortPair(const MidiPortPair& pair)
{
    // Both removals run even when the first fails; the result is true only when both ids were
    // present.
    const bool out = RemovePort(pair.out);
    const bool in = RemovePort(pair.in);
    return out && in;
}

void MidiPorts::SetPeer(MidiPortId outId, std::shared_ptr<MidiPeer> peer)
{
    // Here and in the setters below, the table lock is taken before the port lock. An unknown id
    // is ignored.
    std::lock_guard<std::mutex> hold(fLock);
    if (auto out = FindOut(outId)) {
        std::lock_guard<std::mutex> holdPort(out->fLock);
        out->fPeer = std::move(peer);
    }
}

// The caller holds fLock. This is a linear scan that returns null for an unknown id.
std::shared_ptr<MidiOutPort> MidiPorts::FindOut(MidiPortId id) const
{
    for (const auto& port : fOut) {
        if (port->Id() == id)
            return port;
    }
    return nullptr;
}

std::shared_ptr<MidiInPort> MidiPorts::FindIn(MidiPortId id) const
{
    for (const auto& port : fIn) {
        if (port->Id() == id)
            return port;
    }
    return nullptr;
}

bool MidiPorts::Inject(MidiPortId in, const std::vector<uint8_t>& bytes)
{
    // InputSink returns only entries of fIn, so the downcast matches the object's real type. The
    // result is false for an unknown id or when the port's Send refuses the bytes.
    std::shared_ptr<MidiInPort> port = std::static_pointer_cast<MidiInPort>(InputSink(in));
    return port && port->Send(bytes);
}

std::shared_ptr<MidiSink> MidiPorts::InputSink(MidiPortId in) const
{
    std::lock_guard<std::mutex> hold(fLock);
    // The returned shared_ptr keeps the port alive even if it is removed afterwards.
    return FindIn(in);
}

void MidiPorts::SetFillsBuffers(MidiPortId inId, bool fill)
{
    std::lock_guard<std::mutex> hold(fLock);
    if (auto in = FindIn(inId)) {
        std::lock_guard<std::mutex> holdPort(in->fLock);
        in->fFill = fill;
    }
}

uint64_t MidiPorts::DroppedInputBytes(MidiPortId inId) const
{
    std::lock_guard<std::mutex> hold(fLock);
    auto in = FindIn(inId);
    // An unknown id reads as 0, the same as a port that dropped nothing.
    return in ? in->DroppedBytes() : 0;
}

void MidiPorts::SetOpenResult(MidiPortId id, uint32_t mmresult)
{
    std::lock_guard<std::mutex> hold(fLock);
    // Outputs are searched first, then inputs; an unknown id changes nothing.
    if (auto out = FindOut(id)) {
        std::lock_guard<std::mutex> holdPort(out->fLock);
        out->fOpenResult = mmresult;
    } else if (auto in = FindIn(id)) {
        std::lock_guard<std::mutex> holdPort(in->fLock);
        in->fOpenResult = mmresult;
    }
}

void MidiPorts::FailSends(MidiPortId outId, uint32_t mmresult, int count)
{
    std::lock_guard<std::mutex> hold(fLock);
    if (auto out = FindOut(outId)) {
        std::lock_guard<std::mutex> holdPort(out->fLock);
        out->fSendFault = mmresult;
        // A zero mmresult clears both the fault and its count, whatever count is passed:
        // FailSends(id, 0, 5) leaves fSendFaultCount at 0.
        out->fSendFaultCount = mmresult == 0 ? 0 : count;
    }
}

std::vector<std::shared_ptr<MidiOutPort>> MidiPorts::OutputPorts() const
{
    std::lock_guard<std::mutex> hold(fLock);
    // The caller gets a copy of the pointer list, so it can walk the ports without holding fLock.
    return fOut;
}

std::vector<std::shared_ptr<MidiInPort>> MidiPorts::InputPorts() const
{
    std::lock_guard<std::mutex> hold(fLock);
    return fIn;
}

}  // namespace ztm
