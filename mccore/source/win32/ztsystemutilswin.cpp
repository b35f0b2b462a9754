// System utilities of the core library (Win32 caller, both builds): the
// Windows version class, the millisecond clock and module versions.

#include "ztsystemutils.h"

#include <windows.h>
#include <mmsystem.h>

#include <cstdlib>

#include "ztassert.h"

namespace {

// Query paths for VerQueryValueW, all under one fixed string-table block; GetModuleVersionString
// and GetModuleInternalNumber pick among them.
const ZtWCHAR kProductName[] = u"\\StringFileInfo\\040904b0\\ProductName";
const ZtWCHAR kLegalCopyright[] = u"\\StringFileInfo\\040904b0\\LegalCopyright";
const ZtWCHAR kCompanyName[] = u"\\StringFileInfo\\040904b0\\CompanyName";
const ZtWCHAR kInternalName[] = u"\\StringFileInfo\\040904b0\\InternalName";
const ZtWCHAR kPrivateBuild[] = u"\\StringFileInfo\\040904b0\\PrivateBuild";

// The service-pack level of NT 5.1 and 5.2 (major level in the high
// byte); false when it cannot be read.
bool ReadServicePackLevel(DWORD* level)
{
    HKEY key = nullptr;
    // Query access alone suffices; the key is closed before the result is checked, so every exit
    // after a successful open releases it.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Windows", 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS) {
        return false;
    }
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof(value);
    const LSTATUS status = RegQueryValueExA(key, "CSDVersion", nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size);
    RegCloseKey(key);
    // Anything but a 4-byte DWORD counts as unreadable, and Classify then falls back to plain XP.
    if (status != ERROR_SUCCESS || type != REG_DWORD || size != sizeof(value)) {
        return false;
    }
    *level = value;
    return true;
}

// Maps the reported platform, major and minor version to one of the kZtOS constants; unknown
// platforms and versions beyond the listed ones become kZtOSNewer.
ZtUINT32 Classify(const OSVERSIONINFOA& info)
{
    const DWORD major = info.dwMajorVersion;
    const DWORD minor = info.dwMinorVersion;
    switch (info.dwPlatformId) {
    case VER_PLATFORM_WIN32s:
        return kZtOSOlder;
    case VER_PLATFORM_WIN32_WINDOWS: {
        const DWORD build = info.dwBuildNumber & 0xFFFF;  // The high word holds the version.
        if (major < 4)
            return kZtOSOlder;
        if (major > 4)
            return kZtOSNewer;
        if (minor <= 9)
            return kZtOS95;
        if (minor == 10)
            return build < 2222 ? kZtOS98 : kZtOS98SE;
        if (minor == 90)
            return kZtOSMe;
        return kZtOSNewer;
    }
    case VER_PLATFORM_WIN32_NT:
        if (major < 3)
            return kZtOSOlder;
        if (major == 3)
            return kZtOSNT3;
        if (major == 4)
            return kZtOSNT4;
        if (major == 5) {
            if (minor == 0)
                return kZtOS2000;
            // 5.1 and 5.2 both count as XP and are split by service-pack level: 0x0100 gives SP1,
            // 0x0200 or above gives SP2, and an unreadable value gives plain XP.
            if (minor == 1 || minor == 2) {
                DWORD level = 0;
                if (!ReadServicePackLevel(&level))
                    return kZtOSXP;
                if (level >= 0x200)
                    return kZtOSXPSP2;
                if (level >= 0x100)
                    return kZtOSXPSP1;
                return kZtOSXP;
            }
            return kZtOSNewer;
        }
        if (major == 6) {
            if (minor == 0)
                return kZtOSVista;
            if (minor == 1)
                return kZtOSWin7;
        }
        return kZtOSNewer;
    default:
        return kZtOSNewer;
    }
}

// The module's path in path (MAX_PATH units); false when it cannot be had
// or would not fit (a cut path names another file).
bool ModuleFileName(void* module, WCHAR* path)
{
    const DWORD length = GetModuleFileNameW(static_cast<HMODULE>(module), path, MAX_PATH);
    // GetModuleFileNameW returns MAX_PATH when it had to cut the name, so only lengths strictly
    // below it are accepted.
    return length > 0 && length < MAX_PATH;
}

// A module's version information, loaded once for several queries.
class VersionBlock {
public:
    // fData stays null when the module has no version resource or loading fails, and every query
    // then returns nothing.
    explicit VersionBlock(const WCHAR* path)
    {
        DWORD handle = 0;
        const DWORD size = GetFileVersionInfoSizeW(path, &handle);
        if (size == 0) {
            return;
        }
        // Twice the reported size, as the system's own conversions of the
        // block may need room behind it.
        fData = malloc(size_t(size) * 2);
        if (fData && !GetFileVersionInfoW(path, handle, size * 2, fData)) {
            free(fData);
            fData = nullptr;
        }
    }
    ~VersionBlock() { free(fData); }
    VersionBlock(const VersionBlock&) = delete;
    VersionBlock& operator=(const VersionBlock&) = delete;

    bool IsLoaded() const { return fData != nullptr; }

    // The root query yields the fixed-size part; a missing or short block gives null, so callers
    // only read a complete VS_FIXEDFILEINFO.
    const VS_FIXEDFILEINFO* Fixed() const
    {
        LPVOID value = nullptr;
        UINT length = 0;
        if (!fData || !VerQueryValueW(fData, reinterpret_cast<LPCWSTR>(u"\\"), &value, &length) || !value ||
            length < sizeof(VS_FIXEDFILEINFO)) {
            return nullptr;
        }
        return static_cast<const VS_FIXEDFILEINFO*>(value);
    }

    // The value at key when it has 1 to 255 units, else "".
    ZtStringEx String(const ZtWCHAR* key) const
    {
        ZtStringEx result;
        LPVOID value = nullptr;
        UINT length = 0;
        if (fData && VerQueryValueW(fData, reinterpret_cast<LPCWSTR>(key), &value, &length) && value && length >= 1 &&
            length <= 255) {
            // The returned pointer lies inside fData, so the units are copied out before the block
            // can be freed.
            result.AssignN(static_cast<const ZtWCHAR*>(value), length);
        }
        return result;
    }

private:
    void* fData = nullptr;  // Owned; C heap.
};

}  // namespace

ZtUINT32 GetOSVersion(ZtUINT32* major, ZtUINT32* minor, ZtUINT32* build)
{
    OSVERSIONINFOA info = {};
    info.dwOSVersionInfoSize = sizeof(info);
    // If the version cannot be read, the outputs are left untouched and the result is kZtOSNewer.
    if (!GetVersionExA(&info)) {
        return kZtOSNewer;
    }
    if (major)
        *major = info.dwMajorVersion;
    if (minor)
        *minor = info.dwMinorVersion;
    if (build)
        *build = info.dwBuildNumber;
    return Classify(info);
}

ZtUINT32 GetTimeMs()
{
    // timeGetTime counts milliseconds since system start and wraps after about 49.7 days, so
    // callers should compare by difference.
    return timeGetTime();
}

ZtStringEx GetModulePath(void* module)
{
    WCHAR path[MAX_PATH];
    ZtStringEx result;
    if (ModuleFileName(module, path)) {
        result = reinterpret_cast<const ZtWCHAR*>(path);
    }
    return result;
}

ZtUINT32 GetModuleVersion(void* module)
{
    WCHAR path[MAX_PATH];
    if (!ModuleFileName(module, path)) {
        ZT_REPORT("0", "GetModuleFileName() failed");
        return 0;
    }
    const VersionBlock block(path);
    const VS_FIXEDFILEINFO* fixed = block.Fixed();
    if (!fixed) {
        return 0;
    }
    const ZtUINT32 a = HIWORD(fixed->dwProductVersionMS) & 0xFF;
    const ZtUINT32 b = fixed->dwProductVersionMS & 0xFF;
    const ZtUINT32 c = HIWORD(fixed->dwProductVersionLS) & 0xFF;
    const ZtUINT32 d = fixed->dwProductVersionLS & 0xFF;

    ZtUINT32 tens;
    ZtUINT32 units;
    ZtUINT32 buildNumber;
    ZtUINT32 letter = 0;
    const ZtStringEx product = block.String(kProductName);
    const bool earlyPellarin =
        !product.IsEmpty() && product == "Pellarin" && ((a << 24) | (b << 16) | (c << 8) | d) < 0x02000200u;
    if (earlyPellarin) {
        // These modules stored the minor digits and the build one field on.
        tens = b & 0x0F;
        units = c & 0x0F;
        buildNumber = d;
        const ZtStringEx privateBuild = block.String(kPrivateBuild);
        if (!privateBuild.IsEmpty()) {
            ZtWCHAR first = privateBuild.GetCharAt(0);
            if (first >= u'A' && first <= u'Z')
                first = ZtWCHAR(first + 32);
            letter = first & 0xFF;
        }
    } else {
        tens = (b / 10) & 0x0F;  // A minor above 159 must not spill into the major.
        units = b % 10;
        buildNumber = c;
        // d modulo 26 picks the letter: 1 gives 'a' (0x61), 25 gives 'y', and 0 or 26 give no
        // letter.
        const ZtUINT32 n = d % 26;
        letter = n ? 0x60 + n : 0;
    }
    return (a << 24) | (tens << 20) | (units << 16) | (buildNumber << 8) | letter;
}

ZtStringEx GetVersionInfoString(void* module, const ZtWCHAR* key)
{
    WCHAR path[MAX_PATH];
    if (!ModuleFileName(module, path)) {
        ZT_REPORT("0", "GetModuleFileName() failed");
        return ZtStringEx();
    }
    if (!key) {
        return ZtStringEx();
    }
    const VersionBlock block(path);
    return block.String(key);
}

ZtStringEx GetModuleVersionString(void* module, ZtUINT32 selector)
{
    switch (selector) {
    case 0:
        return GetVersionInfoString(module, kProductName);
    case 1:
        return GetVersionInfoString(module, kLegalCopyright);
    case 2:
        return GetVersionInfoString(module, kCompanyName);
    default:
        return ZtStringEx();
    }
}

ZtUINT32 GetModuleInternalNumber(void* module, ZtUINT32 selector)
{
    if (selector != 0) {
        return 0;
    }
    // The InternalName resource string is parsed as hexadecimal; selector 0 is the only defined
    // one, and any other gives 0.
    return GetVersionInfoString(module, kInternalName).HexToUInt();
}
