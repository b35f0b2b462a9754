// WindowMessageTest.cpp (host only): user32's hidden windows, per-thread
// message queues, cross-thread SendMessage, the quit message and window
// filters, and device notifications from the machine's device tree.
#include "PlatformTest.h"

#include <dbt.h>
#include <ztmachine/DeviceTree.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

using zttest::kJunkError;

// One message seen by RecordingProc, with the thread the procedure ran on.
struct Seen {
    UINT message;
    WPARAM wParam;
    std::string name;  // dbcc_name of a WM_DEVICECHANGE.
    DWORD threadId;
};

// The window procedure cannot reach the fixture, so the fixture points this at its own vector. It
// is null outside a test, and then nothing is recorded.
std::vector<Seen>* gSeen = nullptr;

// WM_USER + 1 answers wParam * 2 and is not recorded; SendMessage of 21 returns 42. WM_USER,
// WM_DEVICECHANGE and WM_DESTROY are recorded. WM_USER + 2 is not recorded: it destroys the window
// and posts a quit message whose exit code is wParam.
LRESULT CALLBACK RecordingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_USER + 1)
        return LRESULT(wParam * 2);
    if (gSeen && (msg == WM_USER || msg == WM_DEVICECHANGE || msg == WM_DESTROY)) {
        Seen seen{msg, wParam, std::string(), GetCurrentThreadId()};
        // lParam is read as a device-interface broadcast only when it is non-null.
        if (msg == WM_DEVICECHANGE && lParam)
            seen.name = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(lParam)->dbcc_name;
        gSeen->push_back(seen);
    }
    if (msg == WM_USER + 2) {
        DestroyWindow(hwnd);
        PostQuitMessage(int(wParam));
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

class WindowMessageTest : public zttest::PlatformTest {
protected:
    void SetUp() override
    {
        // The base SetUp runs before the class is registered. A failing ASSERT returns early,
        // leaving the class unregistered.
        PlatformTest::SetUp();
        gSeen = &seen;
        WNDCLASSA wc = {};
        wc.lpfnWndProc = RecordingProc;
        wc.lpszClassName = "ZtTestWindow";
        ASSERT_NE(0, RegisterClassA(&wc));
    }
    void TearDown() override
    {
        // gSeen is cleared first, so messages sent while tearing down are no longer written into
        // the vector.
        gSeen = nullptr;
        UnregisterClassA("ZtTestWindow", nullptr);
        PlatformTest::TearDown();
    }
    std::vector<Seen> seen;
};

TEST_F(WindowMessageTest, Classes_RegisterOnce_UnregisterFailsWhileWindowsExist)
{
    WNDCLASSA wc = {};
    wc.lpfnWndProc = RecordingProc;
    wc.lpszClassName = "zttestwindow";  // Names compare without case.
    // kJunkError is set before each failing call, so the GetLastError check proves the call itself
    // set the error.
    SetLastError(kJunkError);
    EXPECT_EQ(0, RegisterClassA(&wc));
    EXPECT_EQ(DWORD(ERROR_CLASS_ALREADY_EXISTS), GetLastError());

    SetLastError(kJunkError);
    EXPECT_EQ(nullptr, CreateWindowExA(0, "NoSuchClass", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(DWORD(ERROR_CANNOT_FIND_WND_CLASS), GetLastError());

    // HWND_MESSAGE makes a message-only window. The class stays in use until it is destroyed.
    HWND hwnd = CreateWindowExA(0, "ZtTestWindow", "", WS_POPUP, 0, 0, 1, 1, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, hwnd);
    SetLastError(kJunkError);
    EXPECT_FALSE(UnregisterClassA("ZtTestWindow", nullptr));
    EXPECT_EQ(DWORD(ERROR_CLASS_HAS_WINDOWS), GetLastError());
    // SetWindowLongPtrA returns the previous value, which is 0 for a new window.
    EXPECT_EQ(0, SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0x1234));
    EXPECT_EQ(0x1234, GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    EXPECT_TRUE(DestroyWindow(hwnd));
    EXPECT_FALSE(IsWindow(hwnd));
    SetLastError(kJunkError);
    EXPECT_FALSE(DestroyWindow(hwnd));
    EXPECT_EQ(DWORD(ERROR_INVALID_WINDOW_HANDLE), GetLastError());
}

// The monitor's loop shape: fetches filtered on the window never see
// WM_QUIT; once the window is gone an unfiltered fetch gets it.
TEST_F(WindowMessageTest, QuitMessage_NotSeenByWindowFilter_SeenWithoutFilter)
{
    HWND hwnd = CreateWindowExA(0, "ZtTestWindow", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, hwnd);
    // Both messages are posted, so the two filtered fetches return them in posting order.
    PostMessageA(hwnd, WM_USER, 5, 0);
    PostMessageA(hwnd, WM_USER + 2, 9, 0);  // Destroys the window, posts quit 9.
    MSG msg;
    ASSERT_EQ(1, GetMessageA(&msg, hwnd, 0, 0));
    DispatchMessageA(&msg);
    // Dispatching the second message runs DestroyWindow inside the procedure. That records
    // WM_DESTROY and queues WM_QUIT with code 9.
    ASSERT_EQ(1, GetMessageA(&msg, hwnd, 0, 0));
    DispatchMessageA(&msg);
    EXPECT_FALSE(IsWindow(hwnd));
    // The filter names no window any more: the fetch fails.
    SetLastError(kJunkError);
    EXPECT_EQ(-1, GetMessageA(&msg, hwnd, 0, 0));
    EXPECT_EQ(DWORD(ERROR_INVALID_WINDOW_HANDLE), GetLastError());
    // GetMessageA returns 0 only for WM_QUIT, whose wParam carries the PostQuitMessage code.
    EXPECT_EQ(0, GetMessageA(&msg, nullptr, 0, 0));
    EXPECT_EQ(UINT(WM_QUIT), msg.message);
    EXPECT_EQ(9u, msg.wParam);
    // WM_USER + 2 itself is not in the list, because RecordingProc does not record it.
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ(UINT(WM_USER), seen[0].message);
    EXPECT_EQ(UINT(WM_DESTROY), seen[1].message);
}

// SendMessage to a window of another thread blocks until that thread's
// loop handles it, and returns the procedure's result.
TEST_F(WindowMessageTest, SendMessage_AcrossThreads_RunsOnOwnerThread_ReturnsResult)
{
    // window is written on the owner thread and read here, hence the atomic. The manual-reset
    // event tells this thread it is set.
    std::atomic<HWND> window{nullptr};
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD ownerId = 0;
    HANDLE owner = zttest::StartThread(
        [&]() -> DWORD {
            // The window is created on the new thread, so that thread owns it and its loop handles
            // sent messages. The loop ends on WM_QUIT (0) or an error (-1), and the thread returns
            // the quit code.
            window = CreateWindowExA(0, "ZtTestWindow", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
            SetEvent(ready);
            MSG msg;
            while (GetMessageA(&msg, nullptr, 0, 0) > 0)
                DispatchMessageA(&msg);
            return DWORD(msg.wParam);
        },
        0, &ownerId);
    // Sending before the event fires could read a null window.
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ready, INFINITE));
    EXPECT_EQ(42, SendMessageA(window, WM_USER + 1, 21, 0));
    EXPECT_EQ(ownerId, GetWindowThreadProcessId(window, nullptr));
    // DestroyWindow belongs to the owner thread.
    SetLastError(kJunkError);
    // Only the owner thread may destroy the window, so this call fails.
    EXPECT_FALSE(DestroyWindow(window));
    EXPECT_EQ(DWORD(ERROR_ACCESS_DENIED), GetLastError());
    // The procedure runs on the owner thread and posts quit code 3. The owner's loop exits, and
    // JoinThread returns 3 as the thread's result.
    EXPECT_EQ(0, SendMessageA(window, WM_USER + 2, 3, 0));  // Destroys and quits on its thread.
    EXPECT_EQ(3u, zttest::JoinThread(owner));
    EXPECT_FALSE(IsWindow(window));
    CloseHandle(ready);
}

TEST_F(WindowMessageTest, PostThreadMessage_NeedsQueue)
{
    SetLastError(kJunkError);
    // Posting to a thread id that names no thread fails with ERROR_INVALID_THREAD_ID.
    EXPECT_FALSE(PostThreadMessageA(0x7FFFFFF0, WM_USER, 0, 0));
    EXPECT_EQ(DWORD(ERROR_INVALID_THREAD_ID), GetLastError());
    MSG msg;
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));  // Creates this thread's queue.
    // Posting to the own thread succeeds once PeekMessageA has given it a queue.
    EXPECT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_USER, 7, 0));
    // A window filter of -1 fetches only messages posted with no window, which is what
    // PostThreadMessageA queues.
    ASSERT_TRUE(PeekMessageA(&msg, reinterpret_cast<HWND>(LONG_PTR(-1)), 0, 0, PM_REMOVE));
    EXPECT_EQ(nullptr, msg.hwnd);
    EXPECT_EQ(7u, msg.wParam);
}

// Interfaces arriving and going in the device tree reach every window
// registered for their class (or all classes) as WM_DEVICECHANGE with the
// interface path; an unregistered window hears nothing more.
TEST_F(WindowMessageTest, DeviceNotifications_ArrivalAndRemoval_ByClass)
{
    // usbOnly is registered for the USB interface class alone. every uses
    // DEVICE_NOTIFY_ALL_INTERFACE_CLASSES and hears every class.
    HWND usbOnly = CreateWindowExA(0, "ZtTestWindow", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    HWND every = CreateWindowExA(0, "ZtTestWindow", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    DEV_BROADCAST_DEVICEINTERFACE_A filter = {};
    filter.dbcc_size = sizeof(filter);
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    const ztm::GuidBytes usb = ztm::UsbDeviceInterfaceGuid();
    // The 16 GUID bytes go into dbcc_classguid; the filter needs no more fields.
    memcpy(&filter.dbcc_classguid, usb.data(), 16);
    HDEVNOTIFY a = RegisterDeviceNotificationA(usbOnly, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    HDEVNOTIFY b = RegisterDeviceNotificationA(every, &filter, DEVICE_NOTIFY_ALL_INTERFACE_CLASSES);
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);

    ztm::UsbNodeSpec spec;
    spec.productId = 0x4650;
    spec.serial = "N1";
    // The node gets a second interface of another class, so only every hears that interface.
    spec.extraInterfaces = {ztm::UsbSetupClassGuid()};  // Any second class.
    // Plugging and unplugging queue the notifications as posted messages. They are drained in the
    // loop below.
    const std::string id = ztm::DeviceTree::Get().PlugUsb(spec);
    ztm::DeviceTree::Get().UnplugUsb(id);
    const std::string path = ztm::DeviceTree::InterfacePath(id, usb);

    MSG msg;
    std::vector<std::pair<HWND, Seen>> got;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        DispatchMessageA(&msg);
        // Dispatch has just recorded the message through RecordingProc. seen.back() pairs that
        // record with the window it was posted to.
        got.push_back({msg.hwnd, seen.back()});
    }
    int usbArrivals = 0, usbRemovals = 0, everyNotices = 0;
    for (const auto& entry : got) {
        if (entry.first == usbOnly) {
            EXPECT_EQ(path, entry.second.name);
            usbArrivals += entry.second.wParam == DBT_DEVICEARRIVAL;
            usbRemovals += entry.second.wParam == DBT_DEVICEREMOVECOMPLETE;
        } else {
            ++everyNotices;
        }
    }
    EXPECT_EQ(1, usbArrivals);
    EXPECT_EQ(1, usbRemovals);
    // 2 interfaces × (arrival + removal) = 4 notices for every, while usbOnly gets only the USB
    // interface's pair.
    EXPECT_EQ(4, everyNotices);  // Two interfaces, arrival and removal each.

    EXPECT_TRUE(UnregisterDeviceNotification(a));
    SetLastError(kJunkError);
    // A handle already unregistered is rejected with ERROR_INVALID_HANDLE.
    EXPECT_FALSE(UnregisterDeviceNotification(a));
    EXPECT_EQ(DWORD(ERROR_INVALID_HANDLE), GetLastError());
    // every is still registered and its messages are drained here. None may go to usbOnly.
    ztm::DeviceTree::Get().PlugUsb(spec);
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
        EXPECT_NE(usbOnly, msg.hwnd);
    // Both registrations are removed before their windows are destroyed.
    EXPECT_TRUE(UnregisterDeviceNotification(b));
    DestroyWindow(usbOnly);
    DestroyWindow(every);
}

TEST_F(WindowMessageTest, RegisterDeviceNotification_Failures)
{
    HWND hwnd = CreateWindowExA(0, "ZtTestWindow", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    DEV_BROADCAST_DEVICEINTERFACE_A filter = {};
    filter.dbcc_size = sizeof(filter);
    // A handle-type filter is refused with ERROR_INVALID_DATA. The next attempt uses a
    // device-interface filter, so its failure comes from the injected flag.
    filter.dbcc_devicetype = DBT_DEVTYP_HANDLE;
    SetLastError(kJunkError);
    EXPECT_EQ(nullptr, RegisterDeviceNotificationA(hwnd, &filter, DEVICE_NOTIFY_WINDOW_HANDLE));
    EXPECT_EQ(DWORD(ERROR_INVALID_DATA), GetLastError());
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    // The machine is told to make registration fail, and RegisterDeviceNotificationA then reports
    // ERROR_SERVICE_NOT_ACTIVE.
    ztm::DeviceTree::Get().SetNotificationRegistrationFails(true);
    SetLastError(kJunkError);
    EXPECT_EQ(nullptr, RegisterDeviceNotificationA(hwnd, &filter, DEVICE_NOTIFY_WINDOW_HANDLE));
    EXPECT_EQ(DWORD(ERROR_SERVICE_NOT_ACTIVE), GetLastError());
    DestroyWindow(hwnd);
}

}  // namespace
