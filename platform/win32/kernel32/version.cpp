// version.cpp (host only): the OS version, as the simulated machine sets it.
#include "kernel32_private.h"

#include <ztmachine/Machine.h>

#include <cstring>

namespace {

// Fills the fields OSVERSIONINFO and OSVERSIONINFOEX share, and the EX
// tail when the caller's size says it is there.
template <class Info, class InfoEx, class Char>
BOOL FillVersion(Info* info, const std::basic_string<Char>& csd)
{
    if (!info) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    const DWORD size = info->dwOSVersionInfoSize;
    if (size != sizeof(Info) && size != sizeof(InfoEx)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    const ztm::OsVersion v = ztm::Machine::Get().GetOsVersion();
    info->dwMajorVersion = v.major;
    info->dwMinorVersion = v.minor;
    info->dwBuildNumber = v.build;
    info->dwPlatformId = v.platformId;
    const size_t n = std::min(csd.size(), size_t(127));
    std::memcpy(info->szCSDVersion, csd.data(), n * sizeof(Char));
    std::memset(info->szCSDVersion + n, 0, (128 - n) * sizeof(Char));
    if (size == sizeof(InfoEx)) {
        auto* ex = reinterpret_cast<InfoEx*>(info);
        ex->wServicePackMajor = v.servicePackMajor;
        ex->wServicePackMinor = v.servicePackMinor;
        ex->wSuiteMask = v.suiteMask;
        ex->wProductType = v.productType;
        ex->wReserved = 0;
    }
    return TRUE;
}

}  // namespace

// GetVersionExA (kernel32)
// Fills an OSVERSIONINFOA or OSVERSIONINFOEXA, whichever
// dwOSVersionInfoSize names, with the OS version. Fails with FALSE and
// ERROR_INSUFFICIENT_BUFFER when dwOSVersionInfoSize is neither size.
// Host only: answers the machine's version (default 6.1 build 7601,
// "Service Pack 1", NT workstation); no manifest-based version lie.
// A null pointer fails with ERROR_NOACCESS (Windows faults).
BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA lpVersionInformation)
{
    const std::string csd = ztm::Machine::Get().GetOsVersion().servicePack;
    return FillVersion<OSVERSIONINFOA, OSVERSIONINFOEXA, char>(lpVersionInformation, csd);
}

// GetVersionExW (kernel32)
// GetVersionExA with a UTF-16 szCSDVersion.
BOOL WINAPI GetVersionExW(LPOSVERSIONINFOW lpVersionInformation)
{
    const std::u16string csd = ztw::ToUtf16(ztm::Machine::Get().GetOsVersion().servicePack);
    return FillVersion<OSVERSIONINFOW, OSVERSIONINFOEXW, char16_t>(lpVersionInformation, csd);
}

// GetVersion (kernel32)
// Returns the version packed as Windows packs it: major in the low byte,
// minor in the next, the build in the high word; bit 31 clear on NT.
DWORD WINAPI GetVersion(void)
{
    const ztm::OsVersion v = ztm::Machine::Get().GetOsVersion();
    DWORD packed = (v.major & 0xFF) | ((v.minor & 0xFF) << 8) | ((v.build & 0x7FFF) << 16);
    if (v.platformId != VER_PLATFORM_WIN32_NT)
        packed |= 0x80000000u;
    return packed;
}
