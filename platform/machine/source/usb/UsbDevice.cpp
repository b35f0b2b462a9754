// UsbDevice.cpp (host only): simulated USB devices (see ztmachine/usb/UsbDevice.h).
#include "ztmachine/usb/UsbDevice.h"

#include <atomic>
#include <cstring>

namespace ztm {

// Per-endpoint state. attributes uses the USB transfer-type bits (2 bulk, 3 interrupt). alternate
// decides which interface alternate setting the endpoint is listed under in the built
// configuration descriptor. halted is set by an injected Stall and cleared by ResetEndpoint,
// ResetPort or CLEAR_FEATURE.
struct UsbDevice::Endpoint {
    uint8_t address = 0;
    uint8_t attributes = 2;
    uint16_t maxPacket = 64;
    uint8_t alternate = 0;
    bool halted = false;
    std::deque<std::vector<uint8_t>> packets;  // IN data waiting for a transfer.
};

// One submitted request. It is held by fPending and by every posted work item that captures it, so
// it outlives its removal from fPending. length is the buffer's capacity, and moved counts the IN
// bytes copied into data so far.
struct UsbDevice::Transfer {
    uint64_t id = 0;
    bool control = false;
    UsbSetup setup;
    uint8_t endpoint = 0;
    uint8_t* data = nullptr;
    uint32_t length = 0;
    uint32_t moved = 0;
    UsbCompletion done;
    std::vector<uint8_t> inLog;  // IN bytes delivered so far.
};

namespace {

// Process-wide counter, so each device built in the process gets a distinct default serial string.
std::atomic<uint32_t> gSerial{1};

// Little-endian, as USB descriptors need: 0x0200 becomes 00 02.
void Put16(std::vector<uint8_t>& v, uint16_t x)
{
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}

// A wire entry for a pipe or device request that moves no data: the
// endpoint for pipe requests, the standard request code and its value for
// SET_CONFIGURATION and SET_INTERFACE.
UsbWireEntry WireEvent(UsbWireEntry::Kind kind, uint8_t endpoint, uint8_t request = 0, uint16_t value = 0)
{
    UsbWireEntry e;
    e.kind = kind;
    e.endpoint = endpoint;
    e.setup.bRequest = request;
    e.setup.wValue = value;
    return e;
}

}  // namespace

// Builds a standard 18-byte device descriptor: USB 2.0, class 0, a 64-byte endpoint-0 packet,
// device version 1.00, string indexes 1, 2 and 3, and one configuration. Alternate setting 0 is
// always registered, and the serial string is "ZT" plus a six-digit counter, e.g. "ZT000001".
UsbDevice::UsbDevice(uint16_t vendorId, uint16_t productId) : fVendorId(vendorId), fProductId(productId)
{
    char serial[16];
    snprintf(serial, sizeof serial, "ZT%06u", unsigned(gSerial++));
    fInstanceId = serial;
    fDeviceDescriptor = {18, 1};
    Put16(fDeviceDescriptor, 0x0200);
    fDeviceDescriptor.insert(fDeviceDescriptor.end(), {0, 0, 0, 64});
    Put16(fDeviceDescriptor, vendorId);
    Put16(fDeviceDescriptor, productId);
    Put16(fDeviceDescriptor, 0x0100);
    fDeviceDescriptor.insert(fDeviceDescriptor.end(), {1, 2, 3, 1});
    fAlternates.push_back(0);
    fStrings[{1, 0}] = u"Zantro";
    fStrings[{2, 0}] = u"USB device";
    fStrings[{3, 0}] = std::u16string(serial, serial + strlen(serial));
    // The worker starts last, so Run only ever sees fully initialised members.
    fThread = std::thread([this] { Run(); });
}

// Run leaves only when fWork is empty, so completions already posted still run before join
// returns.
UsbDevice::~UsbDevice()
{
    {
        std::lock_guard<std::mutex> hold(fLock);
        fStopping = true;
        fWake.notify_all();
    }
    fThread.join();
}

std::string UsbDevice::InstanceId() const
{
    std::lock_guard<std::mutex> hold(fLock);
    return fInstanceId;
}

void UsbDevice::SetInstanceId(const std::string& id)
{
    std::lock_guard<std::mutex> hold(fLock);
    fInstanceId = id;
}

// Re-adding an address replaces its endpoint, and that drops any queued IN packets.
void UsbDevice::AddEndpoint(uint8_t address, uint8_t attributes, uint16_t maxPacket, uint8_t alternateSetting)
{
    std::lock_guard<std::mutex> hold(fLock);
    auto ep = std::make_shared<Endpoint>();
    ep->address = address;
    ep->attributes = attributes;
    ep->maxPacket = maxPacket;
    ep->alternate = alternateSetting;
    fEndpoints[address] = ep;
    bool known = false;
    for (uint8_t a : fAlternates)
        known = known || a == alternateSetting;
    if (!known)
        fAlternates.push_back(alternateSetting);
}

void UsbDevice::AddAlternateSetting(uint8_t alternateSetting)
{
    std::lock_guard<std::mutex> hold(fLock);
    for (uint8_t a : fAlternates)
        if (a == alternateSetting)
            return;
    fAlternates.push_back(alternateSetting);
}

void UsbDevice::SetDeviceDescriptor(const std::vector<uint8_t>& bytes)
{
    std::lock_guard<std::mutex> hold(fLock);
    fDeviceDescriptor = bytes;
}

void UsbDevice::SetConfigurationDescriptor(const std::vector<uint8_t>& bytes)
{
    std::lock_guard<std::mutex> hold(fLock);
    fRawConfiguration = bytes;
}

std::vector<uint8_t> UsbDevice::DeviceDescriptor() const
{
    std::lock_guard<std::mutex> hold(fLock);
    return fDeviceDescriptor;
}

// Bytes set through SetConfigurationDescriptor take precedence over the descriptor built from
// fEndpoints.
std::vector<uint8_t> UsbDevice::ConfigurationDescriptor() const
{
    std::lock_guard<std::mutex> hold(fLock);
    return fRawConfiguration.empty() ? BuildConfiguration() : fRawConfiguration;
}

// Caller holds fLock. Emits one interface descriptor (vendor class 0xFF) per alternate setting, in
// registration order, each followed by its endpoints. With alternates {0, 1} and one endpoint in
// each, the body is 9+7+9+7 = 32 bytes, so wTotalLength is 41.
std::vector<uint8_t> UsbDevice::BuildConfiguration() const
{
    std::vector<uint8_t> body;
    for (uint8_t alt : fAlternates) {
        uint8_t count = 0;
        for (const auto& e : fEndpoints)
            count += e.second->alternate == alt;
        body.insert(body.end(), {9, 4, 0, alt, count, 0xFF, 0, 0, 0});
        for (const auto& e : fEndpoints) {
            if (e.second->alternate != alt)
                continue;
            body.insert(body.end(), {7, 5, e.second->address, e.second->attributes});
            Put16(body, e.second->maxPacket);
            // bInterval is 1 for interrupt endpoints and 0 for all others.
            body.push_back(e.second->attributes == 3 ? 1 : 0);
        }
    }
    std::vector<uint8_t> out = {9, 2};
    Put16(out, uint16_t(9 + body.size()));
    // One interface, configuration value 1, attributes 0x80, and bMaxPower 50, which is 100 mA in
    // the standard's 2 mA units.
    out.insert(out.end(), {1, 1, 0, 0x80, 50});
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

void UsbDevice::SetString(uint8_t index, const std::u16string& text, uint16_t langId)
{
    std::lock_guard<std::mutex> hold(fLock);
    fStrings[{index, langId}] = text;
}

// Endpoint 0 reads bMaxPacketSize0 (byte 7) from the current device descriptor. An unknown
// endpoint gives 0.
uint16_t UsbDevice::MaxPacketSize(uint8_t endpoint) const
{
    std::lock_guard<std::mutex> hold(fLock);
    if (endpoint == 0)
        return fDeviceDescriptor.size() > 7 ? fDeviceDescriptor[7] : 64;
    auto it = fEndpoints.find(endpoint);
    return it == fEndpoints.end() ? 0 : it->second->maxPacket;
}

// --- Device thread ---------------------------------------------------------

void UsbDevice::Run()
{
    // A single worker runs posted work strictly in FIFO order. The lock is released around each
    // item so work can take fLock, Post more work, or call completion callbacks that resubmit.
    std::unique_lock<std::mutex> lock(fLock);
    for (;;) {
        fWake.wait(lock, [&] { return fStopping || !fWork.empty(); });
        if (fWork.empty() && fStopping)
            return;
        std::function<void()> work = std::move(fWork.front());
        fWork.pop_front();
        lock.unlock();
        work();
        lock.lock();
    }
}

void UsbDevice::Post(std::function<void()> work)  // Caller holds fLock.
{
    fWork.push_back(std::move(work));
    fWake.notify_all();
}

// Erasing from fPending is the once-only gate. Whichever of a normal completion, Cancel,
// AbortEndpoint or Detach reaches here first calls done, and the rest return. done runs without
// fLock held.
void UsbDevice::Complete(const std::shared_ptr<Transfer>& transfer, UsbOutcome outcome, uint32_t length)
{
    {
        std::lock_guard<std::mutex> hold(fLock);
        if (!fPending.erase(transfer->id))
            return;  // Already completed (cancelled, aborted, gone).
    }
    transfer->done(outcome, length);
}

// Caller holds fLock. A fault with count N hits the next N submissions on that endpoint, then the
// next queued fault applies.
bool UsbDevice::TakeFault(uint8_t endpoint, Fault* fault)
{
    auto it = fFaults.find(endpoint);
    if (it == fFaults.end() || it->second.empty())
        return false;
    Fault& f = it->second.front();
    *fault = f;
    if (--f.count == 0)
        it->second.pop_front();
    return true;
}

// Detach fails every pending transfer with Gone, including the one that triggered the unplug,
// before the unplug handler runs on the worker.
void UsbDevice::PostUnplug()
{
    Post([this] {
        Detach();
        std::function<void()> handler;
        {
            std::lock_guard<std::mutex> h(fLock);
            handler = fUnplugHandler;
        }
        if (handler)
            handler();
    });
}

// Returns the id at once, and the outcome arrives through done on the worker thread. Under
// NeverComplete the transfer stays pending until Cancel or Detach.
uint64_t UsbDevice::SubmitControl(const UsbSetup& setup, uint8_t* data, UsbCompletion done)
{
    auto t = std::make_shared<Transfer>();
    t->control = true;
    t->setup = setup;
    t->data = data;
    t->length = setup.wLength;
    t->done = std::move(done);
    std::lock_guard<std::mutex> hold(fLock);
    t->id = fNextId++;
    fPending[t->id] = t;
    UsbWireEntry entry;
    entry.kind = UsbWireEntry::Kind::Control;
    entry.setup = setup;
    if (!fAttached) {
        Post([this, t] { Complete(t, UsbOutcome::Gone, 0); });
        return t->id;
    }
    Fault fault;
    // Faults injected on endpoint 0 apply to control requests.
    if (TakeFault(0, &fault)) {
        switch (fault.fault) {
        case UsbFault::Stall:
        case UsbFault::Error:
            entry.outcome = fault.fault == UsbFault::Stall ? UsbOutcome::Stall : UsbOutcome::Error;
            LogLocked(entry);
            Post([this, t, o = entry.outcome] { Complete(t, o, 0); });
            return t->id;
        case UsbFault::NeverComplete:
            return t->id;
        case UsbFault::UnplugMidTransfer:
            PostUnplug();
            return t->id;
        case UsbFault::ShortIn:
            // ShortIn caps how many bytes the request may return.
            t->length = std::min<uint32_t>(t->length, fault.shortLength);
            break;
        }
    }
    Post([this, t] {
        uint32_t length = t->length;
        // Keep the caller's buffer untouched by a stalled request.
        std::vector<uint8_t> buffer(t->setup.wLength);
        // Bit 7 of bmRequestType set means device-to-host. Only OUT requests copy the caller's
        // data, and the snapshot in sent is taken before OnControl can modify buffer.
        if (!(t->setup.bmRequestType & 0x80) && t->data)
            memcpy(buffer.data(), t->data, t->setup.wLength);
        const std::vector<uint8_t> sent = (t->setup.bmRequestType & 0x80) ? std::vector<uint8_t>() : buffer;
        UsbOutcome outcome = OnControl(t->setup, buffer.data(), &length);
        if (length > t->length)
            length = t->length;
        UsbWireEntry e;
        e.kind = UsbWireEntry::Kind::Control;
        e.setup = t->setup;
        e.outcome = outcome;
        if (!(t->setup.bmRequestType & 0x80)) {
            e.data = sent;  // The OUT data stage as it went out.
            // An acknowledged OUT request reports its whole data stage as moved.
            length = outcome == UsbOutcome::Ack ? t->length : 0;
        } else if (outcome == UsbOutcome::Ack) {
            if (t->data)
                memcpy(t->data, buffer.data(), length);
            e.data.assign(buffer.begin(), buffer.begin() + length);
        } else {
            length = 0;
        }
        {
            std::lock_guard<std::mutex> h(fLock);
            // If the request was cancelled or detached while OnControl ran, its side effects
            // stand, but it is not logged and done is not called again.
            if (!fPending.count(t->id))
                return;
            LogLocked(e);
        }
        Complete(t, outcome, length);
    });
    return t->id;
}

uint64_t UsbDevice::SubmitTransfer(uint8_t endpoint, uint8_t* data, uint32_t length, UsbCompletion done)
{
    auto t = std::make_shared<Transfer>();
    t->endpoint = endpoint;
    t->data = data;
    t->length = length;
    t->done = std::move(done);
    std::lock_guard<std::mutex> hold(fLock);
    t->id = fNextId++;
    fPending[t->id] = t;
    const bool in = (endpoint & 0x80) != 0;
    UsbWireEntry entry;
    entry.kind = in ? UsbWireEntry::Kind::In : UsbWireEntry::Kind::Out;
    entry.endpoint = endpoint;
    // An unknown endpoint stalls the same way as a halted one.
    auto ep = fEndpoints.count(endpoint) ? fEndpoints[endpoint] : nullptr;
    if (!fAttached) {
        Post([this, t] { Complete(t, UsbOutcome::Gone, 0); });
        return t->id;
    }
    if (!ep || ep->halted) {
        entry.outcome = UsbOutcome::Stall;
        LogLocked(entry);
        Post([this, t] { Complete(t, UsbOutcome::Stall, 0); });
        return t->id;
    }
    Fault fault;
    if (TakeFault(endpoint, &fault)) {
        switch (fault.fault) {
        case UsbFault::Stall:
            // A Stall fault also halts the endpoint, so every later transfer stalls until the halt
            // is cleared.
            ep->halted = true;
            [[fallthrough]];
        case UsbFault::Error:
            entry.outcome = fault.fault == UsbFault::Stall ? UsbOutcome::Stall : UsbOutcome::Error;
            if (!in && data)
                entry.data.assign(data, data + length);
            LogLocked(entry);
            Post([this, t, o = entry.outcome] { Complete(t, o, 0); });
            return t->id;
        case UsbFault::NeverComplete:
            return t->id;
        case UsbFault::UnplugMidTransfer:
            PostUnplug();
            return t->id;
        // Rebuilds the head of the IN queue as one packet of exactly shortLength bytes, taken from
        // queued data and zero-padded. With shortLength 3 and a queued 5-byte packet, a 3-byte
        // packet goes first and 2 bytes remain behind it. An OUT transfer ignores ShortIn.
        case UsbFault::ShortIn: {
            if (!in)
                break;
            std::vector<uint8_t> packet;
            while (packet.size() < fault.shortLength && !ep->packets.empty()) {
                auto& front = ep->packets.front();
                const size_t take = std::min<size_t>(front.size(), fault.shortLength - packet.size());
                packet.insert(packet.end(), front.begin(), front.begin() + take);
                front.erase(front.begin(), front.begin() + take);
                if (front.empty())
                    ep->packets.pop_front();
            }
            packet.resize(fault.shortLength, 0);
            ep->packets.push_front(packet);
            break;
        }
        }
    }
    // The IN transfer waits in fPending until MatchIn finds packets for it.
    if (in) {
        Post([this, endpoint] { MatchIn(endpoint); });
        return t->id;
    }
    // The bytes are read on the worker thread, so the caller's buffer must stay valid until
    // completion.
    Post([this, t] {
        std::vector<uint8_t> bytes(t->data, t->data + t->length);
        {
            std::lock_guard<std::mutex> h(fLock);
            if (!fPending.count(t->id))
                return;
            UsbWireEntry e;
            e.kind = UsbWireEntry::Kind::Out;
            e.endpoint = t->endpoint;
            e.data = bytes;
            LogLocked(e);
        }
        // The completion is reported before the OUT consumer and loopback see the data.
        Complete(t, UsbOutcome::Ack, t->length);
        OnOut(t->endpoint, bytes);
    });
    return t->id;
}

// Hands queued IN packets to pending IN transfers, oldest first.
void UsbDevice::MatchIn(uint8_t endpoint)
{
    // Loops so that one batch of queued packets can finish several pending transfers in turn.
    for (;;) {
        std::shared_ptr<Transfer> ready;
        {
            std::lock_guard<std::mutex> hold(fLock);
            auto it = fEndpoints.find(endpoint);
            if (it == fEndpoints.end())
                return;
            Endpoint& ep = *it->second;
            std::shared_ptr<Transfer> t;
            // Takes the first pending non-control transfer for this endpoint in fPending's
            // iteration order.
            for (const auto& entry : fPending) {
                if (!entry.second->control && entry.second->endpoint == endpoint) {
                    t = entry.second;
                    break;
                }
            }
            if (!t || ep.packets.empty())
                return;
            // A transfer ends when its buffer is full or a packet shorter
            // than the maximum (a zero-length one too) arrives.
            bool ended = false;
            // Example with maxPacket 64, a 100-byte buffer and packets of 64 and 40 bytes. The
            // first fills 64 without ending the transfer. The second copies 36 bytes and ends it,
            // and its last 4 bytes are dropped.
            while (!ep.packets.empty() && !ended) {
                std::vector<uint8_t> packet = std::move(ep.packets.front());
                ep.packets.pop_front();
                const uint32_t room = t->length - t->moved;
                const uint32_t take = std::min<uint32_t>(room, uint32_t(packet.size()));
                if (take)
                    memcpy(t->data + t->moved, packet.data(), take);
                t->inLog.insert(t->inLog.end(), packet.begin(), packet.begin() + take);
                t->moved += take;
                // A packet larger than the room left overruns the buffer:
                // the rest is lost, as with babble.
                ended = take < packet.size() || packet.size() < ep.maxPacket || t->moved == t->length;
            }
            // A partial transfer keeps moved and inLog and resumes on the next MatchIn.
            if (!ended)
                return;  // Waits for more packets.
            UsbWireEntry e;
            e.kind = UsbWireEntry::Kind::In;
            e.endpoint = endpoint;
            e.data = t->inLog;
            LogLocked(e);
            ready = t;
        }
        Complete(ready, UsbOutcome::Ack, ready->moved);
    }
}

// Returns true only while the transfer is pending. Cancelled is reported later with the bytes
// moved so far, unless a completion already posted gets there first.
bool UsbDevice::Cancel(uint64_t id)
{
    std::lock_guard<std::mutex> hold(fLock);
    auto it = fPending.find(id);
    if (it == fPending.end())
        return false;
    auto t = it->second;
    Post([this, t] { Complete(t, UsbOutcome::Cancelled, t->moved); });
    return true;
}

// Logs an Abort even when nothing is pending on the endpoint, and leaves control transfers
// untouched.
void UsbDevice::AbortEndpoint(uint8_t endpoint)
{
    std::lock_guard<std::mutex> hold(fLock);
    LogLocked(WireEvent(UsbWireEntry::Kind::Abort, endpoint));
    for (const auto& entry : fPending) {
        auto t = entry.second;
        if (!t->control && t->endpoint == endpoint)
            Post([this, t] { Complete(t, UsbOutcome::Cancelled, t->moved); });
    }
}

// Clears only the halt. Queued packets and pending transfers stay.
void UsbDevice::ResetEndpoint(uint8_t endpoint)
{
    std::lock_guard<std::mutex> hold(fLock);
    LogLocked(WireEvent(UsbWireEntry::Kind::ResetPipe, endpoint));
    auto it = fEndpoints.find(endpoint);
    if (it != fEndpoints.end())
        it->second->halted = false;
}

bool UsbDevice::IsHalted(uint8_t endpoint) const
{
    std::lock_guard<std::mutex> hold(fLock);
    auto it = fEndpoints.find(endpoint);
    return it != fEndpoints.end() && it->second->halted;
}

// Resets the configuration to 0 and clears all halts. The alternate setting, queued packets and
// pending transfers are kept.
void UsbDevice::ResetPort()
{
    std::lock_guard<std::mutex> hold(fLock);
    LogLocked(WireEvent(UsbWireEntry::Kind::PortReset, 0));
    for (auto& ep : fEndpoints)
        ep.second->halted = false;
    fConfiguration = 0;
}

uint8_t UsbDevice::Configuration() const
{
    std::lock_guard<std::mutex> hold(fLock);
    return fConfiguration;
}

void UsbDevice::SetConfigurationValue(uint8_t value)
{
    std::lock_guard<std::mutex> hold(fLock);
    fConfiguration = value;
    // Logged as request 9 whether a host request or a direct call set it, and SET_INTERFACE below
    // is logged the same way.
    LogLocked(WireEvent(UsbWireEntry::Kind::SetConfiguration, 0, 9, value));
}

uint8_t UsbDevice::AlternateSetting() const
{
    std::lock_guard<std::mutex> hold(fLock);
    return fAlternate;
}

void UsbDevice::SetAlternateSetting(uint8_t alternateSetting)
{
    std::lock_guard<std::mutex> hold(fLock);
    fAlternate = alternateSetting;
    LogLocked(WireEvent(UsbWireEntry::Kind::SetInterface, 0, 11, alternateSetting));
}

bool UsbDevice::IsAttached() const
{
    std::lock_guard<std::mutex> hold(fLock);
    return fAttached;
}

// Each pending transfer is failed with Gone, and while fAttached is false every new submission
// fails with Gone as well.
void UsbDevice::Detach()
{
    std::lock_guard<std::mutex> hold(fLock);
    fAttached = false;
    for (const auto& entry : fPending) {
        auto t = entry.second;
        Post([this, t] { Complete(t, UsbOutcome::Gone, 0); });
    }
}

void UsbDevice::SetUnplugHandler(std::function<void()> handler)
{
    std::lock_guard<std::mutex> hold(fLock);
    fUnplugHandler = std::move(handler);
}

// A count of 0 is ignored. Faults queue per endpoint and apply in the order they were injected.
void UsbDevice::InjectFault(uint8_t endpoint, UsbFault fault, uint32_t count, uint32_t shortLength)
{
    std::lock_guard<std::mutex> hold(fLock);
    if (count)
        fFaults[endpoint].push_back(Fault{fault, count, shortLength});
}

void UsbDevice::ClearFaults()
{
    std::lock_guard<std::mutex> hold(fLock);
    fFaults.clear();
}

// Splits the bytes into maxPacket-sized packets: 150 bytes at 64 give 64, 64 and 22. An exact
// multiple gets no zero-length packet after it, so a larger IN buffer keeps waiting. Bytes for an
// unknown endpoint are dropped.
void UsbDevice::PushIn(uint8_t endpoint, const std::vector<uint8_t>& bytes)
{
    {
        std::lock_guard<std::mutex> hold(fLock);
        auto it = fEndpoints.find(endpoint);
        if (it == fEndpoints.end())
            return;
        Endpoint& ep = *it->second;
        if (bytes.empty()) {
            ep.packets.emplace_back();
        } else {
            for (size_t pos = 0; pos < bytes.size(); pos += ep.maxPacket)
                ep.packets.emplace_back(bytes.begin() + pos,
                                        bytes.begin() + std::min(bytes.size(), pos + ep.maxPacket));
        }
        Post([this, endpoint] { MatchIn(endpoint); });
    }
}

size_t UsbDevice::QueuedInBytes(uint8_t endpoint) const
{
    std::lock_guard<std::mutex> hold(fLock);
    auto it = fEndpoints.find(endpoint);
    size_t n = 0;
    if (it != fEndpoints.end())
        for (const auto& p : it->second->packets)
            n += p.size();
    return n;
}

void UsbDevice::SetLoopback(bool on, uint8_t inEndpoint)
{
    std::lock_guard<std::mutex> hold(fLock);
    fLoopback = on;
    fLoopbackIn = inEndpoint;
}

void UsbDevice::SetOutConsumer(std::function<void(uint8_t, const std::vector<uint8_t>&)> consumer)
{
    std::lock_guard<std::mutex> hold(fLock);
    fOutConsumer = std::move(consumer);
}

void UsbDevice::SetControlHandler(ControlHandler handler)
{
    std::lock_guard<std::mutex> hold(fLock);
    fControlHandler = std::move(handler);
}

std::vector<UsbWireEntry> UsbDevice::WireLog() const
{
    std::lock_guard<std::mutex> hold(fLock);
    return std::vector<UsbWireEntry>(fWire.begin(), fWire.end());
}

// Caller holds fLock. The log is bounded, and once it reaches kWireLogLimit the oldest entry is
// dropped for each new one.
void UsbDevice::LogLocked(UsbWireEntry entry)
{
    if (fWire.size() == kWireLogLimit)
        fWire.pop_front();
    fWire.push_back(std::move(entry));
}

void UsbDevice::ClearWireLog()
{
    std::lock_guard<std::mutex> hold(fLock);
    fWire.clear();
}

size_t UsbDevice::PendingTransfers() const
{
    std::lock_guard<std::mutex> hold(fLock);
    return fPending.size();
}

void UsbDevice::Log(const UsbWireEntry& entry)
{
    std::lock_guard<std::mutex> hold(fLock);
    LogLocked(entry);
}

// Runs on the worker thread without fLock held. Class and vendor requests (bits 5 and 6) go to the
// control handler, or stall if none is set. Standard requests are answered here.
UsbOutcome UsbDevice::OnControl(const UsbSetup& setup, uint8_t* data, uint32_t* length)
{
    const uint8_t type = setup.bmRequestType & 0x60;
    if (type != 0) {
        ControlHandler handler;
        {
            std::lock_guard<std::mutex> hold(fLock);
            handler = fControlHandler;
        }
        return handler ? handler(setup, data, length) : UsbOutcome::Stall;
    }
    std::vector<uint8_t> reply;
    switch (setup.bRequest) {
    case 6: {  // GET_DESCRIPTOR
        const uint8_t kind = setup.wValue >> 8, index = setup.wValue & 0xFF;
        if (kind == 1) {
            reply = DeviceDescriptor();
        } else if (kind == 2) {
            reply = ConfigurationDescriptor();
        } else if (kind == 3) {
            std::lock_guard<std::mutex> hold(fLock);
            // Index 0 returns the language list, with the single language ID 0x0409.
            if (index == 0) {
                reply = {4, 3, 0x09, 0x04};
            } else {
                // Falls back to the string stored under language 0 when none matches the requested
                // language.
                auto it = fStrings.find({index, setup.wIndex});
                if (it == fStrings.end())
                    it = fStrings.find({index, uint16_t(0)});
                if (it == fStrings.end())
                    return UsbOutcome::Stall;
                // "Hi" gives 06 03 48 00 69 00.
                reply = {uint8_t(2 + 2 * it->second.size()), 3};
                for (char16_t c : it->second)
                    Put16(reply, c);
            }
        } else {
            return UsbOutcome::Stall;
        }
        break;
    }
    case 0: {  // GET_STATUS
        uint16_t status = 0;
        // Recipient 2 means an endpoint, and bit 0 of the status reports its halt state.
        if ((setup.bmRequestType & 0x1F) == 2)
            status = IsHalted(uint8_t(setup.wIndex)) ? 1 : 0;
        Put16(reply, status);
        break;
    }
    case 1:  // CLEAR_FEATURE(ENDPOINT_HALT)
        if ((setup.bmRequestType & 0x1F) == 2 && setup.wValue == 0) {
            std::lock_guard<std::mutex> hold(fLock);
            auto it = fEndpoints.find(uint8_t(setup.wIndex));
            if (it != fEndpoints.end())
                it->second->halted = false;
        }
        break;
    case 9:  // SET_CONFIGURATION
        SetConfigurationValue(uint8_t(setup.wValue));
        break;
    case 11:  // SET_INTERFACE
        SetAlternateSetting(uint8_t(setup.wValue));
        break;
    default:
        return UsbOutcome::Stall;
    }
    // The reply is cut to the requested length, so a device-descriptor request with wLength 8
    // returns the first 8 bytes.
    const uint32_t n = std::min<uint32_t>(*length, uint32_t(reply.size()));
    if (n)
        memcpy(data, reply.data(), n);
    *length = (setup.bmRequestType & 0x80) ? n : 0;
    return UsbOutcome::Ack;
}

void UsbDevice::OnOut(uint8_t endpoint, const std::vector<uint8_t>& bytes)
{
    std::function<void(uint8_t, const std::vector<uint8_t>&)> consumer;
    bool loopback;
    uint8_t in;
    {
        std::lock_guard<std::mutex> hold(fLock);
        consumer = fOutConsumer;
        loopback = fLoopback;
        in = fLoopbackIn ? fLoopbackIn : uint8_t(endpoint | 0x80);
        if (loopback && !fEndpoints.count(in)) {
            // The paired IN endpoint: the first IN endpoint of the device.
            for (const auto& e : fEndpoints)
                if (e.first & 0x80) {
                    in = e.first;
                    break;
                }
        }
    }
    // The consumer and loopback run outside fLock, using the copies taken above.
    if (consumer)
        consumer(endpoint, bytes);
    if (loopback)
        PushIn(in, bytes);
}

}  // namespace ztm
