// KsControllerRig.h (host only): what the tests of the controllers on the
// maker's kernel-streaming driver share: a fixture with the simulated
// driver (not yet plugged), its device commands, requests and the debug
// output in view, a recorder for debug blocks, the order in which a
// controller builds its services, the teardown scenarios that every
// such controller must pass with its driver message service and direct
// MIDI in use, and the scenarios of the command layer's calls that run
// beside each other (downloads, writes, the look-up).
#pragma once

#include <gtest/gtest.h>

#include <ztmachine/DeviceTree.h>
#include <ztmachine/Machine.h>
#include <ztmachine/peers/KsAudioDriver.h>
#include <ztmachine/peers/SimulatedGuitar.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DeviceCommandRecords.h"
#include "FreshMachine.h"
#include "KsServiceRig.h"
#include "MidiReceived.h"
#include "ztasiosvcimpl.h"
#include "ztaudiocontrolbase.h"
#include "ztdevicecontrolbase.h"
#include "ztdeviceservices.h"
#include "ztsp_dmz.h"

namespace zttest {

// A controller with its service table in view.
template <class Control>
class ServiceEntries : public Control {
public:
    using Control::Control;
    ZtBaseService* Entry(uint32_t id) { return this->fServices[id]; }
};

class KsControllerTest : public FreshMachine {
protected:
    void SetUp() override
    {
        ztm::Machine::Get().ClearDebugOutput();
        sHeard = &fHeard;
    }
    void TearDown() override { sHeard = nullptr; }

    // Device commands as the driver took them: class and command (-1 any).
    std::vector<ztm::DeviceCommandRecord> Commands(int cls, int cmd = -1) { return CommandsOf(fScript, cls, cmd); }
    size_t Pings() { return Commands(0x01).size(); }
    // Parameter and data requests (I/O control 0x22200C) the driver took.
    std::vector<ztm::DeviceCommandRecord> Parameters()
    {
        std::vector<ztm::DeviceCommandRecord> out;
        for (const auto& r : fScript.Requests())
            if (r.code == ztm::devcmd::kIoctlParameter)
                out.push_back(r);
        return out;
    }
    // Requests the driver received on set, by message id (-1 any).
    std::vector<ztm::KsRequestRecord> KsRequests(const ztm::GuidBytes& set, int id = -1)
    {
        std::vector<ztm::KsRequestRecord> out;
        for (const auto& r : fKs.Requests())
            if (r.set == set && (id < 0 || r.id == uint32_t(id)))
                out.push_back(r);
        return out;
    }
    static std::string DebugOutput() { return ztm::Machine::Get().DebugOutput(); }
    // A debug-service callback that records into fHeard.
    static void OnDebugBlock(const uint8_t* data, uint32_t length)
    {
        if (sHeard)
            sHeard->Add(data, length);
    }

    // Releases in order: after each, the link's open count and the use
    // count left of the service released.
    struct ReleaseStep {
        uint32_t release;
        int32_t linkCount;
        int32_t usesLeft;
    };
    static void ExpectReleaseSteps(ZtAudioControlBase& control, const std::vector<ReleaseStep>& steps)
    {
        for (const ReleaseStep& step : steps) {
            SCOPED_TRACE(step.release);
            EXPECT_EQ(0u, control.ReleaseService(step.release));
            EXPECT_EQ(step.linkCount, control.GetLinkOpenCount());
            EXPECT_EQ(step.usesLeft, control.GetUseCount(step.release));
        }
    }

    // Direct MIDI through control with the unit plugged: an identity
    // request answered, a message from the unit received; its link on
    // directMidiSet; released afterwards.
    void ExpectDirectMidiBothWays(ZtDeviceControlBase& control, const ztm::GuidBytes& directMidiSet)
    {
        MidiReceived received;
        uint32_t code = 1;
        auto* midi = static_cast<ZtDirectMidiService*>(control.AcquireService(kZtServiceDirectMidi, &code));
        ASSERT_NE(nullptr, midi);
        ASSERT_EQ(kZtDMOK, midi->OpenMidiIn(&MidiReceived::OnShort, &MidiReceived::OnSysex, &received));
        ASSERT_EQ(kZtDMOK, midi->OpenMidiOut());
        const std::vector<uint8_t> identity = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
        ASSERT_EQ(kZtDMOK, midi->SendMidi(identity.data(), uint32_t(identity.size())));
        ASSERT_TRUE(received.WaitFor(1));
        fKs.UnitSends({0xB0, 0x07, 0x64});
        ASSERT_TRUE(received.WaitFor(2));
        {
            std::lock_guard<std::mutex> guard(received.lock);
            EXPECT_EQ(ztm::SimulatedGuitar::DefaultIdentity().Reply(), received.sysex.at(0));
            EXPECT_EQ(std::vector<uint32_t>{0xB0076400u}, received.shorts);
        }
        EXPECT_FALSE(KsRequests(directMidiSet, ztm::ks::kInitLink).empty());
        EXPECT_EQ(kZtDMOK, midi->CloseMidiIn());
        EXPECT_EQ(kZtDMOK, midi->CloseMidiOut());
        control.ReleaseService(kZtServiceDirectMidi);
        EXPECT_EQ(0, control.GetUseCount(kZtServiceDirectMidi));
    }

    // Meters, the signal-processing factory, ASIO settings and the debug
    // channel acquired through control and used against the driver; each
    // release closes what the use opened.
    void ExpectMetersFactoryAsioAndDebug(ZtDeviceControlBase& control)
    {
        uint32_t code = 1;
        // Meters.
        auto* meters = static_cast<ZtMeterSystemService*>(control.AcquireService(kZtServiceMeterSystem, &code));
        ASSERT_NE(nullptr, meters);
        ZtMeterEntry entry;
        EXPECT_EQ(kZtDMOK, meters->GetMeter(0, &entry));
        control.ReleaseService(kZtServiceMeterSystem);

        // Signal-processing factory: an instance created and used; the release
        // drops the handle, so the next creation looks the device up again.
        auto* factory = static_cast<ZtSPFactoryService*>(control.AcquireService(kZtServiceSPFactory, &code));
        ASSERT_NE(nullptr, factory);
        ZtSPFactorySubService* sub = nullptr;
        ASSERT_EQ(kZtDMOK, factory->Create(&sub));
        ASSERT_NE(nullptr, sub);
        uint32_t values[16] = {};
        values[1] = 100;
        EXPECT_EQ(kZtDMOK, sub->Create(values));
        ZtSP_DMZ* dmz = nullptr;
        ASSERT_EQ(kZtDMOK, sub->GetDMZ(&dmz));
        EXPECT_EQ(101u, dmz->GetValue(1));
        delete sub;
        control.ReleaseService(kZtServiceSPFactory);

        // ASIO settings.
        fKs.SetAsioDriverText("Zantro ASIO");
        auto* asio = static_cast<ZtASIOService*>(control.AcquireService(kZtServiceASIO, &code));
        ASSERT_NE(nullptr, asio);
        char asioText[kZtASIOTextBufferMin] = {0};
        EXPECT_EQ(kZtDMOK, asio->GetString(asioText, sizeof(asioText)));
        EXPECT_STREQ("Zantro ASIO", asioText);
        EXPECT_EQ(kZtDMOK, asio->SetFlag(1));
        EXPECT_TRUE(fKs.Asio().SwitchOn());
        control.ReleaseService(kZtServiceASIO);

        // Debug channel: blocks both ways; the release closes its link.
        auto* debug = static_cast<ZtDebugService*>(control.AcquireService(kZtServiceDebug, &code));
        ASSERT_NE(nullptr, debug);
        ASSERT_EQ(kZtDMOK, debug->Open(&OnDebugBlock));
        const uint8_t out[2] = {1, 2};
        EXPECT_EQ(kZtDMOK, debug->Send(out, sizeof(out)));
        EXPECT_EQ(1u, KsRequests(ztm::ks::DebugSet(), ztm::ks::kSend).size());
        fKs.SendDebugBlock({9, 8});
        ASSERT_TRUE(fHeard.WaitFor(1));
        EXPECT_EQ((std::vector<uint8_t>{9, 8}), fHeard.Blocks()[0]);
        control.ReleaseService(kZtServiceDebug);
        EXPECT_EQ(1u, KsRequests(ztm::ks::DebugSet(), ztm::ks::kCloseLink).size());
    }

    // Teardown closes the driver message service, whose link thread calls
    // direct MIDI's listener, before direct MIDI goes: the driver's last
    // request to that service comes before direct MIDI's first. make
    // returns a new controller for the plugged device.
    template <class Make>
    void ExpectDriverMessagesCloseBeforeDirectMidi(Make make)
    {
        fKs.SetUnit(std::make_shared<ztm::SimulatedGuitar>());
        MidiReceived received;
        {
            std::unique_ptr<ZtDeviceControlBase> control(make());
            auto* midi = static_cast<ZtDirectMidiService*>(control->AcquireService(kZtServiceDirectMidi, nullptr));
            ASSERT_NE(nullptr, midi);
            ASSERT_EQ(kZtDMOK, midi->OpenMidiIn(&MidiReceived::OnShort, &MidiReceived::OnSysex, &received));
            ASSERT_EQ(1u, fKs.Listeners().size());
            fKs.UnitSends({0x90, 0x40, 0x7F});
            ASSERT_TRUE(received.WaitFor(1));
            fKs.ClearRecords();
        }
        const auto requests = fKs.Requests();
        size_t lastDrvMsg = 0;
        size_t firstMidi = requests.size();
        for (size_t i = 0; i < requests.size(); ++i) {
            if (requests[i].set == ztm::ks::DriverMessageSet())
                lastDrvMsg = i;
            if (requests[i].set == ztm::ks::DirectMidiSet() && firstMidi == requests.size())
                firstMidi = i;
        }
        ASSERT_FALSE(KsRequests(ztm::ks::DriverMessageSet(), ztm::ks::kCloseLink2).empty());
        ASSERT_LT(firstMidi, requests.size());
        EXPECT_LT(lastDrvMsg, firstMidi);
        EXPECT_TRUE(fKs.Links().empty());
        EXPECT_TRUE(fKs.Listeners().empty());
    }

    // Teardown with every service in ids acquired (direct MIDI open both
    // ways, debug open) while the unit streams MIDI, meters and debug blocks
    // in: no call reaches a service that went (ASan, TSan). make returns a
    // new controller for the plugged device; after each round every link
    // and listener is gone, and afterEach () checks the rest.
    template <class Make, class AfterEach>
    void TeardownWithServicesInUse(Make make, const std::vector<uint32_t>& ids, AfterEach afterEach)
    {
        fKs.SetUnit(std::make_shared<ztm::SimulatedGuitar>());
        for (int round = 0; round < 5; ++round) {
            SCOPED_TRACE(round);
            ztm::Machine::Get().ClearDebugOutput();
            MidiReceived received;
            std::atomic<bool> stop(false);
            std::thread feeder;
            {
                std::unique_ptr<ZtDeviceControlBase> control(make());
                for (uint32_t id : ids)
                    ASSERT_NE(nullptr, control->AcquireService(id, nullptr)) << id;
                auto* midi = static_cast<ZtDirectMidiService*>(control->AcquireService(kZtServiceDirectMidi, nullptr));
                ASSERT_NE(nullptr, midi);
                ASSERT_EQ(kZtDMOK, midi->OpenMidiIn(&MidiReceived::OnShort, &MidiReceived::OnSysex, &received));
                ASSERT_EQ(kZtDMOK, midi->OpenMidiOut());
                auto* debug = static_cast<ZtDebugService*>(control->AcquireService(kZtServiceDebug, nullptr));
                ASSERT_NE(nullptr, debug);
                ASSERT_EQ(kZtDMOK, debug->Open(&OnDebugBlock));
                fKs.UnitSends({0x90, 0x40, 0x7F});
                ASSERT_TRUE(received.WaitFor(1));
                feeder = std::thread([&] {
                    while (!stop.load()) {
                        fKs.UnitSends({0x90, 0x40, 0x7F});
                        fKs.SendMeters({{1, -3.0f}});
                        fKs.SendDebugBlock({1});
                    }
                });
            }
            stop.store(true);
            feeder.join();
            EXPECT_TRUE(fKs.Links().empty());
            EXPECT_TRUE(fKs.Listeners().empty());
            afterEach();
        }
    }

    // The order in which make (returning a new ServiceEntries controller)
    // builds the services in ids, as their devices' look-ups tell it. Each
    // service looks its device up by name when it is built and keeps the
    // path it found: here each look-up by name is answered by the next of
    // several drivers plugged under name (product productId), the others
    // unplugged meanwhile. Once the controller is built every driver is
    // back; each service sends a request on its own property set, and the
    // driver that takes it tells which look-up was the service's. Ids are
    // returned by look-up, a service whose requests reached no driver, or
    // more than one, last (and failing).
    template <class Make>
    std::vector<uint32_t> ServiceBuildOrder(const std::string& name, uint16_t productId, Make make,
                                            const std::vector<uint32_t>& ids)
    {
        const size_t kDrivers = 12;  // More than any controller looks up.
        ztm::UsbNodeSpec spec;
        spec.productId = productId;
        spec.description = name;
        std::vector<std::unique_ptr<ztm::KsAudioDriver>> drivers;
        for (size_t i = 0; i < kDrivers; ++i) {
            drivers.push_back(std::make_unique<ztm::KsAudioDriver>());
            drivers.back()->Plug(spec);
        }
        size_t lookups = 0;
        ztm::DeviceTree::Get().SetSnapshotHook(
            [&](const ztm::GuidBytes& classGuid, const std::string& enumerator, uint32_t) {
                if (classGuid != ztm::ks::AudioCategory() || !enumerator.empty())
                    return;
                const size_t present = std::min(lookups++, kDrivers - 1);
                for (size_t i = 0; i < kDrivers; ++i)
                    if (i != present && drivers[i]->IsPlugged())
                        drivers[i]->Unplug();
                if (!drivers[present]->IsPlugged())
                    drivers[present]->Plug(spec);
            });
        auto control = make();
        ztm::DeviceTree::Get().SetSnapshotHook(nullptr);
        for (auto& driver : drivers)
            if (!driver->IsPlugged())
                driver->Plug(spec);

        // Each service's request, on the sets that are its own; what a use
        // leaves to undo after its requests are counted.
        using Undo = std::function<void()>;
        struct Use {
            uint32_t id;
            std::vector<ztm::GuidBytes> sets;
            std::function<Undo(ZtBaseService*)> use;
        };
        const Use uses[] = {
            {kZtServiceSelvo, {ztm::ks::DeviceCommandSet()},
             [](ZtBaseService* service) {
                 uint8_t data[1] = {0};
                 uint32_t length = 1;
                 static_cast<ZtSelvoService*>(service)->Read(0x2000, data, &length);
                 return Undo();
             }},
            {kZtServiceDriverMessage, {ztm::ks::DriverMessageSet()},
             [](ZtBaseService* service) {
                 static_cast<ZtDriverMessageService*>(service)->Ping();
                 return Undo();
             }},
            {kZtServiceDirectMidi, {ztm::ks::DirectMidiSet(), ztm::ks::DirectMidiAltSet(), ztm::ks::HarlixMidiSet()},
             [](ZtBaseService* service) {
                 auto* midi = static_cast<ZtDirectMidiService*>(service);
                 midi->OpenMidiOut();
                 return Undo([midi] { midi->CloseMidiOut(); });
             }},
            {kZtServiceDebug, {ztm::ks::DebugSet()},
             [](ZtBaseService* service) {
                 auto* debug = static_cast<ZtDebugService*>(service);
                 debug->Open(&OnDebugBlock);
                 return Undo([debug] { debug->Close(); });
             }},
            {kZtServiceMeterSystem, {ztm::ks::MeterSet()},
             [&control](ZtBaseService*) {
                 if (!control->AcquireService(kZtServiceMeterSystem, nullptr))
                     return Undo();
                 return Undo([&control] { control->ReleaseService(kZtServiceMeterSystem); });
             }},
            {kZtServiceASIO, {ztm::ks::AsioSet()},
             [](ZtBaseService* service) {
                 char text[kZtASIOTextBufferMin] = {0};
                 static_cast<ZtASIOService*>(service)->GetString(text, sizeof(text));
                 return Undo();
             }},
            {kZtServiceSPFactory, {ztm::ks::SPFactorySet()},
             [](ZtBaseService* service) {
                 // The instance looks the device up for itself.
                 ZtSPFactorySubService* sub = nullptr;
                 static_cast<ZtSPFactoryService*>(service)->Create(&sub);
                 return Undo([sub] { delete sub; });
             }},
        };
        std::vector<std::pair<size_t, uint32_t>> found;  // Look-up, id.
        for (uint32_t id : ids) {
            SCOPED_TRACE(::testing::Message() << "service " << id);
            const Use* use = nullptr;
            for (const Use& u : uses)
                if (u.id == id)
                    use = &u;
            ZtBaseService* service = control->Entry(id);
            if (!use || !service) {
                ADD_FAILURE() << "no such service";
                found.push_back({kDrivers, id});
                continue;
            }
            for (auto& driver : drivers)
                driver->ClearRecords();
            const Undo undo = use->use(service);
            std::vector<size_t> reached;
            for (size_t i = 0; i < kDrivers; ++i)
                for (const ztm::KsRequestRecord& r : drivers[i]->Requests())
                    if (std::find(use->sets.begin(), use->sets.end(), r.set) != use->sets.end()) {
                        reached.push_back(i);
                        break;
                    }
            if (undo)
                undo();
            EXPECT_EQ(1u, reached.size()) << "drivers its requests reached";
            found.push_back({reached.size() == 1 ? reached[0] : kDrivers, id});
        }
        control.reset();
        std::stable_sort(found.begin(), found.end(),
                         [](const std::pair<size_t, uint32_t>& a, const std::pair<size_t, uint32_t>& b) {
                             return a.first < b.first;
                         });
        std::vector<uint32_t> order;
        for (size_t i = 0; i < found.size(); ++i) {
            if (i > 0 && found[i].first == found[i - 1].first && found[i].first < kDrivers)
                ADD_FAILURE() << "services " << found[i - 1].second << " and " << found[i].second
                              << " found their device in one look-up";
            order.push_back(found[i].second);
        }
        return order;
    }

    // Large exchanges of the command layer one at a time, with a call held
    // in the driver. A download under way: a write to the signal processor
    // (sp, when the controller has one) returns 0 without a request, and a
    // second download waits for it; a write under way: a download waits
    // for it. In one size and with buffers that must grow, each gets
    // exactly the driver's answer, and the write's request and status are
    // its own.
    void ExpectLargeExchangesOneAtATime(ZtPLAudioService& audio, ZtSPService* sp)
    {
        using Bytes = std::vector<uint8_t>;
        const uint32_t kCmd = ztm::devcmd::kIoctlCommand;
        const uint32_t kParam = ztm::devcmd::kIoctlParameter;
        const uint32_t kStatus = 0x77;
        const Bytes first = PatternBytes(40000, 1);
        const Bytes second = PatternBytes(40000, 2);
        const Bytes parameter = {0x04, 0x00, 0x03, 0x10, 5, 0, 0, 0};  // {0x10030004, 5}.
        for (const LargeExchangeSizes& row : kLargeExchangeSizes) {
            SCOPED_TRACE(row.name);
            fScript.ClearAnswers();
            fScript.ClearRecords();
            fScript.SetAnswer(kCmd, 0x0A, 0xA7, ztm::DeviceCommandAnswer().Bytes(0, second));
            fScript.SetAnswer(kCmd, 0x0A, 0xA7, ztm::DeviceCommandAnswer().Bytes(0, first), 1);
            fScript.SetAnswer(kParam, -1, -1, ztm::DeviceCommandAnswer().Word(0, kStatus));
            fScript.HoldRequests(kCmd, 0x0A, 0xA7);
            Bytes a(row.first, 0xEE);
            Bytes b(row.second, 0xEE);
            uint32_t aResult = 1;
            uint32_t bResult = 1;
            const uint32_t blocked = ZtDMCriticalSection::GetBlockedEnterCount();
            std::thread one([&] { aResult = audio.DownloadData(a.data(), row.first); });
            const bool held = fScript.WaitForHeld(1, kHoldWaitMs);
            if (sp) {
                const uint8_t data[3] = {1, 2, 3};
                EXPECT_EQ(0u, sp->WriteSPValues(0x10030004, 5));
                EXPECT_EQ(0u, sp->WriteSPData(data, sizeof(data)));
            }
            std::thread two([&] { bResult = audio.DownloadData(b.data(), row.second); });
            const bool waited = WaitForBlockedEnters(blocked + 1, kHoldWaitMs);
            fScript.ReleaseHeld();
            one.join();
            two.join();
            EXPECT_TRUE(held);
            EXPECT_TRUE(waited);
            EXPECT_EQ(kZtDMOK, aResult);
            EXPECT_EQ(kZtDMOK, bResult);
            EXPECT_EQ(a, Bytes(first.begin(), first.begin() + row.first));
            EXPECT_EQ(b, Bytes(second.begin(), second.begin() + row.second));
            EXPECT_TRUE(Parameters().empty());
            if (!sp)
                continue;

            // The write under way, a download begun.
            fScript.ClearRecords();
            fScript.HoldRequests(kParam, -1, -1);
            const uint32_t blockedNow = ZtDMCriticalSection::GetBlockedEnterCount();
            uint32_t status = 0;
            std::thread write([&] { status = sp->WriteSPValues(0x10030004, 5); });
            const bool writeHeld = fScript.WaitForHeld(1, kHoldWaitMs);
            std::fill(b.begin(), b.end(), 0xEE);
            std::thread three([&] { bResult = audio.DownloadData(b.data(), row.second); });
            const bool downloadWaited = WaitForBlockedEnters(blockedNow + 1, kHoldWaitMs);
            fScript.ReleaseHeld();
            write.join();
            three.join();
            EXPECT_TRUE(writeHeld);
            EXPECT_TRUE(downloadWaited);
            EXPECT_EQ(kStatus, status);
            const auto parameters = Parameters();
            ASSERT_EQ(1u, parameters.size());
            EXPECT_EQ(parameter, parameters[0].input);
            EXPECT_EQ(kZtDMOK, bResult);
            EXPECT_EQ(b, Bytes(second.begin(), second.begin() + row.second));
        }
        fScript.ClearAnswers();
    }

    // Downloads of sizes that grow and shrink on two threads and, with sp,
    // writes to the signal processor on a third: every download returns
    // exactly the driver's bytes, every write 0 (during a download) or the
    // driver's status, and the driver takes only the writes' own requests.
    void ExpectDownloadsBesideWritesAndDownloads(ZtPLAudioService& audio, ZtSPService* sp)
    {
        using Bytes = std::vector<uint8_t>;
        const uint32_t kStatus = 0x77;
        const Bytes image = PatternBytes(40000, 3);
        const Bytes parameter = {0x04, 0x00, 0x03, 0x10, 5, 0, 0, 0};
        const Bytes data = {1, 2, 3};
        fScript.ClearAnswers();
        fScript.SetAnswer(ztm::devcmd::kIoctlCommand, 0x0A, 0xA7, ztm::DeviceCommandAnswer().Bytes(0, image));
        fScript.SetAnswer(ztm::devcmd::kIoctlParameter, -1, -1, ztm::DeviceCommandAnswer().Word(0, kStatus));
        const uint32_t sizes[] = {100, 600, 5000, 300, 20000, 513, 40000, 8};
        const size_t kSizes = sizeof(sizes) / sizeof(sizes[0]);
        const int kRounds = 20;
        std::atomic<int> wrongDownloads(0);
        std::atomic<int> wrongWrites(0);
        auto downloads = [&](size_t start) {
            for (int round = 0; round < kRounds; ++round)
                for (size_t i = 0; i < kSizes; ++i) {
                    const uint32_t size = sizes[(start + i) % kSizes];
                    Bytes out(size, 0xEE);
                    if (audio.DownloadData(out.data(), size) != kZtDMOK ||
                        !std::equal(out.begin(), out.end(), image.begin()))
                        ++wrongDownloads;
                }
        };
        std::thread one(downloads, 0);
        std::thread two(downloads, 3);
        std::thread writes;
        if (sp)
            writes = std::thread([&] {
                for (int i = 0; i < kRounds * int(kSizes); ++i) {
                    const uint32_t value = sp->WriteSPValues(0x10030004, 5);
                    const uint32_t block = sp->WriteSPData(data.data(), uint32_t(data.size()));
                    if ((value != 0 && value != kStatus) || (block != 0 && block != kStatus))
                        ++wrongWrites;
                }
            });
        one.join();
        two.join();
        if (writes.joinable())
            writes.join();
        EXPECT_EQ(0, wrongDownloads.load());
        EXPECT_EQ(0, wrongWrites.load());
        for (const auto& r : Parameters())
            EXPECT_TRUE(r.input == parameter || r.input == data);
        fScript.ClearAnswers();
    }

    // The command layer's look-up while the link opens and closes (through
    // acquisitions and releases of service 2) on one thread and the
    // operations that run without the link lock, the driver load and,
    // where the controller has them, the kernel-event blocks, on another:
    // every call is answered. Then a release that closes the link while
    // the driver load is under way returns without waiting for it, and the
    // load is the driver's.
    void ExpectLookUpSafeBesideOpenAndClose(ZtAudioControlBase& control, ZtKEvService* events)
    {
        fScript.SetAnswer(ztm::devcmd::kIoctlCommand, 3, 0xA8,
                          ztm::DeviceCommandAnswer().Word(4, 300).Word(8, 100).Word(12, 1).Returned(64));
        // Opened once first: until then the layer looks for its default
        // link name, which no device has.
        ASSERT_NE(nullptr, control.AcquireService(kZtServicePLAudio, nullptr));
        control.ReleaseService(kZtServicePLAudio);
        std::atomic<int> failures(0);
        std::thread opener([&] {
            for (int i = 0; i < 50; ++i) {
                if (!control.AcquireService(kZtServicePLAudio, nullptr))
                    ++failures;
                control.ReleaseService(kZtServicePLAudio);
            }
        });
        std::thread user([&] {
            for (int i = 0; i < 50; ++i) {
                float load = -1.0f;
                if (control.GetDriverLoad(&load) != kZtDMOK || load != 25.0f)
                    ++failures;
                uint32_t block[kZtCmdEventBlockSize / 4] = {0};
                if (events &&
                    (events->SetEventBlock22(1, block) != kZtDMOK || events->GetEventBlock20(1, block) != kZtDMOK))
                    ++failures;
            }
        });
        opener.join();
        user.join();
        EXPECT_EQ(0, failures.load());
        EXPECT_EQ(0, control.GetLinkOpenCount());

        ASSERT_NE(nullptr, control.AcquireService(kZtServicePLAudio, nullptr));
        fScript.HoldRequests(ztm::devcmd::kIoctlCommand, 3, 0xA8);
        float load = -1.0f;
        uint32_t result = 1;
        std::thread query([&] { result = control.GetDriverLoad(&load); });
        const bool held = fScript.WaitForHeld(1, kHoldWaitMs);
        auto release = std::async(std::launch::async, [&] { control.ReleaseService(kZtServicePLAudio); });
        const bool released = release.wait_for(std::chrono::milliseconds(kHoldWaitMs)) == std::future_status::ready;
        fScript.ReleaseHeld();
        query.join();
        release.wait();
        EXPECT_TRUE(held);
        EXPECT_TRUE(released);
        EXPECT_EQ(kZtDMOK, result);
        EXPECT_EQ(25.0f, load);
        EXPECT_EQ(0, control.GetLinkOpenCount());
        fScript.ClearAnswers();
    }

    ztm::KsAudioDriver fKs;
    ztm::DeviceCommandScript& fScript = fKs.Commands();
    DebugHeard fHeard;

private:
    static inline DebugHeard* sHeard = nullptr;
};

}  // namespace zttest
