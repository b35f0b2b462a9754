// KitRegistry.cpp (kernel): registry keys and REG_DWORD values.
#include "KitRegistry.h"

namespace kit {

// IRQL: PASSIVE_LEVEL.
NTSTATUS RegistryKey::Open(const UNICODE_STRING& parent, const char* subkey, ACCESS_MASK access)
{
    // Closes any handle held from an earlier Open, so reopening does not leave the old key open.
    Close();
    OwnedUnicode path;
    SIZE_T extra = 0;
    for (const char* p = subkey; p && *p; ++p)
        ++extra;
    // One extra unit for the separating backslash; e.g. a 20-unit parent and the subkey "Params"
    // need 20 + 1 + 6 = 27 units.
    const SIZE_T units = parent.Length / sizeof(WCHAR) + 1 + extra;
    if (units >= 0x7FFF || !path.Reserve(USHORT(units), PagedPool))
        return STATUS_INSUFFICIENT_RESOURCES;
    path.Append(parent);
    // With a null or empty subkey the path is the parent alone, and the unit reserved for the
    // backslash goes unused.
    if (extra) {
        path.AppendAscii("\\");
        path.AppendAscii(subkey);
    }
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, path.Get(), OBJ_KERNEL_HANDLE | OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    HANDLE handle = nullptr;
    const NTSTATUS status = ZwOpenKey(&handle, access, &attributes);
    // The handle is stored only on success, so a failed Open leaves the key closed.
    if (NT_SUCCESS(status))
        fHandle = handle;
    return status;
}

// IRQL: PASSIVE_LEVEL.
NTSTATUS RegistryKey::QueryDword(const char* name, ULONG* value)
{
    if (!fHandle || !name || !value)
        return STATUS_INVALID_PARAMETER;
    OwnedUnicode valueName;
    SIZE_T units = 0;
    for (const char* p = name; *p; ++p)
        ++units;
    if (units >= 0x7FFF || !valueName.Reserve(USHORT(units), PagedPool))
        return STATUS_INSUFFICIENT_RESOURCES;
    valueName.AppendAscii(name);

    // The partial-information record with room for a DWORD of data.
    union {
        KEY_VALUE_PARTIAL_INFORMATION info;
        UCHAR raw[sizeof(KEY_VALUE_PARTIAL_INFORMATION) + sizeof(ULONG)];
    } reply;
    ULONG got = 0;
    const NTSTATUS status =
        ZwQueryValueKey(fHandle, valueName.Get(), KeyValuePartialInformation, &reply, sizeof(reply), &got);
    if (!NT_SUCCESS(status))
        return status;
    // A value of another type, or a REG_DWORD whose data is not four bytes, is refused; *value is
    // written only after these checks pass.
    if (reply.info.Type != REG_DWORD || reply.info.DataLength != sizeof(ULONG))
        return STATUS_OBJECT_TYPE_MISMATCH;
    ULONG v;
    RtlCopyMemory(&v, reply.info.Data, sizeof(v));
    *value = v;
    return STATUS_SUCCESS;
}

// IRQL: PASSIVE_LEVEL.
void RegistryKey::Close()
{
    if (fHandle) {
        ZwClose(fHandle);
        // Cleared so that a second Close, or the destructor after Close, does nothing.
        fHandle = nullptr;
    }
}

}  // namespace kit
