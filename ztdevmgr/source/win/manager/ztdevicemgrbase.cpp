// ZtDeviceMgrBase, the manager singleton and the library version (user
// mode, both builds).

#include "ztdevicemgrbase.h"

#include <windows.h>

#include "ztdevicedescription.h"
#include "ztdevicemanagerwin.h"
#include "ztdmthread.h"
#include "ztdmtrace.h"

namespace {

// Built at load with no manager; destroyed at unload without deleting it,
// so the manager and what it owns are left to the end of the process.
ZtDeviceMgrBase::ZtDevMgrRef sManagerRef;

const uint32_t kLibraryVersion = 0x04180000u;

// Folds only ASCII 'A' to 'Z' to lower case, so every other byte, including those above 127, is
// compared as it stands, whatever the locale.
char FoldAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

}  // namespace

ZtDeviceMgrBase::ZtDeviceMgrBase() : fAppId(0) {}

ZtDeviceMgrBase::~ZtDeviceMgrBase() {}

// Stores the app id and runs the platform hook; PlatformInit's result is ignored, so this always
// returns 0.
uint32_t ZtDeviceMgrBase::Init(uint32_t appId)
{
    fAppId = appId;
    PlatformInit();
    return 0;
}

// The list is swapped out under fLock, so other threads see it empty at once. The cache is emptied
// one entry at a time from Begin until Begin meets End.
uint32_t ZtDeviceMgrBase::Shutdown()
{
    std::vector<ZtDeviceDescription*> devices;
    {
        ZtDMLock hold(fLock);
        devices.swap(fDevices);
        fCallbacks.clear();
        while (fDriverVersionCache.Begin() != fDriverVersionCache.End()) {
            ZtDMMap<uint16_t, ZtVersion>::Iterator first = fDriverVersionCache.Begin();
            fDriverVersionCache.Erase(first);
        }
    }
    // Without the lock: a controller's destructor may stop its threads.
    for (ZtDeviceDescription* device : devices)
        delete device;
    return 0;
}

// A null fn is ignored, and an fn and context pair already registered is not added again, so each
// pair is called once per notification. Always 0.
uint32_t ZtDeviceMgrBase::RegisterCallback(ZtDevMgrHWCallback fn, void* context)
{
    if (!fn)
        return 0;
    ZtDMLock hold(fLock);
    for (const _devmgrbase_hwcallback_struct_& entry : fCallbacks) {
        if (entry.fn == fn && entry.context == context)
            return 0;
    }
    fCallbacks.push_back(_devmgrbase_hwcallback_struct_{fn, context});
    return 0;
}

// Removes every matching pair. The index advances only when nothing was erased, so matches that
// sit next to each other are all removed. Always 0, even when nothing matched.
uint32_t ZtDeviceMgrBase::UnregisterCallback(ZtDevMgrHWCallback fn, void* context)
{
    ZtDMLock hold(fLock);
    for (size_t i = 0; i < fCallbacks.size();) {
        if (fCallbacks[i].fn == fn && fCallbacks[i].context == context)
            fCallbacks.erase(fCallbacks.begin() + std::ptrdiff_t(i));
        else
            ++i;
    }
    return 0;
}

// The first listed device with both ids wins. Only for the maker's vendor id is the cache then
// searched by product id. Otherwise the result is ZtVersion(0).
ZtVersion ZtDeviceMgrBase::GetDeviceDriverVersion(uint16_t vendorId, uint16_t productId)
{
    ZtDMLock hold(fLock);
    for (ZtDeviceDescription* device : fDevices) {
        if (device->fVendorId == vendorId && device->fProductId == productId)
            return device->fDriverVersion;
    }
    if (vendorId == kZtVendorId) {
        ZtDMMap<uint16_t, ZtVersion>::Iterator it = fDriverVersionCache.Find(productId);
        if (it != fDriverVersionCache.End())
            return it.GetValue();
    }
    return ZtVersion(0);
}

void ZtDeviceMgrBase::FireDevChangeNotification(ZtDeviceDescription* device, bool connected)
{
    if (!device)
        return;
    ZtDMLock hold(fLock);
    DMLog(1, "Fired %s dev change notification for: %s\n", connected ? "CONNECTED" : "DISCONNECT", device->fName);
    // By position, re-reading the length before each call: a callback may
    // call back into the manager on this thread.
    for (size_t i = 0; i < fCallbacks.size(); ++i) {
        // The entry is copied before the call, so a callback that unregisters itself does not
        // change the fn and context in use.
        const _devmgrbase_hwcallback_struct_ entry = fCallbacks[i];
        entry.fn(device, connected, entry.context);
    }
}

uint32_t ZtDeviceMgrBase::GetDeviceCount()
{
    ZtDMLock hold(fLock);
    return uint32_t(fDevices.size());
}

ZtDeviceDescription* ZtDeviceMgrBase::GetDevice(uint32_t index)
{
    ZtDMLock hold(fLock);
    // The pointer is returned after fLock is released. It stays usable only until Shutdown deletes
    // the descriptions.
    return index < fDevices.size() ? fDevices[index] : nullptr;
}

void ZtDeviceMgrBase::AddDeviceDescription(ZtDeviceDescription* description)
{
    if (!description)
        return;
    ZtDMLock hold(fLock);
    // The list takes ownership: Shutdown deletes every listed description. Duplicates are not
    // checked.
    fDevices.push_back(description);
}

ZtDeviceDescription* ZtDeviceMgrBase::FindDeviceByPath(const char* path)
{
    ZtDMLock hold(fLock);
    for (ZtDeviceDescription* device : fDevices) {
        if (PathsEqual(device->fDevicePath, path))
            return device;
    }
    return nullptr;
}

void ZtDeviceMgrBase::FindDevicesByPath(const char* path, std::vector<ZtDeviceDescription*>& out)
{
    out.clear();
    ZtDMLock hold(fLock);
    for (ZtDeviceDescription* device : fDevices) {
        if (PathsEqual(device->fDevicePath, path))
            out.push_back(device);
    }
}

// A null argument gives false, even when both are null. The strings are equal only when both end
// together: "USB#A" matches "usb#a", but "usb" does not match "usb#".
bool ZtDeviceMgrBase::PathsEqual(const char* a, const char* b)
{
    if (!a || !b)
        return false;
    for (; *a && *b; ++a, ++b) {
        if (FoldAscii(*a) != FoldAscii(*b))
            return false;
    }
    return *a == *b;
}

ZtDeviceMgrBase* GetDeviceManager()
{
    PVOID* slot = reinterpret_cast<PVOID*>(&sManagerRef.manager);
    // A compare-exchange of null with null reads the slot atomically.
    if (ZtDeviceMgrBase* existing =
            static_cast<ZtDeviceMgrBase*>(InterlockedCompareExchangePointer(slot, nullptr, nullptr)))
        return existing;
    // Two first callers may both get here. The one whose exchange fails deletes its own manager
    // and returns the one that was stored.
    ZtDeviceMgrBase* made = new ZtDeviceManagerWin;
    if (ZtDeviceMgrBase* winner =
            static_cast<ZtDeviceMgrBase*>(InterlockedCompareExchangePointer(slot, made, nullptr))) {
        delete made;
        return winner;
    }
    return made;
}

void ReleaseDeviceManager()
{
    PVOID* slot = reinterpret_cast<PVOID*>(&sManagerRef.manager);
    // The slot is cleared before Shutdown, so a second or concurrent call returns early. A later
    // GetDeviceManager builds a new manager.
    ZtDeviceMgrBase* manager = static_cast<ZtDeviceMgrBase*>(InterlockedExchangePointer(slot, nullptr));
    if (!manager)
        return;
    manager->Shutdown();
    delete manager;
    ZtDMThreadManager::DestroyInstance();
}

ZtVersion GetLibraryVersion()
{
    return ZtVersion(kLibraryVersion);
}
