// KsAudioDriverTest.cpp (host only): the maker's kernel-streaming driver
// peer driven through the Win32 calls a driver link makes: the filter found
// through SetupAPI by the device description and opened with CreateFile,
// IOCTL_KS_PROPERTY requests with their reply layout and failure codes,
// links with the ready/data handshake over the shared buffer, clients and
// listeners, MIDI to and from the unit and the guitar, injected faults,
// unplugging and the machine's reset.
#include "PlatformTest.h"

#include <ks.h>
#include <ksmedia.h>
#include <setupapi.h>
#include <ztmachine/DeviceTree.h>
#include <ztmachine/ResetAll.h>
#include <ztmachine/peers/KsAudioDriver.h>
#include <ztmachine/peers/SimulatedGuitar.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <strings.h>
#include <memory>
#include <string>
#include <vector>

namespace {

using zttest::kJunkError;
namespace ks = ztm::ks;

const char kModeller[] = "Zantro Test Modeller";

// FindKSDevicePath as the library does it: the present KSCATEGORY_AUDIO
// device whose description matches (any case), its first KSCATEGORY_RENDER
// interface (or of category), "wave" at the end replaced by "global".
// Empty when not found.
std::string FindFilterPath(const std::string& description, const GUID& category = KSCATEGORY_RENDER)
{
    HDEVINFO set = SetupDiGetClassDevsA(&KSCATEGORY_AUDIO, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE)
        return "";
    std::string instance;
    SP_DEVINFO_DATA device = {};
    device.cbSize = sizeof(device);
    for (DWORD i = 0; instance.empty() && SetupDiEnumDeviceInfo(set, i, &device); ++i) {
        char text[256] = "";
        if (!SetupDiGetDeviceRegistryPropertyA(set, &device, SPDRP_DEVICEDESC, nullptr, reinterpret_cast<BYTE*>(text),
                                               sizeof text, nullptr) ||
            strcasecmp(text, description.c_str()) != 0)
            continue;
        DWORD needed = 0;
        SetupDiGetDeviceInstanceIdA(set, &device, nullptr, 0, &needed);
        std::vector<char> id(needed);
        if (SetupDiGetDeviceInstanceIdA(set, &device, id.data(), needed, nullptr))
            instance = id.data();
    }
    SetupDiDestroyDeviceInfoList(set);
    if (instance.empty())
        return "";
    set = SetupDiGetClassDevsA(&category, instance.c_str(), nullptr, DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE)
        return "";
    std::string path;
    SP_DEVICE_INTERFACE_DATA iface = {};
    iface.cbSize = sizeof(iface);
    if (SetupDiEnumDeviceInterfaces(set, nullptr, &category, 0, &iface)) {
        std::vector<BYTE> buffer(512);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        if (SetupDiGetDeviceInterfaceDetailA(set, &iface, detail, DWORD(buffer.size()), nullptr, nullptr))
            path = detail->DevicePath;
    }
    SetupDiDestroyDeviceInfoList(set);
    if (path.size() > 4 && path.compare(path.size() - 4, 4, "wave") == 0)
        path.replace(path.size() - 4, 4, "global");
    return path;
}

void PutWord(std::vector<uint8_t>* bytes, size_t at, uint32_t value)
{
    if (bytes->size() < at + 4)
        bytes->resize(at + 4);
    for (int i = 0; i < 4; ++i)
        (*bytes)[at + size_t(i)] = uint8_t(value >> (8 * i));
}

uint32_t WordAt(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A request: the KSPROPERTY head for set and id, then payload words at +24.
std::vector<uint8_t> Request(const ztm::GuidBytes& set, uint32_t id, size_t size)
{
    std::vector<uint8_t> request(size);
    memcpy(request.data(), set.data(), 16);
    PutWord(&request, 16, id);
    PutWord(&request, 20, KSPROPERTY_TYPE_GET);
    return request;
}

// A driver message: code, count, (size, bytes)...
std::vector<uint8_t> DriverMessage(uint32_t code, const std::vector<std::vector<uint8_t>>& params)
{
    std::vector<uint8_t> out;
    PutWord(&out, 0, code);
    PutWord(&out, 4, uint32_t(params.size()));
    for (const auto& p : params) {
        PutWord(&out, out.size(), uint32_t(p.size()));
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

std::vector<uint8_t> Word(uint32_t value)
{
    std::vector<uint8_t> bytes;
    PutWord(&bytes, 0, value);
    return bytes;
}

// One DeviceIoControl outcome. The reply starts preset with 0xCC bytes and
// the status word 1, as the library presets it.
struct Outcome {
    BOOL ok = FALSE;
    DWORD error = 0;
    DWORD returned = 0;
    std::vector<uint8_t> reply;
    uint32_t Value() const { return WordAt(reply.data()); }
    uint32_t Status() const { return WordAt(reply.data() + ks::kStatusOffset); }
    uint32_t DataWord() const { return WordAt(reply.data() + ks::kDataOffset); }
};

Outcome Send(HANDLE filter, std::vector<uint8_t> request, DWORD replySize = ks::kReplyBytes)
{
    Outcome o;
    o.reply.assign(replySize, 0xCC);
    if (replySize > ks::kStatusOffset + 4)
        PutWord(&o.reply, ks::kStatusOffset, 1);
    o.returned = 0xDEAD;
    SetLastError(kJunkError);
    o.ok = DeviceIoControl(filter, IOCTL_KS_PROPERTY, request.data(), DWORD(request.size()),
                           replySize ? o.reply.data() : nullptr, replySize, &o.returned, nullptr);
    o.error = o.ok ? 0 : GetLastError();
    return o;
}

// The client side of a link: the three events and a thread that waits as
// the library's link thread does (ready set, then data or wake) and copies
// the shared buffer on each data event.
class LinkClient {
public:
    explicit LinkClient(uint32_t size) : fSize(size)
    {
        fData = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        fWake = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        fReady = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    }
    ~LinkClient()
    {
        Stop();
        CloseHandle(fData);
        CloseHandle(fWake);
        CloseHandle(fReady);
        CloseHandle(fGot);
    }
    // Message 0 (or 12 with its two words) on filter.
    Outcome Init(HANDLE filter, const ztm::GuidBytes& set, bool second = false, uint32_t paramA = 0,
                 uint32_t paramB = 0)
    {
        std::vector<uint8_t> request = Request(set, second ? ks::kInitLink2 : ks::kInitLink, second ? 56 : 48);
        PutWord(&request, 24, Token(fData));
        PutWord(&request, 28, Token(fWake));
        PutWord(&request, 32, Token(fReady));
        PutWord(&request, 36, fSize);
        if (second) {
            PutWord(&request, 44, paramB);
            PutWord(&request, 48, paramA);
        }
        Outcome o = Send(filter, request);
        if (o.ok)
            fBuffer = reinterpret_cast<uint8_t*>(uintptr_t(o.DataWord()));
        return o;
    }
    void Start()
    {
        fThread = zttest::StartThread([this] {
            for (;;) {
                SetEvent(fReady);
                HANDLE events[] = {fData, fWake};
                const DWORD which = WaitForMultipleObjects(2, events, FALSE, INFINITE);
                if (which != WAIT_OBJECT_0) {
                    ResetEvent(fWake);
                    if (InterlockedCompareExchange(&fStop, 0, 0))
                        return DWORD(0);
                    continue;
                }
                ResetEvent(fData);
                {
                    std::lock_guard<std::mutex> hold(fLock);
                    fSeen.emplace_back(fBuffer, fBuffer + fSize);
                }
                memset(fBuffer, 0, fSize);
                SetEvent(fGot);
            }
        });
    }
    void Stop()
    {
        if (!fThread)
            return;
        InterlockedExchange(&fStop, 1);
        SetEvent(fWake);
        zttest::JoinThread(fThread);
        fThread = nullptr;
    }
    // Waits until count buffers were seen; returns them.
    std::vector<std::vector<uint8_t>> WaitFor(size_t count)
    {
        for (;;) {
            {
                std::lock_guard<std::mutex> hold(fLock);
                if (fSeen.size() >= count)
                    return fSeen;
            }
            if (WaitForSingleObject(fGot, 10000) != WAIT_OBJECT_0)
                return {};
            ResetEvent(fGot);
        }
    }
    HANDLE ReadyEvent() const { return fReady; }
    uint8_t* Buffer() const { return fBuffer; }

private:
    static uint32_t Token(HANDLE h) { return uint32_t(uintptr_t(h)); }
    const uint32_t fSize;
    HANDLE fData, fWake, fReady;
    HANDLE fGot = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE fThread = nullptr;
    LONG fStop = 0;
    uint8_t* fBuffer = nullptr;
    std::mutex fLock;
    std::vector<std::vector<uint8_t>> fSeen;  // Guarded by fLock.
};

class KsAudioDriverTest : public zttest::PlatformTest {
protected:
    KsAudioDriverTest() { driver = std::make_unique<ztm::KsAudioDriver>(); }
    void TearDown() override
    {
        for (HANDLE h : handles)
            CloseHandle(h);
        driver.reset();
        PlatformTest::TearDown();
    }
    std::string Plug(const std::string& description = kModeller, const std::string& serial = "")
    {
        ztm::UsbNodeSpec spec;
        spec.productId = 0x4650;
        spec.description = description;
        spec.serial = serial;
        return driver->Plug(spec);
    }
    HANDLE Open()
    {
        const std::string path = FindFilterPath(kModeller);
        HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               0, nullptr);
        EXPECT_NE(INVALID_HANDLE_VALUE, h) << path;
        handles.push_back(h);
        return h;
    }
    // Registers a client on filter (message 18, code 0xA0001); its id.
    uint32_t Register(HANDLE filter)
    {
        const std::vector<uint8_t> message = DriverMessage(ks::kDrvMsgRegisterClient, {});
        std::vector<uint8_t> request = Request(ks::DriverMessageSet(), ks::kSendWithReply, 32 + message.size());
        PutWord(&request, 24, uint32_t(message.size()));
        std::copy(message.begin(), message.end(), request.begin() + 32);
        const Outcome o = Send(filter, request);
        EXPECT_TRUE(o.ok && o.returned == ks::kReplyBytes && o.Status() == 0);
        return o.DataWord();
    }
    Outcome Post(HANDLE filter, uint32_t client, uint32_t code, const std::vector<std::vector<uint8_t>>& params)
    {
        const std::vector<uint8_t> message = DriverMessage(code, params);
        std::vector<uint8_t> request = Request(ks::DriverMessageSet(), ks::kPost, 32 + message.size());
        PutWord(&request, 24, uint32_t(message.size()));
        PutWord(&request, 28, client);
        std::copy(message.begin(), message.end(), request.begin() + 32);
        return Send(filter, request);
    }
    std::unique_ptr<ztm::KsAudioDriver> driver;
    std::vector<HANDLE> handles;
};

// The filter is found by description, any case, among several devices; the
// render interface's "wave" is opened as "global"; it opens from the
// arrival notice already; unplugging announces the removal, fails the open
// handle's requests and later opens.
TEST_F(KsAudioDriverTest, FoundBySetupApi_OpenedFromArrival_GoneAfterUnplug)
{
    ztm::KsAudioDriver other;
    ztm::UsbNodeSpec spec;
    spec.productId = 0x4642;
    spec.description = "Zantro Other Interface";
    other.Plug(spec);

    std::vector<std::string> arrivals;
    std::vector<std::string> removals;
    bool openedOnArrival = false;
    const GUID usb = *reinterpret_cast<const GUID*>(ztm::UsbDeviceInterfaceGuid().data());
    const uint64_t token = ztm::DeviceTree::Get().AddListener(
        [&](ztm::DeviceChange change, const ztm::GuidBytes& guid, const std::string& path) {
            (change == ztm::DeviceChange::Arrival ? arrivals : removals).push_back(path);
            if (change == ztm::DeviceChange::Arrival && memcmp(guid.data(), &usb, 16) == 0) {
                const std::string filter = FindFilterPath("ZANTRO test MODELLER");
                HANDLE h = CreateFileA(filter.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
                openedOnArrival = h != INVALID_HANDLE_VALUE;
                if (openedOnArrival)
                    CloseHandle(h);
            }
        });
    const std::string instance = Plug();
    ztm::DeviceTree::Get().RemoveListener(token);
    EXPECT_TRUE(openedOnArrival);
    EXPECT_EQ(5u, arrivals.size());  // USB device, audio global and wave, render and capture wave.

    const std::string path = FindFilterPath(kModeller);
    EXPECT_EQ(driver->WavePath().substr(0, driver->WavePath().size() - 4) + "global", path);
    EXPECT_EQ("", FindFilterPath("Zantro Test"));
    HANDLE filter = Open();
    EXPECT_EQ(path, driver->OpenedPaths().back());
    // The wave filter is listed as a capture filter too, and opens as well.
    const std::string capture = FindFilterPath(kModeller, KSCATEGORY_CAPTURE);
    HANDLE captureFilter = CreateFileA(capture.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(INVALID_HANDLE_VALUE, captureFilter) << capture;
    CloseHandle(captureFilter);
    EXPECT_TRUE(Send(filter, Request(ks::DriverMessageSet(), ks::kQuery, 24)).ok);

    const uint64_t listen =
        ztm::DeviceTree::Get().AddListener([&](ztm::DeviceChange change, const ztm::GuidBytes&, const std::string& p) {
            if (change == ztm::DeviceChange::RemoveComplete)
                removals.push_back(p);
        });
    driver->Unplug();
    ztm::DeviceTree::Get().RemoveListener(listen);
    EXPECT_EQ(5u, removals.size());
    const Outcome gone = Send(filter, Request(ks::DriverMessageSet(), ks::kQuery, 24));
    EXPECT_FALSE(gone.ok);
    EXPECT_EQ(DWORD(ERROR_DEVICE_NOT_CONNECTED), gone.error);
    SetLastError(kJunkError);
    EXPECT_EQ(INVALID_HANDLE_VALUE, CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND), GetLastError());
    EXPECT_EQ("", FindFilterPath(kModeller));

    // Plugged again: the same instance, found and opened again.
    EXPECT_EQ(instance, Plug());
    EXPECT_EQ(path, FindFilterPath(kModeller));
}

// Every malformed request fails with the status Windows maps; an answered
// one writes value, status and data in place, leaves the other bytes of
// the caller's reply as they were, and returns the reply size.
TEST_F(KsAudioDriverTest, Requests_CheckedAndAnsweredInPlace)
{
    Plug();
    HANDLE filter = Open();
    const ztm::GuidBytes dm = ks::DriverMessageSet();
    const ztm::GuidBytes harlix = ks::HarlixMidiSet();
    auto data = [](const ztm::GuidBytes& set, uint32_t id, uint32_t length, size_t size) {
        std::vector<uint8_t> r = Request(set, id, size);
        PutWord(&r, 24, length);
        return r;
    };
    std::vector<uint8_t> setFlag = Request(dm, ks::kQuery, 24);
    PutWord(&setFlag, 20, KSPROPERTY_TYPE_SET);
    std::vector<uint8_t> shortHead = Request(dm, ks::kQuery, 24);
    shortHead.pop_back();
    std::vector<uint8_t> unknownSet = Request(dm, ks::kQuery, 24);
    unknownSet[0] ^= 1;
    struct Case {
        const char* what;
        std::vector<uint8_t> request;
        DWORD replySize;
        DWORD error;  // 0: answered.
        DWORD returned;
    };
    const Case cases[] = {
        {"size query", Request(dm, ks::kQuery, 24), 0, ERROR_MORE_DATA, ks::kReplyBytes},
        {"reply too small", Request(dm, ks::kQuery, 24), ks::kReplyBytes - 1, ERROR_INSUFFICIENT_BUFFER, 0},
        {"upload reply too small", data(dm, ks::kUpload, 1, 0x20020), ks::kReplyBytes, ERROR_INSUFFICIENT_BUFFER, 0},
        {"short head", shortHead, ks::kReplyBytes, ERROR_INVALID_USER_BUFFER, 0},
        {"set flag", setFlag, ks::kReplyBytes, ERROR_INVALID_FUNCTION, 0},
        {"unknown set", unknownSet, ks::kReplyBytes, ERROR_NOT_FOUND, 0},
        {"no message 9", Request(dm, 9, 24), ks::kReplyBytes, ERROR_NOT_FOUND, 0},
        {"ping without its word", Request(dm, ks::kPing, 24), ks::kReplyBytes, ERROR_INVALID_USER_BUFFER, 0},
        {"send 0 bytes", data(harlix, ks::kSend, 0, 544), ks::kReplyBytes, ERROR_INVALID_PARAMETER, 0},
        {"send 1 byte", data(harlix, ks::kSend, 1, 544), ks::kReplyBytes, 0, ks::kReplyBytes},
        {"send 512 bytes", data(harlix, ks::kSend, 512, 544), ks::kReplyBytes, 0, ks::kReplyBytes},
        {"send 513 bytes", data(harlix, ks::kSend, 513, 544), ks::kReplyBytes, ERROR_INVALID_PARAMETER, 0},
        {"send past the input", data(harlix, ks::kSend, 100, 100), ks::kReplyBytes, ERROR_INVALID_PARAMETER, 0},
        {"large 0x20000", data(dm, ks::kSendLarge, 0x20000, 0x20020), ks::kReplyBytes, 0, ks::kReplyBytes},
        {"large 0x20001", data(dm, ks::kSendLarge, 0x20001, 0x20021), ks::kReplyBytes, ERROR_INVALID_PARAMETER, 0},
        {"upload", data(dm, ks::kUpload, 0x20000, 0x20020), ks::kUploadReplyBytes, 0, ks::kUploadReplyBytes},
        {"ping", data(dm, ks::kPing, 0, 32), ks::kReplyBytes, 0, ks::kReplyBytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome o = Send(filter, c.request, c.replySize);
        EXPECT_EQ(c.error == 0, o.ok != FALSE);
        EXPECT_EQ(c.error, o.error);
        EXPECT_EQ(c.returned, o.returned);
        if (c.error || c.replySize == 0)
            continue;
        EXPECT_EQ(0u, o.Status());
        EXPECT_EQ(0xCCCCCCCCu, WordAt(o.reply.data() + 8));  // Not written.
    }
    EXPECT_EQ(ks::kDefaultPingAnswer, Send(filter, data(dm, ks::kPing, 0, 32)).Value());
    EXPECT_EQ(0x20000u, Send(filter, data(dm, ks::kUpload, 0x20000, 0x20020), ks::kUploadReplyBytes).Value());
    driver->QueueFetchRecord(0x1234, {1, 2, 3});
    const Outcome fetched = Send(filter, Request(dm, ks::kFetchMessage, 24));
    EXPECT_EQ(0x1234u, fetched.Value());
    EXPECT_EQ(3u, WordAt(fetched.reply.data() + 4));
    EXPECT_EQ(0x030201u, fetched.DataWord() & 0xFFFFFF);
    EXPECT_EQ(sizeof cases / sizeof cases[0] + 3, driver->Requests().size());
}

// A driver-message link: set up with its parameters, a client registered
// per file, a listener added; the unit's answer to a posted MIDI message
// reaches the listener's link as driver message kDrvMsgMidiIn after the
// client was ready; closing the link drops the client and its listeners.
TEST_F(KsAudioDriverTest, DriverMessageLink_ClientsListenersAndUnitMidi)
{
    auto unit = std::make_shared<ztm::SimulatedGuitar>();
    driver->SetUnit(unit);
    Plug();
    HANDLE filter = Open();
    LinkClient client(0x20008);
    const Outcome init = client.Init(filter, ks::DriverMessageSet(), true, 0, 0x7D010008);
    ASSERT_TRUE(init.ok);
    EXPECT_EQ(ks::kReplyBytes, init.returned);
    EXPECT_EQ(0x20008u, init.Value());
    EXPECT_EQ(0u, init.Status());
    ASSERT_NE(nullptr, client.Buffer());
    EXPECT_EQ(0u, client.Buffer()[0x20007]);  // Mapped, zeroed, below 4 GiB.
    ASSERT_EQ(1u, driver->Links().size());
    EXPECT_EQ(0x7D010008u, driver->Links()[0].paramB);
    EXPECT_EQ(DWORD(ERROR_BUSY), client.Init(filter, ks::DriverMessageSet(), true).error);

    const uint32_t id = Register(filter);
    EXPECT_EQ(id, Register(filter));  // A file keeps its client id.
    HANDLE second = Open();
    EXPECT_NE(id, Register(second));
    EXPECT_EQ(1u, Post(filter, id + 100, ks::kDrvMsgMidiOut, {{0xF8}}).Status());  // Unknown client.
    EXPECT_EQ(1u, Post(filter, id, ks::kDrvMsgAddListener, {Word(0x51), Word(0x52)}).Status());
    ASSERT_EQ(0u, Post(filter, id, ks::kDrvMsgAddListener, {Word(0x51), Word(0xC0), {1}}).Status());
    ASSERT_EQ(1u, driver->Listeners().size());

    client.Start();
    const std::vector<uint8_t> identityRequest = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
    ASSERT_EQ(0u, Post(filter, id, ks::kDrvMsgMidiOut, {identityRequest}).Status());
    const auto seen = client.WaitFor(1);
    ASSERT_EQ(1u, seen.size());
    const std::vector<uint8_t> reply = ztm::SimulatedGuitar::DefaultIdentity().Reply();
    const uint8_t* b = seen[0].data();
    EXPECT_EQ(0x51u, WordAt(b + ks::kListenerOffset));
    EXPECT_EQ(0xC0u, WordAt(b + ks::kContextOffset));
    EXPECT_EQ(ks::kDrvMsgMidiIn, WordAt(b + 20));
    EXPECT_EQ(1u, WordAt(b + 24));
    ASSERT_EQ(reply.size(), WordAt(b + 28));
    EXPECT_EQ(reply, std::vector<uint8_t>(b + 32, b + 32 + reply.size()));
    EXPECT_EQ(identityRequest, unit->Messages().at(0).bytes);
    client.Stop();
    EXPECT_EQ(DWORD(WAIT_OBJECT_0), WaitForSingleObject(client.ReadyEvent(), 0));  // Set by the client's last wait.

    std::vector<uint8_t> close = Request(ks::DriverMessageSet(), ks::kCloseLink2, 32);
    PutWord(&close, 24, id);
    EXPECT_TRUE(Send(filter, close).ok);
    EXPECT_TRUE(driver->Listeners().empty());
    EXPECT_EQ(1u, driver->ClientIds().size());  // The second file's.
    EXPECT_EQ(1u, Post(filter, id, ks::kDrvMsgMidiOut, {{0xF8}}).Status());
}

// A second registration on a file: the default keeps the file's client
// and its listeners; a driver that renews answers a new id and forgets the
// old one with its listeners (posts naming it are refused), while another
// file's client stays.
TEST_F(KsAudioDriverTest, SecondRegistrationOnAFile_KeptOrRenewed)
{
    Plug();
    for (bool renew : {false, true}) {
        SCOPED_TRACE(renew ? "renewing driver" : "default driver");
        if (renew)
            driver->SetNewClientOnEachRegistration(true);
        HANDLE filter = Open();
        HANDLE other = Open();
        LinkClient link(0x20008);
        ASSERT_TRUE(link.Init(filter, ks::DriverMessageSet(), true).ok);
        const uint32_t otherId = Register(other);
        const uint32_t first = Register(filter);
        ASSERT_EQ(0u, Post(filter, first, ks::kDrvMsgAddListener, {Word(0x51), Word(0xC0), {1}}).Status());
        const uint32_t second = Register(filter);
        EXPECT_EQ(renew, second != first);
        EXPECT_EQ(renew ? 1u : 0u, Post(filter, first, ks::kDrvMsgMidiOut, {{0xF8}}).Status());
        EXPECT_EQ(0u, Post(filter, second, ks::kDrvMsgMidiOut, {{0xF8}}).Status());
        EXPECT_EQ(renew ? 0u : 1u, driver->Listeners().size());
        auto registered = [&](uint32_t id) {
            const std::vector<uint32_t> ids = driver->ClientIds();
            return std::find(ids.begin(), ids.end(), id) != ids.end();
        };
        EXPECT_EQ(!renew, registered(first));
        EXPECT_TRUE(registered(second));
        EXPECT_TRUE(registered(otherId));
        EXPECT_TRUE(Send(filter, Request(ks::DriverMessageSet(), ks::kCloseLink2, 32)).ok);
        EXPECT_FALSE(registered(second));
        EXPECT_TRUE(registered(otherId));
    }
}

// A guitar link: bytes of message 7 reach the guitar; what the guitar (or
// anyone) sends arrives as a count word and raw bytes, at most the buffer
// less 4 bytes a delivery; the driver resets the ready event it waited for.
TEST_F(KsAudioDriverTest, GuitarLink_RawBytesInBufferSizedChunks)
{
    auto guitar = std::make_shared<ztm::SimulatedGuitar>();
    driver->SetGuitar(guitar);
    Plug();
    HANDLE filter = Open();
    LinkClient client(512);
    ASSERT_TRUE(client.Init(filter, ks::HarlixMidiSet()).ok);
    client.Start();
    std::vector<uint8_t> send = Request(ks::HarlixMidiSet(), ks::kSend, 544);
    const std::vector<uint8_t> identityRequest = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
    PutWord(&send, 24, uint32_t(identityRequest.size()));
    std::copy(identityRequest.begin(), identityRequest.end(), send.begin() + 28);
    const Outcome sent = Send(filter, send);
    ASSERT_TRUE(sent.ok);
    EXPECT_EQ(0u, sent.Status());
    auto seen = client.WaitFor(1);
    ASSERT_EQ(1u, seen.size());
    const std::vector<uint8_t> reply = ztm::SimulatedGuitar::DefaultIdentity().Reply();
    ASSERT_EQ(reply.size(), WordAt(seen[0].data()));
    EXPECT_EQ(reply, std::vector<uint8_t>(seen[0].begin() + 4, seen[0].begin() + 4 + long(reply.size())));

    std::vector<uint8_t> many(600);
    for (size_t i = 0; i < many.size(); ++i)
        many[i] = uint8_t(i & 0x7F);
    driver->GuitarSends(many);
    seen = client.WaitFor(3);
    ASSERT_EQ(3u, seen.size());
    EXPECT_EQ(508u, WordAt(seen[1].data()));
    EXPECT_EQ(92u, WordAt(seen[2].data()));
    std::vector<uint8_t> joined(seen[1].begin() + 4, seen[1].begin() + 512);
    joined.insert(joined.end(), seen[2].begin() + 4, seen[2].begin() + 96);
    EXPECT_EQ(many, joined);
    // The client may see the last data event before the driver's thread
    // counts that delivery.
    ASSERT_TRUE(driver->WaitForDeliveries(3, 5000));
    EXPECT_EQ(3u, driver->Deliveries());
}

// Each injected fault gives what the link must notice, and only as often
// as asked; a held request ends when its handle closes or is cancelled.
TEST_F(KsAudioDriverTest, Faults_AsInjected)
{
    Plug();
    HANDLE filter = Open();
    // Enabling needs a link of the set on the file.
    LinkClient linked(512);
    ASSERT_TRUE(linked.Init(filter, ks::HarlixMidiSet()).ok);
    std::vector<uint8_t> enable = Request(ks::HarlixMidiSet(), ks::kEnable, 24);
    using ztm::KsFault;
    struct Case {
        KsFault fault;
        BOOL ok;
        DWORD error;
        DWORD returned;
        uint32_t status;
    };
    const Case cases[] = {
        {KsFault::Refuse, FALSE, ERROR_GEN_FAILURE, 0, 1},
        {KsFault::WrongReturnedCount, TRUE, 0, ks::kReplyBytes - 1, 0},
        {KsFault::StatusNotWritten, TRUE, 0, ks::kReplyBytes, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.fault));
        driver->InjectFault(c.fault, ks::kEnable, 1);
        const Outcome o = Send(filter, enable);
        EXPECT_EQ(c.ok, o.ok);
        EXPECT_EQ(c.error, o.error);
        EXPECT_EQ(c.returned, o.returned);
        EXPECT_EQ(c.status, o.Status());
        const Outcome next = Send(filter, enable);  // Once only.
        EXPECT_TRUE(next.ok && next.returned == ks::kReplyBytes && next.Status() == 0);
    }

    driver->InjectFault(KsFault::WrongSizeEcho, ks::kInitLink, 1, ks::DirectMidiSet());
    LinkClient client(512);
    EXPECT_EQ(513u, client.Init(filter, ks::DirectMidiSet()).Value());

    // Never answered: ends with ERROR_OPERATION_ABORTED when cancelled and
    // when its handle is closed.
    driver->InjectFault(KsFault::NeverAnswer, ks::kDisable);
    for (int closeIt = 0; closeIt < 2; ++closeIt) {
        HANDLE h = closeIt ? Open() : filter;
        DWORD error = 0;
        HANDLE caller = zttest::StartThread([&] {
            error = Send(h, Request(ks::DirectMidiSet(), ks::kDisable, 24)).error;
            return DWORD(0);
        });
        ASSERT_TRUE(driver->WaitForHeldRequests(1, 10000));
        if (closeIt) {
            handles.pop_back();
            CloseHandle(h);
        } else {
            EXPECT_TRUE(CancelIoEx(h, nullptr));
        }
        zttest::JoinThread(caller);
        EXPECT_EQ(DWORD(ERROR_OPERATION_ABORTED), error);
        EXPECT_EQ(0u, driver->HeldRequests());
    }
}

// Garbage with the data event: a driver-message link gets its listener's
// words and 0xFF behind them; a guitar link a count of 0xFFFFFFFF.
TEST_F(KsAudioDriverTest, Garbage_AfterTheClientIsReady)
{
    Plug();
    HANDLE dmFilter = Open();
    HANDLE harlixFilter = Open();
    LinkClient dm(0x20008);
    LinkClient harlix(512);
    ASSERT_TRUE(dm.Init(dmFilter, ks::DriverMessageSet(), true).ok);
    ASSERT_TRUE(harlix.Init(harlixFilter, ks::HarlixMidiSet()).ok);
    const uint32_t id = Register(dmFilter);
    ASSERT_EQ(0u, Post(dmFilter, id, ks::kDrvMsgAddListener, {Word(7), Word(8), {0}}).Status());
    dm.Start();
    harlix.Start();
    driver->SendGarbage();
    const auto dmSeen = dm.WaitFor(1);
    const auto harlixSeen = harlix.WaitFor(1);
    ASSERT_EQ(1u, dmSeen.size());
    ASSERT_EQ(1u, harlixSeen.size());
    EXPECT_EQ(7u, WordAt(dmSeen[0].data()));
    EXPECT_EQ(8u, WordAt(dmSeen[0].data() + 16));
    EXPECT_EQ(0xFFFFFFFFu, WordAt(dmSeen[0].data() + 20));
    EXPECT_EQ(0xFFFFFFFFu, WordAt(dmSeen[0].data() + 24));
    EXPECT_EQ(0xFFFFFFFFu, WordAt(harlixSeen[0].data()));
}

// The machine's reset ends a held request and closes the driver's links;
// its paths answer no more.
TEST_F(KsAudioDriverTest, ResetAll_EndsHeldRequestsAndForgetsTheDevice)
{
    Plug();
    HANDLE filter = Open();
    const std::string path = FindFilterPath(kModeller);
    driver->InjectFault(ztm::KsFault::NeverAnswer, ks::kQuery);
    DWORD error = 0;
    HANDLE caller = zttest::StartThread([&] {
        error = Send(filter, Request(ks::DriverMessageSet(), ks::kQuery, 24)).error;
        return DWORD(0);
    });
    ASSERT_TRUE(driver->WaitForHeldRequests(1, 10000));
    ztm::ResetAll();
    zttest::JoinThread(caller);
    EXPECT_EQ(DWORD(ERROR_DEVICE_NOT_CONNECTED), error);
    EXPECT_FALSE(driver->IsPlugged());
    EXPECT_EQ(INVALID_HANDLE_VALUE, CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
}

}  // namespace

namespace {

// Unplugged while linked: the link delivers no more, but its buffer stays
// mapped for the client until the file is closed, so a link thread still
// reading it does not fault.
TEST_F(KsAudioDriverTest, UnplugWhileLinked_BufferKeptUntilTheFileCloses)
{
    Plug();
    HANDLE filter = Open();
    LinkClient client(512);
    ASSERT_TRUE(client.Init(filter, ks::HarlixMidiSet()).ok);
    driver->Unplug();
    driver->GuitarSends({0x90, 0x40, 0x7F});
    EXPECT_EQ(0u, driver->Deliveries());
    EXPECT_EQ(0u, client.Buffer()[0]);  // Still mapped.
    client.Buffer()[511] = 1;
    ASSERT_EQ(1u, driver->Links().size());
    handles.clear();
    CloseHandle(filter);
    EXPECT_TRUE(driver->Links().empty());
}

}  // namespace

namespace {

// The device-command set: its wire checked, the payload handed to the
// script, the answer written at +0 (or +524 for a larger reply) with the
// returned count in both length words; a script failure fails the request.
TEST_F(KsAudioDriverTest, DeviceCommands_WireCheckedAndAnsweredByTheScript)
{
    Plug();
    HANDLE filter = Open();
    const ztm::GuidBytes dc = ks::DeviceCommandSet();
    auto command = [&](uint32_t id, std::vector<uint8_t> payload, size_t size = ks::kCommandRequestBytes) {
        std::vector<uint8_t> r = Request(dc, id, size);
        PutWord(&r, ks::kCommandLengthWord, uint32_t(payload.size()));
        std::copy(payload.begin(), payload.end(),
                  r.begin() + (payload.size() > ks::kCommandPayloadLimit ? ks::kCommandRequestBytes : 24));
        return r;
    };
    std::vector<uint8_t> noLength = command(0, {1});
    PutWord(&noLength, ks::kCommandLengthWord, 0);
    std::vector<uint8_t> tooSmall = command(0, {9});
    tooSmall.resize(ks::kCommandRequestBytes - 1);
    std::vector<uint8_t> pastInput = command(0, {1}, 1000);  // 600 bytes from +544 do not fit.
    PutWord(&pastInput, ks::kCommandLengthWord, 600);
    struct Case {
        const char* what;
        std::vector<uint8_t> request;
        DWORD replySize;
        DWORD error;
        DWORD returned;
    };
    const Case cases[] = {
        {"size query", command(0, {9}), 0, ERROR_MORE_DATA, ks::kCommandReplyBytes},
        {"reply too small", command(0, {9}), ks::kCommandReplyBytes - 1, ERROR_INSUFFICIENT_BUFFER, 0},
        {"request too small", tooSmall, ks::kCommandReplyBytes, ERROR_INVALID_USER_BUFFER, 0},
        {"no property 5", command(5, {9}), ks::kCommandReplyBytes, ERROR_NOT_FOUND, 0},
        {"payload length 0", noLength, ks::kCommandReplyBytes, ERROR_INVALID_PARAMETER, 0},
        {"payload past the input", pastInput, ks::kCommandReplyBytes, ERROR_INVALID_USER_BUFFER, 0},
        {"command", command(0, {9, 0, 0, 0, 0, 0, 0, 0}), ks::kCommandReplyBytes, 0, ks::kCommandReplyBytes},
        {"large reply", command(0, {0x0A, 0xA7, 0, 0, 0, 0, 0, 0}), 1024, 0, 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome o = Send(filter, c.request, c.replySize);
        EXPECT_EQ(c.error, o.error);
        EXPECT_EQ(c.returned, o.returned);
    }
    // Only the two that passed the wire reached the script.
    EXPECT_EQ(2u, driver->Commands().Requests().size());

    driver->Commands().SetAnswer(ztm::devcmd::kIoctlCommand, 3, 0xB1,
                                 ztm::DeviceCommandAnswer().Word(4, 0x1234).Returned(8));
    Outcome o =
        Send(filter, command(0, std::vector<uint8_t>{3, 0xB1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), ks::kCommandReplyBytes);
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(0x1234u, WordAt(o.reply.data() + 4));
    EXPECT_EQ(8u, WordAt(o.reply.data() + ks::kCommandWordA));
    EXPECT_EQ(8u, WordAt(o.reply.data() + ks::kCommandWordB));
    EXPECT_EQ(0xCCu, o.reply[8]);  // Past the returned count: not written.

    std::vector<uint8_t> image(500);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = uint8_t(i);
    driver->Commands().SetAnswer(ztm::devcmd::kIoctlCommand, 0x0A, 0xA7, ztm::DeviceCommandAnswer().Bytes(0, image));
    o = Send(filter, command(0, {0x0A, 0xA7, 0, 0, 0, 0, 0, 0}), 1024);
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(image, std::vector<uint8_t>(o.reply.begin() + ks::kCommandReplyBytes,
                                          o.reply.begin() + ks::kCommandReplyBytes + 500));
    EXPECT_EQ(500u, WordAt(o.reply.data() + ks::kCommandWordB));

    driver->Commands().SetAnswer(ztm::devcmd::kIoctlCommand, -1, -1,
                                 ztm::DeviceCommandAnswer().Fail(ERROR_GEN_FAILURE));
    o = Send(filter, command(0, {9}), ks::kCommandReplyBytes);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(DWORD(ERROR_GEN_FAILURE), o.error);
}

}  // namespace

namespace {

// A handle opened before an unplug belongs to the device that went: after
// the replug every request on it fails as not connected, and the new
// instance knows none of its links, clients or listeners (the link's
// buffer stays mapped until the handle closes). A handle opened after the
// replug sets up the same set on its own.
TEST_F(KsAudioDriverTest, HandleOpenedBeforeUnplug_StaysDeadAfterReplug)
{
    Plug();
    HANDLE old = Open();
    LinkClient oldLink(0x20008);
    ASSERT_TRUE(oldLink.Init(old, ks::DriverMessageSet(), true).ok);
    const uint32_t id = Register(old);
    ASSERT_EQ(0u, Post(old, id, ks::kDrvMsgAddListener, {Word(0x51), Word(0xC0), {1}}).Status());
    driver->Unplug();
    Plug();

    EXPECT_TRUE(driver->Links().empty());
    EXPECT_TRUE(driver->Listeners().empty());
    EXPECT_TRUE(driver->ClientIds().empty());
    std::vector<uint8_t> enable2 = Request(ks::DriverMessageSet(), ks::kEnable2, 32);
    PutWord(&enable2, 24, id);
    const std::vector<std::vector<uint8_t>> requests = {
        Request(ks::DriverMessageSet(), ks::kQuery, 24),
        enable2,
        Request(ks::HarlixMidiSet(), ks::kEnable, 24),
    };
    for (const auto& request : requests) {
        const Outcome o = Send(old, request);
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(DWORD(ERROR_DEVICE_NOT_CONNECTED), o.error);
    }
    EXPECT_EQ(DWORD(ERROR_DEVICE_NOT_CONNECTED), Post(old, id, ks::kDrvMsgMidiOut, {{0xF8}}).error);
    LinkClient again(512);
    EXPECT_EQ(DWORD(ERROR_DEVICE_NOT_CONNECTED), again.Init(old, ks::HarlixMidiSet()).error);
    EXPECT_EQ(0u, oldLink.Buffer()[0x20007]);  // Still mapped.

    HANDLE fresh = Open();
    LinkClient freshLink(0x20008);
    ASSERT_TRUE(freshLink.Init(fresh, ks::DriverMessageSet(), true).ok);
    const uint32_t freshId = Register(fresh);
    ASSERT_EQ(0u, Post(fresh, freshId, ks::kDrvMsgAddListener, {Word(0x61), Word(0xD0), {1}}).Status());
    ASSERT_EQ(1u, driver->Links().size());
    EXPECT_EQ(driver->Requests().back().file, driver->Links()[0].file);
    ASSERT_EQ(1u, driver->Listeners().size());
    EXPECT_EQ(0x61u, driver->Listeners()[0].function);
    freshLink.Start();
    driver->UnitSends({0x90, 0x40, 0x7F});
    const auto seen = freshLink.WaitFor(1);
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ(0x61u, WordAt(seen[0].data() + ks::kListenerOffset));
    ASSERT_TRUE(driver->WaitUntilIdle(10000));
    EXPECT_EQ(0u, driver->DroppedDeliveries());  // Nothing queued for the old link.
}

// An image of no bytes writes nothing (there is nothing to copy from) and
// still sets the data event of every open link of the set.
TEST_F(KsAudioDriverTest, WriteLinkBuffers_EmptyImageSetsTheDataEventOnly)
{
    Plug();
    HANDLE filter = Open();
    LinkClient client(512);
    ASSERT_TRUE(client.Init(filter, ks::HarlixMidiSet()).ok);
    client.Start();
    driver->WriteLinkBuffers(ks::HarlixMidiSet(), {});
    const auto seen = client.WaitFor(1);
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ(std::vector<uint8_t>(512, 0), seen[0]);
}

// Enabling and disabling (3, 4, 15, 16) need a link of that set on that
// file: without one the strict driver (the default) refuses them as a
// request the device's state does not allow, so a client that lost its link
// hears of it; the lax one answers them as done and switches nothing.
TEST_F(KsAudioDriverTest, EnableAndDisable_WithoutALinkOnTheFile_RefusedOrAnsweredAsDone)
{
    Plug();
    struct Switch {
        const char* what;
        ztm::GuidBytes set;
        uint32_t id;
        size_t size;
    };
    const Switch switches[] = {
        {"enable", ks::HarlixMidiSet(), ks::kEnable, 24},
        {"disable", ks::HarlixMidiSet(), ks::kDisable, 24},
        {"enable2", ks::DriverMessageSet(), ks::kEnable2, 32},
        {"disable2", ks::DriverMessageSet(), ks::kDisable2, 32},
    };
    for (bool lax : {false, true}) {
        SCOPED_TRACE(lax ? "lax driver" : "strict driver");
        // The strict pass checks the default as it comes.
        if (lax)
            driver->SetEnableWithoutLinkAccepted(true);
        HANDLE filter = Open();
        HANDLE other = Open();
        auto expectAll = [&](HANDLE h, bool harlixLinked, bool driverMessageLinked) {
            for (const Switch& s : switches) {
                SCOPED_TRACE(s.what);
                const bool linked = s.set == ks::HarlixMidiSet() ? harlixLinked : driverMessageLinked;
                const bool done = linked || lax;
                const Outcome o = Send(h, Request(s.set, s.id, s.size));
                EXPECT_EQ(done, o.ok != FALSE);
                EXPECT_EQ(done ? 0u : DWORD(ERROR_BAD_COMMAND), o.error);
                EXPECT_EQ(done ? 0u : 1u, o.Status());
            }
        };
        // Whether the one link of set is enabled; false when there is none.
        auto enabled = [&](const ztm::GuidBytes& set) {
            for (const ztm::KsLinkInfo& link : driver->Links())
                if (link.set == set)
                    return link.enabled;
            return false;
        };
        expectAll(filter, false, false);
        EXPECT_TRUE(driver->Links().empty());
        LinkClient harlix(512);
        ASSERT_TRUE(harlix.Init(filter, ks::HarlixMidiSet()).ok);
        expectAll(filter, true, false);
        ASSERT_TRUE(Send(filter, Request(ks::HarlixMidiSet(), ks::kEnable, 24)).ok);
        // Another file's enable and disable reach no link of this one.
        expectAll(other, false, false);
        EXPECT_EQ(1u, driver->Links().size());
        EXPECT_TRUE(enabled(ks::HarlixMidiSet()));
        LinkClient drvMsg(0x20008);
        ASSERT_TRUE(drvMsg.Init(filter, ks::DriverMessageSet(), true).ok);
        expectAll(filter, true, true);
        Send(filter, Request(ks::HarlixMidiSet(), ks::kCloseLink, 24));
        expectAll(filter, false, true);
        Send(filter, Request(ks::DriverMessageSet(), ks::kCloseLink2, 32));
        EXPECT_TRUE(driver->Links().empty());
    }
}

}  // namespace
