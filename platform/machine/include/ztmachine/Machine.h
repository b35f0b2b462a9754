// ztmachine/Machine.h (host only): the simulated machine the platform
// layer runs against, and its control API for tests and the demo.
//
// One machine per process: platform_machine is a shared object that every
// platform library links, so whichever reaches it first creates it.
// Product code never includes this header; the platform stand-ins read the
// machine's settings, tests and simulated peers change them.
//
// Threads: every member may be called from any thread; one internal lock
// guards the settings and records. The message-box responder is called
// without that lock held (it may block, or show boxes itself).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ztm {

// The NT version GetVersionEx answers.
struct OsVersion {
    uint32_t major = 6;
    uint32_t minor = 1;
    uint32_t build = 7601;
    uint32_t platformId = 2;                     // VER_PLATFORM_WIN32_NT
    std::string servicePack = "Service Pack 1";  // szCSDVersion, UTF-8
    uint16_t servicePackMajor = 1;
    uint16_t servicePackMinor = 0;
    uint16_t suiteMask = 0x0100;  // VER_SUITE_SINGLEUSERTS
    uint8_t productType = 1;      // VER_NT_WORKSTATION
};

// The version of the running kernel, as RtlGetVersion reports it to
// drivers. Separate from OsVersion: GetVersionEx may tell a process an
// older version than the one running (Windows answers a program that does
// not declare itself compatible with a newer system that way), while the
// kernel always reports itself. Default: Windows 10 (10.0.19045).
struct KernelVersion {
    uint32_t major = 10;
    uint32_t minor = 0;
    uint32_t build = 19045;
};

// One registry value: a REG_* type and its bytes as Windows stores them
// (strings as UTF-16LE units, normally with their terminator).
struct RegistryValue {
    uint32_t type = 0;
    std::vector<uint8_t> data;
};

// One string of a version resource: block is the language and code page
// in hex ("040904b0"), name the value's name ("ProductName"), value UTF-8.
struct VersionString {
    std::string block;
    std::string name;
    std::string value;
};

// A module file's version resource: the VS_FIXEDFILEINFO fields that vary
// and the string tables. \VarFileInfo\Translation lists each block once.
struct ModuleVersionInfo {
    uint32_t fileVersionMS = 0;
    uint32_t fileVersionLS = 0;
    uint32_t productVersionMS = 0;
    uint32_t productVersionLS = 0;
    uint32_t fileFlagsMask = 0x3F;
    uint32_t fileFlags = 0;
    uint32_t fileOS = 0x00040004;  // VOS_NT_WINDOWS32
    uint32_t fileType = 2;         // VFT_DLL
    uint32_t fileSubtype = 0;
    std::vector<VersionString> strings;
};

// One write to the console (WriteConsole): the text (UTF-8) and the text
// attribute it was written in (FOREGROUND_* bits).
struct ConsoleWriteRecord {
    std::string text;
    uint16_t attribute = 7;
};

// One MessageBox call as the machine saw it. Text and caption are UTF-8.
struct MessageBoxRecord {
    std::string text;
    std::string caption;
    uint32_t type = 0;  // MB_* flags
    int answer = 0;     // ID* value returned to the caller
};

// Answers a MessageBox: text, caption (UTF-8), MB_* type; returns the ID*
// value MessageBox returns.
using MessageBoxResponder = std::function<int(const std::string& text, const std::string& caption, uint32_t type)>;

class Machine {
public:
    // The process's machine. Never destroyed, so threads still running at
    // exit may use it.
    static Machine& Get();

    // Restores every default below and clears every record. A test
    // fixture calls it in SetUp and TearDown.
    void Reset();

    // The directory holding this machine's shared state (named objects
    // that span processes, the default documents folder). $ZT_MACHINE_DIR
    // when set, else $XDG_RUNTIME_DIR/zt-machine, else /tmp/zt-machine-<uid>.
    // Created on first use. Not changed by Reset.
    std::string Directory() const;

    // --- Debugger -----------------------------------------------------
    // What OutputDebugString wrote since the last clear (UTF-8): the most
    // recent kDebugOutputLimit bytes, older text dropped from the front, so
    // a process that writes for ever uses bounded memory.
    static constexpr size_t kDebugOutputLimit = 1 << 20;
    std::string DebugOutput() const;
    void ClearDebugOutput();
    void AppendDebugOutput(const std::string& text);  // Called by kernel32.
    // Also copies debugger output to stderr (default off).
    void SetDebugOutputEcho(bool echo);
    bool IsDebugOutputEchoed() const;

    bool IsDebuggerPresent() const;  // Default false.
    void SetDebuggerPresent(bool present);
    uint32_t DebugBreakCount() const;  // DebugBreak calls since Reset.
    void RecordDebugBreak();           // Called by kernel32.

    // --- Message boxes ------------------------------------------------
    // Sets who answers MessageBox. An empty function restores the default:
    // write "caption: text" to stderr and answer IDOK for an MB_OK box,
    // IDIGNORE when the box has an Ignore button, else its dismissive
    // button (IDCANCEL, IDNO or IDCONTINUE), so no box ever waits.
    void SetMessageBoxResponder(MessageBoxResponder responder);
    void ResetMessageBoxResponder();
    // Shows a box: asks the responder and records the call. Called by
    // user32 (and usable by peers).
    int ShowMessageBox(const std::string& text, const std::string& caption, uint32_t type);
    // The most recent kMessageBoxesKept boxes, oldest first.
    static constexpr size_t kMessageBoxesKept = 256;
    std::vector<MessageBoxRecord> MessageBoxes() const;
    void ClearMessageBoxes();
    static int DefaultMessageBoxAnswer(uint32_t type);

    // --- OS version ---------------------------------------------------
    OsVersion GetOsVersion() const;
    void SetOsVersion(const OsVersion& version);
    // Whether the system is a 64-bit Windows (default false): a 32-bit
    // process then runs under WOW64, as IsWow64Process reports.
    bool Is64BitOs() const;
    void SetIs64BitOs(bool is64Bit);
    // The kernel's own version (RtlGetVersion); Reset restores 10.0.
    KernelVersion GetKernelVersion() const;
    void SetKernelVersion(const KernelVersion& version);

    // --- Exports of the system's modules --------------------------------
    // Makes GetProcAddress find no function name in module ("kernel32",
    // any case, ".dll" optional), as on an older Windows that lacks it;
    // missing false restores it. Every export is present by default.
    void SetExportMissing(const std::string& module, const std::string& name, bool missing);
    bool IsExportMissing(const std::string& module, const std::string& name) const;

    // --- Threads ------------------------------------------------------
    // The next count thread creations (CreateThread, _beginthreadex) fail
    // as they do when the system can make no more threads; 0 turns it off.
    void FailThreadCreation(uint32_t count);
    // Used by kernel32: true (and one failure used up) when this creation
    // is to fail.
    bool TakeThreadCreationFailure();
    // While held, a new thread (CreateThread, _beginthreadex) waits before
    // its start routine until released, as a busy system may start it
    // late; the creator does not see it. Reset releases them.
    void HoldNewThreads(bool hold);
    // Used by kernel32 on each new thread before its start routine.
    void WaitWhileThreadsHeld();

    // --- Shell folders ------------------------------------------------
    // The documents folder (CSIDL_PERSONAL). Default: Directory()/Documents,
    // so tests never touch the user's own folder.
    std::string DocumentsFolder() const;
    void SetDocumentsFolder(const std::string& path);
    // The user's temporary folder (GetTempPath), as a user's TMP setting
    // chooses it; made on first use. Default: Directory()/Temp. Test
    // programs that run side by side on one machine directory give each
    // process its own, so their temporary files never meet.
    std::string TempFolder() const;
    void SetTempFolder(const std::string& path);
    // When set, SHGetSpecialFolderPath fails as it does for a folder that
    // cannot be resolved.
    void SetDocumentsFolderFails(bool fails);
    bool DocumentsFolderFails() const;

    // --- Registry -----------------------------------------------------
    // The tree advapi32's Reg* calls read and write. A path is a root and
    // subkey names joined by backslashes, e.g.
    // "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Windows";
    // the roots are HKEY_CLASSES_ROOT, HKEY_CURRENT_USER,
    // HKEY_LOCAL_MACHINE and HKEY_USERS (or HKCR, HKCU, HKLM, HKU). Key and
    // value names compare without regard to ASCII case and keep the case
    // they were created with; the value name "" is the key's default value.
    // Reset empties every root. Calls with a path under no root fail.
    bool RegistryCreateKey(const std::string& path);  // Missing parents too.
    bool RegistryKeyExists(const std::string& path) const;
    // Deletes the key with its whole subtree; false when absent or a root.
    bool RegistryDeleteKey(const std::string& path);
    // Creates the key when missing. false only for a path under no root.
    bool RegistrySetValue(const std::string& path, const std::string& name, const RegistryValue& value);
    // REG_SZ (or type) of the UTF-8 text, stored as UTF-16LE with its
    // terminator, as Windows stores it.
    bool RegistrySetString(const std::string& path, const std::string& name, const std::string& text,
                           uint32_t type = 1);
    bool RegistrySetDword(const std::string& path, const std::string& name, uint32_t value);
    bool RegistryGetValue(const std::string& path, const std::string& name, RegistryValue* value) const;
    bool RegistryDeleteValue(const std::string& path, const std::string& name);
    // Subkey names in ascending case-insensitive order (as Windows
    // enumerates them); value names in the order they were first set.
    // Empty for a missing key.
    std::vector<std::string> RegistrySubkeys(const std::string& path) const;
    std::vector<std::string> RegistryValueNames(const std::string& path) const;

    // --- Code pages ---------------------------------------------------
    // The ANSI code page (CP_ACP, GetACP). Default 1252; kernel32 converts
    // 1252, 28591 (ISO 8859-1) and 65001 (UTF-8).
    uint32_t AnsiCodePage() const;
    void SetAnsiCodePage(uint32_t codePage);

    // --- Version resources --------------------------------------------
    // The version resource of the module file at path (as GetModuleFileName
    // gives it), which GetFileVersionInfo and VerQueryValue read. Reset
    // forgets every entry; a file without one has no version resource.
    void SetModuleVersionInfo(const std::string& path, const ModuleVersionInfo& info);
    bool GetModuleVersionInfo(const std::string& path, ModuleVersionInfo* info) const;
    void RemoveModuleVersionInfo(const std::string& path);

    // --- Console ------------------------------------------------------
    // Whether the process has a console (AllocConsole, FreeConsole).
    // Default false: a test process starts without one, as a GUI process.
    bool HasConsole() const;
    void SetHasConsole(bool has);
    // The attribute SetConsoleTextAttribute set last (default 7, grey).
    uint16_t ConsoleAttribute() const;
    void SetConsoleAttribute(uint16_t attribute);
    // Console writes since Reset or the last clear, each with the
    // attribute current when it was made. Also copied to stderr when the
    // echo is on (default off).
    void AppendConsoleWrite(const std::string& text);  // Called by kernel32.
    std::vector<ConsoleWriteRecord> ConsoleWrites() const;
    void ClearConsoleWrites();
    void SetConsoleEcho(bool echo);

private:
    Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;
    struct State;
    State* fState;  // Owned; never freed (see Get).
};

}  // namespace ztm
