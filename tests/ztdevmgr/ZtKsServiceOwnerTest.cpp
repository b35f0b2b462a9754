// ZtKsServiceOwnerTest.cpp (host only): the meter, debug, ASIO and
// signal-processing factory services used end to end on the simulated
// machine through a test-only owner that plays the controller that will
// own them: it builds them for its device, hands them out by service index,
// opens the meters when they are acquired, and runs each service's release
// step when they are released, then deletes them.
#include <gtest/gtest.h>

#include <ztdevicecontrolbase.h>
#include <ztdmresults.h>

#include <memory>
#include <vector>

#include "KsServiceRig.h"
#include "ztasiosvcimpl.h"
#include "ztdebugsvcimpl.h"
#include "ztmeterio.h"
#include "ztsp_dmz.h"
#include "ztspfactoryserviceimpl.h"

namespace {

namespace ks = ztm::ks;

// Plays a controller: the base class hands out services by index and keeps their use counts, and
// these overrides add each service's acquire or release step. The four concrete pointers are kept
// for those steps.
class KsServiceOwner : public ZtDeviceControlBase {
public:
    explicit KsServiceOwner(const char* name)
    {
        // Each service gets the same device name and its own property set.
        fMeters = new ZtMeterIO(name, KSPROPSETID_ZtMeter);
        fFactory = new ZtSPFactoryServiceImpl(name, KSPROPSETID_ZtSPFactory);
        fDebug = new ZtDebugSvcImpl(name, KSPROPSETID_ZtDebug);
        fASIO = new ZtASIOSvcImpl(name, KSPROPSETID_ZtASIO);
        // Stored as interface pointers to the same objects the four fields point to. The
        // destructor deletes through these, so the fields are never deleted themselves.
        fServices[kZtServiceMeterSystem] = static_cast<ZtMeterSystemService*>(fMeters);
        fServices[kZtServiceSPFactory] = static_cast<ZtSPFactoryService*>(fFactory);
        fServices[kZtServiceDebug] = static_cast<ZtDebugService*>(fDebug);
        fServices[kZtServiceASIO] = static_cast<ZtASIOService*>(fASIO);
    }
    // No release step runs here; the DestroyedWhileInUse test expects these deletes alone to leave
    // no link open.
    ~KsServiceOwner() override
    {
        // Deleted through their interfaces, as the controllers do.
        delete fServices[kZtServiceMeterSystem];
        delete fServices[kZtServiceSPFactory];
        delete fServices[kZtServiceDebug];
        delete fServices[kZtServiceASIO];
    }

    // Exactly the four indexes the constructor fills in.
    bool IsServiceSupported(uint32_t id) override
    {
        return id == kZtServiceMeterSystem || id == kZtServiceSPFactory || id == kZtServiceDebug ||
               id == kZtServiceASIO;
    }
    // Only the meter service opens at acquire. If Open fails, the acquire is undone and
    // kZtDMErrServiceUnavailable replaces the base's result.
    ZtBaseService* AcquireService(uint32_t id, uint32_t* result) override
    {
        ZtBaseService* service = ZtDeviceControlBase::AcquireService(id, result);
        if (service && id == kZtServiceMeterSystem && !fMeters->Open()) {
            // Calls the base release directly, skipping this class's override, so Close is not run
            // on meters that never opened and the use count returns to what it was.
            ZtDeviceControlBase::ReleaseService(id);
            // result may be null, as other callers here pass it.
            if (result)
                *result = kZtDMErrServiceUnavailable;
            return nullptr;
        }
        return service;
    }
    uint32_t ReleaseService(uint32_t id) override
    {
        // Each service's own release step runs before the base drops its use count; any other
        // index goes straight to the base.
        if (id == kZtServiceDebug)
            fDebug->CloseLink();
        else if (id == kZtServiceSPFactory)
            fFactory->Release();
        else if (id == kZtServiceMeterSystem)
            fMeters->Close();
        else if (id == kZtServiceASIO)
            fASIO->Release();
        return ZtDeviceControlBase::ReleaseService(id);
    }

private:
    // The same objects as in fServices, typed for their release steps; they are owned through
    // fServices.
    ZtMeterIO* fMeters;
    ZtSPFactoryServiceImpl* fFactory;
    ZtDebugSvcImpl* fDebug;
    ZtASIOSvcImpl* fASIO;
};

// Heard is a plain function with no context, so it reaches the fixture's collector through this
// global. SetUp points it at fHeard and TearDown clears it.
zttest::DebugHeard* gHeard = nullptr;

void Heard(const uint8_t* data, uint32_t length)
{
    gHeard->Add(data, length);
}

class ZtKsServiceOwnerTest : public zttest::KsServiceTest {
protected:
    void SetUp() override
    {
        // The base SetUp runs first, then the global is set before any test body can open the
        // debug channel.
        KsServiceTest::SetUp();
        gHeard = &fHeard;
    }
    void TearDown() override { gHeard = nullptr; }

    zttest::DebugHeard fHeard;
};

TEST_F(ZtKsServiceOwnerTest, MetersAcquiredUsedAndReleasedTwice)
{
    std::unique_ptr<KsServiceOwner> owner(new KsServiceOwner(zttest::kKsDevice));
    for (int round = 0; round < 2; ++round) {
        // Started nonzero so that the kZtDMOK check shows AcquireService wrote it.
        uint32_t result = 1;
        auto* meters = dynamic_cast<ZtMeterSystemService*>(owner->AcquireService(kZtServiceMeterSystem, &result));
        ASSERT_NE(nullptr, meters) << round;
        EXPECT_EQ(kZtDMOK, result);
        // The level is -10 in round 0 and -20 in round 1, so the second round cannot pass on
        // values left from the first.
        const float level = -10.0f * float(round + 1);
        fDriver.SendMeters(std::vector<ztm::KsMeter>(30, ztm::KsMeter{1, level}));
        DeliverAndSettle(ks::MeterSet(), zttest::MeterImage(1, {}), zttest::MeterImage(1, {}));
        ZtMeterEntry entry;
        // 30 meters were sent, so 29 is the last valid index and 30 is refused.
        ASSERT_EQ(kZtDMOK, meters->GetMeter(29, &entry));
        EXPECT_EQ(1, entry.flag);
        EXPECT_EQ(level, entry.level);
        EXPECT_EQ(kZtDMErrBadArgument, meters->GetMeter(30, &entry));
        EXPECT_EQ(kZtDMOK, owner->ReleaseService(kZtServiceMeterSystem));
        // Releasing closes the meters, leaving no link open before the next round reopens them.
        EXPECT_TRUE(fDriver.Links().empty());
    }
    owner.reset();
    EXPECT_TRUE(fDriver.Links().empty());
}

TEST_F(ZtKsServiceOwnerTest, MetersOfAnUnpluggedDeviceAreNotHandedOut)
{
    std::unique_ptr<KsServiceOwner> owner(new KsServiceOwner(zttest::kKsDevice));
    fDriver.Unplug();
    uint32_t result = 0;
    EXPECT_EQ(nullptr, owner->AcquireService(kZtServiceMeterSystem, &result));
    EXPECT_EQ(kZtDMErrServiceUnavailable, result);
    // The refused acquire was undone, so the use count is back to 0.
    EXPECT_EQ(0, owner->GetUseCount(kZtServiceMeterSystem));
}

TEST_F(ZtKsServiceOwnerTest, DebugChannelAcquiredUsedAndReleasedTwice)
{
    std::unique_ptr<KsServiceOwner> owner(new KsServiceOwner(zttest::kKsDevice));
    for (int round = 0; round < 2; ++round) {
        auto* debug = dynamic_cast<ZtDebugService*>(owner->AcquireService(kZtServiceDebug, nullptr));
        ASSERT_NE(nullptr, debug);
        ASSERT_EQ(kZtDMOK, debug->Open(&Heard)) << round;
        const uint8_t out[3] = {1, 2, uint8_t(round)};
        EXPECT_EQ(kZtDMOK, debug->Send(out, 3));
        fDriver.SendDebugBlock({9, uint8_t(round)});
        // fHeard keeps every block across rounds, so round n waits for n + 1 blocks and checks the
        // newest.
        ASSERT_TRUE(fHeard.WaitFor(size_t(round) + 1)) << round;
        EXPECT_EQ((std::vector<uint8_t>{9, uint8_t(round)}), fHeard.Blocks().back());
        EXPECT_EQ(kZtDMOK, owner->ReleaseService(kZtServiceDebug));
        EXPECT_TRUE(fDriver.Links().empty());
    }
    // One Send per round gives two requests on the debug set.
    EXPECT_EQ(2u, RequestsOn(ks::DebugSet(), ks::kSend).size());
    owner.reset();
}

TEST_F(ZtKsServiceOwnerTest, FactoryInstancesCreatedUsedAndDestroyed)
{
    std::unique_ptr<KsServiceOwner> owner(new KsServiceOwner(zttest::kKsDevice));
    for (int round = 0; round < 2; ++round) {
        auto* factory = dynamic_cast<ZtSPFactoryService*>(owner->AcquireService(kZtServiceSPFactory, nullptr));
        ASSERT_NE(nullptr, factory);
        ZtSPFactorySubService* sub = nullptr;
        ASSERT_EQ(kZtDMOK, factory->Create(&sub));
        ASSERT_NE(nullptr, sub);
        uint32_t values[16] = {};
        values[1] = 100;
        ASSERT_EQ(kZtDMOK, sub->Create(values));
        ZtSP_DMZ* dmz = nullptr;
        ASSERT_EQ(kZtDMOK, sub->GetDMZ(&dmz));
        EXPECT_EQ(101u, dmz->GetValue(1));
        EXPECT_EQ(0x02510400u, sub->GetVersion().GetValue());
        const std::vector<uint8_t> block(131068, uint8_t(round + 1));
        EXPECT_EQ(kZtDMOK, sub->Upload(block.data(), uint32_t(block.size())));
        // One byte over 131068 is refused, and only the accepted upload is recorded on the
        // instance, as checked after the loop.
        EXPECT_EQ(kZtDMErrOperationFailed, sub->Upload(block.data(), 131069));
        delete sub;
        // Status 4 makes the driver refuse the next instance. sub is preset to a non-null value so
        // the check shows Create writes nullptr on refusal.
        fDriver.SetSPCreateStatus(4);
        sub = reinterpret_cast<ZtSPFactorySubService*>(0x1);
        EXPECT_EQ(kZtDMErrInstanceRefused, factory->Create(&sub));
        EXPECT_EQ(nullptr, sub);
        // Creation is allowed again before the next round.
        fDriver.SetSPCreateStatus(0);
        EXPECT_EQ(kZtDMOK, owner->ReleaseService(kZtServiceSPFactory));
    }
    // One instance per round, each deleted in its own round and so no longer live.
    const auto instances = fDriver.SPInstances();
    ASSERT_EQ(2u, instances.size());
    for (const auto& instance : instances) {
        EXPECT_FALSE(instance.live);
        ASSERT_EQ(1u, instance.uploads.size());
        EXPECT_EQ(131068u, instance.uploads[0].size());
    }
    owner.reset();
}

TEST_F(ZtKsServiceOwnerTest, ASIOSettingsAcquiredUsedAndReleasedTwice)
{
    std::unique_ptr<KsServiceOwner> owner(new KsServiceOwner(zttest::kKsDevice));
    fDriver.SetAsioDriverText("Zantro Test Modeller ASIO");
    for (uint32_t round = 0; round < 2; ++round) {
        uint32_t result = 1;
        auto* asio = dynamic_cast<ZtASIOService*>(owner->AcquireService(kZtServiceASIO, &result));
        ASSERT_NE(nullptr, asio) << round;
        EXPECT_EQ(kZtDMOK, result);
        char text[129];
        // A 129-byte buffer holds the text. 128 is refused although the text is much shorter, so
        // the size required does not follow the text's length.
        ASSERT_EQ(kZtDMOK, asio->GetString(text, sizeof(text)));
        EXPECT_STREQ("Zantro Test Modeller ASIO", text);
        EXPECT_EQ(kZtDMErrBufferTooSmall, asio->GetString(text, 128));
        // Round 0 sets 16 and 64 and round 1 sets 24 and 128, so each round reads back values the
        // other round did not leave.
        ASSERT_EQ(kZtDMOK, asio->SetPair(16 + 8 * round, 64 << round));
        uint32_t first = 0, second = 0;
        ASSERT_EQ(kZtDMOK, asio->GetPair(&first, &second));
        EXPECT_EQ(16 + 8 * round, first);
        EXPECT_EQ(64u << round, second);
        // A nonzero flag, 1 or 2 here, turns the driver's switch on; 0 turns it off.
        EXPECT_EQ(kZtDMOK, asio->SetFlag(uint8_t(round + 1)));
        EXPECT_TRUE(fDriver.Asio().SwitchOn());
        EXPECT_EQ(kZtDMOK, asio->SetFlag(0));
        EXPECT_FALSE(fDriver.Asio().SwitchOn());
        EXPECT_EQ(kZtDMOK, owner->ReleaseService(kZtServiceASIO));
        EXPECT_EQ(0, owner->GetUseCount(kZtServiceASIO));
    }
    // Nothing is held open between requests.
    EXPECT_TRUE(fDriver.Links().empty());
    // The old owner is destroyed before the unplug. The new owner still hands out ASIO because
    // acquiring it opens nothing; only a request made through it fails.
    owner.reset();
    fDriver.Unplug();
    owner.reset(new KsServiceOwner(zttest::kKsDevice));
    auto* asio = dynamic_cast<ZtASIOService*>(owner->AcquireService(kZtServiceASIO, nullptr));
    ASSERT_NE(nullptr, asio);
    EXPECT_EQ(kZtDMErrASIORequest, asio->SetFlag(1));
}

// All four at once, the owner destroyed while they are acquired and open:
// every link is closed and no callback outlives it.
TEST_F(ZtKsServiceOwnerTest, DestroyedWhileInUse)
{
    std::unique_ptr<KsServiceOwner> owner(new KsServiceOwner(zttest::kKsDevice));
    ASSERT_NE(nullptr, owner->AcquireService(kZtServiceMeterSystem, nullptr));
    auto* debug = dynamic_cast<ZtDebugService*>(owner->AcquireService(kZtServiceDebug, nullptr));
    ASSERT_NE(nullptr, debug);
    ASSERT_EQ(kZtDMOK, debug->Open(&Heard));
    ASSERT_NE(nullptr, owner->AcquireService(kZtServiceSPFactory, nullptr));
    auto* asio = dynamic_cast<ZtASIOService*>(owner->AcquireService(kZtServiceASIO, nullptr));
    ASSERT_NE(nullptr, asio);
    EXPECT_EQ(kZtDMOK, asio->SetFlag(1));
    // Two links: the meters opened at acquire and the debug channel opened above; the factory and
    // ASIO add none here.
    EXPECT_EQ(2u, fDriver.Links().size());
    fDriver.SendDebugBlock({1});
    fDriver.SendMeters({{1, -1.0f}, {2, -2.0f}});
    owner.reset();
    EXPECT_TRUE(fDriver.Links().empty());
    // Sent after the owner is gone. The loop passes with no block or only {1} heard, and fails if
    // {2} reaches Heard.
    fDriver.SendDebugBlock({2});
    for (const auto& block : fHeard.Blocks())
        EXPECT_EQ((std::vector<uint8_t>{1}), block);
}

}  // namespace
