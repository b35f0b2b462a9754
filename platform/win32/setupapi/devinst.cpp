// devinst.cpp (host only): SetupAPI device and device-interface
// enumeration over the machine's device tree (ztmachine/DeviceTree.h): a
// device information set is a snapshot of the tree when it was made, so
// devices plugged or removed later change no set already made.
#include "setupapi_private.h"

#include <cstring>
#include <mutex>
#include <set>

#include "../kernel32/kernel32_private.h"

namespace ztsetup {
namespace {

struct Sets {
    std::mutex lock;
    std::set<DeviceInfoSet*> live;
};

Sets& TheSets()
{
    static auto* sets = new Sets;
    return *sets;
}

bool SameGuid(const ztm::GuidBytes& bytes, const GUID* guid)
{
    return guid && bytes.size() == 16 && memcmp(bytes.data(), guid, 16) == 0;
}

std::string Upper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return text;
}

// Whether node is selected by Enumerator: a device instance id (it holds a
// backslash) names that device; otherwise it is an enumerator's name
// ("USB"), the first part of the instance ids it made. Both without
// regard to case. Empty: every device.
bool Enumerated(const ztm::DeviceNode& node, const std::string& enumerator)
{
    if (enumerator.empty())
        return true;
    const std::string id = Upper(node.instanceId);
    const std::string wanted = Upper(enumerator);
    if (wanted.find('\\') != std::string::npos)
        return id == wanted;
    return id.compare(0, wanted.size() + 1, wanted + "\\") == 0;
}

HDEVINFO MakeSet(const GUID* classGuid, const std::string& enumerator, DWORD flags)
{
    if (!(flags & DIGCF_ALLCLASSES) && !classGuid) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // A device instance id selects the interfaces of one device only.
    if (enumerator.find('\\') != std::string::npos && !(flags & DIGCF_DEVICEINTERFACE)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const bool allClasses = (flags & DIGCF_ALLCLASSES) != 0;
    const bool presentOnly = (flags & DIGCF_PRESENT) != 0;
    ztm::GuidBytes classBytes;
    if (classGuid)
        classBytes.assign(reinterpret_cast<const uint8_t*>(classGuid), reinterpret_cast<const uint8_t*>(classGuid) + 16);
    ztm::DeviceTree::Get().BeforeSnapshot(classBytes, enumerator, flags);
    auto* set = new DeviceInfoSet;
    for (const ztm::DeviceNode& node : ztm::DeviceTree::Get().Devices()) {
        if (presentOnly && !node.present)
            continue;
        if (!Enumerated(node, enumerator))
            continue;
        if (flags & DIGCF_DEVICEINTERFACE) {
            // Members: devices with an interface of the class (enabled
            // ones only with DIGCF_PRESENT).
            const size_t index = set->devices.size();
            bool any = false;
            for (const ztm::DeviceInterfaceEntry& entry : node.interfaces) {
                if (!allClasses && !SameGuid(entry.classGuid, classGuid))
                    continue;
                if (presentOnly && !entry.enabled)
                    continue;
                set->interfaces.push_back(SetInterface{index, entry});
                any = true;
            }
            if (any)
                set->devices.push_back(node);
        } else if (allClasses || SameGuid(node.setupClassGuid, classGuid)) {
            set->devices.push_back(node);
        }
    }
    Sets& sets = TheSets();
    std::lock_guard<std::mutex> hold(sets.lock);
    sets.live.insert(set);
    SetLastError(ERROR_SUCCESS);
    return set;
}

// The interface an SP_DEVICE_INTERFACE_DATA names.
const SetInterface* InterfaceOf(DeviceInfoSet* set, PSP_DEVICE_INTERFACE_DATA data)
{
    if (!data || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return nullptr;
    }
    if (data->Reserved == 0 || data->Reserved > set->interfaces.size()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return &set->interfaces[data->Reserved - 1];
}

template <class Detail, class Char>
BOOL GetDetail(HDEVINFO handle, PSP_DEVICE_INTERFACE_DATA data, Detail* detail, DWORD size, PDWORD required,
               PSP_DEVINFO_DATA devInfo, Char convert(const std::string&, std::basic_string<Char>*))
{
    DeviceInfoSet* set = Lookup(handle);
    if (!set)
        return FALSE;
    const SetInterface* info = InterfaceOf(set, data);
    if (!info)
        return FALSE;
    std::basic_string<Char> path;
    convert(info->entry.path, &path);
    const DWORD needed = DWORD(offsetof(Detail, DevicePath) + (path.size() + 1) * sizeof(Char));
    if (detail) {
        if (detail->cbSize != sizeof(Detail)) {
            SetLastError(ERROR_INVALID_USER_BUFFER);
            return FALSE;
        }
    } else if (size != 0) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    if (required)
        *required = needed;
    if (!detail || size < needed) {
        // Windows fills DeviceInfoData on the size query too.
        if (devInfo && devInfo->cbSize == sizeof(SP_DEVINFO_DATA))
            FillDevInfo(devInfo, set->devices[info->device], info->device);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    if (!FillDevInfo(devInfo, set->devices[info->device], info->device))
        return FALSE;
    memcpy(detail->DevicePath, path.c_str(), (path.size() + 1) * sizeof(Char));
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

char Narrow(const std::string& text, std::string* out)
{
    *out = text;  // Interface paths are ASCII.
    return 0;
}

char16_t Wide(const std::string& text, std::u16string* out)
{
    *out = ztw::ToUtf16(text);
    return 0;
}

}  // namespace

DeviceInfoSet* Lookup(HDEVINFO handle)
{
    Sets& sets = TheSets();
    std::lock_guard<std::mutex> hold(sets.lock);
    auto* set = static_cast<DeviceInfoSet*>(handle);
    if (!sets.live.count(set)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return set;
}

const ztm::DeviceNode* DeviceOf(DeviceInfoSet* set, PSP_DEVINFO_DATA data, size_t* index)
{
    if (!data || data->cbSize != sizeof(SP_DEVINFO_DATA)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return nullptr;
    }
    if (data->Reserved == 0 || data->Reserved > set->devices.size()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (index)
        *index = size_t(data->Reserved - 1);
    return &set->devices[data->Reserved - 1];
}

bool FillDevInfo(PSP_DEVINFO_DATA out, const ztm::DeviceNode& node, size_t index)
{
    if (!out)
        return true;
    if (out->cbSize != sizeof(SP_DEVINFO_DATA)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return false;
    }
    memset(&out->ClassGuid, 0, sizeof out->ClassGuid);
    if (node.setupClassGuid.size() == 16)
        memcpy(&out->ClassGuid, node.setupClassGuid.data(), 16);
    out->DevInst = DWORD(index + 1);  // A token for the device within the set.
    out->Reserved = ULONG_PTR(index + 1);
    return true;
}

}  // namespace ztsetup

using ztsetup::DeviceInfoSet;
using ztsetup::Lookup;

// SetupDiGetClassDevsA (setupapi)
// A snapshot of the machine's device tree. With DIGCF_DEVICEINTERFACE: the
// devices with an interface of ClassGuid (every class with
// DIGCF_ALLCLASSES) and those interfaces; DIGCF_PRESENT keeps present
// devices and enabled interfaces. Without it: the devices of setup class
// ClassGuid. Fails with INVALID_HANDLE_VALUE and ERROR_INVALID_PARAMETER
// for a null ClassGuid without DIGCF_ALLCLASSES.
// Enumerator (optional) keeps the devices of one enumerator ("USB") or,
// with DIGCF_DEVICEINTERFACE, the one device of that instance id
// (ERROR_INVALID_PARAMETER for an instance id without it).
// Host only: hwndParent is ignored; DIGCF_PROFILE and DIGCF_DEFAULT change
// nothing; an enumerator given by its GUID selects nothing; the machine's
// snapshot hook (DeviceTree::SetSnapshotHook) runs before the snapshot.
HDEVINFO WINAPI SetupDiGetClassDevsA(const GUID* ClassGuid, PCSTR Enumerator, HWND hwndParent, DWORD Flags)
{
    (void)hwndParent;
    return ztsetup::MakeSet(ClassGuid, Enumerator ? ztw::AnsiToUtf8(Enumerator) : std::string(), Flags);
}

// SetupDiGetClassDevsW (setupapi)
// As SetupDiGetClassDevsA.
HDEVINFO WINAPI SetupDiGetClassDevsW(const GUID* ClassGuid, PCWSTR Enumerator, HWND hwndParent, DWORD Flags)
{
    (void)hwndParent;
    return ztsetup::MakeSet(ClassGuid, Enumerator ? ztw::ToUtf8(Enumerator) : std::string(), Flags);
}

// SetupDiEnumDeviceInterfaces (setupapi)
// The MemberIndex-th interface of InterfaceClassGuid in the set, counting
// only the interfaces of DeviceInfoData's device when it is given.
// ERROR_INVALID_HANDLE for a bad set, ERROR_INVALID_PARAMETER for a null
// GUID or a DeviceInfoData of no device of the set,
// ERROR_INVALID_USER_BUFFER when a cbSize is wrong, ERROR_NO_MORE_ITEMS
// past the end.
BOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                        const GUID* InterfaceClassGuid, DWORD MemberIndex,
                                        PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData)
{
    ::DeviceInfoSet* set = Lookup(DeviceInfoSet);
    if (!set)
        return FALSE;
    if (!InterfaceClassGuid) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    size_t device = 0;
    if (DeviceInfoData && !ztsetup::DeviceOf(set, DeviceInfoData, &device))
        return FALSE;
    if (!DeviceInterfaceData || DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    DWORD seen = 0;
    for (size_t i = 0; i < set->interfaces.size(); ++i) {
        const ztsetup::SetInterface& info = set->interfaces[i];
        if (!ztsetup::SameGuid(info.entry.classGuid, InterfaceClassGuid))
            continue;
        if (DeviceInfoData && info.device != device)
            continue;
        if (seen++ != MemberIndex)
            continue;
        memcpy(&DeviceInterfaceData->InterfaceClassGuid, info.entry.classGuid.data(), 16);
        const bool present = set->devices[info.device].present;
        DeviceInterfaceData->Flags = (info.entry.enabled ? SPINT_ACTIVE : 0) | (present ? 0 : SPINT_REMOVED);
        DeviceInterfaceData->Reserved = ULONG_PTR(i + 1);
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
}

// SetupDiGetDeviceInterfaceDetailA (setupapi)
// The interface's device path, for CreateFile, and (when DeviceInfoData is
// given) its device. With no buffer (size 0) or a buffer smaller than
// needed: FALSE, ERROR_INSUFFICIENT_BUFFER and the size needed in
// *RequiredSize (DeviceInfoData is filled all the same).
// DeviceInterfaceDetailData->cbSize must be
// sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) (ERROR_INVALID_USER_BUFFER),
// as must a non-null DeviceInfoData's.
BOOL WINAPI SetupDiGetDeviceInterfaceDetailA(HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                             PSP_DEVICE_INTERFACE_DETAIL_DATA_A DeviceInterfaceDetailData,
                                             DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize,
                                             PSP_DEVINFO_DATA DeviceInfoData)
{
    return ztsetup::GetDetail<SP_DEVICE_INTERFACE_DETAIL_DATA_A, char>(
        DeviceInfoSet, DeviceInterfaceData, DeviceInterfaceDetailData, DeviceInterfaceDetailDataSize, RequiredSize,
        DeviceInfoData, ztsetup::Narrow);
}

// SetupDiGetDeviceInterfaceDetailW (setupapi)
// As SetupDiGetDeviceInterfaceDetailA, in UTF-16.
BOOL WINAPI SetupDiGetDeviceInterfaceDetailW(HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                             PSP_DEVICE_INTERFACE_DETAIL_DATA_W DeviceInterfaceDetailData,
                                             DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize,
                                             PSP_DEVINFO_DATA DeviceInfoData)
{
    return ztsetup::GetDetail<SP_DEVICE_INTERFACE_DETAIL_DATA_W, char16_t>(
        DeviceInfoSet, DeviceInterfaceData, DeviceInterfaceDetailData, DeviceInterfaceDetailDataSize, RequiredSize,
        DeviceInfoData, ztsetup::Wide);
}

// SetupDiDestroyDeviceInfoList (setupapi)
// ERROR_INVALID_HANDLE for a set that does not exist.
BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet)
{
    ztsetup::Sets& sets = ztsetup::TheSets();
    std::lock_guard<std::mutex> hold(sets.lock);
    auto* set = static_cast<::DeviceInfoSet*>(DeviceInfoSet);
    if (!sets.live.erase(set)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    delete set;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
