// ZtDirectHWTest.cpp (host only): the bridge's direct USB MIDI ports
// (ZtMIDIHW) and the USB interface's register access (ZtOrcadineHW)
// without a JVM: which arrivals are listed, the service and its
// cross-process semaphore over open and close, and the register
// operations against the real ztoc driver and the simulated interface.
#include <windows.h>

#include <ztcontrollerfactory.h>
#include <ztdevicedescription.h>
#include <ztdevicemgrbase.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ZtDMTestSupport.h"
#include "ZtMIDIHW/ZtMIDIHW.h"
#include "ZtOCUserRig.h"
#include "ZtOrcadineHW/ZtOrcadineHW.h"
#include "ztfile.h"
#include "ztmachine/peers/GuitarUsbInterface.h"
#include "ztmachine/peers/SimulatedGuitar.h"
#include "ztmachine/peers/GuitarLink.h"
#include "ztmachine/Kernel.h"
#include "ztmachine/Machine.h"
#include "FreshMachine.h"

namespace {

using Bytes = std::vector<uint8_t>;

using ztoctest::UsbDevicePath;

// A description as the device manager makes it, with a fake controller
// offering the given services.
std::unique_ptr<ZtDeviceDescription> FakeDescription(uint16_t productId, uint32_t modelId, std::set<uint32_t> services,
                                                     const char* path)
{
    auto d = std::make_unique<ZtDeviceDescription>();
    d->fVendorId = 0x0E41;
    d->fProductId = productId;
    d->fModelId = modelId;
    d->SetName("Device");
    d->SetDevicePath(path);
    d->SetController(new dmtest::FakeController(nullptr, std::move(services)));
    return d;
}

class ZtMIDIHWListTest : public zttest::FreshMachine {
protected:
    void TearDown() override { ZtMIDIHW::DeleteAll(); }
};

// Which arrivals become direct ports.
TEST_F(ZtMIDIHWListTest, ArrivalsThatAreListed)
{
    struct Case {
        const char* name;
        uint16_t productId;
        uint32_t modelId;
        std::set<uint32_t> services;
        bool listed;
    };
    const Case cases[] = {
        {"interface", 0x534D, 0x70005, {0, 1}, true},      {"no direct MIDI", 0x534D, 0x70005, {0}, false},
        {"0x414A never", 0x414A, 0x70000, {1}, false},     {"0x414B family 7", 0x414B, 0x70000, {1}, true},
        {"0x414B family 3", 0x414B, 0x30000, {1}, false},  {"0x4157 family 7", 0x4157, 0x70001, {1}, true},
        {"0x4157 family 12", 0x4157, 0xC0000, {1}, false}, {"any other", 0x4650, 0x30000, {1}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = FakeDescription(c.productId, c.modelId, c.services, "\\\\?\\usb#x");
        ZtMIDIHW::OnDeviceChange(d.get(), true, nullptr);
        EXPECT_EQ(ZtMIDIHW::GetCount(), c.listed ? 1u : 0u);
        ZtMIDIHW::DeleteAll();
    }
}

// A known description is listed once; its removal closes it and keeps its
// index; an unknown removal does nothing.
TEST_F(ZtMIDIHWListTest, UnplugKeepsTheIndexAndReplugAddsNothing)
{
    auto a = FakeDescription(0x534D, 0x70005, {0, 1}, "\\\\?\\usb#a");
    auto b = FakeDescription(0x4650, 0x30000, {1}, "\\\\?\\usb#b");
    ZtMIDIHW::OnDeviceChange(b.get(), false, nullptr);
    EXPECT_EQ(ZtMIDIHW::GetCount(), 0u);
    ZtMIDIHW::OnDeviceChange(a.get(), true, nullptr);
    ZtMIDIHW::OnDeviceChange(b.get(), true, nullptr);
    ZtMIDIHW* port = ZtMIDIHW::GetAt(0);
    ASSERT_NE(port, nullptr);
    ASSERT_EQ(port->OutFace()->MIDIOpenOutputDevice(), 0u);
    ASSERT_EQ(port->InFace()->MIDIOpenInputDevice(nullptr), 0u);

    ZtMIDIHW::OnDeviceChange(a.get(), false, nullptr);
    EXPECT_EQ(ZtMIDIHW::GetCount(), 2u);
    EXPECT_EQ(ZtMIDIHW::GetAt(0), port);
    EXPECT_FALSE(port->InFace()->IsOpen());
    EXPECT_FALSE(port->OutFace()->IsOpen());
    EXPECT_FALSE(port->HasService());
    EXPECT_EQ(a->GetServiceUseCount(), 0);

    ZtMIDIHW::OnDeviceChange(a.get(), true, nullptr);
    EXPECT_EQ(ZtMIDIHW::GetCount(), 2u);
    EXPECT_EQ(ZtMIDIHW::GetAt(2), nullptr);
    EXPECT_EQ(ZtMIDIHW::FindByIn(port->InFace()), port);
    EXPECT_EQ(ZtMIDIHW::FindByOut(port->OutFace()), port);
    EXPECT_EQ(ZtMIDIHW::FindByIn(nullptr), nullptr);
}

// The service, and with it the named semaphore, is held from the first
// open of either side until both are closed; meanwhile another port of the
// same product id is refused.
TEST_F(ZtMIDIHWListTest, ServiceAndSemaphoreFollowTheOpenSides)
{
    auto a = FakeDescription(0x534D, 0x70005, {0, 1}, "\\\\?\\usb#a");
    auto b = FakeDescription(0x534D, 0x70005, {0, 1}, "\\\\?\\usb#b");
    ZtMIDIHW first(a.get());
    ZtMIDIHW second(b.get());

    ASSERT_EQ(first.InFace()->MIDIOpenInputDevice(nullptr), 0u);
    ASSERT_EQ(first.OutFace()->MIDIOpenOutputDevice(), 0u);
    EXPECT_EQ(a->GetServiceUseCount(), 1);  // Acquired once.
    EXPECT_EQ(second.OutFace()->MIDIOpenOutputDevice(), kZtErrMIDIDirectInUse);
    EXPECT_FALSE(second.HasService());

    EXPECT_EQ(first.InFace()->MIDICloseInputDevice(), 0u);
    EXPECT_TRUE(first.HasService());
    EXPECT_EQ(second.OutFace()->MIDIOpenOutputDevice(), kZtErrMIDIDirectInUse);
    EXPECT_EQ(first.OutFace()->MIDICloseOutputDevice(), 0u);
    EXPECT_FALSE(first.HasService());
    EXPECT_EQ(a->GetServiceUseCount(), 0);

    EXPECT_EQ(second.OutFace()->MIDIOpenOutputDevice(), 0u);
    EXPECT_EQ(second.OutFace()->MIDICloseOutputDevice(), 0u);
}

TEST_F(ZtMIDIHWListTest, PortArguments)
{
    auto a = FakeDescription(0x534D, 0x70005, {0, 1}, "\\\\?\\usb#a");
    auto none = FakeDescription(0x534D, 0x70005, {0}, "\\\\?\\usb#n");
    ZtMIDIHW port(a.get());
    EXPECT_EQ(port.InFace()->MIDIStartInput(), kZtErrMIDIPortNotOpen);
    EXPECT_EQ(port.InFace()->MIDIStopInput(), 0u);
    const uint8_t note[3] = {0x90, 0x40, 0x7F};
    EXPECT_EQ(port.OutFace()->SendShortMsg(note), kZtErrMIDIPortNotOpen);
    EXPECT_EQ(port.OutFace()->SendLongMsg(note, 3), kZtErrMIDIPortNotOpen);
    ASSERT_EQ(port.OutFace()->MIDIOpenOutputDevice(), 0u);
    const uint8_t tuneRequest[3] = {0xF6, 0, 0};
    EXPECT_EQ(port.OutFace()->SendShortMsg(tuneRequest), kZtErrMIDIInvalidParam);
    EXPECT_EQ(port.OutFace()->SendShortMsg(note), 0u);
    EXPECT_EQ(port.InFace()->GetFlags(), 3u);
    EXPECT_EQ(port.OutFace()->GetFlags(), 3u);
    EXPECT_STREQ(port.InFace()->GetName().GetUTF8(), "Device");
    EXPECT_EQ(port.OutFace()->MIDICloseOutputDevice(), 0u);

    // A device without direct MIDI: the open fails and gives the
    // semaphore back.
    ZtMIDIHW without(none.get());
    EXPECT_EQ(without.OutFace()->MIDIOpenOutputDevice(), kZtErrServiceUnavailable);
    EXPECT_EQ(port.OutFace()->MIDIOpenOutputDevice(), 0u);
    EXPECT_EQ(port.OutFace()->MIDICloseOutputDevice(), 0u);
}

// After the bridge's shutdown the entries forget their descriptions; the
// same device announced again with a new description takes its old index.
TEST_F(ZtMIDIHWListTest, DetachedEntryIsReboundToTheSameDevice)
{
    auto a = FakeDescription(0x534D, 0x70005, {0, 1}, "\\\\?\\usb#a");
    ZtMIDIHW::OnDeviceChange(a.get(), true, nullptr);
    ZtMIDIHW::DetachAll();
    a.reset();
    EXPECT_EQ(ZtMIDIHW::GetAt(0)->GetDeviceDescription(), nullptr);
    EXPECT_EQ(ZtMIDIHW::GetAt(0)->OutFace()->MIDIOpenOutputDevice(), kZtErrNoController);

    auto other = FakeDescription(0x534D, 0x70005, {0, 1}, "\\\\?\\usb#other");
    auto again = FakeDescription(0x534D, 0x70005, {0, 1}, "\\\\?\\USB#A");
    ZtMIDIHW::OnDeviceChange(other.get(), true, nullptr);
    ZtMIDIHW::OnDeviceChange(again.get(), true, nullptr);
    ASSERT_EQ(ZtMIDIHW::GetCount(), 2u);
    EXPECT_EQ(ZtMIDIHW::GetAt(0)->GetDeviceDescription(), again.get());
    EXPECT_EQ(ZtMIDIHW::GetAt(1)->GetDeviceDescription(), other.get());
}

// A restart of the bridge rebinds the detached entry on the monitor thread
// while Java threads list the ports: the ids the list reports are read
// under the entry's lock, never while a rebind writes them (a data race
// ThreadSanitizer reports otherwise), and each read is the old or the new
// binding's.
TEST_F(ZtMIDIHWListTest, IdsReadWhileTheEntryIsRebound)
{
    const int kRebinds = 200;
    auto first = FakeDescription(0x534D, 0x70005, {0, 1}, "\\\\?\\usb#a");
    ZtMIDIHW::OnDeviceChange(first.get(), true, nullptr);
    ZtMIDIHW* entry = ZtMIDIHW::GetAt(0);
    ASSERT_NE(entry, nullptr);
    std::atomic<bool> done{false};
    std::thread lister([&] {
        while (!done.load()) {
            const ZtUINT32 model = entry->GetModelId();
            EXPECT_TRUE(model == 0x70005 || model == 0x70006) << model;
            EXPECT_EQ(entry->GetProductId(), 0x534D);
        }
    });
    for (int i = 0; i < kRebinds; ++i) {
        ZtMIDIHW::DetachAll();
        auto again = FakeDescription(0x534D, i % 2 ? 0x70005 : 0x70006, {0, 1}, "\\\\?\\usb#a");
        ZtMIDIHW::OnDeviceChange(again.get(), true, nullptr);
        ZtMIDIHW::DetachAll();  // Before the description goes.
    }
    done.store(true);
    lister.join();
    EXPECT_EQ(ZtMIDIHW::GetCount(), 1u);
}

// --- ZtOrcadineHW against the real driver ----------------------------------------

class ZtOrcadineHWTest : public zttest::FreshMachine {
protected:
    void SetUp() override
    {
        usb = ztoctest::PlugForUserMode();
        ASSERT_TRUE(usb);
        desc.fVendorId = 0x0E41;
        desc.fProductId = 0x534D;
        desc.fModelId = 0x70005;
        desc.SetName("Guitar USB interface");
        desc.SetDevicePath(UsbDevicePath(usb).c_str());
        ASSERT_TRUE(CreateDeviceController(&desc, 1));
        ZtOrcadineHW::OnDeviceChange(&desc, true, nullptr);
        ASSERT_EQ(ZtOrcadineHW::GetCount(), 1u);
        hw = ZtOrcadineHW::GetAt(0);
        ZtOrcadineHW::SetPollIntervalMs(1);
    }
    void TearDown() override
    {
        ZtOrcadineHW::SetPollIntervalMs(200);
        ZtOrcadineHW::DeleteAll();
        ZtMIDIHW::DeleteAll();
        desc.SetController(nullptr);
        EXPECT_EQ(ztm::Kernel::Get().Violations(), 0u);
    }

    std::shared_ptr<ztm::GuitarUsbInterface> usb;
    ZtDeviceDescription desc;
    ZtOrcadineHW* hw = nullptr;
};

TEST_F(ZtOrcadineHWTest, FirmwareVersionWords)
{
    struct Case {
        uint16_t word;
        uint32_t version0;  // packed, firmware 0 (0xFF00)
        uint32_t version1;  // packed, firmware 1 (0xFF08)
    };
    const Case cases[] = {
        {0x123B, ZtVersion(1, 2, 3, 0, 'b').GetValue(), ZtVersion(1, 2, 3, 0, 'b').GetValue()},
        {0x1234, ZtVersion(1, 2, 3, 0, 0).GetValue(), ZtVersion(1, 2, 3, 4, 0).GetValue()},
        {0x093A, ZtVersion(0, 9, 3, 0, 'a').GetValue(), ZtVersion(0, 9, 3, 0, 'a').GetValue()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        usb->SetRegisters(0xFF00, {uint8_t(c.word), uint8_t(c.word >> 8)});
        usb->SetRegisters(0xFF08, {uint8_t(c.word), uint8_t(c.word >> 8)});
        hw->CloseService();
        ASSERT_EQ(hw->OpenService(), 0u);  // Reads the active version.
        EXPECT_EQ(hw->GetActiveFirmwareVersion().GetValue(), c.version0);
        EXPECT_EQ(hw->GetVersion(1, false).GetValue(), c.version1);
        EXPECT_EQ(hw->GetVersion(0, true).GetValue(), c.version0);
    }
}

TEST_F(ZtOrcadineHWTest, ConnectionFollowsStatusBit0)
{
    EXPECT_FALSE(hw->IsHarlixConnected());  // No service yet.
    ASSERT_EQ(hw->OpenService(), 0u);
    usb->SetRegisters(0xFF02, {0x41});
    EXPECT_TRUE(hw->IsHarlixConnected());
    usb->SetRegisters(0xFF02, {0x40});
    EXPECT_FALSE(hw->IsHarlixConnected());

    // The guitar itself behind the interface.
    ztm::GuitarLink link(usb);
    link.Plug(std::make_shared<ztm::SimulatedGuitar>());
    EXPECT_TRUE(hw->IsHarlixConnected());
    usb->FailNextCommand();
    EXPECT_FALSE(hw->IsHarlixConnected());  // A failed read reads as not connected.
    EXPECT_TRUE(hw->IsHarlixConnected());

    // Another thread in the middle of a register access: fails at once.
    std::promise<ZtResult> locked;
    std::promise<void> release;
    std::thread holder([&] {
        const ZtResult r = hw->LockService();
        locked.set_value(r);
        release.get_future().wait();
        if (r == 0)
            hw->UnlockService();
    });
    ASSERT_EQ(locked.get_future().get(), 0u);  // That thread owns the lock now.
    EXPECT_FALSE(hw->IsHarlixConnected());
    EXPECT_EQ(hw->OpenService(), kZtErrServiceLockBusy);
    release.set_value();
    holder.join();
    EXPECT_TRUE(hw->IsHarlixConnected());

    // Unplugged: no controller, not connected; the entry stays.
    ztm::Kernel::Get().SurpriseRemove(usb);
    desc.SetController(nullptr);
    ZtOrcadineHW::OnDeviceChange(&desc, false, nullptr);
    EXPECT_FALSE(hw->HasService());
    EXPECT_FALSE(hw->IsHarlixConnected());
    EXPECT_EQ(hw->LockService(), kZtErrNoController);
    EXPECT_EQ(ZtOrcadineHW::GetCount(), 1u);
}

// The guitar-connection check asks HasService from the editor's thread
// while an unplug closes the service on the monitor thread: the read never
// races the close (ThreadSanitizer reports a data race otherwise).
TEST_F(ZtOrcadineHWTest, HasServiceReadWhileTheServiceCloses)
{
    std::atomic<bool> done{false};
    std::thread checker([&] {
        while (!done.load())
            (void)hw->HasService();
    });
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(hw->OpenService(), 0u);
        hw->CloseService();
    }
    done.store(true);
    checker.join();
    EXPECT_FALSE(hw->HasService());
}

// The connection check opens the service, and with it reads the active
// version, on a Java thread while an unplug closes the service on the
// monitor thread. A read that finds the lock taken by the close clears the
// version outside the lock while the close clears it under it: neither
// races the other (ThreadSanitizer reports a data race otherwise), and the
// version read by the next open is the device's.
TEST_F(ZtOrcadineHWTest, VersionReadWhileTheServiceCloses)
{
    usb->SetRegisters(0xFF00, {0x3A, 0x09});
    std::atomic<int> opens{0};
    std::thread opener([&] {
        for (; opens.load() < 300; opens.fetch_add(1)) {
            const ZtResult r = hw->OpenService();
            EXPECT_TRUE(r == 0 || r == kZtErrServiceLockBusy) << std::hex << r;
        }
    });
    while (opens.load() < 300)
        hw->CloseService();
    opener.join();
    hw->CloseService();
    EXPECT_EQ(hw->GetActiveFirmwareVersion().GetValue(), 0u);
    ASSERT_EQ(hw->OpenService(), 0u);
    EXPECT_EQ(hw->GetActiveFirmwareVersion().GetValue(), ZtVersion(0, 9, 3, 0, 'a').GetValue());
}

TEST_F(ZtOrcadineHWTest, ErrorCodeTable)
{
    const ZtResult expected[] = {0x80000000, 0x8000720C, 0x8000720D, 0x8000720E, 0x8000720F,
                                 0x80007210, 0x80007211, 0x80007212, 0x80007104, 0x80007213,
                                 0x80007104, 0x80007214, 0x80007207, 0x80000000, 0x80000000};
    for (uint8_t code = 0; code < sizeof(expected) / sizeof(expected[0]); ++code)
        EXPECT_EQ(ZtOrcadineHW::ErrorCodeResult(code), expected[code]) << int(code);
    EXPECT_EQ(ZtOrcadineHW::ErrorCodeResult(0xFF), 0x80000000u);

    // A failed operation as the interface reports it.
    ASSERT_EQ(hw->OpenService(), 0u);
    usb->SetRegisters(0xFF02, {0x80, 9});
    ASSERT_EQ(hw->LockService(), 0u);
    EXPECT_EQ(hw->WaitForOperation(), 0x80007213u);
    usb->SetRegisters(0xFF02, {0x10});
    EXPECT_EQ(hw->WaitForOperation(), 2u);
    usb->SetRegisters(0xFF02, {0x00});
    EXPECT_EQ(hw->WaitForOperation(), kZtErrOperationTimeout);  // 50 polls, no answer.
    hw->UnlockService();
}

// The operations nothing calls, each against the simulated interface.
TEST_F(ZtOrcadineHWTest, SerialLedCheckwordAndManufacturingData)
{
    ASSERT_EQ(hw->OpenService(), 0u);
    usb->SetRegisters(0xFF18, Bytes({'Z', 'T', '0', '1', '2', '3', '4', '5'}));
    usb->SetRegisters(0xFF20, Bytes({'6', '7', '8', '9', 'A', 'B', 'C'}));
    usb->SetRegisters(0xFF2B, {0x00, 0xE1, 0xF5, 0x05, 0x2A});  // 100000000 s; id 0x2A
    usb->SetRegisters(0xFF04, {0x34, 0x12});
    usb->SetRegisters(0xFF0A, {0x78, 0x56});
    char text[64];
    EXPECT_EQ(hw->GetUSBSerialNo(text), 0u);
    EXPECT_STREQ(text, "ZT0123456789ABC");
    EXPECT_EQ(hw->GetMfgTimeStamp(text), 100000000u);
    EXPECT_NE(std::strstr(text, "1973"), nullptr);
    EXPECT_EQ(hw->GetMfgID(), 0x2A);
    uint16_t word = 0xFFFF;
    EXPECT_EQ(hw->GetCheckword(0, &word), 0u);
    EXPECT_EQ(word, 0x1234);
    EXPECT_EQ(hw->GetCheckword(1, &word), 0u);
    EXPECT_EQ(word, 0x5678);

    EXPECT_EQ(hw->SetLEDState(1, 3), 0u);
    EXPECT_EQ(usb->Registers(0xFF05, 1), Bytes({3}));
    EXPECT_EQ(hw->SetLEDState(0, 5), kZtErrBadArgument);
    EXPECT_EQ(hw->SetLEDState(2, 1), kZtErrBadArgument);

    // The interface calculates on the write to 0xFF06 and reports done.
    usb->SetRegisterWriteHook([](uint16_t address, const Bytes& bytes, Bytes& regs) {
        if (address == 0xFF06) {
            regs[0xFF06] = bytes[0] == 1 ? 0xCD : 0xEF;
            regs[0xFF07] = 0xAB;
            regs[0xFF02] = 0x40;
        }
    });
    usb->SetRegisters(0xFF02, {0x00});
    EXPECT_EQ(hw->CalcCheckword(1, &word), 0u);
    EXPECT_EQ(word, 0xABCD);
    usb->SetRegisterWriteHook([](uint16_t address, const Bytes&, Bytes& regs) {
        if (address == 0xFF06)
            regs[0xFF02] = 0x80;
    });
    EXPECT_EQ(hw->CalcCheckword(0, &word), kZtErrCheckwordFailed);
    EXPECT_EQ(word, 0);
    usb->SetRegisterWriteHook(nullptr);

    // Without the device every operation fails cleanly.
    ztm::Kernel::Get().SurpriseRemove(usb);
    EXPECT_EQ(hw->GetUSBSerialNo(text), kZtErrNoController);  // The interface is gone.
    EXPECT_STREQ(text, "");
    EXPECT_EQ(hw->GetMfgID(), 0);
}

// The interface's download protocol: arm, start, then blocks of 8 bytes
// each after "ready", then "done".
class FirmwareScript {
public:
    explicit FirmwareScript(uint8_t startStatus) : fStartStatus(startStatus) {}
    void operator()(uint16_t address, const Bytes& bytes, Bytes& regs)
    {
        if (address == 0xFF01 && bytes[0] == 0x42) {
            regs[0xFF02] = uint8_t(fStartStatus | 0x10);
        } else if (address == 0xFF02 && bytes.size() == 8) {
            received->insert(received->end(), bytes.begin(), bytes.end());
            regs[0xFF02] = received->size() >= expect ? 0x40 : 0x10;
        }
    }
    std::shared_ptr<Bytes> received = std::make_shared<Bytes>();
    size_t expect = 0;

private:
    uint8_t fStartStatus;
};

struct FakeFirmwareFile : public IZtFile {
    Bytes data;
    size_t pos = 0;
    bool IsReady() override { return true; }
    ZtUINT32 Open(bool, uint64_t, bool, bool) override
    {
        pos = 0;
        return 0;
    }
    ZtUINT32 Close() override { return 0; }
    ZtUINT32 Read(void* buffer, ZtUINT32 count) override
    {
        const size_t n = std::min<size_t>(count, data.size() - pos);
        std::memcpy(buffer, data.data() + pos, n);
        pos += n;
        return ZtUINT32(n);
    }
    ZtUINT32 Write(const void*, ZtUINT32) override { return 0; }
    ZtUINT32 GetLastResult() override { return 0; }
    ZtUINT32 Seek(uint64_t, ZtUINT32) override { return 0; }
    ZtUINT32 Tell(uint64_t& p) override
    {
        p = pos;
        return 0;
    }
    ZtUINT32 GetSize(uint64_t& size) override
    {
        size = data.size();
        return 0;
    }
    ZtUINT32 SetEnd() override { return 0; }
    IZtFile* CreateSubFile(uint64_t, uint64_t) override { return nullptr; }
    bool GetPath(ZtStringEx&) override { return false; }
};

TEST_F(ZtOrcadineHWTest, UpdateFirmware)
{
    usb->SetRegisters(0xFF00, {0x10, 0x10});  // 1.01: bit 2 must be set.
    ASSERT_EQ(hw->OpenService(), 0u);
    FakeFirmwareFile file;
    for (int i = 0; i < 64; ++i)
        file.data.push_back(uint8_t(i * 3));
    FirmwareScript script(0x24);
    script.expect = file.data.size();
    usb->SetRegisterWriteHook(std::ref(script));
    std::vector<std::pair<ZtUINT32, ZtUINT32>> progress;
    auto onProgress = [](ZtUINT32 stage, ZtUINT32 percent, void* context) {
        static_cast<std::vector<std::pair<ZtUINT32, ZtUINT32>>*>(context)->emplace_back(stage, percent);
    };
    EXPECT_EQ(hw->UpdateFirmware(&file, onProgress, &progress), 0u);
    EXPECT_EQ(*script.received, file.data);
    EXPECT_EQ(usb->Registers(0xFF03, 1), Bytes({0}));  // Disarmed afterwards.
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), std::make_pair(0u, 0u));
    EXPECT_EQ(progress.back(), std::make_pair(2u, 100u));

    // Refusals: size, preconditions, an interface that stops early.
    file.data.resize(12);
    EXPECT_EQ(hw->UpdateFirmware(&file, nullptr, nullptr), kZtErrFirmwareSize);
    file.data.resize(16);
    FirmwareScript noBit5(0x04);
    usb->SetRegisterWriteHook(std::ref(noBit5));
    EXPECT_EQ(hw->UpdateFirmware(&file, nullptr, nullptr), kZtErrDownloadNotReady);
    FirmwareScript noBit2(0x20);
    usb->SetRegisterWriteHook(std::ref(noBit2));
    EXPECT_EQ(hw->UpdateFirmware(&file, nullptr, nullptr), kZtErrInterfaceCode1);
    FirmwareScript early(0x24);
    early.expect = 8;  // "Done" after the first of two blocks.
    usb->SetRegisterWriteHook(std::ref(early));
    EXPECT_EQ(hw->UpdateFirmware(&file, nullptr, nullptr), kZtErrDownloadIncomplete);
    usb->SetRegisterWriteHook(nullptr);
}

// Restart: the interface drops off the bus and comes back; the service is
// closed over the power cycle and opened again.
TEST_F(ZtOrcadineHWTest, RestartInterface)
{
    ASSERT_EQ(hw->OpenService(), 0u);
    std::promise<void> restarted;
    auto written = std::make_shared<std::atomic<bool>>(false);
    usb->SetRegisterWriteHook([written](uint16_t address, const Bytes&, Bytes&) {
        if (address == 0xFF07)
            *written = true;
    });
    ZtDeviceDescription* d = &desc;
    auto cycle = std::async(std::launch::async, [written, d] {
        while (!*written)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        GetDeviceManager()->FireDevChangeNotification(d, false);
        GetDeviceManager()->FireDevChangeNotification(d, true);
    });
    EXPECT_EQ(hw->RestartInterface(false), 0u);
    cycle.get();
    EXPECT_TRUE(hw->HasService());
    usb->SetRegisterWriteHook(nullptr);
}

}  // namespace
