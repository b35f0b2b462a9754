// ztkmsgclient.h: ZtKMsgClient, the link to one of the maker's
// kernel-streaming audio drivers (user mode, both builds).
//
// The client finds the driver's kernel-streaming filter through SetupAPI by
// the device's description text, sends numbered link messages to it as
// IOCTL_KS_PROPERTY requests on its own property set, and, once the link is
// set up (message 0 or 12), runs a link thread that waits for the driver's
// data and wake events and hands them to the owning service through
// OnLinkEvent and OnLinkWake. The driver gives the process a shared buffer;
// its address travels in a 32-bit field, as do the three event handles.
//
// Request: property set GUID (16 bytes, memory layout), property id (u32),
// flags 1 (get), then the message's payload. Reply: 2084 bytes (0x80024 for
// message 11), zero-filled first; value at +0, length at +4, status at +32,
// data from +36.
//
// Threads: no lock. Requests are synchronous on the calling thread; the
// owner serialises its calls. The link thread calls OnLinkEvent and
// OnLinkWake concurrently with the owner's other calls. CloseDrvLink must
// not be called from the link thread (it waits for that thread). fStopLink
// is shared with the link thread through the interlocked functions.
#ifndef ZTKMSGCLIENT_H
#define ZTKMSGCLIENT_H

#include <windows.h>
#include <guiddef.h>

#include <cstdint>

#include "ztdmevent.h"

class ZtDMThread;

// Link message ids (the property ids of the requests). There is no 9.
enum : uint32_t {
    kZtKMsgInitDrvLink = 0,
    kZtKMsgCloseDrvLink = 1,
    kZtKMsgQuery = 2,
    kZtKMsgEnable = 3,
    kZtKMsgDisable = 4,
    kZtKMsgSetValue = 5,
    kZtKMsgFetchMessage = 6,
    kZtKMsgSend = 7,
    kZtKMsgRequest = 8,
    kZtKMsgSendLarge = 10,
    kZtKMsgUpload = 11,
    kZtKMsgInitDrvLink2 = 12,
    kZtKMsgCloseDrvLink2 = 13,
    kZtKMsgPing = 14,
    kZtKMsgEnable2 = 15,
    kZtKMsgDisable2 = 16,
    kZtKMsgPost = 17,
    kZtKMsgSendWithReply = 18,
};

// Sizes of the wire.
enum : uint32_t {
    kZtKMsgHeaderSize = 24,   // Property set, id, flags.
    kZtKMsgReplySize = 2084,  // Every reply but message 11's.
    kZtKMsgUploadReplySize = 0x80024,
    kZtKMsgReplyStatus = 32,        // Offset of the status word.
    kZtKMsgReplyData = 36,          // Offset of the reply data.
    kZtKMsgSmallLimit = 512,        // Messages 7, 8 and 18.
    kZtKMsgLargeLimit = 0x20000,    // Messages 10, 11 and 17.
    kZtKMsgFetchLimit = 2048,       // Data of a fetched record.
    kZtKMsgSmallRequest = 544,      // Messages 7 and 8.
    kZtKMsgLargeRequest = 0x20020,  // Messages 10 and 11.
    kZtKMsgKsPropertyFlagGet = 1,   // KSPROPERTY_TYPE_GET.
    kZtKMsgIoctlKsProperty =
        0x002F0003,  // IOCTL_KS_PROPERTY: CTL_CODE(FILE_DEVICE_KS, 0, METHOD_NEITHER, FILE_ANY_ACCESS).
};

// Device classes the filter is found by: KSCATEGORY_AUDIO and
// KSCATEGORY_RENDER (values as <ks.h> and <ksmedia.h> give them; kept here
// so that this header needs neither).
extern const GUID kZtKSCategoryAudio;   // {6994AD04-93EF-11D0-A3CC-00A0C9223196}
extern const GUID kZtKSCategoryRender;  // {65E8773E-8F56-11D0-A3B9-00A0C9223196}

// The maker's property sets.
extern const GUID KSPROPSETID_ZtDirectMidi;
extern const GUID KSPROPSETID_ZtDirectMidiAlt;
extern const GUID KSPROPSETID_ZtHarlixMidi;
extern const GUID KSPROPSETID_ZtDriverMessage;
extern const GUID KSPROPSETID_ZtMeter;
extern const GUID KSPROPSETID_ZtDebug;
extern const GUID KSPROPSETID_ZtSPFactory;
extern const GUID KSPROPSETID_ZtASIO;
extern const GUID KSPROPSETID_ZtDeviceCommand;

// A fetched link record (message 6).
struct ZtKMsgRecord {
    uint32_t word;
    uint8_t data[kZtKMsgFetchLimit];
    uint32_t length;
};

class ZtKMsgClient {
public:
    // No link name, not found, events created, device closed.
    ZtKMsgClient();
    ZtKMsgClient(const char* linkName, const GUID& propertySet);
    // Closes the start event, the device and the three events. A link
    // thread still running is stopped first (the owner should have closed
    // the link already).
    ~ZtKMsgClient();

    // Stores the name (up to 511 characters) and the property set, drops
    // alternatives, closes the device and looks the filter up: fFound.
    bool SetLinkName(const char* linkName, const GUID& propertySet);
    // Up to 10 alternative names; uses the first whose device is found.
    // false for a null list.
    bool SetLinkNames(const char** names, int32_t count, const GUID& propertySet);
    // Looks the filter up again: fFound.
    bool Reinit();

    // Message 0 / 12 with the event handles and the size; starts the link
    // thread and waits up to 1000 ms for it to run (a thread started later
    // still serves the link). *sharedBuffer: the driver's buffer address, 0
    // on failure. false also when the link thread cannot be created, or
    // when the reply's returned length or size echo is wrong: the link is
    // then closed again (message 1 / 13, the handle closed).
    bool InitDrvLink(uint32_t* sharedBuffer, uint32_t size);
    bool InitDrvLink2(uint32_t* sharedBuffer, uint32_t size);
    // Stops the link thread, sends message 1 / 13, closes the device.
    bool CloseDrvLink();
    bool CloseDrvLink2();
    void SetLinkThreadPriority(uint32_t level);

    bool EnableLink();
    bool DisableLink();
    bool EnableLink2();
    bool DisableLink2();
    bool QueryValue(uint32_t* answer);
    bool PingLink(uint32_t* answer);
    bool SendValue(uint32_t value);
    bool FetchLinkMessage(ZtKMsgRecord* record);
    bool SendLinkData(const uint8_t* data, uint32_t length);
    // reply: kZtKMsgReplySize bytes.
    bool SendRequest(const uint8_t* data, uint32_t length, uint8_t* reply);
    bool SendLargeData(const uint8_t* data, uint32_t length);
    // reply: kZtKMsgUploadReplySize bytes.
    bool UploadData(const uint8_t* data, uint32_t length, uint8_t* reply);
    bool PostLinkMessage(const uint8_t* message, uint32_t length, uint32_t clientId);
    // reply: kZtKMsgReplySize bytes.
    bool SendLinkMessage(const uint8_t* message, uint32_t length, uint8_t* reply, uint32_t clientId);

    // Fills in the header's property set and flags (the caller put the id
    // and payload) and sends IOCTL_KS_PROPERTY on the filter, opening it
    // first when needed. true when DeviceIoControl succeeds.
    bool SendKSProperty(uint8_t* request, uint32_t requestSize, uint8_t* reply, uint32_t replySize, uint32_t* returned);

    // The first render interface of the present audio device whose
    // description equals description (without regard to case), with a
    // trailing "wave" replaced by "global". path: 256 bytes.
    static bool FindKSDevicePath(const char* description, char* path);
    // The same walk by the device's service name (SPDRP_SERVICE, without
    // regard to case), the render interface's path kept as it is. Nothing
    // in the library calls it.
    static bool FindKSDevicePathByService(const char* service, char* path);

    bool IsFound() const { return fFound; }
    bool HasLinkThread() const { return fLinkThread != nullptr; }
    // The link thread is told to stop, or no link was set up since
    // construction or the last close.
    bool IsLinkStopping();

protected:
    // Link thread: the data event was set.
    virtual void OnLinkEvent() {}
    // Link thread: the wake event was set, or the wait ended otherwise.
    virtual void OnLinkWake() {}
    // Sent with messages 12 to 16.
    virtual uint32_t GetLinkParamA() { return 0; }
    // Sent with message 12.
    virtual uint32_t GetLinkParamB() { return 0; }

    // The shared buffer as a pointer; null before a link.
    uint8_t* SharedBuffer() const;
    uint32_t SharedBufferSize() const { return fSharedBufferSize; }
    // Closes the filter's handle; the next request opens it again.
    void CloseLinkDevice() { CloseDevice(); }

private:
    ZtKMsgClient(const ZtKMsgClient&) = delete;
    ZtKMsgClient& operator=(const ZtKMsgClient&) = delete;

    void Construct();
    // The walk of both FindKSDevicePath forms: the first present audio
    // device whose property (an SPDRP_ text) equals text without regard to
    // case, its first render interface, and with globalFilter a trailing
    // "wave" replaced by "global".
    static bool FindKSFilter(uint32_t property, const char* text, bool globalFilter, char* path);
    bool InitLink(uint32_t id, uint32_t* sharedBuffer, uint32_t size);
    bool CloseLink(uint32_t id, bool withParam);
    bool SendPlain(uint32_t id, bool withParam, uint32_t* answer);
    bool SendStrict(uint32_t id, uint32_t requestSize, const uint32_t* words, uint32_t wordCount, const uint8_t* data,
                    uint32_t length, uint8_t* reply, uint32_t replySize);
    void CloseDevice();
    void StopLinkThread();
    static uint32_t DrvLinkThreadProc(void* context);

    char fFilterPath[256];
    char fLinkName[512];
    char fLinkNames[10][256];
    int32_t fNameCount;
    bool fFound;
    GUID fPropertySet;
    HANDLE fDevice;  // Owned; INVALID_HANDLE_VALUE when closed.
    ZtDMEvent fDataEvent;
    ZtDMEvent fWakeEvent;
    ZtDMEvent fClientReadyEvent;
    uint32_t fSharedBuffer;  // Borrowed from the driver: valid while linked.
    uint32_t fSharedBufferSize;
    int32_t fStopLink;        // Interlocked: the link thread is to stop.
    ZtDMThread* fLinkThread;  // Owned; null when none.
    ZtDMEvent fStartEvent;    // Set by the link thread as it starts.
};

#endif  // ZTKMSGCLIENT_H
