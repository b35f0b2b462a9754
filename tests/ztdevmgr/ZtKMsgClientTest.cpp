// ZtKMsgClientTest.cpp (host only): the kernel-streaming driver link against
// the maker's simulated kernel-streaming driver: finding the filter, the
// request header, the status preset and the strict or accepted rule of
// every message, the size limits, link set-up and close, and the faults the
// driver injects.
#include <gtest/gtest.h>

#include <ztmachine/DeviceTree.h>
#include <ztmachine/Machine.h>
#include <ztmachine/peers/KsAudioDriver.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FreshMachine.h"
#include "KsServiceRig.h"
#include "MidiReceived.h"
#include "ztdebugsvcimpl.h"
#include "ztdmresults.h"
#include "ztdrvmsgservicewin.h"
#include "ztkmsgclient.h"
#include "ztmeterio.h"
#include "ztravomidisvcimpl.h"

namespace {

namespace ks = ztm::ks;
using ztm::KsFault;

const char kModeller[] = "Zantro Test Modeller";

uint32_t Word(const std::vector<uint8_t>& bytes, size_t at)
{
    if (bytes.size() < at + 4)
        return 0xDEADBEEF;
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}

// Counts the link thread's calls.
class CountingClient : public ZtKMsgClient {
public:
    CountingClient(const char* name, const GUID& set) : ZtKMsgClient(name, set)
    {
        eventSeen.Create(false, 0, false);
        wakeSeen.Create(false, 0, false);
    }
    std::atomic<int> events{0};
    std::atomic<int> wakes{0};
    ZtDMEvent eventSeen;  // Set by OnLinkEvent.
    ZtDMEvent wakeSeen;   // Set by OnLinkWake.

protected:
    void OnLinkEvent() override
    {
        ++events;
        eventSeen.Set();
    }
    void OnLinkWake() override
    {
        ++wakes;
        wakeSeen.Set();
    }
};

class ZtKMsgClientTest : public zttest::FreshMachine {
protected:
    void SetUp() override
    {
        ztm::UsbNodeSpec spec;
        spec.productId = 0x4A01;
        spec.description = kModeller;
        fDriver.Plug(spec);
    }

    std::vector<ztm::KsRequestRecord> Requests() const { return fDriver.Requests(); }

    ztm::KsAudioDriver fDriver;
};

TEST_F(ZtKMsgClientTest, FindsFilterByDescriptionInAnyCaseAndOpensGlobal)
{
    char path[256];
    std::string global = fDriver.WavePath();
    ASSERT_EQ("wave", global.substr(global.size() - 4));
    global.replace(global.size() - 4, 4, "global");
    ASSERT_TRUE(ZtKMsgClient::FindKSDevicePath("zantro TEST modeller", path));
    EXPECT_EQ(global, path);
    EXPECT_FALSE(ZtKMsgClient::FindKSDevicePath("Zantro Test", path));

    ZtKMsgClient client(kModeller, KSPROPSETID_ZtDriverMessage);
    uint32_t answer = 0;
    ASSERT_TRUE(client.QueryValue(&answer));
    ASSERT_EQ(1u, fDriver.OpenedPaths().size());
    EXPECT_EQ(global, fDriver.OpenedPaths()[0]);
}

// The second form looks the device up by its service name (any case) and
// takes its render interface's path as it stands, "wave" at the end kept.
TEST_F(ZtKMsgClientTest, FindsFilterByServiceNameAndKeepsTheWavePath)
{
    ztm::KsAudioDriver served;
    ztm::UsbNodeSpec spec;
    spec.productId = 0x4A02;
    spec.description = "Zantro Served Modeller";
    spec.service = "zksaudio";
    served.Plug(spec);
    ASSERT_EQ("wave", served.WavePath().substr(served.WavePath().size() - 4));

    struct Case {
        const char* service;
        bool found;
    };
    const Case cases[] = {
        {"zksaudio", true},
        {"ZKSAudio", true},
        {"zksaudi", false},
        {"Zantro Served Modeller", false},  // The description is not the service.
        {kModeller, false},                 // A device without a service name.
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.service);
        char path[256];
        std::memset(path, 0x5A, sizeof(path));
        EXPECT_EQ(c.found, ZtKMsgClient::FindKSDevicePathByService(c.service, path));
        if (c.found) {
            EXPECT_EQ(served.WavePath(), path);
        }
    }
    char path[256];
    EXPECT_FALSE(ZtKMsgClient::FindKSDevicePathByService(nullptr, path));
    EXPECT_FALSE(ZtKMsgClient::FindKSDevicePathByService("zksaudio", nullptr));
    // The first form still finds the same device by its description, and
    // opens "global".
    ASSERT_TRUE(ZtKMsgClient::FindKSDevicePath("Zantro Served Modeller", path));
    EXPECT_EQ(served.WavePath().substr(0, served.WavePath().size() - 4) + "global", path);
    EXPECT_FALSE(ZtKMsgClient::FindKSDevicePath("zksaudio", path));
}

TEST_F(ZtKMsgClientTest, UnknownDescriptionFailsEveryMessageWithoutRequest)
{
    ZtKMsgClient client("No Such Device", KSPROPSETID_ZtDriverMessage);
    EXPECT_FALSE(client.IsFound());
    EXPECT_FALSE(client.EnableLink());
    uint8_t byte = 1;
    EXPECT_FALSE(client.SendLinkData(&byte, 1));
    uint32_t shared = 0xFFFFFFFF;
    EXPECT_FALSE(client.InitDrvLink(&shared, 64));
    EXPECT_EQ(0u, shared);
    EXPECT_TRUE(Requests().empty());
}

// The property set goes out in GUID memory layout (u32, u16, u16, 8 bytes,
// little-endian), then the id and the get flag.
TEST_F(ZtKMsgClientTest, RequestHeaderCarriesPropertySetInGuidByteOrder)
{
    const uint8_t expected[16] = {0x3A, 0x77, 0xC2, 0xCC, 0xEA, 0x7D, 0x45, 0x4F,
                                  0xA4, 0x0E, 0x64, 0xED, 0xAA, 0x23, 0x4C, 0x23};
    ZtKMsgClient client(kModeller, KSPROPSETID_ZtDriverMessage);
    uint32_t answer = 0;
    ASSERT_TRUE(client.PingLink(&answer));
    const auto requests = Requests();
    ASSERT_EQ(1u, requests.size());
    ASSERT_GE(requests[0].input.size(), 24u);
    EXPECT_EQ(0, std::memcmp(expected, requests[0].input.data(), 16));
    EXPECT_EQ(std::vector<uint8_t>(expected, expected + 16), requests[0].set);
    EXPECT_EQ(14u, Word(requests[0].input, 16));
    EXPECT_EQ(1u, Word(requests[0].input, 20));
    EXPECT_EQ(32u, requests[0].input.size());
}

// One message each: its id and request size, whether it is strict (needs
// the whole reply back and status 0) or accepted when the request
// succeeds, and whether the driver takes it only on a file with a link of
// the set (enable and disable).
struct MessageCase {
    const char* name;
    uint32_t id;
    uint32_t requestSize;
    bool strict;
    std::function<bool(ZtKMsgClient&)> send;
    bool needsLink = false;
};

std::vector<MessageCase> MessageCases()
{
    static uint8_t data[4] = {0xF0, 1, 2, 0xF7};
    static std::vector<uint8_t> reply(kZtKMsgUploadReplySize);
    return {
        {"Close", 1, 24, false, [](ZtKMsgClient& c) { return c.CloseDrvLink(); }},
        {"Query", 2, 24, false,
         [](ZtKMsgClient& c) {
             uint32_t a;
             return c.QueryValue(&a);
         }},
        {"Enable", 3, 24, false, [](ZtKMsgClient& c) { return c.EnableLink(); }, true},
        {"Disable", 4, 24, false, [](ZtKMsgClient& c) { return c.DisableLink(); }, true},
        {"SetValue", 5, 32, false, [](ZtKMsgClient& c) { return c.SendValue(7); }},
        {"Fetch", 6, 24, true,
         [](ZtKMsgClient& c) {
             ZtKMsgRecord r;
             return c.FetchLinkMessage(&r);
         }},
        {"Send", 7, 544, true, [](ZtKMsgClient& c) { return c.SendLinkData(data, 4); }},
        {"Request", 8, 544, true, [](ZtKMsgClient& c) { return c.SendRequest(data, 4, reply.data()); }},
        {"SendLarge", 10, 0x20020, true, [](ZtKMsgClient& c) { return c.SendLargeData(data, 4); }},
        {"Upload", 11, 0x20020, true, [](ZtKMsgClient& c) { return c.UploadData(data, 4, reply.data()); }},
        {"Close2", 13, 32, false, [](ZtKMsgClient& c) { return c.CloseDrvLink2(); }},
        {"Ping", 14, 32, false,
         [](ZtKMsgClient& c) {
             uint32_t a;
             return c.PingLink(&a);
         }},
        {"Enable2", 15, 32, false, [](ZtKMsgClient& c) { return c.EnableLink2(); }, true},
        {"Disable2", 16, 32, false, [](ZtKMsgClient& c) { return c.DisableLink2(); }, true},
        {"Post", 17, 36, true, [](ZtKMsgClient& c) { return c.PostLinkMessage(data, 4, 0); }},
        {"SendWithReply", 18, 36, true, [](ZtKMsgClient& c) { return c.SendLinkMessage(data, 4, reply.data(), 0); }},
    };
}

TEST_F(ZtKMsgClientTest, EveryMessageFollowsItsStrictOrAcceptedRule)
{
    struct FaultCase {
        KsFault fault;
        bool strictPasses;
        bool acceptedPasses;
    };
    const FaultCase faults[] = {
        {KsFault::None, true, true},
        {KsFault::Refuse, false, false},
        {KsFault::WrongReturnedCount, false, true},
        {KsFault::StatusNotWritten, false, true},
    };
    for (const MessageCase& message : MessageCases()) {
        for (const FaultCase& fault : faults) {
            SCOPED_TRACE(std::string(message.name) + " fault " + std::to_string(int(fault.fault)));
            fDriver.ClearFaults();
            fDriver.ClearRecords();
            if (fault.fault != KsFault::None)
                fDriver.InjectFault(fault.fault, int(message.id));
            // Post and send-with-reply need a registered client; the driver
            // answers an unknown one with status 1, which only shows the
            // preset in the none case for strict messages.
            ZtKMsgClient client(kModeller, KSPROPSETID_ZtHarlixMidi);
            if (message.needsLink) {
                uint32_t shared = 0;
                ASSERT_TRUE(client.InitDrvLink(&shared, 0x200));
                fDriver.ClearRecords();
            }
            const bool expected = message.strict ? fault.strictPasses : fault.acceptedPasses;
            const bool result = message.send(client);
            if (message.id == 17 || message.id == 18)
                EXPECT_FALSE(result);  // Client 0 is unknown to the driver: status 1.
            else
                EXPECT_EQ(expected, result);
            const auto requests = Requests();
            ASSERT_EQ(1u, requests.size());
            EXPECT_EQ(message.id, requests[0].id);
            EXPECT_EQ(message.requestSize, requests[0].input.size());
        }
    }
}

// Length limits of the data-carrying messages: 0 is done without a
// request, above the limit is refused without one.
TEST_F(ZtKMsgClientTest, LengthLimitsDecideWhetherARequestIsMade)
{
    std::vector<uint8_t> data(0x20001, 0x5A);
    std::vector<uint8_t> reply(kZtKMsgUploadReplySize);
    ZtKMsgClient client(kModeller, KSPROPSETID_ZtHarlixMidi);
    struct Case {
        const char* name;
        uint32_t length;
        bool result;
        uint32_t requestSize;  // 0: no request.
        uint32_t dataAt;       // Offset of the first data byte in the request.
        std::function<bool(uint32_t)> send;
    };
    auto send = [&](uint32_t n) { return client.SendLinkData(data.data(), n); };
    auto request = [&](uint32_t n) { return client.SendRequest(data.data(), n, reply.data()); };
    auto large = [&](uint32_t n) { return client.SendLargeData(data.data(), n); };
    auto upload = [&](uint32_t n) { return client.UploadData(data.data(), n, reply.data()); };
    auto post = [&](uint32_t n) { return client.PostLinkMessage(data.data(), n, 0); };
    auto sendReply = [&](uint32_t n) { return client.SendLinkMessage(data.data(), n, reply.data(), 0); };
    const Case cases[] = {
        {"send", 0, true, 0, 28, send},
        {"send", 1, true, 544, 28, send},
        {"send", 512, true, 544, 28, send},
        {"send", 513, false, 0, 28, send},
        {"request", 512, true, 544, 28, request},
        {"request", 513, false, 0, 28, request},
        {"large", 0x20000, true, 0x20020, 28, large},
        {"large", 0x20001, false, 0, 28, large},
        {"upload", 1, true, 0x20020, 28, upload},
        {"upload", 0x20000, true, 0x20020, 28, upload},
        {"upload", 0x20001, false, 0, 28, upload},
        {"post", 0, true, 0, 32, post},
        {"post", 0x20000, false, 32 + 0x20000, 32, post},  // Client 0 unknown: status 1.
        {"post", 0x20001, false, 0, 32, post},
        {"sendReply", 512, false, 32 + 512, 32, sendReply},
        {"sendReply", 513, false, 0, 32, sendReply},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.length));
        fDriver.ClearRecords();
        EXPECT_EQ(c.result, c.send(c.length));
        const auto requests = Requests();
        if (c.requestSize == 0) {
            EXPECT_TRUE(requests.empty());
            continue;
        }
        ASSERT_EQ(1u, requests.size());
        EXPECT_EQ(c.requestSize, requests[0].input.size());
        EXPECT_EQ(c.length, Word(requests[0].input, 24));
        EXPECT_EQ(0x5A, requests[0].input[c.dataAt]);
    }
    EXPECT_FALSE(client.SendLinkData(nullptr, 1));
}

TEST_F(ZtKMsgClientTest, InitDrvLinkSendsEventsAndSizeAndMapsTheBuffer)
{
    CountingClient client(kModeller, KSPROPSETID_ZtHarlixMidi);
    uint32_t shared = 0xFFFFFFFF;
    EXPECT_FALSE(client.InitDrvLink(&shared, 0));
    EXPECT_EQ(0u, shared);
    EXPECT_TRUE(Requests().empty());

    ASSERT_TRUE(client.InitDrvLink(&shared, 0x200));
    EXPECT_NE(0u, shared);
    EXPECT_TRUE(client.HasLinkThread());
    const auto requests = Requests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ(0u, requests[0].id);
    EXPECT_EQ(48u, requests[0].input.size());
    EXPECT_NE(0u, Word(requests[0].input, 24));
    EXPECT_NE(0u, Word(requests[0].input, 28));
    EXPECT_NE(0u, Word(requests[0].input, 32));
    EXPECT_EQ(0x200u, Word(requests[0].input, 36));
    const auto links = fDriver.Links();
    ASSERT_EQ(1u, links.size());
    EXPECT_EQ(shared, links[0].address);

    // The driver's wake event reaches the thread in its wait; close then
    // stops it through the same event.
    fDriver.WakeLinks();
    ASSERT_TRUE(client.wakeSeen.Wait(10000));
    EXPECT_TRUE(client.CloseDrvLink());
    EXPECT_FALSE(client.HasLinkThread());
    EXPECT_TRUE(fDriver.Links().empty());
    EXPECT_EQ(1u, Requests().back().id);
}

TEST_F(ZtKMsgClientTest, LinkFaultsFailInitWithoutBuffer)
{
    const KsFault faults[] = {KsFault::Refuse, KsFault::WrongReturnedCount, KsFault::WrongSizeEcho};
    for (KsFault fault : faults) {
        SCOPED_TRACE(int(fault));
        fDriver.ClearFaults();
        fDriver.InjectFault(fault, 0);
        ZtKMsgClient client(kModeller, KSPROPSETID_ZtHarlixMidi);
        uint32_t shared = 0xFFFFFFFF;
        EXPECT_FALSE(client.InitDrvLink(&shared, 0x200));
        EXPECT_EQ(0u, shared);
        EXPECT_FALSE(client.HasLinkThread());
    }
}

// A link whose thread cannot start gets no notifications: InitDrvLink
// fails, gives no buffer and closes the link it set up.
TEST_F(ZtKMsgClientTest, LinkWhoseThreadFailsToStartReportsFailure)
{
    ZtKMsgClient client(kModeller, KSPROPSETID_ZtHarlixMidi);
    ztm::Machine::Get().FailThreadCreation(1);
    uint32_t shared = 0xFFFFFFFF;
    EXPECT_FALSE(client.InitDrvLink(&shared, 0x200));
    EXPECT_EQ(0u, shared);
    EXPECT_FALSE(client.HasLinkThread());
    EXPECT_TRUE(fDriver.Links().empty());
    const auto requests = Requests();
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ(0u, requests[0].id);
    EXPECT_EQ(1u, requests[1].id);
    // The next set-up works.
    ASSERT_TRUE(client.InitDrvLink(&shared, 0x200));
    EXPECT_TRUE(client.CloseDrvLink());
}

#if defined(_DEBUG)
const bool kDebugBuild = true;
#else
const bool kDebugBuild = false;
#endif

// A link thread that a busy system starts late does not fail the link:
// InitDrvLink waits up to 1000 ms for it, says so in the debugger output
// (debug configuration only) and gives the link; the thread serves it once
// it runs.
TEST_F(ZtKMsgClientTest, LinkThreadStartingLateStillGivesTheLink)
{
    CountingClient client(kModeller, KSPROPSETID_ZtHarlixMidi);
    ztm::Machine::Get().ClearDebugOutput();
    ztm::Machine::Get().HoldNewThreads(true);
    uint32_t shared = 0;
    const bool linked = client.InitDrvLink(&shared, 0x200);
    ztm::Machine::Get().HoldNewThreads(false);
    EXPECT_TRUE(linked);
    EXPECT_NE(0u, shared);
    EXPECT_TRUE(client.HasLinkThread());
    const std::string said = ztm::Machine::Get().DebugOutput();
    EXPECT_EQ(kDebugBuild, said.find("ZtKMsgClient::InitDrvLink thread failed to start !?!?") != std::string::npos)
        << said;
    ASSERT_EQ(1u, fDriver.Links().size());
    EXPECT_EQ(shared, fDriver.Links()[0].address);
    fDriver.GuitarSends({0xF8});
    ASSERT_TRUE(client.eventSeen.Wait(10000));
    EXPECT_TRUE(client.CloseDrvLink());
    EXPECT_EQ(1, client.events.load());
}

TEST_F(ZtKMsgClientTest, DataEventReachesTheLinkThread)
{
    CountingClient client(kModeller, KSPROPSETID_ZtHarlixMidi);
    uint32_t shared = 0;
    ASSERT_TRUE(client.InitDrvLink(&shared, 0x200));
    fDriver.GuitarSends({0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7});
    ASSERT_TRUE(fDriver.WaitForDeliveries(1, 10000));
    ASSERT_TRUE(client.eventSeen.Wait(10000));
    EXPECT_TRUE(client.CloseDrvLink());
    EXPECT_EQ(1, client.events.load());
}

TEST_F(ZtKMsgClientTest, CloseWithoutLinkStillSendsCloseAndReopensTheFilter)
{
    ZtKMsgClient client(kModeller, KSPROPSETID_ZtHarlixMidi);
    EXPECT_TRUE(client.CloseDrvLink());
    uint32_t answer = 0;
    EXPECT_TRUE(client.QueryValue(&answer));
    const auto requests = Requests();
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ(1u, requests[0].id);
    EXPECT_NE(requests[0].file, requests[1].file);
    EXPECT_EQ(2u, fDriver.OpenedPaths().size());
}

}  // namespace

namespace {

// A link set up again on the same client: the ready event the previous
// link's thread left set must not tell the driver that the new link's
// thread is ready before it runs (the driver would write a first delivery
// and then, on the thread's own ready, a second over it unread).
TEST_F(ZtKMsgClientTest, ASecondLinkStartsWithTheClientNotReady)
{
    CountingClient client(kModeller, KSPROPSETID_ZtHarlixMidi);
    uint32_t shared = 0;
    ASSERT_TRUE(client.InitDrvLink(&shared, 0x200));
    fDriver.GuitarSends({0xF8});
    ASSERT_TRUE(fDriver.WaitForDeliveries(1, 10000));
    ASSERT_TRUE(client.eventSeen.Wait(10000));
    ASSERT_TRUE(client.CloseDrvLink());

    fDriver.ClearRecords();
    ztm::Machine::Get().HoldNewThreads(true);  // The new link's thread waits before it runs.
    std::thread opener([&] { client.InitDrvLink(&shared, 0x200); });
    std::vector<ztm::KsRequestRecord> requests;
    while ((requests = Requests()).empty())
        std::this_thread::yield();
    ASSERT_EQ(0u, requests[0].id);
    ASSERT_GE(requests[0].input.size(), 36u);
    const uint8_t* ready = requests[0].input.data() + 32;
    const uint32_t handle =
        uint32_t(ready[0]) | uint32_t(ready[1]) << 8 | uint32_t(ready[2]) << 16 | uint32_t(ready[3]) << 24;
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(reinterpret_cast<HANDLE>(uintptr_t(handle)), 0));
    ztm::Machine::Get().HoldNewThreads(false);
    opener.join();
    client.CloseDrvLink();
}

}  // namespace

namespace {

// One kind of link, used through the service that owns it: Open sets the
// link up (and enables it); Close and Release are the service's close and
// the step its controller takes when the service is released; Receives has
// the driver send something over it and tells whether the service got it.
class LinkUser {
public:
    virtual ~LinkUser() {}
    virtual bool Open() = 0;
    virtual void Close() = 0;
    virtual void Release() = 0;
    virtual bool Receives(ztm::KsAudioDriver& driver) = 0;
};

// What a debug callback or a driver message listener received.
zttest::DebugHeard* sHeard = nullptr;

void HeardBlock(const uint8_t* data, uint32_t length)
{
    sHeard->Add(data, length);
}

void HeardMessage(uint32_t, void*, uint32_t count, uint8_t** params, uint32_t* sizes)
{
    if (count == 1)
        sHeard->Add(params[0], sizes[0]);
}

class MeterUser : public LinkUser {
public:
    bool Open() override { return fMeters.Open(); }
    void Close() override { fMeters.Close(); }
    void Release() override { fMeters.Close(); }
    bool Receives(ztm::KsAudioDriver& driver) override
    {
        driver.SendMeters({{1, -3.0f}, {1, -4.0f}});
        driver.SendMeters({{0, 0.0f}});  // A count of 1 changes nothing; written once the first was read.
        ZtMeterEntry entry;
        return driver.WaitUntilIdle(zttest::kKsWaitMs) && fMeters.GetMeter(0, &entry) == kZtDMOK &&
               entry.level == -3.0f;
    }

private:
    ZtMeterIO fMeters{kModeller, KSPROPSETID_ZtMeter};
};

class DebugUser : public LinkUser {
public:
    bool Open() override { return fDebug.Open(&HeardBlock) == kZtDMOK; }
    void Close() override { fDebug.Close(); }
    void Release() override { fDebug.CloseLink(); }
    bool Receives(ztm::KsAudioDriver& driver) override
    {
        driver.SendDebugBlock({9, 8});
        return sHeard->WaitFor(1) && sHeard->Blocks()[0] == std::vector<uint8_t>{9, 8};
    }

private:
    ZtDebugSvcImpl fDebug{kModeller, KSPROPSETID_ZtDebug};
};

class DriverMessageUser : public LinkUser {
public:
    bool Open() override { return fService.Open(&HeardMessage) == kZtDMOK; }
    void Close() override { fService.Close(); }
    void Release() override { fService.CloseLinkOnRelease(); }
    bool Receives(ztm::KsAudioDriver& driver) override
    {
        driver.NotifyListeners(ks::kDrvMsgMidiIn, {{0xF8}});
        return sHeard->WaitFor(1) && sHeard->Blocks()[0] == std::vector<uint8_t>{0xF8};
    }

private:
    ZtDrvMsgService_Win fService{kModeller, KSPROPSETID_ZtDriverMessage, 0x7D010008};
};

// Direct MIDI over a link of its own: the unit's on set, whose input comes
// through the driver message service, or the guitar's behind the unit,
// whose link carries the raw bytes.
class DirectMidiUser : public LinkUser {
public:
    explicit DirectMidiUser(const GUID& set)
        : fDrvMsg(new ZtDrvMsgService_Win(kModeller, KSPROPSETID_ZtDriverMessage, 0x7D010008)),
          fMidi(new ZtRavoMIDISvcImpl(kModeller, set, 0x7D010008)),
          fGuitar(false)
    {
        fMidi->SetDrvMsgService(fDrvMsg.get());
    }
    DirectMidiUser() : fMidi(new ZtRavoHarlixMIDISvcImpl(kModeller, KSPROPSETID_ZtHarlixMidi)), fGuitar(true) {}
    bool Open() override
    {
        return fMidi->OpenMidiIn(&zttest::MidiReceived::OnShort, &zttest::MidiReceived::OnSysex, &fReceived) == kZtDMOK;
    }
    void Close() override { fMidi->CloseMidiIn(); }
    void Release() override { fMidi->CloseLinkOnRelease(); }
    bool Receives(ztm::KsAudioDriver& driver) override
    {
        if (fGuitar)
            driver.GuitarSends({0x90, 0x40, 0x7F});
        else
            driver.UnitSends({0x90, 0x40, 0x7F});
        return fReceived.WaitFor(1);
    }

private:
    zttest::MidiReceived fReceived;
    std::unique_ptr<ZtDrvMsgService_Win> fDrvMsg;  // The unit's only.
    std::unique_ptr<ZtRavoMIDISvcImpl> fMidi;      // Goes before fDrvMsg, as the controller deletes them.
    bool fGuitar;
};

class ZtKMsgClientServiceTest : public zttest::KsServiceTest {
protected:
    void SetUp() override
    {
        KsServiceTest::SetUp();
        sHeard = &fHeard;
    }
    void TearDown() override { sHeard = nullptr; }

    size_t LinksOn(const ztm::GuidBytes& set) const
    {
        size_t n = 0;
        for (const auto& link : fDriver.Links())
            n += link.set == set;
        return n;
    }
    bool LinkEnabled(const ztm::GuidBytes& set) const
    {
        for (const auto& link : fDriver.Links())
            if (link.set == set)
                return link.enabled;
        return false;
    }

    zttest::DebugHeard fHeard;
};

// A reply to a link set-up with the wrong returned length or size echo
// fails that open, and the link the driver may have set up is closed
// toward it (message 1 or 13 on the same handle, which is then closed).
// With the driver answering normally again, and whether nothing, a close or
// the controller's release step comes between, the next open of every kind
// of link sets up one new link, enables it and receives: with the strict
// driver, which refuses an enable without a link, and with a lax one, which
// answers it as done (an open that enabled nothing must not take itself for
// enabled).
TEST_F(ZtKMsgClientServiceTest, InconsistentSetUpReplyIsUndone_NextOpenSetsUpAnEnabledLinkThatReceives)
{
    struct Kind {
        const char* name;
        ztm::GuidBytes set;
        uint32_t setUp;
        uint32_t close;
        std::function<LinkUser*()> make;
    };
    const Kind kinds[] = {
        {"meter", ks::MeterSet(), ks::kInitLink, ks::kCloseLink, [] { return new MeterUser; }},
        {"debug", ks::DebugSet(), ks::kInitLink, ks::kCloseLink, [] { return new DebugUser; }},
        {"driver message", ks::DriverMessageSet(), ks::kInitLink2, ks::kCloseLink2,
         [] { return new DriverMessageUser; }},
        {"unit MIDI", ks::DirectMidiSet(), ks::kInitLink, ks::kCloseLink,
         [] { return new DirectMidiUser(KSPROPSETID_ZtDirectMidi); }},
        {"unit MIDI, alternative set", ks::DirectMidiAltSet(), ks::kInitLink, ks::kCloseLink,
         [] { return new DirectMidiUser(KSPROPSETID_ZtDirectMidiAlt); }},
        {"guitar MIDI", ks::HarlixMidiSet(), ks::kInitLink, ks::kCloseLink, [] { return new DirectMidiUser; }},
    };
    enum class Between { Nothing, Close, Release };
    const std::pair<Between, const char*> betweens[] = {
        {Between::Nothing, "nothing"}, {Between::Close, "close"}, {Between::Release, "release"}};
    for (bool lax : {false, true}) {
        // The strict pass takes the driver's default as it comes.
        if (lax)
            fDriver.SetEnableWithoutLinkAccepted(true);
        for (const Kind& kind : kinds) {
            for (KsFault fault : {KsFault::WrongSizeEcho, KsFault::WrongReturnedCount}) {
                for (const auto& between : betweens) {
                    SCOPED_TRACE(std::string(lax ? "lax" : "strict") + " driver, " + kind.name + ", fault " +
                                 std::to_string(int(fault)) + ", " + between.second + " between");
                    fDriver.ClearFaults();
                    fDriver.ClearRecords();
                    fHeard.blocks.clear();
                    fDriver.InjectFault(fault, int(kind.setUp), 1, kind.set);
                    std::unique_ptr<LinkUser> user(kind.make());
                    EXPECT_FALSE(user->Open());
                    EXPECT_EQ(0u, LinksOn(kind.set));
                    const auto closes = RequestsOn(kind.set, int(kind.close));
                    EXPECT_EQ(1u, closes.size());
                    if (!closes.empty()) {
                        EXPECT_EQ(RequestsOn(kind.set, int(kind.setUp)).at(0).file, closes[0].file);
                    }
                    if (between.first == Between::Close)
                        user->Close();
                    else if (between.first == Between::Release)
                        user->Release();
                    // The link the undo closed is not closed again.
                    EXPECT_EQ(1u, RequestsOn(kind.set, int(kind.close)).size()) << "closes after the step";

                    ASSERT_TRUE(user->Open());
                    ASSERT_EQ(1u, LinksOn(kind.set));
                    EXPECT_TRUE(LinkEnabled(kind.set));
                    EXPECT_TRUE(user->Receives(fDriver));
                    user.reset();
                    EXPECT_TRUE(fDriver.Links().empty());
                }
            }
        }
    }
}

}  // namespace
