// devnotify.cpp (host only): user32's device notifications: windows that
// register for device-interface notices get WM_DEVICECHANGE with
// DBT_DEVICEARRIVAL or DBT_DEVICEREMOVECOMPLETE and a
// DEV_BROADCAST_DEVICEINTERFACE record when the machine's device tree
// (ztmachine/DeviceTree.h) announces an interface arriving or going.
#include "user32_private.h"

#include <dbt.h>

#include <cstring>
#include <map>
#include <vector>

#include "ztmachine/DeviceTree.h"

namespace {

struct Registration {
    HWND window;
    GUID classGuid;
    bool allClasses;
};

struct Registrations {
    std::mutex lock;
    std::map<uintptr_t, Registration> entries;  // Guarded by lock; key: the HDEVNOTIFY.
    uintptr_t nextHandle = 0x20010;
    bool listening = false;  // Guarded by lock.
};

Registrations& TheRegistrations()
{
    static auto* registrations = new Registrations;
    return *registrations;
}

// The record a notice carries, in the window's character form, with the
// path terminated and counted in dbcc_size.
std::shared_ptr<void> MakeRecord(bool unicode, const ztm::GuidBytes& guid, const std::string& path)
{
    const size_t head = offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name);
    std::u16string wide;
    size_t bytes;
    if (unicode) {
        wide = ztw::ToUtf16(path);
        bytes = head + (wide.size() + 1) * sizeof(char16_t);
    } else {
        bytes = head + path.size() + 1;
    }
    bytes =
        std::max(bytes, unicode ? sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) : sizeof(DEV_BROADCAST_DEVICEINTERFACE_A));
    std::shared_ptr<uint8_t> block(new uint8_t[bytes](), std::default_delete<uint8_t[]>());
    auto* record = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_A*>(block.get());
    record->dbcc_size = DWORD(bytes);
    record->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    record->dbcc_reserved = 0;
    memcpy(&record->dbcc_classguid, guid.data(), 16);
    if (unicode)
        memcpy(block.get() + head, wide.c_str(), (wide.size() + 1) * sizeof(char16_t));
    else
        memcpy(block.get() + head, path.c_str(), path.size() + 1);
    return block;
}

void OnTreeChange(ztm::DeviceChange change, const ztm::GuidBytes& guid, const std::string& path)
{
    std::vector<HWND> targets;
    {
        Registrations& r = TheRegistrations();
        std::lock_guard<std::mutex> hold(r.lock);
        for (const auto& entry : r.entries) {
            const Registration& reg = entry.second;
            if (reg.allClasses || (guid.size() == 16 && memcmp(&reg.classGuid, guid.data(), 16) == 0))
                targets.push_back(reg.window);
        }
    }
    const WPARAM event = change == ztm::DeviceChange::Arrival ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE;
    for (HWND window : targets) {
        std::shared_ptr<ztu::Window> record = ztu::FindWindowRecord(window);
        if (!record)
            continue;  // Destroyed while still registered: nothing to tell.
        std::shared_ptr<void> block = MakeRecord(record->unicode, guid, path);
        const LPARAM lp = reinterpret_cast<LPARAM>(block.get());
        ztu::PostWithPayload(window, WM_DEVICECHANGE, event, lp, std::move(block));
    }
}

HDEVNOTIFY RegisterImpl(HANDLE recipient, LPVOID filter, DWORD flags)
{
    if (flags & DEVICE_NOTIFY_SERVICE_HANDLE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HWND window = static_cast<HWND>(recipient);
    if (!ztu::FindWindowRecord(window)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    auto* header = static_cast<const DEV_BROADCAST_HDR*>(filter);
    if (!header) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE ||
        header->dbch_size < offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name)) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    if (ztm::DeviceTree::Get().NotificationRegistrationFails()) {
        SetLastError(ERROR_SERVICE_NOT_ACTIVE);
        return nullptr;
    }
    Registration reg;
    reg.window = window;
    reg.classGuid = static_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(filter)->dbcc_classguid;
    reg.allClasses = (flags & DEVICE_NOTIFY_ALL_INTERFACE_CLASSES) != 0;
    Registrations& r = TheRegistrations();
    bool listen = false;
    uintptr_t handle;
    {
        std::lock_guard<std::mutex> hold(r.lock);
        handle = r.nextHandle;
        r.nextHandle += 4;
        r.entries[handle] = reg;
        listen = !r.listening;
        r.listening = true;
    }
    if (listen)
        ztm::DeviceTree::Get().AddListener(OnTreeChange);  // Once per process, never removed.
    SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<HDEVNOTIFY>(handle);
}

}  // namespace

// RegisterDeviceNotificationA (user32)
// Registers the window hRecipient for the device-interface notices of
// the filter's class (dbcc_classguid), or of every class with
// DEVICE_NOTIFY_ALL_INTERFACE_CLASSES: each interface that arrives or goes
// afterwards reaches it as WM_DEVICECHANGE (DBT_DEVICEARRIVAL,
// DBT_DEVICEREMOVECOMPLETE) with lParam a DEV_BROADCAST_DEVICEINTERFACE_A
// (_W for a Unicode window) whose dbcc_name is the interface path. Fails
// with NULL and ERROR_INVALID_DATA for a filter that is not a device
// interface filter (or too short), ERROR_INVALID_PARAMETER for a null
// filter.
// Host only: only window recipients and device-interface filters exist
// (DEVICE_NOTIFY_SERVICE_HANDLE: ERROR_INVALID_PARAMETER; handle filters:
// ERROR_INVALID_DATA); a recipient that is not a window gives
// ERROR_INVALID_WINDOW_HANDLE; when the machine's switch is set
// (DeviceTree::SetNotificationRegistrationFails) the call fails with
// ERROR_SERVICE_NOT_ACTIVE. Notices are posted, not sent: the record
// stays valid until the receiving thread retrieves its next message, and
// the machine's change does not wait for the window.
HDEVNOTIFY WINAPI RegisterDeviceNotificationA(HANDLE hRecipient, LPVOID NotificationFilter, DWORD Flags)
{
    return RegisterImpl(hRecipient, NotificationFilter, Flags);
}

// RegisterDeviceNotificationW (user32)
// As RegisterDeviceNotificationA.
HDEVNOTIFY WINAPI RegisterDeviceNotificationW(HANDLE hRecipient, LPVOID NotificationFilter, DWORD Flags)
{
    return RegisterImpl(hRecipient, NotificationFilter, Flags);
}

// UnregisterDeviceNotification (user32)
// Ends a registration; no notice reaches the window through it
// afterwards (notices already queued stay queued). FALSE with
// ERROR_INVALID_HANDLE for a handle that is not a registration.
BOOL WINAPI UnregisterDeviceNotification(HDEVNOTIFY Handle)
{
    Registrations& r = TheRegistrations();
    std::lock_guard<std::mutex> hold(r.lock);
    if (!r.entries.erase(reinterpret_cast<uintptr_t>(Handle))) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
