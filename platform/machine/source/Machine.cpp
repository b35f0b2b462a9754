// Machine.cpp (host only): the simulated machine's settings and records.
#include "ztmachine/Machine.h"
#include "ztmachine/midi/MidiPorts.h"

#include "RegistryTree.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace ztm {

// One lock guards every field except directory, which is set in the constructor and only read
// afterwards, so Directory() reads it without locking.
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
    KernelVersion kernelVersion;
    bool is64BitOs = false;
    std::set<std::string> missingExports;  // "module!name", lower-case module without ".dll".
    std::string documents;                 // Empty: Directory()/Documents.
    bool documentsFail = false;
    std::string temp;  // Empty: Directory()/Temp.
    uint32_t threadFailures = 0;
    bool threadsHeld = false;
    // Woken whenever threadsHeld is cleared, by HoldNewThreads(false) or by Reset.
    std::condition_variable threadsReleased;
    RegistryTree registry;
    uint32_t ansiCodePage = 1252;
    // Keys are paths compared exactly, with case and separators included.
    std::map<std::string, ModuleVersionInfo> versionInfo;  // By module path.
    bool hasConsole = false;
    uint16_t consoleAttribute = 7;
    std::vector<ConsoleWriteRecord> consoleWrites;
    bool consoleEcho = false;
};

namespace {

// mkdir -p; the machine directory is private to the user.
void MakeDirs(const std::string& path)
{
    // Calls mkdir on each prefix that ends before a '/' and then on the whole path, so "/tmp/a/b"
    // makes "/tmp", "/tmp/a" and "/tmp/a/b". Starting at 1 means the bare leading '/' is never
    // tried. Results are not checked, so directories that already exist pass through.
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos == path.size() || path[pos] == '/')
            mkdir(path.substr(0, pos).c_str(), 0700);
    }
}

std::string ChooseDirectory()
{
    // ZT_MACHINE_DIR wins, then $XDG_RUNTIME_DIR/zt-machine, then /tmp/zt-machine-<uid>, such as
    // /tmp/zt-machine-1000. An empty variable counts as unset.
    if (const char* dir = getenv("ZT_MACHINE_DIR"); dir && *dir)
        return dir;
    if (const char* run = getenv("XDG_RUNTIME_DIR"); run && *run)
        return std::string(run) + "/zt-machine";
    return "/tmp/zt-machine-" + std::to_string(getuid());
}

}  // namespace

// The directory is chosen and created once, when the singleton is first made.
Machine::Machine() : fState(new State)
{
    fState->directory = ChooseDirectory();
    MakeDirs(fState->directory);
}

Machine& Machine::Get()
{
    // Never deleted, so no destructor runs at exit and the machine stays reachable while other
    // statics are torn down.
    static Machine* machine = new Machine;
    return *machine;
}

// Returns every setting and record to its starting value except the directory.
void Machine::Reset()
{
    MidiPorts::Get().Reset();  // takes its own locks; none of this one's
    std::lock_guard<std::mutex> hold(fState->lock);
    fState->debugOutput.clear();
    fState->debugEcho = false;
    fState->debuggerPresent = false;
    fState->debugBreaks = 0;
    fState->responder = nullptr;
    fState->boxes.clear();
    fState->version = OsVersion();
    fState->kernelVersion = KernelVersion();
    fState->is64BitOs = false;
    fState->missingExports.clear();
    fState->documents.clear();
    fState->documentsFail = false;
    fState->temp.clear();
    fState->threadFailures = 0;
    // Clearing the hold and notifying wakes any thread blocked in WaitWhileThreadsHeld.
    fState->threadsHeld = false;
    fState->threadsReleased.notify_all();
    fState->registry.Clear();
    fState->ansiCodePage = 1252;
    fState->versionInfo.clear();
    fState->hasConsole = false;
    fState->consoleAttribute = 7;
    fState->consoleWrites.clear();
    fState->consoleEcho = false;
}

std::string Machine::Directory() const
{
    return fState->directory;
}

// The buffer may hold up to twice kDebugOutputLimit, so it is trimmed here to the most recent
// kDebugOutputLimit bytes.
std::string Machine::DebugOutput() const
{
    std::lock_guard<std::mutex> hold(fState->lock);
    const std::string& out = fState->debugOutput;
    return out.size() > kDebugOutputLimit ? out.substr(out.size() - kDebugOutputLimit) : out;
}

void Machine::ClearDebugOutput()
{
    std::lock_guard<std::mutex> hold(fState->lock);
    fState->debugOutput.clear();
}

void Machine::AppendDebugOutput(const std::string& text)
{
    std::lock_guard<std::mutex> hold(fState->lock);
    std::string& out = fState->debugOutput;
    out += text;
    // Older text is dropped once the buffer holds twice the limit, so each
    // write costs its own length on average rather than a move of the whole
    // limit (DebugOutput gives only the most recent kDebugOutputLimit).
    if (out.size() > 2 * kDebugOutputLimit)
        out.erase(0, out.size() - kDebugOutputLimit);
    // Echo happens while the lock is held, so echoed text from concurrent calls is not
    // interleaved.
    if (fState->debugEcho) {
        fputs(text.c_str(), stderr);
        fflush(stderr);
    }
}

// Only text appended after this call is echoed; text already buffered is not printed.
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

// Later boxes go back to printing on stderr and taking the default answer.
void Machine::ResetMessageBoxResponder()
{
    SetMessageBoxResponder(nullptr);
}

// Only the low four bits pick the answer, so a type of 0x24 masks to 4 and gets 7.
int Machine::DefaultMessageBoxAnswer(uint32_t type)
{
    // Values of MB_TYPEMASK and the ID* answers, as winuser.h has them.
    switch (type & 0xF) {
    case 0:
        return 1;  // MB_OK: IDOK
    case 1:
        return 2;  // MB_OKCANCEL: IDCANCEL
    case 2:
        return 5;  // MB_ABORTRETRYIGNORE: IDIGNORE
    case 3:
        return 2;  // MB_YESNOCANCEL: IDCANCEL
    case 4:
        return 7;  // MB_YESNO: IDNO
    case 5:
        return 2;  // MB_RETRYCANCEL: IDCANCEL
    case 6:
        return 11;  // MB_CANCELTRYCONTINUE: IDCONTINUE
    default:
        return 5;  // IDIGNORE
    }
}

int Machine::ShowMessageBox(const std::string& text, const std::string& caption, uint32_t type)
{
    // The responder is copied under the lock and run without it, so it may call back into the
    // machine, for instance to show another box.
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
    // The record is added only after the answer is known, so boxes shown from inside a responder
    // are recorded before the box that caused them.
    std::lock_guard<std::mutex> hold(fState->lock);
    fState->boxes.push_back(MessageBoxRecord{text, caption, type, answer});
    // Only the newest kMessageBoxesKept records are kept, and the oldest is dropped first.
    if (fState->boxes.size() > kMessageBoxesKept)
        fState->boxes.erase(fState->boxes.begin());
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

KernelVersion Machine::GetKernelVersion() const
{
    std::lock_guard<std::mutex> hold(fState->lock);
    return fState->kernelVersion;
}

void Machine::SetKernelVersion(const KernelVersion& version)
{
    std::lock_guard<std::mutex> hold(fState->lock);
    fState->kernelVersion = version;
}

bool Machine::Is64BitOs() const
{
    std::lock_guard<std::mutex> hold(fState->lock);
    return fState->is64BitOs;
}

void Machine::SetIs64BitOs(bool is64Bit)
{
    std::lock_guard<std::mutex> hold(fState->lock);
    fState->is64BitOs = is64Bit;
}

namespace {

// "module!name" with the module in lower case and without ".dll", so
// "KERNEL32.DLL" and "kernel32" name the same module.
std::string ExportKey(const std::string& module, const std::string& name)
{
    // Folds only A-Z, then strips a trailing ".dll" when something precedes it: "KERNEL32.DLL"
    // gives "kernel32", while ".dll" alone stays as it is. The export name keeps its case.
    std::string m;
    for (char c : module)
        m += (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
    if (m.size() > 4 && m.compare(m.size() - 4, 4, ".dll") == 0)
        m.resize(m.size() - 4);
    return m + "!" + name;
}

}  // namespace

// Missing entries form a set, so marking one twice, or clearing one never marked, changes nothing.
void Machine::SetExportMissing(const std::string& module, const std::string& name, bool missing)
{
    std::lock_guard<std::mutex> hold(fState->lock);
    if (missing)
        fState->missingExports.insert(ExportKey(module, name));
    else
        fState->missingExports.erase(ExportKey(module, name));
}

bool Machine::IsExportMissing(const std::string& module, const std::string& name) const
{
    std::lock_guard<std::mutex> hold(fState->lock);
    // The lookup goes through ExportKey too, so "Kernel32.dll" finds an entry set as "kernel32".
    return fState->missingExports.count(ExportKey(module, name)) != 0;
}

std::string Machine::DocumentsFolder() const
{
    std::lock_guard<std::mutex> hold(fState->lock);
    // A folder set by SetDocumentsFolder is returned as given, without creating it. documentsFail
    // is not consulted here.
    if (!fState->documents.empty())
        return fState->documents;
    // A user's documents folder always exists on Windows: make the default one.
    const std::string folder = fState->directory + "/Documents";
    mkdir(folder.c_str(), 0700);
    return folder;
}

std::string Machine::TempFolder() const
{
    std::lock_guard<std::mutex> hold(fState->lock);
    // Unlike DocumentsFolder, a set temp folder is also created, though only its last component; a
    // mkdir that fails because the folder exists does no harm.
    const std::string folder = fState->temp.empty() ? fState->directory + "/Temp" : fState->temp;
    mkdir(folder.c_str(), 0700);
    return folder;
}

void Machine::SetTempFolder(const std::string& path)
{
    std::lock_guard<std::mutex> hold(fState->lock);
    fState->temp = path;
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

// Sets how many upcoming thread creations fail; TakeThreadCreationFailure spends one per call.
void Machine::FailThreadCreation(uint32_t count)
{
    std::lock_guard<std::mutex> hold(fState->lock);
    fState->threadFailures = count;
}

// While this is true, callers of WaitWhileThreadsHeld block; clearing it wakes them all.
void Machine::HoldNewThreads(bool hold)
{
    std::lock_guard<std::mutex> guard(fState->lock);
    fState->threadsHeld = hold;
    if (!hold)
        fState->threadsReleased.notify_all();
}

void Machine::WaitWhileThreadsHeld()
{
    std::unique_lock<std::mutex> guard(fState->lock);
    // The predicate form checks threadsHeld again after each wakeup, so a spurious wakeup does not
    // release a thread.
    fState->threadsReleased.wait(guard, [this] { return !fState->threadsHeld; });
}

// After FailThreadCreation(2), the next two calls return true and the third returns false; the
// count never goes below zero.
bool Machine::TakeThreadCreationFailure()
{
    std::lock_guard<std::mutex> hold(fState->lock);
    if (fState->threadFailures == 0)
        return false;
    --fState->threadFailures;
    return true;
}

bool Machine::DocumentsFolderFails() const
{
    std::lock_guard<std::mutex> hold(fState->lock);
    return fState->documentsFail;
}

// --- Registry ---------------------------------------------------------

bool Machine::RegistryCreateKey(const std::string& path)
{
    // Each registry call takes the machine lock around one RegistryTree call. RegistrySetString
    // and RegistrySetDword build their bytes first and lock only inside RegistrySetValue.
    std::lock_guard<std::mutex> hold(fState->lock);
    return fState->registry.CreateKey(path);
}

bool Machine::RegistryKeyExists(const std::string& path) const
{
    std::lock_guard<std::mutex> hold(fState->lock);
    return fState->registry.KeyExists(path);
}

bool Machine::RegistryDeleteKey(const std::string& path)
{
    std::lock_guard<std::mutex> hold(fState->lock);
    return fState->registry.DeleteKey(path);
}

bool Machine::RegistrySetValue(const std::string& path, const std::string& name, const RegistryValue& value)
{
    std::lock_guard<std::mutex> hold(fState->lock);
    return fState->registry.SetValue(path, name, value);
}

bool Machine::RegistrySetString(const std::string& path, const std::string& name, const std::string& text,
                                uint32_t type)
{
    // UTF-8 to UTF-16LE; the machine's texts are well-formed UTF-8.
    RegistryValue value;
    value.type = type;
    const auto* s = reinterpret_cast<const unsigned char*>(text.c_str());
    auto put = [&value](uint32_t unit) {
        value.data.push_back(uint8_t(unit & 0xFF));
        value.data.push_back(uint8_t(unit >> 8));
    };
    for (size_t i = 0; s[i];) {
        uint32_t c = s[i];
        // The sequence length comes from the lead byte, and the mask keeps the lead's payload
        // bits. For C3 A9, len is 2, 0xC3 & 0x1F is 0x03, and (0x03 << 6) | 0x29 gives 0xE9.
        size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        c &= len == 1 ? 0x7F : (0xFF >> (len + 1));
        for (size_t k = 1; k < len && s[i + k]; ++k)
            c = (c << 6) | (s[i + k] & 0x3F);
        i += len;
        // Code points above 0xFFFF become a surrogate pair: U+1F600 minus 0x10000 is 0xF600, which
        // gives 0xD83D and then 0xDE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            put(0xD800 + (c >> 10));
            put(0xDC00 + (c & 0x3FF));
        } else {
            put(c);
        }
    }
    // The data always ends with one zero unit, two zero bytes, even for an empty text.
    put(0);
    return RegistrySetValue(path, name, value);
}

bool Machine::RegistrySetDword(const std::string& path, const std::string& name, uint32_t value)
{
    RegistryValue v;
    v.type = 4;  // REG_DWORD, little-endian
    // Bytes go low first, so 0x12345678 is stored as 78 56 34 12.
    for (int i = 0; i < 4; ++i)
        v.data.push_back(uint8_t(value >> (8 * i)));
    return RegistrySetValue(path, name, v);
}

bool Machine::RegistryGetValue(const std::string& path, const std::string& name, RegistryValue* value) const
{
    std::lock_guard<std::mutex> hold(fState->lock);
    return fState->registry.GetValue(path, name, value);
}

bool Machine::RegistryDeleteValue(const std::string& path, const std::string& name)
{
    std::lock_guard<std::mutex> hold(fState->lock);
    return fState->registry.DeleteValue(path, name);
}

std::vector<std::string> Machine::RegistrySubkeys(const std::string& path) const
{
    std::lock_guard<std::mutex> hold(fState->lock);
    return fState->registry.Subkeys(path);
}

std::vector<std::string> Machine::RegistryValueNames(const std::string& path) const
{
    std::lock_guard<std::mutex> hold(fState->lock);
    return fState->registry.ValueNames(path);
}

// --- Code pages ---------------------------------------------------------

uint32_t Machine::AnsiCodePage() const
{
    std::lock_guard<std::mutex> hold(fState->lock);
    return fState->ansiCodePage;
}

void Machine::SetAnsiCodePage(uint32_t codePage)
{
    std::lock_guard<std::mutex> hold(fState->lock);
    fState->ansiCodePage = codePage;
}

// --- Version resources --------------------------------------------------

void Machine::SetModuleVersionInfo(const std::string& path, const ModuleVersionInfo& info)
{
    std::lock_guard<std::mutex> hold(fState->lock);
    // A second record for the same path replaces the first.
    fState->versionInfo[path] = info;
}

bool Machine::GetModuleVersionInfo(const std::string& path, ModuleVersionInfo* info) const
{
    std::lock_guard<std::mutex> hold(fState->lock);
    auto it = fState->versionInfo.find(path);
    if (it == fState->versionInfo.end())
        return false;
    // info may be null to ask only whether a record exists.
    if (info)
        *info = it->second;
    return true;
}

void Machine::RemoveModuleVersionInfo(const std::string& path)
{
    std::lock_guard<std::mutex> hold(fState->lock);
    fState->versionInfo.erase(path);
}

// --- Console ---------------------------------------------------------

bool Machine::HasConsole() const
{
    std::lock_guard<std::mutex> hold(fState->lock);
    return fState->hasConsole;
}

void Machine::SetHasConsole(bool has)
{
    std::lock_guard<std::mutex> hold(fState->lock);
    fState->hasConsole = has;
}

uint16_t Machine::ConsoleAttribute() const
{
    std::lock_guard<std::mutex> hold(fState->lock);
    return fState->consoleAttribute;
}

void Machine::SetConsoleAttribute(uint16_t attribute)
{
    std::lock_guard<std::mutex> hold(fState->lock);
    fState->consoleAttribute = attribute;
}

void Machine::AppendConsoleWrite(const std::string& text)
{
    std::lock_guard<std::mutex> hold(fState->lock);
    // Each write is stored with the attribute current at that moment, so a later
    // SetConsoleAttribute does not change earlier records.
    fState->consoleWrites.push_back(ConsoleWriteRecord{text, fState->consoleAttribute});
    if (fState->consoleEcho) {
        fputs(text.c_str(), stderr);
        fflush(stderr);
    }
}

std::vector<ConsoleWriteRecord> Machine::ConsoleWrites() const
{
    std::lock_guard<std::mutex> hold(fState->lock);
    return fState->consoleWrites;
}

void Machine::ClearConsoleWrites()
{
    std::lock_guard<std::mutex> hold(fState->lock);
    fState->consoleWrites.clear();
}

// Writes are recorded whether or not they are echoed; this only controls the copy to stderr for
// later writes.
void Machine::SetConsoleEcho(bool echo)
{
    std::lock_guard<std::mutex> hold(fState->lock);
    fState->consoleEcho = echo;
}

}  // namespace ztm
