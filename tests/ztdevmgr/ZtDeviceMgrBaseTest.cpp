// ZtDeviceMgrBaseTest.cpp (host only): the device manager's callback
// registration and firing, its description list, Shutdown and re-Init,
// driver-version lookup and the singleton.
#include <gtest/gtest.h>
#include <windows.h>

#include <ztdevicedescription.h>
#include <ztdevicemgrbase.h>
#include <ztdmcriticalsection.h>

#include <string>
#include <thread>
#include <vector>

#include "ZtDMTestSupport.h"

namespace {

using dmtest::ControllerCounts;
using dmtest::FakeController;

// A platform class that only counts its start-ups and exposes the
// protected list helpers.
class TestManager : public ZtDeviceMgrBase {
public:
    // The destructor runs Shutdown, so the descriptions each test hands over are deleted when its
    // manager goes out of scope, including the short-lived managers in the registration table.
    ~TestManager() override { Shutdown(); }
    // Counts each call, so the Shutdown test can check that every Init, a second one after
    // Shutdown included, runs the platform step exactly once.
    uint32_t PlatformInit() override
    {
        ++platformInits;
        return 0x80000000u;  // Ignored by Init.
    }
    using ZtDeviceMgrBase::AddDeviceDescription;
    using ZtDeviceMgrBase::FindDeviceByPath;
    using ZtDeviceMgrBase::FindDevicesByPath;

    int platformInits = 0;
};

// One callback call; operator== compares all four fields, so whole expected vectors can be checked
// with a single EXPECT_EQ.
struct Call {
    char tag;
    ZtDeviceDescription* device;
    bool connected;
    void* context;
    bool operator==(const Call& o) const
    {
        return tag == o.tag && device == o.device && connected == o.connected && context == o.context;
    }
};

// Points at the fixture's vector only between SetUp and TearDown; the callbacks dereference it, so
// they may fire only inside a fixture test.
std::vector<Call>* gCalls = nullptr;

void CallbackA(ZtDeviceDescription* d, bool c, void* x)
{
    gCalls->push_back({'A', d, c, x});
}
void CallbackB(ZtDeviceDescription* d, bool c, void* x)
{
    gCalls->push_back({'B', d, c, x});
}
void CallbackC(ZtDeviceDescription* d, bool c, void* x)
{
    gCalls->push_back({'C', d, c, x});
}

// Builds a heap description with the maker's vendor id; the manager owns it after
// AddDeviceDescription and deletes it in Shutdown.
ZtDeviceDescription* NewDescription(const char* name, const char* path, uint16_t pid, uint32_t version = 0)
{
    auto* d = new ZtDeviceDescription;
    d->SetName(name);
    d->SetDevicePath(path);
    d->fVendorId = kZtVendorId;
    d->fProductId = pid;
    d->fDriverVersion = ZtVersion(version);
    return d;
}

class ZtDeviceMgrBaseTest : public ::testing::Test {
protected:
    void SetUp() override { gCalls = &calls; }
    void TearDown() override { gCalls = nullptr; }
    std::vector<Call> calls;
    TestManager mgr;
};

// Turns a small number into a distinct context pointer, so registrations of one function can be
// told apart without real objects.
void* Ctx(uintptr_t n)
{
    return reinterpret_cast<void*>(n);
}

TEST_F(ZtDeviceMgrBaseTest, Register_OncePerFunctionAndContext)
{
    const struct {
        const char* name;
        std::vector<std::pair<ZtDevMgrHWCallback, void*>> registrations;
        std::vector<Call> fired;  // device filled in below
    } cases[] = {
        {"same pair twice", {{&CallbackA, Ctx(0)}, {&CallbackA, Ctx(0)}}, {{'A', nullptr, true, Ctx(0)}}},
        {"same fn, two contexts",
         {{&CallbackA, Ctx(0)}, {&CallbackA, Ctx(1)}},
         {{'A', nullptr, true, Ctx(0)}, {'A', nullptr, true, Ctx(1)}}},
        {"null fn", {{nullptr, Ctx(0)}}, {}},
        {"A B C in order",
         {{&CallbackA, Ctx(1)}, {&CallbackB, Ctx(2)}, {&CallbackC, Ctx(3)}},
         {{'A', nullptr, true, Ctx(1)}, {'B', nullptr, true, Ctx(2)}, {'C', nullptr, true, Ctx(3)}}},
    };
    // Each case gets its own manager so registrations do not carry over. For example, "same pair
    // twice" registers A with context 0 twice and still yields one call, while contexts 0 and 1
    // yield two. A null function is accepted with 0 but never fires.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestManager m;
        for (const auto& r : c.registrations)
            EXPECT_EQ(0u, m.RegisterCallback(r.first, r.second));
        ZtDeviceDescription* device = NewDescription("Box", "path", 0x4141);
        m.AddDeviceDescription(device);
        // Cleared after registering, so only the single firing below is compared.
        calls.clear();
        m.FireDevChangeNotification(device, true);
        std::vector<Call> expected = c.fired;
        // The device pointer is unknown when the table is built, so it is filled in here.
        for (Call& e : expected)
            e.device = device;
        EXPECT_EQ(expected, calls);
    }
}

TEST_F(ZtDeviceMgrBaseTest, Fire_EveryCallbackInOrder_ForArrivalAndRemoval)
{
    mgr.RegisterCallback(&CallbackA, Ctx(1));
    mgr.RegisterCallback(&CallbackB, Ctx(2));
    mgr.RegisterCallback(&CallbackC, Ctx(3));
    ZtDeviceDescription* device = NewDescription("Box", "path", 0x4141);
    mgr.AddDeviceDescription(device);
    mgr.FireDevChangeNotification(device, false);
    // Firing with nullptr adds no call, so expected holds only the three removal calls.
    mgr.FireDevChangeNotification(nullptr, true);  // Nothing to announce.
    const std::vector<Call> expected = {
        {'A', device, false, Ctx(1)}, {'B', device, false, Ctx(2)}, {'C', device, false, Ctx(3)}};
    EXPECT_EQ(expected, calls);
}

TEST_F(ZtDeviceMgrBaseTest, Unregister_RemovesThePairOnly_UnknownIsSilent)
{
    mgr.RegisterCallback(&CallbackA, Ctx(1));
    mgr.RegisterCallback(&CallbackB, Ctx(2));
    mgr.RegisterCallback(&CallbackC, Ctx(3));
    // An unknown pair returns 0 just like a real removal, so the return value cannot tell them
    // apart.
    EXPECT_EQ(0u, mgr.UnregisterCallback(&CallbackB, Ctx(9)));  // Never registered.
    EXPECT_EQ(0u, mgr.UnregisterCallback(&CallbackB, Ctx(2)));
    ZtDeviceDescription* device = NewDescription("Box", "path", 0x4141);
    mgr.AddDeviceDescription(device);
    mgr.FireDevChangeNotification(device, true);
    const std::vector<Call> expected = {{'A', device, true, Ctx(1)}, {'C', device, true, Ctx(3)}};
    EXPECT_EQ(expected, calls);
}

// Callbacks run under the manager lock: another thread's registration
// waits until the notification is over, while the callback's own calls
// into the manager (same thread, re-entrant) go through.
TEST_F(ZtDeviceMgrBaseTest, Fire_HoldsTheManagerLockAcrossCallbacks)
{
    // otherDoneInside starts true, so the check below fails if the callback never ran.
    struct Ctx {
        TestManager* mgr = nullptr;
        std::thread other;
        uint32_t countSeenInside = 0;
        bool otherDoneInside = true;
        std::atomic<bool> otherDone{false};
    } ctx;
    ctx.mgr = &mgr;
    ZtDevMgrHWCallback inside = [](ZtDeviceDescription*, bool, void* p) {
        auto* x = static_cast<Ctx*>(p);
        x->countSeenInside = x->mgr->GetDeviceCount();  // Re-entrant.
        // The blocked-enter count rises when a thread has to wait on a held section; spinning
        // until it changes makes sure otherDone is read while the other thread is really waiting,
        // not merely before it started.
        const uint32_t blockedBefore = ZtDMCriticalSection::GetBlockedEnterCount();
        x->other = std::thread([x] {
            x->mgr->RegisterCallback(&CallbackA, nullptr);
            x->otherDone = true;
        });
        // Wait until the other thread is blocked on the lock held here.
        while (ZtDMCriticalSection::GetBlockedEnterCount() == blockedBefore)
            SwitchToThread();
        x->otherDoneInside = x->otherDone;
    };
    mgr.RegisterCallback(inside, &ctx);
    ZtDeviceDescription* device = NewDescription("Box", "path", 0x4141);
    mgr.AddDeviceDescription(device);
    mgr.FireDevChangeNotification(device, true);
    // Joined only after the firing returns, because the other thread can register only once the
    // lock is released.
    ctx.other.join();
    // A count of 1 shows GetDeviceCount took the held lock again from the callback's own thread.
    EXPECT_EQ(1u, ctx.countSeenInside);
    EXPECT_FALSE(ctx.otherDoneInside);
    EXPECT_TRUE(ctx.otherDone);
}

TEST_F(ZtDeviceMgrBaseTest, Shutdown_DeletesSilently_DropsCallbacks_CanInitAgain)
{
    ControllerCounts counts;
    EXPECT_EQ(0u, mgr.Init(77));
    EXPECT_EQ(77u, mgr.GetAppId());
    EXPECT_EQ(1, mgr.platformInits);
    mgr.RegisterCallback(&CallbackA, nullptr);
    ZtDeviceDescription* first = NewDescription("One", "p1", 0x4141);
    // The controller is owned by the description; a deleted count of 1 after Shutdown shows that
    // deleting the description deleted it too.
    first->SetController(new FakeController(&counts));
    mgr.AddDeviceDescription(first);
    mgr.AddDeviceDescription(NewDescription("Two", "p2", 0x4142));

    EXPECT_EQ(0u, mgr.Shutdown());
    EXPECT_TRUE(calls.empty());  // No DISCONNECT.
    EXPECT_EQ(0u, mgr.GetDeviceCount());
    EXPECT_EQ(1, counts.deleted.load());  // The description took its controller.
    // With the list already empty, Shutdown still returns 0.
    EXPECT_EQ(0u, mgr.Shutdown());        // Again: nothing to do.

    EXPECT_EQ(0u, mgr.Init(78));
    EXPECT_EQ(2, mgr.platformInits);
    ZtDeviceDescription* device = NewDescription("Three", "p3", 0x4141);
    mgr.AddDeviceDescription(device);
    mgr.FireDevChangeNotification(device, true);
    // Init does not bring back callbacks that Shutdown dropped, so one must be registered again.
    EXPECT_TRUE(calls.empty());  // The old registration is gone.
    mgr.RegisterCallback(&CallbackB, nullptr);
    mgr.FireDevChangeNotification(device, true);
    EXPECT_EQ(1u, calls.size());
}

TEST_F(ZtDeviceMgrBaseTest, DriverVersion_FirstMatchingDescriptionElseZero)
{
    mgr.AddDeviceDescription(NewDescription("A", "p1", 0x4750, 0x02080961));
    mgr.AddDeviceDescription(NewDescription("B", "p2", 0x4750, 0x03000000));
    // Both descriptions match 0x4750; the first added wins even though the second has the higher
    // version. A vendor or product with no match gives ZtVersion(0).
    EXPECT_EQ(ZtVersion(0x02080961), mgr.GetDeviceDriverVersion(kZtVendorId, 0x4750));
    EXPECT_EQ(ZtVersion(0), mgr.GetDeviceDriverVersion(kZtVendorId, 0x4141));
    EXPECT_EQ(ZtVersion(0), mgr.GetDeviceDriverVersion(0x1234, 0x4750));
}

TEST_F(ZtDeviceMgrBaseTest, FindByPath_IgnoresCase_InListOrder)
{
    ZtDeviceDescription* modeller = NewDescription("Modeller", "\\\\?\\USB#VID_0E41&PID_4650#1#{a5dcbf10}", 0x4650);
    ZtDeviceDescription* guitar = NewDescription("Guitar", "\\\\?\\usb#vid_0e41&pid_4650#1#{A5DCBF10}", 0x4650);
    mgr.AddDeviceDescription(modeller);
    mgr.AddDeviceDescription(guitar);
    // This path differs from the first two in its serial part, not only in letter case, so it
    // never matches the lookups below.
    mgr.AddDeviceDescription(NewDescription("Other", "\\\\?\\usb#vid_0e41&pid_4650#2#{a5dcbf10}", 0x4650));
    EXPECT_EQ(modeller, mgr.FindDeviceByPath("\\\\?\\Usb#Vid_0E41&Pid_4650#1#{A5DCBF10}"));
    // The vector starts with a stray nullptr, yet the result holds exactly two entries, so
    // FindDevicesByPath replaces the contents rather than appending.
    std::vector<ZtDeviceDescription*> found{nullptr};
    mgr.FindDevicesByPath("\\\\?\\USB#VID_0E41&PID_4650#1#{A5DCBF10}", found);
    EXPECT_EQ((std::vector<ZtDeviceDescription*>{modeller, guitar}), found);
    // The whole path must match; a string one character short finds nothing.
    EXPECT_EQ(nullptr, mgr.FindDeviceByPath("\\\\?\\usb#vid_0e41&pid_4650#1#{a5dcbf1"));  // A prefix only.
    EXPECT_EQ(nullptr, mgr.FindDeviceByPath(nullptr));
    EXPECT_EQ(guitar, mgr.GetDevice(1));
    // With three descriptions, index 3 is past the end and yields nullptr instead of failing.
    EXPECT_EQ(nullptr, mgr.GetDevice(3));
}

TEST(ZtDeviceManagerSingleton, OneManagerForTheProcess_LibraryVersion)
{
    // Repeated calls must return the same pointer, so the test compares two calls.
    ZtDeviceMgrBase* manager = GetDeviceManager();
    ASSERT_NE(nullptr, manager);
    EXPECT_EQ(manager, GetDeviceManager());
    // Pins the library version to an exact value.
    EXPECT_EQ(ZtVersion(0x04180000), GetLibraryVersion());
}

}  // namespace
