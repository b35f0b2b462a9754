// execute.cpp (host only): shell32's ShellExecute and FindExecutable over
// the machine's file system and registry (HKEY_CLASSES_ROOT associations),
// and SHChangeNotify; every call is recorded by the machine's shell.
#include "../kernel32/kernel32_private.h"

#include <shellapi.h>
#include <shlobj.h>
#include <ztmachine/Machine.h>
#include <ztmachine/Shell.h>

#include <sys/stat.h>

#include <cstring>

namespace {

const uintptr_t kStarted = 42;  // Any result above 32 means success.

// The default value of an HKEY_CLASSES_ROOT key as UTF-8; empty when
// absent or not text.
std::string ClassText(const std::string& key)
{
    ztm::RegistryValue value;
    if (!ztm::Machine::Get().RegistryGetValue("HKEY_CLASSES_ROOT\\" + key, "", &value) ||
        (value.type != REG_SZ && value.type != REG_EXPAND_SZ)) {
        return std::string();
    }
    std::u16string text;
    for (size_t i = 0; i + 1 < value.data.size(); i += 2) {
        const char16_t unit = char16_t(value.data[i] | (value.data[i + 1] << 8));
        if (unit == 0)
            break;
        text += unit;
    }
    return ztw::ToUtf8(reinterpret_cast<LPCWSTR>(text.c_str()));
}

// The program of the open command registered for path's extension: the
// command's quoted first part, or its text up to the first blank. Empty
// with *result set when there is none.
std::string AssociatedProgram(const std::string& path, uintptr_t* result)
{
    const size_t slash = path.find_last_of("/\\");
    const size_t dot = path.rfind('.');
    const std::string progId =
        (dot == std::string::npos || (slash != std::string::npos && dot < slash)) ? "" : ClassText(path.substr(dot));
    if (progId.empty()) {
        *result = SE_ERR_NOASSOC;
        return std::string();
    }
    const std::string command = ClassText(progId + "\\shell\\open\\command");
    if (command.empty()) {
        *result = SE_ERR_ASSOCINCOMPLETE;
        return std::string();
    }
    if (command[0] == '"') {
        const size_t end = command.find('"', 1);
        return command.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    }
    return command.substr(0, command.find(' '));
}

// SE_ERR_FNF or SE_ERR_PNF for a file that does not exist (by whether
// its folder does); 0 when it exists.
uintptr_t MissingFileResult(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) == 0)
        return 0;
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0)
        return SE_ERR_FNF;
    return stat(path.substr(0, slash).c_str(), &st) == 0 ? SE_ERR_FNF : SE_ERR_PNF;
}

// "scheme:" at the start, as a URL has (two or more letters, so a drive
// letter is no scheme).
bool IsUrl(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && ((text[i] >= 'a' && text[i] <= 'z') || (text[i] >= 'A' && text[i] <= 'Z')))
        ++i;
    return i >= 2 && i < text.size() && text[i] == ':';
}

uintptr_t Execute(const std::string& verb, const std::string& file)
{
    if (uintptr_t injected = ztm::Shell::Get().ShellExecuteResult())
        return injected;
    if (file.empty())
        return SE_ERR_FNF;
    if (IsUrl(file))
        return kStarted;  // The browser takes it.
    if (uintptr_t missing = MissingFileResult(file))
        return missing;
    struct stat st;
    if (stat(file.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return kStarted;  // A folder window.
    if (!verb.empty() && verb != "open")
        return SE_ERR_NOASSOC;
    uintptr_t result = kStarted;
    AssociatedProgram(file, &result);
    return result;
}

}  // namespace

// ShellExecuteW (shell32)
// Performs the verb lpOperation (null: the default verb, normally "open")
// on lpFile (a document, a program, a folder or a URL) with the program
// its type is associated with. Returns a value above 32 on success, else
// an SE_ERR_* code: SE_ERR_FNF or SE_ERR_PNF (file or path not found),
// SE_ERR_NOASSOC (no program for the type or verb), SE_ERR_ASSOCINCOMPLETE.
// Host only: nothing starts. A URL ("scheme:...") always succeeds; an
// existing folder succeeds; an existing file succeeds when the registry
// holds an open command for its extension (HKEY_CLASSES_ROOT\.ext ->
// ProgID -> ProgID\shell\open\command) and the verb is the default or
// "open". The machine's shell can fix the result
// (ztm::Shell::SetShellExecuteResult) and records every call.
HINSTANCE WINAPI ShellExecuteW(HWND hwnd, LPCWSTR lpOperation, LPCWSTR lpFile, LPCWSTR lpParameters,
                               LPCWSTR lpDirectory, INT nShowCmd)
{
    (void)hwnd;
    ztm::ShellExecuteRecord record;
    record.verb = ztw::ToUtf8(lpOperation);
    record.file = ztw::ToUtf8(lpFile);
    record.parameters = ztw::ToUtf8(lpParameters);
    record.directory = ztw::ToUtf8(lpDirectory);
    record.show = nShowCmd;
    record.result = Execute(record.verb, record.file);
    ztm::Shell::Get().RecordShellExecute(record);
    return reinterpret_cast<HINSTANCE>(record.result);
}

// FindExecutableW (shell32)
// Stores in lpResult (MAX_PATH characters) the path of the program that
// opens the existing file lpFile, and returns a value above 32. Fails with
// SE_ERR_FNF / SE_ERR_PNF (no such file) or SE_ERR_NOASSOC (no program
// for its type); lpResult is then empty.
// Host only: the program comes from the registry as for ShellExecute;
// lpDirectory is ignored.
HINSTANCE WINAPI FindExecutableW(LPCWSTR lpFile, LPCWSTR lpDirectory, LPWSTR lpResult)
{
    (void)lpDirectory;
    if (lpResult)
        lpResult[0] = 0;
    const std::string file = ztw::ToUtf8(lpFile);
    uintptr_t result = file.empty() ? SE_ERR_FNF : MissingFileResult(file);
    if (result)
        return reinterpret_cast<HINSTANCE>(result);
    result = kStarted;
    const std::u16string program = ztw::ToUtf16(AssociatedProgram(file, &result));
    if (result <= 32)
        return reinterpret_cast<HINSTANCE>(result);
    if (!lpResult || program.size() >= MAX_PATH)
        return reinterpret_cast<HINSTANCE>(uintptr_t(SE_ERR_NOASSOC));
    std::memcpy(lpResult, program.c_str(), (program.size() + 1) * sizeof(WCHAR));
    return reinterpret_cast<HINSTANCE>(result);
}

// SHChangeNotify (shell32)
// Tells the shell that something changed; SHCNE_ASSOCCHANGED (with
// SHCNF_IDLIST and no items) that file associations changed.
// Host only: only SHCNE_ASSOCCHANGED is recorded
// (ztm::Shell::AssociationChanges); other events are ignored.
void WINAPI SHChangeNotify(LONG wEventId, UINT uFlags, LPCVOID dwItem1, LPCVOID dwItem2)
{
    (void)uFlags;
    (void)dwItem1;
    (void)dwItem2;
    if (wEventId & SHCNE_ASSOCCHANGED)
        ztm::Shell::Get().RecordAssociationChange();
}
