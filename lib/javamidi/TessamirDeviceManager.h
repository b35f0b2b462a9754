// TessamirDeviceManager.h: the bridge's hold on the device manager (user
// mode, inside the editor's JVM): start-up and shut-down for
// native_StaticInit and native_StaticDestroy, and the one reader of the
// direct-MIDI port list (ZtMIDIHWList) that the device-list natives and the
// hot-plug notifier go through.
//
// Threads: Init and Shutdown come on Java threads and are serialised by
// their own lock, which is never held while the manager's callbacks run.
// The list reader takes the list's lock and copies what it needs, so a
// caller never holds a description pointer it could read after the
// manager deleted it.
#ifndef TESSAMIRDEVICEMANAGER_H
#define TESSAMIRDEVICEMANAGER_H

#include <string>
#include <vector>

#include "ztarray.h"
#include "ztdevicemgrbase.h"

class ZtDeviceDescription;

// One entry of the direct-MIDI port list as the natives report it.
struct ZtHWDeviceInfo {
    ZtDeviceDescription* description;  // Identity only: compare, never read.
    std::string name;                  // fName.
    ZtUINT32 productId;
    ZtUINT32 modelId;
    ZtUINT32 hasController;  // 1 when the description has a controller.
};

// When the bridge holds no manager: pins this library in the process (the
// manager's monitor and the notifier's threads run its code, and a JVM
// unloads a library whose class loader went without any call to it), takes
// the manager (GetDeviceManager), registers
// the device-change callbacks with a null context in their order (the
// USB-interface list's, the direct-MIDI list's, then javaNotifier) and
// initialises it with appId, which reports the present devices to them on
// this thread. A second call while held does nothing. true when held.
bool InitDeviceManager(ZtUINT32 appId, ZtDevMgrHWCallback javaNotifier);

// When held: drops the bridge's callbacks (waiting out a notification in
// progress), closes the USB-interface services and detaches both device
// lists' entries from their descriptions (the entries and their indexes
// stay; the same device arriving again rebinds its entry), and only then
// shuts the manager down, which deletes the descriptions; the manager is
// no longer held. So no list ever refers to a deleted description.
void ShutdownDeviceManager();

// The first limit entries (all for 0) of the direct-MIDI port list.
void ListHWDevices(ZtUINT32 limit, std::vector<ZtHWDeviceInfo>& out);

// Held by a native that works through a list entry's description (opening
// a direct port, the interface's register checks): ShutdownDeviceManager
// detaches the entries under the same lock before the manager deletes the
// descriptions, so none is deleted while the native uses it. Lock order:
// this lock, then a description's and a controller's; the manager's
// monitor thread never holds a description's lock when it takes this one.
class HWDeviceListsHold {
public:
    HWDeviceListsHold();
    ~HWDeviceListsHold();
    HWDeviceListsHold(const HWDeviceListsHold&) = delete;
    HWDeviceListsHold& operator=(const HWDeviceListsHold&) = delete;
};

// The hot-plug notifier (Tessamir.cpp): for a device among the first 256
// entries of the direct-MIDI port list, queues (the entry's index, its
// controller flag) for the static Java method "ZtHWDeviceChangeCallback"
// "(II)V" and returns; the notifier's thread makes the call
// (TessamirNotifier.h). Silent until native_StaticInit started delivery.
void OnZtHWDeviceChange(ZtDeviceDescription* device, bool connected, void* context);

// When not null, the list ListHWDevices reads instead of the port list
// (borrowed). Set only by the test hook SetHWDeviceListForTest
// (testhooks/TessamirDeviceManagerTestHook.h), which the library does not
// link; guarded by HWDeviceListsHold.
extern const std::vector<ZtDeviceDescription*>* gHWDeviceListForTest;

#endif  // TESSAMIRDEVICEMANAGER_H
