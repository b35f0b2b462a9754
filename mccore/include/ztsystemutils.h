// System information utilities of the core library (both builds, user
// mode): the Windows version class, the MME MIDI port-name clean-up, the
// millisecond clock and a module's path, version and version strings.
//
// All are free functions without state. A module is passed as its
// HMODULE, taken here as void* so that this header needs no <windows.h>;
// null stands for the process's executable.
//
// Threads: any thread.

#ifndef ZTSYSTEMUTILS_H
#define ZTSYSTEMUTILS_H

#include "ztstringex.h"
#include "zttypes.h"

// Windows version classes, ordered: a class of at least kZtOSVista means
// Windows Vista or later (kZtOSNewer counts as later).
enum : ZtUINT32 {
    kZtOSOlder = 1,  // Win32s; 9x below 4; NT below 3
    kZtOSNT3 = 2,
    kZtOSNT4 = 3,
    kZtOS95 = 4,      // 9x 4.0-4.9
    kZtOS98 = 5,      // 9x 4.10, build below 2222
    kZtOS98SE = 6,    // 9x 4.10, build 2222 or more
    kZtOSMe = 7,      // 9x 4.90
    kZtOS2000 = 8,    // NT 5.0
    kZtOSXP = 9,      // NT 5.1 or 5.2
    kZtOSXPSP1 = 10,  // NT 5.1 or 5.2, service pack 1 or later
    kZtOSXPSP2 = 11,  // NT 5.1 or 5.2, service pack 2 or later
    kZtOSVista = 12,  // NT 6.0
    kZtOSWin7 = 13,   // NT 6.1
    kZtOSNewer = 14,  // anything else: newer or unrecognised
};

// The version class of the running Windows. Writes the major and minor
// version and the build number to the out values that are given. For NT
// 5.1 and 5.2 the service pack comes from the registry value "CSDVersion"
// under HKEY_LOCAL_MACHINE "SYSTEM\CurrentControlSet\Control\Windows"
// (major level in the high byte); when it cannot be read the class is
// kZtOSXP.
ZtUINT32 GetOSVersion(ZtUINT32* major = nullptr, ZtUINT32* minor = nullptr, ZtUINT32* build = nullptr);

// Cleans an MME port name in place: "MIDI (3- Device In)" becomes the text
// in the first parentheses, "Device In"; then a leading "<digits>- " is
// removed ("2- Device MIDI" becomes "Device MIDI"). A null name is left.
void CleanMIDIPortName(char* name);

// Milliseconds of the system's multimedia timer; wraps after about 49.7
// days.
ZtUINT32 GetTimeMs();

// The module's file path (at most 260 units); empty when it cannot be had.
ZtStringEx GetModulePath(void* module);

// The module's product version as a ZtVersion word (major << 24, minor
// tens << 20, minor units << 16, build << 8, letter); 0 without usable
// version information. A module path that cannot be had raises the
// assertion report "GetModuleFileName() failed".
ZtUINT32 GetModuleVersion(void* module);

// The version-information value at key (e.g.
// u"\\StringFileInfo\\040904b0\\ProductName"); empty when absent, longer
// than 255 units, or when the module path cannot be had (then also the
// assertion report "GetModuleFileName() failed").
ZtStringEx GetVersionInfoString(void* module, const ZtWCHAR* key);

// Selector 0, 1, 2: the module's ProductName, LegalCopyright, CompanyName
// (block 040904b0); any other selector gives "" without reading the file.
ZtStringEx GetModuleVersionString(void* module, ZtUINT32 selector);

// Selector 0: the module's InternalName read as hexadecimal
// (ZtStringEx::HexToUInt); any other selector gives 0.
ZtUINT32 GetModuleInternalNumber(void* module, ZtUINT32 selector);

#endif  // ZTSYSTEMUTILS_H
