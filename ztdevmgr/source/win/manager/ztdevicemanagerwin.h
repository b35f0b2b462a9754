// ztdevicemanagerwin.h: ZtDeviceManagerWin, the device manager on Windows
// (user mode, both builds). It describes the maker's USB devices that are
// present (SetupAPI over GUID_DEVINTERFACE_USB_DEVICE), reads their driver
// versions from the registry and the driver files, and keeps the list
// current: a monitor thread owns the hidden "Zt_HW_MONITOR" window that
// receives device-interface arrival and removal notices, swaps the
// descriptions' controllers and fires the manager's notifications.
//
// Threads: Init and Shutdown come on the editor's thread (fControlLock
// keeps them apart); Init's enumeration notifies on that thread before the
// monitor exists. The monitor thread handles each notice under the manager
// lock (fLock) from start to end, so a notice is never half-handled when
// another thread lists devices or Shutdown clears the list, and callbacks
// run under that lock (see ztdevicemgrbase.h).
//
// Stopping: Shutdown sets the run's stop flag and posts the stop message
// 0x83E7, so it never blocks behind a busy window; it waits for the
// thread for a bounded time. A thread that has not ended by then and is
// inside a notice (it holds fLock, likely in a callback) is never killed:
// it is handed the clean-up (descriptions deleted, callbacks dropped) to
// run as it leaves the notice, and calls no further callback. A thread
// that is not inside a notice is fenced off from notices and terminated.
// A monitor thread that misses Init's start wait is told to stop and is
// kept: it ends by itself once ready, and Shutdown (or the destructor)
// still waits for it. Every flag a notice reads is checked under fLock, so
// no callback ever runs after Shutdown deleted the descriptions.
#ifndef ZTDEVICEMANAGERWIN_H
#define ZTDEVICEMANAGERWIN_H

#include <windows.h>
#include <setupapi.h>

#include <vector>

#include "ztdevicemgrbase.h"

class ZtDeviceManagerWin : public ZtDeviceMgrBase {
public:
    // The private window message that stops the monitor (WM_APP + 999).
    static const UINT kStopMessage = 0x83E7;
    // Device paths and property texts are copied into buffers of this size.
    static const uint32_t kPathBytes = 1024;

    // Sets the process-wide Win9x flag (GetVersionExA major version 4).
    ZtDeviceManagerWin();
    // Shuts down, then waits without limit for any monitor thread that
    // Shutdown had to leave running, so none outlives the object.
    ~ZtDeviceManagerWin() override;

    // Base Init; describes and notifies the present devices on this
    // thread; starts the monitor and waits for it to be ready (2000 ms).
    // A monitor still running from an earlier Init is stopped first.
    // Always 0.
    uint32_t Init(uint32_t appId) override;
    // Stops the monitor (see the file note), then base Shutdown unless the
    // monitor thread took the clean-up over. Always 0.
    uint32_t Shutdown() override;
    // Nothing; 0.
    uint32_t PlatformInit() override;

    // Describes the present devices (every one, or only the one whose
    // interface path equals pathFilter without regard to case), appends
    // the new descriptions and notifies each (connected). Takes fLock.
    void EnumerateDevices(const char* pathFilter);
    // Every listed description whose path equals path (without regard to
    // case), in list order; out is emptied first.
    void FindDescriptionsByPath(const char* path, std::vector<ZtDeviceDescription*>& out);
    // A new description with its controller for one device of the set, or
    // null for a device that is not the maker's or not known. The caller
    // owns the result. alternateModelId: kZtModelNone for the product's
    // own model, else the model id to give the description.
    ZtDeviceDescription* CreateDeviceDescription(HDEVINFO set, PSP_DEVINFO_DATA element, const char* path,
                                                 uint32_t alternateModelId);
    // The device's driver version: the product version of the driver file
    // named by the driver key's "Driver" (else "NTMPDriver") value, else
    // its "DriverVersion" text; ZtVersion::kUnknown when neither gives a
    // version other than 0.0.0.0.
    ZtVersion GetDriverVersion(HDEVINFO set, PSP_DEVINFO_DATA element);
    // Reads a registry property of the device into a new buffer (malloc;
    // the caller frees it), always followed by two zero bytes so a text
    // property is terminated whatever the registry holds. false with a
    // null buffer on failure.
    static bool GetDevProp(HDEVINFO set, PSP_DEVINFO_DATA element, DWORD property, BYTE** buffer);
    // The device instance id behind a device-interface path from the Win9x
    // registry ("DeviceInstance" under the interface's DeviceClasses key),
    // at most outSize - 1 characters and terminated; empty on failure or
    // when the key text would not fit its 256 bytes.
    static void GetWin98DeviceInstance(const char* path, char* out, uint32_t outSize);
    // Reads the vendor and product ids from a hardware id
    // ("USB\VID_vvvv&PID_pppp&REV_rrrr") or an interface path
    // ("\\?\usb#vid_vvvv&pid_pppp#..."): after the first "USB" (else
    // "usb"), tokens split at '&' and '#' that begin with "VID_" or
    // "PID_" (any case) give the hexadecimal ids, low 16 bits. Both ids are
    // set (0 when absent); true when both are not 0. Reads nothing past
    // the text's terminator. Null arguments: false.
    static bool ParseVidPid(const char* text, uint32_t* vendorId, uint32_t* productId);

    // Tests shorten the monitor's start wait (2000 ms) and stop wait
    // (5000 ms). Call before Init. A test hook: defined in the library
    // ztdevmgr_test_hooks, which the product does not link.
    void SetMonitorTimeouts(uint32_t startMs, uint32_t stopMs);
    // Diagnostics: the running monitor thread's id (0: none) and how many
    // monitor threads Shutdown or a missed start left running.
    uint32_t GetMonitorThreadId();
    uint32_t GetRetiredMonitorCount();

    // Whether the Win9x forms of paths and registry keys are in use.
    static bool IsWin9x();

private:
    struct MonitorRun;
    struct RetiredRun {
        HANDLE thread;    // Owned.
        MonitorRun* run;  // One reference owned.
    };

    static unsigned __stdcall HWMonitorThreadProc(void* argument);
    static LRESULT CALLBACK HWMonitorWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    // The monitor thread's handling of one notice (run: its run).
    void OnDeviceNotice(MonitorRun* run, const char* path, bool arrival);
    // EnumerateDevices on behalf of a run (null: the caller's thread).
    void EnumerateDevicesFor(const char* pathFilter, MonitorRun* run);
    // Caller holds fLock. Appends a new description and notifies, or
    // merges a duplicate path's driver version into the listed one and
    // deletes the new one.
    void AddOrMergeDescription(ZtDeviceDescription* description, MonitorRun* run);
    // Caller holds fLock. FireDevChangeNotification, but on the monitor
    // thread the walk stops as soon as the run is told to stop.
    void Notify(MonitorRun* run, ZtDeviceDescription* device, bool connected);
    // Caller holds fControlLock.
    void StartMonitor();
    // Caller holds fControlLock. Stops the running monitor; true when its
    // thread took the clean-up over.
    bool StopMonitor();
    // Caller holds fControlLock. Stops a thread that did not end in time,
    // unless it is inside a notice: then it is kept (retired) and, with
    // handOver, given the clean-up; true when it took the clean-up.
    bool HandOverOrTerminate(HANDLE thread, MonitorRun* run, bool handOver);
    // Caller holds fControlLock. Waits up to timeoutMs for each retired
    // thread, closing the ended ones (and stopping the late starters).
    void ReapRetired(uint32_t timeoutMs);
    // Caller holds fLock. Moves every description out and drops the
    // callbacks and cache, as base Shutdown does.
    void TakeEverything(std::vector<ZtDeviceDescription*>& out);

    static void RequestStop(MonitorRun* run);
    static void ReleaseRun(MonitorRun* run);

    HANDLE fMonitorThread;  // Owned; the running monitor, or null.
    uint32_t fMonitorThreadId;
    MonitorRun* fMonitorRun;           // One reference owned; null without a monitor.
    std::vector<RetiredRun> fRetired;  // Threads left running; guarded by fControlLock.
    uint32_t fStartTimeoutMs;
    uint32_t fStopTimeoutMs;
    ZtDMCriticalSection fControlLock;  // Serialises Init and Shutdown; taken before fLock.
};

#endif  // ZTDEVICEMANAGERWIN_H
