// devinst.cpp (host only): SetupAPI device-interface enumeration over the
// machine's kernel: a device information set is a snapshot of the
// interfaces drivers registered (IoRegisterDeviceInterface) when it was
// made.
#include <setupapi.h>

#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "../kernel32/kernel32_private.h"
#include "ztmachine/Kernel.h"

namespace {

struct DeviceInfoSet {  // Behind an HDEVINFO.
    std::vector<ztm::DeviceInterfaceInfo> interfaces;
};

struct Sets {
    std::mutex lock;
    std::set<DeviceInfoSet*> live;
};

Sets& TheSets()
{
    static auto* sets = new Sets;
    return *sets;
}

// The set behind a handle; ERROR_INVALID_HANDLE when it is not one.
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

HDEVINFO MakeSet(const GUID* classGuid, DWORD flags)
{
    if (!(flags & DIGCF_ALLCLASSES) && !classGuid) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    auto* set = new DeviceInfoSet;
    ztm::Kernel* kernel = ztm::Kernel::Find();
    // Only interface sets have members here: no device setup classes exist.
    if (kernel && (flags & DIGCF_DEVICEINTERFACE)) {
        for (const auto& info : kernel->DeviceInterfaces()) {
            if (classGuid && !(flags & DIGCF_ALLCLASSES) && memcmp(info.classGuid, classGuid, 16) != 0)
                continue;
            if ((flags & DIGCF_PRESENT) && !(info.present && info.enabled))
                continue;
            set->interfaces.push_back(info);
        }
    }
    Sets& sets = TheSets();
    std::lock_guard<std::mutex> hold(sets.lock);
    sets.live.insert(set);
    SetLastError(ERROR_SUCCESS);
    return set;
}

// The interface an SP_DEVICE_INTERFACE_DATA names (Reserved is its index
// + 1 in the set).
const ztm::DeviceInterfaceInfo* InterfaceOf(DeviceInfoSet* set, PSP_DEVICE_INTERFACE_DATA data)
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

bool FillDevInfo(PSP_DEVINFO_DATA out, const ztm::DeviceInterfaceInfo& info, size_t index)
{
    if (!out)
        return true;
    if (out->cbSize != sizeof(SP_DEVINFO_DATA)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return false;
    }
    // The USB device setup class; DevInst is a token for the device.
    static const GUID kUsbClass = {0x36fc9e60, 0xc465, 0x11cf, {0x80, 0x56, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
    out->ClassGuid = kUsbClass;
    out->DevInst = DWORD(index + 1);
    (void)info;
    return true;
}

template <class Detail, class Char>
BOOL GetDetail(HDEVINFO handle, PSP_DEVICE_INTERFACE_DATA data, Detail* detail, DWORD size, PDWORD required,
               PSP_DEVINFO_DATA devInfo, Char convert(const std::string&, std::basic_string<Char>*))
{
    DeviceInfoSet* set = Lookup(handle);
    if (!set)
        return FALSE;
    const ztm::DeviceInterfaceInfo* info = InterfaceOf(set, data);
    if (!info)
        return FALSE;
    std::basic_string<Char> path;
    convert(info->devicePath, &path);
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
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    if (!FillDevInfo(devInfo, *info, size_t(data->Reserved - 1)))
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

// SetupDiGetClassDevsA (setupapi)
// With DIGCF_DEVICEINTERFACE: the interfaces of ClassGuid (every class with
// DIGCF_ALLCLASSES); DIGCF_PRESENT keeps those enabled on a present
// device. Fails with INVALID_HANDLE_VALUE and ERROR_INVALID_PARAMETER for
// a null ClassGuid without DIGCF_ALLCLASSES.
// Host only: without DIGCF_DEVICEINTERFACE the set is empty (no device
// setup classes are kept); Enumerator and hwndParent are ignored.
HDEVINFO WINAPI SetupDiGetClassDevsA(const GUID* ClassGuid, PCSTR Enumerator, HWND hwndParent, DWORD Flags)
{
    (void)Enumerator;
    (void)hwndParent;
    return MakeSet(ClassGuid, Flags);
}

// SetupDiGetClassDevsW (setupapi)
// As SetupDiGetClassDevsA.
HDEVINFO WINAPI SetupDiGetClassDevsW(const GUID* ClassGuid, PCWSTR Enumerator, HWND hwndParent, DWORD Flags)
{
    (void)Enumerator;
    (void)hwndParent;
    return MakeSet(ClassGuid, Flags);
}

// SetupDiEnumDeviceInterfaces (setupapi)
// The MemberIndex-th interface of InterfaceClassGuid in the set.
// ERROR_INVALID_HANDLE for a bad set, ERROR_INVALID_PARAMETER for a null
// GUID, ERROR_INVALID_USER_BUFFER when DeviceInterfaceData->cbSize is not
// sizeof(SP_DEVICE_INTERFACE_DATA), ERROR_NO_MORE_ITEMS past the end.
// Host only: DeviceInfoData (restricting to one device) is ignored.
BOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                        const GUID* InterfaceClassGuid, DWORD MemberIndex,
                                        PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData)
{
    (void)DeviceInfoData;
    ::DeviceInfoSet* set = Lookup(DeviceInfoSet);
    if (!set)
        return FALSE;
    if (!InterfaceClassGuid) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!DeviceInterfaceData || DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    DWORD seen = 0;
    for (size_t i = 0; i < set->interfaces.size(); ++i) {
        const ztm::DeviceInterfaceInfo& info = set->interfaces[i];
        if (memcmp(info.classGuid, InterfaceClassGuid, 16) != 0)
            continue;
        if (seen++ != MemberIndex)
            continue;
        memcpy(&DeviceInterfaceData->InterfaceClassGuid, info.classGuid, 16);
        DeviceInterfaceData->Flags = (info.enabled ? SPINT_ACTIVE : 0) | (info.present ? 0 : SPINT_REMOVED);
        DeviceInterfaceData->Reserved = ULONG_PTR(i + 1);
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
}

// SetupDiGetDeviceInterfaceDetailA (setupapi)
// The interface's device path, for CreateFile. With no buffer (size 0) or
// a buffer smaller than needed: FALSE, ERROR_INSUFFICIENT_BUFFER and the
// size needed in *RequiredSize. DeviceInterfaceDetailData->cbSize must be
// sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) (ERROR_INVALID_USER_BUFFER),
// as must a non-null DeviceInfoData's.
BOOL WINAPI SetupDiGetDeviceInterfaceDetailA(HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                             PSP_DEVICE_INTERFACE_DETAIL_DATA_A DeviceInterfaceDetailData,
                                             DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize,
                                             PSP_DEVINFO_DATA DeviceInfoData)
{
    return GetDetail<SP_DEVICE_INTERFACE_DETAIL_DATA_A, char>(DeviceInfoSet, DeviceInterfaceData,
                                                              DeviceInterfaceDetailData,
                                                              DeviceInterfaceDetailDataSize, RequiredSize,
                                                              DeviceInfoData, Narrow);
}

// SetupDiGetDeviceInterfaceDetailW (setupapi)
// As SetupDiGetDeviceInterfaceDetailA, in UTF-16.
BOOL WINAPI SetupDiGetDeviceInterfaceDetailW(HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                             PSP_DEVICE_INTERFACE_DETAIL_DATA_W DeviceInterfaceDetailData,
                                             DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize,
                                             PSP_DEVINFO_DATA DeviceInfoData)
{
    return GetDetail<SP_DEVICE_INTERFACE_DETAIL_DATA_W, char16_t>(DeviceInfoSet, DeviceInterfaceData,
                                                                  DeviceInterfaceDetailData,
                                                                  DeviceInterfaceDetailDataSize, RequiredSize,
                                                                  DeviceInfoData, Wide);
}

// SetupDiDestroyDeviceInfoList (setupapi)
// ERROR_INVALID_HANDLE for a set that does not exist.
BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet)
{
    Sets& sets = TheSets();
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
