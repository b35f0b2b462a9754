// ZtMIDIHWFamiliesJvmTest.cpp (host only): direct MIDI of the maker's
// devices on its kernel-streaming drivers, end to end through a real JVM
// with -Xcheck:jni, one product of each controller family: Java ->
// libTessamir -> device manager -> the family's controller -> its
// direct-MIDI service -> the simulated driver -> the device behind it,
// and back; hot plug through the device manager's monitor to the Java
// callback. Engines destroyed one after another while the device behind
// the port sends without pause. Then a hot-plug storm: an amp modeller
// plugged and unplugged a thousand times while a Java thread lists the
// devices and another receives on a port of a device that stays.
//
// Every case starts the bridge and stops it again. Run one by one each
// has its process; run together (ThreadSanitizer) they share one, whose
// direct-MIDI list keeps the entries of the cases before: entries are
// found by product and model id, never assumed at an index.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FreshMachine.h"
#include "JvmHarness.h"
#include "ZtHWJvmSupport.h"
#include "ztdevicedescription.h"
#include "ztdevicemgrbase.h"
#include "ztmachine/peers/KsAudioDriver.h"
#include "ztmachine/peers/Pci860Driver.h"
#include "ztmachine/peers/SimulatedGuitar.h"
#include "ztpellarcontrol.h"
#include "ztpellarcontrol2.h"
#include "ztravocontrol.h"
#include "ztravolivehrcontrol.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace ks = ztm::ks;

// Long enough never to end a wait that should end early.
const jint kNoEnd = 3600 * 1000;
const jint kAppId = 7;

// Where a port's MIDI goes on the device's driver.
enum class Peer {
    Unit,    // The device itself: driver messages to and from its unit.
    Guitar,  // The guitar behind the device: the guitar MIDI link.
    None,    // Nowhere: the port opens, but what is sent reaches nobody.
};

// One product of a controller family, as the device manager sees it.
struct FamilyRow {
    const char* family;  // The case's name.
    uint16_t productId;
    const char* deviceName;     // The device's description: its listed name and its driver's link name.
    const char* driverVersion;  // The driver's registry version; empty: none.
    uint32_t modelId;           // Of the listed description.
    bool (*hasController)(ZtDeviceControlBase*);
    ztm::GuidBytes (*linkSet)();  // The property set of the port's link.
    Peer peer;
    uint16_t peerFamily;  // The identity the peer answers with, and the
    uint16_t peerMember;  // family and member its maker messages name.
};

template <class Controller>
bool Is(ZtDeviceControlBase* controller)
{
    return dynamic_cast<Controller*>(controller) != nullptr;
}

const FamilyRow kFamilies[] = {
    // The older audio driver (below 2.0.8.9a): the port links to the
    // kernel-streaming filter, but the controller has no driver message
    // service, so nothing it sends goes out and nothing comes in.
    {"GuitarInterfaceOlderDriver", 0x4750, "Pellarin", "2.8.9.0", 0x80001, &Is<ZtPellarControl>, &ks::DirectMidiSet,
     Peer::None, 0x08, 0x01},
    // The kernel-streaming driver: MIDI as driver messages.
    {"GuitarInterface", 0x4141, "Zantro Kivel Two", "2.8.9.1", 0x80002, &Is<ZtPellarControl2>, &ks::DirectMidiSet,
     Peer::Unit, 0x08, 0x02},
    // The guitar behind an amp modeller (its second description).
    {"GuitarBehindModeller", 0x4642, "Zantro Test Bass Desk", "", 0x70000, &Is<ZtRavoLiveHrControl>, &ks::HarlixMidiSet,
     Peer::Guitar, 0x07, 0x05},
    // An amp modeller's own controller: MIDI as driver messages to the unit.
    {"AmpModeller", 0x4250, "Zantro Test Amp", "", 0x30006, &Is<ZtRavoControl>, &ks::DirectMidiSet, Peer::Unit, 0x03,
     0x06},
};

std::string RowName(const ::testing::TestParamInfo<FamilyRow>& info)
{
    return info.param.family;
}

ztm::UsbNodeSpec Spec(const FamilyRow& row)
{
    ztm::UsbNodeSpec spec;
    spec.productId = row.productId;
    spec.description = row.deviceName;
    spec.driverVersionValue = row.driverVersion;
    return spec;
}

// A maker message to the peer (sub id 0x21) and its answer.
Bytes MakerRequest(const FamilyRow& row)
{
    return {0xF0, 0x00, 0x01, 0x0C, uint8_t(row.peerFamily), uint8_t(row.peerMember), 0x21, 0x01, 0xF7};
}

Bytes MakerReply(const FamilyRow& row)
{
    return {0xF0, 0x00, 0x01, 0x0C, uint8_t(row.peerFamily), uint8_t(row.peerMember), 0x21, 0x10, 0x20, 0x30, 0xF7};
}

// A system-exclusive message of 1001 bytes to the peer: longer than one
// link message (512 bytes), and sent by the bridge in chunks.
Bytes LongMessage(const FamilyRow& row)
{
    Bytes big = {0xF0, 0x00, 0x01, 0x0C, uint8_t(row.peerFamily), uint8_t(row.peerMember), 0x40};
    while (big.size() < 1000)
        big.push_back(uint8_t(big.size() & 0x7F));
    big.push_back(0xF7);
    return big;
}

// The device's driver with the peer behind it, plugged.
class DeviceRig {
public:
    explicit DeviceRig(const FamilyRow& row) : fRow(row)
    {
        const ztm::MidiIdentity identity =
            ztm::MidiIdentity::Maker(row.peerFamily, row.peerMember, 0x20, '1', '0', '0');
        fPeer = std::make_shared<ztm::SimulatedGuitar>(identity);
        fPeer->SetReply(0x21, MakerReply(row));
        // A peer of the row's kind; the other side gets none. A row whose
        // port carries nothing has a unit attached, which hears nothing.
        if (row.peer == Peer::Guitar)
            fDriver.SetGuitar(fPeer);
        else
            fDriver.SetUnit(fPeer);
        Plug();
    }
    void Plug() { fDriver.Plug(Spec(fRow)); }
    void Unplug() { fDriver.Unplug(); }
    // Bytes as the peer sends them.
    void PeerSends(const Bytes& bytes)
    {
        if (fRow.peer == Peer::Guitar)
            fDriver.GuitarSends(bytes);
        else
            fDriver.UnitSends(bytes);
    }
    ztm::KsAudioDriver& Driver() { return fDriver; }
    ztm::SimulatedGuitar& PeerDevice() { return *fPeer; }
    uint32_t DetectedId() const { return uint32_t(fRow.peerFamily) << 16 | fRow.peerMember; }

private:
    const FamilyRow& fRow;
    ztm::KsAudioDriver fDriver;
    std::shared_ptr<ztm::SimulatedGuitar> fPeer;
};

// The bridge started over the machine the test set up, with an engine.
class BridgeRun {
public:
    BridgeRun()
    {
        zttest::LoadNativeLibrary(TESSAMIR_LIB);
        zttest::TakeJvmMessages();
        fNatives.InstallDeviceListener();
        fNatives.StaticInit(kAppId);
        fEngine = fNatives.Create();
    }
    ~BridgeRun()
    {
        fNatives.StaticDestroy();  // Deletes the engines too.
        // -Xcheck:jni reports misuse through the JVM's message hook.
        EXPECT_EQ(zttest::TakeJvmMessages().find("WARNING"), std::string::npos);
    }
    zthwtest::Natives& Natives() { return fNatives; }
    jint Engine() const { return fEngine; }

    // The indices of the listed entries of that product and model id (any
    // model id when anyModel) whose description has a controller.
    std::vector<jint> Entries(uint16_t productId, uint32_t modelId, bool anyModel = false)
    {
        const std::vector<jint> ids = fNatives.Ints("native_GetZtHWDeviceIDs");
        const std::vector<jint> models = fNatives.Ints("native_GetZtHWDeviceExpectedIDs");
        const std::vector<jint> flags = fNatives.Ints("native_GetZtHWDeviceProperties");
        std::vector<jint> out;
        for (size_t i = 0; i < ids.size() && i < models.size() && i < flags.size(); ++i)
            if (ids[i] == productId && (anyModel || uint32_t(models[i]) == modelId) && flags[i] == 1)
                out.push_back(jint(i));
        return out;
    }

    // The controllers of the manager's descriptions of that product and
    // model id.
    static std::vector<ZtDeviceControlBase*> Controllers(uint16_t productId, uint32_t modelId)
    {
        std::vector<ZtDeviceControlBase*> out;
        ZtDeviceMgrBase* manager = GetDeviceManager();
        for (uint32_t i = 0; manager && i < manager->GetDeviceCount(); ++i) {
            ZtDeviceDescription* d = manager->GetDevice(i);
            if (d && d->fProductId == productId && d->fModelId == modelId)
                out.push_back(d->GetController());
        }
        return out;
    }

private:
    zthwtest::Natives fNatives;
    jint fEngine = 0;
};

class ZtMIDIHWFamilies : public zttest::FreshMachineWithParam<FamilyRow> {
protected:
    // The links set up on the row's property set (a driver message
    // service keeps its own link open while its controller lives).
    std::vector<ztm::KsLinkInfo> PortLinks()
    {
        std::vector<ztm::KsLinkInfo> out;
        for (const ztm::KsLinkInfo& link : fDevice.Driver().Links())
            if (link.set == Row().linkSet())
                out.push_back(link);
        return out;
    }

    // The port at index, opened on the engine: one link set up on the
    // row's property set, enabled. Callers stop on its failure
    // (ASSERT_NO_FATAL_FAILURE): an exchange on a port that did not open
    // would wait for MIDI that never comes.
    void Open(jint index)
    {
        ASSERT_TRUE(fBridge->Natives().OpenZtHW(fBridge->Engine(), index));
        const auto links = PortLinks();
        ASSERT_EQ(links.size(), 1u);
        EXPECT_TRUE(links[0].enabled);
    }

    // Detection, a short message and a maker message both ways, and a long
    // system-exclusive message both ways; on a port that carries nothing,
    // none of it reaches either side.
    void Exchange()
    {
        zthwtest::Natives& natives = fBridge->Natives();
        const jint engine = fBridge->Engine();
        ztm::SimulatedGuitar& peer = fDevice.PeerDevice();
        const bool carries = Row().peer != Peer::None;
        bool got = false;

        const uint32_t requests = peer.IdentityRequestCount();
        const std::vector<jint> detected = natives.DetectedIDs(engine, kNoEnd);
        EXPECT_EQ(detected, carries ? std::vector<jint>({jint(fDevice.DetectedId())}) : std::vector<jint>());
        EXPECT_EQ(peer.IdentityRequestCount(), requests + (carries ? 1 : 0));

        peer.ClearMessages();
        natives.SendCC(engine, 0x07, 0x64);
        natives.SendSysex(engine, MakerRequest(Row()));
        if (carries) {
            EXPECT_EQ(natives.WaitForMIDI(engine, kNoEnd, &got), MakerReply(Row()));
            EXPECT_TRUE(got);
        }
        fDevice.PeerSends({0xB0, 0x07, 0x64});
        const Bytes big = LongMessage(Row());
        natives.SetSysexChunkSize(engine, 256);
        natives.SendSysex(engine, big);
        natives.SetSysexChunkSize(engine, 0);
        fDevice.PeerSends(big);
        if (carries) {
            EXPECT_EQ(natives.WaitForMIDI(engine, kNoEnd, &got), Bytes({0xB0, 0x07, 0x64}));
            EXPECT_EQ(natives.WaitForMIDI(engine, kNoEnd, &got), big);
        }
        std::vector<Bytes> heard;
        for (const ztm::MidiMessageRecord& m : peer.Messages())
            heard.push_back(m.bytes);
        EXPECT_EQ(heard,
                  carries ? std::vector<Bytes>({{0xB0, 0x07, 0x64}, MakerRequest(Row()), big}) : std::vector<Bytes>());
        fDevice.Driver().WaitUntilIdle(kNoEnd);
        natives.WaitForMIDI(engine, 0, &got);
        EXPECT_FALSE(got);
    }

    // The next count hot-plug notices, sorted.
    std::vector<std::vector<jint>> NextNotices(size_t count)
    {
        std::vector<std::vector<jint>> out;
        while (out.size() < count)
            out.push_back(fBridge->Natives().NextDeviceChange(kNoEnd));
        std::sort(out.begin(), out.end());
        return out;
    }
    static std::vector<std::vector<jint>> Notices(const std::vector<jint>& indices, jint flag)
    {
        std::vector<std::vector<jint>> out;
        for (jint index : indices)
            out.push_back({index, flag});
        std::sort(out.begin(), out.end());
        return out;
    }

    static const FamilyRow& Row() { return GetParam(); }

    // Before the bridge, so that it finds the device at start-up, and
    // after it, so that the device goes after the bridge let go of it.
    ztm::Pci860Driver fOlderDriver;  // The older audio driver is installed beside every device.
    DeviceRig fDevice{GetParam()};
    std::unique_ptr<BridgeRun> fBridge{new BridgeRun};
};

// Listed under the device's name with its product and model id and a
// controller of its family; opens on its link, detects the device behind
// it and exchanges MIDI both ways; unplugged, the Java callback hears
// (index, 0) and the port is closed; plugged again, (index, 1), and the
// port opens and works again.
TEST_P(ZtMIDIHWFamilies, ListedOpensDetectsExchangesAndSurvivesAReplug)
{
    const FamilyRow& row = Row();
    zthwtest::Natives& natives = fBridge->Natives();
    const std::vector<jint> entries = fBridge->Entries(row.productId, row.modelId);
    ASSERT_EQ(entries.size(), 1u);
    const jint index = entries[0];
    // Every entry of the device (a modeller's own description may be
    // listed beside the guitar behind it) hears its removal and arrival.
    const std::vector<jint> device = fBridge->Entries(row.productId, 0, true);
    EXPECT_EQ(natives.DeviceNames().at(size_t(index)), row.deviceName);
    const auto controllers = BridgeRun::Controllers(row.productId, row.modelId);
    ASSERT_EQ(controllers.size(), 1u);
    EXPECT_TRUE(row.hasController(controllers[0]));
    // Present at start-up: never reported through the callback.
    EXPECT_TRUE(natives.NextDeviceChange(0).empty());

    ASSERT_NO_FATAL_FAILURE(Open(index));
    Exchange();

    fDevice.Unplug();
    EXPECT_EQ(NextNotices(device.size()), Notices(device, 0));
    EXPECT_EQ(natives.Ints("native_GetZtHWDeviceProperties").at(size_t(index)), 0);
    EXPECT_TRUE(fDevice.Driver().Links().empty());

    fDevice.Plug();
    EXPECT_EQ(NextNotices(device.size()), Notices(device, 1));
    EXPECT_EQ(fBridge->Entries(row.productId, row.modelId), std::vector<jint>({index}));
    EXPECT_TRUE(row.hasController(BridgeRun::Controllers(row.productId, row.modelId).at(0)));
    EXPECT_TRUE(natives.NextDeviceChange(0).empty());
    ASSERT_NO_FATAL_FAILURE(Open(index));
    Exchange();
    natives.Close(fBridge->Engine());
    EXPECT_TRUE(PortLinks().empty());
}

INSTANTIATE_TEST_SUITE_P(Families, ZtMIDIHWFamilies, ::testing::ValuesIn(kFamilies), RowName);

// --- Engines destroyed while the device sends -----------------------------------

// The rows whose port carries input: through the driver message service's
// listener (guitar interface, amp modeller) or the guitar MIDI link.
const FamilyRow kSendingFamilies[] = {kFamilies[1], kFamilies[2], kFamilies[3]};

// At most so many engines, for at most so long (whichever ends first).
const int kDestroyCycles = 60;
const auto kDestroyRun = std::chrono::milliseconds(2500);
// Bound of the wait for the first message on a new engine.
const jint kFirstMessageMs = 10000;

// Short maker sysex blocks from the peer, numbered from n: as many as one
// delivery of the guitar link holds (508 bytes), so that the delivering
// thread is inside the bridge most of the time.
Bytes ShortBlocks(const FamilyRow& row, int n)
{
    Bytes out;
    for (int i = 0; i < 48; ++i, ++n) {
        const Bytes block = {0xF0, 0x00, 0x01, 0x0C, uint8_t(row.peerFamily), uint8_t(row.peerMember), 0x31,
                             uint8_t(n & 0x7F), 0xF7};
        out.insert(out.end(), block.begin(), block.end());
    }
    return out;
}

// The peer sending short sysex blocks without pause on a thread of its
// own, one delivery at a time (each written or dropped before the next),
// until destroyed.
class Sender {
public:
    explicit Sender(DeviceRig& device, const FamilyRow& row)
        : fThread([this, &device, &row] {
              for (int n = 0; !fStop.load(); n += 48) {
                  device.PeerSends(ShortBlocks(row, n));
                  device.Driver().WaitUntilIdle(kNoEnd);
              }
          })
    {
    }
    ~Sender()
    {
        fStop.store(true);
        fThread.join();
    }

private:
    std::atomic<bool> fStop{false};
    std::thread fThread;
};

class ZtMIDIHWDestroyWhileSending : public ZtMIDIHWFamilies {};

// Java creates an engine, opens it on the port, takes one message and
// destroys the engine, again and again, while the device sends short
// sysex blocks without pause; the last engine is still receiving when the
// bridge ends (native_StaticDestroy). Input that is being delivered when
// the ports close finishes before the engine's device I/O goes: nothing
// reaches freed memory (the sanitizers watch), and every engine receives.
TEST_P(ZtMIDIHWDestroyWhileSending, EnginesDestroyedWhileTheDeviceSendsSysex)
{
    const FamilyRow& row = Row();
    zthwtest::Natives& natives = fBridge->Natives();
    const std::vector<jint> entries = fBridge->Entries(row.productId, row.modelId);
    ASSERT_EQ(entries.size(), 1u);
    const jint index = entries[0];
    natives.Destroy(fBridge->Engine());  // The loop makes its own.

    Sender sender(fDevice, row);
    const auto start = std::chrono::steady_clock::now();
    for (int cycle = 0; cycle < kDestroyCycles && std::chrono::steady_clock::now() - start < kDestroyRun; ++cycle) {
        SCOPED_TRACE(::testing::Message() << "cycle " << cycle);
        const jint engine = natives.Create();
        ASSERT_TRUE(natives.OpenZtHW(engine, index));
        bool got = false;
        natives.WaitForMIDI(engine, kFirstMessageMs, &got);
        EXPECT_TRUE(got);
        natives.Destroy(engine);
    }
    const jint last = natives.Create();
    ASSERT_TRUE(natives.OpenZtHW(last, index));
    bool got = false;
    natives.WaitForMIDI(last, kFirstMessageMs, &got);
    EXPECT_TRUE(got);
    fBridge.reset();  // native_StaticDestroy deletes the receiving engine.
}

INSTANTIATE_TEST_SUITE_P(Families, ZtMIDIHWDestroyWhileSending, ::testing::ValuesIn(kSendingFamilies), RowName);

// --- Hot-plug storm ------------------------------------------------------------

// The Java side of the storm: zttest.DeviceListReader and zttest.MidiReceiver
// (tests/support/java), each running a thread of its own.
class JavaHelper {
public:
    JavaHelper(const char* className) : fEnv(zttest::Env())
    {
        fClass = static_cast<jclass>(fEnv->NewGlobalRef(zttest::FindClass(className)));
    }
    ~JavaHelper()
    {
        if (fReaderRunning)
            StopReader();  // A failed check left it running.
        if (fObject)
            fEnv->DeleteGlobalRef(fObject);
        fEnv->DeleteGlobalRef(fClass);
    }
    JavaHelper(const JavaHelper&) = delete;
    JavaHelper& operator=(const JavaHelper&) = delete;

    // DeviceListReader.start(steady).
    void StartReader(const std::vector<jint>& steady)
    {
        jintArray array = fEnv->NewIntArray(jsize(steady.size()));
        fEnv->SetIntArrayRegion(array, 0, jsize(steady.size()), steady.data());
        Keep(fEnv->CallStaticObjectMethod(fClass, StaticMethod("start", "([I)Lzttest/DeviceListReader;"), array));
        fEnv->DeleteLocalRef(array);
        fReaderRunning = fObject != nullptr;
    }
    // MidiReceiver.start(engine, endMarker).
    void StartReceiver(jint engine, const Bytes& endMarker)
    {
        jbyteArray array = ByteArray(endMarker);
        Keep(fEnv->CallStaticObjectMethod(fClass, StaticMethod("start", "(I[B)Lzttest/MidiReceiver;"), engine, array));
        fEnv->DeleteLocalRef(array);
    }
    jlong Passes() { return CallLong("passes", "()J"); }
    void AwaitPasses(jlong count)
    {
        fEnv->CallVoidMethod(fObject, Method("awaitPasses", "(J)V"), count);
        Check();
    }
    // DeviceListReader.stop(): the problems it found.
    std::vector<std::string> StopReader()
    {
        fReaderRunning = false;
        auto array =
            static_cast<jobjectArray>(fEnv->CallObjectMethod(fObject, Method("stop", "()[Ljava/lang/String;")));
        Check();
        return zttest::TakeStrings(fEnv, array);
    }
    // MidiReceiver.await(): what came before the end marker.
    std::vector<Bytes> AwaitReceived()
    {
        auto array = static_cast<jobjectArray>(fEnv->CallObjectMethod(fObject, Method("await", "()[[B")));
        Check();
        std::vector<Bytes> out;
        for (jsize i = 0; array && i < fEnv->GetArrayLength(array); ++i) {
            auto message = static_cast<jbyteArray>(fEnv->GetObjectArrayElement(array, i));
            Bytes bytes(size_t(fEnv->GetArrayLength(message)));
            if (!bytes.empty())
                fEnv->GetByteArrayRegion(message, 0, jsize(bytes.size()), reinterpret_cast<jbyte*>(bytes.data()));
            out.push_back(bytes);
            fEnv->DeleteLocalRef(message);
        }
        if (array)
            fEnv->DeleteLocalRef(array);
        return out;
    }

private:
    jmethodID StaticMethod(const char* name, const char* sig) { return fEnv->GetStaticMethodID(fClass, name, sig); }
    jmethodID Method(const char* name, const char* sig) { return fEnv->GetMethodID(fClass, name, sig); }
    void Keep(jobject local)
    {
        Check();
        ASSERT_NE(local, nullptr);
        fObject = fEnv->NewGlobalRef(local);
        fEnv->DeleteLocalRef(local);
    }
    jlong CallLong(const char* name, const char* sig)
    {
        const jlong value = fEnv->CallLongMethod(fObject, Method(name, sig));
        Check();
        return value;
    }
    jbyteArray ByteArray(const Bytes& bytes)
    {
        jbyteArray array = fEnv->NewByteArray(jsize(bytes.size()));
        fEnv->SetByteArrayRegion(array, 0, jsize(bytes.size()), reinterpret_cast<const jbyte*>(bytes.data()));
        return array;
    }
    void Check() { EXPECT_EQ(zttest::TakeException(fEnv), ""); }

    JNIEnv* fEnv;
    jclass fClass;
    jobject fObject = nullptr;
    bool fReaderRunning = false;
};

const uint16_t kStormProduct = 0x4650;
const int kStormCycles = 1000;
// Every so many cycles the storm lets the notices catch up and opens the
// modeller's port, which the next unplug closes while input arrives.
const int kCheckEvery = 100;

ztm::UsbNodeSpec StormModellerSpec()
{
    ztm::UsbNodeSpec spec;
    spec.productId = kStormProduct;
    spec.description = "Zantro Storm Modeller";
    return spec;
}

// The n-th message of the steady device's unit.
Bytes Numbered(int n)
{
    return {0xA0, uint8_t((n >> 7) & 0x7F), uint8_t(n & 0x7F)};
}

// A maker message from the guitar, numbered.
Bytes FromGuitar(int n)
{
    return {0xF0, 0x00, 0x01, 0x0C, 0x07, 0x05, 0x31, uint8_t((n >> 7) & 0x7F), uint8_t(n & 0x7F), 0xF7};
}

class ZtMIDIHWHotPlugStorm : public zttest::FreshMachine {
protected:
    ZtMIDIHWHotPlugStorm()
    {
        fModeller.SetGuitar(fGuitar);
        fModeller.Plug(StormModellerSpec());
        fBridge.reset(new BridgeRun);
    }

    // Polls notices until count were heard in all.
    void HearNotices(size_t count)
    {
        while (fNotices.size() < count) {
            const std::vector<jint> notice = fBridge->Natives().NextDeviceChange(kNoEnd);
            ASSERT_EQ(notice.size(), 2u);
            fNotices.push_back(notice);
        }
    }

    // A device that stays plugged (a guitar interface), with its port open
    // and receiving throughout.
    DeviceRig fSteady{kFamilies[1]};
    ztm::KsAudioDriver fModeller;
    std::shared_ptr<ztm::SimulatedGuitar> fGuitar = std::make_shared<ztm::SimulatedGuitar>();
    std::unique_ptr<BridgeRun> fBridge;
    std::vector<std::vector<jint>> fNotices;
};

// A thousand unplug/plug cycles of an amp modeller, as fast as they come,
// while a Java thread lists the devices without pause and another receives
// on the steady device's port; every hundred cycles the modeller's port is
// opened and receives, and the next unplug closes it. Every listing is
// consistent; each of the modeller's entries hears exactly its removals
// and arrivals, in order, and the steady device none; the steady port
// receives everything in order; afterwards the list is as before and the
// modeller's port works.
TEST_F(ZtMIDIHWHotPlugStorm, ThousandCyclesWhileAReaderListsAndAPortReceives)
{
    zthwtest::Natives& natives = fBridge->Natives();
    const std::vector<jint> stormed = fBridge->Entries(kStormProduct, 0, true);
    ASSERT_FALSE(stormed.empty());
    const std::vector<jint> guitarEntry = fBridge->Entries(kStormProduct, 0x70000);
    ASSERT_EQ(guitarEntry.size(), 1u);
    const FamilyRow& steadyRow = kFamilies[1];
    const std::vector<jint> steady = fBridge->Entries(steadyRow.productId, steadyRow.modelId);
    ASSERT_EQ(steady.size(), 1u);
    const std::vector<std::string> namesBefore = natives.DeviceNames();
    const std::vector<jint> idsBefore = natives.Ints("native_GetZtHWDeviceIDs");
    const std::vector<jint> modelsBefore = natives.Ints("native_GetZtHWDeviceExpectedIDs");

    const jint steadyEngine = fBridge->Engine();
    ASSERT_TRUE(natives.OpenZtHW(steadyEngine, steady[0]));
    const Bytes endMarker = {0xF0, 0x00, 0x01, 0x0C, 0x08, 0x02, 0x7F, 0xF7};
    JavaHelper receiver("zttest/MidiReceiver");
    receiver.StartReceiver(steadyEngine, endMarker);
    JavaHelper reader("zttest/DeviceListReader");
    reader.StartReader(steady);
    reader.AwaitPasses(1);
    const jint modellerEngine = natives.Create();

    for (int cycle = 0; cycle < kStormCycles; ++cycle) {
        fModeller.Unplug();
        fSteady.PeerSends(Numbered(cycle));
        fModeller.Plug(StormModellerSpec());
        if ((cycle + 1) % kCheckEvery != 0)
            continue;
        SCOPED_TRACE(::testing::Message() << "after cycle " << cycle);
        ASSERT_NO_FATAL_FAILURE(HearNotices(size_t(cycle + 1) * 2 * stormed.size()));
        reader.AwaitPasses(reader.Passes() + 1);
        // What the last open left unread goes; the port was closed since.
        bool got = true;
        while (got)
            natives.WaitForMIDI(modellerEngine, 0, &got);
        ASSERT_TRUE(natives.OpenZtHW(modellerEngine, guitarEntry[0]));
        fModeller.GuitarSends(FromGuitar(cycle));
        EXPECT_EQ(natives.WaitForMIDI(modellerEngine, kNoEnd, &got), FromGuitar(cycle));
        for (int n = 1; n <= 5; ++n)
            fModeller.GuitarSends(FromGuitar(cycle + n));
    }
    ASSERT_NO_FATAL_FAILURE(HearNotices(size_t(kStormCycles) * 2 * stormed.size()));
    fSteady.PeerSends(endMarker);

    // Each of the modeller's entries: removal, arrival, removal... and
    // nothing else was heard.
    for (jint index : stormed) {
        std::vector<jint> flags;
        for (const std::vector<jint>& notice : fNotices)
            if (notice[0] == index)
                flags.push_back(notice[1]);
        ASSERT_EQ(flags.size(), size_t(kStormCycles) * 2) << "entry " << index;
        for (size_t i = 0; i < flags.size(); ++i)
            ASSERT_EQ(flags[i], jint(i % 2)) << "entry " << index << ", notice " << i;
    }
    EXPECT_TRUE(natives.NextDeviceChange(0).empty());

    const std::vector<Bytes> received = receiver.AwaitReceived();
    ASSERT_EQ(received.size(), size_t(kStormCycles));
    for (int n = 0; n < kStormCycles; ++n)
        ASSERT_EQ(received[size_t(n)], Numbered(n)) << n;

    EXPECT_EQ(reader.StopReader(), std::vector<std::string>());
    EXPECT_EQ(natives.DeviceNames(), namesBefore);
    EXPECT_EQ(natives.Ints("native_GetZtHWDeviceIDs"), idsBefore);
    EXPECT_EQ(natives.Ints("native_GetZtHWDeviceExpectedIDs"), modelsBefore);
    EXPECT_EQ(fBridge->Entries(kStormProduct, 0, true), stormed);

    // The modeller's port after the storm: opens again, detects, receives
    // (once the last open, and what it left unread, are gone).
    fModeller.WaitUntilIdle(kNoEnd);
    natives.Close(modellerEngine);
    bool got = true;
    while (got)
        natives.WaitForMIDI(modellerEngine, 0, &got);
    ASSERT_TRUE(natives.OpenZtHW(modellerEngine, guitarEntry[0]));
    EXPECT_EQ(natives.DetectedIDs(modellerEngine, kNoEnd), std::vector<jint>({0x70005}));
    fModeller.GuitarSends(FromGuitar(kStormCycles));
    EXPECT_EQ(natives.WaitForMIDI(modellerEngine, kNoEnd, &got), FromGuitar(kStormCycles));
    natives.Close(modellerEngine);
    natives.Close(steadyEngine);
}

}  // namespace
