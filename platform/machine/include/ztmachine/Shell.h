// ztmachine/Shell.h (host only): the shell side of the simulated machine:
// the programs the process starts, what it asks the shell to open, the DDE
// servers it may talk to and the control-panel modules of the system
// folder. The stand-ins (CreateProcess, ShellExecute, FindExecutable,
// SHChangeNotify, the DDE client calls, LoadLibrary of a system module)
// record their calls here; tests install servers and modules and read the
// records.
//
// No program ever runs: a started process ends at once with exit code 0.
// Paths are those the product passes (POSIX paths on the host, or the
// machine's Windows paths under WindowsDirectory()).
//
// Threads: every member may be called from any thread; one internal lock
// guards the records. DDE servers are called without that lock held.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace ztm {

// One CreateProcess call (UTF-8 texts; an absent argument is empty).
struct ProcessLaunchRecord {
    std::string applicationName;
    std::string commandLine;
    std::string currentDirectory;
    bool inheritHandles = false;
    uint32_t creationFlags = 0;
    bool started = false;  // false: the creation failed (SetProcessCreationError).
};

// One ShellExecute call and the result the shell gave.
struct ShellExecuteRecord {
    std::string verb;  // Empty for the default verb.
    std::string file;
    std::string parameters;
    std::string directory;
    int show = 0;
    uintptr_t result = 0;
};

// One DDE conversation the client tried to open: the names it asked for,
// whether a server accepted, and every XTYP_EXECUTE command it sent.
struct DdeConversationRecord {
    std::string service;
    std::string topic;
    bool connected = false;
    std::vector<std::string> executes;  // UTF-8
};

// A DDE server: answers one execute command (UTF-8); true accepts it
// (DDE_FACK), false refuses it (the client sees DMLERR_NOTPROCESSED).
using DdeExecuteHandler = std::function<bool(const std::string& command)>;

// An exported function of a simulated system module, any signature.
using ModuleFunction = void (*)();

class Shell {
public:
    static Shell& Get();
    // Forgets records, servers, modules and injected results.
    void Reset();

    // --- Processes ------------------------------------------------------
    void RecordLaunch(const ProcessLaunchRecord& record);
    std::vector<ProcessLaunchRecord> Launches() const;
    // The Win32 error the next process creations fail with (0: they start).
    void SetProcessCreationError(uint32_t error);
    uint32_t ProcessCreationError() const;

    // --- ShellExecute ---------------------------------------------------
    void RecordShellExecute(const ShellExecuteRecord& record);
    std::vector<ShellExecuteRecord> ShellExecutes() const;
    // Makes every following ShellExecute answer result (0: decide from the
    // file and the registry, the default).
    void SetShellExecuteResult(uintptr_t result);
    uintptr_t ShellExecuteResult() const;

    // --- Association changes (SHChangeNotify SHCNE_ASSOCCHANGED) ----------
    void RecordAssociationChange();
    uint32_t AssociationChanges() const;

    // --- DDE ------------------------------------------------------------
    // A server for service and topic (ASCII case-insensitive, as DDE
    // compares names); none is installed, as on a system where no program
    // serves DDE. An empty handler removes it.
    void InstallDdeServer(const std::string& service, const std::string& topic, DdeExecuteHandler handler);
    bool HasDdeServer(const std::string& service, const std::string& topic) const;
    // Index of the new conversation record.
    size_t RecordDdeConnect(const std::string& service, const std::string& topic, bool connected);
    // Passes command to the server of conversation index (recorded); false
    // when it refuses or there is none.
    bool DdeExecute(size_t conversation, const std::string& command);
    std::vector<DdeConversationRecord> DdeConversations() const;

    // --- System modules (control panels) --------------------------------
    // A module file in the system folder (name like "inetcpl.cpl",
    // ASCII case-insensitive) with its exports.
    void InstallSystemModule(const std::string& fileName, const std::map<std::string, ModuleFunction>& exports);
    // The installed module's file name for a LoadLibrary name: the system
    // folder's full path of it, or its bare name (Windows finds a bare
    // name in the system folder too); empty when none.
    std::string FindSystemModule(const std::string& name) const;
    // The export of an installed module; null when absent.
    ModuleFunction SystemModuleExport(const std::string& fileName, const std::string& function) const;
    // Every name LoadLibrary was given, as given (UTF-8), and the modules
    // unloaded (FreeLibrary) since.
    void RecordLoad(const std::string& name);
    void RecordUnload(const std::string& fileName);
    std::vector<std::string> Loads() const;
    std::vector<std::string> Unloads() const;

private:
    Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;
    struct State;
    State* fState;  // Owned; never freed (as Machine).
};

// The system folder GetSystemDirectory answers: WindowsDirectory() +
// "\system32".
std::string SystemDirectory();

}  // namespace ztm
