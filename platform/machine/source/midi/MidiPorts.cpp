// Midi.cpp (host only): the simulated machine's MIDI port tables and the
// simulated devices behind them.
#include <ztmachine/midi/MidiPorts.h>

#include <algorithm>
#include <chrono>

namespace ztm {

namespace {

// Codes the machine answers with; the same numbers as winmm's MMRESULTs.
constexpr uint32_t kMidiErrNoDevice = 68;  // MIDIERR_NODEVICE

// Bytes of a message by its status; 0 for bytes that start none.
size_t MessageLength(uint8_t status)
{
    if (status < 0x80)
        return 0;
    if (status < 0xF0)
        return (status & 0xE0) == 0xC0 ? 2 : 3;  // Cn and Dn take one data byte
    switch (status) {
    case 0xF1:
    case 0xF3: return 2;
    case 0xF2: return 3;
    case 0xF6: return 1;
    default: return status >= 0xF8 ? 1 : 0;
    }
}

std::chrono::steady_clock::time_point Deadline(uint32_t timeoutMs)
{
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
}

}  // namespace

uint64_t MidiNowUs()
{
    // steady_clock is CLOCK_MONOTONIC, the clock timeGetTime reads.
    return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

// --- MidiMessageAssembler ---------------------------------------------------

void MidiMessageAssembler::Feed(const std::vector<uint8_t>& bytes,
                                std::vector<std::vector<uint8_t>>& out)
{
    for (uint8_t b : bytes) {
        if (b >= 0xF8) {  // real time: never interrupts anything
            out.push_back({b});
            continue;
        }
        if (fInSysex) {
            if (b < 0x80 || b == 0xF7) {
                fPending.push_back(b);
                if (b == 0xF7) {
                    out.push_back(fPending);
                    fPending.clear();
                    fInSysex = false;
                }
                continue;
            }
            // A status byte ends an unfinished sysex; keep what came.
            out.push_back(fPending);
            fPending.clear();
            fInSysex = false;
        }
        if (b == 0xF0) {
            fInSysex = true;
            fRunning = 0;
            fPending.assign(1, b);
            continue;
        }
        if (b >= 0x80) {
            fNeed = MessageLength(b);
            fRunning = b < 0xF0 ? b : 0;
            fPending.assign(1, b);
            if (fNeed == 1) {
                out.push_back(fPending);
                fPending.clear();
            } else if (fNeed == 0) {
                out.push_back(fPending);  // undefined status: passed on alone
                fPending.clear();
            }
            continue;
        }
        // Data byte.
        if (fPending.empty()) {
            if (!fRunning) {
                out.push_back({b});  // stray data byte: passed on alone
                continue;
            }
            fPending.assign(1, fRunning);
            fNeed = MessageLength(fRunning);
        }
        fPending.push_back(b);
        if (fPending.size() >= fNeed) {
            out.push_back(fPending);
            fPending.clear();
        }
    }
}

void MidiMessageAssembler::Reset()
{
    fPending.clear();
    fInSysex = false;
    fRunning = 0;
    fNeed = 0;
}

// --- MessagePeer ------------------------------------------------------------

void MessagePeer::Receive(const MidiBlock& block, MidiSink& replies)
{
    std::vector<std::vector<uint8_t>> messages;
    fAssembler.Feed(block.bytes, messages);
    for (const std::vector<uint8_t>& message : messages) {
        {
            std::lock_guard<std::mutex> hold(fLock);
            fMessages.push_back({message, block.endUs});
        }
        fChanged.notify_all();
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
    return fChanged.wait_until(hold, Deadline(timeoutMs),
                               [&] { return fMessages.size() >= count; });
}

void MessagePeer::ClearMessages()
{
    std::lock_guard<std::mutex> hold(fLock);
    fMessages.clear();
}

// --- Identity ---------------------------------------------------------------

MidiIdentity MidiIdentity::Maker(uint16_t family, uint16_t member, uint8_t letter, uint8_t v1,
                                 uint8_t v2, uint8_t v3, uint8_t deviceId)
{
    MidiIdentity id;
    id.deviceId = deviceId;
    id.family[0] = uint8_t(family & 0x7F);
    id.family[1] = uint8_t((family >> 8) & 0x7F);
    id.member[0] = uint8_t(member & 0x7F);
    id.member[1] = uint8_t((member >> 8) & 0x7F);
    id.version[0] = letter;
    id.version[1] = v1;
    id.version[2] = v2;
    id.version[3] = v3;
    return id;
}

std::vector<uint8_t> MidiIdentity::Reply() const
{
    return {0xF0, 0x7E, deviceId, 0x06, 0x02, manufacturer[0], manufacturer[1], manufacturer[2],
            family[0], family[1], member[0], member[1], version[0], version[1], version[2],
            version[3], 0xF7};
}

bool IsIdentityRequest(const std::vector<uint8_t>& m, uint8_t* channel)
{
    if (m.size() != 6 || m[0] != 0xF0 || m[1] != 0x7E || m[3] != 0x06 || m[4] != 0x01 ||
        m[5] != 0xF7)
        return false;
    if (channel)
        *channel = m[2];
    return true;
}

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
        reply = fOverride.empty() ? fIdentity.Reply() : fOverride;
    }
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
        ++fRequests;
        if (channel != 0x7F && channel != fIdentity.deviceId)
            return;
    }
    AnswerIdentity(replies);
}

// --- PairingUnit ------------------------------------------------------------

// The guitar's way back: passes its bytes on only while the unit forwards.
class PairingUnit::GuitarSink : public MidiSink {
public:
    GuitarSink(PairingUnit& unit, MidiSink& out) : fUnit(unit), fOut(out) {}
    bool Send(const std::vector<uint8_t>& bytes) override
    {
        {
            std::lock_guard<std::mutex> hold(fUnit.fUnitLock);
            if (!fUnit.Forwarding())
                return false;
        }
        return fOut.Send(bytes);
    }

private:
    PairingUnit& fUnit;  // Borrowed; outlives this.
    MidiSink& fOut;      // Borrowed; outlives this.
};

PairingUnit::PairingUnit(const MidiIdentity& identity, std::shared_ptr<MidiPeer> guitar)
    : IdentityDevice(identity), fGuitar(std::move(guitar))
{
}

void PairingUnit::SetGuitar(std::shared_ptr<MidiPeer> guitar)
{
    std::lock_guard<std::mutex> hold(fUnitLock);
    fGuitar = std::move(guitar);
}

void PairingUnit::SetMode(bool on)
{
    std::lock_guard<std::mutex> hold(fUnitLock);
    fReg0F = fReg10 = on ? 1 : 0;
}

bool PairingUnit::ModeOn() const
{
    std::lock_guard<std::mutex> hold(fUnitLock);
    return fReg0F == 1 && fReg10 == 1;
}

uint8_t PairingUnit::Register(uint8_t index) const
{
    std::lock_guard<std::mutex> hold(fUnitLock);
    return index == 0x0F ? fReg0F : index == 0x10 ? fReg10 : 0;
}

void PairingUnit::SetForwardWhenOn(bool whenOn)
{
    std::lock_guard<std::mutex> hold(fUnitLock);
    fForwardWhenOn = whenOn;
}

bool PairingUnit::Forwarding() const
{
    const bool on = fReg0F == 1 && fReg10 == 1;
    return fGuitar && on == fForwardWhenOn;
}

void PairingUnit::OnMessage(const std::vector<uint8_t>& m, MidiSink& replies)
{
    // Mode register writes: F0 00 01 0C 03 <0F|10> <value> F7.
    if (m.size() == 8 && m[0] == 0xF0 && m[1] == 0x00 && m[2] == 0x01 && m[3] == 0x0C &&
        m[4] == 0x03 && (m[5] == 0x0F || m[5] == 0x10) && m[7] == 0xF7) {
        std::lock_guard<std::mutex> hold(fUnitLock);
        (m[5] == 0x0F ? fReg0F : fReg10) = m[6];
        return;
    }
    std::shared_ptr<MidiPeer> guitar;
    {
        std::lock_guard<std::mutex> hold(fUnitLock);
        if (Forwarding())
            guitar = fGuitar;
    }
    if (guitar) {
        MidiBlock block;
        block.bytes = m;
        block.startUs = block.endUs = MidiNowUs();
        block.longMessage = m.size() > 3 || (!m.empty() && m[0] == 0xF0);
        GuitarSink sink(*this, replies);
        guitar->Receive(block, sink);
        return;  // the unit itself keeps quiet while it passes the guitar through
    }
    IdentityDevice::OnMessage(m, replies);
}

// --- MidiLoopback, MidiRecorder -------------------------------------------

void MidiLoopback::Receive(const MidiBlock& block, MidiSink& replies)
{
    replies.Send(block.bytes);
}

MidiRecorder::MidiRecorder(std::shared_ptr<MidiPeer> next) : fNext(std::move(next)) {}

void MidiRecorder::Receive(const MidiBlock& block, MidiSink& replies)
{
    {
        std::lock_guard<std::mutex> hold(fLock);
        fEntries.push_back({block, MidiNowUs()});
        fByteCount += block.bytes.size();
    }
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
    for (const Entry& e : fEntries)
        all.insert(all.end(), e.block.bytes.begin(), e.block.bytes.end());
    return all;
}

bool MidiRecorder::WaitForBlocks(size_t count, uint32_t timeoutMs) const
{
    std::unique_lock<std::mutex> hold(fLock);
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
    fEntries.clear();
    fByteCount = 0;
}

// --- MidiInPort -------------------------------------------------------------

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
        if (fRemoved || !fReceiver)
            return false;
        receiver = fReceiver;
        const uint64_t start = std::max(MidiNowUs(), fWireFreeUs);
        end = start + bytes.size() * kMidiByteTimeUs;
        fWireFreeUs = end;
    }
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
    fDropped += count;
}

// --- MidiOutPort ------------------------------------------------------------

MidiOutPort::MidiOutPort(MidiPortId id, const MidiPortInfo& info) : fId(id), fInfo(info) {}

bool MidiOutPort::Removed() const
{
    std::lock_guard<std::mutex> hold(fLock);
    return fRemoved;
}

std::shared_ptr<MidiPeer> MidiOutPort::Peer() const
{
    std::lock_guard<std::mutex> hold(fLock);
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
    if (fRemoved)
        return kMidiErrNoDevice;
    if (fSendFault == 0 || fSendFaultCount == 0)
        return 0;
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
    const uint64_t start = std::max(MidiNowUs(), fWireFreeUs);
    fWireFreeUs = start + count * kMidiByteTimeUs;
    *startUs = start;
    *endUs = fWireFreeUs;
}

// --- MidiPorts --------------------------------------------------------------

MidiPorts& MidiPorts::Get()
{
    // Never destroyed: winmm's threads may still use it at exit.
    static MidiPorts* ports = new MidiPorts;
    return *ports;
}

void MidiPorts::Reset()
{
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
    auto out = std::make_shared<MidiOutPort>(fNextId++, info);
    auto in = std::make_shared<MidiInPort>(fNextId++, info);
    out->fPeer = std::move(peer);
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
    out->fReplies = std::make_shared<NullMidiSink>();
    fOut.push_back(out);
    return out->Id();
}

MidiPortId MidiPorts::AddInputPort(const MidiPortInfo& info)
{
    std::lock_guard<std::mutex> hold(fLock);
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
    const bool out = RemovePort(pair.out);
    const bool in = RemovePort(pair.in);
    return out && in;
}

void MidiPorts::SetPeer(MidiPortId outId, std::shared_ptr<MidiPeer> peer)
{
    std::lock_guard<std::mutex> hold(fLock);
    if (auto out = FindOut(outId)) {
        std::lock_guard<std::mutex> holdPort(out->fLock);
        out->fPeer = std::move(peer);
    }
}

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
    std::shared_ptr<MidiInPort> port = std::static_pointer_cast<MidiInPort>(InputSink(in));
    return port && port->Send(bytes);
}

std::shared_ptr<MidiSink> MidiPorts::InputSink(MidiPortId in) const
{
    std::lock_guard<std::mutex> hold(fLock);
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
    return in ? in->DroppedBytes() : 0;
}

void MidiPorts::SetOpenResult(MidiPortId id, uint32_t mmresult)
{
    std::lock_guard<std::mutex> hold(fLock);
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
        out->fSendFaultCount = mmresult == 0 ? 0 : count;
    }
}

std::vector<std::shared_ptr<MidiOutPort>> MidiPorts::OutputPorts() const
{
    std::lock_guard<std::mutex> hold(fLock);
    return fOut;
}

std::vector<std::shared_ptr<MidiInPort>> MidiPorts::InputPorts() const
{
    std::lock_guard<std::mutex> hold(fLock);
    return fIn;
}

}  // namespace ztm
