// devprop.cpp (host only): SetupAPI's device members and their registry
// properties and instance ids, read from the snapshot of the machine's
// device tree that a device information set holds.
#include "setupapi_private.h"

#include <cstring>
#include <string>

#include "../kernel32/kernel32_private.h"

namespace {

// A property's value as UTF-8 texts: one for REG_SZ, any number for
// REG_MULTI_SZ. false when the device has no such property.
bool PropertyTexts(const ztm::DeviceNode& node, DWORD property, DWORD* type, std::vector<std::string>* texts)
{
    texts->clear();
    *type = REG_SZ;
    switch (property) {
    case SPDRP_DEVICEDESC:
        texts->push_back(node.description);
        return !node.description.empty();
    case SPDRP_HARDWAREID:
    case SPDRP_COMPATIBLEIDS:
        *type = REG_MULTI_SZ;
        *texts = property == SPDRP_HARDWAREID ? node.hardwareIds : node.compatibleIds;
        return !texts->empty();
    case SPDRP_SERVICE:
        texts->push_back(node.service);
        return !node.service.empty();
    case SPDRP_CLASSGUID:
        texts->push_back(ztm::GuidToText(node.setupClassGuid));
        return !texts->front().empty();
    case SPDRP_DRIVER:
        texts->push_back(node.driverKey);
        return !node.driverKey.empty();
    case SPDRP_MFG:
        texts->push_back(node.manufacturer);
        return !node.manufacturer.empty();
    case SPDRP_FRIENDLYNAME:
        texts->push_back(node.friendlyName);
        return !node.friendlyName.empty();
    default:
        return false;
    }
}

// Each text with its terminator; a multi-string ends with one more.
std::u16string JoinWide(const std::vector<std::string>& texts, DWORD type)
{
    std::u16string out;
    for (const std::string& text : texts) {
        out += ztw::ToUtf16(text);
        out += u'\0';
    }
    if (type == REG_MULTI_SZ)
        out += u'\0';
    return out;
}

// Copies bytes out as SetupAPI does: the size needed always, the data
// only when it fits.
BOOL CopyOut(const void* data, DWORD bytes, PBYTE buffer, DWORD size, PDWORD required)
{
    if (required)
        *required = bytes;
    if (!buffer && size != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (size < bytes) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    memcpy(buffer, data, bytes);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// The device devInfo names in the set; null, with the last error the
// lookups set, when the set or the element is not valid.
const ztm::DeviceNode* NodeOf(HDEVINFO handle, PSP_DEVINFO_DATA devInfo)
{
    ztsetup::DeviceInfoSet* set = ztsetup::Lookup(handle);
    return set ? ztsetup::DeviceOf(set, devInfo, nullptr) : nullptr;
}

BOOL GetProperty(HDEVINFO handle, PSP_DEVINFO_DATA devInfo, DWORD property, PDWORD type, PBYTE buffer, DWORD size,
                 PDWORD required, bool wide)
{
    const ztm::DeviceNode* node = NodeOf(handle, devInfo);
    if (!node)
        return FALSE;
    DWORD valueType = REG_SZ;
    std::vector<std::string> texts;
    if (!PropertyTexts(*node, property, &valueType, &texts)) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    if (type)
        *type = valueType;
    const std::u16string joined = JoinWide(texts, valueType);
    if (wide)
        return CopyOut(joined.data(), DWORD(joined.size() * sizeof(char16_t)), buffer, size, required);
    const std::string ansi = ztw::Utf16ToAnsi(joined);
    return CopyOut(ansi.data(), DWORD(ansi.size()), buffer, size, required);
}

template <class Char>
BOOL GetInstanceId(HDEVINFO handle, PSP_DEVINFO_DATA devInfo, Char* out, DWORD size, PDWORD required)
{
    const ztm::DeviceNode* node = NodeOf(handle, devInfo);
    if (!node)
        return FALSE;
    const std::u16string id = ztw::ToUtf16(node->instanceId);  // Instance ids are ASCII.
    if (required)
        *required = DWORD(id.size() + 1);
    if (!out && size != 0) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    if (size < id.size() + 1) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    for (size_t i = 0; i < id.size(); ++i)
        out[i] = Char(id[i]);
    out[id.size()] = Char(0);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

}  // namespace

// SetupDiEnumDeviceInfo (setupapi)
// The MemberIndex-th device of the set into DeviceInfoData (ClassGuid,
// DevInst). ERROR_INVALID_HANDLE for a bad set, ERROR_INVALID_USER_BUFFER
// when DeviceInfoData->cbSize is not sizeof(SP_DEVINFO_DATA),
// ERROR_NO_MORE_ITEMS past the end.
// Host only: DevInst is a token valid within the set, not a devnode
// handle of the configuration manager.
BOOL WINAPI SetupDiEnumDeviceInfo(HDEVINFO DeviceInfoSet, DWORD MemberIndex, PSP_DEVINFO_DATA DeviceInfoData)
{
    ztsetup::DeviceInfoSet* set = ztsetup::Lookup(DeviceInfoSet);
    if (!set)
        return FALSE;
    if (!DeviceInfoData || DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    if (MemberIndex >= set->devices.size()) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    ztsetup::FillDevInfo(DeviceInfoData, set->devices[MemberIndex], MemberIndex);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// SetupDiGetDeviceRegistryPropertyA (setupapi)
// A registry property of the device: SPDRP_HARDWAREID and
// SPDRP_COMPATIBLEIDS as REG_MULTI_SZ, SPDRP_DEVICEDESC, SPDRP_SERVICE,
// SPDRP_CLASSGUID, SPDRP_DRIVER, SPDRP_MFG and SPDRP_FRIENDLYNAME as
// REG_SZ, in the ANSI code page. *RequiredSize gets the bytes needed on
// success and on ERROR_INSUFFICIENT_BUFFER. A property the device does not
// have (or an unknown one): ERROR_INVALID_DATA. ERROR_INVALID_HANDLE,
// ERROR_INVALID_USER_BUFFER (cbSize), ERROR_INVALID_PARAMETER (a device of
// no member, a null buffer with a size) as Windows answers them.
// Host only: other SPDRP_ values are not kept, so they answer
// ERROR_INVALID_DATA too.
BOOL WINAPI SetupDiGetDeviceRegistryPropertyA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Property,
                                              PDWORD PropertyRegDataType, PBYTE PropertyBuffer,
                                              DWORD PropertyBufferSize, PDWORD RequiredSize)
{
    return GetProperty(DeviceInfoSet, DeviceInfoData, Property, PropertyRegDataType, PropertyBuffer, PropertyBufferSize,
                       RequiredSize, false);
}

// SetupDiGetDeviceRegistryPropertyW (setupapi)
// As SetupDiGetDeviceRegistryPropertyA, in UTF-16 (sizes in bytes).
BOOL WINAPI SetupDiGetDeviceRegistryPropertyW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Property,
                                              PDWORD PropertyRegDataType, PBYTE PropertyBuffer,
                                              DWORD PropertyBufferSize, PDWORD RequiredSize)
{
    return GetProperty(DeviceInfoSet, DeviceInfoData, Property, PropertyRegDataType, PropertyBuffer, PropertyBufferSize,
                       RequiredSize, true);
}

// SetupDiGetDeviceInstanceIdA (setupapi)
// The device instance id ("USB\VID_0E41&PID_4650\<serial>") with its
// terminator; *RequiredSize in characters. ERROR_INSUFFICIENT_BUFFER when
// it does not fit; ERROR_INVALID_HANDLE, ERROR_INVALID_USER_BUFFER,
// ERROR_INVALID_PARAMETER as for the properties.
BOOL WINAPI SetupDiGetDeviceInstanceIdA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, PSTR DeviceInstanceId,
                                        DWORD DeviceInstanceIdSize, PDWORD RequiredSize)
{
    return GetInstanceId(DeviceInfoSet, DeviceInfoData, DeviceInstanceId, DeviceInstanceIdSize, RequiredSize);
}

// SetupDiGetDeviceInstanceIdW (setupapi)
// As SetupDiGetDeviceInstanceIdA, in UTF-16.
BOOL WINAPI SetupDiGetDeviceInstanceIdW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, PWSTR DeviceInstanceId,
                                        DWORD DeviceInstanceIdSize, PDWORD RequiredSize)
{
    return GetInstanceId(DeviceInfoSet, DeviceInfoData, DeviceInstanceId, DeviceInstanceIdSize, RequiredSize);
}
