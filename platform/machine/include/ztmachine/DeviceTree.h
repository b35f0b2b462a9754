// ztmachine/DeviceTree.h (host only): the simulated machine's device tree,
// the one list of devices that SetupAPI enumerates and whose interface
// arrivals and removals user32 turns into WM_DEVICECHANGE notices.
//
// A node is one device instance ("USB\VID_0E41&PID_4650\<serial>") with
// the registry properties SetupAPI reads (hardware ids, description,
// driver key, service...) and its device interfaces (class GUID, path,
// enabled). Two kinds of caller fill it:
//   - the kernel stand-in (platform_wdm): every device plugged through
//     ztm::Kernel::Plug gets a node with the USB device interface, as the
//     hub driver registers it on Windows, and the interfaces its driver
//     registers and enables (ztoc's) are added to that node;
//   - tests and the demo, for devices with no driver of ours (the maker's
//     audio interfaces and amp modellers, other makers' devices): PlugUsb
//     adds a node with the USB device interface, writes its driver key's
//     registry values and, when asked, a driver file's version resource.
// A removed device stays in the tree, not present, as Windows keeps it;
// plugging the same instance again makes it present again.
//
// Notices: every interface that becomes enabled on a present device is an
// arrival, every enabled one that is disabled (or whose device goes) a
// removal. Listeners hear them on the thread that changed the tree, after
// the change and without the tree's lock held, in the order that thread
// made them.
//
// Threads: every member may be called from any thread; one internal lock
// guards the nodes. Listeners must not wait for a thread that changes the
// tree.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace ztm {

// GUID bytes as laid out in memory (Data1..Data3 little-endian).
using GuidBytes = std::vector<uint8_t>;

// The bytes of {d1-d2-d3-d4}.
GuidBytes MakeGuid(uint32_t d1, uint16_t d2, uint16_t d3, std::initializer_list<uint8_t> d4);

// {A5DCBF10-6530-11D2-901F-00C04FB951ED}: the USB device interface class.
GuidBytes UsbDeviceInterfaceGuid();
// {36FC9E60-C465-11CF-8056-444553540000}: the USB device setup class.
GuidBytes UsbSetupClassGuid();
// "{a5dcbf10-6530-11d2-901f-00c04fb951ed}" (lower case, as paths carry it).
std::string GuidToText(const GuidBytes& guid);
// The Windows directory GetWindowsDirectory answers and driver files live
// under: "C:\Windows".
const char* WindowsDirectory();

struct DeviceInterfaceEntry {
    GuidBytes classGuid;  // 16 bytes.
    std::string path;     // "\\?\usb#vid_0e41&pid_4650#<serial>#{guid}".
    bool enabled = false;
};

struct DeviceNode {
    std::string instanceId;                // Compared without regard to ASCII case.
    GuidBytes setupClassGuid;              // SP_DEVINFO_DATA.ClassGuid.
    std::vector<std::string> hardwareIds;  // SPDRP_HARDWAREID, most specific first.
    std::vector<std::string> compatibleIds;
    std::string description;   // SPDRP_DEVICEDESC.
    std::string friendlyName;  // SPDRP_FRIENDLYNAME; empty: none.
    std::string manufacturer;  // SPDRP_MFG; empty: none.
    std::string driverKey;     // SPDRP_DRIVER, "{class guid}\0001"; empty: none.
    std::string service;       // SPDRP_SERVICE; empty: none.
    bool present = true;
    bool fromKernel = false;  // Added by platform_wdm (Reset keeps it).
    std::vector<DeviceInterfaceEntry> interfaces;
};

// A USB device for PlugUsb. Empty texts take the defaults noted.
struct UsbNodeSpec {
    uint16_t vendorId = 0x0E41;
    uint16_t productId = 0;
    std::string serial;       // Empty: a serial unique in the process.
    std::string description;  // Empty: "USB Device".
    uint16_t revision = 0x0100;
    std::string service;  // Empty: none.
    // Values written under HKLM\SYSTEM\CurrentControlSet\Control\Class\<driver key>
    // (each only when not empty): "Driver", "NTMPDriver", "DriverVersion".
    std::string driverValue;
    std::string ntmpDriverValue;
    std::string driverVersionValue;
    // When productVersionMS or LS is not 0: the version resource of
    // WindowsDirectory()\System32\Drivers\<driverFile> (driverFile: the
    // "Driver" value, else "NTMPDriver").
    uint32_t productVersionMS = 0;
    uint32_t productVersionLS = 0;
    // Further interfaces the device offers besides the USB device one.
    std::vector<GuidBytes> extraInterfaces;
    // false: the node is added without the USB device interface.
    bool usbDeviceInterface = true;
};

enum class DeviceChange { Arrival, RemoveComplete };

// One notice: an interface of classGuid at path arrived or went.
using DeviceInterfaceListener =
    std::function<void(DeviceChange change, const GuidBytes& classGuid, const std::string& path)>;

// One device-set snapshot about to be taken (SetupDiGetClassDevs): the
// class asked for (empty: none), the enumerator or instance id (empty:
// none) and the DIGCF_ flags.
using SnapshotHook = std::function<void(const GuidBytes& classGuid, const std::string& enumerator, uint32_t flags)>;

class DeviceTree {
public:
    // The machine's tree; never destroyed.
    static DeviceTree& Get();

    // Adds node (or, for an instance already in the tree, replaces its
    // properties and interfaces and makes it present again) and announces
    // its enabled interfaces when it is present.
    void AddDevice(const DeviceNode& node);
    // The device goes: its enabled interfaces are announced as removed,
    // then disabled, and it stays listed, not present. false when unknown.
    bool RemoveDevice(const std::string& instanceId);
    // Adds an interface to a device (a second add of the same path does
    // nothing); enable announces it as SetInterfaceEnabled does.
    bool AddInterface(const std::string& instanceId, const GuidBytes& classGuid, const std::string& path, bool enable);
    // Enables or disables the interface at path (without regard to case);
    // a change on a present device is announced. false when unknown.
    bool SetInterfaceEnabled(const std::string& path, bool enable);

    // A snapshot of every node, in the order they were first added.
    std::vector<DeviceNode> Devices() const;
    bool FindDevice(const std::string& instanceId, DeviceNode* node) const;

    // --- The maker's (and others') USB devices without a driver of ours ---
    // Adds the node "USB\VID_vvvv&PID_pppp\<serial>" with hardware ids
    // "USB\VID_vvvv&PID_pppp&REV_rrrr" and "USB\VID_vvvv&PID_pppp", its own
    // driver key, the registry values and version resource of spec, and
    // the USB device interface. Returns the instance id.
    std::string PlugUsb(const UsbNodeSpec& spec);
    // RemoveDevice.
    bool UnplugUsb(const std::string& instanceId);
    // The USB device interface path of an instance id:
    // "\\?\usb#vid_0e41&pid_4650#<serial>#{a5dcbf10-...}" with the
    // instance's backslashes as '#', lower case as the kernel makes them.
    static std::string InterfacePath(const std::string& instanceId, const GuidBytes& classGuid);
    // "HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Control\Class\<driverKey>".
    static std::string DriverKeyPath(const std::string& driverKey);

    // --- Notices --------------------------------------------------------
    // Returns a token for RemoveListener. A listener being called when it
    // is removed may still finish that call.
    uint64_t AddListener(DeviceInterfaceListener listener);
    void RemoveListener(uint64_t token);

    // --- Look-ups ---------------------------------------------------------
    // Sets what runs before every device-set snapshot that setupapi takes,
    // on the caller's thread and without the tree's lock held, so that it
    // may change the tree as a device that comes or goes between two
    // look-ups would. An empty function removes it; Reset and ForgetAll
    // remove it too.
    void SetSnapshotHook(SnapshotHook hook);
    // Called by setupapi (SetupDiGetClassDevs) before it takes a snapshot.
    void BeforeSnapshot(const GuidBytes& classGuid, const std::string& enumerator, uint32_t flags);

    // When set, RegisterDeviceNotification fails (user32 reads it), as it
    // does on Windows when the notification service is not running.
    void SetNotificationRegistrationFails(bool fails);
    bool NotificationRegistrationFails() const;

    // Forgets every node that tests added (nodes of the kernel stay),
    // clears the failure switch and removes the snapshot hook. No notices.
    // Listeners stay.
    void Reset();
    // Forgets every node, the kernel's too, clears the failure switch and
    // removes the snapshot hook. No notices. Listeners stay. For ResetAll,
    // after the kernel's reset removed its devices.
    void ForgetAll();

private:
    DeviceTree();
    DeviceTree(const DeviceTree&) = delete;
    DeviceTree& operator=(const DeviceTree&) = delete;
    struct State;
    State* fState;  // Owned; never freed (see Get).
};

}  // namespace ztm
