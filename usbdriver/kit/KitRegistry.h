// KitRegistry.h (kernel): a registry key opened under a full key path, and
// REG_DWORD values read from it.
// Threads: one owner; PASSIVE_LEVEL only.
#pragma once

#include "KitString.h"

namespace kit {

class RegistryKey {
public:
    RegistryKey() = default;
    ~RegistryKey() { Close(); }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    // Opens parent\subkey (subkey ASCII; null or empty opens parent).
    NTSTATUS Open(const UNICODE_STRING& parent, const char* subkey, ACCESS_MASK access);
    // Reads a REG_DWORD. Missing value or another type: an error status and
    // *value unchanged.
    NTSTATUS QueryDword(const char* name, ULONG* value);
    void Close();
    bool IsOpen() const { return fHandle != nullptr; }

private:
    HANDLE fHandle = nullptr;  // Owned; closed by Close.
};

}  // namespace kit
