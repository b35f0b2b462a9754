// ZtDeviceDescriptionTest.cpp (host only): service acquisition through a
// description, use counts and the pinned controller across unplug and
// re-arrival, the description's lock against controller swaps, its text
// fields, and the capability record.
#include <gtest/gtest.h>

#include <ztdevicecapabilities.h>
#include <ztdevicedescription.h>
#include <ztdmresults.h>
#include <ztmodels.h>

#include <string>
#include <thread>

#include "ZtDMTestSupport.h"

namespace {

using dmtest::ControllerCounts;
using dmtest::FakeController;

TEST(ZtDeviceDescription, WithoutController_NoServiceNoRelease)
{
    // A fresh description has no controller, so its failures report kZtDMErrNoController rather
    // than kZtDMErrServiceUnavailable.
    ZtDeviceDescription d;
    EXPECT_FALSE(d.HasController());
    EXPECT_FALSE(d.IsServiceSupported(1));
    uint32_t result = 0;
    EXPECT_EQ(nullptr, d.AcquireService(1, &result));
    EXPECT_EQ(kZtDMErrNoController, result);
    // A null result pointer is accepted here too; only the returned null shows the failure.
    EXPECT_EQ(nullptr, d.AcquireService(1, nullptr));  // No result pointer: not written.
    EXPECT_EQ(kZtDMErrNoController, d.ReleaseService(1));
    EXPECT_EQ(kZtModelNone, d.fModelId);
    EXPECT_EQ(ZtVersion(0), d.fDriverVersion);
}

TEST(ZtDeviceDescription, UseCountRisesAndFalls_LastReleaseUnpins)
{
    ControllerCounts counts;
    ZtDeviceDescription d;
    auto* controller = new FakeController(&counts);
    // The first successful acquire pins the controller: GetServiceController returns it while the
    // use count is above 0 and null once it falls back to 0.
    d.SetController(controller);
    uint32_t result = 1;
    ZtBaseService* first = d.AcquireService(1, &result);
    EXPECT_EQ(kZtDMOK, result);
    EXPECT_EQ(controller->Service(1), first);
    EXPECT_EQ(1, d.GetServiceUseCount());
    EXPECT_EQ(first, d.AcquireService(1, &result));
    EXPECT_EQ(2, d.GetServiceUseCount());
    // The description's total and the controller's count for id 1 rise together; each acquire
    // reaches the controller.
    EXPECT_EQ(2, controller->GetUseCount(1));
    EXPECT_EQ(controller, d.GetServiceController());
    EXPECT_EQ(kZtDMOK, d.ReleaseService(1));
    EXPECT_EQ(1, d.GetServiceUseCount());
    EXPECT_EQ(kZtDMOK, d.ReleaseService(1));
    EXPECT_EQ(0, d.GetServiceUseCount());
    // Unpinned but still the present controller, so it is not deleted.
    EXPECT_EQ(nullptr, d.GetServiceController());
    EXPECT_EQ(0, controller->GetUseCount(1));
    EXPECT_EQ(0, counts.deleted.load());  // Still the present controller.
}

TEST(ZtDeviceDescription, FailedAcquireLeavesCountAndPinning)
{
    ControllerCounts counts;
    ZtDeviceDescription d;
    // The offered ids are {0, 1}, so id 4 fails below.
    d.SetController(new FakeController(&counts, {0, 1}));
    uint32_t result = 0;
    // A failed acquire neither counts nor pins.
    EXPECT_EQ(nullptr, d.AcquireService(4, &result));  // Not offered.
    EXPECT_EQ(kZtDMErrServiceUnavailable, result);
    EXPECT_EQ(0, d.GetServiceUseCount());
    EXPECT_EQ(nullptr, d.GetServiceController());

    ASSERT_NE(nullptr, d.AcquireService(0, &result));
    // A failure while another service is held leaves the count at 1 and the pin in place.
    EXPECT_EQ(nullptr, d.AcquireService(4, &result));  // Fails while one is held.
    EXPECT_EQ(1, d.GetServiceUseCount());
    EXPECT_NE(nullptr, d.GetServiceController());
}

TEST(ZtDeviceDescription, ReleaseTheControllerFails_CountStays)
{
    ZtDeviceDescription d;
    auto* controller = new FakeController(nullptr);
    d.SetController(controller);
    ASSERT_NE(nullptr, d.AcquireService(0, nullptr));
    // A failing release from the controller is passed back as it stands, and the count is kept so
    // the caller can release again.
    controller->releaseResult = 0x80001234u;
    EXPECT_EQ(0x80001234u, d.ReleaseService(0));
    EXPECT_EQ(1, d.GetServiceUseCount());
    controller->releaseResult = 0;
    EXPECT_EQ(kZtDMOK, d.ReleaseService(0));
    EXPECT_EQ(0, d.GetServiceUseCount());
}

TEST(ZtDeviceDescription, Unplug_DeletesAtOnceWhenNoServiceIsHeld)
{
    ControllerCounts counts;
    ZtDeviceDescription d;
    // With nothing held, removing the controller deletes it at once.
    d.SetController(new FakeController(&counts));
    d.SetController(nullptr);
    EXPECT_EQ(1, counts.deleted.load());
    EXPECT_FALSE(d.HasController());
}

// A service held across unplug stays usable; its release still reaches the
// old controller, which goes with the last release.
TEST(ZtDeviceDescription, Unplug_WithServiceHeld_ControllerLivesUntilLastRelease)
{
    ControllerCounts counts;
    ZtDeviceDescription d;
    auto* controller = new FakeController(&counts);
    d.SetController(controller);
    ZtBaseService* held = d.AcquireService(1, nullptr);
    ASSERT_NE(nullptr, held);

    d.SetController(nullptr);  // Unplug.
    EXPECT_EQ(0, counts.deleted.load());
    EXPECT_FALSE(d.HasController());
    EXPECT_FALSE(d.IsServiceSupported(1));
    uint32_t result = 0;
    // After unplug no controller is present, so acquires fail even though the old one is still
    // pinned.
    EXPECT_EQ(nullptr, d.AcquireService(1, &result));  // Nothing present to pin.
    EXPECT_EQ(kZtDMErrNoController, result);
    EXPECT_EQ(1, d.GetServiceUseCount());
    EXPECT_EQ(1, controller->GetUseCount(1));  // Still usable.
    // The held service is still callable after unplug; here it is called with an empty message.
    static_cast<ZtDirectMidiService*>(held)->SendMidi(nullptr, 0);

    EXPECT_EQ(kZtDMOK, d.ReleaseService(1));
    EXPECT_EQ(1, counts.deleted.load());
    EXPECT_EQ(0, d.GetServiceUseCount());
    // With the old controller gone and none present, a further release has nothing to reach.
    EXPECT_EQ(kZtDMErrNoController, d.ReleaseService(1));
}

TEST(ZtDeviceDescription, Rearrival_WithServiceHeld_AcquiresGoToOldUntilAllReleased)
{
    ControllerCounts counts;
    ZtDeviceDescription d;
    auto* oldController = new FakeController(&counts);
    d.SetController(oldController);
    ASSERT_EQ(oldController->Service(1), d.AcquireService(1, nullptr));
    d.SetController(nullptr);  // Unplug, then the device comes back.
    auto* newController = new FakeController(&counts);
    d.SetController(newController);

    // While a service from the old controller is held, new acquires go to the pinned old
    // controller even though a new one is present: the old count goes to 2 and the new stays at 0.
    EXPECT_EQ(oldController->Service(1), d.AcquireService(1, nullptr));
    EXPECT_EQ(2, oldController->GetUseCount(1));
    EXPECT_EQ(0, newController->GetUseCount(1));
    EXPECT_EQ(kZtDMOK, d.ReleaseService(1));
    EXPECT_EQ(kZtDMOK, d.ReleaseService(1));
    EXPECT_EQ(1, counts.deleted.load());  // The old one, with its last release.

    // Only after every release does an acquire pin the new controller.
    EXPECT_EQ(newController->Service(1), d.AcquireService(1, nullptr));
    EXPECT_EQ(newController, d.GetServiceController());
    EXPECT_EQ(kZtDMOK, d.ReleaseService(1));
}

TEST(ZtDeviceDescription, ControllerInBothPointers_DeletedOnce)
{
    // The controller is both present and pinned when the description is destroyed; the count of 1
    // shows it is deleted only once.
    ControllerCounts counts;
    {
        ZtDeviceDescription d;
        d.SetController(new FakeController(&counts));
        ASSERT_NE(nullptr, d.AcquireService(0, nullptr));
    }
    EXPECT_EQ(1, counts.deleted.load());
}

// Setting the controller already present, or the one still pinned, must
// not start a second count for it (which would delete it twice).
TEST(ZtDeviceDescription, SetController_SameOrPinnedControllerIsReused)
{
    ControllerCounts counts;
    {
        ZtDeviceDescription d;
        auto* controller = new FakeController(&counts);
        d.SetController(controller);
        // Setting the same controller again must not delete it or start a second count for it.
        d.SetController(controller);
        EXPECT_EQ(0, counts.deleted.load());
        ASSERT_NE(nullptr, d.AcquireService(0, nullptr));
        d.SetController(nullptr);
        // The pinned controller returns as the present one, so dropping the count to 0 keeps it
        // alive; only the unplug at 666 deletes it.
        d.SetController(controller);  // The pinned one comes back.
        EXPECT_TRUE(d.HasController());
        EXPECT_EQ(kZtDMOK, d.ReleaseService(0));
        EXPECT_EQ(0, counts.deleted.load());
        d.SetController(nullptr);
        EXPECT_EQ(1, counts.deleted.load());
    }
    EXPECT_EQ(1, counts.deleted.load());
}

// The monitor thread swaps controllers while the editor's thread acquires
// and releases: every successful acquire is matched by a release that its
// controller answers, and every controller is deleted exactly once (ASan
// and TSan watch the swaps).
TEST(ZtDeviceDescription, AcquireAndReleaseAreSerialisedWithControllerSwaps)
{
    ControllerCounts counts;
    const int kRounds = 2000;
    int acquired = 0;
    int releaseFailures = 0;
    {
        ZtDeviceDescription d;
        // Each round makes a controller and removes it again, so 2000 are made, and acquires on
        // the other thread succeed only while one is present.
        std::thread monitor([&d, &counts] {
            for (int i = 0; i < kRounds; ++i) {
                d.SetController(new FakeController(&counts));
                d.SetController(nullptr);
            }
        });
        for (int i = 0; i < kRounds; ++i) {
            // An acquire may fail with no controller present; each one that succeeds must be
            // released with kZtDMOK.
            if (d.AcquireService(1, nullptr)) {
                ++acquired;
                if (d.ReleaseService(1) != kZtDMOK)
                    ++releaseFailures;
            }
        }
        monitor.join();
        EXPECT_EQ(0, d.GetServiceUseCount());
    }
    EXPECT_EQ(0, releaseFailures);
    // Made equals deleted: no controller leaks or is deleted twice.
    EXPECT_EQ(kRounds, counts.made.load());
    EXPECT_EQ(kRounds, counts.deleted.load());
}

TEST(ZtDeviceDescription, TextFieldsKeepAtMost254Characters)
{
    ZtDeviceDescription d;
    // 300 characters are cut to 254, and a null name becomes an empty string.
    const std::string longText(300, 'n');
    d.SetName(longText.c_str());
    d.SetDevicePath(longText.c_str());
    EXPECT_EQ(std::string(254, 'n'), d.fName);
    EXPECT_EQ(std::string(254, 'n'), d.fDevicePath);
    d.SetName(nullptr);
    EXPECT_STREQ("", d.fName);
}

TEST(ZtDeviceCapabilities, KnownDeviceFlagByProduct)
{
    // These product ids set the known flag; the unknown list includes neighbouring values such as
    // 0x4146 and 0x534C.
    const uint16_t known[] = {0x4141, 0x4142, 0x4143, 0x4144, 0x4145, 0x4147, 0x4148, 0x4149, 0x414A, 0x414B,
                              0x414C, 0x414D, 0x4150, 0x4151, 0x4152, 0x4153, 0x4155, 0x4156, 0x4157, 0x4250,
                              0x4252, 0x4642, 0x4650, 0x4750, 0x5044, 0x5050, 0x5057, 0x5058, 0x534D};
    const uint16_t unknown[] = {0x4146, 0x5036, 0x5059, 0x5741, 0xFFFE, 0x0000, 0x4154, 0x534C};
    for (uint16_t pid : known) {
        ZtDeviceCapabilities caps;
        caps.FillForProduct(pid);
        EXPECT_TRUE(caps.IsKnownDevice()) << std::hex << pid;
        // The product id is stored whether or not it is known.
        EXPECT_EQ(pid, caps.fProductId);
    }
    for (uint16_t pid : unknown) {
        ZtDeviceCapabilities caps;
        caps.FillForProduct(pid);
        EXPECT_FALSE(caps.IsKnownDevice()) << std::hex << pid;
    }
    ZtDeviceCapabilities defaults;
    // Before FillForProduct, a default record counts as known, with a default sample rate of
    // 48000.
    EXPECT_TRUE(defaults.IsKnownDevice());
    EXPECT_EQ(48000u, defaults.fDefaultSampleRate);
}

}  // namespace
