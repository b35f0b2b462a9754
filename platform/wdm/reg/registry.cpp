// registry.cpp (host only): the kernel's view of the machine's registry:
// ZwOpenKey and friends, RtlQueryRegistryValues, IoOpenDeviceRegistryKey.
// "\Registry\Machine\X" is the machine's "HKEY_LOCAL_MACHINE\X".
#include "../wdm_private.h"

#include "ztmachine/Machine.h"

namespace ztk {
namespace {

// Maps each open key handle to the machine registry path it names. The lock guards both fields,
// and next only ever grows.
struct KeyTable {
    std::mutex lock;
    std::map<uintptr_t, std::string> keys;  // Handle -> machine path.
    uintptr_t next = 0x1000;
};

KeyTable& Keys()
{
    // The table is heap-allocated and never deleted, so it stays usable for the whole life of the
    // process, including static destruction.
    static auto* table = new KeyTable;
    return *table;
}

HANDLE NewKeyHandle(const std::string& path)
{
    KeyTable& t = Keys();
    std::lock_guard<std::mutex> hold(t.lock);
    // The counter is bumped before use, so the first handle is 0x1004, then 0x1008, and so on.
    // Handles are never reissued, even after ZwClose erases them, and opening the same path twice
    // gives two distinct handles.
    t.next += 4;
    t.keys[t.next] = path;
    return reinterpret_cast<HANDLE>(t.next);
}

// Copies the path out under the lock. Returns false for an unknown or already closed handle and
// leaves *path unchanged.
bool KeyPath(HANDLE handle, std::string* path)
{
    KeyTable& t = Keys();
    std::lock_guard<std::mutex> hold(t.lock);
    auto it = t.keys.find(reinterpret_cast<uintptr_t>(handle));
    if (it == t.keys.end())
        return false;
    *path = it->second;
    return true;
}

// The machine path an OBJECT_ATTRIBUTES names, or "".
std::string PathOf(POBJECT_ATTRIBUTES attributes)
{
    // An empty result covers four cases: null attributes, a null name, an unknown root handle, or
    // an absolute name outside \Registry\Machine. Callers treat it as path-not-found.
    if (!attributes || !attributes->ObjectName)
        return std::string();
    const std::string name = ToUtf8(attributes->ObjectName);
    if (attributes->RootDirectory) {
        std::string root;
        if (!KeyPath(attributes->RootDirectory, &root))
            return std::string();
        // Relative names are joined with a backslash, and an empty name reopens the root itself.
        // For example, root "HKEY_LOCAL_MACHINE\SOFTWARE" with name "Foo" gives
        // "HKEY_LOCAL_MACHINE\SOFTWARE\Foo".
        return name.empty() ? root : root + "\\" + name;
    }
    return MachineRegistryPath(name);
}

void CheckRegistryIrql(const char* call)
{
    // Every registry entry point here except ZwClose calls this first. Any IRQL other than
    // PASSIVE_LEVEL is reported with the call's name and the current level.
    if (ThreadIrql() != PASSIVE_LEVEL)
        Violation("%s at IRQL %u (needs PASSIVE_LEVEL)", call, unsigned(ThreadIrql()));
}

}  // namespace

std::string MachineRegistryPath(const std::string& kernelPath)
{
    // Only the prefix is compared case-insensitively; the rest keeps its case.
    // "\REGISTRY\Machine\Software\\" loses its trailing backslashes and becomes
    // "HKEY_LOCAL_MACHINE\Software". A bare "\Registry\Machine" becomes "HKEY_LOCAL_MACHINE".
    static const std::string kPrefix = "\\registry\\machine";
    if (Lower(kernelPath.substr(0, kPrefix.size())) != kPrefix)
        return std::string();
    std::string rest = kernelPath.substr(kPrefix.size());
    while (!rest.empty() && rest.back() == '\\')
        rest.pop_back();
    return "HKEY_LOCAL_MACHINE" + rest;
}

// Hands out a handle without checking that the key exists; any later failure comes from the
// machine registry call.
HANDLE OpenRegistryPath(const std::string& machinePath)
{
    return NewKeyHandle(machinePath);
}

}  // namespace ztk

using namespace ztk;

// ZwOpenKey (ntoskrnl)
// STATUS_OBJECT_NAME_NOT_FOUND for a missing key; only machine keys exist.
NTSTATUS ZwOpenKey(PHANDLE keyHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes)
{
    (void)desiredAccess;
    // After the null check, *keyHandle is cleared first, so a caller never keeps a stale handle on
    // any later failure.
    CheckRegistryIrql("ZwOpenKey");
    if (!keyHandle)
        return STATUS_INVALID_PARAMETER;
    *keyHandle = nullptr;
    const std::string path = PathOf(objectAttributes);
    // An unmappable name gives path-not-found, which is distinct from name-not-found for a
    // well-formed key that does not exist.
    if (path.empty())
        return STATUS_OBJECT_PATH_NOT_FOUND;
    if (!ztm::Machine::Get().RegistryKeyExists(path))
        return STATUS_OBJECT_NAME_NOT_FOUND;
    *keyHandle = NewKeyHandle(path);
    return STATUS_SUCCESS;
}

// Opens the key if it exists, otherwise creates it. A failed create maps to
// STATUS_OBJECT_PATH_NOT_FOUND, and *keyHandle is left untouched on every failure. Title index,
// class and options are ignored.
NTSTATUS ZwCreateKey(PHANDLE keyHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes,
                     ULONG titleIndex, PUNICODE_STRING className, ULONG createOptions, PULONG disposition)
{
    (void)desiredAccess;
    (void)titleIndex;
    (void)className;
    (void)createOptions;
    CheckRegistryIrql("ZwCreateKey");
    if (!keyHandle)
        return STATUS_INVALID_PARAMETER;
    const std::string path = PathOf(objectAttributes);
    if (path.empty())
        return STATUS_OBJECT_PATH_NOT_FOUND;
    ztm::Machine& machine = ztm::Machine::Get();
    const bool existed = machine.RegistryKeyExists(path);
    if (!existed && !machine.RegistryCreateKey(path))
        return STATUS_OBJECT_PATH_NOT_FOUND;
    // The disposition is optional and reports whether the key existed before this call.
    if (disposition)
        *disposition = existed ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
    *keyHandle = NewKeyHandle(path);
    return STATUS_SUCCESS;
}

// ZwQueryValueKey (ntoskrnl)
// See wdm.h for the failures; *resultLength is always the size needed.
NTSTATUS ZwQueryValueKey(HANDLE keyHandle, PUNICODE_STRING valueName,
                         KEY_VALUE_INFORMATION_CLASS keyValueInformationClass, PVOID keyValueInformation, ULONG length,
                         PULONG resultLength)
{
    CheckRegistryIrql("ZwQueryValueKey");
    std::string path;
    if (!KeyPath(keyHandle, &path))
        return STATUS_INVALID_HANDLE;
    // The handle is checked before resultLength, so a bad handle wins over a null length pointer.
    if (!resultLength)
        return STATUS_INVALID_PARAMETER;
    const std::string name = ToUtf8(valueName);
    ztm::RegistryValue value;
    if (!ztm::Machine::Get().RegistryGetValue(path, name, &value))
        return STATUS_OBJECT_NAME_NOT_FOUND;
    // The name is re-encoded to UTF-16 only to measure it. NameLength counts bytes with no
    // terminator.
    const std::u16string wideName = ToUtf16(name);
    const ULONG nameBytes = ULONG(wideName.size() * sizeof(WCHAR));
    const ULONG dataBytes = ULONG(value.data.size());
    ULONG fixed = 0, needed = 0, dataOffset = 0;
    switch (keyValueInformationClass) {
    case KeyValueBasicInformation:
        fixed = offsetof(KEY_VALUE_BASIC_INFORMATION, Name);
        needed = fixed + nameBytes;
        break;
    case KeyValueFullInformation:
        fixed = offsetof(KEY_VALUE_FULL_INFORMATION, Name);
        // Data starts at the next 8-byte boundary after the name. With the 20-byte header and the
        // name "Start" (10 bytes), 30 rounds up to 32, so a REG_DWORD needs 36 bytes.
        dataOffset = ULONG(ALIGN_UP_BY(fixed + nameBytes, 8));
        needed = dataOffset + dataBytes;
        break;
    case KeyValuePartialInformation:
        fixed = offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data);
        needed = fixed + dataBytes;
        break;
    default:
        return STATUS_INVALID_PARAMETER;
    }
    *resultLength = needed;
    // A buffer smaller than the fixed header gets nothing written. A buffer that holds the header
    // but not everything gets a filled header, a truncated name or data, and
    // STATUS_BUFFER_OVERFLOW.
    if (length < fixed)
        return STATUS_BUFFER_TOO_SMALL;
    auto* out = static_cast<unsigned char*>(keyValueInformation);
    switch (keyValueInformationClass) {
    case KeyValueBasicInformation: {
        auto* info = static_cast<PKEY_VALUE_BASIC_INFORMATION>(keyValueInformation);
        info->TitleIndex = 0;
        info->Type = value.type;
        info->NameLength = nameBytes;
        const ULONG room = length - fixed;
        memcpy(info->Name, wideName.data(), room < nameBytes ? room : nameBytes);
        break;
    }
    case KeyValueFullInformation: {
        auto* info = static_cast<PKEY_VALUE_FULL_INFORMATION>(keyValueInformation);
        info->TitleIndex = 0;
        info->Type = value.type;
        info->DataOffset = dataOffset;
        info->DataLength = dataBytes;
        info->NameLength = nameBytes;
        const ULONG room = length - fixed;
        memcpy(info->Name, wideName.data(), room < nameBytes ? room : nameBytes);
        // Unlike the name, full-information data is copied only when the whole result fits, never
        // partly.
        if (length >= needed && dataBytes)
            memcpy(out + dataOffset, value.data.data(), dataBytes);
        break;
    }
    // Only KeyValuePartialInformation reaches this case, because other classes already returned. A
    // REG_DWORD into a 14-byte buffer copies 2 of its 4 bytes and overflows, since 16 are needed.
    default: {
        auto* info = static_cast<PKEY_VALUE_PARTIAL_INFORMATION>(keyValueInformation);
        info->TitleIndex = 0;
        info->Type = value.type;
        info->DataLength = dataBytes;
        const ULONG room = length - fixed;
        if (dataBytes)
            memcpy(info->Data, value.data.data(), room < dataBytes ? room : dataBytes);
        break;
    }
    }
    return length < needed ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
}

NTSTATUS ZwSetValueKey(HANDLE keyHandle, PUNICODE_STRING valueName, ULONG titleIndex, ULONG type, PVOID data,
                       ULONG dataSize)
{
    (void)titleIndex;
    CheckRegistryIrql("ZwSetValueKey");
    std::string path;
    if (!KeyPath(keyHandle, &path))
        return STATUS_INVALID_HANDLE;
    ztm::RegistryValue value;
    value.type = type;
    const auto* bytes = static_cast<const uint8_t*>(data);
    // A null data pointer stores an empty value whatever dataSize says.
    value.data.assign(bytes, bytes + (bytes ? dataSize : 0));
    // Any failure of the machine registry write maps to STATUS_UNSUCCESSFUL.
    return ztm::Machine::Get().RegistrySetValue(path, ToUtf8(valueName), value) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// ZwClose (ntoskrnl)
// Closes a registry key handle; STATUS_INVALID_HANDLE for anything else.
NTSTATUS ZwClose(HANDLE handle)
{
    KeyTable& t = Keys();
    std::lock_guard<std::mutex> hold(t.lock);
    // A second close of the same handle finds nothing to erase and returns STATUS_INVALID_HANDLE.
    return t.keys.erase(reinterpret_cast<uintptr_t>(handle)) ? STATUS_SUCCESS : STATUS_INVALID_HANDLE;
}

// RtlQueryRegistryValues (ntoskrnl)
// See wdm.h for what is supported. A missing value with a default
// delivers the default; with REQUIRED and no default the query fails with
// STATUS_OBJECT_NAME_NOT_FOUND. DIRECT REG_DWORD writes 4 bytes to
// EntryContext; DIRECT REG_SZ fills the UNICODE_STRING it points to
// (allocating when its Buffer is NULL).
NTSTATUS RtlQueryRegistryValues(ULONG relativeTo, PCWSTR path, PRTL_QUERY_REGISTRY_TABLE queryTable, PVOID context,
                                PVOID environment)
{
    (void)environment;
    CheckRegistryIrql("RtlQueryRegistryValues");
    std::string base;
    // The OPTIONAL bit is masked off and has no other effect here.
    const ULONG where = relativeTo & ~ULONG(RTL_REGISTRY_OPTIONAL);
    // With RTL_REGISTRY_HANDLE, path actually carries a key handle from ZwOpenKey or ZwCreateKey.
    if (where & RTL_REGISTRY_HANDLE) {
        if (!KeyPath(const_cast<PWSTR>(path), &base))
            return STATUS_INVALID_HANDLE;
    } else {
        std::string text;
        // The path is converted one WCHAR at a time up to its terminator; a null path gives empty
        // text.
        for (size_t i = 0; path && path[i]; ++i)
            text += ToUtf8(&path[i], 1);
        switch (where) {
        case RTL_REGISTRY_ABSOLUTE:
            base = MachineRegistryPath(text);
            break;
        case RTL_REGISTRY_SERVICES:
            // For example, "MyDrv" becomes
            // "HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\MyDrv".
            base = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\" + text;
            break;
        case RTL_REGISTRY_CONTROL:
            base = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\" + text;
            break;
        default:
            return STATUS_INVALID_PARAMETER;
        }
    }
    ztm::Machine& machine = ztm::Machine::Get();
    // An ABSOLUTE path outside \Registry\Machine yields an empty base and fails here, as does a
    // missing key.
    if (base.empty() || !machine.RegistryKeyExists(base))
        return STATUS_OBJECT_NAME_NOT_FOUND;
    std::string key = base;
    // The table ends at the first entry that has neither a routine nor a name.
    for (PRTL_QUERY_REGISTRY_TABLE entry = queryTable; entry && (entry->QueryRoutine || entry->Name); ++entry) {
        // A SUBKEY entry switches the key for itself and every later entry. The new key is always
        // relative to base, never to an earlier subkey.
        if (entry->Flags & RTL_QUERY_REGISTRY_SUBKEY) {
            key = base + "\\" + ToUtf8(entry->Name, std::u16string(entry->Name).size());
            if (!machine.RegistryKeyExists(key))
                return STATUS_OBJECT_NAME_NOT_FOUND;
            if (!entry->QueryRoutine)
                continue;
        }
        // An entry without a name reads no value and never calls its routine.
        if (!entry->Name)
            continue;
        const std::string name = ToUtf8(entry->Name, std::u16string(entry->Name).size());
        ztm::RegistryValue value;
        const bool found = machine.RegistryGetValue(key, name, &value);
        ULONG type = value.type;
        const void* data = value.data.data();
        ULONG size = ULONG(value.data.size());
        if (!found) {
            if (entry->Flags & RTL_QUERY_REGISTRY_REQUIRED)
                return STATUS_OBJECT_NAME_NOT_FOUND;
            // A missing value with no default is skipped silently.
            if (entry->DefaultType == REG_NONE)
                continue;
            type = entry->DefaultType;
            data = entry->DefaultData;
            size = entry->DefaultLength;
            // A REG_DWORD default with zero length is taken as 4 bytes.
            if (type == REG_DWORD && size == 0)
                size = sizeof(ULONG);
        }
        // DIRECT entries write into EntryContext. A REG_DWORD of 4 or more bytes copies exactly 4;
        // a shorter DWORD or a REG_BINARY copies its full size. Other types write nothing.
        if (entry->Flags & RTL_QUERY_REGISTRY_DIRECT) {
            if (type == REG_DWORD || type == REG_BINARY) {
                if (size >= sizeof(ULONG) && type == REG_DWORD)
                    memcpy(entry->EntryContext, data, sizeof(ULONG));
                else
                    memcpy(entry->EntryContext, data, size);
            } else if (type == REG_SZ || type == REG_EXPAND_SZ) {
                auto* out = static_cast<PUNICODE_STRING>(entry->EntryContext);
                std::string text = ToUtf8(static_cast<const WCHAR*>(data), size / sizeof(WCHAR));
                // Trailing NULs stored in the data are dropped, so Length never counts them.
                while (!text.empty() && text.back() == '\0')
                    text.pop_back();
                if (!out->Buffer) {
                    NTSTATUS status = MakeUnicodeString(text, out, 0x5274 << 16 | 0x6C53);
                    if (!NT_SUCCESS(status))
                        return status;
                } else {
                    const std::u16string wide = ToUtf16(text);
                    // The caller's buffer must hold the text plus a terminator. "abc" needs 8
                    // bytes and gets Length 6.
                    if ((wide.size() + 1) * sizeof(WCHAR) > out->MaximumLength)
                        return STATUS_BUFFER_TOO_SMALL;
                    memcpy(out->Buffer, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
                    out->Length = USHORT(wide.size() * sizeof(WCHAR));
                }
            }
            // DIRECT entries never reach QueryRoutine.
            continue;
        }
        if (entry->QueryRoutine) {
            NTSTATUS status =
                entry->QueryRoutine(entry->Name, type, const_cast<void*>(data), size, context, entry->EntryContext);
            // The first failing routine ends the query with its status, so later entries are not
            // processed.
            if (!NT_SUCCESS(status))
                return status;
        }
    }
    return STATUS_SUCCESS;
}
