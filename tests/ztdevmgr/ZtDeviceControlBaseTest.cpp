// ZtDeviceControlBaseTest.cpp (host only): the controller base's service
// table and use counts, the guitar-behind-a-modeller controller, and the
// answers of service operations an implementation leaves out.
#include <gtest/gtest.h>

#include <ztdevicecontrolbase.h>
#include <ztdmresults.h>
#include <ztravolivehrcontrol.h>

#include "ZtDMTestSupport.h"

namespace {

using dmtest::FakeMidiService;

TEST(ZtRavoLiveHrControl, OffersDirectMidiOnly_UseCountNeverBelowZero)
{
    // The fake is the only service this controller is handed; the test checks that id 1 maps to it
    // and that every other id is refused.
    auto* midi = new FakeMidiService;
    ZtRavoLiveHrControl control(midi);
    EXPECT_TRUE(control.IsServiceSupported(1));
    EXPECT_FALSE(control.IsServiceSupported(0));
    uint32_t result = 0;
    // An id the controller does not support yields null, writes kZtDMErrServiceUnavailable and
    // leaves that id's count at 0.
    EXPECT_EQ(nullptr, control.AcquireService(0, &result));
    EXPECT_EQ(kZtDMErrServiceUnavailable, result);
    EXPECT_EQ(0, control.GetUseCount(0));

    EXPECT_EQ(midi, control.AcquireService(1, &result));
    EXPECT_EQ(kZtDMOK, result);
    // A null result pointer is accepted; the acquire still counts, so two acquires give a count of
    // 2.
    EXPECT_EQ(midi, control.AcquireService(1, nullptr));
    EXPECT_EQ(2, control.GetUseCount(1));
    // Three releases against two acquires: each answers kZtDMOK, and the count stops at 0 instead
    // of going to -1.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(kZtDMOK, control.ReleaseService(1));
    EXPECT_EQ(0, control.GetUseCount(1));

    // The buffer is filled first so the check shows the call empties it even while reporting
    // kZtDMErrNotImplemented, unlike the plain base below, which leaves "abc" as it was.
    char text[8] = "junk";
    EXPECT_EQ(kZtDMErrNotImplemented, control.GetSerialNumberText(text));
    EXPECT_STREQ("", text);
}

TEST(ZtRavoLiveHrControl, WithoutItsServiceNothingIsHandedOut)
{
    // With no service given, id 1 is still asked for but nothing can be handed out, and the count
    // is not raised.
    ZtRavoLiveHrControl control(nullptr);
    uint32_t result = 0;
    EXPECT_EQ(nullptr, control.AcquireService(1, &result));
    EXPECT_EQ(kZtDMErrServiceUnavailable, result);
    EXPECT_EQ(0, control.GetUseCount(1));
}

// A controller that claims every id.
class ClaimsEverything : public ZtDeviceControlBase {
public:
    // Claiming every id means the refusals below come from the base's own table of services, not
    // from a support check.
    bool IsServiceSupported(uint32_t) override { return true; }
};

TEST(ZtDeviceControlBase, IdsOutsideTheTableOrEmptyEntries_NotAvailable)
{
    ClaimsEverything control;
    // Per the test's name, these ids lie outside the table or hit empty entries; 0xFFFFFFFF checks
    // the top of the range.
    for (uint32_t id : {3u, 11u, 12u, 0xFFFFFFFFu}) {
        uint32_t result = 0;
        EXPECT_EQ(nullptr, control.AcquireService(id, &result)) << id;
        EXPECT_EQ(kZtDMErrServiceUnavailable, result) << id;
        EXPECT_EQ(kZtDMOK, control.ReleaseService(id)) << id;  // Not acquired: stays 0.
        EXPECT_EQ(0, control.GetUseCount(id)) << id;
    }
    ZtDeviceControlBase base;
    EXPECT_FALSE(base.IsServiceSupported(0));
    char text[4] = "abc";
    EXPECT_EQ(kZtDMErrNotImplemented, base.GetSerialNumberText(text));
    EXPECT_STREQ("abc", text);  // Untouched.
}

// An operation a service does not provide answers kZtDMErrNotImplemented; Ping is the exception
// and answers false.
TEST(ZtDeviceServices, OperationsLeftOutAnswerNotImplemented)
{
    dmtest::FakeSelvoService selvo;
    uint8_t status = 0;
    uint16_t word = 0;
    EXPECT_EQ(kZtDMErrNotImplemented, selvo.GetFirmwareStatus(&status));
    EXPECT_EQ(kZtDMErrNotImplemented, selvo.GetFirmwareVersion(&word));
    EXPECT_EQ(kZtDMErrNotImplemented, selvo.GetInfoWord24(&word));
    EXPECT_EQ(kZtDMErrNotImplemented, selvo.GetInfoWord25(&word));
    EXPECT_EQ(kZtDMErrNotImplemented, selvo.Reserved());

    ZtKEvService kev;
    uint32_t block = 0;
    EXPECT_EQ(kZtDMErrNotImplemented, kev.SetEventBlock22(0, &block));
    EXPECT_EQ(kZtDMErrNotImplemented, kev.GetEventBlock20(0, &block));
    EXPECT_EQ(kZtDMErrNotImplemented, kev.SetEventBlock23(0, &block));
    EXPECT_EQ(kZtDMErrNotImplemented, kev.GetEventBlock21(0, &block));

    ZtDebugService debug;
    EXPECT_EQ(kZtDMErrNotImplemented, debug.Open(nullptr));
    EXPECT_EQ(kZtDMErrNotImplemented, debug.Close());
    EXPECT_EQ(kZtDMErrNotImplemented, debug.Send(nullptr, 0));

    ZtDriverMessageService messages;
    EXPECT_FALSE(messages.Ping());
    EXPECT_EQ(kZtDMErrNotImplemented, messages.Open(nullptr));
    EXPECT_EQ(kZtDMErrNotImplemented, messages.Close());
    EXPECT_EQ(kZtDMErrNotImplemented, messages.PostDriverMessage(1, 0, nullptr, nullptr));
    EXPECT_EQ(kZtDMErrNotImplemented, messages.SendDriverMessage(1, 0, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(kZtDMErrNotImplemented, messages.AddListener(nullptr, nullptr, 0));
    EXPECT_EQ(kZtDMErrNotImplemented, messages.RemoveListener(nullptr, nullptr, 0));
    EXPECT_EQ(kZtDMErrNotImplemented, messages.Reserved(0, 0));
}

}  // namespace
