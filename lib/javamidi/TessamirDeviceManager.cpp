// The bridge's hold on the device manager and its reader of the direct-MIDI
// port list (user mode, inside the editor's JVM).
#include "TessamirDeviceManager.h"

#include <windows.h>

#include "ztdevicedescription.h"
#include "zttrace.h"
#include "ZtMIDIHW/ZtMIDIHW.h"
#include "ZtOrcadineHW/ZtOrcadineHW.h"

namespace {

// Guards gManager and the start-up and shut-down sequence. Never held
// while the manager runs callbacks on another thread that could need it.
struct Locks {
    CRITICAL_SECTION manager;
    CRITICAL_SECTION list;  // The direct-MIDI port list and gHWDeviceListForTest.
    Locks()
    {
        InitializeCriticalSection(&manager);
        InitializeCriticalSection(&list);
    }
    ~Locks()
    {
        DeleteCriticalSection(&list);
        DeleteCriticalSection(&manager);
    }
};
Locks gLocks;

class Hold {
public:
    explicit Hold(CRITICAL_SECTION& section) : fSection(section) { EnterCriticalSection(&fSection); }
    ~Hold() { LeaveCriticalSection(&fSection); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    CRITICAL_SECTION& fSection;
};

ZtDeviceMgrBase* gManager = nullptr;         // Borrowed (the singleton); guarded by gLocks.manager.
ZtDevMgrHWCallback gJavaNotifier = nullptr;  // Guarded by gLocks.manager.

// One entry as the natives report it. A detached entry (the manager shut
// down) keeps its name and ids and reports no controller. Caller holds
// gLocks.list, so the description cannot be detached and deleted meanwhile.
ZtHWDeviceInfo Describe(ZtDeviceDescription* d, ZtMIDIHW* entry)
{
    ZtHWDeviceInfo info;
    info.description = d;
    if (entry) {
        ZtStringEx name = entry->GetDeviceName();
        info.name = name.GetUTF8();
        info.productId = entry->GetProductId();
        info.modelId = entry->GetModelId();
    } else {
        info.name = d ? d->fName : "";
        info.productId = d ? d->fProductId : 0;
        info.modelId = d ? d->fModelId : 0;
    }
    info.hasController = (d && d->HasController()) ? 1 : 0;
    return info;
}

// Closes the USB-interface services and detaches both lists' entries from
// their descriptions, which the manager's Shutdown deletes next. The
// entries stay (a hardware index never changes while the library is
// loaded); the same device announced again rebinds its entry. Caller holds
// gLocks.manager; the bridge's callbacks are unregistered.
void ReleaseDeviceLists()
{
    Hold list(gLocks.list);
    ZtOrcadineHW::CloseAllServices();
    ZtOrcadineHW::DetachAll();
    ZtMIDIHW::DetachAll();
}

// Keeps this library loaded until the process ends. Threads that run its
// code (the manager's monitor, the Java notifier's, a monitor thread the
// manager had to leave running) must never find it unmapped, and a JVM
// unloads a native library when its class loader is collected, without a
// native_StaticDestroy first. Pinning, unlike a reference that a thread
// drops as it ends, needs no thread to leave the library's code first.
void PinLibrary()
{
    HMODULE self = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                            reinterpret_cast<LPCSTR>(&PinLibrary), &self)) {
        const DWORD err = GetLastError();
        Trace(kZtTraceError, "GetModuleHandleExA (pin): %u\n", unsigned(err));
    }
}

}  // namespace

const std::vector<ZtDeviceDescription*>* gHWDeviceListForTest = nullptr;  // Guarded by gLocks.list.

bool InitDeviceManager(ZtUINT32 appId, ZtDevMgrHWCallback javaNotifier)
{
    Hold hold(gLocks.manager);
    if (gManager)
        return true;
    PinLibrary();  // Before the first thread of the library starts.
    ZtDeviceMgrBase* manager = GetDeviceManager();
    if (!manager)
        return false;
    // In this order, each with a null context: the USB-interface list's
    // callback and the direct-MIDI list's callback come first (the
    // notifier looks an arriving device up in the direct-MIDI list, so
    // that list must have taken it already).
    manager->RegisterCallback(&ZtOrcadineHW::OnDeviceChange, nullptr);
    manager->RegisterCallback(&ZtMIDIHW::OnDeviceChange, nullptr);
    manager->RegisterCallback(javaNotifier, nullptr);
    gJavaNotifier = javaNotifier;
    manager->Init(appId);  // Its result is never a failure.
    gManager = manager;
    return true;
}

void ShutdownDeviceManager()
{
    Hold hold(gLocks.manager);
    if (!gManager)
        return;
    // After this no callback of the bridge runs again: it waits for a
    // notification in progress to finish (the manager lock).
    gManager->UnregisterCallback(gJavaNotifier, nullptr);
    gManager->UnregisterCallback(&ZtMIDIHW::OnDeviceChange, nullptr);
    gManager->UnregisterCallback(&ZtOrcadineHW::OnDeviceChange, nullptr);
    ReleaseDeviceLists();
    gManager->Shutdown();  // Stops the monitor, deletes the descriptions.
    gManager = nullptr;
}

void ListHWDevices(ZtUINT32 limit, std::vector<ZtHWDeviceInfo>& out)
{
    out.clear();
    Hold list(gLocks.list);
    if (gHWDeviceListForTest) {
        for (ZtDeviceDescription* d : *gHWDeviceListForTest) {
            if (limit && out.size() >= limit)
                break;
            out.push_back(Describe(d, nullptr));
        }
        return;
    }
    const ZtUINT32 count = ZtMIDIHW::GetCount();
    for (ZtUINT32 i = 0; i < count && (!limit || out.size() < limit); ++i) {
        ZtMIDIHW* entry = ZtMIDIHW::GetAt(i);
        if (entry)
            out.push_back(Describe(entry->GetDeviceDescription(), entry));
    }
}

HWDeviceListsHold::HWDeviceListsHold()
{
    EnterCriticalSection(&gLocks.list);
}

HWDeviceListsHold::~HWDeviceListsHold()
{
    LeaveCriticalSection(&gLocks.list);
}
