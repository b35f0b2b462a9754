// ZtOrcadineControlTest.cpp (host only): the guitar's USB interface
// controller and its two services against the real ztoc driver on the
// simulated kernel: register access (argument table, absent device, driver
// failure, two interfaces kept apart), direct MIDI through the simulated
// guitar behind the interface, and the input teardown in every state
// (reader blocked, racing its first read, device pulled).
#include <windows.h>

#include <ztcontrollerfactory.h>
#include <ztdevicedescription.h>
#include <ztdmresults.h>
#include <ztocdirectmidiserviceimpl.h>
#include <ztocselvosvcimpl.h>
#include <ztorcadinecontrol.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZtOCUserRig.h"
#include "ztmachine/usb/UsbDevice.h"
#include "ztmachine/peers/GuitarUsbInterface.h"
#include "ztmachine/peers/SimulatedGuitar.h"
#include "ztmachine/peers/GuitarLink.h"
#include "ztmachine/Kernel.h"
#include "ztmachine/Machine.h"
#include "FreshMachine.h"

namespace {

using Bytes = std::vector<uint8_t>;

using ztoctest::UsbDevicePath;  // As a description keeps it.

size_t VendorRequests(const std::shared_ptr<ztm::UsbDevice>& device)
{
    size_t n = 0;
    for (const auto& e : device->WireLog())
        if (e.kind == ztm::UsbWireEntry::Kind::Control && e.setup.bRequest == 0x67)
            ++n;
    return n;
}

size_t OutTransfers(const std::shared_ptr<ztm::UsbDevice>& device)
{
    size_t n = 0;
    for (const auto& e : device->WireLog())
        if (e.kind == ztm::UsbWireEntry::Kind::Out)
            ++n;
    return n;
}

// Polls pred for up to 10 s (state that has no event to wait on).
bool Eventually(const std::function<bool()>& pred)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// What the direct-MIDI callbacks delivered, with a wait for a count.
struct Received {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<uint32_t> shorts;
    std::vector<Bytes> sysex;

    static void OnShort(uint32_t packed, void* context)
    {
        auto* self = static_cast<Received*>(context);
        std::lock_guard<std::mutex> hold(self->lock);
        self->shorts.push_back(packed);
        self->changed.notify_all();
    }
    static void OnSysex(const uint8_t* data, uint32_t length, void* context)
    {
        auto* self = static_cast<Received*>(context);
        std::lock_guard<std::mutex> hold(self->lock);
        self->sysex.emplace_back(data, data + length);
        self->changed.notify_all();
    }
    bool WaitForSysex(size_t count)
    {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::seconds(10), [&] { return sysex.size() >= count; });
    }
    bool WaitForShorts(size_t count)
    {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::seconds(10), [&] { return shorts.size() >= count; });
    }
};

class ZtOrcadineControlTest : public zttest::FreshMachine {
protected:
    void SetUp() override
    {
        usb = ztoctest::PlugForUserMode();
        ASSERT_TRUE(usb);
        path = UsbDevicePath(usb);
        ASSERT_FALSE(path.empty());
    }
    void TearDown() override { EXPECT_EQ(ztm::Kernel::Get().Violations(), 0u); }

    std::shared_ptr<ztm::GuitarUsbInterface> usb;
    std::string path;
};

TEST_F(ZtOrcadineControlTest, FactoryMakesTheControllerForTheInterface)
{
    ZtDeviceDescription d;
    d.fVendorId = 0x0E41;
    d.fProductId = 0x534D;
    d.SetDevicePath(path.c_str());
    ASSERT_TRUE(CreateDeviceController(&d, 1));
    ASSERT_TRUE(d.HasController());
    EXPECT_TRUE(d.IsServiceSupported(kZtServiceSelvo));
    EXPECT_TRUE(d.IsServiceSupported(kZtServiceDirectMidi));
    EXPECT_FALSE(d.IsServiceSupported(kZtServicePLAudio));

    uint32_t result = 1;
    auto* selvo = dynamic_cast<ZtSelvoService*>(d.AcquireService(kZtServiceSelvo, &result));
    ASSERT_NE(selvo, nullptr);
    EXPECT_EQ(result, 0u);
    usb->SetRegisters(0xFF00, {0x3B, 0x12});
    uint16_t version = 0;
    EXPECT_EQ(selvo->GetFirmwareVersion(&version), 0u);
    const uint8_t expected[2] = {0x3B, 0x12};  // Byte for byte as they arrive.
    EXPECT_EQ(std::memcmp(&version, expected, 2), 0);
    EXPECT_EQ(d.ReleaseService(kZtServiceSelvo), 0u);
    EXPECT_NE(dynamic_cast<ZtDirectMidiService*>(d.AcquireService(kZtServiceDirectMidi, &result)), nullptr);
    EXPECT_EQ(d.ReleaseService(kZtServiceDirectMidi), 0u);
}

// Reads and writes, by the length asked for; a refused request reaches no
// wire.
TEST_F(ZtOrcadineControlTest, RegisterService_ArgumentTable)
{
    ZtOCSelvoSvcImpl selvo(path.c_str());
    usb->SetRegisters(0xFF10, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    struct Case {
        const char* name;
        bool write;
        uint32_t length;
        bool nullBuffer;
        bool nullLength;
        uint32_t result;
        bool request;
    };
    const Case cases[] = {
        {"read 0 bytes", false, 0, false, false, 0, false},
        {"read 8 bytes", false, 8, false, false, 0, true},
        {"read 9 bytes", false, 9, false, false, kZtDMErrBadArgument, false},
        {"read into null", false, 2, true, false, kZtDMErrBadArgument, false},
        {"read null length", false, 2, false, true, kZtDMErrBadArgument, false},
        {"write 0 bytes", true, 0, false, false, 0, false},
        {"write 8 bytes", true, 8, false, false, 0, true},
        {"write 9 bytes", true, 9, false, false, kZtDMErrBadArgument, false},
        {"write from null", true, 2, true, false, kZtDMErrBadArgument, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        usb->ClearWireLog();
        uint8_t buffer[16];
        for (int i = 0; i < 16; ++i)
            buffer[i] = uint8_t(0xA0 + i);
        uint32_t length = c.length;
        const uint32_t r = c.write
                               ? selvo.Write(0xFF10, c.nullBuffer ? nullptr : buffer, c.nullLength ? nullptr : &length)
                               : selvo.Read(0xFF10, c.nullBuffer ? nullptr : buffer, c.nullLength ? nullptr : &length);
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(VendorRequests(usb) != 0, c.request);
        if (c.request && !c.write) {
            EXPECT_EQ(Bytes(buffer, buffer + 8), Bytes({1, 2, 3, 4, 5, 6, 7, 8}));
        }
        if (c.request && c.write) {
            EXPECT_EQ(usb->Registers(0xFF10, 9), Bytes({0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 9}));
            usb->SetRegisters(0xFF10, {1, 2, 3, 4, 5, 6, 7, 8, 9});
        }
        if (!c.request && !c.write && !c.nullBuffer) {
            EXPECT_EQ(buffer[0], 0xA0);  // Untouched.
        }
    }
}

// No interface, or the driver failing the request: the codes callers map.
TEST_F(ZtOrcadineControlTest, RegisterService_AbsentDeviceAndDriverFailure)
{
    ZtOCSelvoSvcImpl selvo(path.c_str());
    uint8_t buffer[8] = {0};
    uint32_t length = 1;

    usb->FailNextCommand();
    EXPECT_EQ(selvo.Read(0xFF02, buffer, &length), kZtDMErrDeviceRead);
    usb->FailNextCommand();
    EXPECT_EQ(selvo.Write(0xFF04, buffer, &length), kZtDMErrDeviceRead);  // The same code as a read.
    EXPECT_EQ(selvo.Read(0xFF02, buffer, &length), 0u);                   // One failure only.

    ztm::Kernel::Get().SurpriseRemove(usb);
    EXPECT_EQ(selvo.Read(0xFF02, buffer, &length), kZtDMErrNoController);
    EXPECT_EQ(selvo.Write(0xFF04, buffer, &length), kZtDMErrNoController);
    // Every access closed its handle: the pulled device could be removed.
    EXPECT_EQ(ztm::Kernel::Get().State(usb), ztm::PnpState::Removed);
}

// Two interfaces: each controller reaches its own device's registers, never
// the first one present.
TEST_F(ZtOrcadineControlTest, TwoInterfaces_EachControllerReachesItsOwn)
{
    auto second = std::make_shared<ztm::GuitarUsbInterface>();
    ASSERT_EQ(ztm::Kernel::Get().Plug(second), ztm::PnpState::Started);
    usb->SetRegisters(0xFF02, {0x01});
    second->SetRegisters(0xFF02, {0x40});
    const std::string secondPath = UsbDevicePath(second);

    ZtOrcadineControl first(path.c_str());
    ZtOrcadineControl other(secondPath.c_str());
    for (auto [control, expected] : {std::make_pair(&first, 0x01), std::make_pair(&other, 0x40)}) {
        auto* selvo = static_cast<ZtSelvoService*>(control->AcquireService(kZtServiceSelvo, nullptr));
        ASSERT_NE(selvo, nullptr);
        uint8_t status = 0;
        uint32_t length = 1;
        EXPECT_EQ(selvo->Read(0xFF02, &status, &length), 0u);
        EXPECT_EQ(status, expected);
    }

    // Direct MIDI goes to the controller's own device as well.
    auto* midi = static_cast<ZtDirectMidiService*>(other.AcquireService(kZtServiceDirectMidi, nullptr));
    ASSERT_EQ(midi->OpenMidiOut(), 0u);
    usb->ClearWireLog();
    second->ClearWireLog();
    const uint8_t note[] = {0x90, 0x40, 0x7F};
    EXPECT_EQ(midi->SendMidi(note, sizeof(note)), 0u);
    EXPECT_EQ(OutTransfers(second), 1u);
    EXPECT_EQ(OutTransfers(usb), 0u);
    EXPECT_EQ(midi->CloseMidiOut(), 0u);
}

TEST_F(ZtOrcadineControlTest, SerialNumberText)
{
    usb->SetRegisters(0xFF18, Bytes({'Z', 'T', '0', '1', '2', '3', '4', '5', 0xEE}));
    usb->SetRegisters(0xFF20, Bytes({'6', '7', '8', '9', 'A', 'B', 'C', 0xEE}));
    ZtOrcadineControl control(path.c_str());
    char text[16];
    std::memset(text, 'x', sizeof(text));
    EXPECT_EQ(control.GetSerialNumberText(text), 0u);
    EXPECT_STREQ(text, "ZT0123456789ABC");

    usb->FailNextCommand();
    EXPECT_EQ(control.GetSerialNumberText(text), kZtDMErrDeviceRead);
    EXPECT_STREQ(text, "");
}

// Through the simulated guitar behind the interface: an identity request
// out, its reply in as one sysex; a short message from the guitar in as a
// packed word.
TEST_F(ZtOrcadineControlTest, DirectMidi_RoundTripThroughTheGuitar)
{
    ztm::GuitarLink link(usb);
    auto guitar = std::make_shared<ztm::SimulatedGuitar>();
    link.Plug(guitar);
    const Bytes reply = {0xF0, 0x00, 0x01, 0x0C, 0x07, 0x05, 0x11, 0x22, 0xF7};
    guitar->SetReply(0x11, reply);

    ZtOCDirectMidiServiceWin midi(path.c_str());
    Received got;
    ASSERT_EQ(midi.OpenMidiIn(&Received::OnShort, &Received::OnSysex, &got), 0u);
    ASSERT_EQ(midi.OpenMidiOut(), 0u);
    const uint8_t request[] = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
    ASSERT_EQ(midi.SendMidi(request, sizeof(request)), 0u);
    ASSERT_TRUE(got.WaitForSysex(1));
    EXPECT_EQ(got.sysex[0], guitar->Identity().Reply());

    const uint8_t maker[] = {0xF0, 0x00, 0x01, 0x0C, 0x07, 0x05, 0x11, 0x01, 0xF7};
    ASSERT_EQ(midi.SendMidi(maker, sizeof(maker)), 0u);
    ASSERT_TRUE(got.WaitForSysex(2));
    EXPECT_EQ(got.sysex[1], reply);

    usb->PushIn(0x82, {0x90, 0x40, 0x7F, 0x41, 0x00, 0xC2, 0x05});  // Running status inside.
    ASSERT_TRUE(got.WaitForShorts(3));
    EXPECT_EQ(got.shorts, (std::vector<uint32_t>{0x90407F00u, 0x90410000u, 0xC2050000u}));

    EXPECT_EQ(midi.CloseMidiIn(), 0u);
    EXPECT_EQ(midi.CloseMidiOut(), 0u);
    EXPECT_FALSE(midi.IsReaderRunning());
}

TEST_F(ZtOrcadineControlTest, DirectMidi_OpenInputTwice)
{
    ZtOCDirectMidiServiceWin midi(path.c_str());
    Received a, b;
    ASSERT_EQ(midi.OpenMidiIn(&Received::OnShort, &Received::OnSysex, &a), 0u);
    EXPECT_EQ(midi.OpenMidiIn(&Received::OnShort, &Received::OnSysex, &a), 0u);
    EXPECT_EQ(midi.OpenMidiIn(&Received::OnShort, &Received::OnSysex, &b), kZtDMErrOpenFailed);
    // Still one reader, still delivering to the first context.
    usb->PushIn(0x82, {0xB0, 0x07, 0x64});
    ASSERT_TRUE(a.WaitForShorts(1));
    EXPECT_TRUE(b.shorts.empty());
    EXPECT_EQ(midi.CloseMidiIn(), 0u);
    EXPECT_EQ(midi.CloseMidiIn(), 0u);  // Closed already.
}

TEST_F(ZtOrcadineControlTest, DirectMidi_SendArguments)
{
    ZtOCDirectMidiServiceWin midi(path.c_str());
    const uint8_t note[] = {0x90, 0x40, 0x7F};
    EXPECT_EQ(midi.SendMidi(nullptr, 3), kZtDMErrNoData);  // Even while closed.
    EXPECT_EQ(midi.SendMidi(note, 3), kZtDMErrNotOpen);
    ASSERT_EQ(midi.OpenMidiOut(), 0u);
    EXPECT_EQ(midi.OpenMidiOut(), 0u);
    usb->ClearWireLog();
    EXPECT_EQ(midi.SendMidi(note, 0), 0u);
    EXPECT_EQ(OutTransfers(usb), 0u);  // No request for nothing.
    EXPECT_EQ(midi.SendMidi(nullptr, 0), kZtDMErrNoData);
    usb->InjectFault(0x01, ztm::UsbFault::Stall);
    EXPECT_EQ(midi.SendMidi(note, 3), kZtDMErrWriteFailed);
    EXPECT_EQ(midi.CloseMidiOut(), 0u);
    EXPECT_EQ(midi.CloseMidiOut(), 0u);
}

// The parser starts afresh on reopening: the start of a sysex message left
// unfinished by the last session never joins the next one.
TEST_F(ZtOrcadineControlTest, DirectMidi_ReopenDropsAnUnfinishedMessage)
{
    ZtOCDirectMidiServiceWin midi(path.c_str());
    Received first;
    ASSERT_EQ(midi.OpenMidiIn(&Received::OnShort, &Received::OnSysex, &first), 0u);
    // One packet, so one read: the note is delivered, then the parser takes
    // F0 01 02 in the same read and holds them.
    usb->PushIn(0x82, {0x90, 0x40, 0x7F, 0xF0, 0x01, 0x02});
    ASSERT_TRUE(first.WaitForShorts(1));
    ASSERT_EQ(midi.CloseMidiIn(), 0u);

    Received second;
    ASSERT_EQ(midi.OpenMidiIn(&Received::OnShort, &Received::OnSysex, &second), 0u);
    usb->PushIn(0x82, {0x03, 0x04, 0xF7, 0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7});
    ASSERT_TRUE(second.WaitForSysex(1));
    EXPECT_EQ(second.sysex[0], Bytes({0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}));
    EXPECT_TRUE(second.shorts.empty());  // Nor as a stray short message.
    EXPECT_EQ(midi.CloseMidiIn(), 0u);
}

// Closing while the reader is blocked in the driver: the abort wakes it.
// Closing right after opening, before the reader's first read, many times:
// the abort turns blocking off, so a read issued after it returns at once.
TEST_F(ZtOrcadineControlTest, DirectMidi_CloseReturnsWhetherOrNotTheReaderIsBlocked)
{
    ZtOCDirectMidiServiceWin midi(path.c_str());
    Received got;
    ASSERT_EQ(midi.OpenMidiIn(&Received::OnShort, &Received::OnSysex, &got), 0u);
    ASSERT_TRUE(Eventually([] { return ztm::Kernel::Get().ThreadsWaiting() > 0; }));
    EXPECT_EQ(midi.CloseMidiIn(), 0u);
    EXPECT_FALSE(midi.IsReaderRunning());

    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(midi.OpenMidiIn(&Received::OnShort, &Received::OnSysex, &got), 0u);
        ASSERT_EQ(midi.CloseMidiIn(), 0u);
        ASSERT_FALSE(midi.IsReaderRunning());
    }
}

// Pulled with input and output open: the reader stops by itself instead of
// repeating failing reads; closing still returns (the abort request fails)
// and closes every handle, so the kernel can finish the removal.
TEST_F(ZtOrcadineControlTest, DirectMidi_UnplugStopsTheReaderAndCloseReleasesTheDevice)
{
    ZtOCDirectMidiServiceWin midi(path.c_str());
    Received got;
    ASSERT_EQ(midi.OpenMidiIn(&Received::OnShort, &Received::OnSysex, &got), 0u);
    ASSERT_EQ(midi.OpenMidiOut(), 0u);
    ASSERT_TRUE(Eventually([] { return ztm::Kernel::Get().ThreadsWaiting() > 0; }));
    ztm::Kernel::Get().SurpriseRemove(usb);
    EXPECT_TRUE(Eventually([&] { return !midi.IsReaderRunning(); }));
    const uint8_t note[] = {0x90, 0x40, 0x7F};
    EXPECT_EQ(midi.SendMidi(note, 3), kZtDMErrWriteFailed);
    EXPECT_EQ(midi.CloseMidiIn(), 0u);
    EXPECT_EQ(midi.CloseMidiOut(), 0u);
    EXPECT_EQ(ztm::Kernel::Get().State(usb), ztm::PnpState::Removed);
}

// A power cycle (system sleep) sends no unplug notice: reads fail while
// the device is down, and input is delivered again once it is back, on the
// same open input. Twice, so the reader also survives a second one.
TEST_F(ZtOrcadineControlTest, DirectMidi_InputResumesAfterAPowerCycle)
{
    ZtOCDirectMidiServiceWin midi(path.c_str());
    Received got;
    ASSERT_EQ(midi.OpenMidiIn(&Received::OnShort, &Received::OnSysex, &got), 0u);
    usb->PushIn(0x82, {0x90, 0x40, 0x7F});
    ASSERT_TRUE(got.WaitForShorts(1));
    for (size_t cycle = 1; cycle <= 2; ++cycle) {
        ASSERT_TRUE(Eventually([] { return ztm::Kernel::Get().ThreadsWaiting() > 0; }));
        ASSERT_TRUE(ztm::Kernel::Get().SetDevicePower(usb, 4));
        // The blocked read ends with the data path; reads fail meanwhile.
        ASSERT_TRUE(Eventually([] { return ztm::Kernel::Get().ThreadsWaiting() == 0; }));
        ASSERT_TRUE(ztm::Kernel::Get().SetDevicePower(usb, 1));
        usb->PushIn(0x82, {0x80, uint8_t(0x40 + cycle), 0x00});
        ASSERT_TRUE(got.WaitForShorts(1 + cycle)) << "cycle " << cycle;
        EXPECT_EQ(got.shorts[cycle], 0x80000000u | uint32_t(0x40 + cycle) << 16);
        EXPECT_TRUE(midi.IsReaderRunning());
    }
    EXPECT_EQ(midi.CloseMidiIn(), 0u);
    EXPECT_FALSE(midi.IsReaderRunning());
}

// Closing when the abort request fails: the device is pulled under a
// blocked reader, or is powered down with the reader pausing between
// failing reads. With and without CancelIoEx in kernel32 (Windows XP lacks
// it; the read handle is closed instead), closing returns, the reader has
// ended and every handle is closed: the removal completes, or the device,
// powered up, opens and delivers again.
TEST_F(ZtOrcadineControlTest, DirectMidi_CloseWhenTheAbortFails)
{
    enum class Fault { Unplugged, PoweredDown };
    const struct {
        Fault fault;
        bool hasCancelIoEx;
    } cases[] = {
        {Fault::Unplugged, true},
        {Fault::Unplugged, false},
        {Fault::PoweredDown, true},
        {Fault::PoweredDown, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fault == Fault::Unplugged ? "unplugged" : "powered down") +
                     (c.hasCancelIoEx ? ", CancelIoEx" : ", no CancelIoEx"));
        ztm::Kernel::Get().Reset();
        usb = ztoctest::PlugForUserMode();
        ASSERT_TRUE(usb);
        path = UsbDevicePath(usb);
        ztm::Machine::Get().SetExportMissing("kernel32", "CancelIoEx", !c.hasCancelIoEx);

        ZtOCDirectMidiServiceWin midi(path.c_str());
        Received got;
        ASSERT_EQ(midi.OpenMidiIn(&Received::OnShort, &Received::OnSysex, &got), 0u);
        ASSERT_TRUE(Eventually([] { return ztm::Kernel::Get().ThreadsWaiting() > 0; }));
        if (c.fault == Fault::Unplugged) {
            ztm::Kernel::Get().SurpriseRemove(usb);
        } else {
            ASSERT_TRUE(ztm::Kernel::Get().SetDevicePower(usb, 4));
            ASSERT_TRUE(Eventually([] { return ztm::Kernel::Get().ThreadsWaiting() == 0; }));
        }
        EXPECT_EQ(midi.CloseMidiIn(), 0u);
        EXPECT_FALSE(midi.IsReaderRunning());
        if (c.fault == Fault::Unplugged) {
            EXPECT_EQ(ztm::Kernel::Get().State(usb), ztm::PnpState::Removed);
        } else {
            ASSERT_TRUE(ztm::Kernel::Get().SetDevicePower(usb, 1));
            Received again;
            ASSERT_EQ(midi.OpenMidiIn(&Received::OnShort, &Received::OnSysex, &again), 0u);
            usb->PushIn(0x82, {0xB0, 0x07, 0x64});
            ASSERT_TRUE(again.WaitForShorts(1));
            EXPECT_EQ(midi.CloseMidiIn(), 0u);
        }
    }
}

// Pulled while the service had not yet started reading: opening fails
// cleanly.
TEST_F(ZtOrcadineControlTest, DirectMidi_OpenWithoutTheDeviceFails)
{
    ZtOCDirectMidiServiceWin midi(path.c_str());
    ztm::Kernel::Get().SurpriseRemove(usb);
    Received got;
    EXPECT_EQ(midi.OpenMidiIn(&Received::OnShort, &Received::OnSysex, &got), kZtDMErrOpenFailed);
    EXPECT_EQ(midi.OpenMidiOut(), kZtDMErrOpenFailed);
    EXPECT_EQ(midi.CloseMidiIn(), 0u);
}

}  // namespace

namespace {

// The guitar is plugged into the interface apart from the interface
// itself: its presence is status bit 0; pulled, it hears and answers
// nothing, and the other status bits stay.
TEST_F(ZtOrcadineControlTest, GuitarLink_PlugAndUnplugTheGuitar)
{
    usb->SetRegisters(0xFF02, {0x40});
    ztm::GuitarLink link(usb);
    auto guitar = std::make_shared<ztm::SimulatedGuitar>();
    ZtOCSelvoSvcImpl selvo(path.c_str());
    auto status = [&] {
        uint8_t s = 0;
        uint32_t length = 1;
        EXPECT_EQ(selvo.Read(0xFF02, &s, &length), 0u);
        return s;
    };
    EXPECT_EQ(status(), 0x40);
    link.Plug(guitar);
    EXPECT_EQ(status(), 0x41);

    ZtOCDirectMidiServiceWin midi(path.c_str());
    Received got;
    ASSERT_EQ(midi.OpenMidiIn(&Received::OnShort, &Received::OnSysex, &got), 0u);
    ASSERT_EQ(midi.OpenMidiOut(), 0u);
    link.Unplug();
    EXPECT_EQ(status(), 0x40);
    const uint8_t request[] = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
    ASSERT_EQ(midi.SendMidi(request, sizeof(request)), 0u);
    // The simulated interface acknowledges the transfer before it hands the
    // bytes on, so the send may return just before they are counted lost.
    EXPECT_TRUE(Eventually([&] { return link.LostBytes() == sizeof(request); }));
    EXPECT_EQ(guitar->IdentityRequestCount(), 0u);

    link.Plug(guitar);
    ASSERT_EQ(midi.SendMidi(request, sizeof(request)), 0u);
    ASSERT_TRUE(got.WaitForSysex(1));
    EXPECT_EQ(got.sysex.size(), 1u);
    EXPECT_EQ(guitar->IdentityRequestCount(), 1u);
}

}  // namespace
