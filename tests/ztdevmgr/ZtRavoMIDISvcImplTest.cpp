// ZtRavoMIDISvcImplTest.cpp (host only): direct MIDI over the maker's
// simulated kernel-streaming driver: through the unit (driver messages and
// the driver message service's listener) and through the guitar (link
// message 7 and raw bytes in the link's shared buffer); open, close and
// reopen; unplug during use; the driver's injected faults; the bounds of
// the raw-byte count; the order of teardown; a close, a release or the
// service's end while an input callback runs.
#include <gtest/gtest.h>

#include <ztdmresults.h>
#include <ztmachine/DeviceTree.h>
#include <ztmachine/peers/KsAudioDriver.h>
#include <ztmachine/peers/SimulatedGuitar.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FreshMachine.h"
#include "MidiReceived.h"
#include "ztcontrollerfactory.h"
#include "ztdevicedescription.h"
#include "ztdmevent.h"
#include "ztdrvmsgservicewin.h"
#include "ztdmthread.h"
#include "ztravomidisvcimpl.h"

namespace {

namespace ks = ztm::ks;
using ztm::KsFault;

const char kModeller[] = "Zantro Test Modeller";
const uint32_t kAppId = 0x7D010008;
const uint32_t kWaitMs = 10000;

const std::vector<uint8_t> kIdentityRequest = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
// A maker message to the guitar (member 5), sub id 0x20.
const std::vector<uint8_t> kMakerMessage = {0xF0, 0x00, 0x01, 0x0C, 0x07, 0x05, 0x20, 0x11, 0x22, 0xF7};
const std::vector<uint8_t> kMakerReply = {0xF0, 0x00, 0x01, 0x0C, 0x07, 0x05, 0x21, 0x33, 0x44, 0x55, 0xF7};

using Received = zttest::MidiReceived;

class ZtRavoMIDISvcImplTest : public zttest::FreshMachine {
protected:
    void SetUp() override
    {
        fUnit = std::make_shared<ztm::SimulatedGuitar>();
        fGuitar = std::make_shared<ztm::SimulatedGuitar>();
        fGuitar->SetReply(0x20, kMakerReply);
        fUnit->SetReply(0x20, kMakerReply);
        fDriver.SetUnit(fUnit);
        fDriver.SetGuitar(fGuitar);
        Plug();
    }
    void Plug()
    {
        ztm::UsbNodeSpec spec;
        spec.productId = 0x4A01;
        spec.description = kModeller;
        fDriver.Plug(spec);
    }

    // The unit's service, with the controller's driver message service.
    std::unique_ptr<ZtRavoMIDISvcImpl> MakeUnitService()
    {
        fDrvMsg.reset(new ZtDrvMsgService_Win(kModeller, KSPROPSETID_ZtDriverMessage, kAppId));
        std::unique_ptr<ZtRavoMIDISvcImpl> svc(new ZtRavoMIDISvcImpl(kModeller, KSPROPSETID_ZtDirectMidiAlt, kAppId));
        svc->SetDrvMsgService(fDrvMsg.get());
        return svc;
    }
    std::unique_ptr<ZtRavoHarlixMIDISvcImpl> MakeGuitarService()
    {
        return std::unique_ptr<ZtRavoHarlixMIDISvcImpl>(
            new ZtRavoHarlixMIDISvcImpl(kModeller, KSPROPSETID_ZtHarlixMidi));
    }

    std::shared_ptr<ztm::SimulatedGuitar> fUnit;
    std::shared_ptr<ztm::SimulatedGuitar> fGuitar;
    ztm::KsAudioDriver fDriver;
    std::unique_ptr<ZtDrvMsgService_Win> fDrvMsg;  // Outlives the services, as the controller's does.
    Received fReceived;
};

// What reaches the callbacks from one driver message: short messages
// packed, system-exclusive blocks whole, anything else nothing.
TEST_F(ZtRavoMIDISvcImplTest, DriverMessage_PacksShortMessagesAndPassesSysexWhole)
{
    struct Case {
        const char* name;
        std::vector<std::vector<uint8_t>> params;
        std::vector<uint32_t> shorts;
        bool sysex;
    };
    const std::vector<uint8_t> maker = {0xF0, 0x00, 0x01, 0x0C, 0x01, 0xF7};
    const Case cases[] = {
        {"three bytes", {{0xB0, 0x07, 0x64}}, {0xB0076400u}, false},
        {"two bytes", {{0xC0, 0x05}}, {0xC0050000u}, false},
        {"one byte", {{0xF8}}, {}, false},
        {"four bytes", {{0x90, 0x40, 0x7F, 0x00}}, {}, false},
        {"sysex", {maker}, {}, true},
        {"two parameters", {{0xB0, 0x07, 0x64}, {0xC0, 0x05}}, {}, false},
    };
    auto svc = MakeGuitarService();  // No driver message service needed for this.
    ASSERT_EQ(kZtDMOK, svc->OpenMidiIn(&Received::OnShort, &Received::OnSysex, &fReceived));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t*> params;
        std::vector<uint32_t> sizes;
        for (const auto& p : c.params) {
            params.push_back(const_cast<uint8_t*>(p.data()));
            sizes.push_back(uint32_t(p.size()));
        }
        {
            std::lock_guard<std::mutex> guard(fReceived.lock);
            fReceived.shorts.clear();
            fReceived.sysex.clear();
        }
        ZtRavoMIDISvcImpl::OnDriverMessage(ks::kDrvMsgMidiIn, svc.get(), uint32_t(params.size()), params.data(),
                                           sizes.data());
        std::lock_guard<std::mutex> guard(fReceived.lock);
        EXPECT_EQ(c.shorts, fReceived.shorts);
        ASSERT_EQ(c.sysex ? 1u : 0u, fReceived.sysex.size());
        if (c.sysex) {
            EXPECT_EQ(maker, fReceived.sysex[0]);
        }
    }
}

// Through the unit: MIDI out as driver message 0x70002 of one parameter,
// input as driver messages to the listener; identity, maker messages and
// short messages both ways.
TEST_F(ZtRavoMIDISvcImplTest, Unit_MidiBothWaysThroughDriverMessages)
{
    auto svc = MakeUnitService();
    ASSERT_EQ(kZtDMOK, svc->OpenMidiIn(&Received::OnShort, &Received::OnSysex, &fReceived));
    ASSERT_EQ(kZtDMOK, svc->OpenMidiOut());
    ASSERT_EQ(1u, fDriver.Listeners().size());
    EXPECT_EQ(1u, fDriver.Listeners()[0].flag);

    ASSERT_EQ(kZtDMOK, svc->SendMidi(kIdentityRequest.data(), uint32_t(kIdentityRequest.size())));
    ASSERT_TRUE(fReceived.WaitFor(1));
    ASSERT_EQ(kZtDMOK, svc->SendMidi(kMakerMessage.data(), uint32_t(kMakerMessage.size())));
    ASSERT_TRUE(fReceived.WaitFor(2));
    fDriver.UnitSends({0xB0, 0x07, 0x64});
    ASSERT_TRUE(fReceived.WaitFor(3));
    {
        std::lock_guard<std::mutex> guard(fReceived.lock);
        ASSERT_EQ(2u, fReceived.sysex.size());
        EXPECT_EQ(ztm::SimulatedGuitar::DefaultIdentity().Reply(), fReceived.sysex[0]);
        EXPECT_EQ(kMakerReply, fReceived.sysex[1]);
        EXPECT_EQ(std::vector<uint32_t>{0xB0076400u}, fReceived.shorts);
    }
    std::vector<std::vector<uint8_t>> posted;
    for (const auto& m : fDriver.DriverMessages())
        if (m.code == ks::kDrvMsgMidiOut) {
            EXPECT_EQ(17u, m.message);
            EXPECT_EQ(fDrvMsg->ClientId(), m.clientId);
            ASSERT_EQ(1u, m.params.size());
            posted.push_back(m.params[0]);
        }
    EXPECT_EQ((std::vector<std::vector<uint8_t>>{kIdentityRequest, kMakerMessage}), posted);
    EXPECT_EQ(std::vector<std::vector<uint8_t>>{kMakerMessage}, fUnit->MakerMessages());
}

// Through the guitar: link message 7 out, raw bytes framed in; a maker
// message split over two deliveries still arrives whole.
TEST_F(ZtRavoMIDISvcImplTest, Guitar_MidiBothWaysThroughTheLink)
{
    auto svc = MakeGuitarService();
    ASSERT_EQ(kZtDMOK, svc->OpenMidiIn(&Received::OnShort, &Received::OnSysex, &fReceived));
    ASSERT_EQ(kZtDMOK, svc->OpenMidiOut());
    ASSERT_EQ(kZtDMOK, svc->SendMidi(kIdentityRequest.data(), uint32_t(kIdentityRequest.size())));
    ASSERT_TRUE(fReceived.WaitFor(1));
    ASSERT_EQ(kZtDMOK, svc->SendMidi(kMakerMessage.data(), uint32_t(kMakerMessage.size())));
    ASSERT_TRUE(fReceived.WaitFor(2));
    fDriver.GuitarSends({0xB0, 0x07, 0x64, 0xC0, 0x05});
    ASSERT_TRUE(fReceived.WaitFor(4));
    std::vector<uint8_t> big = {0xF0, 0x00, 0x01, 0x0C};
    while (big.size() < 250)
        big.push_back(uint8_t(big.size() & 0x7F));
    big.push_back(0xF7);
    std::vector<uint8_t> twice = big;
    twice.insert(twice.end(), big.begin(), big.end());
    twice.insert(twice.end(), big.begin(), big.end());  // 753 bytes: two deliveries.
    fDriver.GuitarSends(twice);
    ASSERT_TRUE(fReceived.WaitFor(7));
    std::lock_guard<std::mutex> guard(fReceived.lock);
    ASSERT_EQ(5u, fReceived.sysex.size());
    EXPECT_EQ(ztm::SimulatedGuitar::DefaultIdentity().Reply(), fReceived.sysex[0]);
    EXPECT_EQ(kMakerReply, fReceived.sysex[1]);
    EXPECT_EQ(big, fReceived.sysex[2]);
    EXPECT_EQ(big, fReceived.sysex[4]);
    EXPECT_EQ((std::vector<uint32_t>{0xB0076400u, 0xC0050000u}), fReceived.shorts);
    EXPECT_EQ(std::vector<std::vector<uint8_t>>{kMakerMessage}, fGuitar->MakerMessages());
}

// A description of the guitar behind a modeller (model id 0x70000) gets
// the controller whose direct MIDI reaches that guitar over the link to
// the modeller's driver, found by the description's name.
TEST_F(ZtRavoMIDISvcImplTest, GuitarBehindAModeller_ControllerReachesTheGuitar)
{
    ZtDeviceDescription description;
    description.fVendorId = 0x0E41;
    description.fProductId = 0x4650;
    description.fModelId = 0x70000;
    description.SetName(kModeller);
    ASSERT_TRUE(CreateDeviceController(&description, kAppId));
    ASSERT_TRUE(description.IsServiceSupported(kZtServiceDirectMidi));
    uint32_t result = 0;
    auto* midi = static_cast<ZtDirectMidiService*>(description.AcquireService(kZtServiceDirectMidi, &result));
    ASSERT_NE(nullptr, midi);
    ASSERT_EQ(kZtDMOK, midi->OpenMidiIn(&Received::OnShort, &Received::OnSysex, &fReceived));
    ASSERT_EQ(kZtDMOK, midi->OpenMidiOut());
    ASSERT_EQ(kZtDMOK, midi->SendMidi(kIdentityRequest.data(), uint32_t(kIdentityRequest.size())));
    ASSERT_TRUE(fReceived.WaitFor(1));
    {
        std::lock_guard<std::mutex> guard(fReceived.lock);
        EXPECT_EQ(ztm::SimulatedGuitar::DefaultIdentity().Reply(), fReceived.sysex.at(0));
    }
    EXPECT_EQ(kZtDMOK, midi->CloseMidiOut());
    EXPECT_EQ(kZtDMOK, midi->CloseMidiIn());
    EXPECT_EQ(0u, description.ReleaseService(kZtServiceDirectMidi));
}

// Send checks in their order, for both services.
TEST_F(ZtRavoMIDISvcImplTest, SendMidi_ChecksOutputThenData)
{
    auto unit = MakeUnitService();
    auto guitar = MakeGuitarService();
    ZtDirectMidiService* services[] = {unit.get(), guitar.get()};
    for (ZtDirectMidiService* svc : services) {
        EXPECT_EQ(kZtDMErrNotOpen, svc->SendMidi(kIdentityRequest.data(), 6));
        ASSERT_EQ(kZtDMOK, svc->OpenMidiOut());
        EXPECT_EQ(kZtDMErrBadArgument, svc->SendMidi(nullptr, 6));
        EXPECT_EQ(kZtDMErrBadArgument, svc->SendMidi(kIdentityRequest.data(), 0));
    }
    std::vector<uint8_t> tooMany(513, 0xF8);
    EXPECT_EQ(kZtDMErrWriteFailed, guitar->SendMidi(tooMany.data(), 513));
    // Without a driver message service the unit's service opens but cannot send.
    ZtRavoMIDISvcImpl alone(kModeller, KSPROPSETID_ZtDirectMidi, 0);
    EXPECT_EQ(kZtDMOK, alone.OpenMidiIn(&Received::OnShort, &Received::OnSysex, &fReceived));
    EXPECT_EQ(kZtDMOK, alone.OpenMidiOut());
    EXPECT_EQ(kZtDMErrLinkNotFound, alone.SendMidi(kIdentityRequest.data(), 6));
    ZtRavoMIDISvcImpl nowhere("No Such Device", KSPROPSETID_ZtDirectMidi, 0);
    EXPECT_EQ(kZtDMErrLinkNotFound, nowhere.OpenMidiOut());
    EXPECT_EQ(kZtDMErrLinkNotFound, nowhere.SendMidi(kIdentityRequest.data(), 6));
}

// The first open sets the link up, the last close takes it down; reopening
// works and registers the listener once.
TEST_F(ZtRavoMIDISvcImplTest, OpenCloseReopen_LinkFollowsTheDirections)
{
    auto unit = MakeUnitService();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(kZtDMOK, unit->OpenMidiIn(&Received::OnShort, &Received::OnSysex, &fReceived));
        ASSERT_EQ(kZtDMOK, unit->OpenMidiIn(&Received::OnShort, &Received::OnSysex, &fReceived));
        ASSERT_EQ(kZtDMOK, unit->OpenMidiOut());
        EXPECT_EQ(1u, fDriver.Listeners().size());
        EXPECT_TRUE(unit->HasLinkThread());
        EXPECT_EQ(kZtDMOK, unit->CloseMidiIn());
        EXPECT_TRUE(unit->HasLinkThread());
        EXPECT_EQ(kZtDMOK, unit->CloseMidiOut());
        EXPECT_FALSE(unit->HasLinkThread());
        EXPECT_TRUE(fDriver.Listeners().empty());
        const size_t before = fReceived.Count();
        ASSERT_EQ(kZtDMOK, unit->OpenMidiIn(&Received::OnShort, &Received::OnSysex, &fReceived));
        fDriver.UnitSends({0x90, 0x40, 0x7F});
        ASSERT_TRUE(fReceived.WaitFor(before + 1));
        EXPECT_EQ(kZtDMOK, unit->CloseMidiIn());
    }
    auto guitar = MakeGuitarService();
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(kZtDMOK, guitar->OpenMidiOut());
        ASSERT_EQ(kZtDMOK, guitar->OpenMidiIn(&Received::OnShort, &Received::OnSysex, &fReceived));
        const size_t before = fReceived.Count();
        fDriver.GuitarSends({0x90, 0x40, 0x7F});
        ASSERT_TRUE(fReceived.WaitFor(before + 1));
        EXPECT_EQ(kZtDMOK, guitar->CloseMidiOut());
        EXPECT_TRUE(guitar->HasLinkThread());
        EXPECT_EQ(kZtDMOK, guitar->CloseMidiIn());
        EXPECT_FALSE(guitar->HasLinkThread());
    }
}

// Input over driver messages needs a client id and the listener: when the
// driver refuses either, OpenMidiIn fails instead of opening an input that
// never delivers.
TEST_F(ZtRavoMIDISvcImplTest, OpenMidiIn_FailsWhenRegistrationOrListenerIsRefused)
{
    struct Case {
        const char* name;
        uint32_t messageId;  // On the driver message set.
    };
    const Case cases[] = {
        {"client registration (send with reply)", ks::kSendWithReply},
        {"add listener (post)", ks::kPost},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fDriver.InjectFault(KsFault::Refuse, int(c.messageId), 0, ks::DriverMessageSet());
        auto svc = MakeUnitService();
        EXPECT_EQ(kZtDMErrOpenFailed, svc->OpenMidiIn(&Received::OnShort, &Received::OnSysex, &fReceived));
        EXPECT_FALSE(svc->IsMidiInOpen());
        fDriver.ClearFaults();
        // Once the driver answers, the same service opens.
        EXPECT_EQ(kZtDMOK, svc->OpenMidiIn(&Received::OnShort, &Received::OnSysex, &fReceived));
        EXPECT_EQ(1u, fDriver.Listeners().size());
        svc.reset();
        fDrvMsg.reset();
    }
}

// Output travels as driver messages from the registered client: when the
// driver refuses the registration, OpenMidiOut fails instead of opening an
// output whose every send fails. A refused listener concerns input only:
// output opens and sends, and OpenMidiIn adds the listener later.
TEST_F(ZtRavoMIDISvcImplTest, OpenMidiOut_FailsWhenRegistrationIsRefused)
{
    struct Case {
        const char* name;
        uint32_t messageId;  // On the driver message set.
        uint32_t openOut;
    };
    const Case cases[] = {
        {"client registration (send with reply)", ks::kSendWithReply, kZtDMErrOpenFailed},
        {"add listener (post)", ks::kPost, kZtDMOK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fDriver.InjectFault(KsFault::Refuse, int(c.messageId), 1, ks::DriverMessageSet());
        auto svc = MakeUnitService();
        EXPECT_EQ(c.openOut, svc->OpenMidiOut());
        EXPECT_EQ(c.openOut == kZtDMOK, svc->IsMidiOutOpen());
        EXPECT_EQ(c.openOut == kZtDMOK ? kZtDMOK : kZtDMErrNotOpen,
                  svc->SendMidi(kMakerMessage.data(), uint32_t(kMakerMessage.size())));
        // The refusal was once: now output opens (again) and reaches the unit.
        ASSERT_EQ(kZtDMOK, svc->OpenMidiOut());
        ASSERT_EQ(kZtDMOK, svc->SendMidi(kMakerMessage.data(), uint32_t(kMakerMessage.size())));
        EXPECT_EQ(kMakerMessage, fUnit->MakerMessages().back());
        ASSERT_EQ(kZtDMOK, svc->OpenMidiIn(&Received::OnShort, &Received::OnSysex, &fReceived));
        EXPECT_EQ(1u, fDriver.Listeners().size());
        svc.reset();
        fDrvMsg.reset();
        fDriver.ClearFaults();
    }
}

// Every fault the driver injects on the service's own link gives the
// documented code and nothing crashes.
TEST_F(ZtRavoMIDISvcImplTest, InjectedFaults_GiveTheFailureCodes)
{
    struct Case {
        const char* name;
        KsFault fault;
        uint32_t messageId;
        uint32_t openIn, openOut, send, close;
    };
    const uint32_t kOK = kZtDMOK, kOpen = kZtDMErrOpenFailed, kNot = kZtDMErrNotOpen, kWrite = kZtDMErrWriteFailed,
                   kClose = kZtDMErrCloseFailed;
    const Case cases[] = {
        {"set-up refused", KsFault::Refuse, ks::kInitLink, kOpen, kOpen, kNot, kOK},
        {"set-up returned count", KsFault::WrongReturnedCount, ks::kInitLink, kOpen, kOpen, kNot, kOK},
        {"set-up size echo", KsFault::WrongSizeEcho, ks::kInitLink, kOpen, kOpen, kNot, kOK},
        {"enable refused", KsFault::Refuse, ks::kEnable, kOpen, kOK, kOK, kOK},
        {"send refused", KsFault::Refuse, ks::kSend, kOK, kOK, kWrite, kOK},
        {"send returned count", KsFault::WrongReturnedCount, ks::kSend, kOK, kOK, kWrite, kOK},
        {"send status not written", KsFault::StatusNotWritten, ks::kSend, kOK, kOK, kWrite, kOK},
        {"disable refused", KsFault::Refuse, ks::kDisable, kOK, kOK, kOK, kClose},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fDriver.InjectFault(c.fault, int(c.messageId), 0, ks::HarlixMidiSet());
        auto svc = MakeGuitarService();
        EXPECT_EQ(c.openIn, svc->OpenMidiIn(&Received::OnShort, &Received::OnSysex, &fReceived));
        EXPECT_EQ(c.openOut, svc->OpenMidiOut());
        EXPECT_EQ(c.send, svc->SendMidi(kIdentityRequest.data(), 6));
        EXPECT_EQ(kZtDMOK, svc->CloseMidiIn());
        EXPECT_EQ(c.close, svc->CloseMidiOut());
        svc.reset();
        fDriver.ClearFaults();
    }
}

// The driver refuses to close the service's link once: the link is gone
// all the same (its thread stopped, its handle closed, so the driver
// dropped it), and the next open sets up a new link and receives. Both
// ways a link closes: the last direction closed, and the controller's
// release step; for the guitar's service and the unit's.
TEST_F(ZtRavoMIDISvcImplTest, RefusedLinkClose_NextOpenSetsUpANewLinkAndReceives)
{
    struct Kind {
        const char* name;
        ztm::GuidBytes set;
        std::function<std::unique_ptr<ZtRavoMIDISvcImpl>()> make;
        std::function<void()> send;
    };
    const Kind kinds[] = {
        {"guitar", ks::HarlixMidiSet(), [&] { return std::unique_ptr<ZtRavoMIDISvcImpl>(MakeGuitarService()); },
         [&] { fDriver.GuitarSends({0x90, 0x40, 0x7F}); }},
        {"unit", ks::DirectMidiAltSet(), [&] { return MakeUnitService(); },
         [&] { fDriver.UnitSends({0x90, 0x40, 0x7F}); }},
    };
    struct Close {
        const char* name;
        std::function<void(ZtRavoMIDISvcImpl&)> close;
    };
    const Close closes[] = {
        {"last direction closed", [](ZtRavoMIDISvcImpl& svc) { EXPECT_EQ(kZtDMOK, svc.CloseMidiIn()); }},
        {"release", [](ZtRavoMIDISvcImpl& svc) { svc.CloseLinkOnRelease(); }},
    };
    for (const Kind& kind : kinds) {
        for (const Close& close : closes) {
            SCOPED_TRACE(std::string(kind.name) + ", " + close.name);
            Received received;
            auto svc = kind.make();
            ASSERT_EQ(kZtDMOK, svc->OpenMidiIn(&Received::OnShort, &Received::OnSysex, &received));
            fDriver.InjectFault(KsFault::Refuse, ks::kCloseLink, 1, kind.set);
            close.close(*svc);
            EXPECT_FALSE(svc->HasLinkThread());
            auto linksOnSet = [&] {
                size_t n = 0;
                for (const auto& link : fDriver.Links())
                    n += link.set == kind.set;
                return n;
            };
            EXPECT_EQ(0u, linksOnSet());

            ASSERT_EQ(kZtDMOK, svc->OpenMidiIn(&Received::OnShort, &Received::OnSysex, &received));
            ASSERT_EQ(1u, linksOnSet());
            kind.send();
            EXPECT_TRUE(received.WaitFor(1));
            svc.reset();
            fDrvMsg.reset();
            fDriver.ClearFaults();
        }
    }
}

// A send the driver never answers ends with a failure when the device is
// unplugged; the service closes and a new one works after replugging.
TEST_F(ZtRavoMIDISvcImplTest, UnplugDuringUse_SendFailsAndReplugWorks)
{
    auto svc = MakeGuitarService();
    ASSERT_EQ(kZtDMOK, svc->OpenMidiIn(&Received::OnShort, &Received::OnSysex, &fReceived));
    ASSERT_EQ(kZtDMOK, svc->OpenMidiOut());
    fDriver.InjectFault(KsFault::NeverAnswer, ks::kSend, 1, ks::HarlixMidiSet());
    uint32_t held = kZtDMOK;
    std::thread sender([&] { held = svc->SendMidi(kIdentityRequest.data(), 6); });
    ASSERT_TRUE(fDriver.WaitForHeldRequests(1, kWaitMs));
    fDriver.Unplug();
    sender.join();
    EXPECT_EQ(kZtDMErrWriteFailed, held);
    EXPECT_EQ(kZtDMErrWriteFailed, svc->SendMidi(kIdentityRequest.data(), 6));
    svc->CloseMidiIn();
    svc->CloseMidiOut();
    svc.reset();

    auto unit = MakeUnitService();
    EXPECT_EQ(kZtDMErrLinkNotFound, unit->OpenMidiIn(&Received::OnShort, &Received::OnSysex, &fReceived));
    Plug();
    ASSERT_EQ(kZtDMOK, unit->OpenMidiIn(&Received::OnShort, &Received::OnSysex, &fReceived));
    ASSERT_EQ(kZtDMOK, unit->OpenMidiOut());
    ASSERT_EQ(kZtDMOK, unit->SendMidi(kIdentityRequest.data(), 6));
    EXPECT_TRUE(fReceived.WaitFor(1));
    fDriver.Unplug();
    EXPECT_NE(kZtDMOK, unit->SendMidi(kIdentityRequest.data(), 6));
}

// The raw-byte count comes from the driver: it is clamped to the buffer's
// 508 bytes and to what a smaller buffer holds.
TEST(ZtRavoHarlixRawBytes, CountIsClampedToTheBuffer)
{
    struct Case {
        const char* name;
        uint32_t size;
        uint32_t count;
        uint32_t expected;
    };
    const Case cases[] = {
        {"zero", 512, 0, 0},         {"one", 512, 1, 1},          {"full", 512, 508, 508},
        {"one over", 512, 509, 508}, {"all ones", 512, ~0u, 508}, {"small buffer", 20, 100, 16},
        {"no room", 4, 1, 0},        {"below the word", 3, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> buffer(c.size < 4 ? 4 : c.size, 0);
        std::memcpy(buffer.data(), &c.count, 4);
        const uint8_t* bytes = nullptr;
        EXPECT_EQ(c.expected, ZtRavoHarlixMIDISvcImpl::ReadRawBytes(buffer.data(), c.size, &bytes));
        if (c.size >= 4) {
            EXPECT_EQ(buffer.data() + 4, bytes);
        }
    }
    const uint8_t* bytes = nullptr;
    EXPECT_EQ(0u, ZtRavoHarlixMIDISvcImpl::ReadRawBytes(nullptr, 512, &bytes));
}

// The driver sets the data event with 0xFF throughout the buffer: a count
// of 0xFFFFFFFF. The service reads at most 508 bytes and keeps working.
TEST_F(ZtRavoMIDISvcImplTest, GarbageInTheSharedBuffer_IsBoundedAndHarmless)
{
    auto svc = MakeGuitarService();
    ASSERT_EQ(kZtDMOK, svc->OpenMidiIn(&Received::OnShort, &Received::OnSysex, &fReceived));
    fDriver.SendGarbage(ks::HarlixMidiSet());
    ASSERT_TRUE(fDriver.WaitForDeliveries(1, kWaitMs));
    fDriver.GuitarSends({0x80, 0x40, 0x00});
    ASSERT_TRUE(fReceived.WaitFor(1));
    std::lock_guard<std::mutex> guard(fReceived.lock);
    EXPECT_EQ(std::vector<uint32_t>{0x80400000u}, fReceived.shorts);
}

// Deleting the service while the unit keeps sending: its listener leaves
// the driver message service and that service's link thread is stopped
// before the object goes, so no call reaches freed memory.
TEST_F(ZtRavoMIDISvcImplTest, Delete_RemovesListenerBeforeTheServiceGoes)
{
    auto svc = MakeUnitService();
    ASSERT_EQ(kZtDMOK, fDrvMsg->Open(nullptr));  // The controller opened it first.
    ASSERT_EQ(kZtDMOK, svc->OpenMidiIn(&Received::OnShort, &Received::OnSysex, &fReceived));
    ASSERT_EQ(1u, fDriver.Listeners().size());
    fDriver.UnitSends({0x90, 0x40, 0x7F});
    ASSERT_TRUE(fReceived.WaitFor(1));
    svc.reset();
    EXPECT_TRUE(fDriver.Listeners().empty());
    EXPECT_FALSE(fDrvMsg->HasLinkThread());
    fDriver.UnitSends({0x90, 0x40, 0x7F});
    fDriver.NotifyListeners(ks::kDrvMsgMidiIn, {{0x90, 0x41, 0x7F}});
    EXPECT_EQ(1u, fReceived.Count());
}

// Deleting the guitar's service while the guitar streams: the link thread
// stops before the parser and its record go.
TEST_F(ZtRavoMIDISvcImplTest, Delete_StopsTheLinkThreadWhileBytesArrive)
{
    for (int round = 0; round < 5; ++round) {
        auto svc = MakeGuitarService();
        ASSERT_EQ(kZtDMOK, svc->OpenMidiIn(&Received::OnShort, &Received::OnSysex, &fReceived));
        std::thread feeder([&] {
            for (int i = 0; i < 20; ++i)
                fDriver.GuitarSends({0x90, 0x40, 0x7F, 0x80, 0x40, 0x00});
        });
        svc.reset();
        feeder.join();
    }
}

// --- A close, a release or the end while a callback runs -----------------------

// Input callbacks that each take kHoldMs on the delivering thread: entered
// is set as a call begins, ended counts the calls that have returned;
// inside, when set, runs first (a close from inside a callback).
struct SlowCallbacks {
    static constexpr uint32_t kHoldMs = 500;
    ZtDMEvent entered;
    std::atomic<int> calls{0};
    std::atomic<int> ended{0};
    std::function<void()> inside;

    SlowCallbacks() { entered.Create(false, 0, false); }
    static void OnShort(uint32_t, void* context) { static_cast<SlowCallbacks*>(context)->Call(); }
    static void OnSysex(const uint8_t*, uint32_t, void* context) { static_cast<SlowCallbacks*>(context)->Call(); }
    void Call()
    {
        ++calls;
        entered.Set();
        if (inside)
            inside();
        std::this_thread::sleep_for(std::chrono::milliseconds(kHoldMs));
        ++ended;
    }
};

// The step taken on the test's thread while a callback runs.
enum class Step { CloseMidiIn, Release, Destroy };

class ZtRavoMIDISvcImplCallbackTest : public ZtRavoMIDISvcImplTest {
protected:
    // The unit's or the guitar's service with input open on fSlow, and
    // output too when withOutput.
    std::unique_ptr<ZtRavoMIDISvcImpl> OpenService(bool guitar, bool withOutput)
    {
        std::unique_ptr<ZtRavoMIDISvcImpl> svc;
        if (guitar)
            svc = MakeGuitarService();
        else
            svc = MakeUnitService();
        EXPECT_EQ(kZtDMOK, svc->OpenMidiIn(&SlowCallbacks::OnShort, &SlowCallbacks::OnSysex, &fSlow));
        if (withOutput) {
            EXPECT_EQ(kZtDMOK, svc->OpenMidiOut());
        }
        return svc;
    }
    // A short message from the unit (to the listener) or the guitar (into
    // the guitar link).
    void PeerSends(bool guitar, const std::vector<uint8_t>& bytes)
    {
        if (guitar)
            fDriver.GuitarSends(bytes);
        else
            fDriver.UnitSends(bytes);
    }

    SlowCallbacks fSlow;
};

// A callback is under way on the delivering thread (the driver message
// service's link thread for the unit, the service's own link thread for
// the guitar) when the test's thread closes input, releases the service
// (the controller's release step) or deletes it: the step returns only
// after the callback has returned, and no callback starts afterwards. A
// send from the test's thread meanwhile does not wait for the callback.
TEST_F(ZtRavoMIDISvcImplCallbackTest, StepWhileACallbackRuns_ReturnsAfterIt)
{
    struct Case {
        const char* name;
        bool guitar;
        bool withOutput;  // Output stays open through the step.
        Step step;
    };
    const Case cases[] = {
        {"unit, input closed, output open", false, true, Step::CloseMidiIn},
        {"unit, input closed last", false, false, Step::CloseMidiIn},
        {"unit, released", false, true, Step::Release},
        {"unit, deleted", false, true, Step::Destroy},
        {"guitar, input closed, output open", true, true, Step::CloseMidiIn},
        {"guitar, input closed last", true, false, Step::CloseMidiIn},
        {"guitar, released", true, true, Step::Release},
        {"guitar, deleted", true, true, Step::Destroy},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fSlow.calls = 0;
        fSlow.ended = 0;
        fSlow.entered.Reset();
        auto svc = OpenService(c.guitar, c.withOutput);
        PeerSends(c.guitar, {0xB0, 0x07, 0x64});
        ASSERT_TRUE(fSlow.entered.Wait(kWaitMs));
        if (c.withOutput) {
            EXPECT_EQ(kZtDMOK, svc->SendMidi(kIdentityRequest.data(), uint32_t(kIdentityRequest.size())));
        }
        switch (c.step) {
        case Step::CloseMidiIn:
            EXPECT_EQ(kZtDMOK, svc->CloseMidiIn());
            break;
        case Step::Release:
            svc->CloseLinkOnRelease();
            break;
        case Step::Destroy:
            svc.reset();
            break;
        }
        EXPECT_EQ(1, fSlow.ended.load());
        // Nothing more reaches the callbacks: not the identity reply sent
        // meanwhile, nor what the peer sends now (once the second is
        // written, a service still linked has finished with the first).
        PeerSends(c.guitar, {0x90, 0x40, 0x7F});
        PeerSends(c.guitar, {0x80, 0x40, 0x00});
        ASSERT_TRUE(fDriver.WaitUntilIdle(kWaitMs));
        EXPECT_EQ(1, fSlow.calls.load());
        svc.reset();
        fDrvMsg.reset();
    }
}

// The controller's release of direct MIDI, as the bridge's port gives it
// back, while a callback runs: ReleaseService returns after the callback.
TEST_F(ZtRavoMIDISvcImplCallbackTest, ControllerReleaseWhileACallbackRuns_ReturnsAfterIt)
{
    ZtDeviceDescription description;
    description.fVendorId = 0x0E41;
    description.fProductId = 0x4250;  // An amp modeller's own controller.
    description.fModelId = 0x30006;
    description.SetName(kModeller);
    ASSERT_TRUE(CreateDeviceController(&description, kAppId));
    uint32_t result = 1;
    auto* midi = static_cast<ZtDirectMidiService*>(description.AcquireService(kZtServiceDirectMidi, &result));
    ASSERT_NE(nullptr, midi);
    ASSERT_EQ(kZtDMOK, midi->OpenMidiIn(&SlowCallbacks::OnShort, &SlowCallbacks::OnSysex, &fSlow));
    ASSERT_EQ(kZtDMOK, midi->OpenMidiOut());
    fDriver.UnitSends({0xB0, 0x07, 0x64});
    ASSERT_TRUE(fSlow.entered.Wait(kWaitMs));
    EXPECT_EQ(0u, description.ReleaseService(kZtServiceDirectMidi));
    EXPECT_EQ(1, fSlow.ended.load());
    fDriver.UnitSends({0x90, 0x40, 0x7F});
    fDriver.UnitSends({0x80, 0x40, 0x00});
    ASSERT_TRUE(fDriver.WaitUntilIdle(kWaitMs));
    EXPECT_EQ(1, fSlow.calls.load());
}

// A close from inside a callback, on the delivering thread itself, does
// not wait for its own call: it returns, and no callback follows.
TEST_F(ZtRavoMIDISvcImplCallbackTest, CloseFromInsideACallback_DoesNotWaitForItself)
{
    struct Case {
        const char* name;
        bool guitar;
        bool withOutput;
    };
    // The guitar's last close would stop its own link thread from inside
    // it, which the link does not allow; its output stays open here.
    const Case cases[] = {
        {"unit, output open", false, true},
        {"unit, input closed last", false, false},
        {"guitar, output open", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fSlow.calls = 0;
        fSlow.ended = 0;
        fSlow.entered.Reset();
        ZtDMEvent closed;
        closed.Create(false, 0, false);
        std::atomic<uint32_t> closeResult{1};
        auto svc = OpenService(c.guitar, c.withOutput);
        ZtRavoMIDISvcImpl* service = svc.get();
        fSlow.inside = [&] {
            if (fSlow.calls.load() == 1) {
                closeResult = service->CloseMidiIn();
                closed.Set();
            }
        };
        PeerSends(c.guitar, {0xB0, 0x07, 0x64});
        ASSERT_TRUE(closed.Wait(kWaitMs));
        EXPECT_EQ(kZtDMOK, closeResult.load());
        EXPECT_FALSE(svc->IsMidiInOpen());
        PeerSends(c.guitar, {0x90, 0x40, 0x7F});
        PeerSends(c.guitar, {0x80, 0x40, 0x00});
        ASSERT_TRUE(fDriver.WaitUntilIdle(kWaitMs));
        EXPECT_EQ(1, fSlow.calls.load());
        svc.reset();
        fSlow.inside = nullptr;
        fDrvMsg.reset();
    }
}

}  // namespace
