// ztmachine/peers/KsAudioDriver.h (host only): the maker's kernel-streaming
// audio driver as a simulated peer, one per plugged amp modeller or audio
// interface.
//
// Plugging adds the device to the device tree (the USB node of PlugUsb
// with its description, the text the library finds the filter by) together
// with its filter interfaces, and makes CreateFile on them reach this peer
// (ztmachine/PeerDevices.h):
//   KSCATEGORY_AUDIO   "<usb path>\global" and "<usb path>\wave"
//   KSCATEGORY_RENDER  "<usb path>\wave"   (the library opens it as "\global")
//   KSCATEGORY_CAPTURE "<usb path>\wave"
// where <usb path> is the instance's interface path for that class.
//
// Requests: DeviceIoControl(IOCTL_KS_PROPERTY) with a 24-byte KSPROPERTY
// head {property set, message id, KSPROPERTY_TYPE_GET} and the message's
// payload, on the property sets below; the reply is written in place into
// the caller's output buffer (METHOD_NEITHER): only the fields a message
// answers, so a caller's preset survives where nothing is written:
//   +0 value (echoed shared-buffer size, query and ping answers, fetched
//   word), +4 fetched length, +32 status (0 success), +36 data (the shared
//   buffer's 32-bit address, fetched data, register-client reply).
// Information (the returned count) is the reply size (2084; 0x80024 for
// the upload) on success. Failures complete the request with a status that
// DeviceIoControl maps as Windows does:
//   output of 0 bytes   STATUS_BUFFER_OVERFLOW, Information = reply size
//                       (ERROR_MORE_DATA, a size query)
//   output too small    STATUS_BUFFER_TOO_SMALL (ERROR_INSUFFICIENT_BUFFER)
//   input below 24 bytes or the message's size
//                       STATUS_INVALID_BUFFER_SIZE (ERROR_INVALID_USER_BUFFER)
//   flags other than GET, another control code
//                       STATUS_INVALID_DEVICE_REQUEST (ERROR_INVALID_FUNCTION)
//   unknown set or id   STATUS_NOT_FOUND (ERROR_NOT_FOUND)
//   length out of range STATUS_INVALID_PARAMETER (ERROR_INVALID_PARAMETER)
//   bad event handle    STATUS_INVALID_HANDLE (ERROR_INVALID_HANDLE)
//   second link set-up on one file and set
//                       STATUS_DEVICE_BUSY (ERROR_BUSY)
//   enable or disable (3, 4, 15, 16) without a link of the set on the file
//                       STATUS_INVALID_DEVICE_STATE (ERROR_BAD_COMMAND): the
//                       drivers leave it open; the stricter choice, so a
//                       client that lost its link sees a failure (the other
//                       choice, a success that switches nothing, with
//                       SetEnableWithoutLinkAccepted)
//   device unplugged, or a file opened before the last unplug
//                       STATUS_DEVICE_NOT_CONNECTED (ERROR_DEVICE_NOT_CONNECTED)
//   cancelled           STATUS_CANCELLED (ERROR_OPERATION_ABORTED)
//   injected refusal    STATUS_UNSUCCESSFUL (ERROR_GEN_FAILURE)
// A driver message that does not parse, or names a client the driver does
// not know, is answered with status 1 in the reply.
//
// Links: message 0 or 12 references the three events, maps a zeroed
// shared buffer of the asked size below 4 GiB into the process and answers
// its address; message 1 or 13 (or closing the file) drops the events and
// unmaps the buffer. The driver writes into a link's buffer only after the
// client set its ready event (it then resets it), and sets the data event
// after writing, so the client reads between two data events undisturbed.
// A delivery whose client is not ready within kReadyTimeoutMs is dropped
// (counted). Per property set:
//   driver message: a client registers (0xA0001 by message 18) and gets a
//     client id, kept per file (the drivers leave a second registration
//     on a file open: the id kept, or with SetNewClientOnEachRegistration
//     a new one that replaces it and its listeners); posts (message 17)
//     and sends (18) must name it. Add/remove listener (code 0/4: function word, context word, flag
//     byte) keep listeners per client; MIDI from the unit reaches every
//     listener with flag 1 as driver message kDrvMsgMidiIn with one
//     parameter, the message's bytes, in the layout +0 function word,
//     +16 context word, +20 driver message. Code 0x70002 (one parameter)
//     carries MIDI bytes to the unit.
//   direct MIDI (and its alternative set): links only; MIDI goes through the
//     driver message set.
//   guitar MIDI: message 7 carries bytes to the guitar behind the device;
//     the guitar's bytes arrive in every open link of that set as a u32
//     count and the raw bytes (at most the buffer size less 4 a delivery).
//   meter: SendMeters writes a u32 count and 8-byte entries into every
//     enabled link of that set.
//   debug: SendDebugBlock writes a u32 length and the block into every
//     enabled link of that set; message 7 takes the service's blocks.
//   signal-processing factory: message 8 carries 84-byte operation records
//     and message 11 upload blocks to the instances (KsSignalProcessor.h).
//   ASIO settings: requests of their own sizes and ids 0 to 21 (not 13),
//     answered in a 292-byte reply (KsAsioSettings.h); an unknown id is
//     STATUS_NOT_FOUND, a short request STATUS_INVALID_BUFFER_SIZE, a
//     refused parameter STATUS_INVALID_PARAMETER. The link messages and
//     the status word do not apply to this set; the injected faults do.
// WriteLinkBuffers writes any bytes into the links of a set, as a driver
// that fills its buffers wrongly would.
// Device commands (KSPROPSETID_ZtDeviceCommand): property ids 0 to 4 stand
// for the older driver's I/O controls 0x222010, 0x222020, 0x222040,
// 0x222044 and 0x22200C (any other id: STATUS_NOT_FOUND). The request is
// at least 544 bytes: head, payload (512) from +24, payload length at +540
// (1 to 512, or above 512 with the payload from +544 of a request that
// long; else STATUS_INVALID_PARAMETER / INVALID_BUFFER_SIZE). The reply is
// at least 524 bytes (STATUS_BUFFER_TOO_SMALL): the answer at +0, or at
// +524 when the reply is longer, and the returned count in both length
// words, +512 and +516. The script (Commands()) answers the payload as the
// older driver answers the same bytes, failures included; the injected
// faults of this header do not apply to this set.
// Every set answers every link message (0-8, 10-18): query (2) and ping
// (14) answer settable words, fetch (6) the queued records, request (8)
// echoes its data at +36, upload (11) answers its length at +0.
//
// Threads: every member may be called from any thread. Requests run on
// the caller's thread; the MIDI peers are called on it without the
// driver's lock held, and their replies are queued. Deliveries into the
// shared buffers run on the driver's own thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ztmachine/DeviceTree.h"
#include "ztmachine/peers/KsAsioSettings.h"
#include "ztmachine/peers/KsSignalProcessor.h"
#include "ztmachine/midi/MidiPeer.h"
#include "ztmachine/peers/DeviceCommandScript.h"

namespace ztm {

namespace ks {

// {6994AD04-93EF-11D0-A3CC-00A0C9223196}, {65E8773E-...}, {65E8773D-...}.
GuidBytes AudioCategory();
GuidBytes RenderCategory();
GuidBytes CaptureCategory();

// The maker's property sets.
GuidBytes DirectMidiSet();     // {079F7F9D-2F2C-4364-A86E-EE5DD5832BD1}
GuidBytes DirectMidiAltSet();  // {70970683-F80D-4A98-B515-444902FAC478}
GuidBytes HarlixMidiSet();     // {FFD88D0F-54CE-4150-90A3-67542EDEB4B8}
GuidBytes DriverMessageSet();  // {CCC2773A-7DEA-4F45-A40E-64EDAA234C23}
GuidBytes DeviceCommandSet();  // {FCD94EBE-CE31-4DD1-A757-6AAA6B20B9D9}

// The device-command set's wire.
constexpr uint32_t kCommandRequestBytes = 544;
constexpr uint32_t kCommandReplyBytes = 524;
constexpr uint32_t kCommandPayloadLimit = 512;
constexpr uint32_t kCommandLengthWord = 540;
constexpr uint32_t kCommandWordA = 512;
constexpr uint32_t kCommandWordB = 516;
GuidBytes MeterSet();      // {E23D2D72-0275-4BA0-B693-9CA8334619B8}
GuidBytes DebugSet();      // {D927D2EF-D1B9-4B63-99A7-B090C54B04F4}
GuidBytes SPFactorySet();  // {CCB970CC-1D38-4A2D-8E6D-6F1DA98AC2B7}
GuidBytes AsioSet();       // {CE62E3F1-C013-4D0A-B46A-36DE15F8EC58}

constexpr uint32_t kIoctlKsProperty = 0x2F0003;
constexpr uint32_t kPropertyTypeGet = 1;
constexpr uint32_t kHeaderBytes = 24;
constexpr uint32_t kReplyBytes = 2084;
constexpr uint32_t kUploadReplyBytes = 0x80024;
constexpr uint32_t kStatusOffset = 32;
constexpr uint32_t kDataOffset = 36;
constexpr uint32_t kMaxSmallData = 512;
constexpr uint32_t kMaxLargeData = 0x20000;
constexpr uint32_t kMaxSharedBuffer = 0x100000;  // Larger link buffers are refused.

enum Message : uint32_t {
    kInitLink = 0,
    kCloseLink = 1,
    kQuery = 2,
    kEnable = 3,
    kDisable = 4,
    kSetValue = 5,
    kFetchMessage = 6,
    kSend = 7,
    kRequest = 8,
    kSendLarge = 10,
    kUpload = 11,
    kInitLink2 = 12,
    kCloseLink2 = 13,
    kPing = 14,
    kEnable2 = 15,
    kDisable2 = 16,
    kPost = 17,
    kSendWithReply = 18,
};

// Driver message codes.
constexpr uint32_t kDrvMsgAddListener = 0;
constexpr uint32_t kDrvMsgRemoveListener = 4;
constexpr uint32_t kDrvMsgMidiOut = 0x70002;  // To the unit.
constexpr uint32_t kDrvMsgMidiIn = 0x70003;   // From the unit, to listeners.
constexpr uint32_t kDrvMsgRegisterClient = 0xA0001;

// The driver message set's shared buffer.
constexpr uint32_t kListenerOffset = 0;
constexpr uint32_t kContextOffset = 16;
constexpr uint32_t kMessageOffset = 20;

// Answers until set otherwise.
constexpr uint32_t kDefaultPingAnswer = 0x5A4B5350;
constexpr uint32_t kDefaultQueryAnswer = 1;
constexpr uint32_t kFirstClientId = 0x101;
constexpr uint32_t kReadyTimeoutMs = 5000;

}  // namespace ks

enum class KsFault {
    None,
    Refuse,              // The request fails (STATUS_UNSUCCESSFUL), nothing returned.
    WrongReturnedCount,  // Answered, but Information is the reply size less 1.
    StatusNotWritten,    // Answered, but the status word is left as the caller put it.
    WrongSizeEcho,       // Link set-up (0, 12) echoes the size plus 1.
    NeverAnswer,         // Held until cancelled, unplugged or the machine reset.
};

// One request as the driver received it.
struct KsRequestRecord {
    uint32_t file = 0;  // Which open file (1, 2... in open order).
    GuidBytes set;      // Empty when the input was too short.
    uint32_t id = 0;
    uint32_t flags = 0;
    std::vector<uint8_t> input;  // The whole input buffer.
    uint32_t outputLength = 0;
    KsFault fault = KsFault::None;
    uint32_t error = 0;  // The Win32 error DeviceIoControl gave (0 success).
    uint32_t returned = 0;
};

// One driver message posted (17) or sent (18), parsed.
struct KsDriverMessageRecord {
    uint32_t message = 0;  // 17 or 18.
    uint32_t clientId = 0;
    uint32_t code = 0;
    std::vector<std::vector<uint8_t>> params;
};

// One level meter as the driver writes it.
struct KsMeter {
    uint8_t flag = 0;
    float level = 0.0f;
};

struct KsListener {
    uint32_t clientId = 0;
    uint32_t function = 0;  // The words as registered; the driver only echoes them.
    uint32_t context = 0;
    uint8_t flag = 0;
};

// A link that is set up.
struct KsLinkInfo {
    uint32_t file = 0;
    GuidBytes set;
    uint32_t message = 0;  // 0 or 12.
    uint32_t bufferSize = 0;
    uint32_t address = 0;
    uint32_t paramA = 0;  // Message 12's words (+48, +44).
    uint32_t paramB = 0;
    bool enabled = false;
};

class KsAudioDriver {
public:
    KsAudioDriver();
    // Unplugs the device when plugged and stops the driver's thread.
    ~KsAudioDriver();
    KsAudioDriver(const KsAudioDriver&) = delete;
    KsAudioDriver& operator=(const KsAudioDriver&) = delete;

    // --- Plugging -----------------------------------------------------------
    // Adds the device (DeviceTree::PlugUsb with spec, the filter interfaces
    // above added in the same step; a serial is made when spec has none)
    // and answers its filter paths. Returns the instance id. Plugging an
    // unplugged driver again plugs the same instance.
    std::string Plug(const UsbNodeSpec& spec);
    // Removal notices; every later request of a file already open fails
    // with ERROR_DEVICE_NOT_CONNECTED, also after a replug (as a handle of
    // a removed device stays dead on Windows), held ones end, links deliver
    // no more (their buffers stay mapped until the file is closed). The
    // replug forgets those files' links, clients and listeners.
    void Unplug();
    bool IsPlugged() const;
    std::string InstanceId() const;
    std::string WavePath() const;    // The render interface: "...\wave".
    std::string GlobalPath() const;  // "...\global" (audio category).
    // Paths opened with CreateFile, in order.
    std::vector<std::string> OpenedPaths() const;

    // --- MIDI ---------------------------------------------------------------
    // The device's own MIDI (driver message set) and the guitar behind it
    // (guitar MIDI set). Shared with the caller; null: nothing attached.
    void SetUnit(std::shared_ptr<MidiPeer> unit);
    void SetGuitar(std::shared_ptr<MidiPeer> guitar);
    // Bytes as if the unit (to the listeners) or the guitar (to the guitar
    // links) sent them.
    void UnitSends(const std::vector<uint8_t>& bytes);
    void GuitarSends(const std::vector<uint8_t>& bytes);
    // Sends a driver message with the given parameters to the listeners
    // whose flag is flag (any flag when flag is negative).
    void NotifyListeners(uint32_t code, const std::vector<std::vector<uint8_t>>& params, int flag = -1);

    // --- Deliveries ---------------------------------------------------------
    // Written into a shared buffer (data event set) / dropped (not ready,
    // link gone) since construction or ClearRecords.
    uint64_t Deliveries() const;
    uint64_t DroppedDeliveries() const;
    // Waits until count deliveries were written or dropped in all.
    bool WaitForDeliveries(uint64_t count, uint32_t timeoutMs) const;
    // Waits until every queued delivery was written or dropped. Once a
    // delivery to a link is written, its client has finished with the ones
    // before it (the driver writes only to a ready client).
    bool WaitUntilIdle(uint32_t timeoutMs) const;
    // Sets the wake event of every open link.
    void WakeLinks();
    // Fills the shared buffer of every open link of set (every set when
    // empty) with garbage once its client is ready and sets the data event:
    // 0xFF bytes throughout, except that a driver-message link keeps the
    // words of its client's first listener at +0 and +16, so the bad
    // message behind them is read.
    void SendGarbage(const GuidBytes& set = {});

    // --- Meters, debug blocks, signal processing ---------------------------
    // Into every enabled meter link: count meters.size(), then the entries.
    void SendMeters(const std::vector<KsMeter>& meters);
    // Into every enabled debug link: the block's length, then the block.
    void SendDebugBlock(const std::vector<uint8_t>& block);
    // image as it is, from offset 0, into every open link of set (at most
    // the buffer's size; an empty image writes nothing and still sets the
    // data event).
    void WriteLinkBuffers(const GuidBytes& set, const std::vector<uint8_t>& image);
    // Status of the next instance creations (0: create).
    void SetSPCreateStatus(uint32_t status);
    // Answer of operation 3 (version).
    void SetSPVersionWord(uint32_t word);
    std::vector<KsSPInstance> SPInstances() const;
    // The ASIO settings: the next answer to id is bytes with the returned
    // count given; the settings as they stand; the driver's text.
    void QueueAsioReply(uint32_t id, const std::vector<uint8_t>& bytes, uint32_t returned);
    KsAsioSettings Asio() const;
    void SetAsioDriverText(const std::string& text);

    // --- Answers ------------------------------------------------------------
    // With accept, enable and disable (3, 4, 15, 16) on a file without a
    // link of the set are answered as a success that switches nothing, as a
    // lax driver does; without (the default), refused.
    void SetEnableWithoutLinkAccepted(bool accept);
    // With renew, a client registration on a file that has a client
    // replaces it: a new id, the old one forgotten with its listeners, as
    // a driver that keeps one client a file may do; without (the default),
    // the file keeps its id.
    void SetNewClientOnEachRegistration(bool renew);
    void SetPingAnswer(uint32_t answer);
    void SetQueryAnswer(uint32_t answer);
    // The next fetch (6) answers word, data.size() and data.
    void QueueFetchRecord(uint32_t word, const std::vector<uint8_t>& data);
    // The device-command set's answers and records.
    DeviceCommandScript& Commands();

    // --- Faults -------------------------------------------------------------
    // Requests of message id (negative: any) on set (empty: any) get fault,
    // the next times ones (0: until cleared). The first matching rule
    // applies.
    void InjectFault(KsFault fault, int messageId = -1, uint32_t times = 0, const GuidBytes& set = {});
    void ClearFaults();
    // Requests held by NeverAnswer now; waits until count are held.
    uint32_t HeldRequests() const;
    bool WaitForHeldRequests(uint32_t count, uint32_t timeoutMs) const;

    // --- Records ------------------------------------------------------------
    std::vector<KsRequestRecord> Requests() const;
    std::vector<KsDriverMessageRecord> DriverMessages() const;
    std::vector<KsListener> Listeners() const;
    std::vector<uint32_t> ClientIds() const;  // Registered clients, in order.
    std::vector<KsLinkInfo> Links() const;
    // Forgets the request and driver-message records and the counters.
    void ClearRecords();

    class Core;  // Shared with the open files and the device table.

private:
    std::shared_ptr<Core> fCore;
};

}  // namespace ztm
