// KsAudioDriver.cpp (host only): the maker's kernel-streaming audio driver
// as a simulated peer (see ztmachine/peers/KsAudioDriver.h): plugging,
// files, the requests and their replies, links, clients and listeners,
// deliveries into the shared buffers on the driver's own thread.
#include "ztmachine/peers/KsAudioDriver.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "ztmachine/DeviceFile.h"
#include "ztmachine/PeerDevices.h"
#include "ztmachine/UserMapping.h"
#include "ztmachine/UserObjects.h"
#include "ztmachine/midi/MidiClock.h"

namespace ztm {
namespace ks {
namespace {}  // namespace

// Plug builds the paths of the instance's device interfaces from these three category GUIDs and
// lists each interface under one of them.
GuidBytes AudioCategory()
{
    return MakeGuid(0x6994AD04, 0x93EF, 0x11D0, {0xA3, 0xCC, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96});
}
GuidBytes RenderCategory()
{
    return MakeGuid(0x65E8773E, 0x8F56, 0x11D0, {0xA3, 0xB9, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96});
}
GuidBytes CaptureCategory()
{
    return MakeGuid(0x65E8773D, 0x8F56, 0x11D0, {0xA3, 0xB9, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96});
}
// DirectMidiSet, DirectMidiAltSet and HarlixMidiSet are among the property sets Request accepts as
// known; of the three, only HarlixMidiSet gets its own behaviour: its kSend data goes to the
// guitar peer and GuitarBytes writes into its links.
GuidBytes DirectMidiSet()
{
    return MakeGuid(0x079F7F9D, 0x2F2C, 0x4364, {0xA8, 0x6E, 0xEE, 0x5D, 0xD5, 0x83, 0x2B, 0xD1});
}
GuidBytes DirectMidiAltSet()
{
    return MakeGuid(0x70970683, 0xF80D, 0x4A98, {0xB5, 0x15, 0x44, 0x49, 0x02, 0xFA, 0xC4, 0x78});
}
GuidBytes HarlixMidiSet()
{
    return MakeGuid(0xFFD88D0F, 0x54CE, 0x4150, {0x90, 0xA3, 0x67, 0x54, 0x2E, 0xDE, 0xB4, 0xB8});
}
// Links of this set receive the listener deliveries from Notify, and only on this set are kPost
// and kSendWithReply data parsed as driver messages.
GuidBytes DriverMessageSet()
{
    return MakeGuid(0xCCC2773A, 0x7DEA, 0x4F45, {0xA4, 0x0E, 0x64, 0xED, 0xAA, 0x23, 0x4C, 0x23});
}
// Requests of this set skip the message shapes and fault rules; Request hands them straight to
// DeviceCommand.
GuidBytes DeviceCommandSet()
{
    return MakeGuid(0xFCD94EBE, 0xCE31, 0x4DD1, {0xA7, 0x57, 0x6A, 0xAA, 0x6B, 0x20, 0xB9, 0xD9});
}
// SendMeters queues its images to the enabled links of this set.
GuidBytes MeterSet()
{
    return MakeGuid(0xE23D2D72, 0x0275, 0x4BA0, {0xB6, 0x93, 0x9C, 0xA8, 0x33, 0x46, 0x19, 0xB8});
}
// SendDebugBlock queues its images to the enabled links of this set.
GuidBytes DebugSet()
{
    return MakeGuid(0xD927D2EF, 0xD1B9, 0x4B63, {0x99, 0xA7, 0xB0, 0x90, 0xC5, 0x4B, 0x04, 0xF4});
}
// On this set kRequest and kUpload are answered by fSignal instead of the generic echo replies.
GuidBytes SPFactorySet()
{
    return MakeGuid(0xCCB970CC, 0x1D38, 0x4A2D, {0x8E, 0x6D, 0x6F, 0x1D, 0xA9, 0x8A, 0xC2, 0xB7});
}
// Requests of this set are sized by AsioShapeOf and answered by AnswerAsio, which sets the
// returned count itself.
GuidBytes AsioSet()
{
    return MakeGuid(0xCE62E3F1, 0xC013, 0x4D0A, {0xB4, 0x6A, 0x36, 0xDE, 0x15, 0xF8, 0xEC, 0x58});
}

}  // namespace ks

namespace {

// The NTSTATUS values the driver completes with and the Win32 errors
// DeviceIoControl turns them into (RtlNtStatusToDosError's table).
enum class Status : uint32_t {
    Success = 0,
    BufferOverflow = 0x80000005,
    Unsuccessful = 0xC0000001,
    InvalidHandle = 0xC0000008,
    InvalidParameter = 0xC000000D,
    InvalidDeviceRequest = 0xC0000010,
    BufferTooSmall = 0xC0000023,
    InsufficientResources = 0xC000009A,
    DeviceBusy = 0x80000011,
    Cancelled = 0xC0000120,
    InvalidDeviceState = 0xC0000184,
    InvalidBufferSize = 0xC0000206,
    NotFound = 0xC0000225,
    DeviceNotConnected = 0xC000009D,
};

// Request both returns and records the result of this mapping, so a test sees the same code the
// caller got.
uint32_t Win32Error(Status status)
{
    switch (status) {
    case Status::Success:
        return 0;
    case Status::BufferOverflow:
        return 234;  // ERROR_MORE_DATA
    case Status::Unsuccessful:
        return 31;  // ERROR_GEN_FAILURE
    case Status::InvalidHandle:
        return 6;  // ERROR_INVALID_HANDLE
    case Status::InvalidParameter:
        return 87;  // ERROR_INVALID_PARAMETER
    case Status::InvalidDeviceRequest:
        return 1;  // ERROR_INVALID_FUNCTION
    case Status::BufferTooSmall:
        return 122;  // ERROR_INSUFFICIENT_BUFFER
    case Status::InsufficientResources:
        return 1450;  // ERROR_NO_SYSTEM_RESOURCES
    case Status::DeviceBusy:
        return 170;  // ERROR_BUSY
    case Status::Cancelled:
        return 995;  // ERROR_OPERATION_ABORTED
    case Status::InvalidDeviceState:
        return 22;  // ERROR_BAD_COMMAND
    case Status::InvalidBufferSize:
        return 1784;  // ERROR_INVALID_USER_BUFFER
    case Status::NotFound:
        return 1168;  // ERROR_NOT_FOUND
    case Status::DeviceNotConnected:
        return 1167;  // ERROR_DEVICE_NOT_CONNECTED
    }
    // Only a value outside the listed enumerators, which a cast could produce, reaches this
    // fallback; it gives the same code as Unsuccessful.
    return 31;
}

// Reads four bytes as a little-endian word one byte at a time, so the result is the same at any
// alignment and on any host byte order; bytes 01 02 00 00 give 0x201.
uint32_t Word(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Writes the four bytes in the order Word reads them, lowest first.
void PutWord(uint8_t* p, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(value >> (8 * i));
}

void AppendWord(std::vector<uint8_t>* out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out->push_back(uint8_t(value >> (8 * i)));
}

// A driver message: code, count, then each parameter's size and bytes.
std::vector<uint8_t> DriverMessage(uint32_t code, const std::vector<std::vector<uint8_t>>& params)
{
    // One code 5 with a single 2-byte parameter becomes 4 + 4 + 4 + 2 = 14 bytes: code, count 1,
    // size 2, then the two bytes.
    std::vector<uint8_t> out;
    AppendWord(&out, code);
    AppendWord(&out, uint32_t(params.size()));
    for (const std::vector<uint8_t>& p : params) {
        AppendWord(&out, uint32_t(p.size()));
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// Parses a driver message of length bytes; false when it does not fit.
bool ParseDriverMessage(const uint8_t* data, uint32_t length, uint32_t* code, std::vector<std::vector<uint8_t>>* params)
{
    // Eight bytes are the least that can hold the code and count words.
    if (length < 8)
        return false;
    *code = Word(data);
    const uint32_t count = Word(data + 4);
    uint32_t at = 8;
    // The count comes from the message itself; every step checks the room before it reads, so a
    // count too large only ends the parse with false.
    for (uint32_t i = 0; i < count; ++i) {
        // The checks subtract from length instead of adding to at; at never passes length, since
        // every step first checks the room, so the subtraction cannot wrap.
        if (length - at < 4)
            return false;
        const uint32_t size = Word(data + at);
        at += 4;
        if (size > length - at)
            return false;
        // Parameters are appended as they are read, so a failed parse leaves the ones read so far
        // in *params.
        params->emplace_back(data + at, data + at + size);
        at += size;
    }
    return true;
}

// Fixed request sizes (header included) and data limits per message.
struct MessageShape {
    uint32_t minInput;  // Bytes the message needs (data messages: the fixed part).
    uint32_t maxData;   // 0: no data field at +24.
    uint32_t dataAt;    // Where the data starts.
    uint32_t replySize;
};

// The smallest minInput, 24, is just the set, id and flags words that Request reads; data messages
// add a length word at +24, and kPost and kSendWithReply also add the client word at +28, so their
// data starts at 32. An id not listed here makes Request answer NotFound.
bool ShapeOf(uint32_t id, MessageShape* shape)
{
    using namespace ks;
    switch (id) {
    case kInitLink:
        *shape = {40, 0, 0, kReplyBytes};
        return true;
    case kInitLink2:
        *shape = {52, 0, 0, kReplyBytes};
        return true;
    case kCloseLink:
    case kQuery:
    case kEnable:
    case kDisable:
    case kFetchMessage:
        *shape = {24, 0, 0, kReplyBytes};
        return true;
    case kSetValue:
    case kCloseLink2:
    case kPing:
    case kEnable2:
    case kDisable2:
        *shape = {28, 0, 0, kReplyBytes};
        return true;
    case kSend:
    case kRequest:
        *shape = {28, kMaxSmallData, 28, kReplyBytes};
        return true;
    case kSendLarge:
        *shape = {28, kMaxLargeData, 28, kReplyBytes};
        return true;
    case kUpload:
        *shape = {28, kMaxLargeData, 28, kUploadReplyBytes};
        return true;
    case kPost:
        *shape = {32, kMaxLargeData, 32, kReplyBytes};
        return true;
    case kSendWithReply:
        *shape = {32, kMaxSmallData, 32, kReplyBytes};
        return true;
    default:
        return false;
    }
}

// The ASIO settings' requests: their own sizes, a 292-byte reply.
bool AsioShapeOf(uint32_t id, MessageShape* shape)
{
    // A required size of 0 from RequestBytes marks an id the ASIO settings do not know; its
    // requests have no data field, so Answer does no length checks for them.
    const uint32_t need = KsAsioSettings::RequestBytes(id);
    if (need == 0)
        return false;
    *shape = {need, 0, 0, KsAsioSettings::kReplyBytes};
    return true;
}

}  // namespace

// --- The driver's state ------------------------------------------------------

struct Link {
    std::mutex lock;  // Guards the fields below against the delivery thread.
    // Cleared by CloseLink, by Unplug and on machine reset; Deliver checks it under this lock
    // before writing, so a closed link takes no more writes.
    bool open = true;
    // Reset on close, or kept mapped after an unplug until CleanupFile or a machine reset; Deliver
    // writes nothing while it is null.
    std::unique_ptr<UserMapping> buffer;
    // data is set after every write, wake only by Wake; ready is set by the client and reset by
    // Deliver just before it writes.
    std::shared_ptr<UserEvent> data, wake, ready;
    // This is what Links() reports; enabled is switched by the enable and disable messages and
    // read by QueueImage.
    KsLinkInfo info;
};

// A write into a link's shared buffer, done on the driver's thread.
struct Delivery {
    std::shared_ptr<Link> link;
    // The kind decides the layout Deliver writes: a message copied as is, a count word before raw
    // bytes, an image cut to the buffer, or a buffer of 0xFF bytes with a head.
    enum Kind { DriverMessage, RawBytes, Garbage, Image } kind = RawBytes;
    std::vector<uint8_t> bytes;  // The message (with its listener words), the raw bytes or the image.
};

// All driver state sits here behind fLock. KsFile holds a shared pointer to it and UnitSink a weak
// one. The constructor starts the delivery thread on this object, so Shutdown has to join it
// before the Core is destroyed; a joinable std::thread that is destroyed ends the program.
class KsAudioDriver::Core : public PeerDevice, public std::enable_shared_from_this<KsAudioDriver::Core> {
public:
    Core();
    void Shutdown();

    // PeerDevice.
    std::shared_ptr<DeviceFile> Open(const std::string& path, uint32_t access, uint32_t share,
                                     uint32_t* error) override;
    void OnMachineReset() override;

    uint32_t Request(uint32_t file, uint32_t code, const void* in, uint32_t inLength, void* out, uint32_t outLength,
                     uint32_t* returned);
    uint32_t CancelFile(uint32_t file, bool callingThreadOnly);
    void CleanupFile(uint32_t file);

    void Unplug(bool announce);
    // Plugging again: the links of files opened before the unplug become
    // orphans, their clients and listeners are dropped. Caller holds fLock.
    void ForgetDeadFiles();
    void UnitBytes(const std::vector<uint8_t>& bytes);
    void GuitarBytes(const std::vector<uint8_t>& bytes);
    void Notify(uint32_t code, const std::vector<std::vector<uint8_t>>& params, int flag);
    void Garbage(const GuidBytes& set);
    void Wake();
    // Queues an image delivery to the open (enabledOnly: and enabled) links of set.
    void QueueImage(const GuidBytes& set, const std::vector<uint8_t>& image, bool enabledOnly);
    // The factory set's requests (8) and uploads (11). Caller holds fLock.
    bool AnswerSignalProcessing(const GuidBytes& set, uint32_t id, const uint8_t* data, uint32_t length, uint8_t* out,
                                uint32_t* status);
    // An ASIO settings request; *information: the count to return. Caller
    // holds fLock.
    Status AnswerAsio(const uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t* information);

    // When a link's own lock is held together with fLock, fLock is always taken first; Deliver
    // takes them one at a time.
    mutable std::mutex fLock;  // Guards every field below.
    // A single condition variable serves the delivery thread, held requests and the WaitFor
    // methods; every change calls notify_all, so each waiter checks its own predicate again.
    mutable std::condition_variable fChanged;
    bool fPlugged = false;
    bool fStopping = false;
    std::string fInstanceId;
    std::string fWavePath, fGlobalPath;
    // Holds the path of every successful Open, in order, and is not cleared on reset.
    std::vector<std::string> fOpened;
    // Ids only grow, so a file id is never reused, and comparing it to fFirstLiveFile says which
    // plug the file belongs to.
    uint32_t fNextFile = 1;
    // Files below this id were opened before the last unplug: they belong
    // to the device that went and stay dead.
    uint32_t fFirstLiveFile = 1;
    std::shared_ptr<MidiPeer> fUnit, fGuitar;
    uint32_t fPingAnswer = ks::kDefaultPingAnswer;
    uint32_t fQueryAnswer = ks::kDefaultQueryAnswer;
    bool fEnableWithoutLink = false;          // Enable and disable without a link answered as done.
    bool fNewClientEachRegistration = false;  // A file's registration replaces its client.
    // kFetchMessage answers these in order; when the queue is empty it answers word 0 with no
    // bytes.
    std::deque<std::pair<uint32_t, std::vector<uint8_t>>> fFetch;
    struct FaultRule {
        KsFault fault;
        // A negative id matches every message id, and an empty set matches every set.
        int id;
        uint32_t left;  // 0: unlimited.
        GuidBytes set;
    };
    // TakeFault uses only the first rule that matches, in the order the rules were added.
    std::vector<FaultRule> fFaults;
    // A request parked by KsFault::NeverAnswer; CancelFile or CleanupFile sets cancelled, and the
    // waiting thread then finishes with Cancelled.
    struct Held {
        uint32_t file;
        std::thread::id thread;
        bool cancelled = false;
    };
    std::vector<std::shared_ptr<Held>> fHeld;
    // Request adds an entry for every call, failed ones too.
    std::vector<KsRequestRecord> fRequests;
    // Every driver message that parses on the driver-message set is kept here, including those
    // from unregistered clients.
    std::vector<KsDriverMessageRecord> fMessages;
    std::map<std::pair<uint32_t, GuidBytes>, std::shared_ptr<Link>> fLinks;  // By file and set.
    // Links of dead files after a replug: no longer the driver's, their
    // buffers kept mapped until the file closes.
    std::multimap<uint32_t, std::shared_ptr<Link>> fOrphans;
    // fClientOfFile and fClients hold the same ids; the vector keeps registration order for
    // ClientIds and for the membership check in Answer.
    std::map<uint32_t, uint32_t> fClientOfFile;                              // File -> client id.
    std::vector<uint32_t> fClients;
    uint32_t fNextClient = ks::kFirstClientId;
    // Repeated adds stay as separate entries, and each one gets its own delivery.
    std::vector<KsListener> fListeners;
    std::deque<Delivery> fQueue;
    // fDropped counts deliveries that were not written as well as notifications with no link to go
    // to; ClearRecords resets both counters.
    uint64_t fDelivered = 0, fDropped = 0;
    DeviceCommandScript fCommands;  // Its own lock.
    KsSignalProcessor fSignal;
    KsAsioSettings fAsio;
    // AnswerAsio sets this and Request reports it as the returned count, instead of the shape's
    // reply size.
    uint32_t fAsioReturned = 0;  // The last ASIO answer's count.
    bool fDelivering = false;    // The driver's thread is writing a delivery.
    std::thread fThread;

private:
    KsFault TakeFault(const GuidBytes& set, uint32_t id);  // Caller holds fLock.
    // A device-command request; a script failure comes back in *error.
    Status DeviceCommand(uint32_t id, const uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t outLength,
                         uint32_t* information, uint32_t* error);
    Status Answer(uint32_t file, const GuidBytes& set, uint32_t id, const uint8_t* in, uint32_t inLength, uint8_t* out,
                  const MessageShape& shape, KsFault fault, bool* writeStatus, uint32_t* status,
                  std::vector<std::function<void()>>* after);
    void CloseLink(uint32_t file, const GuidBytes& set);           // Caller holds fLock.
    void DropClient(uint32_t file);                                // Caller holds fLock.
    std::shared_ptr<Link> DriverMessageLinkOf(uint32_t clientId);  // Caller holds fLock.
    void Queue(Delivery delivery);                                 // Caller holds fLock.
    void Run();
    void Deliver(const Delivery& delivery);
};

namespace {

// An open file on the filter.
class KsFile : public DeviceFile {
public:
    // Each file carries only its id; every call forwards to the Core with that id, and the shared
    // pointer keeps the Core alive while the file exists.
    KsFile(std::shared_ptr<KsAudioDriver::Core> core, uint32_t id) : fCore(std::move(core)), fId(id) {}
    uint32_t DeviceIoControl(uint32_t code, const void* in, uint32_t inLength, void* out, uint32_t outLength,
                             uint32_t* returned) override
    {
        return fCore->Request(fId, code, in, inLength, out, outLength, returned);
    }
    uint32_t CancelIo(bool callingThreadOnly) override { return fCore->CancelFile(fId, callingThreadOnly); }
    void Cleanup() override { fCore->CleanupFile(fId); }

private:
    std::shared_ptr<KsAudioDriver::Core> fCore;
    const uint32_t fId;
};

// Where the MIDI peers' replies go.
class UnitSink : public MidiSink {
public:
    // The weak pointer lets a peer keep the sink without keeping the driver alive; once the Core
    // is gone, Send returns false and the bytes go nowhere.
    explicit UnitSink(std::weak_ptr<KsAudioDriver::Core> core, bool guitar) : fCore(std::move(core)), fGuitar(guitar) {}
    bool Send(const std::vector<uint8_t>& bytes) override
    {
        std::shared_ptr<KsAudioDriver::Core> core = fCore.lock();
        if (!core)
            return false;
        if (fGuitar)
            core->GuitarBytes(bytes);
        else
            core->UnitBytes(bytes);
        return true;
    }

private:
    std::weak_ptr<KsAudioDriver::Core> fCore;
    bool fGuitar;
};

MidiBlock Block(const std::vector<uint8_t>& bytes)
{
    MidiBlock block;
    block.bytes = bytes;
    // Start and end are both stamped now, so the block has no duration.
    block.startUs = block.endUs = MidiNowUs();
    // {0x90, 0x40, 0x7F} is a short message; {0xF0, 0xF7} counts as long because of its first
    // byte, and any block of four or more bytes does too.
    block.longMessage = bytes.size() > 3 || (!bytes.empty() && bytes[0] == 0xF0);
    return block;
}

}  // namespace

KsAudioDriver::Core::Core()
{
    // The thread runs Run on this object for its whole life, which is why Shutdown must join it
    // first.
    fThread = std::thread([this] { Run(); });
}

void KsAudioDriver::Core::Shutdown()
{
    {
        std::lock_guard<std::mutex> hold(fLock);
        // fStopping is set under the lock so the wait predicate in Run and the ready loop in
        // Deliver both see it.
        fStopping = true;
    }
    fChanged.notify_all();
    if (fThread.joinable())
        fThread.join();
}

std::shared_ptr<DeviceFile> KsAudioDriver::Core::Open(const std::string& path, uint32_t access, uint32_t share,
                                                      uint32_t* error)
{
    (void)access;
    (void)share;
    std::lock_guard<std::mutex> hold(fLock);
    if (!fPlugged) {
        *error = 2;  // ERROR_FILE_NOT_FOUND: the interface is gone.
        return nullptr;
    }
    fOpened.push_back(path);
    // shared_from_this requires the Core to be owned by a shared_ptr, which the KsAudioDriver
    // constructor provides; access and share are ignored, so every open succeeds while plugged.
    return std::make_shared<KsFile>(shared_from_this(), fNextFile++);
}

void KsAudioDriver::Core::OnMachineReset()
{
    // Unplug(false) removes the peer without announcing it on the device tree and does nothing if
    // already unplugged; the clearing below runs either way.
    Unplug(false);
    std::lock_guard<std::mutex> hold(fLock);
    // Records, counters, held requests, the ping and query answers and the file ids all survive a
    // reset; only link, client, listener, fault, queue, fetch and script state is dropped.
    for (auto& entry : fLinks) {
        // Each buffer is unmapped under its link's lock, so a Deliver that is writing finishes
        // first and a later one sees the link closed.
        std::lock_guard<std::mutex> linkHold(entry.second->lock);
        entry.second->open = false;
        entry.second->buffer.reset();
    }
    fLinks.clear();
    for (auto& entry : fOrphans) {
        std::lock_guard<std::mutex> linkHold(entry.second->lock);
        entry.second->buffer.reset();
    }
    fOrphans.clear();
    fClientOfFile.clear();
    fClients.clear();
    fListeners.clear();
    fFaults.clear();
    fQueue.clear();
    fFetch.clear();
    fCommands.Reset();
    fSignal.Reset();
    fAsio.Reset();
}

KsFault KsAudioDriver::Core::TakeFault(const GuidBytes& set, uint32_t id)
{
    // The rules are searched in the order they were added.
    for (auto it = fFaults.begin(); it != fFaults.end(); ++it) {
        if (it->id >= 0 && uint32_t(it->id) != id)
            continue;
        if (!it->set.empty() && it->set != set)
            continue;
        const KsFault fault = it->fault;
        // A count of 0 never decrements, so the rule stays; a count of 2 returns the fault for two
        // requests and then removes the rule.
        if (it->left && --it->left == 0)
            fFaults.erase(it);
        // Returning right away matters because erase has invalidated the iterator.
        return fault;
    }
    return KsFault::None;
}

Status KsAudioDriver::Core::DeviceCommand(uint32_t id, const uint8_t* in, uint32_t inLength, uint8_t* out,
                                          uint32_t outLength, uint32_t* information, uint32_t* error)
{
    using namespace ks;
    // The request id indexes this table, so only ids 0 to 4 are answered; the chosen code goes to
    // the command script unchanged.
    static const uint32_t kCodes[] = {0x222010, 0x222020, 0x222040, 0x222044, 0x22200C};
    if (id >= sizeof(kCodes) / sizeof(kCodes[0]))
        return Status::NotFound;
    // An empty output buffer is a size query: it is answered with the reply size and
    // BufferOverflow, which Request returns as ERROR_MORE_DATA.
    if (outLength == 0) {
        *information = kCommandReplyBytes;
        return Status::BufferOverflow;
    }
    if (!out || outLength < kCommandReplyBytes)
        return Status::BufferTooSmall;
    if (inLength < kCommandRequestBytes)
        return Status::InvalidBufferSize;
    // A payload up to kCommandPayloadLimit bytes is read from right after the header; a longer one
    // has to follow the fixed request and fit in the input.
    const uint32_t length = Word(in + kCommandLengthWord);
    if (length == 0)
        return Status::InvalidParameter;
    const uint8_t* payload = in + kHeaderBytes;
    if (length > kCommandPayloadLimit) {
        // The subtraction cannot wrap, because inLength was checked against kCommandRequestBytes
        // just above.
        if (length > inLength - kCommandRequestBytes)
            return Status::InvalidBufferSize;
        payload = in + kCommandRequestBytes;
    }
    // A larger output buffer receives the script's data after the fixed reply; otherwise the data
    // goes at offset 0 with kCommandPayloadLimit bytes of room.
    const bool large = outLength > kCommandReplyBytes;
    const uint32_t room = large ? outLength - kCommandReplyBytes : kCommandPayloadLimit;
    DeviceCommandResult result = fCommands.Handle(kCodes[id], payload, length, room);
    // A script error counts as a successful completion here; Request sees *error and returns it
    // with a count of 0.
    if (result.error) {
        *error = result.error;
        return Status::Success;
    }
    // The copy is limited by the count the script reports, by the room and by the bytes it
    // actually gave, whichever is smallest.
    const size_t copy = std::min<size_t>({result.returned, room, result.buffer.size()});
    if (copy)
        memcpy(out + (large ? kCommandReplyBytes : 0), result.buffer.data(), copy);
    PutWord(out + kCommandWordA, result.returned);
    PutWord(out + kCommandWordB, result.returned);
    *information = outLength;
    return Status::Success;
}

uint32_t KsAudioDriver::Core::Request(uint32_t file, uint32_t code, const void* inVoid, uint32_t inLength,
                                      void* outVoid, uint32_t outLength, uint32_t* returned)
{
    const uint8_t* in = static_cast<const uint8_t*>(inVoid);
    uint8_t* out = static_cast<uint8_t*>(outVoid);
    *returned = 0;
    // The record is built before any check, so every call ends up in fRequests, failed ones too.
    KsRequestRecord record;
    record.file = file;
    if (in)
        record.input.assign(in, in + inLength);
    record.outputLength = outLength;
    GuidBytes set;
    uint32_t id = 0;
    // Without a full header the set stays empty and the id 0, so the request matches no known set
    // and its record carries no set.
    if (in && inLength >= ks::kHeaderBytes) {
        set.assign(in, in + 16);
        id = Word(in + 16);
        record.set = set;
        record.id = id;
        record.flags = Word(in + 20);
    }

    Status status = Status::Success;
    uint32_t information = 0;
    // Anything queued here may call back into the driver, through UnitSink to GuitarBytes or
    // Notify, and those lock fLock; std::mutex is not recursive, so the steps must run after the
    // lock is released.
    std::vector<std::function<void()>> after;  // MIDI to the peers, without the lock.
    {
        std::unique_lock<std::mutex> hold(fLock);
        MessageShape shape{};
        const bool commandSet = set == ks::DeviceCommandSet();
        const bool asioSet = set == ks::AsioSet();
        const bool knownSet = commandSet || set == ks::DirectMidiSet() || set == ks::DirectMidiAltSet() ||
                              set == ks::HarlixMidiSet() || set == ks::DriverMessageSet() || set == ks::MeterSet() ||
                              set == ks::DebugSet() || set == ks::SPFactorySet() || asioSet;
        // The order of the checks decides which error a bad request gets: a dead file is refused
        // first, even after a replug, then the code, the header, the flags and the set.
        if (!fPlugged || file < fFirstLiveFile)
            status = Status::DeviceNotConnected;
        else if (code != ks::kIoctlKsProperty)
            status = Status::InvalidDeviceRequest;
        else if (!in || inLength < ks::kHeaderBytes)
            status = Status::InvalidBufferSize;
        else if (record.flags != ks::kPropertyTypeGet)
            status = Status::InvalidDeviceRequest;
        else if (commandSet) {
            uint32_t error = 0;
            status = DeviceCommand(id, in, inLength, out, outLength, &information, &error);
            // A script error is returned as the call's own error with nothing returned.
            if (status == Status::Success && error) {
                record.error = error;
                record.returned = 0;
                information = 0;
                fRequests.push_back(std::move(record));
                fChanged.notify_all();
                *returned = 0;
                return error;
            }
            record.error = Win32Error(status);
            record.returned = information;
            fRequests.push_back(std::move(record));
            fChanged.notify_all();
            *returned = information;
            return Win32Error(status);
        } else if (!knownSet || !(asioSet ? AsioShapeOf(id, &shape) : ShapeOf(id, &shape)))
            status = Status::NotFound;
        else if (outLength == 0) {
            status = Status::BufferOverflow;  // A size query.
            information = shape.replySize;
        } else if (!out || outLength < shape.replySize)
            status = Status::BufferTooSmall;
        else if (inLength < shape.minInput)
            status = Status::InvalidBufferSize;

        // Fault rules are consumed only by requests that passed every check, so a bad request
        // never uses up a rule's count.
        if (status == Status::Success) {
            record.fault = TakeFault(set, id);
            // The calling thread is parked under the condition variable. The wait releases fLock,
            // so other requests and deliveries go on, until CancelFile or CleanupFile cancels the
            // request or an unplug clears fPlugged.
            if (record.fault == KsFault::NeverAnswer) {
                auto held = std::make_shared<Held>();
                held->file = file;
                held->thread = std::this_thread::get_id();
                fHeld.push_back(held);
                fChanged.notify_all();
                fChanged.wait(hold, [&] { return held->cancelled || !fPlugged; });
                // The request removes its own entry by pointer, so other requests held for the
                // same file stay listed.
                fHeld.erase(std::find(fHeld.begin(), fHeld.end(), held));
                fChanged.notify_all();
                status = held->cancelled ? Status::Cancelled : Status::DeviceNotConnected;
            } else if (record.fault == KsFault::Refuse) {
                status = Status::Unsuccessful;
            } else {
                // ASIO answers clear writeStatus; KsFault::StatusNotWritten leaves the status word
                // as the caller's buffer had it.
                bool writeStatus = true;
                uint32_t replyStatus = 0;
                status =
                    Answer(file, set, id, in, inLength, out, shape, record.fault, &writeStatus, &replyStatus, &after);
                if (status == Status::Success) {
                    if (writeStatus && record.fault != KsFault::StatusNotWritten)
                        PutWord(out + ks::kStatusOffset, replyStatus);
                    // fAsioReturned has just been set by AnswerAsio inside Answer.
                    information = asioSet ? fAsioReturned : shape.replySize;
                    // KsFault::WrongReturnedCount reports one byte less than the reply holds; the
                    // reply bytes are written all the same.
                    if (record.fault == KsFault::WrongReturnedCount)
                        information = shape.replySize - 1;
                }
            }
        }
        record.error = Win32Error(status);
        record.returned = information;
        fRequests.push_back(std::move(record));
        fChanged.notify_all();
    }
    for (const auto& step : after)
        step();
    *returned = information;
    return Win32Error(status);
}

Status KsAudioDriver::Core::Answer(uint32_t file, const GuidBytes& set, uint32_t id, const uint8_t* in,
                                   uint32_t inLength, uint8_t* out, const MessageShape& shape, KsFault fault,
                                   bool* writeStatus, uint32_t* status, std::vector<std::function<void()>>* after)
{
    using namespace ks;
    // Data messages: the length word at +24, 1 to the limit, within the input.
    uint32_t length = 0;
    const uint8_t* data = nullptr;
    // Request already made inLength at least minInput, which equals dataAt for every data shape,
    // so inLength - dataAt cannot wrap; a zero length or one past the limit or the input is
    // refused.
    if (shape.maxData) {
        length = Word(in + 24);
        if (length == 0 || length > shape.maxData || length > inLength - shape.dataAt)
            return Status::InvalidParameter;
        data = in + shape.dataAt;
    }
    // ASIO replies carry no status word, so Request must not write one.
    if (set == AsioSet()) {
        *writeStatus = false;
        return AnswerAsio(in, inLength, out, &fAsioReturned);
    }
    const std::pair<uint32_t, GuidBytes> key(file, set);
    // Only the factory set's kRequest and kUpload are taken here; its other ids fall through to
    // the generic answers below.
    if (AnswerSignalProcessing(set, id, data, length, out, status))
        return Status::Success;
    switch (id) {
    case kInitLink:
    case kInitLink2: {
        // The buffer size word is at +36 and the three event handles at +24, +28 and +32; minInput
        // 40 covers all of them.
        const uint32_t size = Word(in + 36);
        if (size == 0 || size > kMaxSharedBuffer)
            return Status::InvalidParameter;
        // Each file can have one link per set; a second init is refused with DeviceBusy until the
        // first is closed.
        if (fLinks.count(key))
            return Status::DeviceBusy;
        UserObjects* objects = UserObjects::Find();
        auto link = std::make_shared<Link>();
        if (objects) {
            link->data = objects->ReferenceEvent(Word(in + 24));
            link->wake = objects->ReferenceEvent(Word(in + 28));
            link->ready = objects->ReferenceEvent(Word(in + 32));
        }
        // If UserObjects::Find gives nothing or any handle does not resolve, the link is refused;
        // it was never inserted, so it is simply freed.
        if (!link->data || !link->wake || !link->ready)
            return Status::InvalidHandle;
        link->buffer.reset(new UserMapping(size));
        if (!link->buffer->Valid())
            return Status::InsufficientResources;
        link->info.file = file;
        link->info.set = set;
        link->info.message = id;
        link->info.bufferSize = size;
        link->info.address = link->buffer->Address();
        if (id == kInitLink2) {
            // kInitLink2 adds two words at +44 and +48, which its minInput of 52 covers.
            link->info.paramB = Word(in + 44);
            link->info.paramA = Word(in + 48);
        }
        fLinks[key] = link;
        // The reply holds the buffer size at 0 (size + 1 under KsFault::WrongSizeEcho) and the
        // buffer address at kDataOffset.
        PutWord(out + 0, fault == KsFault::WrongSizeEcho ? size + 1 : size);
        PutWord(out + kDataOffset, link->info.address);
        return Status::Success;
    }
    case kCloseLink:
    case kCloseLink2:
        // Closing a set with no link still succeeds.
        CloseLink(file, set);
        return Status::Success;
    case kQuery:
        PutWord(out + 0, fQueryAnswer);
        return Status::Success;
    case kPing:
        PutWord(out + 0, fPingAnswer);
        return Status::Success;
    case kEnable:
    case kEnable2:
    case kDisable:
    case kDisable2: {
        // There is nothing to switch without a link of the set on this
        // file: refused, so a client that lost its link hears of it, or,
        // as a lax driver does, answered as done with nothing switched.
        auto it = fLinks.find(key);
        if (it == fLinks.end())
            return fEnableWithoutLink ? Status::Success : Status::InvalidDeviceState;
        std::lock_guard<std::mutex> hold(it->second->lock);
        // The flag only changes which links QueueImage writes to when it is called with
        // enabledOnly.
        it->second->info.enabled = id == kEnable || id == kEnable2;
        return Status::Success;
    }
    case kSetValue:
        // kSetValue is accepted and changes nothing.
        return Status::Success;
    case kFetchMessage: {
        uint32_t word = 0;
        std::vector<uint8_t> bytes;
        if (!fFetch.empty()) {
            word = fFetch.front().first;
            bytes = std::move(fFetch.front().second);
            fFetch.pop_front();
        }
        // A queued record longer than the room behind kDataOffset is cut to fit; the count word
        // reports the cut length.
        bytes.resize(std::min<size_t>(bytes.size(), kReplyBytes - kDataOffset));
        PutWord(out + 0, word);
        PutWord(out + 4, uint32_t(bytes.size()));
        if (!bytes.empty())
            memcpy(out + kDataOffset, bytes.data(), bytes.size());
        return Status::Success;
    }
    case kSend:
        // Only the guitar's set forwards data; on the other sets kSend is accepted and the bytes
        // are dropped.
        if (set == HarlixMidiSet()) {
            std::shared_ptr<MidiPeer> guitar = fGuitar;
            std::vector<uint8_t> bytes(data, data + length);
            // The step copies the bytes and holds the peer strongly but the driver weakly; it runs
            // after fLock is released.
            std::weak_ptr<Core> self = shared_from_this();
            if (guitar)
                after->push_back([guitar, bytes, self] {
                    UnitSink sink(self, true);
                    guitar->Receive(Block(bytes), sink);
                });
        }
        return Status::Success;
    case kRequest:
        // Echoes the length word and as much of the data as fits behind kDataOffset.
        PutWord(out + 0, length);
        memcpy(out + kDataOffset, data, std::min<uint32_t>(length, kReplyBytes - kDataOffset));
        return Status::Success;
    case kSendLarge:
        return Status::Success;
    case kUpload:
        // Outside the factory set, an upload is answered only with its length.
        PutWord(out + 0, length);
        return Status::Success;
    case kPost:
    case kSendWithReply: {
        KsDriverMessageRecord message;
        message.message = id;
        // The client word at +28 is read before the set check, so a refused message still records
        // which client it named.
        message.clientId = Word(in + 28);
        if (set != DriverMessageSet() || !ParseDriverMessage(data, length, &message.code, &message.params)) {
            *status = 1;
            return Status::Success;
        }
        // The message is recorded before the client check, so messages from unknown clients also
        // appear in DriverMessages.
        fMessages.push_back(message);
        // Only kSendWithReply registers a client; its id goes back at kDataOffset.
        if (id == kSendWithReply && message.code == kDrvMsgRegisterClient) {
            // A file keeps its client id, or (fNewClientEachRegistration)
            // gets a new one that replaces it; a new file gets a new one.
            if (fNewClientEachRegistration)
                DropClient(file);
            auto it = fClientOfFile.find(file);
            uint32_t client = 0;
            if (it != fClientOfFile.end()) {
                client = it->second;
            } else {
                // The first file gets kFirstClientId and the next file the id after it; the same
                // file asking again gets its old id back, unless DropClient above removed it.
                client = fNextClient++;
                fClientOfFile[file] = client;
                fClients.push_back(client);
            }
            PutWord(out + kDataOffset, client);
            return Status::Success;
        }
        // Every message except a registration must name a registered client, otherwise it gets
        // status 1.
        if (std::find(fClients.begin(), fClients.end(), message.clientId) == fClients.end()) {
            *status = 1;  // Not a client of this driver.
            return Status::Success;
        }
        const auto& p = message.params;
        if (message.code == kDrvMsgAddListener || message.code == kDrvMsgRemoveListener) {
            // Both add and remove need exactly two 4-byte words and one flag byte; any other shape
            // gets status 1.
            if (p.size() != 3 || p[0].size() != 4 || p[1].size() != 4 || p[2].size() != 1) {
                *status = 1;
                return Status::Success;
            }
            KsListener listener;
            listener.clientId = message.clientId;
            listener.function = Word(p[0].data());
            listener.context = Word(p[1].data());
            listener.flag = p[2][0];
            if (message.code == kDrvMsgAddListener) {
                fListeners.push_back(listener);  // Each add is kept, a repeated one too.
            } else {
                // Only the first matching entry is removed, so a listener added twice needs two
                // removes.
                auto same = std::find_if(fListeners.begin(), fListeners.end(), [&](const KsListener& l) {
                    return l.clientId == listener.clientId && l.function == listener.function &&
                           l.context == listener.context && l.flag == listener.flag;
                });
                if (same != fListeners.end())
                    fListeners.erase(same);
            }
        } else if (message.code == kDrvMsgMidiOut && p.size() == 1 && !p[0].empty()) {
            std::shared_ptr<MidiPeer> unit = fUnit;
            std::vector<uint8_t> bytes = p[0];
            std::weak_ptr<Core> self = shared_from_this();
            if (unit)
                after->push_back([unit, bytes, self] {
                    UnitSink sink(self, false);
                    unit->Receive(Block(bytes), sink);
                });
        }
        return Status::Success;
    }
    default:
        (void)writeStatus;
        return Status::NotFound;
    }
}

void KsAudioDriver::Core::CloseLink(uint32_t file, const GuidBytes& set)
{
    // CloseLink runs under fLock, which Answer, CleanupFile and Unplug hold when they call it.
    auto it = fLinks.find(std::make_pair(file, set));
    if (it == fLinks.end())
        return;
    {
        // The link's handles are cleared under its own lock, so a write in Deliver either finishes
        // first or finds the link closed; the queued Delivery still holds the Link object.
        std::lock_guard<std::mutex> hold(it->second->lock);
        it->second->open = false;
        it->second->buffer.reset();
        it->second->data.reset();
        it->second->wake.reset();
        it->second->ready.reset();
    }
    fLinks.erase(it);
    // Closing the driver-message link also drops the file's client and, with it, that client's
    // listeners.
    if (set == ks::DriverMessageSet())
        DropClient(file);
}

// Removes the file's client id from both tables along with every listener registered under it; a
// file without a client is left as it is.
void KsAudioDriver::Core::DropClient(uint32_t file)
{
    auto it = fClientOfFile.find(file);
    if (it == fClientOfFile.end())
        return;
    const uint32_t client = it->second;
    fClientOfFile.erase(it);
    fClients.erase(std::remove(fClients.begin(), fClients.end(), client), fClients.end());
    fListeners.erase(
        std::remove_if(fListeners.begin(), fListeners.end(), [&](const KsListener& l) { return l.clientId == client; }),
        fListeners.end());
}

// Counts only requests newly cancelled by this call; with callingThreadOnly, only requests parked
// by the calling thread are affected.
uint32_t KsAudioDriver::Core::CancelFile(uint32_t file, bool callingThreadOnly)
{
    std::lock_guard<std::mutex> hold(fLock);
    uint32_t count = 0;
    for (const auto& held : fHeld)
        if (held->file == file && !held->cancelled &&
            (!callingThreadOnly || held->thread == std::this_thread::get_id())) {
            held->cancelled = true;
            ++count;
        }
    // Held requests wake up and see their flag.
    fChanged.notify_all();
    return count;
}

void KsAudioDriver::Core::CleanupFile(uint32_t file)
{
    std::lock_guard<std::mutex> hold(fLock);
    // All of the file's held requests end, whichever thread parked them.
    for (const auto& held : fHeld)
        if (held->file == file)
            held->cancelled = true;
    // The sets are collected first because CloseLink erases from fLinks, which would invalidate
    // the loop's iterator.
    std::vector<GuidBytes> sets;
    for (const auto& entry : fLinks)
        if (entry.first.first == file)
            sets.push_back(entry.first.second);
    for (const GuidBytes& set : sets)
        CloseLink(file, set);
    DropClient(file);
    // Orphan buffers from before a replug are unmapped only now, when the file that set them up
    // goes away.
    auto orphans = fOrphans.equal_range(file);
    for (auto it = orphans.first; it != orphans.second; ++it) {
        std::lock_guard<std::mutex> linkHold(it->second->lock);
        it->second->buffer.reset();
    }
    fOrphans.erase(orphans.first, orphans.second);
    fChanged.notify_all();
}

void KsAudioDriver::Core::ForgetDeadFiles()
{
    // Links of files from before the last unplug, already marked closed there, move to fOrphans so
    // their buffers stay mapped while the new instance no longer sees them.
    for (auto it = fLinks.begin(); it != fLinks.end();) {
        if (it->first.first < fFirstLiveFile) {
            fOrphans.emplace(it->first.first, it->second);
            it = fLinks.erase(it);
        } else {
            ++it;
        }
    }
    // The files are collected first because DropClient erases from fClientOfFile.
    std::vector<uint32_t> dead;
    for (const auto& entry : fClientOfFile)
        if (entry.first < fFirstLiveFile)
            dead.push_back(entry.first);
    for (uint32_t file : dead)
        DropClient(file);
}

void KsAudioDriver::Core::Unplug(bool announce)
{
    std::string instance;
    {
        std::lock_guard<std::mutex> hold(fLock);
        // A second unplug does nothing, so fFirstLiveFile is moved only once per plug.
        if (!fPlugged)
            return;
        fPlugged = false;
        instance = fInstanceId;
        // Every file open now belongs to the device that goes.
        fFirstLiveFile = fNextFile;
        // Links deliver no more; their buffers stay mapped until the files close.
        for (auto& entry : fLinks) {
            std::lock_guard<std::mutex> linkHold(entry.second->lock);
            entry.second->open = false;
        }
        // Queued deliveries are discarded here without being counted in fDropped.
        fQueue.clear();
        fChanged.notify_all();  // Held requests end.
    }
    // The peer and the device node are removed after fLock is released.
    PeerDevices::Get().Remove(this);
    if (announce)
        DeviceTree::Get().UnplugUsb(instance);
}

std::shared_ptr<Link> KsAudioDriver::Core::DriverMessageLinkOf(uint32_t clientId)
{
    // A linear search for the file holding this client; null when that file has no link on the
    // driver-message set.
    for (const auto& entry : fClientOfFile)
        if (entry.second == clientId) {
            auto it = fLinks.find(std::make_pair(entry.first, ks::DriverMessageSet()));
            return it == fLinks.end() ? nullptr : it->second;
        }
    return nullptr;
}

void KsAudioDriver::Core::Queue(Delivery delivery)
{
    fQueue.push_back(std::move(delivery));
    // Every push wakes Run, whose wait predicate is a non-empty queue.
    fChanged.notify_all();
}

void KsAudioDriver::Core::Notify(uint32_t code, const std::vector<std::vector<uint8_t>>& params, int flag)
{
    // The message is built once, before the lock, and copied into each delivery.
    const std::vector<uint8_t> message = DriverMessage(code, params);
    std::lock_guard<std::mutex> hold(fLock);
    if (!fPlugged)
        return;
    for (const KsListener& listener : fListeners) {
        // A negative flag reaches every listener; otherwise only listeners registered with that
        // flag get the message.
        if (flag >= 0 && listener.flag != flag)
            continue;
        std::shared_ptr<Link> link = DriverMessageLinkOf(listener.clientId);
        if (!link) {
            // A listener whose client has no link costs one drop; the others are still served.
            ++fDropped;
            continue;
        }
        Delivery delivery;
        delivery.link = link;
        delivery.kind = Delivery::DriverMessage;
        // The first kMessageOffset bytes hold the listener's function and context words at their
        // offsets, and the message follows them.
        delivery.bytes.resize(ks::kMessageOffset);
        PutWord(delivery.bytes.data() + ks::kListenerOffset, listener.function);
        PutWord(delivery.bytes.data() + ks::kContextOffset, listener.context);
        delivery.bytes.insert(delivery.bytes.end(), message.begin(), message.end());
        Queue(std::move(delivery));
    }
    fChanged.notify_all();
}

void KsAudioDriver::Core::UnitBytes(const std::vector<uint8_t>& bytes)
{
    // Unit MIDI goes only to listeners registered with flag 1; an empty block notifies no one.
    if (!bytes.empty())
        Notify(ks::kDrvMsgMidiIn, {bytes}, 1);
}

void KsAudioDriver::Core::GuitarBytes(const std::vector<uint8_t>& bytes)
{
    std::lock_guard<std::mutex> hold(fLock);
    if (!fPlugged || bytes.empty())
        return;
    bool any = false;
    for (const auto& entry : fLinks) {
        if (entry.first.second != ks::HarlixMidiSet())
            continue;
        any = true;
        // As many bytes a delivery as the buffer holds behind its count word.
        const size_t room = entry.second->info.bufferSize > 4 ? entry.second->info.bufferSize - 4 : 0;
        for (size_t at = 0; room && at < bytes.size(); at += room) {
            Delivery delivery;
            delivery.link = entry.second;
            delivery.kind = Delivery::RawBytes;
            delivery.bytes.assign(bytes.begin() + long(at), bytes.begin() + long(std::min(bytes.size(), at + room)));
            Queue(std::move(delivery));
        }
    }
    // One drop is counted only when no guitar link exists at all, not per chunk.
    if (!any)
        ++fDropped;
    fChanged.notify_all();
}

void KsAudioDriver::Core::Garbage(const GuidBytes& set)
{
    std::lock_guard<std::mutex> hold(fLock);
    for (const auto& entry : fLinks) {
        // An empty set means every link.
        if (!set.empty() && entry.first.second != set)
            continue;
        Delivery delivery;
        delivery.link = entry.second;
        delivery.kind = Delivery::Garbage;
        // A driver-message link gets a head of 0xFF bytes carrying the first listener of its
        // file's client, so the junk appears to be addressed to that listener; other links get an
        // empty head.
        if (entry.first.second == ks::DriverMessageSet()) {
            auto client = fClientOfFile.find(entry.first.first);
            for (const KsListener& listener : fListeners)
                if (client != fClientOfFile.end() && listener.clientId == client->second) {
                    delivery.bytes.assign(ks::kMessageOffset, 0xFF);
                    PutWord(delivery.bytes.data() + ks::kListenerOffset, listener.function);
                    PutWord(delivery.bytes.data() + ks::kContextOffset, listener.context);
                    break;
                }
        }
        Queue(std::move(delivery));
    }
}

void KsAudioDriver::Core::Wake()
{
    std::lock_guard<std::mutex> hold(fLock);
    for (const auto& entry : fLinks) {
        std::lock_guard<std::mutex> linkHold(entry.second->lock);
        // Only open links with a wake event are set; the wake event is reset only when the link
        // closes.
        if (entry.second->open && entry.second->wake)
            entry.second->wake->Set();
    }
}

void KsAudioDriver::Core::Run()
{
    std::unique_lock<std::mutex> hold(fLock);
    for (;;) {
        // fStopping is checked before the queue, so a stop leaves any deliveries still queued
        // unwritten.
        fChanged.wait(hold, [&] { return fStopping || !fQueue.empty(); });
        if (fStopping)
            return;
        Delivery delivery = std::move(fQueue.front());
        fQueue.pop_front();
        // fLock is released during the write, so requests continue meanwhile; fDelivering lets
        // WaitUntilIdle tell an empty queue apart from a finished write.
        fDelivering = true;
        hold.unlock();
        Deliver(delivery);
        hold.lock();
        fDelivering = false;
        fChanged.notify_all();
    }
}

void KsAudioDriver::Core::Deliver(const Delivery& delivery)
{
    Link& link = *delivery.link;
    std::shared_ptr<UserEvent> ready;
    {
        std::lock_guard<std::mutex> hold(link.lock);
        // The copy keeps the event alive even if CloseLink resets link.ready during the wait.
        ready = link.ready;
    }
    // The client sets its ready event when it waits for the next data
    // event; wait for it in short steps so a closed link or a stopping
    // driver is noticed.
    bool isReady = false;
    // With kReadyTimeoutMs of 1000, this makes at most 50 waits of 20 ms; a link without a ready
    // event is not waited on, and its delivery is counted as dropped.
    for (uint32_t waited = 0; ready && waited < ks::kReadyTimeoutMs; waited += 20) {
        {
            std::lock_guard<std::mutex> hold(fLock);
            if (fStopping || !fPlugged)
                break;
        }
        {
            std::lock_guard<std::mutex> hold(link.lock);
            if (!link.open)
                break;
        }
        if ((isReady = ready->Wait(20)))
            break;
    }
    bool written = false;
    if (isReady) {
        std::lock_guard<std::mutex> hold(link.lock);
        if (link.open && link.buffer && link.data) {
            // ready is reset before the write, so the client must set it again before the next
            // delivery.
            link.ready->Reset();
            uint8_t* base = link.buffer->Data();
            const size_t size = link.buffer->Size();
            switch (delivery.kind) {
            case Delivery::DriverMessage:
                // A driver message that does not fit in the buffer is dropped whole, never cut
                // short.
                if (delivery.bytes.size() <= size) {
                    memcpy(base, delivery.bytes.data(), delivery.bytes.size());
                    written = true;
                }
                break;
            case Delivery::RawBytes:
                // Raw bytes need room for the count word in front of them.
                if (size >= 4 + delivery.bytes.size()) {
                    PutWord(base, uint32_t(delivery.bytes.size()));
                    memcpy(base + 4, delivery.bytes.data(), delivery.bytes.size());
                    written = true;
                }
                break;
            case Delivery::Image:
                // An empty image has no bytes to copy from (its data() may be null).
                if (!delivery.bytes.empty())
                    memcpy(base, delivery.bytes.data(), std::min(size, delivery.bytes.size()));
                written = true;
                break;
            case Delivery::Garbage:
                // The buffer is filled with 0xFF first, then the head (if any) is copied over it.
                memset(base, 0xFF, size);
                if (!delivery.bytes.empty())
                    memcpy(base, delivery.bytes.data(), std::min(size, delivery.bytes.size()));
                written = true;
                break;
            }
            // data is set only after a write has finished, still under the link's lock.
            if (written)
                link.data->Set();
        }
    }
    std::lock_guard<std::mutex> hold(fLock);
    // Each delivery counts exactly once, either written or dropped; WaitForDeliveries relies on
    // that.
    ++(written ? fDelivered : fDropped);
    fChanged.notify_all();
}

bool KsAudioDriver::Core::AnswerSignalProcessing(const GuidBytes& set, uint32_t id, const uint8_t* data,
                                                 uint32_t length, uint8_t* out, uint32_t* status)
{
    if (set != ks::SPFactorySet())
        return false;
    // Both ids are data messages, so data and length are the data field Answer already checked;
    // the reply status comes from fSignal.
    if (id == ks::kRequest)
        *status = fSignal.Request(data, length, out);
    else if (id == ks::kUpload)
        *status = fSignal.Upload(data, length, out);
    else
        return false;
    return true;
}

Status KsAudioDriver::Core::AnswerAsio(const uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t* information)
{
    // Any result other than the three named cases becomes InvalidParameter.
    switch (fAsio.Request(in, inLength, out, information)) {
    case KsAsioSettings::kAnswered:
        return Status::Success;
    case KsAsioSettings::kUnknownId:
        return Status::NotFound;
    case KsAsioSettings::kShortRequest:
        return Status::InvalidBufferSize;
    default:
        return Status::InvalidParameter;
    }
}

void KsAudioDriver::Core::QueueImage(const GuidBytes& set, const std::vector<uint8_t>& image, bool enabledOnly)
{
    std::lock_guard<std::mutex> hold(fLock);
    if (!fPlugged)
        return;
    for (const auto& entry : fLinks) {
        if (entry.first.second != set)
            continue;
        {
            std::lock_guard<std::mutex> linkHold(entry.second->lock);
            // enabled is read under the link's own lock, since the enable and disable messages
            // change it.
            if (enabledOnly && !entry.second->info.enabled)
                continue;
        }
        Delivery delivery;
        delivery.link = entry.second;
        delivery.kind = Delivery::Image;
        delivery.bytes = image;
        Queue(std::move(delivery));
    }
}

// --- KsAudioDriver -----------------------------------------------------------

KsAudioDriver::KsAudioDriver() : fCore(std::make_shared<Core>()) {}

KsAudioDriver::~KsAudioDriver()
{
    // The unplug is announced first, then the delivery thread is stopped and joined.
    fCore->Unplug(true);
    fCore->Shutdown();
}

std::string KsAudioDriver::Plug(const UsbNodeSpec& specIn)
{
    // The counter is static, so it is shared by every driver in the process and serials never
    // repeat within one run.
    static std::atomic<uint32_t> nextSerial{1};
    UsbNodeSpec spec = specIn;
    {
        std::lock_guard<std::mutex> hold(fCore->fLock);
        // Plugging while already plugged changes nothing and returns the current instance.
        if (fCore->fPlugged)
            return fCore->fInstanceId;
        // A replug without a given serial keeps the old one, taken from after the last backslash:
        // "USB\VID_1234&PID_5678\ZTKS000001" gives "ZTKS000001".
        if (!fCore->fInstanceId.empty() && spec.serial.empty()) {
            // The same instance again.
            spec.serial = fCore->fInstanceId.substr(fCore->fInstanceId.rfind('\\') + 1);
        }
    }
    if (spec.serial.empty()) {
        char serial[32];
        snprintf(serial, sizeof serial, "ZTKS%06u", unsigned(nextSerial.fetch_add(1)));
        spec.serial = serial;
    }
    char ids[64];
    // The instance id is the vendor and product as four hex digits each, followed by the serial.
    snprintf(ids, sizeof ids, "USB\\VID_%04X&PID_%04X\\", unsigned(spec.vendorId), unsigned(spec.productId));
    const std::string instance = std::string(ids) + spec.serial;
    const std::string audio = DeviceTree::InterfacePath(instance, ks::AudioCategory());
    const std::string render = DeviceTree::InterfacePath(instance, ks::RenderCategory());
    const std::string capture = DeviceTree::InterfacePath(instance, ks::CaptureCategory());
    {
        std::lock_guard<std::mutex> hold(fCore->fLock);
        // The new instance knows nothing of the files of the one that went.
        fCore->ForgetDeadFiles();
        fCore->fPlugged = true;
        fCore->fInstanceId = instance;
        fCore->fWavePath = render + "\\wave";
        fCore->fGlobalPath = audio + "\\global";
    }
    // The filter answers before the interfaces are announced: a listener
    // may open it from the arrival notice.
    PeerDevices::Get().Add({audio + "\\global", audio + "\\wave", render + "\\wave", render + "\\global",
                            capture + "\\wave", capture + "\\global"},
                           fCore);
    // One step for the node and its interfaces, so no arrival is announced
    // before the filters are listed.
    DeviceTree& tree = DeviceTree::Get();
    // spec has these fields cleared so PlugUsb makes only the bare node; specIn still holds them
    // for the full list below.
    spec.usbDeviceInterface = false;
    spec.extraInterfaces.clear();
    tree.PlugUsb(spec);  // The node without interfaces: nothing announced yet.
    DeviceNode node;
    tree.FindDevice(instance, &node);
    std::vector<std::pair<GuidBytes, std::string>> interfaces;
    // The openable paths include render and capture "\global", but only the interfaces built here
    // are announced.
    if (specIn.usbDeviceInterface)
        interfaces.emplace_back(UsbDeviceInterfaceGuid(),
                                DeviceTree::InterfacePath(instance, UsbDeviceInterfaceGuid()));
    interfaces.emplace_back(ks::AudioCategory(), audio + "\\global");
    interfaces.emplace_back(ks::AudioCategory(), audio + "\\wave");
    interfaces.emplace_back(ks::RenderCategory(), render + "\\wave");
    interfaces.emplace_back(ks::CaptureCategory(), capture + "\\wave");
    for (const GuidBytes& guid : specIn.extraInterfaces)
        interfaces.emplace_back(guid, DeviceTree::InterfacePath(instance, guid));
    node.interfaces.clear();
    for (const auto& entry : interfaces) {
        DeviceInterfaceEntry e;
        e.classGuid = entry.first;
        e.path = entry.second;
        e.enabled = true;
        node.interfaces.push_back(e);
    }
    node.present = true;
    // Adding the finished node announces it together with all its interfaces.
    tree.AddDevice(node);
    return instance;
}

void KsAudioDriver::Unplug()
{
    fCore->Unplug(true);
}

bool KsAudioDriver::IsPlugged() const
{
    std::lock_guard<std::mutex> hold(fCore->fLock);
    return fCore->fPlugged;
}

std::string KsAudioDriver::InstanceId() const
{
    std::lock_guard<std::mutex> hold(fCore->fLock);
    return fCore->fInstanceId;
}

std::string KsAudioDriver::WavePath() const
{
    std::lock_guard<std::mutex> hold(fCore->fLock);
    return fCore->fWavePath;
}

std::string KsAudioDriver::GlobalPath() const
{
    std::lock_guard<std::mutex> hold(fCore->fLock);
    return fCore->fGlobalPath;
}

std::vector<std::string> KsAudioDriver::OpenedPaths() const
{
    std::lock_guard<std::mutex> hold(fCore->fLock);
    return fCore->fOpened;
}

void KsAudioDriver::SetUnit(std::shared_ptr<MidiPeer> unit)
{
    std::lock_guard<std::mutex> hold(fCore->fLock);
    fCore->fUnit = std::move(unit);
}

void KsAudioDriver::SetGuitar(std::shared_ptr<MidiPeer> guitar)
{
    std::lock_guard<std::mutex> hold(fCore->fLock);
    fCore->fGuitar = std::move(guitar);
}

void KsAudioDriver::UnitSends(const std::vector<uint8_t>& bytes)
{
    fCore->UnitBytes(bytes);
}

void KsAudioDriver::GuitarSends(const std::vector<uint8_t>& bytes)
{
    fCore->GuitarBytes(bytes);
}

void KsAudioDriver::NotifyListeners(uint32_t code, const std::vector<std::vector<uint8_t>>& params, int flag)
{
    fCore->Notify(code, params, flag);
}

uint64_t KsAudioDriver::Deliveries() const
{
    std::lock_guard<std::mutex> hold(fCore->fLock);
    return fCore->fDelivered;
}

uint64_t KsAudioDriver::DroppedDeliveries() const
{
    std::lock_guard<std::mutex> hold(fCore->fLock);
    return fCore->fDropped;
}

bool KsAudioDriver::WaitForDeliveries(uint64_t count, uint32_t timeoutMs) const
{
    std::unique_lock<std::mutex> hold(fCore->fLock);
    // The count is delivered plus dropped since the last ClearRecords; false means the timeout
    // passed first.
    return fCore->fChanged.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                                    [&] { return fCore->fDelivered + fCore->fDropped >= count; });
}

bool KsAudioDriver::WaitUntilIdle(uint32_t timeoutMs) const
{
    std::unique_lock<std::mutex> hold(fCore->fLock);
    // Idle means nothing is queued and no write is under way.
    return fCore->fChanged.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                                    [&] { return fCore->fQueue.empty() && !fCore->fDelivering; });
}

void KsAudioDriver::WakeLinks()
{
    fCore->Wake();
}

void KsAudioDriver::SendGarbage(const GuidBytes& set)
{
    fCore->Garbage(set);
}

void KsAudioDriver::SendMeters(const std::vector<KsMeter>& meters)
{
    std::vector<uint8_t> image;
    // Two meters make a 4 + 2 × 8 = 20-byte image: the count, then per meter its flag byte, three
    // zero bytes and a level word.
    AppendWord(&image, uint32_t(meters.size()));
    for (const KsMeter& meter : meters) {
        uint32_t level = 0;
        // The level word is the first four bytes of meter.level as they lie in memory, copied
        // without conversion.
        memcpy(&level, &meter.level, sizeof(level));
        image.push_back(meter.flag);
        image.insert(image.end(), 3, 0);
        AppendWord(&image, level);
    }
    // Only enabled meter links receive the image.
    fCore->QueueImage(ks::MeterSet(), image, true);
}

void KsAudioDriver::SendDebugBlock(const std::vector<uint8_t>& block)
{
    std::vector<uint8_t> image;
    // The block's size word comes first, and only enabled debug links receive it.
    AppendWord(&image, uint32_t(block.size()));
    image.insert(image.end(), block.begin(), block.end());
    fCore->QueueImage(ks::DebugSet(), image, true);
}

void KsAudioDriver::WriteLinkBuffers(const GuidBytes& set, const std::vector<uint8_t>& image)
{
    // Every link of the set receives the image, enabled or not.
    fCore->QueueImage(set, image, false);
}

void KsAudioDriver::SetSPCreateStatus(uint32_t status)
{
    std::lock_guard<std::mutex> hold(fCore->fLock);
    fCore->fSignal.SetCreateStatus(status);
}

void KsAudioDriver::SetSPVersionWord(uint32_t word)
{
    std::lock_guard<std::mutex> hold(fCore->fLock);
    fCore->fSignal.SetVersionWord(word);
}

std::vector<KsSPInstance> KsAudioDriver::SPInstances() const
{
    std::lock_guard<std::mutex> hold(fCore->fLock);
    return fCore->fSignal.Instances();
}

void KsAudioDriver::QueueAsioReply(uint32_t id, const std::vector<uint8_t>& bytes, uint32_t returned)
{
    std::lock_guard<std::mutex> hold(fCore->fLock);
    fCore->fAsio.QueueReply(id, bytes, returned);
}

KsAsioSettings KsAudioDriver::Asio() const
{
    std::lock_guard<std::mutex> hold(fCore->fLock);
    // Returns a copy taken under fLock, so later requests do not change it.
    return fCore->fAsio;
}

void KsAudioDriver::SetAsioDriverText(const std::string& text)
{
    std::lock_guard<std::mutex> hold(fCore->fLock);
    fCore->fAsio.SetDriverText(text);
}

void KsAudioDriver::SetEnableWithoutLinkAccepted(bool accept)
{
    std::lock_guard<std::mutex> hold(fCore->fLock);
    fCore->fEnableWithoutLink = accept;
}

void KsAudioDriver::SetNewClientOnEachRegistration(bool renew)
{
    std::lock_guard<std::mutex> hold(fCore->fLock);
    fCore->fNewClientEachRegistration = renew;
}

void KsAudioDriver::SetPingAnswer(uint32_t answer)
{
    std::lock_guard<std::mutex> hold(fCore->fLock);
    fCore->fPingAnswer = answer;
}

void KsAudioDriver::SetQueryAnswer(uint32_t answer)
{
    std::lock_guard<std::mutex> hold(fCore->fLock);
    fCore->fQueryAnswer = answer;
}

void KsAudioDriver::QueueFetchRecord(uint32_t word, const std::vector<uint8_t>& data)
{
    std::lock_guard<std::mutex> hold(fCore->fLock);
    fCore->fFetch.emplace_back(word, data);
}

DeviceCommandScript& KsAudioDriver::Commands()
{
    // Returned without fLock; the script guards itself with its own lock.
    return fCore->fCommands;
}

void KsAudioDriver::InjectFault(KsFault fault, int messageId, uint32_t times, const GuidBytes& set)
{
    std::lock_guard<std::mutex> hold(fCore->fLock);
    // A negative messageId matches every message, times 0 never runs out, and an empty set matches
    // every set.
    fCore->fFaults.push_back(Core::FaultRule{fault, messageId, times, set});
}

void KsAudioDriver::ClearFaults()
{
    std::lock_guard<std::mutex> hold(fCore->fLock);
    fCore->fFaults.clear();
}

uint32_t KsAudioDriver::HeldRequests() const
{
    std::lock_guard<std::mutex> hold(fCore->fLock);
    return uint32_t(fCore->fHeld.size());
}

bool KsAudioDriver::WaitForHeldRequests(uint32_t count, uint32_t timeoutMs) const
{
    std::unique_lock<std::mutex> hold(fCore->fLock);
    // Counts requests parked right now, so it can be used to wait until a NeverAnswer request has
    // actually parked.
    return fCore->fChanged.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                                    [&] { return fCore->fHeld.size() >= count; });
}

std::vector<KsRequestRecord> KsAudioDriver::Requests() const
{
    std::lock_guard<std::mutex> hold(fCore->fLock);
    return fCore->fRequests;
}

std::vector<KsDriverMessageRecord> KsAudioDriver::DriverMessages() const
{
    std::lock_guard<std::mutex> hold(fCore->fLock);
    return fCore->fMessages;
}

std::vector<KsListener> KsAudioDriver::Listeners() const
{
    std::lock_guard<std::mutex> hold(fCore->fLock);
    return fCore->fListeners;
}

std::vector<uint32_t> KsAudioDriver::ClientIds() const
{
    std::lock_guard<std::mutex> hold(fCore->fLock);
    return fCore->fClients;
}

std::vector<KsLinkInfo> KsAudioDriver::Links() const
{
    std::lock_guard<std::mutex> hold(fCore->fLock);
    std::vector<KsLinkInfo> links;
    for (const auto& entry : fCore->fLinks) {
        // Each link's info is copied under its own lock, since the enable and disable messages
        // change it.
        std::lock_guard<std::mutex> linkHold(entry.second->lock);
        links.push_back(entry.second->info);
    }
    return links;
}

void KsAudioDriver::ClearRecords()
{
    std::lock_guard<std::mutex> hold(fCore->fLock);
    fCore->fRequests.clear();
    fCore->fMessages.clear();
    // The delivery counters are reset here too, so WaitForDeliveries counts from this point.
    fCore->fDelivered = fCore->fDropped = 0;
}

}  // namespace ztm
