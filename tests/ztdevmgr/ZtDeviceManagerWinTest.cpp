// ZtDeviceManagerWinTest.cpp (host only): the Windows device manager over
// the machine's device tree: enumeration at Init, arrivals and removals on
// the monitor thread, the alternate description, driver versions, the
// monitor's start and stop (missed start, failed registration, a callback
// that does not return), ParseVidPid, and plug/unplug under a reader.
#include <gtest/gtest.h>
#include <windows.h>

#include <ztdevicedescription.h>
#include <ztdevicemanagerwin.h>
#include <ztdmtrace.h>
#include <ztmodels.h>
#include <ztmachine/DeviceTree.h>
#include <ztmachine/Machine.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include "FreshMachine.h"

namespace {

using ztm::DeviceTree;
using ztm::UsbNodeSpec;

// One callback call as a test sees it.
struct Call {
    char tag;
    std::string path;
    uint16_t productId;
    uint32_t modelId;
    bool connected;
    bool hasController;
    DWORD threadId;
};

// Records every call of the callbacks A and B; tests wait for a count.
class Recorder {
public:
    void Add(char tag, ZtDeviceDescription* d, bool connected)
    {
        std::lock_guard<std::mutex> hold(fLock);
        fCalls.push_back(
            Call{tag, d->fDevicePath, d->fProductId, d->fModelId, connected, d->HasController(), GetCurrentThreadId()});
        fChanged.notify_all();
    }
    // Waits until count calls were recorded (an event wait, no sleep).
    std::vector<Call> WaitFor(size_t count)
    {
        std::unique_lock<std::mutex> hold(fLock);
        fChanged.wait(hold, [&] { return fCalls.size() >= count; });
        return fCalls;
    }
    std::vector<Call> Calls()
    {
        std::lock_guard<std::mutex> hold(fLock);
        return fCalls;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> hold(fLock);
        fCalls.clear();
    }

private:
    std::mutex fLock;
    std::condition_variable fChanged;
    std::vector<Call> fCalls;
};

Recorder* gRecorder = nullptr;
void CallbackA(ZtDeviceDescription* d, bool c, void*)
{
    gRecorder->Add('A', d, c);
}
void CallbackB(ZtDeviceDescription* d, bool c, void*)
{
    gRecorder->Add('B', d, c);
}

UsbNodeSpec Spec(uint16_t productId, const std::string& serial, const std::string& description = "Zantro Device")
{
    UsbNodeSpec spec;
    spec.vendorId = 0x0E41;
    spec.productId = productId;
    spec.serial = serial;
    spec.description = description;
    return spec;
}

std::string UsbPath(const std::string& instanceId)
{
    return DeviceTree::InterfacePath(instanceId, ztm::UsbDeviceInterfaceGuid());
}

class ZtDeviceManagerWinTest : public zttest::FreshMachine {
protected:
    void SetUp() override { gRecorder = &recorder; }
    void TearDown() override { gRecorder = nullptr; }
    // Registers A then B and runs Init.
    void Start(ZtDeviceManagerWin& mgr)
    {
        mgr.RegisterCallback(&CallbackA, nullptr);
        mgr.RegisterCallback(&CallbackB, nullptr);
        mgr.Init(7);
    }

    Recorder recorder;
};

TEST_F(ZtDeviceManagerWinTest, Init_DescribesPresentDevices_NotifiesOnCallingThread_IgnoresOthers)
{
    const std::string guitar = DeviceTree::Get().PlugUsb(Spec(0x534D, "G1", "Harlix USB Interface"));
    DeviceTree::Get().PlugUsb(Spec(0x4141, "P1", "Pellar"));
    DeviceTree::Get().PlugUsb(Spec(0x1234, "U1"));  // Unknown product of the maker.
    UsbNodeSpec other = Spec(0x4141, "X1");
    other.vendorId = 0x046D;  // Another maker.
    DeviceTree::Get().PlugUsb(other);

    ZtDeviceManagerWin mgr;
    Start(mgr);
    ASSERT_EQ(2u, mgr.GetDeviceCount());
    ZtDeviceDescription* first = mgr.GetDevice(0);
    EXPECT_STREQ("Harlix USB Interface", first->fName);
    EXPECT_EQ(0x0E41, first->fVendorId);
    EXPECT_EQ(0x534D, first->fProductId);
    EXPECT_EQ(ModelIdFromPID(0x534D), first->fModelId);
    EXPECT_STREQ(UsbPath(guitar).c_str(), first->fDevicePath);
    EXPECT_EQ(0x4141, mgr.GetDevice(1)->fProductId);

    const std::vector<Call> calls = recorder.Calls();
    ASSERT_EQ(4u, calls.size());  // A, B for each device, before Init returned.
    const char order[] = {'A', 'B', 'A', 'B'};
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(order[i], calls[i].tag);
        EXPECT_TRUE(calls[i].connected);
        EXPECT_EQ(GetCurrentThreadId(), calls[i].threadId);
    }
    EXPECT_NE(0u, mgr.GetMonitorThreadId());
    mgr.Shutdown();
}

TEST_F(ZtDeviceManagerWinTest, ArrivalAndRemoval_ReachEveryCallbackInOrder_OnMonitorThread)
{
    ZtDeviceManagerWin mgr;
    Start(mgr);
    const DWORD monitor = mgr.GetMonitorThreadId();
    ASSERT_NE(0u, monitor);

    const std::string id = DeviceTree::Get().PlugUsb(Spec(0x534D, "G2", "Harlix USB Interface"));
    std::vector<Call> calls = recorder.WaitFor(2);
    ASSERT_EQ(1u, mgr.GetDeviceCount());
    ZtDeviceDescription* device = mgr.GetDevice(0);
    DeviceTree::Get().UnplugUsb(id);
    calls = recorder.WaitFor(4);
    // Plugged again: the listed description gets a controller again; no
    // second description.
    DeviceTree::Get().PlugUsb(Spec(0x534D, "G2", "Harlix USB Interface"));
    calls = recorder.WaitFor(6);

    const char tags[] = {'A', 'B', 'A', 'B', 'A', 'B'};
    const bool connected[] = {true, true, false, false, true, true};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(tags[i], calls[i].tag) << i;
        EXPECT_EQ(connected[i], calls[i].connected) << i;
        EXPECT_EQ(monitor, calls[i].threadId) << i;
        EXPECT_EQ(UsbPath(id), calls[i].path) << i;
    }
    EXPECT_FALSE(calls[2].hasController);  // Dropped before the removal notice.
    EXPECT_EQ(calls[0].hasController, calls[4].hasController);
    EXPECT_EQ(1u, mgr.GetDeviceCount());
    EXPECT_EQ(device, mgr.GetDevice(0));
    mgr.Shutdown();
    EXPECT_EQ(0u, mgr.GetDeviceCount());
}

TEST_F(ZtDeviceManagerWinTest, ListedProducts_GetAlternateGuitarDescription_BothNotifiedOnRemoval)
{
    const uint16_t withAlternate[] = {0x4650, 0x4642, 0x414B, 0x414C, 0x414D, 0x4157};
    const uint16_t without[] = {0x4141, 0x4250, 0x4156, 0x534D};
    for (uint16_t pid : withAlternate) {
        DeviceTree::Get().Reset();
        DeviceTree::Get().PlugUsb(Spec(pid, "A1"));
        ZtDeviceManagerWin mgr;
        mgr.Init(1);
        ASSERT_EQ(2u, mgr.GetDeviceCount()) << std::hex << pid;
        EXPECT_EQ(ModelIdFromPID(pid), mgr.GetDevice(0)->fModelId);
        EXPECT_EQ(0x70000u, mgr.GetDevice(1)->fModelId);
        EXPECT_STREQ(mgr.GetDevice(0)->fDevicePath, mgr.GetDevice(1)->fDevicePath);
        mgr.Shutdown();
    }
    for (uint16_t pid : without) {
        DeviceTree::Get().Reset();
        DeviceTree::Get().PlugUsb(Spec(pid, "B1"));
        ZtDeviceManagerWin mgr;
        mgr.Init(1);
        EXPECT_EQ(1u, mgr.GetDeviceCount()) << std::hex << pid;
        mgr.Shutdown();
    }

    // Removal and a new arrival of the path notify both, in list order.
    DeviceTree::Get().Reset();
    ZtDeviceManagerWin mgr;
    mgr.RegisterCallback(&CallbackA, nullptr);
    mgr.Init(1);
    const std::string id = DeviceTree::Get().PlugUsb(Spec(0x4650, "L1"));
    std::vector<Call> calls = recorder.WaitFor(2);
    EXPECT_EQ(0x3000Au, calls[0].modelId);
    EXPECT_EQ(0x70000u, calls[1].modelId);
    DeviceTree::Get().UnplugUsb(id);
    calls = recorder.WaitFor(4);
    EXPECT_FALSE(calls[2].connected);
    EXPECT_EQ(0x3000Au, calls[2].modelId);
    EXPECT_EQ(0x70000u, calls[3].modelId);
    DeviceTree::Get().PlugUsb(Spec(0x4650, "L1"));
    calls = recorder.WaitFor(6);
    EXPECT_TRUE(calls[5].connected);
    EXPECT_EQ(calls[1].hasController, calls[5].hasController);  // Made again as on the first arrival.
    EXPECT_EQ(2u, mgr.GetDeviceCount());
    mgr.Shutdown();
}

TEST_F(ZtDeviceManagerWinTest, DriverVersion_SourcesAndPrecedence)
{
    struct Case {
        const char* what;
        const char* driver;
        const char* ntmpDriver;
        const char* versionText;
        uint32_t productMS;
        uint32_t productLS;
        uint32_t expected;
    };
    const Case cases[] = {
        {"text only", "", "", "2.8.9.1", 0, 0, 0x02080961u},
        {"text 0.0.0.0", "", "", "0.0.0.0", 0, 0, ZtVersion::kUnknown},
        {"nothing", "", "", "", 0, 0, ZtVersion::kUnknown},
        {"file", "ztoc.sys", "", "", 0x0001000C, 0x00030000, 0x01120300u},
        {"file over text", "ztoc.sys", "", "2.8.9.1", 0x0001000C, 0x00030000, 0x01120300u},
        {"NTMPDriver file", "", "ztks.sys", "", 0x00020008, 0x00090002, 0x02080962u},
        {"file without resource: text", "missing.sys", "", "3.1.4.0", 0, 0, 0x03010400u},
        {"file 0.0.0.0: text", "zero.sys", "", "2.8.9.1", 0, 0, 0x02080961u},
        {"letter out of range", "", "", "1.2.3.27", 0, 0, 0x01020300u},
    };
    for (const Case& c : cases) {
        DeviceTree::Get().Reset();
        ztm::Machine::Get().Reset();
        UsbNodeSpec spec = Spec(0x534D, "V1");
        spec.driverValue = c.driver;
        spec.ntmpDriverValue = c.ntmpDriver;
        spec.driverVersionValue = c.versionText;
        spec.productVersionMS = c.productMS;
        spec.productVersionLS = c.productLS;
        DeviceTree::Get().PlugUsb(spec);
        if (std::string(c.driver) == "zero.sys") {
            ztm::ModuleVersionInfo zero;  // A resource whose product version is 0.0.0.0.
            ztm::Machine::Get().SetModuleVersionInfo("C:\\Windows\\System32\\Drivers\\zero.sys", zero);
        }
        ZtDeviceManagerWin mgr;
        mgr.Init(1);
        ASSERT_EQ(1u, mgr.GetDeviceCount()) << c.what;
        EXPECT_EQ(c.expected, mgr.GetDevice(0)->fDriverVersion.GetValue()) << c.what;
        mgr.Shutdown();
    }
}

TEST_F(ZtDeviceManagerWinTest, DuplicatePath_KeepsOneDescription_WithHigherKnownVersion)
{
    // Two device nodes whose interfaces carry one path (in two cases).
    ztm::DeviceNode node;
    node.instanceId = "USB\\VID_0E41&PID_534D\\D1";
    node.setupClassGuid = ztm::UsbSetupClassGuid();
    node.hardwareIds = {"USB\\VID_0E41&PID_534D&REV_0100"};
    node.description = "First";
    node.driverKey = "{36fc9e60-c465-11cf-8056-444553540000}\\0901";
    ztm::DeviceInterfaceEntry entry;
    entry.classGuid = ztm::UsbDeviceInterfaceGuid();
    entry.path = UsbPath(node.instanceId);
    entry.enabled = true;
    node.interfaces = {entry};
    DeviceTree::Get().AddDevice(node);
    node.instanceId = "USB\\VID_0E41&PID_534D\\D2";
    node.description = "Second";
    node.driverKey = "{36fc9e60-c465-11cf-8056-444553540000}\\0902";
    for (char& ch : entry.path)
        ch = char(toupper(ch));
    node.interfaces = {entry};
    DeviceTree::Get().AddDevice(node);
    ztm::Machine::Get().RegistrySetString(DeviceTree::DriverKeyPath("{36fc9e60-c465-11cf-8056-444553540000}\\0901"),
                                          "DriverVersion", "2.8.9.0");
    ztm::Machine::Get().RegistrySetString(DeviceTree::DriverKeyPath("{36fc9e60-c465-11cf-8056-444553540000}\\0902"),
                                          "DriverVersion", "2.8.9.2");

    ZtDeviceManagerWin mgr;
    mgr.RegisterCallback(&CallbackA, nullptr);
    mgr.Init(1);
    ASSERT_EQ(1u, mgr.GetDeviceCount());
    EXPECT_STREQ("First", mgr.GetDevice(0)->fName);
    EXPECT_EQ(0x02080962u, mgr.GetDevice(0)->fDriverVersion.GetValue());
    EXPECT_EQ(1u, recorder.Calls().size());  // The duplicate is not notified.
    mgr.Shutdown();
}

TEST_F(ZtDeviceManagerWinTest, InitShutdownInit_ListsAgain_WithNewCallbacks_AndStopsTheMonitor)
{
    DeviceTree::Get().PlugUsb(Spec(0x534D, "R1"));
    ZtDeviceManagerWin mgr;
    Start(mgr);
    EXPECT_EQ(2u, recorder.Calls().size());
    mgr.Shutdown();
    EXPECT_EQ(0u, mgr.GetDeviceCount());
    EXPECT_EQ(0u, mgr.GetMonitorThreadId());
    // The monitor ended: its class is gone.
    EXPECT_FALSE(UnregisterClassA("Zt_HW_MONITOR", nullptr));
    EXPECT_EQ(DWORD(ERROR_CLASS_DOES_NOT_EXIST), GetLastError());
    // Plugged while stopped: nobody hears of it.
    const std::string second = DeviceTree::Get().PlugUsb(Spec(0x4141, "R2"));

    recorder.Clear();
    mgr.RegisterCallback(&CallbackB, nullptr);
    mgr.Init(8);
    EXPECT_EQ(8u, mgr.GetAppId());
    ASSERT_EQ(2u, mgr.GetDeviceCount());
    std::vector<Call> calls = recorder.Calls();
    ASSERT_EQ(2u, calls.size());  // Only B was registered again.
    EXPECT_EQ('B', calls[0].tag);
    DeviceTree::Get().UnplugUsb(second);
    calls = recorder.WaitFor(3);
    EXPECT_FALSE(calls[2].connected);
    mgr.Shutdown();
}

TEST_F(ZtDeviceManagerWinTest, NotificationRegistrationFails_InitReturnsAfterStartWait_WithoutHotPlug)
{
    DeviceTree::Get().PlugUsb(Spec(0x534D, "F1"));
    DeviceTree::Get().SetNotificationRegistrationFails(true);
    std::vector<std::string> log;
    SetDMLogSink(
        [](const char* text, int32_t level, void* context) {
            if (level == 2)
                static_cast<std::vector<std::string>*>(context)->push_back(text);
        },
        &log);
    ZtDeviceManagerWin mgr;
    mgr.SetMonitorTimeouts(200, 5000);
    Start(mgr);
    SetDMLogSink(nullptr, nullptr);
    EXPECT_EQ(1u, mgr.GetDeviceCount());  // Enumeration still ran.
    EXPECT_EQ(0u, mgr.GetMonitorThreadId());
    bool sawRegistration = false;
    bool sawTimeout = false;
    for (const std::string& line : log) {
        sawRegistration |= line == "Device Manager could not create device notification handle.\n";
        sawTimeout |= line == "ZtDeviceManagerWin Failed to start monitor thread.\n";
    }
    EXPECT_TRUE(sawRegistration);
    EXPECT_TRUE(sawTimeout);
    mgr.Shutdown();
    EXPECT_EQ(0u, mgr.GetRetiredMonitorCount());
    DeviceTree::Get().SetNotificationRegistrationFails(false);
}

// A start that misses Init's wait: the thread is kept and ends by itself;
// it never handles a notice, and Shutdown still joins it.
TEST_F(ZtDeviceManagerWinTest, MissedStart_ThreadStopsItself_NoNoticeHandled_ShutdownJoins)
{
    ZtDeviceManagerWin mgr;
    mgr.SetMonitorTimeouts(0, 5000);
    ztm::Machine::Get().HoldNewThreads(true);  // The thread is not ready within Init's wait.
    Start(mgr);
    ztm::Machine::Get().HoldNewThreads(false);
    EXPECT_EQ(0u, mgr.GetMonitorThreadId());
    DeviceTree::Get().PlugUsb(Spec(0x534D, "M1"));
    mgr.Shutdown();
    EXPECT_EQ(0u, mgr.GetRetiredMonitorCount());
    EXPECT_TRUE(recorder.Calls().empty());
    EXPECT_FALSE(UnregisterClassA("Zt_HW_MONITOR", nullptr));  // The thread ended and took its class along.
}

// Shutdown while the monitor thread sits in a callback: Shutdown returns
// after its stop wait, the thread is not killed (its wait in the callback
// ends normally), no later callback runs, and the descriptions are deleted
// by the thread once the callback returns.
TEST_F(ZtDeviceManagerWinTest, ShutdownWhileCallbackBusy_ReturnsWithoutKilling_CleansUpAfter)
{
    struct Busy {
        HANDLE entered;
        HANDLE release;
        std::atomic<DWORD> waitResult{0xFFFFu};
        std::atomic<int> afterCalls{0};
    } busy;
    busy.entered = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    busy.release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    static Busy* sBusy;
    sBusy = &busy;

    ZtDeviceManagerWin mgr;
    mgr.SetMonitorTimeouts(2000, 50);
    mgr.RegisterCallback(
        [](ZtDeviceDescription*, bool, void*) {
            SetEvent(sBusy->entered);
            sBusy->waitResult = WaitForSingleObject(sBusy->release, INFINITE);
        },
        nullptr);
    mgr.RegisterCallback([](ZtDeviceDescription*, bool, void*) { ++sBusy->afterCalls; }, nullptr);
    mgr.Init(1);
    DeviceTree::Get().PlugUsb(Spec(0x534D, "B1"));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(busy.entered, INFINITE));

    mgr.Shutdown();  // Must come back although the callback still waits.
    EXPECT_EQ(1u, mgr.GetRetiredMonitorCount());
    SetEvent(busy.release);
    // The thread finishes its notice under the manager lock, clean-up
    // included, so this count waits for it.
    EXPECT_EQ(0u, mgr.GetDeviceCount());
    EXPECT_EQ(DWORD(WAIT_OBJECT_0), busy.waitResult.load());  // Not killed.
    EXPECT_EQ(0, busy.afterCalls.load());                     // No callback after Shutdown.

    // The manager starts again as usual.
    DeviceTree::Get().PlugUsb(Spec(0x4141, "B2"));
    mgr.RegisterCallback(&CallbackA, nullptr);
    mgr.SetMonitorTimeouts(2000, 5000);
    mgr.Init(2);
    EXPECT_EQ(2u, mgr.GetDeviceCount());
    EXPECT_EQ(2u, recorder.Calls().size());
    mgr.Shutdown();
    EXPECT_EQ(0u, mgr.GetRetiredMonitorCount());  // The old thread has been joined.
    CloseHandle(busy.entered);
    CloseHandle(busy.release);
}

TEST(ZtDeviceManagerWinParse, ParseVidPid_Table)
{
    struct Case {
        const char* text;
        bool ok;
        uint32_t vid;
        uint32_t pid;
    };
    const Case cases[] = {
        {"USB\\VID_0E41&PID_534D&REV_0100", true, 0x0E41, 0x534D},
        {"USB\\VID_0E41&PID_534D", true, 0x0E41, 0x534D},
        {"\\\\?\\usb#vid_0e41&pid_4650#ser1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}", true, 0x0E41, 0x4650},
        {"USB\\PID_4650&VID_0E41", true, 0x0E41, 0x4650},
        {"USB\\VID_0E41", false, 0x0E41, 0},
        {"USB\\PID_4650", false, 0, 0x4650},
        {"USB\\VID_0000&PID_4650", false, 0, 0x4650},
        {"USB\\VID_10E41&PID_14650", true, 0x0E41, 0x4650},  // Low 16 bits kept.
        {"USB\\VID_&PID_", false, 0, 0},
        {"USB\\VID_zz&PID_4650", false, 0, 0x4650},
        {"HID\\VID_0E41&PID_4650", false, 0, 0},  // No "USB" at all.
        {"Usb\\VID_0E41&PID_4650", false, 0, 0},  // The search is case-sensitive.
        {"USB", false, 0, 0},                     // Ends at the match.
        {"USB\\", false, 0, 0},
        {"", false, 0, 0},
        {"VID_0E41&PID_4650", false, 0, 0},  // The Win9x form carries no "USB".
    };
    for (const Case& c : cases) {
        uint32_t vid = 0xDEAD;
        uint32_t pid = 0xBEEF;
        EXPECT_EQ(c.ok, ZtDeviceManagerWin::ParseVidPid(c.text, &vid, &pid)) << c.text;
        EXPECT_EQ(c.vid, vid) << c.text;
        EXPECT_EQ(c.pid, pid) << c.text;
    }
    uint32_t vid = 1;
    EXPECT_FALSE(ZtDeviceManagerWin::ParseVidPid(nullptr, &vid, &vid));
    EXPECT_FALSE(ZtDeviceManagerWin::ParseVidPid("USB\\VID_0E41&PID_4650", &vid, nullptr));

    // A text that ends right after "USB" in an exactly sized heap block:
    // AddressSanitizer reports any read past it.
    char* exact = static_cast<char*>(malloc(4));
    memcpy(exact, "USB", 4);
    EXPECT_FALSE(ZtDeviceManagerWin::ParseVidPid(exact, &vid, &vid));
    free(exact);
}

TEST_F(ZtDeviceManagerWinTest, Win9x_PathsBecomeVidPid_DriverKeyUnderServicesClass)
{
    ztm::OsVersion os;
    os.major = 4;
    os.minor = 10;
    os.platformId = 1;
    ztm::Machine::Get().SetOsVersion(os);
    const std::string id = DeviceTree::Get().PlugUsb(Spec(0x534D, "W1"));
    ztm::DeviceNode node;
    ASSERT_TRUE(DeviceTree::Get().FindDevice(id, &node));
    std::string changed = UsbPath(id);
    for (char& c : changed)
        if (c == '\\')
            c = '#';
    const std::string guid = changed.substr(changed.rfind('#') + 1);
    ztm::Machine::Get().RegistrySetString(
        "HKLM\\System\\CurrentControlSet\\Control\\DeviceClasses\\" + guid + "\\" + changed, "DeviceInstance", id);
    ztm::Machine::Get().RegistrySetString("HKLM\\System\\CurrentControlSet\\Services\\Class\\" + node.driverKey,
                                          "DriverVersion", "1.0.0.0");
    ZtDeviceManagerWin mgr;
    EXPECT_TRUE(ZtDeviceManagerWin::IsWin9x());
    mgr.Init(1);
    ASSERT_EQ(1u, mgr.GetDeviceCount());
    EXPECT_STREQ("VID_0E41&PID_534D", mgr.GetDevice(0)->fDevicePath);
    EXPECT_EQ(0x01000000u, mgr.GetDevice(0)->fDriverVersion.GetValue());
    mgr.Shutdown();
    ztm::Machine::Get().Reset();
    ZtDeviceManagerWin reset;  // Clears the process-wide flag again.
    EXPECT_FALSE(ZtDeviceManagerWin::IsWin9x());
}

// 1000 plug/unplug cycles of two devices while a reader lists the manager's
// descriptions and their fields: no crash, leak or race (run under ASan
// and TSan).
TEST_F(ZtDeviceManagerWinTest, Stress_PlugUnplugWhileReaderLists)
{
    ZtDeviceManagerWin mgr;
    std::atomic<int> notices{0};
    static std::atomic<int>* sNotices;
    sNotices = &notices;
    mgr.RegisterCallback(
        [](ZtDeviceDescription* d, bool, void*) {
            ++*sNotices;
            (void)d->HasController();
        },
        nullptr);
    mgr.Init(1);
    std::atomic<bool> done{false};
    std::atomic<uint64_t> reads{0};
    std::thread reader([&] {
        while (!done) {
            const uint32_t n = mgr.GetDeviceCount();
            for (uint32_t i = 0; i < n; ++i) {
                ZtDeviceDescription* d = mgr.GetDevice(i);
                if (d) {
                    EXPECT_EQ(0x0E41, d->fVendorId);
                    (void)d->HasController();
                    (void)strlen(d->fDevicePath);
                }
            }
            ++reads;
        }
    });
    for (int i = 0; i < 1000; ++i) {
        const std::string a = DeviceTree::Get().PlugUsb(Spec(0x4650, "S1"));
        const std::string b = DeviceTree::Get().PlugUsb(Spec(0x534D, "S2"));
        DeviceTree::Get().UnplugUsb(a);
        DeviceTree::Get().UnplugUsb(b);
    }
    // A last arrival: once it is heard, every earlier notice was handled.
    recorder.Clear();
    mgr.RegisterCallback(&CallbackA, nullptr);
    DeviceTree::Get().PlugUsb(Spec(0x4141, "S3"));
    for (size_t n = 1;;) {
        const std::vector<Call> calls = recorder.WaitFor(n);
        if (calls.back().productId == 0x4141)
            break;
        n = calls.size() + 1;
    }
    done = true;
    reader.join();
    EXPECT_GT(reads.load(), 0u);
    EXPECT_LE(mgr.GetDeviceCount(), 4u);  // Each path is described once, whatever the timing.
    mgr.Shutdown();
    EXPECT_EQ(0u, mgr.GetDeviceCount());
}

}  // namespace
