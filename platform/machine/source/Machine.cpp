// Machine.cpp (host only): the simulated machine's settings and records.
#include "ztmachine/Machine.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace ztm {

struct Machine::State {
    mutable std::mutex lock;
    std::string directory;  // Fixed at creation.
    // Guarded by lock:
    std::string debugOutput;
    bool debugEcho = false;
    bool debuggerPresent = false;
    uint32_t debugBreaks = 0;
    MessageBoxResponder responder;  // Empty: the default answer.
    std::vector<MessageBoxRecord> boxes;
    OsVersion version;
    std::string documents;  // Empty: Directory()/Documents.
    bool documentsFail = false;
};

namespace {

// mkdir -p; the machine directory is private to the user.
void MakeDirs(const std::string& path)
{
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos == path.size() || path[pos] == '/')
            mkdir(path.substr(0, pos).c_str(), 0700);
    }
}

std::string ChooseDirectory()
{
    if (const char* dir = getenv("ZT_MACHINE_DIR"); dir && *dir)
        return dir;
    if (const char* run = getenv("XDG_RUNTIME_DIR"); run && *run)
        return std::string(run) + "/zt-machine";
    return "/tmp/zt-machine-" + std::to_string(getuid());
}

}  // namespace

Machine::Machine() : fState(new State)
{
    fState->directory = ChooseDirectory();
    MakeDirs(fState->directory);
}

Machine& Machine::Get()
{
    static Machine* machine = new Machine;
    return *machine;
}

void Machine::Reset()
{
    std::lock_guard<std::mutex> hold(fState->lock);
    fState->debugOutput.clear();
    fState->debugEcho = false;
    fState->debuggerPresent = false;
    fState->debugBreaks = 0;
    fState->responder = nullptr;
    fState->boxes.clear();
    fState->version = OsVersion();
    fState->documents.clear();
    fState->documentsFail = false;
}

std::string Machine::Directory() const
{
    return fState->directory;
}

std::string Machine::DebugOutput() const
{
    std::lock_guard<std::mutex> hold(fState->lock);
    return fState->debugOutput;
}

void Machine::ClearDebugOutput()
{
    std::lock_guard<std::mutex> hold(fState->lock);
    fState->debugOutput.clear();
}

void Machine::AppendDebugOutput(const std::string& text)
{
    std::lock_guard<std::mutex> hold(fState->lock);
    fState->debugOutput += text;
    if (fState->debugEcho) {
        fputs(text.c_str(), stderr);
        fflush(stderr);
    }
}

void Machine::SetDebugOutputEcho(bool echo)
{
    std::lock_guard<std::mutex> hold(fState->lock);
    fState->debugEcho = echo;
}

bool Machine::IsDebugOutputEchoed() const
{
    std::lock_guard<std::mutex> hold(fState->lock);
    return fState->debugEcho;
}

bool Machine::IsDebuggerPresent() const
{
    std::lock_guard<std::mutex> hold(fState->lock);
    return fState->debuggerPresent;
}

void Machine::SetDebuggerPresent(bool present)
{
    std::lock_guard<std::mutex> hold(fState->lock);
    fState->debuggerPresent = present;
}

uint32_t Machine::DebugBreakCount() const
{
    std::lock_guard<std::mutex> hold(fState->lock);
    return fState->debugBreaks;
}

void Machine::RecordDebugBreak()
{
    std::lock_guard<std::mutex> hold(fState->lock);
    ++fState->debugBreaks;
}

void Machine::SetMessageBoxResponder(MessageBoxResponder responder)
{
    std::lock_guard<std::mutex> hold(fState->lock);
    fState->responder = std::move(responder);
}

void Machine::ResetMessageBoxResponder()
{
    SetMessageBoxResponder(nullptr);
}

int Machine::DefaultMessageBoxAnswer(uint32_t type)
{
    // Values of MB_TYPEMASK and the ID* answers, as winuser.h has them.
    switch (type & 0xF) {
    case 0: return 1;   // MB_OK: IDOK
    case 1: return 2;   // MB_OKCANCEL: IDCANCEL
    case 2: return 5;   // MB_ABORTRETRYIGNORE: IDIGNORE
    case 3: return 2;   // MB_YESNOCANCEL: IDCANCEL
    case 4: return 7;   // MB_YESNO: IDNO
    case 5: return 2;   // MB_RETRYCANCEL: IDCANCEL
    case 6: return 11;  // MB_CANCELTRYCONTINUE: IDCONTINUE
    default: return 5;  // IDIGNORE
    }
}

int Machine::ShowMessageBox(const std::string& text, const std::string& caption, uint32_t type)
{
    MessageBoxResponder responder;
    {
        std::lock_guard<std::mutex> hold(fState->lock);
        responder = fState->responder;
    }
    int answer;
    if (responder) {
        answer = responder(text, caption, type);
    } else {
        fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
        fflush(stderr);
        answer = DefaultMessageBoxAnswer(type);
    }
    std::lock_guard<std::mutex> hold(fState->lock);
    fState->boxes.push_back(MessageBoxRecord{text, caption, type, answer});
    return answer;
}

std::vector<MessageBoxRecord> Machine::MessageBoxes() const
{
    std::lock_guard<std::mutex> hold(fState->lock);
    return fState->boxes;
}

void Machine::ClearMessageBoxes()
{
    std::lock_guard<std::mutex> hold(fState->lock);
    fState->boxes.clear();
}

OsVersion Machine::GetOsVersion() const
{
    std::lock_guard<std::mutex> hold(fState->lock);
    return fState->version;
}

void Machine::SetOsVersion(const OsVersion& version)
{
    std::lock_guard<std::mutex> hold(fState->lock);
    fState->version = version;
}

std::string Machine::DocumentsFolder() const
{
    std::lock_guard<std::mutex> hold(fState->lock);
    if (!fState->documents.empty())
        return fState->documents;
    // A user's documents folder always exists on Windows: make the default one.
    const std::string folder = fState->directory + "/Documents";
    mkdir(folder.c_str(), 0700);
    return folder;
}

void Machine::SetDocumentsFolder(const std::string& path)
{
    std::lock_guard<std::mutex> hold(fState->lock);
    fState->documents = path;
}

void Machine::SetDocumentsFolderFails(bool fails)
{
    std::lock_guard<std::mutex> hold(fState->lock);
    fState->documentsFail = fails;
}

bool Machine::DocumentsFolderFails() const
{
    std::lock_guard<std::mutex> hold(fState->lock);
    return fState->documentsFail;
}

}  // namespace ztm
