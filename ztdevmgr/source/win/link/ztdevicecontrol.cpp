// ZtDeviceControl (Win32 caller; user mode, both builds): opening a device
// through SetupAPI or by path, and the DeviceIoControl wrappers.

#include "ztdevicecontrol.h"

#include <setupapi.h>

#include <cstring>
#include <new>

namespace {

const DWORD kAccess = GENERIC_READ | GENERIC_WRITE;
const DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

HANDLE OpenFilePath(const char* path)
{
    return CreateFileA(path, kAccess, kShare, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// A heap copy of text, or null (text null, or out of memory).
char* CopyText(const char* text)
{
    if (!text)
        return nullptr;
    const size_t size = std::strlen(text) + 1;
    char* copy = new (std::nothrow) char[size];
    if (copy)
        std::memcpy(copy, text, size);
    return copy;
}

char Lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// Length of the part of a device-interface path that names the device.
// Windows forms an interface path from the device's instance id (its
// backslashes turned into '#'), then "#{class GUID}" and an optional
// "\reference"; two interfaces of one device share the part before "#{".
size_t DevicePartLength(const char* path)
{
    size_t part = std::strlen(path);
    for (const char* p = path; *p; ++p)
        if (p[0] == '#' && p[1] == '{')
            part = size_t(p - path);
    return part;
}

// Whether interfacePath is an interface of the device that devicePath
// names: the same path, or the same device part, without regard to case.
bool SameDevice(const char* interfacePath, const char* devicePath)
{
    const size_t a = DevicePartLength(interfacePath);
    const size_t b = DevicePartLength(devicePath);
    if (a == 0 || a != b)
        return false;
    for (size_t i = 0; i < a; ++i)
        if (Lower(interfacePath[i]) != Lower(devicePath[i]))
            return false;
    return true;
}

// Finds a present interface of class g: member 0 of the enumeration when
// devicePath is null, else the first one on the device that devicePath
// names. *found := whether there is one. With openIt, opens it and returns
// the handle; else, and when the open fails, INVALID_HANDLE_VALUE. Frees
// what it allocated in every case.
HANDLE FindInterfaceOfClass(const GUID& g, const char* devicePath, bool openIt, bool* found)
{
    *found = false;
    HDEVINFO set = SetupDiGetClassDevsA(&g, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE)
        return INVALID_HANDLE_VALUE;

    HANDLE handle = INVALID_HANDLE_VALUE;
    for (DWORD index = 0;; ++index) {
        SP_DEVICE_INTERFACE_DATA data;
        std::memset(&data, 0, sizeof(data));
        data.cbSize = sizeof(data);
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, &g, index, &data))
            break;

        DWORD required = 0;
        if (SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &required, nullptr) ||
            GetLastError() != ERROR_INSUFFICIENT_BUFFER || required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A))
            break;
        char* buffer = new (std::nothrow) char[required];
        if (!buffer) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            break;
        }
        std::memset(buffer, 0, required);
        auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer);
        // The size of the record's fixed part, not of the buffer.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        const bool gotDetail = SetupDiGetDeviceInterfaceDetailA(set, &data, detail, required, nullptr, nullptr);
        const bool wanted = gotDetail && (!devicePath || SameDevice(detail->DevicePath, devicePath));
        if (wanted) {
            *found = true;
            if (openIt)
                handle = OpenFilePath(detail->DevicePath);
        }
        delete[] buffer;
        // Stop at the open (made or failed: no other interface will do for
        // the device) and, without a device path, after member 0.
        if (!gotDetail || !devicePath || wanted)
            break;
    }
    SetupDiDestroyDeviceInfoList(set);
    return handle;
}

HANDLE OpenByInterfaceClass(const GUID& g, const char* devicePath)
{
    bool found = false;
    return FindInterfaceOfClass(g, devicePath, true, &found);
}

}  // namespace

ZtDeviceControl::ZtDeviceControl(const GUID& interfaceClass)
    : fHandle(INVALID_HANDLE_VALUE), fMode(kByClass), fInterfaceClass(interfaceClass), fPath(nullptr)
{}

ZtDeviceControl::ZtDeviceControl(const GUID& interfaceClass, const char* devicePath)
    : fHandle(INVALID_HANDLE_VALUE),
      fMode((devicePath && *devicePath) ? kByClassOnDevice : kByClass),
      fInterfaceClass(interfaceClass),
      fPath(fMode == kByClassOnDevice ? CopyText(devicePath) : nullptr)
{}

ZtDeviceControl::ZtDeviceControl(const char* path)
    : fHandle(INVALID_HANDLE_VALUE), fMode(kByPath), fInterfaceClass(), fPath(CopyText(path))
{}

ZtDeviceControl::~ZtDeviceControl()
{
    Close();
    delete[] fPath;
}

bool ZtDeviceControl::Open()
{
    if (IsOpen())
        return true;
    switch (fMode) {
    case kByPath:
        if (fPath)
            fHandle = OpenFilePath(fPath);
        break;
    case kByClassOnDevice:
        // A lost copy of the path must not widen the open to any device.
        if (fPath)
            fHandle = OpenByInterfaceClass(fInterfaceClass, fPath);
        break;
    case kByClass:
        fHandle = OpenByInterfaceClass(fInterfaceClass, nullptr);
        break;
    }
    return IsOpen();
}

bool ZtDeviceControl::IsInterfacePresent() const
{
    bool found = false;
    switch (fMode) {
    case kByPath:
        return true;  // Nothing to enumerate: the handle's requests tell.
    case kByClassOnDevice:
        if (fPath)
            FindInterfaceOfClass(fInterfaceClass, fPath, false, &found);
        break;
    case kByClass:
        FindInterfaceOfClass(fInterfaceClass, nullptr, false, &found);
        break;
    }
    return found;
}

bool ZtDeviceControl::Close()
{
    if (!IsOpen())
        return false;
    CloseHandle(fHandle);
    fHandle = INVALID_HANDLE_VALUE;
    return true;
}

bool ZtDeviceControl::Call(uint32_t code, const void* in, uint32_t inLength, void* out, uint32_t outLength,
                           uint32_t* returned)
{
    DWORD got = 0;
    // DeviceIoControl takes the input as a non-const pointer; it only reads it.
    const BOOL ok = DeviceIoControl(fHandle, DWORD(code), const_cast<void*>(in), DWORD(inLength), out, DWORD(outLength),
                                    &got, nullptr);
    if (returned)
        *returned = uint32_t(got);
    return ok != FALSE;
}

bool ZtDeviceControl::IoctlRead(uint32_t code, void* out, uint32_t* outLength)
{
    if (!outLength)
        return false;
    uint32_t got = 0;
    if (!Call(code, nullptr, 0, out, *outLength, &got))
        return false;
    *outLength = got;
    return true;
}

bool ZtDeviceControl::IoctlWrite(uint32_t code, const void* in, uint32_t inLength)
{
    return Call(code, in, inLength, nullptr, 0, nullptr);
}

bool ZtDeviceControl::IoctlInPlace(uint32_t code, void* buffer, uint32_t length)
{
    uint32_t got = 0;
    return Call(code, buffer, length, buffer, length, &got) && got <= length;
}

bool ZtDeviceControl::IoctlInPlaceLen(uint32_t code, void* buffer, uint32_t* length)
{
    if (!length)
        return false;
    uint32_t got = 0;
    if (!Call(code, buffer, *length, buffer, *length, &got) || got > *length)
        return false;
    *length = got;
    return true;
}

bool ZtDeviceControl::IoctlTransfer(uint32_t code, const void* in, void* out, uint32_t length)
{
    return Call(code, in, length, out, length, nullptr);
}

bool ZtDeviceControl::IoctlInOut(uint32_t code, const void* in, uint32_t inLength, void* out, uint32_t outLength)
{
    return Call(code, in, inLength, out, outLength, nullptr);
}

bool ZtDeviceControl::IoctlCommand(uint32_t code)
{
    return Call(code, nullptr, 0, nullptr, 0, nullptr);
}
