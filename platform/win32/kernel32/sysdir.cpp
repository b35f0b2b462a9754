// sysdir.cpp (host only): kernel32's Windows directory, the machine's
// (ztm::WindowsDirectory(), "C:\Windows"): driver files are looked up
// under it in the machine's version-resource table, not on the disk.
#include "kernel32_private.h"

#include <cstring>

#include "ztmachine/DeviceTree.h"

// GetWindowsDirectoryA (kernel32)
// Copies the Windows directory (no trailing backslash) and returns its
// length without the terminator; when uSize is too small, copies nothing
// and returns the size needed with the terminator, as Windows does.
UINT WINAPI GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize)
{
    const char* dir = ztm::WindowsDirectory();
    const UINT length = UINT(strlen(dir));
    if (!lpBuffer || uSize <= length)
        return length + 1;
    memcpy(lpBuffer, dir, length + 1);
    return length;
}

// GetWindowsDirectoryW (kernel32)
// As GetWindowsDirectoryA, in UTF-16 characters.
UINT WINAPI GetWindowsDirectoryW(LPWSTR lpBuffer, UINT uSize)
{
    const std::u16string dir = ztw::ToUtf16(ztm::WindowsDirectory());
    const UINT length = UINT(dir.size());
    if (!lpBuffer || uSize <= length)
        return length + 1;
    memcpy(lpBuffer, dir.c_str(), (length + 1) * sizeof(char16_t));
    return length;
}
