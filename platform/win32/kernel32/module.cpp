// module.cpp (host only): kernel32's module queries. A module is a loaded
// ELF object (the executable or a shared object); its HMODULE is the
// address its ELF header is mapped at, as a Windows HMODULE is the image's
// base address.
#include "kernel32_private.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct LoadedModule {
    uintptr_t base;
    std::string path;  // Absolute where the loader knows it.
};

std::string ExecutablePath()
{
    char buffer[4096];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    return n > 0 ? std::string(buffer, size_t(n)) : std::string();
}

int CollectModule(dl_phdr_info* info, size_t, void* context)
{
    auto* modules = static_cast<std::vector<LoadedModule>*>(context);
    uintptr_t lowest = UINTPTR_MAX;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        if (info->dlpi_phdr[i].p_type == PT_LOAD && info->dlpi_phdr[i].p_vaddr < lowest)
            lowest = info->dlpi_phdr[i].p_vaddr;
    }
    if (lowest == UINTPTR_MAX)
        return 0;
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t base = (info->dlpi_addr + lowest) & ~(page - 1);
    // The first object is the executable, listed without a name.
    std::string path = modules->empty() ? ExecutablePath() : std::string(info->dlpi_name ? info->dlpi_name : "");
    if (path.empty())
        return 0;  // The vDSO: no file behind it.
    modules->push_back(LoadedModule{base, path});
    return 0;
}

std::vector<LoadedModule> LoadedModules()
{
    std::vector<LoadedModule> modules;
    dl_iterate_phdr(CollectModule, &modules);
    return modules;
}

bool FindByBase(uintptr_t base, LoadedModule* found)
{
    for (const LoadedModule& m : LoadedModules()) {
        if (m.base == base) {
            *found = m;
            return true;
        }
    }
    return false;
}

bool EqualNoCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = char(x + 32);
        if (y >= 'A' && y <= 'Z')
            y = char(y + 32);
        if (x != y)
            return false;
    }
    return true;
}

// The module a name gives: a full path matches exactly; a bare name
// matches the file name without regard to ASCII case, alone, with ".so"
// added, or with "lib" before and ".so" after it.
HMODULE FindByName(const std::string& name)
{
    if (HMODULE system = ztw::FindSystemModule(name))
        return system;
    for (const LoadedModule& m : LoadedModules()) {
        if (name.find('/') != std::string::npos) {
            if (m.path == name)
                return reinterpret_cast<HMODULE>(m.base);
            continue;
        }
        const size_t slash = m.path.rfind('/');
        const std::string file = (slash == std::string::npos) ? m.path : m.path.substr(slash + 1);
        if (EqualNoCase(file, name) || EqualNoCase(file, name + ".so") || EqualNoCase(file, "lib" + name + ".so"))
            return reinterpret_cast<HMODULE>(m.base);
    }
    return nullptr;
}

HMODULE ExecutableModule()
{
    const std::vector<LoadedModule> modules = LoadedModules();
    return modules.empty() ? nullptr : reinterpret_cast<HMODULE>(modules.front().base);
}

// Copies text as GetModuleFileName does: when it does not fit, the first
// nSize - 1 characters and a terminator, nSize returned and
// ERROR_INSUFFICIENT_BUFFER set (the Vista behaviour).
template <class Char, class Str>
DWORD CopyFileName(const Str& text, Char* out, DWORD nSize)
{
    if (nSize == 0 || !out) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (text.size() < nSize) {
        std::memcpy(out, text.data(), text.size() * sizeof(Char));
        out[text.size()] = 0;
        return DWORD(text.size());
    }
    std::memcpy(out, text.data(), (nSize - 1) * sizeof(Char));
    out[nSize - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return nSize;
}

bool ModulePath(HMODULE hModule, std::string* path)
{
    const uintptr_t base = reinterpret_cast<uintptr_t>(hModule ? hModule : ExecutableModule());
    LoadedModule m;
    if (!FindByBase(base, &m)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return false;
    }
    *path = m.path;
    return true;
}

// Keeps a shared object mapped until the process ends, as a pinned module
// is: the loader's no-delete flag, set on the object already loaded (the
// extra reference the call takes is given back at once).
void Pin(HMODULE module)
{
    LoadedModule m;
    if (module == ExecutableModule() || !FindByBase(reinterpret_cast<uintptr_t>(module), &m))
        return;
    if (void* handle = dlopen(m.path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE))
        dlclose(handle);
}

BOOL ModuleHandleEx(DWORD dwFlags, const void* nameOrAddress, bool wide, HMODULE* phModule)
{
    const DWORD known = GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT |
                        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS;
    if (!phModule || (dwFlags & ~known) ||
        ((dwFlags & GET_MODULE_HANDLE_EX_FLAG_PIN) && (dwFlags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT))) {
        if (phModule)
            *phModule = nullptr;
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    HMODULE found = nullptr;
    if (!nameOrAddress) {
        found = ExecutableModule();
    } else if (dwFlags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) {
        Dl_info info;
        if (dladdr(nameOrAddress, &info) && info.dli_fbase)
            found = static_cast<HMODULE>(info.dli_fbase);
    } else {
        found = FindByName(wide ? ztw::ToUtf8(static_cast<LPCWSTR>(nameOrAddress))
                                : std::string(static_cast<LPCSTR>(nameOrAddress)));
    }
    *phModule = found;
    if (!found) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    if (dwFlags & GET_MODULE_HANDLE_EX_FLAG_PIN)
        Pin(found);
    return TRUE;
}

}  // namespace

// GetModuleFileNameA (kernel32)
// The path of hModule's file (null: the executable); returns its length.
// Fails with 0 and ERROR_MOD_NOT_FOUND for a handle that names no loaded
// module. A path that does not fit is cut to nSize - 1 characters and
// terminated; the result is then nSize with ERROR_INSUFFICIENT_BUFFER.
// Host only: the path is the POSIX path of the ELF object, with slashes;
// the executable's comes from /proc/self/exe.
DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize)
{
    std::string path;
    if (!ModulePath(hModule, &path))
        return 0;
    return CopyFileName(path, lpFilename, nSize);
}

// GetModuleFileNameW (kernel32)
// GetModuleFileNameA in UTF-16 units.
DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize)
{
    std::string path;
    if (!ModulePath(hModule, &path))
        return 0;
    return CopyFileName(ztw::ToUtf16(path), lpFilename, nSize);
}

// GetModuleHandleA (kernel32)
// The handle of a loaded module by name, null for the executable. Fails
// with null and ERROR_MOD_NOT_FOUND.
// Host only: "kernel32" (any case, ".dll" optional) is the shared object
// this layer is built into; any other bare name matches the file name
// case-insensitively, as is, with ".so" added or as "lib<name>.so"
// (Windows adds ".dll"); a name with a slash must be the module's full
// path.
HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName)
{
    HMODULE h = nullptr;
    ModuleHandleEx(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, lpModuleName, false, &h);
    return h;
}

// GetModuleHandleW (kernel32)
// GetModuleHandleA with a UTF-16 name.
HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName)
{
    HMODULE h = nullptr;
    ModuleHandleEx(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, lpModuleName, true, &h);
    return h;
}

// GetModuleHandleExA (kernel32)
// As GetModuleHandleA; with GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS the
// module that holds the address lpModuleName. Fails with FALSE, *phModule
// null and ERROR_MOD_NOT_FOUND, or ERROR_INVALID_PARAMETER for unknown
// flags, PIN with UNCHANGED_REFCOUNT, or a null phModule.
// Host only: no reference counts are kept, so without PIN every flag
// combination leaves the module loaded exactly as before; callers need not
// (and must not) FreeLibrary, which this layer does not provide. PIN keeps
// a shared object mapped until the process ends: a later dlclose does not
// unload it (the executable is never unloaded anyway).
BOOL WINAPI GetModuleHandleExA(DWORD dwFlags, LPCSTR lpModuleName, HMODULE* phModule)
{
    return ModuleHandleEx(dwFlags, lpModuleName, false, phModule);
}

// GetModuleHandleExW (kernel32)
// GetModuleHandleExA with a UTF-16 name.
BOOL WINAPI GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE* phModule)
{
    return ModuleHandleEx(dwFlags, lpModuleName, true, phModule);
}
