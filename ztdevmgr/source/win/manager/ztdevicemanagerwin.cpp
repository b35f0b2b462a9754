// ZtDeviceManagerWin (Win32 caller; user mode, both builds): enumeration,
// driver versions, the hot-plug monitor thread and its window.

#include "ztdevicemanagerwin.h"

#include <windows.h>
#include <dbt.h>
#include <process.h>
#include <setupapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ztcontrollerfactory.h"
#include "ztdevicecapabilities.h"
#include "ztdevicedescription.h"
#include "ztdmtrace.h"
#include "ztmodels.h"

namespace {

// GUID_DEVINTERFACE_USB_DEVICE {A5DCBF10-6530-11D2-901F-00C04FB951ED}: the
// interface the USB hub registers for every device.
const GUID kUsbDeviceInterface = {0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

const char kWindowClass[] = "Zt_HW_MONITOR";
const uint32_t kDefaultStartTimeoutMs = 2000;
const uint32_t kDefaultStopTimeoutMs = 5000;
const uint32_t kAlternateModelId = 0x70000;  // The guitar connected through the device.

// Values of MonitorRun::inHandler.
const LONG kIdle = 0;
const LONG kHandling = 1;
const LONG kHandedOver = 2;  // Shutdown left the clean-up to the thread.
const LONG kFenced = 3;      // No notice is handled any more.

// Set by every constructor; selects the legacy path and registry forms.
LONG sWin9x = 0;

// The products whose devices also get a description of the guitar that is
// connected through them.
bool HasAlternateDescription(uint16_t productId)
{
    switch (productId) {
    case 0x4650:
    case 0x4642:
    case 0x414B:
    case 0x414C:
    case 0x414D:
    case 0x4157:
        return true;
    default:
        return false;
    }
}

// Copies at most kPathBytes - 1 characters and terminates.
void CopyPath(char* out, const char* text, size_t maxChars)
{
    size_t n = 0;
    while (n < maxChars && text[n])
        ++n;
    memcpy(out, text, n);
    out[n] = '\0';
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool StartsWithNoCase(const char* text, const char* prefix)
{
    for (; *prefix; ++text, ++prefix) {
        char c = *text;
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
        if (c != *prefix)
            return false;
    }
    return true;
}

// A string value into a 256-byte buffer, always terminated (the registry
// may hold a text without its terminator).
bool QueryString(HKEY key, const char* name, char (&value)[256])
{
    DWORD type = 0;
    DWORD size = sizeof(value) - 1;
    memset(value, 0, sizeof(value));
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) != ERROR_SUCCESS)
        return false;
    value[size < sizeof(value) ? size : sizeof(value) - 1] = '\0';
    return true;
}

// On Win9x a device-interface path is replaced by "VID_vvvv&PID_pppp" of
// its device instance (read from the Win9x registry; 0 for what it lacks).
void UseWin9xVidPidPath(char* path, size_t pathSize)
{
    char instance[256];
    uint32_t vendorId = 0;
    uint32_t productId = 0;
    ZtDeviceManagerWin::GetWin98DeviceInstance(path, instance, sizeof(instance));
    ZtDeviceManagerWin::ParseVidPid(instance, &vendorId, &productId);
    snprintf(path, pathSize, "VID_%04X&PID_%04X", unsigned(vendorId), unsigned(productId));
}

}  // namespace

// One start of the monitor thread. Shared by the manager (until it has
// joined or given up on the thread) and the thread (until it ends), so a
// thread that outlives its Init or Shutdown never reads freed state.
struct ZtDeviceManagerWin::MonitorRun {
    ZtDeviceManagerWin* manager;  // Borrowed; the destructor waits for every run's thread.
    LONG refs;                    // Interlocked; the last release frees the run.
    LONG stop;                    // Interlocked; 1: handle nothing more, end the loop.
    LONG inHandler;               // Interlocked; kIdle, kHandling, kHandedOver, kFenced.
    HWND window;                  // Interlocked; the window once published, null after it went.
    HDEVNOTIFY devNotify;         // Interlocked; whoever swaps it out unregisters it.
    HANDLE ready;                 // Owned; auto-reset, set once the thread is ready.
};

ZtDeviceManagerWin::ZtDeviceManagerWin()
    : fMonitorThread(nullptr),
      fMonitorThreadId(0),
      fMonitorRun(nullptr),
      fStartTimeoutMs(kDefaultStartTimeoutMs),
      fStopTimeoutMs(kDefaultStopTimeoutMs)
{
    OSVERSIONINFOA info;
    memset(&info, 0, sizeof(info));
    info.dwOSVersionInfoSize = sizeof(info);
    const bool win9x = GetVersionExA(&info) && info.dwMajorVersion == 4;
    InterlockedExchange(&sWin9x, win9x ? 1 : 0);
}

ZtDeviceManagerWin::~ZtDeviceManagerWin()
{
    Shutdown();
    ZtDMLock control(fControlLock);
    // A thread Shutdown had to leave uses this object until it ends.
    ReapRetired(INFINITE);
}

bool ZtDeviceManagerWin::IsWin9x()
{
    return InterlockedCompareExchange(&sWin9x, 0, 0) != 0;
}

uint32_t ZtDeviceManagerWin::Init(uint32_t appId)
{
    ZtDMLock control(fControlLock);
    // A second Init without Shutdown: one monitor only. Should its thread
    // hang in a callback, the enumeration below waits for it (fLock).
    StopMonitor();
    ZtDeviceMgrBase::Init(appId);
    EnumerateDevicesFor(nullptr, nullptr);
    StartMonitor();
    return 0;
}

uint32_t ZtDeviceManagerWin::Shutdown()
{
    ZtDMLock control(fControlLock);
    const bool handedOver = StopMonitor();
    ReapRetired(fStopTimeoutMs);
    if (!handedOver)
        ZtDeviceMgrBase::Shutdown();
    return 0;
}

uint32_t ZtDeviceManagerWin::PlatformInit()
{
    return 0;
}

uint32_t ZtDeviceManagerWin::GetMonitorThreadId()
{
    ZtDMLock control(fControlLock);
    return fMonitorThreadId;
}

uint32_t ZtDeviceManagerWin::GetRetiredMonitorCount()
{
    ZtDMLock control(fControlLock);
    return uint32_t(fRetired.size());
}

// --- Monitor thread ------------------------------------------------------

void ZtDeviceManagerWin::RequestStop(MonitorRun* run)
{
    InterlockedExchange(&run->stop, 1);
    // The thread publishes its window before it checks the flag, so either
    // it sees the flag or this sees the window (both interlocked).
    HWND window =
        static_cast<HWND>(InterlockedCompareExchangePointer(reinterpret_cast<PVOID*>(&run->window), nullptr, nullptr));
    if (window)
        PostMessageA(window, kStopMessage, 0, 0);  // Posted: a busy thread never blocks the caller.
}

void ZtDeviceManagerWin::ReleaseRun(MonitorRun* run)
{
    if (InterlockedDecrement(&run->refs) == 0) {
        if (run->ready)
            CloseHandle(run->ready);
        delete run;
    }
}

void ZtDeviceManagerWin::StartMonitor()
{
    ReapRetired(0);
    MonitorRun* run = new MonitorRun;
    run->manager = this;
    run->refs = 2;  // This object and the thread.
    run->stop = 0;
    run->inHandler = kIdle;
    run->window = nullptr;
    run->devNotify = nullptr;
    run->ready = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    unsigned threadId = 0;
    HANDLE thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &HWMonitorThreadProc, run, 0, &threadId));
    if (!thread) {
        DMLog(2, "ZtDeviceManagerWin failed to start monitor thread.\n");
        ReleaseRun(run);
        ReleaseRun(run);
        DMLog(2, "ZtDeviceManagerWin Failed to start monitor thread.\n");
        return;
    }
    if (run->ready && WaitForSingleObject(run->ready, fStartTimeoutMs) == WAIT_OBJECT_0) {
        fMonitorThread = thread;
        fMonitorThreadId = threadId;
        fMonitorRun = run;
        return;
    }
    // Not ready in time: the manager goes on without notices. The thread
    // is told to stop (it ends by itself once its start completes) and is
    // kept, so Shutdown and the destructor still wait for it.
    RequestStop(run);
    fRetired.push_back(RetiredRun{thread, run});
    DMLog(2, "ZtDeviceManagerWin Failed to start monitor thread.\n");
}

bool ZtDeviceManagerWin::StopMonitor()
{
    MonitorRun* run = fMonitorRun;
    HANDLE thread = fMonitorThread;
    if (!run || !thread)
        return false;
    fMonitorRun = nullptr;
    fMonitorThread = nullptr;
    fMonitorThreadId = 0;
    HDEVNOTIFY notify =
        static_cast<HDEVNOTIFY>(InterlockedExchangePointer(reinterpret_cast<PVOID*>(&run->devNotify), nullptr));
    if (notify)
        UnregisterDeviceNotification(notify);
    RequestStop(run);
    if (WaitForSingleObject(thread, fStopTimeoutMs) == WAIT_OBJECT_0) {
        CloseHandle(thread);
        ReleaseRun(run);
        return false;
    }
    DMLog(2, "Failed to terminate device monitor thread\n");
    return HandOverOrTerminate(thread, run, true);
}

bool ZtDeviceManagerWin::HandOverOrTerminate(HANDLE thread, MonitorRun* run, bool handOver)
{
    for (;;) {
        const LONG state = InterlockedCompareExchange(&run->inHandler, kFenced, kIdle);
        if (state == kIdle || state == kFenced)
            break;
        if (state == kHandling) {
            // Inside a notice the thread holds fLock, most likely in a
            // callback: killing it would leave the manager lock held for
            // good. It is left running, with the clean-up when asked.
            if (!handOver) {
                fRetired.push_back(RetiredRun{thread, run});
                return false;
            }
            if (InterlockedCompareExchange(&run->inHandler, kHandedOver, kHandling) == kHandling) {
                fRetired.push_back(RetiredRun{thread, run});
                return true;
            }
            continue;  // It left the notice meanwhile.
        }
        fRetired.push_back(RetiredRun{thread, run});  // Handed over by an earlier Shutdown.
        return false;
    }
    {
        // Fenced: it can no longer enter a notice. Holding fLock here makes
        // sure it is not just leaving one with the lock still held.
        ZtDMLock hold(fLock);
        TerminateThread(thread, 0);
    }
    CloseHandle(thread);
    ReleaseRun(run);
    return false;
}

void ZtDeviceManagerWin::ReapRetired(uint32_t timeoutMs)
{
    std::vector<RetiredRun> retired;
    retired.swap(fRetired);
    for (const RetiredRun& entry : retired) {
        if (WaitForSingleObject(entry.thread, timeoutMs) == WAIT_OBJECT_0) {
            CloseHandle(entry.thread);
            ReleaseRun(entry.run);
        } else if (timeoutMs != 0) {
            // Told to stop long ago: stuck outside a notice it is stopped;
            // inside one it stays until it returns.
            HandOverOrTerminate(entry.thread, entry.run, false);
        } else {
            fRetired.push_back(entry);
        }
    }
}

unsigned __stdcall ZtDeviceManagerWin::HWMonitorThreadProc(void* argument)
{
    MonitorRun* run = static_cast<MonitorRun*>(argument);
    DMLog(1, "Entering Device Manager HW Monitor thread.\n");
    HINSTANCE instance = GetModuleHandleA(nullptr);
    WNDCLASSA windowClass;
    memset(&windowClass, 0, sizeof(windowClass));
    windowClass.lpfnWndProc = &HWMonitorWndProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kWindowClass;
    if (!RegisterClassA(&windowClass)) {
        // It may still be registered by a thread of an earlier run.
        DMLog(2, "Device Manager could not register Zt_HW_MONITOR window class.\n");
    }
    HWND window = CreateWindowExA(0, kWindowClass, "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, instance, nullptr);
    if (!window) {
        DMLog(2, "Device Manager could not create Zt_HW_MONITOR window.\n");
        UnregisterClassA(kWindowClass, instance);
        ReleaseRun(run);
        return 0;
    }
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(run));
    InterlockedExchangePointer(reinterpret_cast<PVOID*>(&run->window), window);

    DEV_BROADCAST_DEVICEINTERFACE_A filter;
    memset(&filter, 0, sizeof(filter));
    filter.dbcc_size = sizeof(filter);
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = kUsbDeviceInterface;
    HDEVNOTIFY notify = RegisterDeviceNotificationA(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    if (!notify) {
        DMLog(2, "Device Manager could not create device notification handle.\n");
    } else {
        InterlockedExchangePointer(reinterpret_cast<PVOID*>(&run->devNotify), notify);
        if (InterlockedCompareExchange(&run->stop, 0, 0) == 0) {
            SetEvent(run->ready);
            DMLog(1, "Starting Device Manager HW Monitor message loop.\n");
            MSG msg;
            for (;;) {
                // The window filter is read afresh: once the stop message
                // destroyed the window, the fetch is unfiltered and gets
                // the quit message.
                HWND current = static_cast<HWND>(
                    InterlockedCompareExchangePointer(reinterpret_cast<PVOID*>(&run->window), nullptr, nullptr));
                const BOOL got = GetMessageA(&msg, current, 0, 0);
                if (got == 0 || got == -1)
                    break;
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
            }
        }
    }
    notify = static_cast<HDEVNOTIFY>(InterlockedExchangePointer(reinterpret_cast<PVOID*>(&run->devNotify), nullptr));
    if (notify)
        UnregisterDeviceNotification(notify);
    window = static_cast<HWND>(InterlockedExchangePointer(reinterpret_cast<PVOID*>(&run->window), nullptr));
    if (window)
        DestroyWindow(window);
    UnregisterClassA(kWindowClass, instance);
    DMLog(1, "Exitting Device Manager HW Monitor thread.\n");
    ReleaseRun(run);
    return 0;
}

LRESULT CALLBACK ZtDeviceManagerWin::HWMonitorWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    MonitorRun* run = reinterpret_cast<MonitorRun*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (message == kStopMessage) {
        if (run)
            InterlockedExchangePointer(reinterpret_cast<PVOID*>(&run->window), nullptr);
        DestroyWindow(window);
        PostQuitMessage(0);
    } else if (message == WM_DEVICECHANGE && (wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE) &&
               lParam) {
        const DEV_BROADCAST_HDR* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
        const size_t nameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name);
        if (header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE && header->dbch_size > nameOffset) {
            const DEV_BROADCAST_DEVICEINTERFACE_A* notice =
                reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(lParam);
            // The name never reads past the record the notice says it has.
            char path[kPathBytes];
            size_t limit = header->dbch_size - nameOffset;
            limit = limit < kPathBytes - 1 ? limit : kPathBytes - 1;
            CopyPath(path, notice->dbcc_name, limit);
            if (IsWin9x())
                UseWin9xVidPidPath(path, sizeof(path));
            if (run)
                run->manager->OnDeviceNotice(run, path, wParam == DBT_DEVICEARRIVAL);
        }
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

void ZtDeviceManagerWin::OnDeviceNotice(MonitorRun* run, const char* path, bool arrival)
{
    if (InterlockedCompareExchange(&run->inHandler, kHandling, kIdle) != kIdle)
        return;  // Fenced, or the clean-up was done already.
    std::vector<ZtDeviceDescription*> orphans;
    {
        ZtDMLock hold(fLock);
        if (InterlockedCompareExchange(&run->stop, 0, 0) == 0) {
            std::vector<ZtDeviceDescription*> found;
            FindDescriptionsByPath(path, found);
            if (!arrival) {
                DMLog(1, "Got DBT_DEVICEREMOVECOMPLETE: %s\n", path);
                for (ZtDeviceDescription* device : found) {
                    device->SetController(nullptr);
                    Notify(run, device, false);
                }
            } else {
                DMLog(1, "Got DBT_DEVICEARRIVAL %s\n", path);
                if (found.empty()) {
                    EnumerateDevicesFor(path, run);
                } else {
                    for (ZtDeviceDescription* device : found) {
                        if (!CreateDeviceController(device, fAppId))
                            DMLog(2, "Failed to create device controller for: %s\n", device->fName);
                        Notify(run, device, true);
                    }
                }
            }
        }
        // Shutdown gave up waiting while this notice ran: do its clean-up
        // now, still under the lock, so no callback registered later is
        // dropped and none runs against the deleted descriptions.
        if (InterlockedCompareExchange(&run->inHandler, kIdle, kHandling) == kHandedOver)
            TakeEverything(orphans);
    }
    for (ZtDeviceDescription* device : orphans)
        delete device;
}

void ZtDeviceManagerWin::TakeEverything(std::vector<ZtDeviceDescription*>& out)
{
    out.swap(fDevices);
    fCallbacks.clear();
    while (fDriverVersionCache.Begin() != fDriverVersionCache.End()) {
        ZtDMMap<uint16_t, ZtVersion>::Iterator first = fDriverVersionCache.Begin();
        fDriverVersionCache.Erase(first);
    }
}

void ZtDeviceManagerWin::Notify(MonitorRun* run, ZtDeviceDescription* device, bool connected)
{
    if (!run) {
        FireDevChangeNotification(device, connected);
        return;
    }
    if (!device || InterlockedCompareExchange(&run->stop, 0, 0) != 0)
        return;
    DMLog(1, "Fired %s dev change notification for: %s\n", connected ? "CONNECTED" : "DISCONNECT", device->fName);
    for (size_t i = 0; i < fCallbacks.size(); ++i) {
        if (InterlockedCompareExchange(&run->stop, 0, 0) != 0)
            break;  // Shutdown is waiting: call no further callback.
        const _devmgrbase_hwcallback_struct_ entry = fCallbacks[i];
        entry.fn(device, connected, entry.context);
    }
}

// --- Enumeration -----------------------------------------------------------

void ZtDeviceManagerWin::EnumerateDevices(const char* pathFilter)
{
    EnumerateDevicesFor(pathFilter, nullptr);
}

void ZtDeviceManagerWin::FindDescriptionsByPath(const char* path, std::vector<ZtDeviceDescription*>& out)
{
    FindDevicesByPath(path, out);
}

void ZtDeviceManagerWin::EnumerateDevicesFor(const char* pathFilter, MonitorRun* run)
{
    ZtDMLock hold(fLock);
    HDEVINFO set = SetupDiGetClassDevsA(&kUsbDeviceInterface, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE)
        return;
    for (DWORD deviceIndex = 0;; ++deviceIndex) {
        SP_DEVINFO_DATA element;
        memset(&element, 0, sizeof(element));
        element.cbSize = sizeof(element);
        if (!SetupDiEnumDeviceInfo(set, deviceIndex, &element))
            break;
        for (DWORD interfaceIndex = 0;; ++interfaceIndex) {
            SP_DEVICE_INTERFACE_DATA interfaceData;
            memset(&interfaceData, 0, sizeof(interfaceData));
            interfaceData.cbSize = sizeof(interfaceData);
            if (!SetupDiEnumDeviceInterfaces(set, &element, &kUsbDeviceInterface, interfaceIndex, &interfaceData))
                break;
            DWORD needed = 0;
            SetupDiGetDeviceInterfaceDetailA(set, &interfaceData, nullptr, 0, &needed, nullptr);
            if (needed < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A))
                continue;
            // One spare zero byte: the path is terminated whatever came back.
            BYTE* buffer = static_cast<BYTE*>(calloc(needed + 1, 1));
            if (!buffer)
                continue;
            SP_DEVICE_INTERFACE_DETAIL_DATA_A* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer);
            detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
            if (!SetupDiGetDeviceInterfaceDetailA(set, &interfaceData, detail, needed, nullptr, &element)) {
                free(buffer);
                continue;
            }
            char path[kPathBytes];
            CopyPath(path, detail->DevicePath, kPathBytes - 1);
            free(buffer);
            if (IsWin9x())
                UseWin9xVidPidPath(path, sizeof(path));
            if (pathFilter && !PathsEqual(path, pathFilter))
                continue;
            if (strlen(path) > ZtDeviceDescription::kMaxText) {
                // A cut path would match neither its own notices nor the
                // duplicate check: such a device is not described.
                DMLog(2, "Device path too long - ignoring: %s\n", path);
                continue;
            }
            ZtDeviceDescription* description = CreateDeviceDescription(set, &element, path, kZtModelNone);
            if (!description)
                continue;
            const bool added = !FindDeviceByPath(description->fDevicePath);
            const uint16_t productId = description->fProductId;
            AddOrMergeDescription(description, run);
            if (added && HasAlternateDescription(productId)) {
                ZtDeviceDescription* alternate = CreateDeviceDescription(set, &element, path, kAlternateModelId);
                if (alternate) {
                    AddDeviceDescription(alternate);
                    Notify(run, alternate, true);
                }
            }
        }
    }
    SetupDiDestroyDeviceInfoList(set);
}

void ZtDeviceManagerWin::AddOrMergeDescription(ZtDeviceDescription* description, MonitorRun* run)
{
    ZtDeviceDescription* old = FindDeviceByPath(description->fDevicePath);
    if (old) {
        const ZtVersion unknown(ZtVersion::kUnknown);
        if (old->fDriverVersion == unknown)
            old->fDriverVersion = description->fDriverVersion;
        else if (description->fDriverVersion != unknown && description->fDriverVersion > old->fDriverVersion)
            old->fDriverVersion = description->fDriverVersion;
        DMLog(0, "Duplicate device found - ignoring\n");
        delete description;
        return;
    }
    AddDeviceDescription(description);
    Notify(run, description, true);
}

ZtDeviceDescription* ZtDeviceManagerWin::CreateDeviceDescription(HDEVINFO set, PSP_DEVINFO_DATA element,
                                                                 const char* path, uint32_t alternateModelId)
{
    DMLog(1, "Creating ZtDeviceDescription: %s\n", path ? path : "");
    uint32_t vendorId = 0;
    uint32_t productId = 0;
    char name[ZtDeviceDescription::kMaxText + 1] = "";
    BYTE* hardwareId = nullptr;
    if (GetDevProp(set, element, SPDRP_HARDWAREID, &hardwareId)) {
        BYTE* text = nullptr;
        if (GetDevProp(set, element, SPDRP_DEVICEDESC, &text)) {
            ParseVidPid(reinterpret_cast<const char*>(hardwareId), &vendorId, &productId);
            CopyPath(name, reinterpret_cast<const char*>(text), ZtDeviceDescription::kMaxText);
            free(text);
        }
        free(hardwareId);
    }
    ZtDeviceCapabilities capabilities;
    capabilities.FillForProduct(uint16_t(productId));
    if (vendorId != kZtVendorId || !capabilities.IsKnownDevice()) {
        DMLog(1, "Ignoring non-Zantro device\n");
        return nullptr;
    }
    ZtDeviceDescription* description = new ZtDeviceDescription;
    description->fVendorId = uint16_t(vendorId);
    description->fProductId = uint16_t(productId);
    description->fModelId = alternateModelId != kZtModelNone ? alternateModelId : ModelIdFromPID(uint16_t(productId));
    description->SetName(name);
    description->SetDevicePath(path);
    description->fDriverVersion = GetDriverVersion(set, element);
    char version[ZtVersion::kFormatBytes];
    description->fDriverVersion.FormatVersion(version, ZtVersion::kFormatDotted4);
    DMLog(1, "VID=%04X; PID=%04X; Name=%s; DriverVersion=%s; Alternate Device=%08X\n", unsigned(vendorId),
          unsigned(productId), description->fName, version, unsigned(alternateModelId));
    if (!CreateDeviceController(description, fAppId))
        DMLog(2, "Failed to create device controller\n");
    return description;
}

bool ZtDeviceManagerWin::GetDevProp(HDEVINFO set, PSP_DEVINFO_DATA element, DWORD property, BYTE** buffer)
{
    if (!buffer)
        return false;
    *buffer = nullptr;
    DWORD size = kPathBytes;
    BYTE* data = static_cast<BYTE*>(calloc(size + 2, 1));
    while (data) {
        DWORD needed = 0;
        if (SetupDiGetDeviceRegistryPropertyA(set, element, property, nullptr, data, size, &needed)) {
            *buffer = data;
            return true;
        }
        const DWORD error = GetLastError();
        free(data);
        data = nullptr;
        if (error != ERROR_INSUFFICIENT_BUFFER || needed <= size)
            return false;
        size = needed;
        data = static_cast<BYTE*>(calloc(size + 2, 1));
    }
    return false;
}

ZtVersion ZtDeviceManagerWin::GetDriverVersion(HDEVINFO set, PSP_DEVINFO_DATA element)
{
    const ZtVersion unknown(ZtVersion::kUnknown);
    BYTE* driverKey = nullptr;
    if (!GetDevProp(set, element, SPDRP_DRIVER, &driverKey)) {
        DMLog(2, "Failed to get driver key.  GetDevProp() failed.\n");
        return unknown;
    }
    DMLog(1, "GetDriverVersion(): Got driver registry key: %s\n", reinterpret_cast<const char*>(driverKey));
    char keyPath[256];
    const int written = snprintf(
        keyPath, sizeof(keyPath), "%s%s",
        IsWin9x() ? "System\\CurrentControlSet\\Services\\Class\\" : "SYSTEM\\CurrentControlSet\\Control\\Class\\",
        reinterpret_cast<const char*>(driverKey));
    free(driverKey);
    HKEY key = nullptr;
    // A key text cut to its 256 bytes would name another key.
    if (written < 0 || size_t(written) >= sizeof(keyPath) ||
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        DMLog(2, "Could not open reg key: %s\n", keyPath);
        return unknown;
    }
    int a = 0;
    int b = 0;
    int c = 0;
    int d = 0;
    bool fromFile = false;
    char value[256];
    if (QueryString(key, "Driver", value) || QueryString(key, "NTMPDriver", value)) {
        char windows[MAX_PATH] = "";
        const UINT length = GetWindowsDirectoryA(windows, MAX_PATH);
        if (length >= MAX_PATH)
            windows[0] = '\0';
        char file[MAX_PATH + 300];
        snprintf(file, sizeof(file), "%s\\System32\\Drivers\\%s", windows, value);
        DMLog(1, "Querying driver file: %s\n", file);
        DWORD handle = 0;
        const DWORD size = GetFileVersionInfoSizeA(file, &handle);
        if (!size) {
            DMLog(2, "FileVersion query failed. (GetFileVersionInfoSize)\n");
        } else {
            std::vector<BYTE> block(size);
            VS_FIXEDFILEINFO* info = nullptr;
            UINT infoLength = 0;
            if (!GetFileVersionInfoA(file, 0, size, block.data())) {
                DMLog(2, "FileVersion query failed. (GetFileVersionInfo)\n");
            } else if (VerQueryValueA(block.data(), "\\", reinterpret_cast<LPVOID*>(&info), &infoLength) && info &&
                       infoLength >= sizeof(VS_FIXEDFILEINFO)) {
                a = HIWORD(info->dwProductVersionMS);
                b = LOWORD(info->dwProductVersionMS);
                c = HIWORD(info->dwProductVersionLS);
                d = LOWORD(info->dwProductVersionLS);
                fromFile = a || b || c || d;
            }
        }
    } else {
        DMLog(2, "Driver file registry entry does not exist.\n");
    }
    if (!fromFile) {
        if (QueryString(key, "DriverVersion", value)) {
            DMLog(1, "Got DriverVersion: %s\n", value);
            a = b = c = d = 0;
            if (sscanf(value, "%d.%d.%d.%d", &a, &b, &c, &d) < 1)
                a = b = c = d = 0;
        } else {
            DMLog(2, "DriverVersion registry entry does not exist.\n");
        }
    }
    RegCloseKey(key);
    if (!a && !b && !c && !d) {
        DMLog(2, "No valid version numbers found!  Setting to unknown.\n");
        return unknown;
    }
    return ZtVersion::FromFourPart(uint32_t(a), uint32_t(b), uint32_t(c), d);
}

void ZtDeviceManagerWin::GetWin98DeviceInstance(const char* path, char* out, uint32_t outSize)
{
    if (!out || outSize == 0)
        return;
    out[0] = '\0';
    if (!path)
        return;
    char changed[kPathBytes];
    CopyPath(changed, path, kPathBytes - 1);
    for (char* p = changed; *p; ++p)
        if (*p == '\\')
            *p = '#';
    const char* guid = strrchr(changed, '#');
    guid = guid ? guid + 1 : changed;
    char keyPath[256];
    const int written =
        snprintf(keyPath, sizeof(keyPath), "System\\CurrentControlSet\\Control\\DeviceClasses\\%s\\%s", guid, changed);
    HKEY key = nullptr;
    if (written < 0 || size_t(written) >= sizeof(keyPath) ||
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        DMLog(2, "(Win98) Failed to open device driver registry key\n");
        return;
    }
    DWORD type = 0;
    DWORD size = outSize - 1;
    if (RegQueryValueExA(key, "DeviceInstance", nullptr, &type, reinterpret_cast<BYTE*>(out), &size) != ERROR_SUCCESS) {
        DMLog(2, "(Win98) Failed to query device driver registry key\n");
        out[0] = '\0';
    } else {
        out[size < outSize ? size : outSize - 1] = '\0';
    }
    RegCloseKey(key);
}

bool ZtDeviceManagerWin::ParseVidPid(const char* text, uint32_t* vendorId, uint32_t* productId)
{
    if (vendorId)
        *vendorId = 0;
    if (productId)
        *productId = 0;
    if (!text || !vendorId || !productId)
        return false;
    const char* match = strstr(text, "USB");
    if (!match)
        match = strstr(text, "usb");
    if (!match)
        return false;
    // Tokens begin behind "USB" and its separator; a text that ends right
    // after "USB" has none.
    const char* p = match + 3;
    if (*p)
        ++p;
    while (*p) {
        const char* token = p;
        while (*p && *p != '&' && *p != '#')
            ++p;
        uint32_t* target = nullptr;
        if (p - token >= 4) {
            if (StartsWithNoCase(token, "VID_"))
                target = vendorId;
            else if (StartsWithNoCase(token, "PID_"))
                target = productId;
        }
        if (target) {
            uint32_t value = 0;
            for (const char* q = token + 4; q < p && HexDigit(*q) >= 0; ++q)
                value = (value << 4) | uint32_t(HexDigit(*q));
            *target = value & 0xFFFF;
        }
        if (*p)
            ++p;
    }
    return *vendorId != 0 && *productId != 0;
}
