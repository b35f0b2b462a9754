// ZtDeviceControlTest.cpp (host only): ZtDeviceControl against the real
// ztoc driver on the simulated kernel (opened by interface class, by path,
// and by class on one device among two), the I/O-control wrappers the
// USB interface's services use, and their failures; plus the wdm tests'
// small driver for an output the driver over-reports.
#include <windows.h>
#include <winioctl.h>

#include <ztdevicecontrol.h>

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "TestDriver.h"
#include "ZtOCPublic.h"
#include "ZtOCUserRig.h"
#include "ztmachine/Kernel.h"
#include "ztmachine/usb/UsbDevice.h"
#include "ztmachine/peers/GuitarUsbInterface.h"
#include "FreshMachine.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Exposes the handle, to tell one CreateFile from another.
class Probe : public ZtDeviceControl {
public:
    using ZtDeviceControl::ZtDeviceControl;
    HANDLE Handle() const { return fHandle; }
};

std::string ZtocPath(const std::shared_ptr<ztm::UsbDevice>& device)
{
    for (const auto& info : ztm::Kernel::Get().DeviceInterfaces())
        if (std::memcmp(info.classGuid, &GUID_DEVINTERFACE_ZTOC, 16) == 0 && info.present &&
            info.deviceInstanceId.find(device->InstanceId()) != std::string::npos)
            return info.devicePath;
    return std::string();
}

using ztoctest::UsbDevicePath;

ZtORCADINDEV_MEMORY_REQUEST MemoryRequest(uint16_t address, uint8_t length, const Bytes& data = {})
{
    ZtORCADINDEV_MEMORY_REQUEST r;
    std::memset(&r, 0, sizeof(r));
    r.Address = address;
    r.Length = length;
    if (!data.empty())
        std::memcpy(r.Data, data.data(), data.size());
    return r;
}

// The firmware version register of the device behind dc, as the register
// service reads it.
Bytes ReadVersion(ZtDeviceControl& dc)
{
    ZtORCADINDEV_MEMORY_REQUEST r = MemoryRequest(0xFF00, 2);
    uint32_t length = sizeof(r);
    if (!dc.IoctlInPlaceLen(ZtORCADINDEV_IOCTL_READ_MEMORY, &r, &length) || length != sizeof(r))
        return {};
    return Bytes(r.Data, r.Data + 2);
}

class ZtDeviceControlTest : public zttest::FreshMachine {
protected:
    void SetUp() override
    {
        guitar = ztoctest::PlugForUserMode();
        ASSERT_TRUE(guitar);
        guitar->SetRegisters(0xFF00, {0x07, 0x02});
    }
    void TearDown() override { EXPECT_EQ(ztm::Kernel::Get().Violations(), 0u); }

    std::shared_ptr<ztm::GuitarUsbInterface> guitar;
};

TEST_F(ZtDeviceControlTest, OpenByInterfaceClass_OpensOnceAndCloses)
{
    Probe dc(GUID_DEVINTERFACE_ZTOC);
    EXPECT_FALSE(dc.IsOpen());
    EXPECT_FALSE(dc.Close());  // Not open.

    ASSERT_TRUE(dc.Open());
    const HANDLE first = dc.Handle();
    EXPECT_TRUE(dc.Open());  // Already open: no second CreateFile.
    EXPECT_EQ(dc.Handle(), first);
    EXPECT_EQ(ReadVersion(dc), Bytes({0x07, 0x02}));

    EXPECT_TRUE(dc.Close());
    EXPECT_FALSE(dc.IsOpen());
    EXPECT_FALSE(dc.Close());
    EXPECT_TRUE(ReadVersion(dc).empty());  // The wrappers fail on a closed handle.

    ASSERT_TRUE(dc.Open());  // Opening again enumerates again.
    EXPECT_EQ(ReadVersion(dc), Bytes({0x07, 0x02}));
}

TEST_F(ZtDeviceControlTest, DestructorClosesTheHandle)
{
    HANDLE handle;
    {
        Probe dc(GUID_DEVINTERFACE_ZTOC);
        ASSERT_TRUE(dc.Open());
        handle = dc.Handle();
    }
    SetLastError(0xDEAD);
    EXPECT_FALSE(CloseHandle(handle));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

TEST_F(ZtDeviceControlTest, NoDevicePresent_OpenFails)
{
    ASSERT_TRUE(ztm::Kernel::Get().Unplug(guitar));
    for (const char* path : {static_cast<const char*>(nullptr), "\\\\?\\usb#vid_0e41&pid_534d#none#{x}"}) {
        Probe dc(GUID_DEVINTERFACE_ZTOC, path);
        EXPECT_FALSE(dc.Open());
        EXPECT_FALSE(dc.IsOpen());
        EXPECT_EQ(dc.Handle(), INVALID_HANDLE_VALUE);
    }
}

TEST_F(ZtDeviceControlTest, OpenByPath)
{
    const std::string path = ZtocPath(guitar);
    ASSERT_FALSE(path.empty());
    {
        std::string text = path;
        ZtDeviceControl dc(text.c_str());
        text.assign(text.size(), 'x');  // The object keeps its own copy.
        ASSERT_TRUE(dc.Open());
        EXPECT_EQ(ReadVersion(dc), Bytes({0x07, 0x02}));
    }
    // The older audio driver's fixed path: no such device here.
    ZtDeviceControl absent("\\\\.\\PCI860");
    EXPECT_FALSE(absent.Open());
    ZtDeviceControl none(static_cast<const char*>(nullptr));
    EXPECT_FALSE(none.Open());
}

// Two interfaces present: a handle given a device's path opens that
// device's ztoc interface, whichever the enumeration lists first, so
// registers never mix up. An unknown device opens nothing.
TEST_F(ZtDeviceControlTest, OpenByClassOnDevice_OpensThatDevice)
{
    auto second = std::make_shared<ztm::GuitarUsbInterface>();
    second->SetRegisters(0xFF00, {0x09, 0x05});
    ASSERT_EQ(ztm::Kernel::Get().Plug(second), ztm::PnpState::Started);

    struct Case {
        std::shared_ptr<ztm::GuitarUsbInterface> device;
        Bytes version;
    };
    const Case cases[] = {{guitar, {0x07, 0x02}}, {second, {0x09, 0x05}}};
    for (const Case& c : cases) {
        std::string upper = UsbDevicePath(c.device);
        for (char& ch : upper)
            ch = char(toupper(static_cast<unsigned char>(ch)));
        for (const std::string& path : {UsbDevicePath(c.device), ZtocPath(c.device), upper}) {
            ASSERT_FALSE(path.empty());
            ZtDeviceControl dc(GUID_DEVINTERFACE_ZTOC, path.c_str());
            ASSERT_TRUE(dc.Open()) << path;
            EXPECT_EQ(ReadVersion(dc), c.version) << path;
        }
    }

    // A device that is not there (or a prefix of one that is) opens nothing.
    std::string prefix = UsbDevicePath(guitar);
    prefix = prefix.substr(0, prefix.find("#{") - 1) + "#{x}";
    for (const std::string& path : {std::string("\\\\?\\usb#vid_0e41&pid_534d#nosuch#{x}"), prefix}) {
        ZtDeviceControl dc(GUID_DEVINTERFACE_ZTOC, path.c_str());
        EXPECT_FALSE(dc.Open()) << path;
    }

    // Without a path: the first interface the enumeration returns.
    ZtDeviceControl any(GUID_DEVINTERFACE_ZTOC, "");
    ASSERT_TRUE(any.Open());
    EXPECT_EQ(ReadVersion(any), Bytes({0x07, 0x02}));
}

// The wrappers the register and direct-MIDI services use, and how each
// reports a failure of the driver.
TEST_F(ZtDeviceControlTest, MemoryRequests)
{
    ZtDeviceControl dc(GUID_DEVINTERFACE_ZTOC);
    ASSERT_TRUE(dc.Open());

    ZtORCADINDEV_MEMORY_REQUEST w = MemoryRequest(0x0120, 3, {0x11, 0x22, 0x33});
    uint32_t length = sizeof(w);
    ASSERT_TRUE(dc.IoctlInPlaceLen(ZtORCADINDEV_IOCTL_WRITE_MEMORY, &w, &length));
    EXPECT_EQ(guitar->Registers(0x0120, 3), Bytes({0x11, 0x22, 0x33}));

    ZtORCADINDEV_MEMORY_REQUEST r = MemoryRequest(0x0120, 3);
    length = sizeof(r);
    ASSERT_TRUE(dc.IoctlInPlaceLen(ZtORCADINDEV_IOCTL_READ_MEMORY, &r, &length));
    EXPECT_EQ(length, 16u);
    EXPECT_EQ(Bytes(r.Data, r.Data + 3), Bytes({0x11, 0x22, 0x33}));

    // The interface fails the command: false, the length untouched.
    guitar->FailNextCommand();
    r = MemoryRequest(0x0120, 3);
    length = sizeof(r);
    EXPECT_FALSE(dc.IoctlInPlaceLen(ZtORCADINDEV_IOCTL_READ_MEMORY, &r, &length));
    EXPECT_EQ(length, 16u);
    guitar->FailNextCommand();
    length = sizeof(w);
    EXPECT_FALSE(dc.IoctlInPlaceLen(ZtORCADINDEV_IOCTL_WRITE_MEMORY, &w, &length));

    // A request shorter than the record is refused by the driver.
    length = 8;
    EXPECT_FALSE(dc.IoctlInPlaceLen(ZtORCADINDEV_IOCTL_READ_MEMORY, &r, &length));
    EXPECT_EQ(length, 8u);
    EXPECT_FALSE(dc.IoctlInPlaceLen(ZtORCADINDEV_IOCTL_READ_MEMORY, &r, nullptr));
    EXPECT_FALSE(dc.IoctlRead(ZtORCADINDEV_IOCTL_GET_PARAMETERS, &r, nullptr));

    // The same record through IoctlInPlace.
    r = MemoryRequest(0xFF00, 2);
    ASSERT_TRUE(dc.IoctlInPlace(ZtORCADINDEV_IOCTL_READ_MEMORY, &r, sizeof(r)));
    EXPECT_EQ(Bytes(r.Data, r.Data + 2), Bytes({0x07, 0x02}));
}

TEST_F(ZtDeviceControlTest, SetParameterAndParametersRead)
{
    ZtDeviceControl dc(GUID_DEVINTERFACE_ZTOC);
    ASSERT_TRUE(dc.Open());
    const ZtORCADINDEV_PARAMETER on = {ZtORCADINDEV_PARAM_BLOCKING_READ, 1};
    EXPECT_TRUE(dc.IoctlWrite(ZtORCADINDEV_IOCTL_SET_PARAMETER, &on, sizeof(on)));
    uint32_t table[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
    uint32_t length = sizeof(table);
    ASSERT_TRUE(dc.IoctlRead(ZtORCADINDEV_IOCTL_GET_PARAMETERS, table, &length));
    EXPECT_EQ(length, 8u);
    EXPECT_EQ(table[0], 1u);

    // The reserved parameter has no action and fails; so does a short request.
    const ZtORCADINDEV_PARAMETER reserved = {ZtORCADINDEV_PARAM_RESERVED, 5};
    EXPECT_FALSE(dc.IoctlWrite(ZtORCADINDEV_IOCTL_SET_PARAMETER, &reserved, sizeof(reserved)));
    EXPECT_FALSE(dc.IoctlWrite(ZtORCADINDEV_IOCTL_SET_PARAMETER, &on, 4));
}

// The direct-MIDI pattern: one handle writes, one reads (blocking), and a
// third aborts the blocked read.
TEST_F(ZtDeviceControlTest, DataWriteReadAndAbort)
{
    guitar->SetLoopback(true);
    ZtDeviceControl out(GUID_DEVINTERFACE_ZTOC);
    ZtDeviceControl in(GUID_DEVINTERFACE_ZTOC);
    ZtDeviceControl abort(GUID_DEVINTERFACE_ZTOC);
    ASSERT_TRUE(out.Open());
    ASSERT_TRUE(in.Open());
    ASSERT_TRUE(abort.Open());
    const ZtORCADINDEV_PARAMETER blocking = {ZtORCADINDEV_PARAM_BLOCKING_READ, 1};
    ASSERT_TRUE(in.IoctlWrite(ZtORCADINDEV_IOCTL_SET_PARAMETER, &blocking, sizeof(blocking)));

    Bytes sent = {0xF0, 0x00, 0x01, 0x0C};
    for (int i = 0; i < 60; ++i)
        sent.push_back(uint8_t(i));  // More than one 32-byte transfer.
    sent.push_back(0xF7);
    ASSERT_TRUE(out.IoctlWrite(ZtORCADINDEV_IOCTL_WRITE_DATA, sent.data(), uint32_t(sent.size())));

    Bytes got;
    while (got.size() < sent.size()) {
        uint8_t buffer[512];
        uint32_t length = sizeof(buffer);
        ASSERT_TRUE(in.IoctlInPlaceLen(ZtORCADINDEV_IOCTL_READ_DATA, buffer, &length));
        ASSERT_LE(length, sizeof(buffer));
        got.insert(got.end(), buffer, buffer + length);
    }
    EXPECT_EQ(got, sent);

    // A read blocked in the driver ends when the abort arrives on the other
    // handle.
    auto blocked = std::async(std::launch::async, [&in] {
        uint8_t buffer[512];
        uint32_t length = sizeof(buffer);
        const bool ok = in.IoctlInPlaceLen(ZtORCADINDEV_IOCTL_READ_DATA, buffer, &length);
        return std::make_pair(ok, length);
    });
    while (ztm::Kernel::Get().ThreadsWaiting() == 0)
        ASSERT_EQ(blocked.wait_for(std::chrono::milliseconds(1)), std::future_status::timeout);
    EXPECT_TRUE(abort.IoctlCommand(ZtORCADINDEV_IOCTL_ABORT_READ));
    const auto result = blocked.get();
    if (result.first) {
        EXPECT_EQ(result.second, 0u);  // Woken with nothing read.
    }
}

// After an unplug every wrapper reports the driver's refusal.
TEST_F(ZtDeviceControlTest, UnpluggedDevice_WrappersFail)
{
    ZtDeviceControl dc(GUID_DEVINTERFACE_ZTOC);
    ASSERT_TRUE(dc.Open());
    ztm::Kernel::Get().SurpriseRemove(guitar);
    EXPECT_TRUE(ReadVersion(dc).empty());
    const uint8_t note[] = {0x90, 0x3C, 0x64};
    EXPECT_FALSE(dc.IoctlWrite(ZtORCADINDEV_IOCTL_WRITE_DATA, note, sizeof(note)));
    EXPECT_FALSE(dc.IoctlCommand(ZtORCADINDEV_IOCTL_ABORT_READ));
    uint8_t buffer[512];
    uint32_t length = sizeof(buffer);
    EXPECT_FALSE(dc.IoctlInPlaceLen(ZtORCADINDEV_IOCTL_READ_DATA, buffer, &length));
    EXPECT_EQ(length, 512u);
    EXPECT_TRUE(dc.Close());
    ZtDeviceControl again(GUID_DEVINTERFACE_ZTOC);
    EXPECT_FALSE(again.Open());
}

// Whether the interface is still there, asked of an open object while its
// handle stays open: each device's own, a power cycle keeps it, pulling
// the device removes it; a fixed path has nothing to list.
TEST_F(ZtDeviceControlTest, IsInterfacePresent_UntilTheDeviceIsPulled)
{
    auto second = std::make_shared<ztm::GuitarUsbInterface>();
    ASSERT_EQ(ztm::Kernel::Get().Plug(second), ztm::PnpState::Started);
    ZtDeviceControl first(GUID_DEVINTERFACE_ZTOC, UsbDevicePath(guitar).c_str());
    ZtDeviceControl other(GUID_DEVINTERFACE_ZTOC, UsbDevicePath(second).c_str());
    ZtDeviceControl any(GUID_DEVINTERFACE_ZTOC);
    ZtDeviceControl byPath("\\\\.\\NoSuchDevice");
    ASSERT_TRUE(first.Open());
    EXPECT_TRUE(first.IsInterfacePresent());
    EXPECT_TRUE(other.IsInterfacePresent());  // Also before an open.
    EXPECT_TRUE(any.IsInterfacePresent());
    EXPECT_TRUE(byPath.IsInterfacePresent());

    ASSERT_TRUE(ztm::Kernel::Get().SetDevicePower(guitar, 4));
    EXPECT_TRUE(first.IsInterfacePresent());
    ASSERT_TRUE(ztm::Kernel::Get().SetDevicePower(guitar, 1));

    ztm::Kernel::Get().SurpriseRemove(guitar);
    EXPECT_FALSE(first.IsInterfacePresent());
    EXPECT_TRUE(other.IsInterfacePresent());
    EXPECT_TRUE(any.IsInterfacePresent());
    ztm::Kernel::Get().SurpriseRemove(second);
    EXPECT_FALSE(other.IsInterfacePresent());
    EXPECT_FALSE(any.IsInterfacePresent());
    EXPECT_TRUE(first.Close());
}

// A driver that reports more output than the buffer holds: the in-place
// wrappers refuse the answer and keep the length; the plain transfers
// only report the call's outcome. Uses the wdm tests' driver, as ztoc
// never over-reports.
TEST(ZtDeviceControlOverReport, InPlaceWrappersRefuseIt)
{
    ztm::Kernel& kernel = ztm::Kernel::Get();
    kernel.Reset();
    kernel.RegisterUsbDriver(wdmtest::kVendor, wdmtest::kProduct, &wdmtest::TestDriverEntry, "wdmtest");
    auto device = std::make_shared<ztm::UsbDevice>(wdmtest::kVendor, wdmtest::kProduct);
    ASSERT_EQ(kernel.Plug(device), ztm::PnpState::Started);
    GUID testClass;
    std::memcpy(&testClass, wdmtest::kInterfaceGuid, sizeof(testClass));
    {
        ZtDeviceControl dc(testClass);
        ASSERT_TRUE(dc.Open());
        uint8_t buffer[8 + 16] = {};
        uint32_t length = 8;
        EXPECT_FALSE(dc.IoctlInPlaceLen(wdmtest::kIoctlOverReport, buffer, &length));
        EXPECT_EQ(length, 8u);
        EXPECT_FALSE(dc.IoctlInPlace(wdmtest::kIoctlOverReport, buffer, 8));
        length = 8;
        EXPECT_TRUE(dc.IoctlRead(wdmtest::kIoctlFill, buffer, &length));
        EXPECT_EQ(length, 8u);
        EXPECT_EQ(buffer[7], 0xAB);
        uint8_t in[4] = {1, 2, 3, 4};
        EXPECT_TRUE(dc.IoctlTransfer(wdmtest::kIoctlFill, in, buffer, 4));
        EXPECT_TRUE(dc.IoctlInOut(wdmtest::kIoctlFill, in, 4, buffer, 12));
        EXPECT_EQ(buffer[11], 0xAB);
    }
    kernel.ClearViolations();  // The over-report is recorded as one.
    kernel.Reset();
}

}  // namespace
