// ztdevicemgrbase.h: ZtDeviceMgrBase, the process-wide device manager's
// platform-neutral part (user mode, both builds): the list of device
// descriptions, the application id, device-change callbacks registered
// once per (function, context) and fired in registration order, and the
// start-up and shut-down frame a platform class hooks into
// (PlatformInit). GetDeviceManager reaches the one manager; ZtDevMgrRef
// keeps it for the life of the process.
//
// Threads: the editor's thread registers callbacks, calls Init (whose
// enumeration notifies on that thread) and Shutdown; the platform's
// monitor thread notifies arrivals and removals. fLock, re-entrant, guards
// the callback list, the description list and the driver-version cache;
// FireDevChangeNotification holds it across every callback, on purpose,
// so callbacks never overlap and may call the manager again on the same
// thread, but must not wait for a thread that needs the manager lock.
// Shutdown deletes the descriptions without the lock, after the platform
// has stopped its monitor.
#ifndef ZTDEVICEMGRBASE_H
#define ZTDEVICEMGRBASE_H

#include <cstdint>
#include <vector>

#include "ztdmcriticalsection.h"
#include "ztdmmap.h"
#include "ztversion.h"

class ZtDeviceDescription;

// A device-change callback: device arrived (or was found at start-up)
// when connected, else removed. The description stays valid until the
// manager's Shutdown. Called with the manager lock held.
typedef void (*ZtDevMgrHWCallback)(ZtDeviceDescription* device, bool connected, void* context);

// One registered callback.
struct _devmgrbase_hwcallback_struct_ {
    ZtDevMgrHWCallback fn;
    void* context;  // Borrowed; handed back on every call.
};

// The maker's USB vendor id.
const uint16_t kZtVendorId = 0x0E41;

class ZtDeviceMgrBase {
public:
    // Holds the one manager for the life of the process. Its destruction
    // (at unload) leaves the manager alone.
    class ZtDevMgrRef {
    public:
        ZtDevMgrRef() : manager(nullptr) {}
        virtual ~ZtDevMgrRef() {}
        ZtDeviceMgrBase* manager;  // Never deleted by the reference; interlocked.
    };

    // Releases the lists, the map and the lock; deletes no description
    // (Shutdown does).
    virtual ~ZtDeviceMgrBase();

    // Stores appId, calls PlatformInit (its result ignored); 0.
    virtual uint32_t Init(uint32_t appId);
    // Deletes every description (each deletes its controller) without any
    // notification, drops every callback, empties the driver-version
    // cache; 0. The object may be initialised again afterwards. A platform
    // class stops its monitor first.
    virtual uint32_t Shutdown();
    // Appends (fn, context) unless that pair is registered; a null fn adds
    // nothing. Always 0.
    virtual uint32_t RegisterCallback(ZtDevMgrHWCallback fn, void* context);
    // Removes every entry equal to (fn, context), keeping the order of the
    // others. Always 0.
    virtual uint32_t UnregisterCallback(ZtDevMgrHWCallback fn, void* context);
    // The driver version of the first description with these ids; else,
    // for the maker's vendor id, the cached version of the product; else 0.
    virtual ZtVersion GetDeviceDriverVersion(uint16_t vendorId, uint16_t productId);
    // Under the manager lock: logs the change and calls every callback in
    // registration order with (device, connected, context), on the calling
    // thread. A null device notifies nothing.
    virtual void FireDevChangeNotification(ZtDeviceDescription* device, bool connected);
    // The platform's start-up hook.
    virtual uint32_t PlatformInit() = 0;

    // The listed descriptions, in creation order. Borrowed; valid until
    // Shutdown. Index past the end: null.
    uint32_t GetDeviceCount();
    ZtDeviceDescription* GetDevice(uint32_t index);
    uint32_t GetAppId() const { return fAppId; }

protected:
    ZtDeviceMgrBase();

    // For the platform class: appends a description (owned from here on;
    // deleted by Shutdown). Null adds nothing.
    void AddDeviceDescription(ZtDeviceDescription* description);
    // The first listed description whose fDevicePath equals path, without
    // regard to ASCII case; null when none (or path is null).
    ZtDeviceDescription* FindDeviceByPath(const char* path);
    // Every listed description with that path, in list order (out is
    // emptied first).
    void FindDevicesByPath(const char* path, std::vector<ZtDeviceDescription*>& out);
    // Whether two device paths are equal without regard to ASCII case.
    static bool PathsEqual(const char* a, const char* b);

    uint32_t fAppId;                                         // Handed to every controller the factory makes.
    std::vector<ZtDeviceDescription*> fDevices;              // Owned; guarded by fLock.
    std::vector<_devmgrbase_hwcallback_struct_> fCallbacks;  // Guarded by fLock.
    ZtDMMap<uint16_t, ZtVersion> fDriverVersionCache;        // Guarded by fLock; product id -> version.
    ZtDMCriticalSection fLock;                               // The manager lock (re-entrant).

private:
    ZtDeviceMgrBase(const ZtDeviceMgrBase&) = delete;
    ZtDeviceMgrBase& operator=(const ZtDeviceMgrBase&) = delete;
};

// The one manager; a ZtDeviceManagerWin is created on the first call.
// Safe to race: one copy wins, the other is deleted.
ZtDeviceMgrBase* GetDeviceManager();
// When a manager exists: forgets it, shuts it down, deletes it, then
// destroys the library's thread manager. Nothing in the product calls it.
void ReleaseDeviceManager();
// The library's version, 4.18.0 (0x04180000).
ZtVersion GetLibraryVersion();

#endif  // ZTDEVICEMGRBASE_H
