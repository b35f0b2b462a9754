// KernelTest.cpp (host only): the simulated kernel through a test driver
// and user mode: PnP order, device interfaces through SetupAPI, CreateFile,
// METHOD_BUFFERED copies, pending and cancelled requests, pool accounting,
// IRQL checks, URBs against the generic simulated device with faults.
#include <windows.h>
#include <setupapi.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <thread>

#include "TestDriver.h"
#include "ztmachine/DeviceTree.h"
#include "ztmachine/Kernel.h"
#include "ztmachine/Machine.h"
#include "ztmachine/ResetAll.h"
#include "ztmachine/midi/MidiPortInfo.h"
#include "ztmachine/midi/MidiPorts.h"
#include "FreshMachine.h"

using namespace wdmtest;

namespace {

const DWORD kJunkError = 0xDEAD;

class KernelTest : public zttest::FreshMachine {
protected:
    void SetUp() override
    {
        ClearDriverLog();
        ztm::Kernel::Get().RegisterUsbDriver(kVendor, kProduct, &TestDriverEntry, "wdmtest");
        device = std::make_shared<ztm::UsbDevice>(kVendor, kProduct);
        device->AddEndpoint(0x01, 2, 64);
        device->AddEndpoint(0x82, 2, 64);
    }

    void TearDown() override
    {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
        const uint32_t violations = ztm::Kernel::Get().Violations();
        if (!expectViolations) {
            EXPECT_EQ(0u, violations) << Join(ztm::Kernel::Get().ViolationMessages());
        }
    }

    static std::string Join(const std::vector<std::string>& lines)
    {
        std::string text;
        for (const auto& line : lines)
            text += line + "\n";
        return text;
    }

    // The first present interface's path, through SetupAPI as product code finds it.
    std::string InterfacePath()
    {
        const GUID* guid = reinterpret_cast<const GUID*>(kInterfaceGuid);
        HDEVINFO set = SetupDiGetClassDevsA(guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        EXPECT_NE(INVALID_HANDLE_VALUE, set);
        SP_DEVICE_INTERFACE_DATA data = {};
        data.cbSize = sizeof(data);
        std::string path;
        if (SetupDiEnumDeviceInterfaces(set, nullptr, guid, 0, &data)) {
            DWORD required = 0;
            SetLastError(kJunkError);
            EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &required, nullptr));
            EXPECT_EQ(DWORD(ERROR_INSUFFICIENT_BUFFER), GetLastError());
            std::vector<char> buffer(required);
            auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer.data());
            detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
            EXPECT_TRUE(SetupDiGetDeviceInterfaceDetailA(set, &data, detail, required, nullptr, nullptr));
            path = detail->DevicePath;
        }
        SetupDiDestroyDeviceInfoList(set);
        return path;
    }

    HANDLE Open()
    {
        handle = CreateFileA(InterfacePath().c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        return handle;
    }

    // kIoctlBulk: returns the URB status; data gets the IN bytes.
    BOOL Bulk(uint8_t endpoint, bool shortOk, const std::vector<uint8_t>& outData, uint32_t inLength, uint32_t* usbd,
              std::vector<uint8_t>* inData = nullptr)
    {
        std::vector<uint8_t> request = {endpoint, uint8_t(shortOk ? 1 : 0)};
        request.insert(request.end(), outData.begin(), outData.end());
        std::vector<uint8_t> reply(4 + inLength);
        DWORD returned = 0;
        const BOOL ok = DeviceIoControl(handle, kIoctlBulk, request.data(), DWORD(request.size()), reply.data(),
                                        DWORD(reply.size()), &returned, nullptr);
        memcpy(usbd, reply.data(), 4);
        if (inData && returned >= 4)
            inData->assign(reply.begin() + 4, reply.begin() + returned);
        return ok;
    }

    std::shared_ptr<ztm::UsbDevice> device;
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool expectViolations = false;
};

TEST_F(KernelTest, PlugStartsDriver_UnplugRemovesAndUnloadsIt)
{
    ASSERT_EQ(ztm::PnpState::Started, ztm::Kernel::Get().Plug(device));
    EXPECT_EQ(1u, device->Configuration());  // The driver selected configuration 1.
    ASSERT_TRUE(ztm::Kernel::Get().StopDevice(device));
    ASSERT_TRUE(ztm::Kernel::Get().StartDevice(device));
    ASSERT_TRUE(ztm::Kernel::Get().SetDevicePower(device, 4));
    EXPECT_EQ(4, ztm::Kernel::Get().DevicePowerState(device));
    ASSERT_TRUE(ztm::Kernel::Get().Unplug(device));

    const std::vector<std::string> expected = {
        "DriverEntry",          "AddDevice",           "IRP_MN_START_DEVICE", "IRP_MN_QUERY_STOP_DEVICE",
        "IRP_MN_STOP_DEVICE",   "IRP_MN_START_DEVICE", "SET_POWER D3",        "IRP_MN_QUERY_REMOVE_DEVICE",
        "IRP_MN_REMOVE_DEVICE", "DriverUnload"};
    EXPECT_EQ(expected, DriverLog());
    EXPECT_EQ(ztm::PnpState::Removed, ztm::Kernel::Get().State(device));
    EXPECT_EQ(1u, ztm::Kernel::Get().DriverUnloadCount("wdmtest"));
    EXPECT_EQ(0u, ztm::Kernel::Get().LiveBlocks(kPoolTag));  // Nothing of the driver's left.
    EXPECT_TRUE(InterfacePath().empty());
}

TEST_F(KernelTest, DriverEntryRunsOncePerLoad)
{
    auto second = std::make_shared<ztm::UsbDevice>(kVendor, kProduct);
    second->AddEndpoint(0x82, 2, 64);
    ASSERT_EQ(ztm::PnpState::Started, ztm::Kernel::Get().Plug(device));
    ASSERT_EQ(ztm::PnpState::Started, ztm::Kernel::Get().Plug(second));
    EXPECT_EQ(1u, ztm::Kernel::Get().DriverEntryCount("wdmtest"));
    ASSERT_TRUE(ztm::Kernel::Get().Unplug(device));
    EXPECT_EQ(0u, ztm::Kernel::Get().DriverUnloadCount("wdmtest"));  // second still served.
    ASSERT_TRUE(ztm::Kernel::Get().Unplug(second));
    EXPECT_EQ(1u, ztm::Kernel::Get().DriverUnloadCount("wdmtest"));
}

TEST_F(KernelTest, SurpriseRemoval_RemoveWaitsForLastHandle)
{
    ASSERT_EQ(ztm::PnpState::Started, ztm::Kernel::Get().Plug(device));
    ASSERT_NE(INVALID_HANDLE_VALUE, Open());
    // An orderly removal is vetoed while a handle is open.
    EXPECT_FALSE(ztm::Kernel::Get().Unplug(device));
    ztm::Kernel::Get().SurpriseRemove(device);
    EXPECT_EQ(ztm::PnpState::SurpriseRemoved, ztm::Kernel::Get().State(device));
    EXPECT_TRUE(InterfacePath().empty());
    ClearDriverLog();
    CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
    const std::vector<std::string> expected = {"IRP_MJ_CLEANUP", "IRP_MJ_CLOSE", "IRP_MN_REMOVE_DEVICE",
                                               "DriverUnload"};
    EXPECT_EQ(expected, DriverLog());
    EXPECT_EQ(ztm::PnpState::Removed, ztm::Kernel::Get().State(device));
}

TEST_F(KernelTest, SetupApi_DetailSizingAndFailures)
{
    ASSERT_EQ(ztm::PnpState::Started, ztm::Kernel::Get().Plug(device));
    const GUID* guid = reinterpret_cast<const GUID*>(kInterfaceGuid);
    HDEVINFO set = SetupDiGetClassDevsW(guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    ASSERT_NE(INVALID_HANDLE_VALUE, set);
    SP_DEVICE_INTERFACE_DATA data = {};
    data.cbSize = sizeof(data) + 1;
    SetLastError(kJunkError);
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, guid, 0, &data));
    EXPECT_EQ(DWORD(ERROR_INVALID_USER_BUFFER), GetLastError());
    data.cbSize = sizeof(data);
    ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, guid, 0, &data));
    EXPECT_EQ(DWORD(SPINT_ACTIVE), data.Flags & SPINT_ACTIVE);
    SetLastError(kJunkError);
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, guid, 1, &data));
    EXPECT_EQ(DWORD(ERROR_NO_MORE_ITEMS), GetLastError());
    data.cbSize = sizeof(data);
    ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, guid, 0, &data));

    DWORD required = 0;
    SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &required, nullptr);
    std::vector<uint8_t> buffer(required);
    auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(buffer.data());
    detail->cbSize = required;  // The whole size, a classic mistake.
    SetLastError(kJunkError);
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &data, detail, required, nullptr, nullptr));
    EXPECT_EQ(DWORD(ERROR_INVALID_USER_BUFFER), GetLastError());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    SetLastError(kJunkError);
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &data, detail, required - 2, nullptr, nullptr));
    EXPECT_EQ(DWORD(ERROR_INSUFFICIENT_BUFFER), GetLastError());
    ASSERT_TRUE(SetupDiGetDeviceInterfaceDetailW(set, &data, detail, required, nullptr, nullptr));
    EXPECT_EQ(required, offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) +
                            (std::u16string(detail->DevicePath).size() + 1) * sizeof(WCHAR));
    EXPECT_EQ(0, std::u16string(detail->DevicePath).compare(0, 4, u"\\\\?\\"));
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
    SetLastError(kJunkError);
    EXPECT_FALSE(SetupDiDestroyDeviceInfoList(set));
    EXPECT_EQ(DWORD(ERROR_INVALID_HANDLE), GetLastError());
}

TEST_F(KernelTest, CreateFile_UnknownPathFails_InterfacePathOpens)
{
    SetLastError(kJunkError);
    EXPECT_EQ(INVALID_HANDLE_VALUE,
              CreateFileA("\\\\?\\usb#nothing", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND), GetLastError());
    ASSERT_EQ(ztm::PnpState::Started, ztm::Kernel::Get().Plug(device));
    ASSERT_NE(INVALID_HANDLE_VALUE, Open());
    EXPECT_EQ("IRP_MJ_CREATE", DriverLog().back());
}

TEST_F(KernelTest, MethodBuffered_OneSystemBufferOfMaxLength)
{
    ASSERT_EQ(ztm::PnpState::Started, ztm::Kernel::Get().Plug(device));
    ASSERT_NE(INVALID_HANDLE_VALUE, Open());
    struct Case {
        DWORD in;
        DWORD out;
    };
    // The driver checks the input arrived and fills max(in, out) bytes
    // (ASan catches a system buffer smaller than that).
    for (const Case& c : {Case{5, 3}, Case{3, 40}, Case{0, 16}, Case{16, 0}, Case{0, 0}}) {
        std::vector<uint8_t> in(c.in), out(c.out + 4, 0x11);
        for (DWORD i = 0; i < c.in; ++i)
            in[i] = uint8_t(i + 1);
        DWORD returned = 0xFFFF;
        ASSERT_TRUE(DeviceIoControl(handle, kIoctlFill, in.data(), c.in, out.data(), c.out, &returned, nullptr))
            << c.in << "/" << c.out;
        EXPECT_EQ(c.out, returned);
        for (DWORD i = 0; i < c.out; ++i)
            EXPECT_EQ(0xAB, out[i]);
        for (DWORD i = c.out; i < c.out + 4; ++i)
            EXPECT_EQ(0x11, out[i]);  // Nothing past the output length.
    }
}

TEST_F(KernelTest, OverReportedInformation_CopyCappedAndViolationRecorded)
{
    ASSERT_EQ(ztm::PnpState::Started, ztm::Kernel::Get().Plug(device));
    ASSERT_NE(INVALID_HANDLE_VALUE, Open());
    std::vector<uint8_t> out(8 + 16, 0x5A);
    DWORD returned = 0;
    ASSERT_TRUE(DeviceIoControl(handle, kIoctlOverReport, nullptr, 0, out.data(), 8, &returned, nullptr));
    EXPECT_EQ(18u, returned);  // What the driver reported.
    EXPECT_EQ(0x5A, out[8]);   // But nothing was written past the buffer.
    EXPECT_EQ(1u, ztm::Kernel::Get().Violations());
    expectViolations = true;
}

TEST_F(KernelTest, PendingRequest_CancelledByCancelIoExAndByClose)
{
    ASSERT_EQ(ztm::PnpState::Started, ztm::Kernel::Get().Plug(device));
    ASSERT_NE(INVALID_HANDLE_VALUE, Open());
    for (bool byClose : {false, true}) {
        ClearDriverLog();
        DWORD error = 0;
        BOOL ok = TRUE;
        std::thread caller([&] {
            DWORD returned;
            ok = DeviceIoControl(handle, kIoctlPend, nullptr, 0, nullptr, 0, &returned, nullptr);
            error = GetLastError();
        });
        WaitForPendingRequest();
        if (byClose) {
            HANDLE h = handle;
            handle = INVALID_HANDLE_VALUE;
            EXPECT_TRUE(CloseHandle(h));
        } else {
            EXPECT_TRUE(CancelIoEx(handle, nullptr));
        }
        caller.join();
        EXPECT_FALSE(ok);
        EXPECT_EQ(DWORD(ERROR_OPERATION_ABORTED), error);
        const std::vector<std::string> log = DriverLog();  // one copy: its iterators are compared
        EXPECT_NE(log.end(), std::find(log.begin(), log.end(), "cancel routine"));
    }
    // The close went out only after the cancelled request had returned.
    EXPECT_EQ("IRP_MJ_CLOSE", DriverLog().back());
    SetLastError(kJunkError);
    EXPECT_FALSE(CancelIoEx(Open(), nullptr));  // Nothing pending.
    EXPECT_EQ(DWORD(ERROR_NOT_FOUND), GetLastError());
}

TEST_F(KernelTest, WaitAtDispatchLevel_IsAViolation)
{
    ASSERT_EQ(ztm::PnpState::Started, ztm::Kernel::Get().Plug(device));
    ASSERT_NE(INVALID_HANDLE_VALUE, Open());
    DWORD returned;
    ASSERT_TRUE(DeviceIoControl(handle, kIoctlWaitAtDispatch, nullptr, 0, nullptr, 0, &returned, nullptr));
    ASSERT_EQ(1u, ztm::Kernel::Get().Violations());
    EXPECT_NE(std::string::npos, ztm::Kernel::Get().ViolationMessages()[0].find("DISPATCH_LEVEL"));
    EXPECT_NE(std::string::npos, ztm::Machine::Get().DebugOutput().find("*** KERNEL VIOLATION: "));
    expectViolations = true;
}

TEST_F(KernelTest, Pool_TagsCountedAndWrongTagFreeIsAViolation)
{
    ASSERT_EQ(ztm::PnpState::Started, ztm::Kernel::Get().Plug(device));
    EXPECT_EQ(1u, ztm::Kernel::Get().LiveBlocks(kPoolTag));  // DriverEntry's block.
    bool seen = false;
    for (const auto& stats : ztm::Kernel::Get().PoolStats()) {
        if (stats.tag == kPoolTag) {
            seen = true;
            EXPECT_EQ("TstD", stats.tagText);
            EXPECT_EQ(stats.totalBlocks, stats.nonPagedBlocks);
            EXPECT_EQ(stats.nonPagedBlocks, stats.executableBlocks);  // The test driver asks for NonPagedPool.
            EXPECT_GE(stats.totalBlocks, 2u);                         // The configuration descriptor came and went.
        }
    }
    EXPECT_TRUE(seen);
    ASSERT_NE(INVALID_HANDLE_VALUE, Open());
    DWORD returned;
    ASSERT_TRUE(DeviceIoControl(handle, kIoctlWrongTagFree, nullptr, 0, nullptr, 0, &returned, nullptr));
    EXPECT_EQ(1u, ztm::Kernel::Get().Violations());
    expectViolations = true;
}

TEST_F(KernelTest, FailedAllocationInDriverEntry_LeavesDeviceWithoutDriver)
{
    ztm::Kernel::Get().FailAllocation(1);
    EXPECT_EQ(ztm::PnpState::StartFailed, ztm::Kernel::Get().Plug(device));
    EXPECT_EQ(0u, ztm::Kernel::Get().LiveBlocks(kPoolTag));
    // The next allocation succeeds again: a second device loads the driver.
    auto second = std::make_shared<ztm::UsbDevice>(kVendor, kProduct);
    EXPECT_EQ(ztm::PnpState::Started, ztm::Kernel::Get().Plug(second));
    EXPECT_EQ(2u, ztm::Kernel::Get().DriverEntryCount("wdmtest"));
}

TEST_F(KernelTest, Urb_GetDeviceDescriptor)
{
    ASSERT_EQ(ztm::PnpState::Started, ztm::Kernel::Get().Plug(device));
    ASSERT_NE(INVALID_HANDLE_VALUE, Open());
    uint8_t request[2] = {1, 0};
    uint8_t descriptor[64] = {};
    DWORD returned = 0;
    ASSERT_TRUE(
        DeviceIoControl(handle, kIoctlDescriptor, request, 2, descriptor, sizeof descriptor, &returned, nullptr));
    ASSERT_EQ(18u, returned);
    EXPECT_EQ(kVendor, descriptor[8] | descriptor[9] << 8);
    EXPECT_EQ(kProduct, descriptor[10] | descriptor[11] << 8);
}

TEST_F(KernelTest, Urb_BulkTransfersWithFaults)
{
    ASSERT_EQ(ztm::PnpState::Started, ztm::Kernel::Get().Plug(device));
    ASSERT_NE(INVALID_HANDLE_VALUE, Open());
    uint32_t usbd = 0;
    std::vector<uint8_t> got;

    // Loopback: OUT bytes come back on IN.
    device->SetLoopback(true);
    ASSERT_TRUE(Bulk(0x01, false, {1, 2, 3}, 0, &usbd));
    EXPECT_EQ(0u, usbd);
    ASSERT_TRUE(Bulk(0x82, true, {}, 64, &usbd, &got));
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), got);
    device->SetLoopback(false);

    struct Case {
        const char* name;
        uint8_t endpoint;
        ztm::UsbFault fault;
        bool shortOk;
        uint32_t usbdStatus;
        size_t inBytes;
    };
    const Case cases[] = {
        {"stall OUT", 0x01, ztm::UsbFault::Stall, false, 0xC0000004u, 0},
        {"error IN", 0x82, ztm::UsbFault::Error, true, 0xC0000005u, 0},
        {"short IN allowed", 0x82, ztm::UsbFault::ShortIn, true, 0, 5},
        {"short IN refused", 0x82, ztm::UsbFault::ShortIn, false, 0x80000900u, 5},
    };
    for (const Case& c : cases) {
        device->InjectFault(c.endpoint, c.fault, 1, 5);
        got.clear();
        ASSERT_TRUE(Bulk(c.endpoint, c.shortOk, {9, 9}, 64, &usbd, &got)) << c.name;
        EXPECT_EQ(c.usbdStatus, usbd) << c.name;
        if (c.endpoint & 0x80) {
            EXPECT_EQ(c.inBytes, got.size()) << c.name;
        }
    }
    // The stall halted OUT until a pipe reset.
    EXPECT_TRUE(device->IsHalted(0x01));
    ASSERT_TRUE(Bulk(0x01, false, {1}, 0, &usbd));
    EXPECT_EQ(0xC0000004u, usbd);
    uint8_t ep = 0x01;
    DWORD returned;
    ASSERT_TRUE(DeviceIoControl(handle, kIoctlResetPipe, &ep, 1, nullptr, 0, &returned, nullptr));
    ASSERT_TRUE(Bulk(0x01, false, {1}, 0, &usbd));
    EXPECT_EQ(0u, usbd);

    // A zero-length packet ends an IN transfer with no data.
    device->PushIn(0x82, {});
    got.assign(1, 0);
    ASSERT_TRUE(Bulk(0x82, true, {}, 64, &usbd, &got));
    EXPECT_EQ(0u, usbd);
    EXPECT_TRUE(got.empty());
}

TEST_F(KernelTest, Urb_PendingInCancelledAndAborted)
{
    ASSERT_EQ(ztm::PnpState::Started, ztm::Kernel::Get().Plug(device));
    ASSERT_NE(INVALID_HANDLE_VALUE, Open());
    for (bool abort : {false, true}) {
        BOOL ok = TRUE;
        DWORD error = 0;
        uint32_t usbd = 0;
        std::thread reader([&] {
            ok = Bulk(0x82, true, {}, 64, &usbd);
            error = GetLastError();
        });
        // The IN transfer is pending at the device: nothing is queued.
        while (device->PendingTransfers() == 0)
            std::this_thread::yield();
        if (abort) {
            HANDLE second = CreateFileA(InterfacePath().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            ASSERT_NE(INVALID_HANDLE_VALUE, second);
            uint8_t ep = 0x82;
            DWORD returned;
            EXPECT_TRUE(DeviceIoControl(second, kIoctlAbortPipe, &ep, 1, nullptr, 0, &returned, nullptr));
            CloseHandle(second);
        } else {
            EXPECT_TRUE(CancelIoEx(handle, nullptr));
        }
        reader.join();
        EXPECT_FALSE(ok);
        EXPECT_EQ(DWORD(ERROR_OPERATION_ABORTED), error);
    }
}

TEST_F(KernelTest, Urb_UnplugMidTransfer_SurpriseRemoval)
{
    ASSERT_EQ(ztm::PnpState::Started, ztm::Kernel::Get().Plug(device));
    ASSERT_NE(INVALID_HANDLE_VALUE, Open());
    device->InjectFault(0x82, ztm::UsbFault::UnplugMidTransfer);
    uint32_t usbd = 0;
    SetLastError(kJunkError);
    EXPECT_FALSE(Bulk(0x82, true, {}, 64, &usbd));
    EXPECT_EQ(DWORD(ERROR_NO_SUCH_DEVICE), GetLastError());
    CloseHandle(handle);  // The last handle lets the removal finish.
    handle = INVALID_HANDLE_VALUE;
    // The surprise removal was queued by the device; Reset would hide it,
    // so wait for the PnP manager through a query that runs after it.
    ztm::Kernel::Get().Plug(std::make_shared<ztm::UsbDevice>(0x1234, 0x5678));
    const auto log = ztm::Kernel::Get().PnpLog(device);
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.end(), std::find(log.begin(), log.end(), "SURPRISE_REMOVAL"));
    EXPECT_EQ("REMOVE_DEVICE", log.back());
}

// ResetAll leaves the machine as a fresh process finds it: no device in the
// kernel or in the device tree (Machine::Reset keeps both, and the tree
// keeps the kernel's nodes through its own Reset), no MIDI port, an empty
// registry, default settings, no records. A driver loaded before serves
// again once registered.
TEST_F(KernelTest, ResetAll_LeavesTheMachineAsAFreshProcessFindsIt)
{
    ztm::Kernel& kernel = ztm::Kernel::Get();
    ztm::DeviceTree& tree = ztm::DeviceTree::Get();
    ztm::Machine& machine = ztm::Machine::Get();
    ASSERT_EQ(ztm::PnpState::Started, kernel.Plug(device));
    ztm::UsbNodeSpec spec;
    spec.productId = 0x4650;
    tree.PlugUsb(spec);
    tree.SetNotificationRegistrationFails(true);
    ztm::MidiPorts::Get().AddPortPair(ztm::MidiPortInfo(), nullptr);
    ASSERT_TRUE(machine.RegistrySetDword("HKEY_CURRENT_USER\\Software\\ResetAll", "Value", 1));
    machine.SetDebuggerPresent(true);
    machine.AppendDebugOutput("before");
    ASSERT_EQ(2u, tree.Devices().size());

    ztm::ResetAll();

    for (const ztm::DeviceInterfaceInfo& info : kernel.DeviceInterfaces())
        EXPECT_FALSE(info.present) << info.devicePath;
    EXPECT_TRUE(tree.Devices().empty());
    EXPECT_FALSE(tree.NotificationRegistrationFails());
    EXPECT_TRUE(ztm::MidiPorts::Get().OutputPorts().empty());
    EXPECT_TRUE(ztm::MidiPorts::Get().InputPorts().empty());
    EXPECT_FALSE(machine.RegistryKeyExists("HKEY_CURRENT_USER\\Software"));
    EXPECT_FALSE(machine.IsDebuggerPresent());
    EXPECT_EQ("", machine.DebugOutput());

    // Registrations went with the reset; registered again, the driver
    // starts a new device.
    auto next = std::make_shared<ztm::UsbDevice>(kVendor, kProduct);
    EXPECT_EQ(ztm::PnpState::NoDriver, kernel.Plug(next));
    kernel.RegisterUsbDriver(kVendor, kProduct, &TestDriverEntry, "wdmtest");
    auto third = std::make_shared<ztm::UsbDevice>(kVendor, kProduct);
    EXPECT_EQ(ztm::PnpState::Started, kernel.Plug(third));
}

// The threads of this process, as the system lists them.
size_t ProcessThreads()
{
    size_t count = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(dir))
            count += entry->d_name[0] != '.';
        closedir(dir);
    }
    return count;
}

// Between a successful query-remove and the removal the device refuses
// opens (STATUS_DELETE_PENDING: ERROR_ACCESS_DENIED), so the removal never
// deletes a device under a file.
TEST_F(KernelTest, OpenDuringQueryRemove_IsRefused)
{
    ASSERT_EQ(ztm::PnpState::Started, ztm::Kernel::Get().Plug(device));
    const std::string path = InterfacePath();
    ASSERT_FALSE(path.empty());
    HANDLE during = INVALID_HANDLE_VALUE;
    DWORD error = 0;
    SetQueryRemoveHook([&] {
        during = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        error = GetLastError();
    });
    const bool removed = ztm::Kernel::Get().Unplug(device);
    SetQueryRemoveHook(nullptr);
    handle = during;  // Closed by TearDown if it was opened.
    EXPECT_EQ(INVALID_HANDLE_VALUE, during);
    EXPECT_EQ(DWORD(ERROR_ACCESS_DENIED), error);
    EXPECT_TRUE(removed);
    EXPECT_EQ(1u, ztm::Kernel::Get().DriverUnloadCount("wdmtest"));
}

// A file keeps its device object after the device is removed (here by a
// reset with the file open), and the device object keeps its driver: the
// cleanup and close still reach the driver, which unloads after them.
TEST_F(KernelTest, FileKeepsDeviceObjectAndDriverPastRemoval)
{
    ASSERT_EQ(ztm::PnpState::Started, ztm::Kernel::Get().Plug(device));
    ASSERT_NE(INVALID_HANDLE_VALUE, Open());
    ztm::Kernel::Get().Reset();
    EXPECT_EQ(ztm::PnpState::Removed, ztm::Kernel::Get().State(device));
    EXPECT_EQ(0u, ztm::Kernel::Get().DriverUnloadCount("wdmtest"));  // A device object is still there.
    ClearDriverLog();
    CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
    const std::vector<std::string> expected = {"IRP_MJ_CLEANUP", "IRP_MJ_CLOSE", "DriverUnload"};
    EXPECT_EQ(expected, DriverLog());
    EXPECT_EQ(1u, ztm::Kernel::Get().DriverUnloadCount("wdmtest"));
}

// Orderly removals while another thread opens, uses and closes the device
// all the time: each removal is vetoed or completes, nothing is used after
// it is freed (the sanitizers watch), no kernel rule is broken, and the
// driver loads and unloads once per device.
TEST_F(KernelTest, OrderlyRemovalRacingOpensAndCloses)
{
    constexpr int kCycles = 40;
    std::atomic<bool> stop{false};
    std::atomic<int> opened{0};
    std::mutex pathLock;
    std::string path;  // Guarded by pathLock.
    std::thread opener([&] {
        while (!stop) {
            std::string target;
            {
                std::lock_guard<std::mutex> hold(pathLock);
                target = path;
            }
            if (target.empty()) {
                std::this_thread::yield();
                continue;
            }
            HANDLE h = CreateFileA(target.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            if (h == INVALID_HANDLE_VALUE)
                continue;
            ++opened;
            std::vector<uint8_t> in = {1, 2, 3}, out(8);
            DWORD returned = 0;
            DeviceIoControl(h, kIoctlFill, in.data(), DWORD(in.size()), out.data(), DWORD(out.size()), &returned,
                            nullptr);
            CloseHandle(h);
        }
    });
    for (int i = 0; i < kCycles; ++i) {
        auto plugged = std::make_shared<ztm::UsbDevice>(kVendor, kProduct);
        plugged->SetInstanceId("RACE");  // The same interface path every time.
        plugged->AddEndpoint(0x82, 2, 64);
        ASSERT_EQ(ztm::PnpState::Started, ztm::Kernel::Get().Plug(plugged));
        {
            std::lock_guard<std::mutex> hold(pathLock);
            path = InterfacePath();
        }
        const int before = opened;
        while (opened == before)
            std::this_thread::yield();  // One open at least against this device.
        while (!ztm::Kernel::Get().Unplug(plugged))
            std::this_thread::yield();  // Vetoed while a file is open.
        EXPECT_EQ(ztm::PnpState::Removed, ztm::Kernel::Get().State(plugged));
    }
    stop = true;
    opener.join();
    EXPECT_EQ(uint32_t(kCycles), ztm::Kernel::Get().DriverEntryCount("wdmtest"));
    EXPECT_EQ(uint32_t(kCycles), ztm::Kernel::Get().DriverUnloadCount("wdmtest"));
}

// The USB device interface arrives once the device's driver is loaded and
// started: a program that opens the driver's interface from the arrival
// notice, in the notice or just after it on another thread, always finds
// it.
TEST_F(KernelTest, UsbInterfaceArrival_FollowsTheDriverStart)
{
    constexpr int kCycles = 10;
    std::mutex lock;
    std::condition_variable arrived;
    int arrivals = 0, openedInside = 0;  // Guarded by lock.
    auto openDriverInterface = [this] {
        const std::string path = InterfacePath();
        if (path.empty())
            return false;
        uint32_t error = 0;
        return ztm::Kernel::Get().OpenDevice(path, 0xC0000000u, 0, &error) != nullptr;
    };
    const ztm::GuidBytes usbGuid = ztm::UsbDeviceInterfaceGuid();
    const uint64_t token = ztm::DeviceTree::Get().AddListener(
        [&](ztm::DeviceChange change, const ztm::GuidBytes& guid, const std::string&) {
            if (change != ztm::DeviceChange::Arrival || guid != usbGuid)
                return;
            const bool ok = openDriverInterface();
            std::lock_guard<std::mutex> hold(lock);
            openedInside += ok;
            ++arrivals;
            arrived.notify_all();
        });
    int openedAfter = 0;
    for (int i = 0; i < kCycles; ++i) {
        auto plugged = std::make_shared<ztm::UsbDevice>(kVendor, kProduct);
        plugged->AddEndpoint(0x82, 2, 64);
        bool openedByWatcher = false;
        std::thread watcher([&, i] {
            {
                std::unique_lock<std::mutex> hold(lock);
                arrived.wait(hold, [&] { return arrivals > i; });
            }
            openedByWatcher = openDriverInterface();
        });
        ASSERT_EQ(ztm::PnpState::Started, ztm::Kernel::Get().Plug(plugged));
        watcher.join();
        openedAfter += openedByWatcher;
        ASSERT_TRUE(ztm::Kernel::Get().Unplug(plugged));
    }
    ztm::DeviceTree::Get().RemoveListener(token);
    std::lock_guard<std::mutex> hold(lock);
    EXPECT_EQ(kCycles, arrivals);
    EXPECT_EQ(kCycles, openedInside);
    EXPECT_EQ(kCycles, openedAfter);
}

// An unplugged device is not kept: the machine holds no reference to it, so
// its thread ends with the last holder, and many plug cycles leave the
// process with the threads it had.
TEST_F(KernelTest, PlugCycles_ReleaseUnpluggedDevices)
{
    auto cycle = [](bool orderly) {
        auto plugged = std::make_shared<ztm::UsbDevice>(kVendor, kProduct);
        plugged->AddEndpoint(0x82, 2, 64);
        EXPECT_EQ(ztm::PnpState::Started, ztm::Kernel::Get().Plug(plugged));
        if (orderly)
            EXPECT_TRUE(ztm::Kernel::Get().Unplug(plugged));
        else
            ztm::Kernel::Get().SurpriseRemove(plugged);
        EXPECT_EQ(ztm::PnpState::Removed, ztm::Kernel::Get().State(plugged));
        std::weak_ptr<ztm::UsbDevice> kept = plugged;
        plugged.reset();
        return kept.expired();
    };
    EXPECT_TRUE(cycle(true));  // Also starts the kernel's own threads.
    EXPECT_TRUE(cycle(false));
    const size_t threads = ProcessThreads();
    for (int i = 0; i < 100; ++i)
        EXPECT_TRUE(cycle(i % 2 == 0)) << i;
    // A joined thread may still be listed for a moment while it exits.
    EXPECT_LE(ProcessThreads(), threads + 2);
}

}  // namespace
