// ZtMeterIOTest.cpp (host only): the level-meter service against the
// maker's simulated kernel-streaming driver: the meter table's bounds, the
// entry counts the driver writes (also ones past the table or the buffer),
// opening, stopping and closing the link.
#include <gtest/gtest.h>

#include <ztdmresults.h>

#include <cstring>
#include <memory>
#include <vector>

#include "KsServiceRig.h"
#include "ztmeterio.h"

namespace {

namespace ks = ztm::ks;
using zttest::MeterImage;

class ZtMeterIOTest : public zttest::KsServiceTest {
protected:
    std::unique_ptr<ZtMeterIO> MakeOpenMeters()
    {
        std::unique_ptr<ZtMeterIO> meters(new ZtMeterIO(zttest::kKsDevice, KSPROPSETID_ZtMeter));
        EXPECT_TRUE(meters->Open());
        return meters;
    }
    // The driver writes image; count 1 afterwards changes nothing.
    void Deliver(const std::vector<uint8_t>& image) { DeliverAndSettle(ks::MeterSet(), image, MeterImage(1, {})); }
};

void ExpectReset(ZtMeterIO& meters, uint32_t index)
{
    ZtMeterEntry entry;
    std::memset(&entry, 0xAB, sizeof(entry));
    ASSERT_EQ(kZtDMOK, meters.GetMeter(index, &entry)) << index;
    EXPECT_EQ(0, entry.flag) << index;
    EXPECT_EQ(-300.0f, entry.level) << index;
}

TEST_F(ZtMeterIOTest, GetMeterTakesIndicesBelowThirtyWithAnOutput)
{
    ZtMeterIO meters(zttest::kKsDevice, KSPROPSETID_ZtMeter);
    struct Case {
        uint32_t index;
        bool withOut;
        uint32_t result;
    };
    const Case cases[] = {
        {0, true, kZtDMOK},
        {29, true, kZtDMOK},
        {30, true, kZtDMErrBadArgument},
        {0xFFFFFFFFu, true, kZtDMErrBadArgument},
        {0, false, kZtDMErrBadArgument},
    };
    for (const Case& c : cases) {
        ZtMeterEntry entry;
        std::memset(&entry, 0xAB, sizeof(entry));
        EXPECT_EQ(c.result, meters.GetMeter(c.index, c.withOut ? &entry : nullptr)) << c.index;
        if (c.result == kZtDMOK) {
            EXPECT_EQ(0, entry.flag);
            EXPECT_EQ(-300.0f, entry.level);
        }
    }
}

// What the driver's count does: 0 and 1 change nothing, up to 30 entries
// are taken, more are cut at the table, and a count no buffer holds is cut
// at the table too (never read past the shared buffer).
TEST_F(ZtMeterIOTest, DriverCountsAreTakenOnlyAsFarAsTheTableGoes)
{
    struct Case {
        uint32_t count;
        uint32_t entriesWritten;
        uint32_t taken;
    };
    const Case cases[] = {
        {0, 30, 0}, {1, 30, 0}, {2, 2, 2}, {30, 30, 30}, {40, 40, 30}, {59, 59, 30}, {0xFFFFFFFFu, 59, 30},
    };
    for (const Case& c : cases) {
        std::unique_ptr<ZtMeterIO> meters = MakeOpenMeters();
        std::vector<ztm::KsMeter> entries;
        for (uint32_t i = 0; i < c.entriesWritten; ++i)
            entries.push_back({uint8_t(i + 1), float(i) - 50.0f});
        Deliver(MeterImage(c.count, entries));
        for (uint32_t i = 0; i < kZtMeterCount; ++i) {
            if (i < c.taken) {
                ZtMeterEntry entry;
                ASSERT_EQ(kZtDMOK, meters->GetMeter(i, &entry));
                EXPECT_EQ(i + 1, entry.flag) << "count " << c.count << " entry " << i;
                EXPECT_EQ(float(i) - 50.0f, entry.level) << "count " << c.count << " entry " << i;
            } else {
                ExpectReset(*meters, i);
            }
        }
        meters->Close();
    }
}

TEST_F(ZtMeterIOTest, LaterEntriesKeepTheirValuesAndResetClearsAll)
{
    std::unique_ptr<ZtMeterIO> meters = MakeOpenMeters();
    std::vector<ztm::KsMeter> all(30, ztm::KsMeter{7, -6.0f});
    Deliver(MeterImage(30, all));
    Deliver(MeterImage(2, {{1, -1.0f}, {2, -2.0f}}));
    ZtMeterEntry entry;
    ASSERT_EQ(kZtDMOK, meters->GetMeter(1, &entry));
    EXPECT_EQ(2, entry.flag);
    ASSERT_EQ(kZtDMOK, meters->GetMeter(2, &entry));
    EXPECT_EQ(7, entry.flag);
    EXPECT_EQ(-6.0f, entry.level);
    EXPECT_EQ(kZtDMOK, meters->ResetMeters());
    for (uint32_t i = 0; i < kZtMeterCount; ++i)
        ExpectReset(*meters, i);
}

TEST_F(ZtMeterIOTest, SendMetersOfTheDriverReachAnEnabledServiceOnly)
{
    std::unique_ptr<ZtMeterIO> meters = MakeOpenMeters();
    ASSERT_TRUE(meters->Stop());
    EXPECT_TRUE(RequestsOn(ks::MeterSet(), ks::kDisable).size() == 1);
    fDriver.SendMeters({{1, -3.0f}, {2, -4.0f}});  // Not enabled: the driver writes nothing.
    ASSERT_TRUE(meters->Open());
    fDriver.SendMeters({{5, -12.5f}, {6, -13.5f}});
    Deliver(MeterImage(1, {}));
    ZtMeterEntry entry;
    ASSERT_EQ(kZtDMOK, meters->GetMeter(0, &entry));
    EXPECT_EQ(5, entry.flag);
    EXPECT_EQ(-12.5f, entry.level);
}

TEST_F(ZtMeterIOTest, OpenSetsUpTheLinkWithItsBufferAndEnables)
{
    std::unique_ptr<ZtMeterIO> meters = MakeOpenMeters();
    const std::vector<ztm::KsLinkInfo> links = fDriver.Links();
    ASSERT_EQ(1u, links.size());
    EXPECT_EQ(ks::MeterSet(), links[0].set);
    EXPECT_EQ(0u, links[0].message);
    EXPECT_EQ(480u, links[0].bufferSize);
    EXPECT_TRUE(links[0].enabled);
    // A second Open keeps the link and enables again.
    EXPECT_TRUE(meters->Open());
    EXPECT_EQ(1u, RequestsOn(ks::MeterSet(), ks::kInitLink).size());
    meters->Close();
    EXPECT_TRUE(fDriver.Links().empty());
    EXPECT_EQ(1u, RequestsOn(ks::MeterSet(), ks::kCloseLink).size());
}

TEST_F(ZtMeterIOTest, StopWhenNotEnabledSendsNothing)
{
    ZtMeterIO meters(zttest::kKsDevice, KSPROPSETID_ZtMeter);
    fDriver.ClearRecords();
    EXPECT_TRUE(meters.Stop());
    EXPECT_TRUE(fDriver.Requests().empty());
}

TEST_F(ZtMeterIOTest, OpenFailsWithoutDeviceOrWhenTheDriverRefuses)
{
    ZtMeterIO missing("No Such Device", KSPROPSETID_ZtMeter);
    EXPECT_FALSE(missing.Open());
    EXPECT_FALSE(missing.Init(nullptr, KSPROPSETID_ZtMeter));
    EXPECT_FALSE(missing.InitFromNames(nullptr, 1, KSPROPSETID_ZtMeter));

    const char* names[] = {"No Such Device", zttest::kKsDevice};
    EXPECT_TRUE(missing.InitFromNames(names, 2, KSPROPSETID_ZtMeter));

    struct Case {
        int message;
        ztm::KsFault fault;
    };
    const Case cases[] = {
        {ks::kInitLink, ztm::KsFault::Refuse},
        {ks::kInitLink, ztm::KsFault::WrongSizeEcho},
        {ks::kEnable, ztm::KsFault::Refuse},
    };
    for (const Case& c : cases) {
        fDriver.InjectFault(c.fault, c.message, 1, ks::MeterSet());
        ZtMeterIO meters(zttest::kKsDevice, KSPROPSETID_ZtMeter);
        EXPECT_FALSE(meters.Open()) << c.message;
        fDriver.ClearFaults();
    }
}

// The owner closes the service on every release; opening it again must
// work as long as the device is there.
TEST_F(ZtMeterIOTest, OpenAfterCloseLooksTheDeviceUpAgain)
{
    ZtMeterIO meters(zttest::kKsDevice, KSPROPSETID_ZtMeter);
    ASSERT_TRUE(meters.Open());
    meters.Close();
    ASSERT_TRUE(meters.Open());
    ASSERT_EQ(1u, fDriver.Links().size());
    EXPECT_TRUE(fDriver.Links()[0].enabled);
    // Unplugged while open: the driver cannot be told to stop, and Open
    // must not report the old enabling.
    fDriver.Unplug();
    meters.Close();
    EXPECT_TRUE(fDriver.Links().empty());
    EXPECT_FALSE(meters.Open());
}

}  // namespace
