// DeviceTree.cpp (host only): the machine's device tree (see
// ztmachine/DeviceTree.h).
#include "ztmachine/DeviceTree.h"

#include "ztmachine/Machine.h"

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

#include "AsciiText.h"

namespace ztm {
namespace {

// Compares with only A-Z folded, so "USB\VID_1234" and "usb\vid_1234" count as the same instance
// ID or interface path.
bool SameText(const std::string& a, const std::string& b)
{
    return Lower(a) == Lower(b);
}

// The registry stores strings as UTF-16LE with a terminator; the texts
// here are ASCII.
RegistryValue StringValue(const std::string& text)
{
    // Each ASCII byte becomes one 16-bit unit, low byte first, and a zero unit ends the string:
    // "ab" gives 61 00 62 00 00 00, and an empty text gives only the two-byte terminator.
    RegistryValue value;
    value.type = 1;  // REG_SZ
    for (char c : text) {
        value.data.push_back(uint8_t(c));
        value.data.push_back(0);
    }
    value.data.push_back(0);
    value.data.push_back(0);
    return value;
}

// One queued interface change. Changes are gathered while the lock is held and delivered by
// Announce after it is released, because a listener may call back into the tree and a std::mutex
// cannot be locked twice by one thread.
struct Notice {
    DeviceChange change;
    GuidBytes guid;
    std::string path;
};

}  // namespace

// Lays out a GUID as 16 bytes: d1, d2 and d3 little-endian, then d4 in order. MakeGuid(0x01020304,
// 0x0506, 0x0708, {...}) starts 04 03 02 01 06 05 08 07, and a d4 shorter than eight bytes leaves
// the rest zero.
GuidBytes MakeGuid(uint32_t d1, uint16_t d2, uint16_t d3, std::initializer_list<uint8_t> d4)
{
    GuidBytes g(16);
    for (int i = 0; i < 4; ++i)
        g[size_t(i)] = uint8_t(d1 >> (8 * i));
    g[4] = uint8_t(d2);
    g[5] = uint8_t(d2 >> 8);
    g[6] = uint8_t(d3);
    g[7] = uint8_t(d3 >> 8);
    size_t i = 8;
    for (uint8_t b : d4)
        g[i++] = b;
    return g;
}

// nextListener is advanced only under lock in AddListener. nextSerial and registrationFails are
// atomics because PlugUsb and the flag accessors touch them without the lock.
struct DeviceTree::State {
    mutable std::mutex lock;
    std::vector<DeviceNode> nodes;                                           // Guarded by lock.
    std::map<uint64_t, std::shared_ptr<DeviceInterfaceListener>> listeners;  // Guarded by lock.
    uint64_t nextListener = 1;
    uint32_t nextDriverKey = 1;  // Guarded by lock.
    std::atomic<uint32_t> nextSerial{1};
    std::atomic<bool> registrationFails{false};
    std::shared_ptr<SnapshotHook> snapshotHook;  // Guarded by lock; null: none.

    // Returns the first node whose instance ID matches case-insensitively. The pointer points into
    // nodes, so it goes stale once nodes grows or is swapped; use it only while the same lock is
    // held.
    DeviceNode* Find(const std::string& instanceId)  // Caller holds lock.
    {
        for (DeviceNode& node : nodes)
            if (SameText(node.instanceId, instanceId))
                return &node;
        return nullptr;
    }

    // Calls every listener for each notice, without the lock held.
    void Announce(const std::vector<Notice>& notices)
    {
        if (notices.empty())
            return;
        // Listeners are copied as shared_ptrs under the lock. One removed during delivery stays
        // alive until this call ends, and one removed after the copy still gets this batch.
        std::vector<std::shared_ptr<DeviceInterfaceListener>> targets;
        {
            std::lock_guard<std::mutex> hold(lock);
            for (const auto& entry : listeners)
                targets.push_back(entry.second);
        }
        // Each notice goes to every listener before the next notice. Listeners run in ascending
        // token order, which is the order they were added.
        for (const Notice& notice : notices)
            for (const auto& listener : targets)
                (*listener)(notice.change, notice.guid, notice.path);
    }
};

GuidBytes UsbDeviceInterfaceGuid()
{
    return MakeGuid(0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED});
}

GuidBytes UsbSetupClassGuid()
{
    return MakeGuid(0x36FC9E60, 0xC465, 0x11CF, {0x80, 0x56, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00});
}

// Reverses MakeGuid's layout into braced lower-case hex: bytes 04 03 02 01 06 05 08 07 ... print
// as "{01020304-0506-0708-...}". Anything not exactly 16 bytes gives an empty string, and the 38
// characters plus terminator fit the 40-byte buffer.
std::string GuidToText(const GuidBytes& g)
{
    if (g.size() != 16)
        return std::string();
    const uint32_t d1 = uint32_t(g[0]) | uint32_t(g[1]) << 8 | uint32_t(g[2]) << 16 | uint32_t(g[3]) << 24;
    char text[40];
    snprintf(text, sizeof text, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", unsigned(d1),
             unsigned(g[4] | g[5] << 8), unsigned(g[6] | g[7] << 8), g[8], g[9], g[10], g[11], g[12], g[13], g[14],
             g[15]);
    return text;
}

const char* WindowsDirectory()
{
    return "C:\\Windows";
}

DeviceTree& DeviceTree::Get()
{
    // Created on first use and never deleted, so no destructor runs at exit.
    static DeviceTree* tree = new DeviceTree;
    return *tree;
}

DeviceTree::DeviceTree() : fState(new State) {}

// Inserts a node or replaces the one with the same instance ID. Only arrivals are announced here;
// removals come from RemoveDevice and SetInterfaceEnabled.
void DeviceTree::AddDevice(const DeviceNode& node)
{
    std::vector<Notice> notices;
    {
        std::lock_guard<std::mutex> hold(fState->lock);
        DeviceNode* slot = fState->Find(node.instanceId);
        if (slot) {
            // A device already present keeps its interfaces announced: only
            // the ones that were not enabled before count as arrivals.
            const DeviceNode old = *slot;
            *slot = node;
            for (const DeviceInterfaceEntry& entry : slot->interfaces) {
                bool wasLive = false;
                for (const DeviceInterfaceEntry& before : old.interfaces)
                    wasLive = wasLive || (SameText(before.path, entry.path) && before.enabled && old.present);
                if (node.present && entry.enabled && !wasLive)
                    notices.push_back(Notice{DeviceChange::Arrival, entry.classGuid, entry.path});
            }
        } else {
            fState->nodes.push_back(node);
            if (node.present)
                for (const DeviceInterfaceEntry& entry : node.interfaces)
                    if (entry.enabled)
                        notices.push_back(Notice{DeviceChange::Arrival, entry.classGuid, entry.path});
        }
    }
    fState->Announce(notices);
}

// Returns false for an unknown ID. The node is kept, marked absent with every interface disabled,
// so a later PlugUsb of the same ID finds its driver key. Removal notices go out only for
// interfaces that were live.
bool DeviceTree::RemoveDevice(const std::string& instanceId)
{
    std::vector<Notice> notices;
    {
        std::lock_guard<std::mutex> hold(fState->lock);
        DeviceNode* node = fState->Find(instanceId);
        if (!node)
            return false;
        if (node->present)
            for (DeviceInterfaceEntry& entry : node->interfaces)
                if (entry.enabled)
                    notices.push_back(Notice{DeviceChange::RemoveComplete, entry.classGuid, entry.path});
        for (DeviceInterfaceEntry& entry : node->interfaces)
            entry.enabled = false;
        node->present = false;
    }
    fState->Announce(notices);
    return true;
}

// Adds the interface only if this node has no interface with the same path, compared
// case-insensitively; an existing path keeps its own GUID and enabled state.
bool DeviceTree::AddInterface(const std::string& instanceId, const GuidBytes& classGuid, const std::string& path,
                              bool enable)
{
    {
        std::lock_guard<std::mutex> hold(fState->lock);
        DeviceNode* node = fState->Find(instanceId);
        if (!node)
            return false;
        bool known = false;
        for (const DeviceInterfaceEntry& entry : node->interfaces)
            known = known || SameText(entry.path, path);
        if (!known) {
            DeviceInterfaceEntry entry;
            entry.classGuid = classGuid;
            entry.path = path;
            node->interfaces.push_back(entry);
        }
    }
    // Enabling takes the lock again through SetInterfaceEnabled, which looks the path up across
    // all nodes, so the result is whether the path was found there.
    return enable ? SetInterfaceEnabled(path, true) : true;
}

bool DeviceTree::SetInterfaceEnabled(const std::string& path, bool enable)
{
    std::vector<Notice> notices;
    {
        std::lock_guard<std::mutex> hold(fState->lock);
        DeviceInterfaceEntry* found = nullptr;
        DeviceNode* owner = nullptr;
        // If the same path appears on several nodes, the last match in node order wins.
        for (DeviceNode& node : fState->nodes)
            for (DeviceInterfaceEntry& entry : node.interfaces)
                if (SameText(entry.path, path)) {
                    found = &entry;
                    owner = &node;
                }
        if (!found)
            return false;
        // A notice goes out only on a real change and only while the owning device is present; the
        // flag itself is updated even for an absent device.
        if (found->enabled != enable && owner->present)
            notices.push_back(
                Notice{enable ? DeviceChange::Arrival : DeviceChange::RemoveComplete, found->classGuid, found->path});
        found->enabled = enable;
    }
    fState->Announce(notices);
    return true;
}

std::vector<DeviceNode> DeviceTree::Devices() const
{
    std::lock_guard<std::mutex> hold(fState->lock);
    return fState->nodes;
}

// node may be null to test only whether the ID is known.
bool DeviceTree::FindDevice(const std::string& instanceId, DeviceNode* node) const
{
    std::lock_guard<std::mutex> hold(fState->lock);
    DeviceNode* found = fState->Find(instanceId);
    if (found && node)
        *node = *found;
    return found != nullptr;
}

std::string DeviceTree::InterfacePath(const std::string& instanceId, const GuidBytes& classGuid)
{
    std::string path = Lower(instanceId);
    for (char& c : path)
        if (c == '\\')
            c = '#';
    return "\\\\?\\" + path + "#" + GuidToText(classGuid);
}

std::string DeviceTree::DriverKeyPath(const std::string& driverKey)
{
    return "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Class\\" + driverKey;
}

std::string DeviceTree::PlugUsb(const UsbNodeSpec& spec)
{
    char ids[64];
    // Vendor 0x1234 and product 0xABCD give "USB\VID_1234&PID_ABCD", in upper-case four-digit hex.
    snprintf(ids, sizeof ids, "USB\\VID_%04X&PID_%04X", unsigned(spec.vendorId), unsigned(spec.productId));
    std::string serial = spec.serial;
    // With no serial given, one is made from a process-wide counter ("ZTM000001", then
    // "ZTM000002"), so unnamed devices never share an instance ID.
    if (serial.empty()) {
        char made[32];
        snprintf(made, sizeof made, "ZTM%06u", unsigned(fState->nextSerial.fetch_add(1)));
        serial = made;
    }
    DeviceNode node;
    node.instanceId = std::string(ids) + "\\" + serial;
    node.setupClassGuid = UsbSetupClassGuid();
    char withRev[80];
    snprintf(withRev, sizeof withRev, "%s&REV_%04X", ids, unsigned(spec.revision));
    // The first hardware ID also carries the revision (revision 0x0100 gives
    // "USB\VID_1234&PID_ABCD&REV_0100"), and the plain ID follows it.
    node.hardwareIds = {withRev, ids};
    node.compatibleIds = {"USB\\Class_FF&SubClass_00&Prot_00", "USB\\Class_FF&SubClass_00", "USB\\Class_FF"};
    node.description = spec.description.empty() ? "USB Device" : spec.description;
    node.service = spec.service;
    {
        // A device plugged again keeps its driver key, as Windows keeps it.
        std::lock_guard<std::mutex> hold(fState->lock);
        DeviceNode* old = fState->Find(node.instanceId);
        // A new driver key is the setup class GUID text plus a four-digit counter, such as
        // "{...}\0001". Neither Reset nor ForgetAll resets the counter.
        if (old && !old->driverKey.empty()) {
            node.driverKey = old->driverKey;
        } else {
            char key[16];
            snprintf(key, sizeof key, "\\%04u", unsigned(fState->nextDriverKey++));
            node.driverKey = GuidToText(node.setupClassGuid) + key;
        }
    }
    Machine& machine = Machine::Get();
    const std::string keyPath = DriverKeyPath(node.driverKey);
    machine.RegistryCreateKey(keyPath);
    const std::pair<const char*, const std::string*> values[] = {{"Driver", &spec.driverValue},
                                                                 {"NTMPDriver", &spec.ntmpDriverValue},
                                                                 {"DriverVersion", &spec.driverVersionValue}};
    // An empty value in the spec deletes that registry value, so plugging a known device again
    // with fewer values clears the ones it had before.
    for (const auto& value : values) {
        if (value.second->empty())
            machine.RegistryDeleteValue(keyPath, value.first);
        else
            machine.RegistrySetValue(keyPath, value.first, StringValue(*value.second));
    }
    // Driver is preferred over NTMPDriver as the file name. A version record is written only when
    // there is a file name and a nonzero product version.
    const std::string& file = !spec.driverValue.empty() ? spec.driverValue : spec.ntmpDriverValue;
    if (!file.empty() && (spec.productVersionMS || spec.productVersionLS)) {
        ModuleVersionInfo info;
        info.fileVersionMS = info.productVersionMS = spec.productVersionMS;
        info.fileVersionLS = info.productVersionLS = spec.productVersionLS;
        info.fileType = 3;  // VFT_DRV
        machine.SetModuleVersionInfo(std::string(WindowsDirectory()) + "\\System32\\Drivers\\" + file, info);
    }
    // Interfaces are built enabled. AddDevice then decides, from the old node if there is one,
    // which of them to announce.
    if (spec.usbDeviceInterface) {
        DeviceInterfaceEntry entry;
        entry.classGuid = UsbDeviceInterfaceGuid();
        entry.path = InterfacePath(node.instanceId, entry.classGuid);
        entry.enabled = true;
        node.interfaces.push_back(entry);
    }
    for (const GuidBytes& guid : spec.extraInterfaces) {
        DeviceInterfaceEntry entry;
        entry.classGuid = guid;
        entry.path = InterfacePath(node.instanceId, guid);
        entry.enabled = true;
        node.interfaces.push_back(entry);
    }
    AddDevice(node);
    return node.instanceId;
}

bool DeviceTree::UnplugUsb(const std::string& instanceId)
{
    return RemoveDevice(instanceId);
}

uint64_t DeviceTree::AddListener(DeviceInterfaceListener listener)
{
    std::lock_guard<std::mutex> hold(fState->lock);
    // Tokens start at 1 and only increase, so no token is reused and 0 never names a listener.
    const uint64_t token = fState->nextListener++;
    fState->listeners[token] = std::make_shared<DeviceInterfaceListener>(std::move(listener));
    return token;
}

// An unknown token is ignored. A listener already copied by a running Announce still gets that
// batch.
void DeviceTree::RemoveListener(uint64_t token)
{
    std::lock_guard<std::mutex> hold(fState->lock);
    fState->listeners.erase(token);
}

void DeviceTree::SetNotificationRegistrationFails(bool fails)
{
    fState->registrationFails = fails;
}

bool DeviceTree::NotificationRegistrationFails() const
{
    return fState->registrationFails;
}

void DeviceTree::SetSnapshotHook(SnapshotHook hook)
{
    std::lock_guard<std::mutex> hold(fState->lock);
    // An empty function is stored as null, so BeforeSnapshot can tell there is no hook from the
    // pointer alone.
    fState->snapshotHook = hook ? std::make_shared<SnapshotHook>(std::move(hook)) : nullptr;
}

void DeviceTree::BeforeSnapshot(const GuidBytes& classGuid, const std::string& enumerator, uint32_t flags)
{
    // The hook is copied under the lock and called without it. It may call back into the tree, and
    // replacing it meanwhile does not destroy the running copy.
    std::shared_ptr<SnapshotHook> hook;
    {
        std::lock_guard<std::mutex> hold(fState->lock);
        hook = fState->snapshotHook;
    }
    if (hook)
        (*hook)(classGuid, enumerator, flags);
}

// Keeps only nodes marked fromKernel and drops the hook and the registration failure. No notices
// are sent for dropped nodes, and listeners and counters stay as they are.
void DeviceTree::Reset()
{
    std::lock_guard<std::mutex> hold(fState->lock);
    fState->snapshotHook = nullptr;
    std::vector<DeviceNode> kept;
    for (DeviceNode& node : fState->nodes)
        if (node.fromKernel)
            kept.push_back(std::move(node));
    fState->nodes.swap(kept);
    fState->registrationFails = false;
}

// Like Reset, but drops every node, including those from the kernel; listeners and counters are
// still kept.
void DeviceTree::ForgetAll()
{
    std::lock_guard<std::mutex> hold(fState->lock);
    fState->snapshotHook = nullptr;
    fState->nodes.clear();
    fState->registrationFails = false;
}

}  // namespace ztm
