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
    uint32_t platformId = 2;  // VER_PLATFORM_WIN32_NT
    std::string servicePack = "Service Pack 1";  // szCSDVersion, UTF-8
    uint16_t servicePackMajor = 1;
    uint16_t servicePackMinor = 0;
    uint16_t suiteMask = 0x0100;  // VER_SUITE_SINGLEUSERTS
    uint8_t productType = 1;      // VER_NT_WORKSTATION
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
using MessageBoxResponder =
    std::function<int(const std::string& text, const std::string& caption, uint32_t type)>;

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
    // Everything OutputDebugString wrote since the last clear (UTF-8).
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
    std::vector<MessageBoxRecord> MessageBoxes() const;
    void ClearMessageBoxes();
    static int DefaultMessageBoxAnswer(uint32_t type);

    // --- OS version ---------------------------------------------------
    OsVersion GetOsVersion() const;
    void SetOsVersion(const OsVersion& version);

    // --- Shell folders ------------------------------------------------
    // The documents folder (CSIDL_PERSONAL). Default: Directory()/Documents,
    // so tests never touch the user's own folder.
    std::string DocumentsFolder() const;
    void SetDocumentsFolder(const std::string& path);
    // When set, SHGetSpecialFolderPath fails as it does for a folder that
    // cannot be resolved.
    void SetDocumentsFolderFails(bool fails);
    bool DocumentsFolderFails() const;

private:
    Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;
    struct State;
    State* fState;  // Owned; never freed (see Get).
};

}  // namespace ztm
