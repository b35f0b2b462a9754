// ZtDrvMsgServiceWinTest.cpp (host only): the driver message service
// against the maker's simulated kernel-streaming driver: the message
// format, the open sequence, listeners registered by token and called
// through the shared buffer, the bounds of every length read from it, the
// order of teardown, and the faults the driver injects.
#include <gtest/gtest.h>

#include <ztdmresults.h>
#include <ztmachine/DeviceTree.h>
#include <ztmachine/peers/KsAudioDriver.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "FreshMachine.h"
#include "ztdmthread.h"
#include "ztdrvmsgservicewin.h"

namespace {

namespace ks = ztm::ks;
using ztm::KsFault;

const char kModeller[] = "Zantro Test Modeller";
const uint32_t kAppId = 0x1234;

// What one listener received; set is raised after each call.
struct Heard {
    std::mutex lock;
    std::vector<uint32_t> codes;
    std::vector<void*> contexts;
    std::vector<std::vector<std::vector<uint8_t>>> params;
    ZtDMEvent called;
    Heard() { called.Create(false, 0, false); }
};

Heard* gHeard = nullptr;

void Listen(uint32_t code, void* context, uint32_t count, uint8_t** params, uint32_t* sizes)
{
    std::lock_guard<std::mutex> guard(gHeard->lock);
    gHeard->codes.push_back(code);
    gHeard->contexts.push_back(context);
    std::vector<std::vector<uint8_t>> list;
    for (uint32_t i = 0; i < count; ++i)
        list.emplace_back(params[i], params[i] + sizes[i]);
    gHeard->params.push_back(list);
    gHeard->called.Set();
}

// The ids of the device manager's threads that run now (ids are handed
// out from 1 in this process).
std::set<uint32_t> RunningThreadIds()
{
    std::set<uint32_t> ids;
    for (uint32_t id = 1; id < 20000; ++id)
        if (ZtDMThreadManager::GetInstance()->IsRunning(id))
            ids.insert(id);
    return ids;
}

class ZtDrvMsgServiceWinTest : public zttest::FreshMachine {
protected:
    void SetUp() override
    {
        gHeard = &fHeard;
        ztm::UsbNodeSpec spec;
        spec.productId = 0x4A01;
        spec.description = kModeller;
        fDriver.Plug(spec);
    }
    void TearDown() override { gHeard = nullptr; }

    std::unique_ptr<ZtDrvMsgService_Win> MakeService()
    {
        return std::unique_ptr<ZtDrvMsgService_Win>(
            new ZtDrvMsgService_Win(kModeller, KSPROPSETID_ZtDriverMessage, kAppId));
    }

    std::vector<uint32_t> RequestIds() const
    {
        std::vector<uint32_t> ids;
        for (const auto& r : fDriver.Requests())
            ids.push_back(r.id);
        return ids;
    }

    Heard fHeard;
    ztm::KsAudioDriver fDriver;
};

TEST(ZtDrvMsgFormat, WritesAndReadsTheDocumentedLayout)
{
    const uint8_t f[4] = {1, 2, 3, 4};
    const uint8_t c[4] = {5, 6, 7, 8};
    const uint8_t flag = 1;
    const uint8_t* params[3] = {f, c, &flag};
    const uint32_t sizes[3] = {4, 4, 1};
    ASSERT_EQ(29u, ZtDrvMsgService_Win::GetDriverMessageSize(0, 3, params, sizes));
    ASSERT_EQ(8u, ZtDrvMsgService_Win::GetDriverMessageSize(0xA0001, 0, nullptr, nullptr));
    uint8_t buffer[29];
    ASSERT_EQ(29u, ZtDrvMsgService_Win::WriteDriverMessage(buffer, 0, 3, params, sizes));
    const uint8_t expected[29] = {0, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 1, 2, 3,
                                  4, 4, 0, 0, 0, 5, 6, 7, 8, 1, 0, 0, 0, 1};
    EXPECT_EQ(0, std::memcmp(expected, buffer, 29));
    EXPECT_EQ(kZtDMErrBadArgument, ZtDrvMsgService_Win::WriteDriverMessage(nullptr, 0, 3, params, sizes));

    uint32_t code = 9, count = 9;
    uint8_t** read = nullptr;
    uint32_t* readSizes = nullptr;
    ASSERT_EQ(29u, ZtDrvMsgService_Win::ReadDriverMessage(buffer, 29, &code, &count, &read, &readSizes));
    EXPECT_EQ(0u, code);
    ASSERT_EQ(3u, count);
    EXPECT_EQ(buffer + 12, read[0]);
    EXPECT_EQ(buffer + 28, read[2]);
    EXPECT_EQ(1u, readSizes[2]);
    delete[] read;
    delete[] readSizes;
}

// Every length in a message read from the shared buffer is checked against
// the bytes available: a message that runs past them reads as nothing.
TEST(ZtDrvMsgFormat, ReadRefusesMessagesRunningPastTheAvailableBytes)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        uint32_t walked;  // 0: refused.
    };
    const Case cases[] = {
        {"empty", {}, 0},
        {"short head", {1, 0, 0, 0, 0, 0, 0}, 0},
        {"no parameters", {1, 0, 0, 0, 0, 0, 0, 0}, 8},
        {"count past end", {1, 0, 0, 0, 1, 0, 0, 0}, 0},
        {"huge count", {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, 0},
        {"size past end", {1, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 9}, 0},
        {"size wraps", {1, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 9}, 0},
        {"exact", {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 9}, 13},
        {"second size cut", {1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 9, 0, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A heap copy of exactly the bytes, so an over-read shows under ASan.
        std::unique_ptr<uint8_t[]> copy(new uint8_t[c.bytes.size() + 1]);
        if (!c.bytes.empty())
            std::memcpy(copy.get(), c.bytes.data(), c.bytes.size());
        uint32_t code = 7, count = 7;
        uint8_t** params = reinterpret_cast<uint8_t**>(1);
        uint32_t* sizes = reinterpret_cast<uint32_t*>(1);
        EXPECT_EQ(c.walked, ZtDrvMsgService_Win::ReadDriverMessage(copy.get(), uint32_t(c.bytes.size()), &code, &count,
                                                                   &params, &sizes));
        if (c.walked == 0) {
            EXPECT_EQ(0u, count);
            EXPECT_EQ(nullptr, params);
            EXPECT_EQ(nullptr, sizes);
        }
        delete[] params;
        delete[] sizes;
    }
}

TEST_F(ZtDrvMsgServiceWinTest, OpenSetsUpEnablesRegistersAndAddsTheListener)
{
    auto service = MakeService();
    ASSERT_EQ(kZtDMOK, service->Open(&Listen));
    EXPECT_EQ((std::vector<uint32_t>{12, 15, 18, 17}), RequestIds());
    const auto requests = fDriver.Requests();
    EXPECT_EQ(56u, requests[0].input.size());
    const auto links = fDriver.Links();
    ASSERT_EQ(1u, links.size());
    EXPECT_EQ(uint32_t(kZtDrvMsgSharedBufferSize), links[0].bufferSize);
    EXPECT_EQ(kAppId, links[0].paramB);
    ASSERT_EQ(1u, fDriver.ClientIds().size());
    EXPECT_EQ(fDriver.ClientIds()[0], service->ClientId());
    const auto messages = fDriver.DriverMessages();
    ASSERT_EQ(2u, messages.size());
    EXPECT_EQ(uint32_t(kZtDrvMsgRegisterClient), messages[0].code);
    EXPECT_EQ(0u, messages[1].code);
    EXPECT_EQ(service->ClientId(), messages[1].clientId);
    ASSERT_EQ(3u, messages[1].params.size());
    EXPECT_EQ((std::vector<uint8_t>{0}), messages[1].params[2]);
}

TEST_F(ZtDrvMsgServiceWinTest, OpenWithoutListenerAddsNone)
{
    auto service = MakeService();
    ASSERT_EQ(kZtDMOK, service->Open(nullptr));
    EXPECT_EQ((std::vector<uint32_t>{12, 15, 18}), RequestIds());
    EXPECT_TRUE(fDriver.Listeners().empty());
}

TEST_F(ZtDrvMsgServiceWinTest, ServiceWithoutDriverReportsLinkNotFound)
{
    ZtDrvMsgService_Win service("No Such Device", KSPROPSETID_ZtDriverMessage, kAppId);
    EXPECT_EQ(kZtDMErrLinkNotFound, service.Open(&Listen));
    EXPECT_EQ(kZtDMErrLinkNotFound, service.Close());
    EXPECT_TRUE(fDriver.Requests().empty());
}

TEST_F(ZtDrvMsgServiceWinTest, PostAndSendBeforeOpenFailWithoutRequest)
{
    auto service = MakeService();
    const uint8_t byte = 0xF8;
    const uint8_t* params[1] = {&byte};
    const uint32_t sizes[1] = {1};
    EXPECT_EQ(kZtDMErrLinkNotFound, service->PostDriverMessage(kZtDrvMsgMidiBytes, 1, params, sizes));
    EXPECT_EQ(kZtDMErrSendFailed, service->SendDriverMessage(kZtDrvMsgMidiBytes, 1, params, sizes, nullptr, 0));
    uint8_t reply[513];
    EXPECT_EQ(kZtDMErrNoMemory, service->SendDriverMessage(kZtDrvMsgMidiBytes, 1, params, sizes, reply, 513));
    EXPECT_TRUE(fDriver.Requests().empty());
    EXPECT_EQ(kZtDMOK, service->Close());
    EXPECT_EQ(kZtDMOK, service->Close());
}

TEST_F(ZtDrvMsgServiceWinTest, PostedMidiReachesTheDriverWithTheClientId)
{
    auto service = MakeService();
    ASSERT_EQ(kZtDMOK, service->Open(nullptr));
    const uint8_t bytes[3] = {0x90, 0x40, 0x7F};
    const uint8_t* params[1] = {bytes};
    const uint32_t sizes[1] = {3};
    ASSERT_EQ(kZtDMOK, service->PostDriverMessage(kZtDrvMsgMidiBytes, 1, params, sizes));
    const auto messages = fDriver.DriverMessages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(17u, messages.back().message);
    EXPECT_EQ(uint32_t(kZtDrvMsgMidiBytes), messages.back().code);
    EXPECT_EQ(service->ClientId(), messages.back().clientId);
    ASSERT_EQ(1u, messages.back().params.size());
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 3), messages.back().params[0]);
}

// The driver echoes the listener word it was given; what it is given is a
// token the service looks up, so the listener gets its full context back
// (a 64-bit pointer here) and a word the service never issued calls nothing.
TEST_F(ZtDrvMsgServiceWinTest, ListenerIsCalledThroughItsTokenWithItsContext)
{
    auto service = MakeService();
    ASSERT_EQ(kZtDMOK, service->Open(nullptr));
    int marker = 0;
    ASSERT_EQ(kZtDMOK, service->AddListener(&Listen, &marker, 1));
    const auto listeners = fDriver.Listeners();
    ASSERT_EQ(1u, listeners.size());
    EXPECT_NE(uint32_t(reinterpret_cast<uintptr_t>(&Listen)), listeners[0].function);
    EXPECT_NE(0u, listeners[0].function);

    fDriver.NotifyListeners(0x70003, {{0xF0, 0x01, 0xF7}, {}});
    ASSERT_TRUE(fHeard.called.Wait(10000));
    {
        std::lock_guard<std::mutex> guard(fHeard.lock);
        ASSERT_EQ(1u, fHeard.codes.size());
        EXPECT_EQ(0x70003u, fHeard.codes[0]);
        EXPECT_EQ(&marker, fHeard.contexts[0]);
        ASSERT_EQ(2u, fHeard.params[0].size());
        EXPECT_EQ((std::vector<uint8_t>{0xF0, 0x01, 0xF7}), fHeard.params[0][0]);
        EXPECT_TRUE(fHeard.params[0][1].empty());
    }
    EXPECT_EQ(kZtDMOK, service->Close());
}

// Garbage in the shared buffer behind a valid token (counts and sizes of
// 0xFFFFFFFF) calls no listener and reads nothing past the buffer.
TEST_F(ZtDrvMsgServiceWinTest, GarbageInTheSharedBufferCallsNothing)
{
    auto service = MakeService();
    ASSERT_EQ(kZtDMOK, service->Open(&Listen));
    fDriver.SendGarbage();
    ASSERT_TRUE(fDriver.WaitForDeliveries(1, 10000));
    // A real message behind it is delivered normally: the garbage was read
    // and cleared first.
    fDriver.NotifyListeners(0x70003, {{1}});
    ASSERT_TRUE(fHeard.called.Wait(10000));
    std::lock_guard<std::mutex> guard(fHeard.lock);
    ASSERT_EQ(1u, fHeard.codes.size());
    EXPECT_EQ(0x70003u, fHeard.codes[0]);
}

TEST_F(ZtDrvMsgServiceWinTest, ListenerIsRegisteredOncePerOpen)
{
    auto service = MakeService();
    ASSERT_EQ(kZtDMOK, service->Open(&Listen));
    ASSERT_EQ(kZtDMOK, service->Open(&Listen));
    EXPECT_EQ(1u, fDriver.Listeners().size());
    ASSERT_EQ(kZtDMOK, service->Close());
    EXPECT_TRUE(fDriver.Listeners().empty());
    ASSERT_EQ(kZtDMOK, service->Open(&Listen));
    EXPECT_EQ(1u, fDriver.Listeners().size());
}

// Deleting the service removes its listeners from the driver and closes
// the link (stopping its thread) before the object goes.
TEST_F(ZtDrvMsgServiceWinTest, DeleteRemovesListenersAndClosesTheLink)
{
    auto service = MakeService();
    ASSERT_EQ(kZtDMOK, service->Open(&Listen));
    ASSERT_EQ(1u, fDriver.Listeners().size());
    service.reset();
    EXPECT_TRUE(fDriver.Listeners().empty());
    EXPECT_TRUE(fDriver.Links().empty());
    // The removal itself was posted (the driver also forgets listeners of
    // a closed link, which alone would not show it).
    const auto messages = fDriver.DriverMessages();
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(uint32_t(kZtDrvMsgRemoveListener), messages.back().code);
    EXPECT_EQ(messages[messages.size() - 2].params, messages.back().params);
    const auto ids = RequestIds();
    ASSERT_GE(ids.size(), 3u);
    EXPECT_EQ((std::vector<uint32_t>{17, 16, 13}), std::vector<uint32_t>(ids.end() - 3, ids.end()));
}

// A link set up but never enabled keeps its thread; deleting the service
// must still stop it, or the thread calls into a deleted object.
TEST_F(ZtDrvMsgServiceWinTest, DeleteOfHalfOpenServiceStopsTheLinkThread)
{
    fDriver.InjectFault(KsFault::Refuse, 15);
    auto service = MakeService();
    const std::set<uint32_t> before = RunningThreadIds();
    EXPECT_EQ(kZtDMErrOpenFailed, service->Open(&Listen));
    EXPECT_TRUE(service->HasLinkThread());
    std::set<uint32_t> linkThreads;
    for (uint32_t id : RunningThreadIds())
        if (!before.count(id))
            linkThreads.insert(id);
    ASSERT_EQ(1u, linkThreads.size());
    service.reset();
    EXPECT_TRUE(fDriver.Links().empty());
    EXPECT_FALSE(ZtDMThreadManager::GetInstance()->IsRunning(*linkThreads.begin()));
}

// Each step of Open that the driver refuses or answers wrongly makes Open
// fail with the open-failed code, and nothing crashes.
TEST_F(ZtDrvMsgServiceWinTest, EveryRefusedOpenStepFailsOpen)
{
    struct Case {
        KsFault fault;
        int messageId;
    };
    const Case cases[] = {
        {KsFault::Refuse, 12},
        {KsFault::WrongReturnedCount, 12},
        {KsFault::WrongSizeEcho, 12},
        {KsFault::Refuse, 15},
        {KsFault::Refuse, 18},
        {KsFault::WrongReturnedCount, 18},
        {KsFault::StatusNotWritten, 18},
        {KsFault::Refuse, 17},
        {KsFault::WrongReturnedCount, 17},
        {KsFault::StatusNotWritten, 17},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("fault " + std::to_string(int(c.fault)) + " on " + std::to_string(c.messageId));
        fDriver.ClearFaults();
        fDriver.InjectFault(c.fault, c.messageId);
        auto service = MakeService();
        EXPECT_EQ(kZtDMErrOpenFailed, service->Open(&Listen));
        service.reset();
        EXPECT_TRUE(fDriver.Links().empty());
    }
}

// An Open that fails after it set up and enabled the link (the driver
// refuses the client's registration or the listener) leaves the service
// closed: not open, its link thread ended, the link gone from the driver.
// The next Open, answered, works.
TEST_F(ZtDrvMsgServiceWinTest, OpenFailingAfterTheLinkLeavesTheServiceClosed)
{
    struct Case {
        const char* name;
        KsFault fault;
        int messageId;
    };
    const Case cases[] = {
        {"registration refused", KsFault::Refuse, ks::kSendWithReply},
        {"registration unanswered", KsFault::StatusNotWritten, ks::kSendWithReply},
        {"listener refused", KsFault::Refuse, ks::kPost},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto service = MakeService();
        const std::set<uint32_t> before = RunningThreadIds();
        fDriver.InjectFault(c.fault, c.messageId, 1);
        EXPECT_EQ(kZtDMErrOpenFailed, service->Open(&Listen));
        EXPECT_FALSE(service->IsOpen());
        EXPECT_FALSE(service->HasLinkThread());
        EXPECT_EQ(before, RunningThreadIds());
        EXPECT_TRUE(fDriver.Links().empty());

        ASSERT_EQ(kZtDMOK, service->Open(&Listen));
        EXPECT_TRUE(service->IsOpen());
        EXPECT_EQ(1u, fDriver.Links().size());
        EXPECT_EQ(1u, fDriver.Listeners().size());
        service.reset();
        fDriver.ClearFaults();
    }
}

// A driver that never answers holds Open until the device goes; Open then
// fails and the service is deleted cleanly.
TEST_F(ZtDrvMsgServiceWinTest, UnansweredOpenFailsWhenTheDeviceGoes)
{
    for (int id : {12, 15, 18, 17}) {
        SCOPED_TRACE(id);
        fDriver.ClearFaults();
        fDriver.InjectFault(KsFault::NeverAnswer, id, 1);
        auto service = MakeService();
        std::atomic<uint32_t> result{0};
        std::thread opener([&] { result = service->Open(&Listen); });
        ASSERT_TRUE(fDriver.WaitForHeldRequests(1, 10000));
        fDriver.Unplug();
        opener.join();
        EXPECT_EQ(kZtDMErrOpenFailed, result.load());
        service.reset();
        ztm::UsbNodeSpec spec;
        spec.productId = 0x4A01;
        spec.description = kModeller;
        fDriver.Plug(spec);
    }
}

// The driver refuses to close the link once: the link is gone all the
// same (its thread stopped, its handle closed, so the driver dropped it
// with the client and its listeners), and the next Open sets up a new link
// and receives. Both ways the link closes: Close, and the controller's
// release step.
TEST_F(ZtDrvMsgServiceWinTest, RefusedLinkClose_NextOpenSetsUpANewLinkAndReceives)
{
    struct Case {
        const char* name;
        std::function<void(ZtDrvMsgService_Win&)> close;
    };
    const Case cases[] = {
        {"close", [](ZtDrvMsgService_Win& s) { EXPECT_EQ(kZtDMOK, s.Close()); }},
        {"release", [](ZtDrvMsgService_Win& s) { s.CloseLinkOnRelease(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto service = MakeService();
        ASSERT_EQ(kZtDMOK, service->Open(&Listen));
        fDriver.InjectFault(KsFault::Refuse, ks::kCloseLink2, 1);
        c.close(*service);
        EXPECT_FALSE(service->HasLinkThread());
        EXPECT_FALSE(service->IsOpen());
        EXPECT_TRUE(fDriver.Links().empty());

        ASSERT_EQ(kZtDMOK, service->Open(&Listen));
        ASSERT_EQ(1u, fDriver.Links().size());
        ASSERT_EQ(1u, fDriver.Listeners().size());
        {
            std::lock_guard<std::mutex> guard(fHeard.lock);
            fHeard.codes.clear();
            fHeard.called.Reset();
        }
        fDriver.NotifyListeners(0x70003, {{1}});
        ASSERT_TRUE(fHeard.called.Wait(10000));
        {
            std::lock_guard<std::mutex> guard(fHeard.lock);
            EXPECT_EQ(std::vector<uint32_t>{0x70003u}, fHeard.codes);
        }
        service.reset();
        fDriver.ClearFaults();
    }
}

TEST_F(ZtDrvMsgServiceWinTest, PingComparesTheDriversAnswer)
{
    auto service = MakeService();
    EXPECT_TRUE(service->Ping());
    fDriver.SetPingAnswer(1);
    EXPECT_FALSE(service->Ping());
}

}  // namespace
