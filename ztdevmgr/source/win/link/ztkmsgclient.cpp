// ZtKMsgClient (Win32 caller; user mode, both builds): finding the maker's
// kernel-streaming filter through SetupAPI, the link messages as
// IOCTL_KS_PROPERTY requests, and the link thread.

#include "ztkmsgclient.h"

#include <setupapi.h>

#include <cstring>
#include <memory>
#include <new>

#include "ztdminterlocked.h"
#include "ztdmthread.h"
#include "ztdmwire.h"
#include "ztdmtrace.h"

const GUID kZtKSCategoryAudio = {0x6994AD04, 0x93EF, 0x11D0, {0xA3, 0xCC, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
const GUID kZtKSCategoryRender = {0x65E8773E, 0x8F56, 0x11D0, {0xA3, 0xB9, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};

const GUID KSPROPSETID_ZtDirectMidi = {0x079F7F9D, 0x2F2C, 0x4364, {0xA8, 0x6E, 0xEE, 0x5D, 0xD5, 0x83, 0x2B, 0xD1}};
const GUID KSPROPSETID_ZtDirectMidiAlt = {0x70970683, 0xF80D, 0x4A98, {0xB5, 0x15, 0x44, 0x49, 0x02, 0xFA, 0xC4, 0x78}};
const GUID KSPROPSETID_ZtHarlixMidi = {0xFFD88D0F, 0x54CE, 0x4150, {0x90, 0xA3, 0x67, 0x54, 0x2E, 0xDE, 0xB4, 0xB8}};
const GUID KSPROPSETID_ZtDriverMessage = {0xCCC2773A, 0x7DEA, 0x4F45, {0xA4, 0x0E, 0x64, 0xED, 0xAA, 0x23, 0x4C, 0x23}};
const GUID KSPROPSETID_ZtMeter = {0xE23D2D72, 0x0275, 0x4BA0, {0xB6, 0x93, 0x9C, 0xA8, 0x33, 0x46, 0x19, 0xB8}};
const GUID KSPROPSETID_ZtDebug = {0xD927D2EF, 0xD1B9, 0x4B63, {0x99, 0xA7, 0xB0, 0x90, 0xC5, 0x4B, 0x04, 0xF4}};
const GUID KSPROPSETID_ZtSPFactory = {0xCCB970CC, 0x1D38, 0x4A2D, {0x8E, 0x6D, 0x6F, 0x1D, 0xA9, 0x8A, 0xC2, 0xB7}};
const GUID KSPROPSETID_ZtASIO = {0xCE62E3F1, 0xC013, 0x4D0A, {0xB4, 0x6A, 0x36, 0xDE, 0x15, 0xF8, 0xEC, 0x58}};
const GUID KSPROPSETID_ZtDeviceCommand = {0xFCD94EBE, 0xCE31, 0x4DD1, {0xA7, 0x57, 0x6A, 0xAA, 0x6B, 0x20, 0xB9, 0xD9}};

namespace {

// How long InitLink waits for a new link thread to signal fStartEvent; a timeout is only traced
// and does not fail the link.
const uint32_t kStartWaitMs = 1000;
const uint32_t kStatusPreset = 1;  // A reply that never writes the status fails.

using ztdmwire::Get32;
using ztdmwire::HandleWord;
using ztdmwire::Put32;

// Lowers only the ASCII letters A to Z; every other byte compares as it is.
char Lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// Both pointers must be non-null. The strings are equal only when they also end together: "wave"
// against "WAVES" leaves 'S' against 0 after the loop and gives false.
bool EqualNoCase(const char* a, const char* b)
{
    for (; *a && *b; ++a, ++b)
        if (Lower(*a) != Lower(*b))
            return false;
    return *a == *b;
}

// Copies at most size - 1 bytes and always writes a terminator, so size must be at least 1; a null
// text gives an empty string. Example: size 4 and "hello" give "hel".
void CopyText(char* target, size_t size, const char* text)
{
    size_t n = 0;
    if (text)
        for (; n + 1 < size && text[n]; ++n)
            target[n] = text[n];
    target[n] = 0;
}

// A heap buffer of size zero-filled bytes, or null.
std::unique_ptr<uint8_t[]> ZeroBuffer(uint32_t size)
{
    // The nothrow form turns an allocation failure into a null pointer, which callers test,
    // instead of an exception.
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[size]);
    if (buffer)
        std::memset(buffer.get(), 0, size);
    return buffer;
}

// The first interface of class in the set of the device with instanceId.
bool FirstInterfacePath(const char* instanceId, const GUID& interfaceClass, char* path)
{
    // With DIGCF_DEVICEINTERFACE the enumerator argument is a device instance ID, so the set holds
    // only that device's interfaces of the class; without DIGCF_PRESENT it is not limited to
    // present ones.
    HDEVINFO set = SetupDiGetClassDevsA(&interfaceClass, instanceId, nullptr, DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE)
        return false;
    bool found = false;
    SP_DEVICE_INTERFACE_DATA data;
    std::memset(&data, 0, sizeof(data));
    data.cbSize = sizeof(data);
    // Only member index 0 is asked for, so only the first interface of the class on the device is
    // used.
    if (SetupDiEnumDeviceInterfaces(set, nullptr, &interfaceClass, 0, &data)) {
        DWORD required = 0;
        // This sizing call fails for lack of a buffer but fills required, so its result is
        // ignored.
        SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &required, nullptr);
        // A size below the fixed structure means the sizing call did not report a usable size, and
        // nothing is read.
        if (required >= sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
            std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[required]);
            if (buffer) {
                auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.get());
                // cbSize must hold the fixed structure size, not the size of the whole buffer.
                detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
                if (SetupDiGetDeviceInterfaceDetailA(set, &data, detail, required, nullptr, nullptr)) {
                    // path must hold 256 bytes; a longer interface path is truncated.
                    CopyText(path, 256, detail->DevicePath);
                    found = true;
                }
            }
        }
    }
    // The list is destroyed on every path once it was created, whether or not a path was found.
    SetupDiDestroyDeviceInfoList(set);
    return found;
}

}  // namespace

ZtKMsgClient::ZtKMsgClient()
{
    Construct();
}

// The filter search runs at once; a failed search is only recorded in fFound and is retried by
// SendKSProperty on the next request.
ZtKMsgClient::ZtKMsgClient(const char* linkName, const GUID& propertySet)
{
    Construct();
    SetLinkName(linkName, propertySet);
}

// Puts every field in the unlinked, closed state, with fStopLink at 1 and no thread; the four
// events are created here and live as long as the object.
void ZtKMsgClient::Construct()
{
    fFilterPath[0] = 0;
    fLinkName[0] = 0;
    std::memset(fLinkNames, 0, sizeof(fLinkNames));
    fNameCount = 0;
    fFound = false;
    std::memset(&fPropertySet, 0, sizeof(fPropertySet));
    fDevice = INVALID_HANDLE_VALUE;
    fDataEvent.Create(false, 0, false);
    fWakeEvent.Create(false, 0, false);
    fClientReadyEvent.Create(false, 0, false);
    fStartEvent.Create(false, 0, false);
    fSharedBuffer = 0;
    fSharedBufferSize = 0;
    fStopLink = 1;
    fLinkThread = nullptr;
}

ZtKMsgClient::~ZtKMsgClient()
{
    // The owner closes the link first; a thread still here must not outlive
    // the events it waits on.
    StopLinkThread();
    // Only the handle is closed; no close message goes to the driver from here.
    CloseDevice();
}

// fSharedBuffer is the 32-bit address word the driver returned in InitLink, widened to a pointer,
// so it is null until a link has been set up.
uint8_t* ZtKMsgClient::SharedBuffer() const
{
    return reinterpret_cast<uint8_t*>(uintptr_t(fSharedBuffer));
}

// Switches to single-name mode (fNameCount 0) and drops the open handle, so the next request opens
// the newly found filter path.
bool ZtKMsgClient::SetLinkName(const char* linkName, const GUID& propertySet)
{
    CopyText(fLinkName, sizeof(fLinkName), linkName);
    fPropertySet = propertySet;
    fNameCount = 0;
    CloseDevice();
    return Reinit();
}

// At most 10 names are taken and a negative count acts as 0, which makes Reinit fall back to
// fLinkName. Null entries become empty strings through CopyText.
bool ZtKMsgClient::SetLinkNames(const char** names, int32_t count, const GUID& propertySet)
{
    if (!names)
        return false;
    if (count < 0)
        count = 0;
    if (count > 10)
        count = 10;
    for (int32_t i = 0; i < count; ++i)
        CopyText(fLinkNames[i], sizeof(fLinkNames[i]), names[i]);
    fNameCount = count;
    fPropertySet = propertySet;
    CloseDevice();
    return Reinit();
}

// Names are tried in order and the first found wins. Example: with names {"A", "B"} and only B
// present, A fails, B sets fFound and fFilterPath, and the loop stops.
bool ZtKMsgClient::Reinit()
{
    fFound = false;
    if (fNameCount > 0) {
        for (int32_t i = 0; i < fNameCount && !fFound; ++i)
            fFound = FindKSDevicePath(fLinkNames[i], fFilterPath);
    } else {
        fFound = FindKSDevicePath(fLinkName, fFilterPath);
    }
    return fFound;
}

// Matches the device description and asks FindKSFilter to swap a trailing "wave" for "global".
bool ZtKMsgClient::FindKSDevicePath(const char* description, char* path)
{
    return FindKSFilter(SPDRP_DEVICEDESC, description, true, path);
}

// Matches the service name and keeps the render interface path unchanged.
bool ZtKMsgClient::FindKSDevicePathByService(const char* service, char* path)
{
    return FindKSFilter(SPDRP_SERVICE, service, false, path);
}

// The first device in the set whose property equals text, ignoring ASCII case, is taken; later
// matches are ignored. path must hold 256 bytes.
bool ZtKMsgClient::FindKSFilter(uint32_t property, const char* text, bool globalFilter, char* path)
{
    if (!text || !path)
        return false;
    // DIGCF_PRESENT limits the set to devices present now, so an unplugged device is never
    // matched.
    HDEVINFO set = SetupDiGetClassDevsA(&kZtKSCategoryAudio, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE)
        return false;
    bool matched = false;
    SP_DEVINFO_DATA device;
    for (DWORD index = 0;; ++index) {
        std::memset(&device, 0, sizeof(device));
        device.cbSize = sizeof(device);
        if (!SetupDiEnumDeviceInfo(set, index, &device))
            break;
        // The array is one byte longer than the 256 bytes offered to SetupAPI and is zero-filled,
        // so value stays terminated even when the property fills all 256 bytes.
        char value[257];
        std::memset(value, 0, sizeof(value));
        // A device without this property, or with a value that does not fit in 256 bytes, is
        // skipped.
        if (!SetupDiGetDeviceRegistryPropertyA(set, &device, property, nullptr, reinterpret_cast<PBYTE>(value), 256,
                                               nullptr))
            continue;
        if (EqualNoCase(value, text)) {
            matched = true;
            break;
        }
    }
    bool found = false;
    if (matched) {
        DWORD required = 0;
        SetupDiGetDeviceInstanceIdA(set, &device, nullptr, 0, &required);
        if (required > 0) {
            // One byte more than the reported size is allocated, and that larger size is passed to
            // the second call.
            std::unique_ptr<char[]> instanceId(new (std::nothrow) char[required + 1]);
            if (instanceId && SetupDiGetDeviceInstanceIdA(set, &device, instanceId.get(), required + 1, nullptr)) {
                char interfacePath[256];
                if (FirstInterfacePath(instanceId.get(), kZtKSCategoryRender, interfacePath)) {
                    // The maker's drivers take link requests on the filter
                    // named "global" beside the "wave" render filter.
                    const size_t length = std::strlen(interfacePath);
                    // Example: a path ending in "wave" becomes the same path ending in "global",
                    // and length + 2 < 256 keeps the two extra characters and the terminator
                    // inside the buffer. The match is case-sensitive, so any other ending is used
                    // as it is.
                    if (globalFilter && length > 4 && std::strcmp(interfacePath + length - 4, "wave") == 0 &&
                        length + 2 < 256)
                        std::strcpy(interfacePath + length - 4, "global");
                    CopyText(path, 256, interfacePath);
                    found = true;
                }
            }
        }
    }
    SetupDiDestroyDeviceInfoList(set);
    return found;
}

// Resetting fDevice makes the next SendKSProperty open the filter again.
void ZtKMsgClient::CloseDevice()
{
    if (fDevice != INVALID_HANDLE_VALUE) {
        CloseHandle(fDevice);
        fDevice = INVALID_HANDLE_VALUE;
    }
}

// Every link message passes through here. The caller writes the message id at +16; this method
// stamps the property set into bytes 0 to 15 and the get flag at +20, so request must be writable
// and at least kZtKMsgHeaderSize bytes. The reply length is left for callers to check.
bool ZtKMsgClient::SendKSProperty(uint8_t* request, uint32_t requestSize, uint8_t* reply, uint32_t replySize,
                                  uint32_t* returned)
{
    // A filter that was not found before is searched for again, so a device that appears later is
    // picked up.
    if (!fFound)
        Reinit();
    if (!fFound || !reply || !returned || !request || requestSize < kZtKMsgHeaderSize)
        return false;
    if (fDevice == INVALID_HANDLE_VALUE) {
        // The handle is opened lazily, once, and is not overlapped, so each DeviceIoControl blocks
        // until the driver completes it.
        fDevice = CreateFileA(fFilterPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                              nullptr);
        if (fDevice == INVALID_HANDLE_VALUE)
            return false;
    }
    std::memcpy(request, &fPropertySet, 16);
    Put32(request + 20, kZtKMsgKsPropertyFlagGet);
    DWORD bytes = 0;
    const BOOL ok =
        DeviceIoControl(fDevice, kZtKMsgIoctlKsProperty, request, requestSize, reply, replySize, &bytes, nullptr);
    *returned = bytes;
    return ok != FALSE;
}

bool ZtKMsgClient::InitDrvLink(uint32_t* sharedBuffer, uint32_t size)
{
    return InitLink(kZtKMsgInitDrvLink, sharedBuffer, size);
}

bool ZtKMsgClient::InitDrvLink2(uint32_t* sharedBuffer, uint32_t size)
{
    return InitLink(kZtKMsgInitDrvLink2, sharedBuffer, size);
}

// Request layout: id at +16; the three event handles as 32-bit words at +24, +28 and +32; the
// shared size at +36. The second variant adds the two link parameters at +44 and +48 and grows the
// request from 48 to 56 bytes.
bool ZtKMsgClient::InitLink(uint32_t id, uint32_t* sharedBuffer, uint32_t size)
{
    if (!sharedBuffer)
        return false;
    *sharedBuffer = 0;
    if (size == 0)
        return false;
    // The size is stored before the driver has accepted the link.
    fSharedBufferSize = size;
    uint8_t request[56];
    std::memset(request, 0, sizeof(request));
    Put32(request + 16, id);
    uint32_t words[3];
    if (!HandleWord(fDataEvent.GetHandle(), &words[0]) || !HandleWord(fWakeEvent.GetHandle(), &words[1]) ||
        !HandleWord(fClientReadyEvent.GetHandle(), &words[2]))
        return false;
    Put32(request + 24, words[0]);
    Put32(request + 28, words[1]);
    Put32(request + 32, words[2]);
    Put32(request + 36, size);
    uint32_t requestSize = 48;
    if (id == kZtKMsgInitDrvLink2) {
        Put32(request + 44, GetLinkParamB());
        Put32(request + 48, GetLinkParamA());
        requestSize = 56;
    }
    // A new link starts with the handshake at rest: a ready or data event
    // left set by an earlier link would let the driver write before this
    // link's thread is ready, and a second write would overwrite the first
    // unread.
    if (!fLinkThread) {
        fDataEvent.Reset();
        fWakeEvent.Reset();
        fClientReadyEvent.Reset();
    }
    uint8_t reply[kZtKMsgReplySize];
    std::memset(reply, 0, sizeof(reply));
    uint32_t returned = 0;
    if (!SendKSProperty(request, requestSize, reply, sizeof(reply), &returned))
        return false;
    // The reply must be full length and echo the requested size in its first word; otherwise the
    // set-up counts as refused.
    if (returned != kZtKMsgReplySize || Get32(reply) != size) {
        // The driver answered, so it may have set a link up on this handle;
        // left there it would refuse every later set-up. Closed toward the
        // driver (the handle with it), the next set-up starts clean.
        CloseLink(id == kZtKMsgInitDrvLink2 ? kZtKMsgCloseDrvLink2 : kZtKMsgCloseDrvLink, id == kZtKMsgInitDrvLink2);
        return false;
    }
    // The word at the reply's data offset is the driver's address of the shared buffer;
    // SharedBuffer widens it back into a pointer.
    fSharedBuffer = Get32(reply + kZtKMsgReplyData);
    *sharedBuffer = fSharedBuffer;
    // Cleared before the thread exists so its loop runs; StopLinkThread sets it back to 1.
    ZtDMInterlockedExchange(&fStopLink, 0);

    fLinkThread = new (std::nothrow) ZtDMThread(&ZtKMsgClient::DrvLinkThreadProc, this);
    if (!fLinkThread) {
        CloseLink(id == kZtKMsgInitDrvLink2 ? kZtKMsgCloseDrvLink2 : kZtKMsgCloseDrvLink, id == kZtKMsgInitDrvLink2);
        *sharedBuffer = 0;
        return false;
    }
    // Reset before Start so that the wait below sees only this thread's signal.
    fStartEvent.Reset();
    // A thread that cannot be created means no notifications: the link is
    // closed again and reported as failed.
    if (fLinkThread->Start() != 0) {
        CloseLink(id == kZtKMsgInitDrvLink2 ? kZtKMsgCloseDrvLink2 : kZtKMsgCloseDrvLink, id == kZtKMsgInitDrvLink2);
        *sharedBuffer = 0;
        return false;
    }
    // One that a busy system starts late serves the link once it runs: the
    // wait only bounds how long the caller is held.
    if (!fStartEvent.Wait(kStartWaitMs))
        ZTDM_TRACE("ZtKMsgClient::InitDrvLink thread failed to start !?!?", kZtDMTraceError);
    return true;
}

// Signals start once, then on each round sets the client-ready event and waits for data or wake.
// Data leads to OnLinkEvent; a wake, a failed wait or a stop request leads to OnLinkWake.
// fStopLink is read before each round and after each wait.
uint32_t ZtKMsgClient::DrvLinkThreadProc(void* context)
{
    ZtKMsgClient* client = static_cast<ZtKMsgClient*>(context);
    client->fStartEvent.Set();
    HANDLE events[2] = {static_cast<HANDLE>(client->fDataEvent.GetHandle()),
                        static_cast<HANDLE>(client->fWakeEvent.GetHandle())};
    while (!ZtDMInterlockedRead(&client->fStopLink)) {
        // Set again on each round after the previous data has been handled, which lets the driver
        // make its next write.
        client->fClientReadyEvent.Set();
        const DWORD result = WaitForMultipleObjects(2, events, FALSE, INFINITE);
        // The stop flag is checked first, so the wake that StopLinkThread sends ends in OnLinkWake
        // and then in the loop exit, never in OnLinkEvent.
        if (ZtDMInterlockedRead(&client->fStopLink) || (result != WAIT_OBJECT_0 && result != WAIT_OBJECT_0 + 1)) {
            client->OnLinkWake();
        } else if (result == WAIT_OBJECT_0) {
            client->fDataEvent.Reset();
            client->OnLinkEvent();
        } else {
            client->fWakeEvent.Reset();
            client->OnLinkWake();
        }
    }
    return 0;
}

// The flag is set before the wake, so the thread sees it once its wait returns; the thread object
// is then stopped and deleted, and fLinkThread is null again.
void ZtKMsgClient::StopLinkThread()
{
    ZtDMInterlockedExchange(&fStopLink, 1);
    if (fFound || fLinkThread)
        fWakeEvent.Set();
    if (fLinkThread) {
        fLinkThread->Stop();
        delete fLinkThread;
        fLinkThread = nullptr;
    }
}

bool ZtKMsgClient::IsLinkStopping()
{
    return ZtDMInterlockedRead(&fStopLink) != 0;
}

bool ZtKMsgClient::CloseDrvLink()
{
    return CloseLink(kZtKMsgCloseDrvLink, false);
}

bool ZtKMsgClient::CloseDrvLink2()
{
    return CloseLink(kZtKMsgCloseDrvLink2, true);
}

// The thread is stopped before the close message is sent, and the handle is closed even when that
// message fails, so the next request opens the filter afresh.
bool ZtKMsgClient::CloseLink(uint32_t id, bool withParam)
{
    StopLinkThread();
    const bool ok = SendPlain(id, withParam, nullptr);
    CloseDevice();
    return ok;
}

void ZtKMsgClient::SetLinkThreadPriority(uint32_t level)
{
    if (fLinkThread)
        fLinkThread->SetPriority(level);
}

// A message without payload but GetLinkParamA (withParam); accepted when
// the request succeeds. answer: the reply's value.
bool ZtKMsgClient::SendPlain(uint32_t id, bool withParam, uint32_t* answer)
{
    // 32 bytes leave room for the header and one word; without the parameter only the header size
    // is sent.
    uint8_t request[32];
    std::memset(request, 0, sizeof(request));
    Put32(request + 16, id);
    uint32_t requestSize = kZtKMsgHeaderSize;
    if (withParam) {
        Put32(request + 24, GetLinkParamA());
        requestSize = 32;
    }
    uint8_t reply[kZtKMsgReplySize];
    std::memset(reply, 0, sizeof(reply));
    uint32_t returned = 0;
    if (!SendKSProperty(request, requestSize, reply, sizeof(reply), &returned))
        return false;
    // The reply count is not checked; because the reply was zeroed, a short reply gives 0 here.
    if (answer)
        *answer = Get32(reply);
    return true;
}

bool ZtKMsgClient::EnableLink()
{
    return SendPlain(kZtKMsgEnable, false, nullptr);
}

bool ZtKMsgClient::DisableLink()
{
    return SendPlain(kZtKMsgDisable, false, nullptr);
}

bool ZtKMsgClient::EnableLink2()
{
    return SendPlain(kZtKMsgEnable2, true, nullptr);
}

bool ZtKMsgClient::DisableLink2()
{
    return SendPlain(kZtKMsgDisable2, true, nullptr);
}

bool ZtKMsgClient::QueryValue(uint32_t* answer)
{
    // A null answer fails without any request being sent.
    return answer && SendPlain(kZtKMsgQuery, false, answer);
}

bool ZtKMsgClient::PingLink(uint32_t* answer)
{
    return answer && SendPlain(kZtKMsgPing, true, answer);
}

bool ZtKMsgClient::SendValue(uint32_t value)
{
    // Zero is refused without a request; otherwise success needs only the request itself to
    // succeed.
    if (value == 0)
        return false;
    uint8_t request[32];
    std::memset(request, 0, sizeof(request));
    Put32(request + 16, kZtKMsgSetValue);
    Put32(request + 24, value);
    uint8_t reply[kZtKMsgReplySize];
    std::memset(reply, 0, sizeof(reply));
    uint32_t returned = 0;
    return SendKSProperty(request, sizeof(request), reply, sizeof(reply), &returned);
}

// Needs a full reply with status 0. The length word at +4 may not exceed kZtKMsgFetchLimit, and
// that many bytes are copied from the reply's data area into record->data.
bool ZtKMsgClient::FetchLinkMessage(ZtKMsgRecord* record)
{
    if (!record)
        return false;
    uint8_t request[kZtKMsgHeaderSize];
    std::memset(request, 0, sizeof(request));
    Put32(request + 16, kZtKMsgFetchMessage);
    uint8_t reply[kZtKMsgReplySize];
    std::memset(reply, 0, sizeof(reply));
    Put32(reply + kZtKMsgReplyStatus, kStatusPreset);
    uint32_t returned = 0;
    if (!SendKSProperty(request, sizeof(request), reply, sizeof(reply), &returned) || returned != kZtKMsgReplySize ||
        Get32(reply + kZtKMsgReplyStatus) != 0)
        return false;
    const uint32_t length = Get32(reply + 4);
    if (length > kZtKMsgFetchLimit)
        return false;
    record->word = Get32(reply);
    record->length = length;
    std::memcpy(record->data, reply + kZtKMsgReplyData, length);
    return true;
}

// A strict message of requestSize bytes: the words at +24, then length
// data bytes (the rest zero). Success needs the request to succeed, the
// whole reply back and status 0. reply: replySize bytes, or null for a
// reply of kZtKMsgReplySize bytes of its own.
bool ZtKMsgClient::SendStrict(uint32_t id, uint32_t requestSize, const uint32_t* words, uint32_t wordCount,
                              const uint8_t* data, uint32_t length, uint8_t* reply, uint32_t replySize)
{
    // The zero-filled request keeps every byte after the data at zero.
    std::unique_ptr<uint8_t[]> request = ZeroBuffer(requestSize);
    std::unique_ptr<uint8_t[]> ownReply;
    if (!reply) {
        replySize = kZtKMsgReplySize;
        ownReply = ZeroBuffer(replySize);
        reply = ownReply.get();
    }
    if (!request || !reply)
        return false;
    // A caller's reply buffer is zeroed too, and its status is preset so that only a driver that
    // writes status 0 succeeds.
    std::memset(reply, 0, replySize);
    Put32(reply + kZtKMsgReplyStatus, kStatusPreset);
    Put32(request.get() + 16, id);
    for (uint32_t i = 0; i < wordCount; ++i)
        Put32(request.get() + kZtKMsgHeaderSize + 4 * i, words[i]);
    // The data begins right after the words, so with two words it starts 8 bytes after the header.
    std::memcpy(request.get() + kZtKMsgHeaderSize + 4 * wordCount, data, length);
    uint32_t returned = 0;
    return SendKSProperty(request.get(), requestSize, reply, replySize, &returned) && returned == replySize &&
           Get32(reply + kZtKMsgReplyStatus) == 0;
}

bool ZtKMsgClient::SendLinkData(const uint8_t* data, uint32_t length)
{
    // A zero length succeeds without a request, and a length over kZtKMsgSmallLimit fails. The
    // length goes as the single word, ahead of the data.
    if (!data || length > kZtKMsgSmallLimit)
        return false;
    if (length == 0)
        return true;
    return SendStrict(kZtKMsgSend, kZtKMsgSmallRequest, &length, 1, data, length, nullptr, 0);
}

bool ZtKMsgClient::SendRequest(const uint8_t* data, uint32_t length, uint8_t* reply)
{
    if (!data || !reply || length > kZtKMsgSmallLimit)
        return false;
    if (length == 0)
        return true;
    return SendStrict(kZtKMsgRequest, kZtKMsgSmallRequest, &length, 1, data, length, reply, kZtKMsgReplySize);
}

bool ZtKMsgClient::SendLargeData(const uint8_t* data, uint32_t length)
{
    if (!data || length > kZtKMsgLargeLimit)
        return false;
    if (length == 0)
        return true;
    return SendStrict(kZtKMsgSendLarge, kZtKMsgLargeRequest, &length, 1, data, length, nullptr, 0);
}

// Like SendLargeData, but the reply is written into the caller's buffer, which must hold
// kZtKMsgUploadReplySize bytes.
bool ZtKMsgClient::UploadData(const uint8_t* data, uint32_t length, uint8_t* reply)
{
    if (!data || !reply || length > kZtKMsgLargeLimit)
        return false;
    if (length == 0)
        return true;
    return SendStrict(kZtKMsgUpload, kZtKMsgLargeRequest, &length, 1, data, length, reply, kZtKMsgUploadReplySize);
}

bool ZtKMsgClient::PostLinkMessage(const uint8_t* message, uint32_t length, uint32_t clientId)
{
    if (!message || length > kZtKMsgLargeLimit)
        return false;
    if (length == 0)
        return true;
    const uint32_t words[2] = {length, clientId};
    // The request is sized to the message: a length of 100 gives a request of 132 bytes, holding
    // length and clientId followed by the message bytes.
    return SendStrict(kZtKMsgPost, 32 + length, words, 2, message, length, nullptr, 0);
}

bool ZtKMsgClient::SendLinkMessage(const uint8_t* message, uint32_t length, uint8_t* reply, uint32_t clientId)
{
    if (!message || !reply || length > kZtKMsgSmallLimit)
        return false;
    if (length == 0)
        return true;
    const uint32_t words[2] = {length, clientId};
    // As PostLinkMessage, but with the small limit, and the reply's kZtKMsgReplySize bytes are
    // returned in reply.
    return SendStrict(kZtKMsgSendWithReply, 32 + length, words, 2, message, length, reply, kZtKMsgReplySize);
}
