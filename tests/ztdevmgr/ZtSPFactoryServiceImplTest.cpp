// ZtSPFactoryServiceImplTest.cpp (host only): the signal-processing factory
// and its instances against the maker's simulated kernel-streaming driver:
// the operation record on the wire, the driver's refusals and incomplete
// answers, creating once, version repacking, uploads at and past the
// link's limit (and lengths whose block size would wrap).
#include <gtest/gtest.h>

#include <ztdmresults.h>

#include <memory>
#include <vector>

#include "KsServiceRig.h"
#include "ztspfactoryserviceimpl.h"
#include "ztspfactorysubserviceimpl.h"

namespace {

namespace ks = ztm::ks;
using ztdmwire::Get32;
using ztm::KsFault;

// Sixteen distinct values, so the test can check each one's place: kCreateValues[i] must appear at
// record offset 20 + 4 * i, and in the DMZ slots.
const uint32_t kCreateValues[16] = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25};

// The fixture runs against the rig's simulated driver (fDriver) and its record of requests. Each
// test builds its own factory from the rig's device name and property set.
class ZtSPFactoryTest : public zttest::KsServiceTest {
protected:
    // Ties the instance's lifetime to the test. The static_cast relies on the factory handing out
    // ZtSPFactorySubServiceImpl objects. If Create fails, the EXPECT records it and the result
    // holds null, which callers check with ASSERT_TRUE.
    std::unique_ptr<ZtSPFactorySubServiceImpl> MakeInstance(ZtSPFactoryServiceImpl& factory)
    {
        ZtSPFactorySubService* sub = nullptr;
        EXPECT_EQ(kZtDMOK, factory.Create(&sub));
        return std::unique_ptr<ZtSPFactorySubServiceImpl>(static_cast<ZtSPFactorySubServiceImpl*>(sub));
    }
    // The records of message 8 on the factory's set (84 bytes each).
    std::vector<std::vector<uint8_t>> Records() const
    {
        std::vector<std::vector<uint8_t>> out;
        // Keeps only inputs that have a 28-byte header and read 84 in the length word at offset
        // 24. For example, a 112-byte input yields its bytes 28 to 111. Requests of any other
        // length on the same set are left out of the count.
        for (const auto& r : RequestsOn(ks::SPFactorySet(), ks::kRequest))
            if (r.input.size() >= 28 + 84 && Get32(r.input.data() + 24) == 84)
                out.emplace_back(r.input.begin() + 28, r.input.begin() + 28 + 84);
        return out;
    }
};

TEST_F(ZtSPFactoryTest, CreateGivesAnInstanceOrTheDriversRefusal)
{
    ZtSPFactoryServiceImpl factory(zttest::kKsDevice, KSPROPSETID_ZtSPFactory);
    struct Case {
        uint32_t status;
        uint32_t result;
    };
    // Status 0 gives an instance. Status 4 maps to the refusal code. The other nonzero statuses
    // tried, 1 and 5, map to the generic failure.
    const Case cases[] = {{0, kZtDMOK}, {4, kZtDMErrInstanceRefused}, {1, kZtDMErrFailed}, {5, kZtDMErrFailed}};
    for (const Case& c : cases) {
        fDriver.SetSPCreateStatus(c.status);
        // The output starts non-null, so the failure branch proves Create writes null rather than
        // leaving it untouched.
        ZtSPFactorySubService* sub = reinterpret_cast<ZtSPFactorySubService*>(0x1);
        EXPECT_EQ(c.result, factory.Create(&sub)) << c.status;
        if (c.result == kZtDMOK) {
            ASSERT_NE(nullptr, sub);
            // The instance carries the id the driver gave its newest instance. Deleting the
            // instance must mark that driver instance as no longer live.
            EXPECT_EQ(fDriver.SPInstances().back().id, static_cast<ZtSPFactorySubServiceImpl*>(sub)->InstanceId());
            delete sub;
            EXPECT_FALSE(fDriver.SPInstances().back().live);
        } else {
            EXPECT_EQ(nullptr, sub) << c.status;
        }
    }
    // Group 0, every other field zero.
    const auto records = Records();
    ASSERT_FALSE(records.empty());
    // The factory's first create record is 84 zero bytes.
    EXPECT_EQ(std::vector<uint8_t>(84, 0), records[0]);
    EXPECT_EQ(kZtDMErrBadArgument, factory.Create(nullptr));
}

// An answer the link does not take whole is not trusted, even when its
// status word reads 0; a refused request fails too.
TEST_F(ZtSPFactoryTest, CreateFailsOnAnIncompleteOrRefusedAnswer)
{
    ZtSPFactoryServiceImpl factory(zttest::kKsDevice, KSPROPSETID_ZtSPFactory);
    // Each fault hits only the next request on the factory's set. A wrong returned count and an
    // unwritten status word both leave the answer incomplete.
    for (KsFault fault : {KsFault::WrongReturnedCount, KsFault::Refuse, KsFault::StatusNotWritten}) {
        fDriver.InjectFault(fault, ks::kRequest, 1, ks::SPFactorySet());
        ZtSPFactorySubService* sub = reinterpret_cast<ZtSPFactorySubService*>(0x1);
        EXPECT_EQ(kZtDMErrFailed, factory.Create(&sub)) << int(fault);
        EXPECT_EQ(nullptr, sub) << int(fault);
    }
}

TEST_F(ZtSPFactoryTest, ADeviceNotFoundFailsEveryOperation)
{
    // The machine knows no device by this name, so the look-up fails before anything is sent.
    ZtSPFactoryServiceImpl factory("No Such Device", KSPROPSETID_ZtSPFactory);
    ZtSPFactorySubService* sub = nullptr;
    EXPECT_EQ(kZtDMErrLinkNotFound, factory.Create(&sub));
    EXPECT_EQ(nullptr, sub);

    // This instance is built directly with id 0x51, not by the factory, so each of its operations
    // reaches the failed look-up on its own.
    ZtSPFactorySubServiceImpl instance(0x51, "No Such Device", KSPROPSETID_ZtSPFactory);
    uint8_t eight[8];
    ZtSP_DMZ* dmz = reinterpret_cast<ZtSP_DMZ*>(0x1);
    EXPECT_EQ(kZtDMErrLinkNotFound, instance.Create(kCreateValues));
    EXPECT_EQ(kZtDMErrLinkNotFound, instance.Close());
    // Failures here do not all share one code. GetVersion gives 0, SendOp2 gives 1, SendOp5 and
    // SendOp7 give the operation-failed code, and SendGroup2 gives the generic failure.
    EXPECT_EQ(0u, instance.GetVersion().GetValue());
    EXPECT_EQ(1u, instance.SendOp2(1, 2));
    EXPECT_EQ(kZtDMErrLinkNotFound, instance.Upload(eight, 8));
    EXPECT_EQ(kZtDMErrLinkNotFound, instance.GetDMZ(&dmz));
    EXPECT_EQ(nullptr, dmz);
    EXPECT_EQ(kZtDMErrLinkNotFound, instance.Get8Bytes(1, eight));
    EXPECT_EQ(kZtDMErrOperationFailed, instance.SendOp5(1));
    EXPECT_EQ(kZtDMErrOperationFailed, instance.SendOp7());
    EXPECT_EQ(kZtDMErrFailed, instance.SendGroup2());
}

// Created once until Close; the answer values kept in order.
TEST_F(ZtSPFactoryTest, ASecondCreateSendsNothingUntilClose)
{
    ZtSPFactoryServiceImpl factory(zttest::kKsDevice, KSPROPSETID_ZtSPFactory);
    std::unique_ptr<ZtSPFactorySubServiceImpl> sub = MakeInstance(factory);
    ASSERT_TRUE(sub);
    const uint32_t id = sub->InstanceId();
    // Before Create, SendOp2 returns 1 and sends nothing. Clearing the records then drops the
    // factory's own create record, so Records sees only the instance's messages.
    EXPECT_EQ(1u, sub->SendOp2(1, 2));  // Not created yet: nothing sent.
    fDriver.ClearRecords();
    ASSERT_EQ(kZtDMOK, sub->Create(kCreateValues));
    auto records = Records();
    ASSERT_EQ(1u, records.size());
    // Record layout as checked: word 0 is 3, the word at 12 is 0, the word at 16 is the instance
    // id, and the sixteen values fill offsets 20 to 83 (20 + 4 * 16 = 84).
    EXPECT_EQ(3u, Get32(records[0].data()));
    EXPECT_EQ(0u, Get32(records[0].data() + 12));
    EXPECT_EQ(id, Get32(records[0].data() + 16));
    for (uint32_t i = 0; i < 16; ++i)
        EXPECT_EQ(kCreateValues[i], Get32(records[0].data() + 20 + 4 * i));

    ZtSP_DMZ* dmz = nullptr;
    ASSERT_EQ(kZtDMOK, sub->GetDMZ(&dmz));
    ASSERT_NE(nullptr, dmz);
    // Slot 0 holds the instance id, and slots 1 to 12 hold kCreateValues[i] + i. For example, slot
    // 1 = 11 + 1 = 12 and slot 12 = 22 + 12 = 34. Slot 13 stays 0.
    EXPECT_EQ(id, dmz->GetValue(0));
    for (uint8_t i = 1; i < 13; ++i)
        EXPECT_EQ(kCreateValues[i] + i, dmz->GetValue(i));
    EXPECT_EQ(0u, dmz->GetValue(13));

    // A second Create while created returns OK and adds no record.
    EXPECT_EQ(kZtDMOK, sub->Create(kCreateValues));
    EXPECT_EQ(1u, Records().size());
    EXPECT_EQ(kZtDMOK, sub->Close());
    // Close clears slot 0 through the same pointer, so the DMZ stays valid across Close.
    EXPECT_EQ(0u, dmz->GetValue(0));
    EXPECT_EQ(kZtDMOK, sub->Create(kCreateValues));
    records = Records();
    ASSERT_EQ(3u, records.size());
    // The Close record carries 1 at offset 12, where both create records carry 0.
    EXPECT_EQ(1u, Get32(records[1].data() + 12));
    EXPECT_EQ(0u, Get32(records[2].data() + 12));
    EXPECT_EQ(kZtDMErrBadArgument, sub->GetDMZ(nullptr));
}

TEST_F(ZtSPFactoryTest, AFailedCreateLeavesTheInstanceUncreated)
{
    ZtSPFactoryServiceImpl factory(zttest::kKsDevice, KSPROPSETID_ZtSPFactory);
    std::unique_ptr<ZtSPFactorySubServiceImpl> sub = MakeInstance(factory);
    ASSERT_TRUE(sub);
    // Refuses only the instance's Create request. The factory's own request has already been spent
    // by MakeInstance.
    fDriver.InjectFault(KsFault::Refuse, ks::kRequest, 1, ks::SPFactorySet());
    EXPECT_EQ(kZtDMErrFailed, sub->Create(kCreateValues));
    ZtSP_DMZ* dmz = nullptr;
    ASSERT_EQ(kZtDMOK, sub->GetDMZ(&dmz));
    // After the refused Create, GetDMZ still succeeds, but slot 0 is 0, as for an uncreated
    // instance.
    EXPECT_EQ(0u, dmz->GetValue(0));
    EXPECT_EQ(kZtDMErrBadArgument, sub->Create(nullptr));
    // With the fault spent, Create succeeds, so the failed attempt did not mark the instance as
    // created.
    EXPECT_EQ(kZtDMOK, sub->Create(kCreateValues));
}

TEST_F(ZtSPFactoryTest, GetVersionRepacksWordsBelowThePackedRange)
{
    ZtSPFactoryServiceImpl factory(zttest::kKsDevice, KSPROPSETID_ZtSPFactory);
    std::unique_ptr<ZtSPFactorySubServiceImpl> sub = MakeInstance(factory);
    ASSERT_TRUE(sub);
    struct Case {
        uint32_t word;
        uint32_t version;
    };
    // Words below 0x02500000 are repacked; 0x02500000 and above pass through unchanged. For
    // example, 0x02050104 becomes 0x02510400, while 0x03000000 stays as it is. Zero stays zero.
    const Case cases[] = {
        {0x02050104, 0x02510400}, {0x01000203, 0x01020300}, {0x024FFFFF, 0x06FFFF00},
        {0x02500000, 0x02500000}, {0x03000000, 0x03000000}, {0, 0},
    };
    for (const Case& c : cases) {
        fDriver.SetSPVersionWord(c.word);
        EXPECT_EQ(c.version, sub->GetVersion().GetValue()) << std::hex << c.word;
    }
    // A refused version request reads as 0, the same as a zero word.
    fDriver.InjectFault(KsFault::Refuse, ks::kRequest, 1, ks::SPFactorySet());
    EXPECT_EQ(0u, sub->GetVersion().GetValue());
}

TEST_F(ZtSPFactoryTest, FurtherOperationsCarryTheirArguments)
{
    ZtSPFactoryServiceImpl factory(zttest::kKsDevice, KSPROPSETID_ZtSPFactory);
    std::unique_ptr<ZtSPFactorySubServiceImpl> sub = MakeInstance(factory);
    ASSERT_TRUE(sub);
    ASSERT_EQ(kZtDMOK, sub->Create(kCreateValues));
    fDriver.ClearRecords();
    // On success SendOp2 returns the driver's answer, 7 here, not a result code.
    EXPECT_EQ(7u, sub->SendOp2(3, 4));
    EXPECT_EQ(kZtDMOK, sub->SendOp5(0x55));
    EXPECT_EQ(kZtDMOK, sub->SendOp7());
    uint8_t eight[8] = {};
    EXPECT_EQ(kZtDMOK, sub->Get8Bytes(0x04030201, eight));
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4, 1, 2, 3, 4}), std::vector<uint8_t>(eight, eight + 8));
    // A null buffer gives the link-not-found code, even with the link open.
    EXPECT_EQ(kZtDMErrLinkNotFound, sub->Get8Bytes(1, nullptr));
    EXPECT_EQ(kZtDMOK, sub->SendGroup2());
    const auto instances = fDriver.SPInstances();
    ASSERT_EQ(1u, instances.size());
    // The driver saw the create and four further operations in this order on one instance.
    EXPECT_EQ((std::vector<uint32_t>{0, 2, 5, 7, 8}), instances[0].operations);
    EXPECT_EQ(1u, instances[0].requests);
    const auto records = Records();
    ASSERT_EQ(5u, records.size());
    EXPECT_EQ(3u, Get32(records[0].data() + 20));
    EXPECT_EQ(4u, Get32(records[0].data() + 24));
    EXPECT_EQ(0x55u, Get32(records[1].data() + 20));
    // The Get8Bytes record carries its argument at offset 4 and the length 8 at offset 12.
    EXPECT_EQ(0x04030201u, Get32(records[3].data() + 4));
    EXPECT_EQ(8u, Get32(records[3].data() + 12));
    EXPECT_EQ(2u, Get32(records[4].data()));

    // The driver's failures.
    for (int i = 0; i < 5; ++i)
        fDriver.InjectFault(KsFault::Refuse, ks::kRequest, 1, ks::SPFactorySet());
    EXPECT_EQ(1u, sub->SendOp2(3, 4));
    EXPECT_EQ(kZtDMErrOperationFailed, sub->SendOp5(1));
    EXPECT_EQ(kZtDMErrOperationFailed, sub->SendOp7());
    EXPECT_EQ(kZtDMErrOperationFailed, sub->Get8Bytes(1, eight));
    EXPECT_EQ(kZtDMErrFailed, sub->SendGroup2());
}

// The block is the instance id and the data, within the link's 131072
// bytes; a length whose block size would wrap is refused without touching
// the data.
TEST_F(ZtSPFactoryTest, UploadsUpToTheLinksLimit)
{
    ZtSPFactoryServiceImpl factory(zttest::kKsDevice, KSPROPSETID_ZtSPFactory);
    std::unique_ptr<ZtSPFactorySubServiceImpl> sub = MakeInstance(factory);
    ASSERT_TRUE(sub);
    // One byte more than the largest upload. The block adds the 4-byte instance id, so 131068 + 4
    // = 131072, the link's limit.
    std::vector<uint8_t> data(131069);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 7);
    struct Case {
        uint32_t length;
        bool withData;
        uint32_t result;
        bool sent;
    };
    // 131069 + 4 = 131073 is over the limit. 0xFFFFFFFC + 4 wraps to 0 and 0xFFFFFFFF + 4 wraps to
    // 3 in 32 bits, so these must be refused before any data is read; the buffer is only 131069
    // bytes. Length 0 still sends the id alone.
    const Case cases[] = {
        {1, true, kZtDMOK, true},
        {131068, true, kZtDMOK, true},
        {131069, true, kZtDMErrOperationFailed, false},
        {0xFFFFFFFCu, true, kZtDMErrOperationFailed, false},
        {0xFFFFFFFFu, true, kZtDMErrOperationFailed, false},
        {0, true, kZtDMOK, true},
        {8, false, kZtDMErrOperationFailed, false},
    };
    for (const Case& c : cases) {
        fDriver.ClearRecords();
        // Each sent case must add exactly one upload to those the driver kept.
        const size_t before = fDriver.SPInstances()[0].uploads.size();
        EXPECT_EQ(c.result, sub->Upload(c.withData ? data.data() : nullptr, c.length)) << c.length;
        const auto uploads = RequestsOn(ks::SPFactorySet(), ks::kUpload);
        ASSERT_EQ(c.sent ? 1u : 0u, uploads.size()) << c.length;
        if (!c.sent)
            continue;
        // The block length word is the data length plus the id's 4 bytes, and the id comes first.
        EXPECT_EQ(c.length + 4, Get32(uploads[0].input.data() + 24));
        EXPECT_EQ(sub->InstanceId(), Get32(uploads[0].input.data() + 28));
        const auto kept = fDriver.SPInstances()[0].uploads;
        ASSERT_EQ(before + 1, kept.size());
        EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + c.length), kept.back()) << c.length;
    }
    fDriver.InjectFault(KsFault::Refuse, ks::kUpload, 1, ks::SPFactorySet());
    EXPECT_EQ(kZtDMErrOperationFailed, sub->Upload(data.data(), 16));
}

// The owner's release closes the handle and drops the initialisation: the
// next Create looks the device up and opens the filter again.
TEST_F(ZtSPFactoryTest, ReleaseMakesTheNextCreateInitialiseAgain)
{
    ZtSPFactoryServiceImpl factory(zttest::kKsDevice, KSPROPSETID_ZtSPFactory);
    std::unique_ptr<ZtSPFactorySubServiceImpl> first = MakeInstance(factory);
    // Counts opened paths so the reopening after Release can be seen as exactly one more.
    const size_t opened = fDriver.OpenedPaths().size();
    factory.Release();
    std::unique_ptr<ZtSPFactorySubServiceImpl> second = MakeInstance(factory);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->InstanceId(), second->InstanceId());
    // The factory opened its filter again.
    EXPECT_EQ(opened + 1, fDriver.OpenedPaths().size());
    // With the device gone, the Create after Release fails its fresh look-up.
    fDriver.Unplug();
    factory.Release();
    ZtSPFactorySubService* sub = nullptr;
    EXPECT_EQ(kZtDMErrLinkNotFound, factory.Create(&sub));
}

}  // namespace
