// library.cpp (host only): kernel32's LoadLibrary and FreeLibrary for the
// modules of the simulated system folder (control panels), which the
// machine's shell holds (ztm::Shell::InstallSystemModule).
#include "kernel32_private.h"

#include <ztmachine/Shell.h>

#include <list>
#include <mutex>

namespace {

// One loaded system module; its address is the module handle. Entries are
// never freed, so a stale handle is recognised (with no references left).
struct SystemLibrary {
    std::string fileName;
    DWORD references = 0;
};

std::mutex gLibrariesLock;
std::list<SystemLibrary> gLibraries;  // Guarded by gLibrariesLock.

SystemLibrary* Find(HMODULE module)
{
    for (SystemLibrary& library : gLibraries) {
        if (reinterpret_cast<HMODULE>(&library) == module)
            return &library;
    }
    return nullptr;
}

}  // namespace

namespace ztw {

bool SystemLibraryExport(HMODULE module, const char* name, FARPROC* function)
{
    std::string fileName;
    {
        std::lock_guard<std::mutex> hold(gLibrariesLock);
        SystemLibrary* library = Find(module);
        if (!library)
            return false;
        if (library->references)
            fileName = library->fileName;
    }
    ztm::ModuleFunction found = fileName.empty() ? nullptr : ztm::Shell::Get().SystemModuleExport(fileName, name);
    *function = reinterpret_cast<FARPROC>(found);
    if (!found)
        SetLastError(fileName.empty() ? ERROR_MOD_NOT_FOUND : ERROR_PROC_NOT_FOUND);
    return true;
}

}  // namespace ztw

// LoadLibraryW (kernel32)
// Loads a module (a full path, or a name Windows looks for along its
// search order: the application's folder first, the system folder later)
// and returns its handle, counting a reference. Fails with null and
// ERROR_MOD_NOT_FOUND.
// Host only: only the machine's system modules load, by their full path
// in the system folder or by their bare name; every name is recorded as
// given (ztm::Shell::Loads), so tests see whether a caller named the
// system folder.
HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName)
{
    const std::string name = ztw::ToUtf8(lpLibFileName);
    ztm::Shell& shell = ztm::Shell::Get();
    shell.RecordLoad(name);
    const std::string fileName = lpLibFileName ? shell.FindSystemModule(name) : std::string();
    if (fileName.empty()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    std::lock_guard<std::mutex> hold(gLibrariesLock);
    for (SystemLibrary& library : gLibraries) {
        if (library.fileName == fileName) {
            ++library.references;
            return reinterpret_cast<HMODULE>(&library);
        }
    }
    gLibraries.push_back(SystemLibrary{fileName, 1});
    return reinterpret_cast<HMODULE>(&gLibraries.back());
}

// FreeLibrary (kernel32)
// Gives back a reference from LoadLibrary; the module unloads with its
// last one. Fails with FALSE and ERROR_MOD_NOT_FOUND for a handle that is
// no loaded module.
// Host only: for a system module the unload is recorded
// (ztm::Shell::Unloads); any other module (an ELF object) stays loaded and
// the call succeeds.
BOOL WINAPI FreeLibrary(HMODULE hLibModule)
{
    std::string unloaded;
    {
        std::lock_guard<std::mutex> hold(gLibrariesLock);
        SystemLibrary* library = Find(hLibModule);
        if (!library) {
            if (hLibModule)
                return TRUE;
            SetLastError(ERROR_MOD_NOT_FOUND);
            return FALSE;
        }
        if (library->references == 0) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return FALSE;
        }
        if (--library->references == 0)
            unloaded = library->fileName;
    }
    if (!unloaded.empty())
        ztm::Shell::Get().RecordUnload(unloaded);
    return TRUE;
}
