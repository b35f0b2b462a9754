// Shell.cpp (host only): the shell side of the simulated machine.
#include "ztmachine/Shell.h"

#include "AsciiText.h"
#include "ztmachine/DeviceTree.h"

#include <mutex>

namespace ztm {

namespace {

// One handler per service and topic pair, both matched ignoring case.
struct DdeServer {
    std::string service;
    std::string topic;
    DdeExecuteHandler handler;
};

struct SystemModule {
    std::string fileName;
    // Uses the default std::map order, so export lookups are case-sensitive while file names are
    // not.
    std::map<std::string, ModuleFunction> exports;
};

bool SameNoCase(const std::string& a, const std::string& b)
{
    // Builds lowered copies of both strings on each call.
    return Lower(a) == Lower(b);
}

}  // namespace

struct Shell::State {
    // Mutable so the const readers can lock it. Every field below is read and written only under
    // it.
    mutable std::mutex lock;
    std::vector<ProcessLaunchRecord> launches;
    uint32_t processError = 0;
    std::vector<ShellExecuteRecord> shellExecutes;
    uintptr_t shellResult = 0;
    uint32_t associationChanges = 0;
    std::vector<DdeServer> servers;
    std::vector<DdeConversationRecord> conversations;
    std::vector<SystemModule> modules;
    std::vector<std::string> loads;
    std::vector<std::string> unloads;
};

Shell::Shell() : fState(new State) {}

Shell& Shell::Get()
{
    // Never deleted, so the same instance is returned until the process ends.
    static Shell* shell = new Shell;
    return *shell;
}

void Shell::Reset()
{
    std::lock_guard<std::mutex> hold(fState->lock);
    State& s = *fState;
    // Restores every field to its initial value, including the installed DDE servers and system
    // modules, so those must be installed again after a reset.
    s.launches.clear();
    s.processError = 0;
    s.shellExecutes.clear();
    s.shellResult = 0;
    s.associationChanges = 0;
    s.servers.clear();
    s.conversations.clear();
    s.modules.clear();
    s.loads.clear();
    s.unloads.clear();
}

void Shell::RecordLaunch(const ProcessLaunchRecord& record)
{
    std::lock_guard<std::mutex> hold(fState->lock);
    fState->launches.push_back(record);
}

std::vector<ProcessLaunchRecord> Shell::Launches() const
{
    std::lock_guard<std::mutex> hold(fState->lock);
    // Returns a copy, a snapshot that later recordings do not change.
    return fState->launches;
}

void Shell::SetProcessCreationError(uint32_t error)
{
    std::lock_guard<std::mutex> hold(fState->lock);
    fState->processError = error;
}

uint32_t Shell::ProcessCreationError() const
{
    std::lock_guard<std::mutex> hold(fState->lock);
    return fState->processError;
}

void Shell::RecordShellExecute(const ShellExecuteRecord& record)
{
    std::lock_guard<std::mutex> hold(fState->lock);
    fState->shellExecutes.push_back(record);
}

std::vector<ShellExecuteRecord> Shell::ShellExecutes() const
{
    std::lock_guard<std::mutex> hold(fState->lock);
    return fState->shellExecutes;
}

void Shell::SetShellExecuteResult(uintptr_t result)
{
    std::lock_guard<std::mutex> hold(fState->lock);
    fState->shellResult = result;
}

uintptr_t Shell::ShellExecuteResult() const
{
    std::lock_guard<std::mutex> hold(fState->lock);
    return fState->shellResult;
}

void Shell::RecordAssociationChange()
{
    std::lock_guard<std::mutex> hold(fState->lock);
    // Counts calls only; it is cleared to zero only by Reset.
    ++fState->associationChanges;
}

uint32_t Shell::AssociationChanges() const
{
    std::lock_guard<std::mutex> hold(fState->lock);
    return fState->associationChanges;
}

void Shell::InstallDdeServer(const std::string& service, const std::string& topic, DdeExecuteHandler handler)
{
    std::lock_guard<std::mutex> hold(fState->lock);
    auto& servers = fState->servers;
    // Every install first removes the matching pair, so at most one server per pair exists. An
    // empty handler therefore just uninstalls, e.g. InstallDdeServer(s, t, nullptr) erases the
    // server for s and t.
    for (auto it = servers.begin(); it != servers.end(); ++it) {
        if (SameNoCase(it->service, service) && SameNoCase(it->topic, topic)) {
            servers.erase(it);
            break;
        }
    }
    if (handler)
        servers.push_back(DdeServer{service, topic, std::move(handler)});
}

bool Shell::HasDdeServer(const std::string& service, const std::string& topic) const
{
    std::lock_guard<std::mutex> hold(fState->lock);
    for (const DdeServer& server : fState->servers) {
        if (SameNoCase(server.service, service) && SameNoCase(server.topic, topic))
            return true;
    }
    return false;
}

size_t Shell::RecordDdeConnect(const std::string& service, const std::string& topic, bool connected)
{
    std::lock_guard<std::mutex> hold(fState->lock);
    DdeConversationRecord record;
    record.service = service;
    record.topic = topic;
    record.connected = connected;
    // Recorded even when connected is false.
    fState->conversations.push_back(record);
    // The returned index is the conversation handle that DdeExecute takes. Records are removed
    // only by Reset, so an index stays valid until then.
    return fState->conversations.size() - 1;
}

bool Shell::DdeExecute(size_t conversation, const std::string& command)
{
    DdeExecuteHandler handler;
    {
        std::lock_guard<std::mutex> hold(fState->lock);
        if (conversation >= fState->conversations.size())
            return false;
        DdeConversationRecord& record = fState->conversations[conversation];
        // The command is recorded even when no server answers or the handler fails.
        record.executes.push_back(command);
        for (const DdeServer& server : fState->servers) {
            if (SameNoCase(server.service, record.service) && SameNoCase(server.topic, record.topic))
                handler = server.handler;
        }
    }
    // The handler is copied and called after the lock is released, so it may call back into Shell.
    // Returns false when no server matches the recorded pair.
    return handler && handler(command);
}

std::vector<DdeConversationRecord> Shell::DdeConversations() const
{
    std::lock_guard<std::mutex> hold(fState->lock);
    return fState->conversations;
}

void Shell::InstallSystemModule(const std::string& fileName, const std::map<std::string, ModuleFunction>& exports)
{
    std::lock_guard<std::mutex> hold(fState->lock);
    for (SystemModule& module : fState->modules) {
        if (SameNoCase(module.fileName, fileName)) {
            // An existing module keeps its first file name spelling and gets the new exports
            // wholesale.
            module.exports = exports;
            return;
        }
    }
    fState->modules.push_back(SystemModule{fileName, exports});
}

std::string Shell::FindSystemModule(const std::string& name) const
{
    const std::string folder = SystemDirectory() + "\\";
    std::string file = name;
    // Strips the system folder case-insensitively, e.g. SystemDirectory() + "\\a.dll" becomes
    // "a.dll". A name without a separator or colon is searched as it stands.
    if (Lower(name.substr(0, folder.size())) == Lower(folder))
        file = name.substr(folder.size());
    else if (name.find_first_of("\\/:") != std::string::npos)
        return std::string();  // A path outside the system folder.
    std::lock_guard<std::mutex> hold(fState->lock);
    for (const SystemModule& module : fState->modules) {
        if (SameNoCase(module.fileName, file))
            return module.fileName;
    }
    return std::string();
}

ModuleFunction Shell::SystemModuleExport(const std::string& fileName, const std::string& function) const
{
    std::lock_guard<std::mutex> hold(fState->lock);
    for (const SystemModule& module : fState->modules) {
        if (SameNoCase(module.fileName, fileName)) {
            auto it = module.exports.find(function);  // Export names match case-sensitively.
            // Yields null when either the module or the export is missing.
            return it == module.exports.end() ? nullptr : it->second;
        }
    }
    return nullptr;
}

void Shell::RecordLoad(const std::string& name)
{
    std::lock_guard<std::mutex> hold(fState->lock);
    fState->loads.push_back(name);
}

void Shell::RecordUnload(const std::string& fileName)
{
    std::lock_guard<std::mutex> hold(fState->lock);
    fState->unloads.push_back(fileName);
}

std::vector<std::string> Shell::Loads() const
{
    std::lock_guard<std::mutex> hold(fState->lock);
    return fState->loads;
}

std::vector<std::string> Shell::Unloads() const
{
    std::lock_guard<std::mutex> hold(fState->lock);
    return fState->unloads;
}

std::string SystemDirectory()
{
    // Builds the folder from WindowsDirectory() plus "\\system32"; FindSystemModule strips this
    // prefix.
    return std::string(WindowsDirectory()) + "\\system32";
}

}  // namespace ztm
