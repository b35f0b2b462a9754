// registry.cpp (host only): advapi32's registry calls over the simulated
// machine's registry tree (ztm::Machine::Registry*).
//
// An opened key is a handle from this file's own table holding the key's
// full path and the access it was opened with; every call goes to the
// machine by that path, so keys stay shared with tests and with every
// other handle. Strings are stored as UTF-16LE bytes, as the W calls pass
// them; the A calls convert through the ANSI code page.
//
// Host only, for all calls: HKEY_CLASSES_ROOT is a root of its own (on
// Windows a merged view of the machine's and the user's classes); no
// security descriptors, no volatile keys, no WOW64 views (the access
// flags for them are accepted and ignored); keys and values have no size
// limits beyond Windows' 255-character key names.
#include "../kernel32/kernel32_private.h"

#include <ztmachine/Machine.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

namespace {

struct OpenKey {
    std::string path;
    REGSAM access;
};

std::mutex gKeysLock;
std::map<uintptr_t, OpenKey> gKeys;  // Guarded by gKeysLock.
uintptr_t gNextKey = 0x100;          // Guarded by gKeysLock; multiples of 4.

const DWORD kMaxKeyName = 255;

// The path and access of hKey, or false for a handle that is not open.
bool LookupKey(HKEY hKey, OpenKey* key)
{
    const uintptr_t h = reinterpret_cast<uintptr_t>(hKey);
    static const char* const roots[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE", "HKEY_USERS"};
    for (int i = 0; i < 4; ++i) {
        if (h == reinterpret_cast<uintptr_t>(HKEY_CLASSES_ROOT) + uintptr_t(i)) {
            key->path = roots[i];
            key->access = KEY_ALL_ACCESS;
            return true;
        }
    }
    std::lock_guard<std::mutex> hold(gKeysLock);
    auto it = gKeys.find(h);
    if (it == gKeys.end())
        return false;
    *key = it->second;
    return true;
}

HKEY InsertKey(const std::string& path, REGSAM access)
{
    std::lock_guard<std::mutex> hold(gKeysLock);
    const uintptr_t h = gNextKey;
    gNextKey += 4;
    gKeys[h] = OpenKey{path, access};
    return reinterpret_cast<HKEY>(h);
}

// A subkey path as Windows accepts it: names of at most 255 characters
// joined by single backslashes, no leading backslash.
bool ValidSubKey(const std::string& sub)
{
    if (!sub.empty() && sub[0] == '\\')
        return false;
    size_t start = 0;
    while (start <= sub.size()) {
        size_t end = sub.find('\\', start);
        if (end == std::string::npos)
            end = sub.size();
        if (end - start > kMaxKeyName)
            return false;
        start = end + 1;
    }
    return true;
}

std::string Join(const std::string& base, const std::string& sub)
{
    std::string s = sub;
    while (!s.empty() && s.back() == '\\')
        s.pop_back();
    return s.empty() ? base : base + "\\" + s;
}

ztm::Machine& M()
{
    return ztm::Machine::Get();
}

// UTF-8 -> ANSI (machine code page) for the A calls.
std::string Utf8ToAnsi(const std::string& text)
{
    return ztw::Utf16ToAnsi(ztw::ToUtf16(text));
}

bool IsStringType(DWORD type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// UTF-16LE bytes <-> ANSI bytes, unit by unit, so embedded NULs (the
// separators of REG_MULTI_SZ) and a missing terminator survive.
std::vector<uint8_t> WideBytesToAnsi(const std::vector<uint8_t>& data)
{
    std::u16string wide;
    for (size_t i = 0; i + 1 < data.size(); i += 2)
        wide += char16_t(data[i] | (data[i + 1] << 8));
    const std::string ansi = ztw::Utf16ToAnsi(wide);
    return std::vector<uint8_t>(ansi.begin(), ansi.end());
}

std::vector<uint8_t> AnsiBytesToWide(const BYTE* data, DWORD size)
{
    std::vector<uint8_t> out;
    if (!size)
        return out;
    const std::u16string wide = ztw::AnsiToUtf16(reinterpret_cast<const char*>(data), int(size));
    for (char16_t u : wide) {
        out.push_back(uint8_t(u & 0xFF));
        out.push_back(uint8_t(u >> 8));
    }
    return out;
}

// Copies data out with RegQueryValueEx's size rules.
LSTATUS CopyData(const std::vector<uint8_t>& data, LPBYTE lpData, LPDWORD lpcbData)
{
    if (lpData && !lpcbData)
        return ERROR_INVALID_PARAMETER;
    if (!lpcbData)
        return ERROR_SUCCESS;
    const DWORD size = DWORD(data.size());
    const DWORD room = *lpcbData;
    *lpcbData = size;
    if (!lpData)
        return ERROR_SUCCESS;
    if (room < size)
        return ERROR_MORE_DATA;
    if (size)
        std::memcpy(lpData, data.data(), size);
    return ERROR_SUCCESS;
}

LSTATUS OpenImpl(HKEY hKey, const std::string& sub, DWORD ulOptions, REGSAM sam, PHKEY phkResult)
{
    if (!phkResult)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    OpenKey base;
    if (!LookupKey(hKey, &base))
        return ERROR_INVALID_HANDLE;
    if (ulOptions & ~DWORD(0x8))  // REG_OPTION_OPEN_LINK is the only option.
        return ERROR_INVALID_PARAMETER;
    if (!ValidSubKey(sub))
        return ERROR_BAD_PATHNAME;
    if (!M().RegistryKeyExists(base.path))
        return ERROR_KEY_DELETED;
    const std::string path = Join(base.path, sub);
    if (!M().RegistryKeyExists(path))
        return ERROR_FILE_NOT_FOUND;
    *phkResult = InsertKey(path, sam);
    return ERROR_SUCCESS;
}

LSTATUS CreateImpl(HKEY hKey, const std::string* sub, DWORD Reserved, DWORD dwOptions, REGSAM sam, PHKEY phkResult,
                   LPDWORD lpdwDisposition)
{
    if (!phkResult || Reserved)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    if (!sub)  // Windows requires a subkey name (it may be empty).
        return ERROR_BADKEY;
    OpenKey base;
    if (!LookupKey(hKey, &base))
        return ERROR_INVALID_HANDLE;
    if (dwOptions & ~DWORD(REG_OPTION_VOLATILE | 0x2 | 0x4))
        return ERROR_INVALID_PARAMETER;
    if (!ValidSubKey(*sub))
        return ERROR_BAD_PATHNAME;
    if (!M().RegistryKeyExists(base.path))
        return ERROR_KEY_DELETED;
    const std::string path = Join(base.path, *sub);
    const bool existed = M().RegistryKeyExists(path);
    if (!existed) {
        if (!(base.access & KEY_CREATE_SUB_KEY))
            return ERROR_ACCESS_DENIED;
        M().RegistryCreateKey(path);
    }
    if (lpdwDisposition)
        *lpdwDisposition = existed ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
    *phkResult = InsertKey(path, sam);
    return ERROR_SUCCESS;
}

// The open key behind hKey with the access needed, or the error to return.
LSTATUS UsableKey(HKEY hKey, REGSAM needed, OpenKey* key)
{
    if (!LookupKey(hKey, key))
        return ERROR_INVALID_HANDLE;
    if ((key->access & needed) != needed)
        return ERROR_ACCESS_DENIED;
    if (!M().RegistryKeyExists(key->path))
        return ERROR_KEY_DELETED;
    return ERROR_SUCCESS;
}

LSTATUS QueryImpl(HKEY hKey, const std::string& name, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                  LPDWORD lpcbData, bool ansi)
{
    if (lpReserved)
        return ERROR_INVALID_PARAMETER;
    OpenKey key;
    if (LSTATUS status = UsableKey(hKey, KEY_QUERY_VALUE, &key))
        return status;
    ztm::RegistryValue value;
    if (!M().RegistryGetValue(key.path, name, &value))
        return ERROR_FILE_NOT_FOUND;
    if (lpType)
        *lpType = value.type;
    if (ansi && IsStringType(value.type))
        value.data = WideBytesToAnsi(value.data);
    return CopyData(value.data, lpData, lpcbData);
}

LSTATUS SetImpl(HKEY hKey, const std::string& name, DWORD Reserved, DWORD dwType, const BYTE* lpData, DWORD cbData,
                bool ansi)
{
    if (Reserved)
        return ERROR_INVALID_PARAMETER;
    if (!lpData && cbData)
        return ERROR_NOACCESS;
    OpenKey key;
    if (LSTATUS status = UsableKey(hKey, KEY_SET_VALUE, &key))
        return status;
    ztm::RegistryValue value;
    value.type = dwType;
    if (ansi && IsStringType(dwType))
        value.data = AnsiBytesToWide(lpData, cbData);
    else if (cbData)
        value.data.assign(lpData, lpData + cbData);
    M().RegistrySetValue(key.path, name, value);
    return ERROR_SUCCESS;
}

LSTATUS DeleteValueImpl(HKEY hKey, const std::string& name)
{
    OpenKey key;
    if (LSTATUS status = UsableKey(hKey, KEY_SET_VALUE, &key))
        return status;
    return M().RegistryDeleteValue(key.path, name) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

LSTATUS DeleteKeyImpl(HKEY hKey, const std::string* sub)
{
    if (!sub)
        return ERROR_INVALID_PARAMETER;
    OpenKey key;
    if (!LookupKey(hKey, &key))
        return ERROR_INVALID_HANDLE;
    if (!M().RegistryKeyExists(key.path))
        return ERROR_KEY_DELETED;
    if (!ValidSubKey(*sub))
        return ERROR_BAD_PATHNAME;
    const std::string path = Join(key.path, *sub);
    if (path.find('\\') == std::string::npos)
        return ERROR_ACCESS_DENIED;  // A root cannot be deleted.
    if (!M().RegistryKeyExists(path))
        return ERROR_FILE_NOT_FOUND;
    // Windows deletes only a key without subkeys.
    if (!M().RegistrySubkeys(path).empty())
        return ERROR_ACCESS_DENIED;
    M().RegistryDeleteKey(path);
    return ERROR_SUCCESS;
}

// Copies a name out with RegEnumKeyEx's rules: *lpcch holds the room in
// characters with the terminator and receives the length without it.
template <class Char, class Str>
LSTATUS CopyName(const Str& name, Char* out, LPDWORD lpcch)
{
    if (!out || !lpcch)
        return ERROR_INVALID_PARAMETER;
    if (name.size() + 1 > *lpcch)
        return ERROR_MORE_DATA;
    std::memcpy(out, name.data(), name.size() * sizeof(Char));
    out[name.size()] = 0;
    *lpcch = DWORD(name.size());
    return ERROR_SUCCESS;
}

LSTATUS EnumKeyImpl(HKEY hKey, DWORD dwIndex, std::string* name, LPDWORD lpReserved)
{
    if (lpReserved)
        return ERROR_INVALID_PARAMETER;
    OpenKey key;
    if (LSTATUS status = UsableKey(hKey, KEY_ENUMERATE_SUB_KEYS, &key))
        return status;
    const std::vector<std::string> names = M().RegistrySubkeys(key.path);
    if (dwIndex >= names.size())
        return ERROR_NO_MORE_ITEMS;
    *name = names[dwIndex];
    return ERROR_SUCCESS;
}

LSTATUS EnumValueImpl(HKEY hKey, DWORD dwIndex, std::string* name, LPDWORD lpReserved, ztm::RegistryValue* value)
{
    if (lpReserved)
        return ERROR_INVALID_PARAMETER;
    OpenKey key;
    if (LSTATUS status = UsableKey(hKey, KEY_QUERY_VALUE, &key))
        return status;
    const std::vector<std::string> names = M().RegistryValueNames(key.path);
    if (dwIndex >= names.size())
        return ERROR_NO_MORE_ITEMS;
    *name = names[dwIndex];
    M().RegistryGetValue(key.path, *name, value);
    return ERROR_SUCCESS;
}

std::string Name(LPCSTR text)
{
    return ztw::AnsiToUtf8(text);
}

std::string Name(LPCWSTR text)
{
    return ztw::ToUtf8(text);
}

// A UTF-8 name as the A calls (ANSI code page) or the W calls (UTF-16)
// return it; the pointer only selects the form.
std::string CallerName(const std::string& utf8, LPCSTR)
{
    return Utf8ToAnsi(utf8);
}

std::u16string CallerName(const std::string& utf8, LPCWSTR)
{
    return ztw::ToUtf16(utf8);
}

// RegCreateKeyExA / RegCreateKeyExW.
template <class Char>
LSTATUS CreateKeyEx(HKEY hKey, const Char* lpSubKey, DWORD Reserved, DWORD dwOptions, REGSAM samDesired,
                    PHKEY phkResult, LPDWORD lpdwDisposition)
{
    const std::string sub = Name(lpSubKey);
    return CreateImpl(hKey, lpSubKey ? &sub : nullptr, Reserved, dwOptions, samDesired, phkResult, lpdwDisposition);
}

// RegDeleteKeyA / RegDeleteKeyW.
template <class Char>
LSTATUS DeleteKey(HKEY hKey, const Char* lpSubKey)
{
    const std::string sub = Name(lpSubKey);
    return DeleteKeyImpl(hKey, lpSubKey ? &sub : nullptr);
}

// RegEnumKeyExA / RegEnumKeyExW.
template <class Char>
LSTATUS EnumKeyEx(HKEY hKey, DWORD dwIndex, Char* lpName, LPDWORD lpcchName, LPDWORD lpReserved, Char* lpClass,
                  LPDWORD lpcchClass)
{
    std::string name;
    if (LSTATUS status = EnumKeyImpl(hKey, dwIndex, &name, lpReserved))
        return status;
    if (lpClass && lpcchClass && *lpcchClass) {
        lpClass[0] = 0;
        *lpcchClass = 0;
    }
    return CopyName(CallerName(name, lpName), lpName, lpcchName);
}

// RegEnumValueA / RegEnumValueW; the A form turns string data into the
// ANSI code page.
template <class Char>
LSTATUS EnumValue(HKEY hKey, DWORD dwIndex, Char* lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                  LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData)
{
    std::string name;
    ztm::RegistryValue value;
    if (LSTATUS status = EnumValueImpl(hKey, dwIndex, &name, lpReserved, &value))
        return status;
    if (LSTATUS status = CopyName(CallerName(name, lpValueName), lpValueName, lpcchValueName))
        return status;
    if (lpType)
        *lpType = value.type;
    if (std::is_same<Char, CHAR>::value && IsStringType(value.type))
        value.data = WideBytesToAnsi(value.data);
    return CopyData(value.data, lpData, lpcbData);
}

}  // namespace

// RegOpenKeyExA (advapi32)
// Opens the existing subkey lpSubKey of hKey (null or "": hKey's own key
// again) with the access samDesired. Returns ERROR_SUCCESS and the new
// handle in *phkResult; else *phkResult null and ERROR_FILE_NOT_FOUND (no
// such key), ERROR_INVALID_HANDLE, ERROR_KEY_DELETED (hKey's key was
// deleted), ERROR_BAD_PATHNAME (a leading backslash or a name over 255
// characters) or ERROR_INVALID_PARAMETER.
LSTATUS WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult)
{
    return OpenImpl(hKey, Name(lpSubKey), ulOptions, samDesired, phkResult);
}

// RegOpenKeyExW (advapi32)
// RegOpenKeyExA with a UTF-16 subkey.
LSTATUS WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult)
{
    return OpenImpl(hKey, Name(lpSubKey), ulOptions, samDesired, phkResult);
}

// RegCreateKeyExA (advapi32)
// Opens lpSubKey under hKey, creating it and any missing keys on its path
// when absent (hKey needs KEY_CREATE_SUB_KEY for that: else
// ERROR_ACCESS_DENIED). *lpdwDisposition, when given, tells
// REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY. Fails as RegOpenKeyExA,
// and with ERROR_BADKEY for a null lpSubKey.
// Host only: lpClass, the security attributes and REG_OPTION_VOLATILE
// are accepted and ignored.
LSTATUS WINAPI RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass, DWORD dwOptions,
                               REGSAM samDesired, const LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                               LPDWORD lpdwDisposition)
{
    (void)lpClass;
    (void)lpSecurityAttributes;
    return CreateKeyEx(hKey, lpSubKey, Reserved, dwOptions, samDesired, phkResult, lpdwDisposition);
}

// RegCreateKeyExW (advapi32)
// RegCreateKeyExA with a UTF-16 subkey.
LSTATUS WINAPI RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions,
                               REGSAM samDesired, const LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                               LPDWORD lpdwDisposition)
{
    (void)lpClass;
    (void)lpSecurityAttributes;
    return CreateKeyEx(hKey, lpSubKey, Reserved, dwOptions, samDesired, phkResult, lpdwDisposition);
}

// RegCloseKey (advapi32)
// Closes a handle from RegOpenKeyEx or RegCreateKeyEx; closing a
// predefined key succeeds and does nothing. ERROR_INVALID_HANDLE for a
// handle that is not open (including one closed before).
LSTATUS WINAPI RegCloseKey(HKEY hKey)
{
    const uintptr_t h = reinterpret_cast<uintptr_t>(hKey);
    if (h - reinterpret_cast<uintptr_t>(HKEY_CLASSES_ROOT) < 4)
        return ERROR_SUCCESS;
    std::lock_guard<std::mutex> hold(gKeysLock);
    return gKeys.erase(h) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

// RegQueryValueExA (advapi32)
// Reads value lpValueName (null or "": the default value) of hKey. With
// lpData null, *lpcbData receives the size; with a buffer of *lpcbData
// bytes that is too small, ERROR_MORE_DATA and the size in *lpcbData (the
// buffer's contents are then undefined). Strings come back as stored: the
// terminator only if the writer stored one. Fails with
// ERROR_FILE_NOT_FOUND (no such value), ERROR_ACCESS_DENIED (key opened
// without KEY_QUERY_VALUE), ERROR_INVALID_HANDLE, ERROR_KEY_DELETED or
// ERROR_INVALID_PARAMETER (lpReserved given, or lpData without lpcbData).
// String types are converted to the ANSI code page.
// Host only: the size reported for a string with lpData null is exact
// (Windows may report more for the A form).
LSTATUS WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                                LPDWORD lpcbData)
{
    return QueryImpl(hKey, Name(lpValueName), lpReserved, lpType, lpData, lpcbData, true);
}

// RegQueryValueExW (advapi32)
// RegQueryValueExA with a UTF-16 name; strings as stored (UTF-16LE).
LSTATUS WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                                LPDWORD lpcbData)
{
    return QueryImpl(hKey, Name(lpValueName), lpReserved, lpType, lpData, lpcbData, false);
}

// RegSetValueExA (advapi32)
// Stores cbData bytes of lpData as value lpValueName (null or "": the
// default value) of type dwType, replacing any value of that name. cbData
// of a string should count its terminator. Fails with ERROR_ACCESS_DENIED
// (key opened without KEY_SET_VALUE), ERROR_NOACCESS (lpData null with a
// size), ERROR_INVALID_HANDLE, ERROR_KEY_DELETED or
// ERROR_INVALID_PARAMETER (Reserved not 0). String types are converted
// from the ANSI code page.
LSTATUS WINAPI RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                              DWORD cbData)
{
    return SetImpl(hKey, Name(lpValueName), Reserved, dwType, lpData, cbData, true);
}

// RegSetValueExW (advapi32)
// RegSetValueExA with a UTF-16 name; data stored as given.
LSTATUS WINAPI RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                              DWORD cbData)
{
    return SetImpl(hKey, Name(lpValueName), Reserved, dwType, lpData, cbData, false);
}

// RegDeleteValueA (advapi32)
// Removes a value; ERROR_FILE_NOT_FOUND when absent, ERROR_ACCESS_DENIED
// without KEY_SET_VALUE, ERROR_INVALID_HANDLE, ERROR_KEY_DELETED.
LSTATUS WINAPI RegDeleteValueA(HKEY hKey, LPCSTR lpValueName)
{
    return DeleteValueImpl(hKey, Name(lpValueName));
}

// RegDeleteValueW (advapi32)
LSTATUS WINAPI RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName)
{
    return DeleteValueImpl(hKey, Name(lpValueName));
}

// RegDeleteKeyA (advapi32)
// Deletes the subkey lpSubKey of hKey with its values. A key that has
// subkeys is not deleted: ERROR_ACCESS_DENIED, as on Windows. Fails with
// ERROR_FILE_NOT_FOUND (no such key), ERROR_INVALID_PARAMETER (null
// subkey), ERROR_INVALID_HANDLE, ERROR_KEY_DELETED. Handles still open on
// the deleted key then fail with ERROR_KEY_DELETED.
LSTATUS WINAPI RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey)
{
    return DeleteKey(hKey, lpSubKey);
}

// RegDeleteKeyW (advapi32)
LSTATUS WINAPI RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey)
{
    return DeleteKey(hKey, lpSubKey);
}

// RegEnumKeyExA (advapi32)
// The name of subkey dwIndex (ascending, without regard to case).
// *lpcchName: room in characters including the terminator; receives the
// length without it. ERROR_MORE_DATA when the name does not fit,
// ERROR_NO_MORE_ITEMS past the last, ERROR_ACCESS_DENIED without
// KEY_ENUMERATE_SUB_KEYS.
// Host only: lpClass gets an empty class and lpftLastWriteTime is not
// written (no times are kept).
LSTATUS WINAPI RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                             LPSTR lpClass, LPDWORD lpcchClass, void* lpftLastWriteTime)
{
    (void)lpftLastWriteTime;
    return EnumKeyEx(hKey, dwIndex, lpName, lpcchName, lpReserved, lpClass, lpcchClass);
}

// RegEnumKeyExW (advapi32)
LSTATUS WINAPI RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                             LPWSTR lpClass, LPDWORD lpcchClass, void* lpftLastWriteTime)
{
    (void)lpftLastWriteTime;
    return EnumKeyEx(hKey, dwIndex, lpName, lpcchName, lpReserved, lpClass, lpcchClass);
}

// RegEnumValueA (advapi32)
// Name, type and data of value dwIndex (in the order the values were
// first set). Name as RegEnumKeyExA; data as RegQueryValueExA; a name that
// does not fit gives ERROR_MORE_DATA before any data is copied.
// ERROR_NO_MORE_ITEMS past the last.
LSTATUS WINAPI RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                             LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData)
{
    return EnumValue(hKey, dwIndex, lpValueName, lpcchValueName, lpReserved, lpType, lpData, lpcbData);
}

// RegEnumValueW (advapi32)
LSTATUS WINAPI RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                             LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData)
{
    return EnumValue(hKey, dwIndex, lpValueName, lpcchValueName, lpReserved, lpType, lpData, lpcbData);
}
