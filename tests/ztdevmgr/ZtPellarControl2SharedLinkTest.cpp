// ZtPellarControl2SharedLinkTest.cpp (host only): the driver message link
// of the second-generation guitar interface, which the holders of service
// 11 and direct MIDI (service 1, which sends and listens through it) share,
// driven through the controller's AcquireService and ReleaseService as its
// clients use it, against the simulated driver: every interleaving of one
// holder's steps with direct MIDI's checked after each step against a
// model that counts the link's users; two holders; unplug and replug; a
// direct-MIDI open after a let-go; and closes on the link thread.
#include <gtest/gtest.h>

#include <ztmachine/peers/KsAudioDriver.h>
#include <ztmachine/peers/SimulatedGuitar.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "KsControllerRig.h"
#include "MidiReceived.h"
#include "ztdmevent.h"
#include "ztdmresults.h"
#include "ztdrvmsgservicewin.h"
#include "ztpellarcontrol2.h"
#include "ztravomidisvcimpl.h"

namespace {

namespace ks = ztm::ks;
using Received = zttest::MidiReceived;
using Control = zttest::ServiceEntries<ZtPellarControl2>;

const uint16_t kProduct = 0x4143;
// Bound of a wait for something that must come, never asserted on: only a
// test that fails reaches it.
const uint32_t kWaitMs = 10000;
// Codes the driver sends to the holders' listeners (flag 0): a probe, whose
// calls are counted, then a second message: once it is written, a link
// still up has finished with the probe.
const uint32_t kProbe = 0x12345;
const uint32_t kAfterProbe = 0x12346;
const std::vector<uint8_t> kNote = {0x90, 0x40, 0x7F};

// The listeners of service 11's holders. Open registers a listener with no
// context, so each holder has a function of its own (Listen<0>, Listen<1>).
// A call while the holder's Open does not stand is counted as stray.
struct Holder {
    std::atomic<int> probes{0};
    std::atomic<int> stray{0};
    std::atomic<bool> standing{false};
    std::function<void()> inside;  // Run in each call (link thread), when set.
};
Holder gHolders[2];

template <int N>
void Listen(uint32_t code, void*, uint32_t, uint8_t**, uint32_t*)
{
    Holder& holder = gHolders[N];
    if (code != kProbe)
        return;
    if (!holder.standing.load())
        ++holder.stray;
    ++holder.probes;
    if (holder.inside)
        holder.inside();
}
const ZtDrvMsgListener kListen[2] = {&Listen<0>, &Listen<1>};

// --- Every interleaving of one holder's steps with direct MIDI's -------------

enum class Step {
    MidiAcquire,
    MidiOpen,
    MidiClose,
    MidiRelease,
    HolderAcquire,
    HolderOpen,
    HolderClose,
    HolderRelease
};

// What the link's users make of the link, and the requests of its closes.
struct LinkModel {
    enum LetGo { kNone, kClose, kRelease };
    bool in = false;   // Direct MIDI's input is open.
    bool out = false;  // Direct MIDI's output is open.
    bool holderOpen = false;
    bool serviceOpen = false;  // What IsOpen tells.
    bool linkUp = false;
    LetGo putOff = kNone;
    size_t disables = 0;  // Link messages 16 and 13 sent on the driver message set.
    size_t closes = 0;

    bool MidiUses() const { return in || out; }
    void CloseLink(LetGo how)
    {
        if (!linkUp)
            return;
        disables += how == kClose;
        ++closes;
        linkUp = false;
    }
    void MidiStops()
    {
        in = out = false;
        if (putOff != kNone)
            CloseLink(putOff);
        putOff = kNone;
    }
    void HolderLetsGo(LetGo how)
    {
        holderOpen = false;
        serviceOpen = false;
        if (!MidiUses())
            CloseLink(how);
        else if (linkUp && putOff == kNone)
            putOff = how;
    }
    void Apply(Step step, bool openIn, bool openOut)
    {
        switch (step) {
        case Step::MidiOpen:
            // Direct MIDI opens the service for itself when its link is down.
            if (!linkUp)
                linkUp = serviceOpen = true;
            in = openIn;
            out = openOut;
            break;
        case Step::MidiClose:
        case Step::MidiRelease:
            MidiStops();
            break;
        case Step::HolderOpen:
            linkUp = serviceOpen = holderOpen = true;
            putOff = kNone;
            break;
        case Step::HolderClose:
            HolderLetsGo(kClose);
            break;
        case Step::HolderRelease:
            HolderLetsGo(kRelease);
            break;
        default:
            break;
        }
    }
};

// Names of the steps, in the order of Step.
const char* const kStepNames[] = {"acquire 1",  "open 1",  "close 1",  "release 1",
                                  "acquire 11", "Open 11", "Close 11", "release 11"};

const char* StepName(Step step)
{
    return kStepNames[int(step)];
}

// Every merge of a and b that keeps each one's order.
void Interleave(const std::vector<Step>& a, size_t i, const std::vector<Step>& b, size_t j, std::vector<Step>& prefix,
                std::vector<std::vector<Step>>& out)
{
    if (i == a.size() && j == b.size()) {
        out.push_back(prefix);
        return;
    }
    if (i < a.size()) {
        prefix.push_back(a[i]);
        Interleave(a, i + 1, b, j, prefix, out);
        prefix.pop_back();
    }
    if (j < b.size()) {
        prefix.push_back(b[j]);
        Interleave(a, i, b, j + 1, prefix, out);
        prefix.pop_back();
    }
}

class ZtPellarControl2SharedLinkTest : public zttest::KsControllerTest {
protected:
    void SetUp() override
    {
        KsControllerTest::SetUp();
        for (Holder& holder : gHolders) {
            holder.probes = 0;
            holder.stray = 0;
            holder.standing = false;
            holder.inside = nullptr;
        }
        fKs.SetUnit(std::make_shared<ztm::SimulatedGuitar>());
        char name[ZtPellarControl2::kNameSize];
        ZtPellarControl2::BuildLinkName(kProduct, name);
        fSpec.productId = kProduct;
        fSpec.description = name;
        fKs.Plug(fSpec);
    }
    void TearDown() override
    {
        for (Holder& holder : gHolders)
            holder.inside = nullptr;
        KsControllerTest::TearDown();
    }

    static ZtDirectMidiService* AcquireMidi(Control& control)
    {
        return static_cast<ZtDirectMidiService*>(control.AcquireService(kZtServiceDirectMidi, nullptr));
    }
    // Direct MIDI acquired with its input (to received) and, with out, its
    // output open; null when any step failed.
    static ZtDirectMidiService* OpenMidi(Control& control, Received& received, bool out)
    {
        ZtDirectMidiService* midi = AcquireMidi(control);
        if (!midi || midi->OpenMidiIn(&Received::OnShort, &Received::OnSysex, &received) != kZtDMOK ||
            (out && midi->OpenMidiOut() != kZtDMOK))
            return nullptr;
        return midi;
    }
    static ZtDriverMessageService* AcquireMessages(Control& control)
    {
        return static_cast<ZtDriverMessageService*>(control.AcquireService(kZtServiceDriverMessage, nullptr));
    }
    static ZtDrvMsgService_Win* ServiceOf(Control& control)
    {
        return static_cast<ZtDrvMsgService_Win*>(control.Entry(kZtServiceDriverMessage));
    }
    void Replug()
    {
        fKs.Unplug();
        fKs.Plug(fSpec);
    }
    size_t DriverMessageLinks()
    {
        size_t n = 0;
        for (const ztm::KsLinkInfo& link : fKs.Links())
            n += link.set == ks::DriverMessageSet();
        return n;
    }
    size_t DirectMidiListeners()
    {
        size_t n = 0;
        for (const ztm::KsListener& listener : fKs.Listeners())
            n += listener.flag == 1;
        return n;
    }
    // Whether a message from the unit reaches direct MIDI's callbacks.
    bool InputArrives(Received& received)
    {
        const size_t before = received.Count();
        fKs.UnitSends({0xB0, 0x07, 0x64});
        return received.WaitFor(before + 1, kWaitMs);
    }
    // SendMidi succeeds and the driver takes exactly its bytes as driver
    // message 0x70002.
    void ExpectOutputReachesTheDriver(ZtDirectMidiService* midi)
    {
        const size_t before = fKs.DriverMessages().size();
        ASSERT_EQ(kZtDMOK, midi->SendMidi(kNote.data(), uint32_t(kNote.size())));
        const auto after = fKs.DriverMessages();
        ASSERT_EQ(before + 1, after.size());
        EXPECT_EQ(uint32_t(ks::kDrvMsgMidiOut), after.back().code);
        EXPECT_EQ(std::vector<std::vector<uint8_t>>{kNote}, after.back().params);
    }
    // The driver sends the probe to the holders' listeners: holder i is
    // called once if called[i], else not at all (and never as a stray).
    void ExpectHoldersCalled(bool first, bool second)
    {
        const bool called[2] = {first, second};
        int before[2];
        for (int i = 0; i < 2; ++i)
            before[i] = gHolders[i].probes.load();
        fKs.NotifyListeners(kProbe, {{1, 2, 3}}, 0);
        fKs.NotifyListeners(kAfterProbe, {{1}}, 0);
        ASSERT_TRUE(fKs.WaitUntilIdle(kWaitMs));
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(::testing::Message() << "holder " << i);
            if (called[i]) {
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
                while (gHolders[i].probes.load() == before[i] && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                EXPECT_EQ(before[i] + 1, gHolders[i].probes.load()) << "holder's listener not called";
            } else {
                EXPECT_EQ(before[i], gHolders[i].probes.load()) << "holder's listener called";
            }
            EXPECT_EQ(0, gHolders[i].stray.load()) << "called after its close or release returned";
        }
    }
    size_t DriverMessageRequests(uint32_t id) { return KsRequests(ks::DriverMessageSet(), int(id)).size(); }

    // One order of steps on a new controller, direct MIDI opening input
    // (openIn) and output (openOut), checked after each step against the
    // model.
    void RunOrder(const std::vector<Step>& order, bool openIn, bool openOut)
    {
        fKs.ClearRecords();
        gHolders[0].standing = false;
        Received received;
        LinkModel model;
        {
            Control control(kProduct, 0);
            auto* service = ServiceOf(control);
            ASSERT_NE(nullptr, service);
            ZtDirectMidiService* midi = nullptr;
            ZtDriverMessageService* messages = nullptr;
            for (Step step : order) {
                SCOPED_TRACE(StepName(step));
                switch (step) {
                case Step::MidiAcquire:
                    midi = AcquireMidi(control);
                    ASSERT_NE(nullptr, midi);
                    break;
                case Step::MidiOpen:
                    if (openIn) {
                        ASSERT_EQ(kZtDMOK, midi->OpenMidiIn(&Received::OnShort, &Received::OnSysex, &received));
                    }
                    if (openOut) {
                        ASSERT_EQ(kZtDMOK, midi->OpenMidiOut());
                    }
                    break;
                case Step::MidiClose:
                    if (openIn) {
                        EXPECT_EQ(kZtDMOK, midi->CloseMidiIn());
                    }
                    if (openOut) {
                        EXPECT_EQ(kZtDMOK, midi->CloseMidiOut());
                    }
                    break;
                case Step::MidiRelease:
                    EXPECT_EQ(0u, control.ReleaseService(kZtServiceDirectMidi));
                    break;
                case Step::HolderAcquire:
                    messages = AcquireMessages(control);
                    ASSERT_NE(nullptr, messages);
                    break;
                case Step::HolderOpen:
                    ASSERT_EQ(kZtDMOK, messages->Open(kListen[0]));
                    gHolders[0].standing = true;
                    break;
                case Step::HolderClose:
                    EXPECT_EQ(kZtDMOK, messages->Close());
                    gHolders[0].standing = false;
                    break;
                case Step::HolderRelease:
                    EXPECT_EQ(0u, control.ReleaseService(kZtServiceDriverMessage));
                    gHolders[0].standing = false;
                    break;
                }
                model.Apply(step, openIn, openOut);
                if (model.in) {
                    EXPECT_TRUE(InputArrives(received)) << "input does not arrive";
                }
                if (model.out)
                    ExpectOutputReachesTheDriver(midi);
                ExpectHoldersCalled(model.holderOpen, false);
                EXPECT_EQ(model.serviceOpen, service->IsOpen()) << "IsOpen";
                EXPECT_EQ(model.linkUp ? 1u : 0u, DriverMessageLinks()) << "driver message links at the driver";
                EXPECT_EQ(model.disables, DriverMessageRequests(ks::kDisable2)) << "disables (16) sent";
                EXPECT_EQ(model.closes, DriverMessageRequests(ks::kCloseLink2)) << "link closes (13) sent";
            }
            // Nothing is kept for a user that went: no listener, and no link
            // but one that direct MIDI opened for itself.
            EXPECT_TRUE(fKs.Listeners().empty()) << "listeners left at the driver";
            for (const ztm::KsLinkInfo& link : fKs.Links())
                EXPECT_EQ(ks::DriverMessageSet(), link.set) << "a link of direct MIDI's own set left";
            EXPECT_EQ(0, control.GetUseCount(kZtServiceDirectMidi));
            EXPECT_EQ(0, control.GetUseCount(kZtServiceDriverMessage));
        }
        EXPECT_TRUE(fKs.Links().empty());
    }

    ztm::UsbNodeSpec fSpec;
};

// One client of direct MIDI opens input, output, both or neither, closes
// them or not, and releases service 1; one holder of service 11 opens it
// with a listener, closes it or not, and releases it. In every interleaving
// of their steps, with a driver that keeps a file's client id on a second
// registration and with one that gives a new one (forgetting the old one's
// listeners), after every step: open input arrives, open output reaches the
// driver as 0x70002, the holder's listener is called while its Open stands
// and never after its close or release returned, the service reads open as
// the model says, the link is at the driver while a user has it and gone
// once a close or release put off for direct MIDI is completed, with the
// requests that close or release sends when direct MIDI is closed. At the
// end nothing is at the driver but a link that direct MIDI opened for
// itself.
TEST_F(ZtPellarControl2SharedLinkTest, EveryInterleavingOfAHolderAndDirectMidi)
{
    struct Directions {
        const char* name;
        bool in;
        bool out;
    };
    const Directions directions[] = {{"input", true, false}, {"output", false, true}, {"both", true, true}};
    std::vector<std::pair<std::string, std::vector<Step>>> midiRuns;
    std::vector<std::pair<bool, bool>> midiOpens;
    for (const Directions& d : directions)
        for (bool close : {true, false}) {
            std::vector<Step> steps = {Step::MidiAcquire, Step::MidiOpen};
            if (close)
                steps.push_back(Step::MidiClose);
            steps.push_back(Step::MidiRelease);
            midiRuns.push_back({d.name, steps});
            midiOpens.push_back({d.in, d.out});
        }
    midiRuns.push_back({"neither", {Step::MidiAcquire, Step::MidiRelease}});
    midiOpens.push_back({false, false});
    const std::vector<std::vector<Step>> holderRuns = {
        {Step::HolderAcquire, Step::HolderOpen, Step::HolderClose, Step::HolderRelease},
        {Step::HolderAcquire, Step::HolderOpen, Step::HolderRelease},
    };

    for (bool renew : {false, true}) {
        fKs.SetNewClientOnEachRegistration(renew);
        for (size_t m = 0; m < midiRuns.size(); ++m)
            for (const std::vector<Step>& holderRun : holderRuns) {
                std::vector<std::vector<Step>> orders;
                std::vector<Step> prefix;
                Interleave(midiRuns[m].second, 0, holderRun, 0, prefix, orders);
                for (const std::vector<Step>& order : orders) {
                    std::ostringstream name;
                    name << (renew ? "new client each registration" : "client id kept") << ", direct MIDI "
                         << midiRuns[m].first << ":";
                    for (Step step : order)
                        name << " " << StepName(step);
                    SCOPED_TRACE(name.str());
                    RunOrder(order, midiOpens[m].first, midiOpens[m].second);
                }
            }
    }
}

// Two holders of service 11 (two acquisitions, each Open with a listener
// of its own), direct MIDI's input open or closed. The first holder closes
// or releases 11: both holders' listeners are gone and the service reads
// closed to the second too, as when direct MIDI is closed and the link
// closes; direct MIDI keeps receiving over the link it keeps. The second
// holder's Open then works (its listener called, the first's not) without
// disturbing direct MIDI; its release leaves the link to direct MIDI until
// direct MIDI closes. Both driver choices.
TEST_F(ZtPellarControl2SharedLinkTest, TwoHoldersAndDirectMidi)
{
    for (bool renew : {false, true})
        for (bool midiIn : {true, false})
            for (bool firstReleases : {false, true}) {
                SCOPED_TRACE(::testing::Message() << (renew ? "new client each registration" : "client id kept")
                                                  << (midiIn ? ", direct MIDI input open" : ", direct MIDI closed")
                                                  << (firstReleases ? ", first releases" : ", first closes"));
                fKs.SetNewClientOnEachRegistration(renew);
                Received received;
                Control control(kProduct, 0);
                auto* service = ServiceOf(control);
                auto* midi = AcquireMidi(control);
                ASSERT_NE(nullptr, midi);
                if (midiIn) {
                    ASSERT_EQ(kZtDMOK, midi->OpenMidiIn(&Received::OnShort, &Received::OnSysex, &received));
                }
                auto* first = AcquireMessages(control);
                auto* second = AcquireMessages(control);
                ASSERT_NE(nullptr, first);
                ASSERT_EQ(first, second);
                ASSERT_EQ(kZtDMOK, first->Open(kListen[0]));
                gHolders[0].standing = true;
                ASSERT_EQ(kZtDMOK, second->Open(kListen[1]));
                gHolders[1].standing = true;
                ExpectHoldersCalled(true, true);
                if (midiIn) {
                    EXPECT_TRUE(InputArrives(received));
                }

                if (firstReleases)
                    control.ReleaseService(kZtServiceDriverMessage);
                else
                    EXPECT_EQ(kZtDMOK, first->Close());
                gHolders[0].standing = false;
                gHolders[1].standing = false;
                EXPECT_FALSE(service->IsOpen()) << "the second holder is not told";
                ExpectHoldersCalled(false, false);
                EXPECT_EQ(midiIn ? 1u : 0u, DriverMessageLinks());
                if (midiIn) {
                    EXPECT_TRUE(InputArrives(received));
                }

                ASSERT_EQ(kZtDMOK, second->Open(kListen[1]));
                gHolders[1].standing = true;
                EXPECT_TRUE(service->IsOpen());
                ExpectHoldersCalled(false, true);
                if (midiIn) {
                    EXPECT_TRUE(InputArrives(received));
                }

                control.ReleaseService(kZtServiceDriverMessage);
                gHolders[1].standing = false;
                if (!firstReleases)
                    control.ReleaseService(kZtServiceDriverMessage);
                ExpectHoldersCalled(false, false);
                EXPECT_EQ(midiIn ? 1u : 0u, DriverMessageLinks());
                if (midiIn) {
                    EXPECT_TRUE(InputArrives(received));
                    EXPECT_EQ(kZtDMOK, midi->CloseMidiIn());
                    EXPECT_EQ(0u, DriverMessageLinks()) << "the release put off is not completed";
                }
                control.ReleaseService(kZtServiceDirectMidi);
                EXPECT_TRUE(fKs.Listeners().empty());
            }
}

// An Open whose listener the driver refuses while direct MIDI is open
// fails and leaves the service closed to its holder; direct MIDI keeps
// receiving, the next Open works, and the link goes with direct MIDI's
// close once the holder has closed.
TEST_F(ZtPellarControl2SharedLinkTest, RefusedOpenWhileDirectMidiIsOpen)
{
    Received received;
    Control control(kProduct, 0);
    auto* service = ServiceOf(control);
    auto* midi = OpenMidi(control, received, false);
    ASSERT_NE(nullptr, midi);
    auto* messages = AcquireMessages(control);
    ASSERT_NE(nullptr, messages);
    fKs.InjectFault(ztm::KsFault::Refuse, ks::kPost, 1, ks::DriverMessageSet());
    EXPECT_EQ(kZtDMErrOpenFailed, messages->Open(kListen[0]));
    EXPECT_FALSE(service->IsOpen());
    ExpectHoldersCalled(false, false);
    EXPECT_TRUE(InputArrives(received));
    EXPECT_EQ(1u, DriverMessageLinks());

    ASSERT_EQ(kZtDMOK, messages->Open(kListen[0]));
    gHolders[0].standing = true;
    EXPECT_TRUE(service->IsOpen());
    ExpectHoldersCalled(true, false);
    EXPECT_EQ(kZtDMOK, messages->Close());
    gHolders[0].standing = false;
    EXPECT_TRUE(InputArrives(received));
    EXPECT_EQ(kZtDMOK, midi->CloseMidiIn());
    EXPECT_EQ(0u, DriverMessageLinks());
    control.ReleaseService(kZtServiceDriverMessage);
    control.ReleaseService(kZtServiceDirectMidi);
    EXPECT_TRUE(fKs.Listeners().empty());
}

// The device unplugged and plugged back while the controller stays (a
// service held across the replug): every open on a link set up before
// fails, saying so, and once the users let go, the next opens set up a new
// link that works. A holder alone: its Open on the dead link fails and the
// next Open works; a full close, release and reacquire works too. A holder
// with direct MIDI open: the holder's Open fails, direct MIDI's sends fail;
// when both let go, direct MIDI and the holder open again and work. Direct
// MIDI alone (its link kept across the replug, as the editor's own path
// keeps it): its sends fail; a holder's first Open fails and the next
// works, and direct MIDI then works again. Both driver choices.
TEST_F(ZtPellarControl2SharedLinkTest, UnplugAndReplug)
{
    for (bool renew : {false, true}) {
        fKs.SetNewClientOnEachRegistration(renew);
        SCOPED_TRACE(renew ? "new client each registration" : "client id kept");
        {
            SCOPED_TRACE("holder alone");
            Control control(kProduct, 0);
            auto* service = ServiceOf(control);
            auto* messages = AcquireMessages(control);
            ASSERT_NE(nullptr, messages);
            ASSERT_EQ(kZtDMOK, messages->Open(kListen[0]));
            gHolders[0].standing = true;
            ExpectHoldersCalled(true, false);
            Replug();
            gHolders[0].standing = false;
            EXPECT_EQ(kZtDMErrOpenFailed, messages->Open(kListen[0]));
            EXPECT_FALSE(service->IsOpen());
            ASSERT_EQ(kZtDMOK, messages->Open(kListen[0]));
            gHolders[0].standing = true;
            ExpectHoldersCalled(true, false);
            Replug();
            gHolders[0].standing = false;
            EXPECT_EQ(kZtDMOK, messages->Close());
            control.ReleaseService(kZtServiceDriverMessage);
            messages = AcquireMessages(control);
            ASSERT_EQ(kZtDMOK, messages->Open(kListen[0]));
            gHolders[0].standing = true;
            ExpectHoldersCalled(true, false);
            control.ReleaseService(kZtServiceDriverMessage);
            gHolders[0].standing = false;
            EXPECT_EQ(0u, DriverMessageLinks());
        }
        {
            SCOPED_TRACE("holder and direct MIDI");
            Received received;
            Control control(kProduct, 0);
            auto* service = ServiceOf(control);
            auto* midi = OpenMidi(control, received, true);
            ASSERT_NE(nullptr, midi);
            auto* messages = AcquireMessages(control);
            ASSERT_EQ(kZtDMOK, messages->Open(kListen[0]));
            Replug();
            EXPECT_EQ(kZtDMErrOpenFailed, messages->Open(kListen[0]));
            EXPECT_FALSE(service->IsOpen());
            EXPECT_EQ(kZtDMErrLinkNotFound, midi->SendMidi(kNote.data(), uint32_t(kNote.size())));
            control.ReleaseService(kZtServiceDriverMessage);
            midi->CloseMidiIn();  // Its own link's disable fails on the dead file; closed all the same.
            midi->CloseMidiOut();
            control.ReleaseService(kZtServiceDirectMidi);
            EXPECT_FALSE(service->HasLinkThread()) << "the dead link is kept";

            midi = AcquireMidi(control);
            ASSERT_EQ(kZtDMOK, midi->OpenMidiIn(&Received::OnShort, &Received::OnSysex, &received));
            ASSERT_EQ(kZtDMOK, midi->OpenMidiOut());
            EXPECT_TRUE(InputArrives(received));
            ExpectOutputReachesTheDriver(midi);
            messages = AcquireMessages(control);
            ASSERT_EQ(kZtDMOK, messages->Open(kListen[0]));
            gHolders[0].standing = true;
            ExpectHoldersCalled(true, false);
            EXPECT_TRUE(InputArrives(received));
            control.ReleaseService(kZtServiceDriverMessage);
            gHolders[0].standing = false;
            EXPECT_EQ(kZtDMOK, midi->CloseMidiIn());
            EXPECT_EQ(kZtDMOK, midi->CloseMidiOut());
            control.ReleaseService(kZtServiceDirectMidi);
            EXPECT_EQ(0u, DriverMessageLinks());
            EXPECT_TRUE(fKs.Listeners().empty());
        }
        {
            SCOPED_TRACE("direct MIDI alone");
            Received received;
            Control control(kProduct, 0);
            auto* midi = OpenMidi(control, received, true);
            ASSERT_NE(nullptr, midi);
            Replug();
            EXPECT_EQ(kZtDMErrLinkNotFound, midi->SendMidi(kNote.data(), uint32_t(kNote.size())));
            midi->CloseMidiIn();
            midi->CloseMidiOut();
            control.ReleaseService(kZtServiceDirectMidi);
            auto* messages = AcquireMessages(control);
            EXPECT_EQ(kZtDMErrOpenFailed, messages->Open(kListen[0]));
            ASSERT_EQ(kZtDMOK, messages->Open(kListen[0]));
            gHolders[0].standing = true;
            ExpectHoldersCalled(true, false);
            midi = AcquireMidi(control);
            ASSERT_EQ(kZtDMOK, midi->OpenMidiIn(&Received::OnShort, &Received::OnSysex, &received));
            EXPECT_TRUE(InputArrives(received));
            control.ReleaseService(kZtServiceDriverMessage);
            gHolders[0].standing = false;
            EXPECT_EQ(kZtDMOK, midi->CloseMidiIn());
            control.ReleaseService(kZtServiceDirectMidi);
            EXPECT_EQ(0u, DriverMessageLinks());
            EXPECT_TRUE(fKs.Listeners().empty());
        }
    }
}

// Direct MIDI's input, released while open and acquired again, opens after
// a refused enable and a holder's open and release of 11: an open that
// reports success has its listener at the driver and receives.
TEST_F(ZtPellarControl2SharedLinkTest, InputOpenedAgainAfterALetGoHasItsListener)
{
    Received received;
    Control control(kProduct, 0);
    auto* midi = OpenMidi(control, received, false);
    ASSERT_NE(nullptr, midi);
    control.ReleaseService(kZtServiceDirectMidi);
    midi = AcquireMidi(control);
    fKs.InjectFault(ztm::KsFault::Refuse, ks::kEnable, 1, ks::DirectMidiSet());
    EXPECT_EQ(kZtDMErrOpenFailed, midi->OpenMidiIn(&Received::OnShort, &Received::OnSysex, &received));
    auto* messages = AcquireMessages(control);
    ASSERT_EQ(kZtDMOK, messages->Open(kListen[0]));
    control.ReleaseService(kZtServiceDriverMessage);
    ASSERT_EQ(kZtDMOK, midi->OpenMidiIn(&Received::OnShort, &Received::OnSysex, &received));
    EXPECT_EQ(1u, DirectMidiListeners());
    EXPECT_TRUE(InputArrives(received));
    EXPECT_EQ(kZtDMOK, midi->CloseMidiIn());
    control.ReleaseService(kZtServiceDirectMidi);
}

// Direct MIDI's callbacks that close its input from inside the first call,
// on the driver message service's link thread.
struct ClosingCallbacks {
    ZtDirectMidiService* midi = nullptr;
    std::atomic<int> calls{0};
    std::atomic<uint32_t> result{1};
    ZtDMEvent closed;
    ClosingCallbacks() { closed.Create(false, 0, false); }
    void CloseOnce()
    {
        if (++calls == 1) {
            result = midi->CloseMidiIn();
            closed.Set();
        }
    }
    static void OnShort(uint32_t, void* context) { static_cast<ClosingCallbacks*>(context)->CloseOnce(); }
    static void OnSysex(const uint8_t*, uint32_t, void* context)
    {
        static_cast<ClosingCallbacks*>(context)->CloseOnce();
    }
};

// Direct MIDI's input, its only direction, closes on the link thread while
// the test's thread closes or releases 11: from direct MIDI's own callback
// racing the close or release (several rounds, so both come first), and
// from inside the holder's listener that the close or release waits for.
// The completion never waits for its own thread; the step that waited for
// the listener's call, or else the next step on the client's thread,
// closes the link, and nothing is left at the driver (ThreadSanitizer runs
// this suite too).
TEST_F(ZtPellarControl2SharedLinkTest, DirectMidiClosedOnTheLinkThreadWhile11IsLetGo)
{
    for (bool inHolderListener : {false, true})
        for (bool release : {false, true})
            for (int round = 0; round < (inHolderListener ? 1 : 10); ++round) {
                SCOPED_TRACE(::testing::Message()
                             << (inHolderListener ? "from the holder's listener" : "from direct MIDI's callback")
                             << (release ? ", 11 released" : ", 11 closed") << ", round " << round);
                ClosingCallbacks callbacks;
                Control control(kProduct, 0);
                auto* messages = AcquireMessages(control);
                ASSERT_NE(nullptr, messages);
                ASSERT_EQ(kZtDMOK, messages->Open(kListen[0]));
                gHolders[0].standing = true;
                callbacks.midi = AcquireMidi(control);
                ASSERT_NE(nullptr, callbacks.midi);
                ASSERT_EQ(kZtDMOK, callbacks.midi->OpenMidiIn(&ClosingCallbacks::OnShort, &ClosingCallbacks::OnSysex,
                                                              &callbacks));
                ZtDMEvent entered;
                entered.Create(false, 0, false);
                if (inHolderListener) {
                    gHolders[0].inside = [&] {
                        entered.Set();
                        // The close or release starts meanwhile and waits for
                        // this call.
                        std::this_thread::sleep_for(std::chrono::milliseconds(200));
                        callbacks.CloseOnce();
                    };
                    fKs.NotifyListeners(kProbe, {{1}}, 0);
                    ASSERT_TRUE(entered.Wait(kWaitMs));
                } else {
                    fKs.UnitSends({0xB0, 0x07, 0x64});
                }
                if (release)
                    control.ReleaseService(kZtServiceDriverMessage);
                else
                    EXPECT_EQ(kZtDMOK, messages->Close());
                gHolders[0].standing = false;
                ASSERT_TRUE(callbacks.closed.Wait(kWaitMs));
                EXPECT_EQ(kZtDMOK, callbacks.result.load());
                if (inHolderListener) {
                    EXPECT_EQ(0u, DriverMessageLinks()) << "the step that waited left the link";
                } else {
                    // The next step on the client's thread.
                    if (release)
                        control.ReleaseService(kZtServiceDirectMidi);
                    else
                        control.ReleaseService(kZtServiceDriverMessage);
                    EXPECT_EQ(0u, DriverMessageLinks());
                }
                EXPECT_TRUE(fKs.Listeners().empty());
                ExpectHoldersCalled(false, false);
                gHolders[0].inside = nullptr;
                if (!release || inHolderListener)
                    control.ReleaseService(kZtServiceDirectMidi);
                if (!release && inHolderListener)
                    control.ReleaseService(kZtServiceDriverMessage);
            }
}

}  // namespace
