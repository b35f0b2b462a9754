// procaddr.cpp (host only): GetProcAddress over the exports of the modules
// this layer stands in for (kernel32), and of the process's own ELF
// objects; the name under which kernel32 is found as a module.
#include "kernel32_private.h"

#include <ztmachine/Machine.h>

#include <dlfcn.h>

#include <cstring>

namespace {

struct Export {
    const char* name;
    FARPROC address;
};

// A function of any type as a FARPROC (through void (*)(void), the one
// function type every other may be cast to without a warning). A cast, not
// a function template: clang gives noreturn functions (ExitProcess,
// ExitThread) types of their own that mangle as the plain ones, so their
// template instances would collide.
#define AS_FARPROC(function) reinterpret_cast<FARPROC>(reinterpret_cast<void (*)(void)>(function))

#define KERNEL32_EXPORT(name)    \
    {                            \
#name, AS_FARPROC(&name) \
    }

// Every kernel32 function this layer implements, sorted by name (Windows
// matches export names case-sensitively).
const Export kKernel32Exports[] = {
    KERNEL32_EXPORT(AllocConsole),
    KERNEL32_EXPORT(CancelIo),
    KERNEL32_EXPORT(CancelIoEx),
    KERNEL32_EXPORT(CloseHandle),
    KERNEL32_EXPORT(CreateDirectoryA),
    KERNEL32_EXPORT(CreateDirectoryW),
    KERNEL32_EXPORT(CreateEventA),
    KERNEL32_EXPORT(CreateEventW),
    KERNEL32_EXPORT(CreateFileA),
    KERNEL32_EXPORT(CreateFileW),
    KERNEL32_EXPORT(CreateMutexA),
    KERNEL32_EXPORT(CreateMutexW),
    KERNEL32_EXPORT(CreateProcessW),
    KERNEL32_EXPORT(CreateSemaphoreA),
    KERNEL32_EXPORT(CreateSemaphoreW),
    KERNEL32_EXPORT(CreateThread),
    KERNEL32_EXPORT(DebugBreak),
    KERNEL32_EXPORT(DeleteCriticalSection),
    KERNEL32_EXPORT(DeleteFileA),
    KERNEL32_EXPORT(DeleteFileW),
    KERNEL32_EXPORT(DeviceIoControl),
    KERNEL32_EXPORT(DuplicateHandle),
    KERNEL32_EXPORT(EnterCriticalSection),
    KERNEL32_EXPORT(ExitProcess),
    KERNEL32_EXPORT(ExitThread),
    KERNEL32_EXPORT(FlushFileBuffers),
    KERNEL32_EXPORT(FormatMessageA),
    KERNEL32_EXPORT(FormatMessageW),
    KERNEL32_EXPORT(FreeConsole),
    KERNEL32_EXPORT(FreeLibrary),
    KERNEL32_EXPORT(GetACP),
    KERNEL32_EXPORT(GetCurrentProcess),
    KERNEL32_EXPORT(GetCurrentProcessId),
    KERNEL32_EXPORT(GetCurrentThread),
    KERNEL32_EXPORT(GetCurrentThreadId),
    KERNEL32_EXPORT(GetExitCodeThread),
    KERNEL32_EXPORT(GetFileAttributesA),
    KERNEL32_EXPORT(GetFileAttributesW),
    KERNEL32_EXPORT(GetFileSize),
    KERNEL32_EXPORT(GetFileSizeEx),
    KERNEL32_EXPORT(GetLastError),
    KERNEL32_EXPORT(GetLongPathNameW),
    KERNEL32_EXPORT(GetModuleFileNameA),
    KERNEL32_EXPORT(GetModuleFileNameW),
    KERNEL32_EXPORT(GetModuleHandleA),
    KERNEL32_EXPORT(GetModuleHandleExA),
    KERNEL32_EXPORT(GetModuleHandleExW),
    KERNEL32_EXPORT(GetModuleHandleW),
    KERNEL32_EXPORT(GetProcAddress),
    KERNEL32_EXPORT(GetStdHandle),
    KERNEL32_EXPORT(GetSystemDirectoryW),
    KERNEL32_EXPORT(GetTempPathW),
    KERNEL32_EXPORT(GetThreadId),
    KERNEL32_EXPORT(GetThreadPriority),
    KERNEL32_EXPORT(GetTickCount),
    KERNEL32_EXPORT(GetTickCount64),
    KERNEL32_EXPORT(GetVersion),
    KERNEL32_EXPORT(GetVersionExA),
    KERNEL32_EXPORT(GetVersionExW),
    KERNEL32_EXPORT(GetWindowsDirectoryA),
    KERNEL32_EXPORT(GetWindowsDirectoryW),
    KERNEL32_EXPORT(InitializeCriticalSection),
    KERNEL32_EXPORT(InitializeCriticalSectionAndSpinCount),
    KERNEL32_EXPORT(IsBadCodePtr),
    KERNEL32_EXPORT(IsBadReadPtr),
    KERNEL32_EXPORT(IsBadWritePtr),
    KERNEL32_EXPORT(IsDebuggerPresent),
    KERNEL32_EXPORT(IsValidCodePage),
    KERNEL32_EXPORT(IsWow64Process),
    KERNEL32_EXPORT(LeaveCriticalSection),
    KERNEL32_EXPORT(LoadLibraryW),
    KERNEL32_EXPORT(MultiByteToWideChar),
    KERNEL32_EXPORT(OpenSemaphoreA),
    KERNEL32_EXPORT(OpenSemaphoreW),
    KERNEL32_EXPORT(OutputDebugStringA),
    KERNEL32_EXPORT(OutputDebugStringW),
    KERNEL32_EXPORT(PulseEvent),
    KERNEL32_EXPORT(QueryPerformanceCounter),
    KERNEL32_EXPORT(QueryPerformanceFrequency),
    KERNEL32_EXPORT(ReadFile),
    KERNEL32_EXPORT(ReleaseMutex),
    KERNEL32_EXPORT(ReleaseSemaphore),
    KERNEL32_EXPORT(RemoveDirectoryA),
    KERNEL32_EXPORT(RemoveDirectoryW),
    KERNEL32_EXPORT(ResetEvent),
    KERNEL32_EXPORT(ResumeThread),
    KERNEL32_EXPORT(SetConsoleTextAttribute),
    KERNEL32_EXPORT(SetEndOfFile),
    KERNEL32_EXPORT(SetEvent),
    KERNEL32_EXPORT(SetFilePointer),
    KERNEL32_EXPORT(SetFilePointerEx),
    KERNEL32_EXPORT(SetLastError),
    KERNEL32_EXPORT(SetThreadPriority),
    KERNEL32_EXPORT(Sleep),
    KERNEL32_EXPORT(SwitchToThread),
    KERNEL32_EXPORT(TerminateThread),
    KERNEL32_EXPORT(TryEnterCriticalSection),
    KERNEL32_EXPORT(WaitForMultipleObjects),
    KERNEL32_EXPORT(WaitForSingleObject),
    KERNEL32_EXPORT(WideCharToMultiByte),
    KERNEL32_EXPORT(WriteConsoleA),
    KERNEL32_EXPORT(WriteConsoleW),
    KERNEL32_EXPORT(WriteFile),
    KERNEL32_EXPORT(lstrlenW),
};

#undef KERNEL32_EXPORT

bool IsKernel32Name(const std::string& name)
{
    std::string lower;
    for (char c : name)
        lower += (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
    return lower == "kernel32" || lower == "kernel32.dll";
}

// An exported symbol of the loaded ELF object at module (null: the
// executable), found in that object itself, not in what it depends on.
FARPROC ElfExport(HMODULE module, const char* name)
{
    const HMODULE exe = GetModuleHandleA(nullptr);
    if (!module)
        module = exe;
    char path[4096];
    if (GetModuleFileNameA(module, path, sizeof(path)) == 0)
        return nullptr;  // ERROR_MOD_NOT_FOUND set.
    // The executable is opened as the global scope, the only name the
    // loader knows it by.
    void* object = dlopen(module == exe ? nullptr : path, RTLD_LAZY | RTLD_NOLOAD);
    if (!object) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    void* symbol = dlsym(object, name);
    Dl_info info;
    const bool own = symbol && dladdr(symbol, &info) && info.dli_fbase == module;
    dlclose(object);
    if (!own) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
}

}  // namespace

namespace ztw {

HMODULE Kernel32Module()
{
    Dl_info info;
    if (!dladdr(reinterpret_cast<void*>(&GetProcAddress), &info))
        return nullptr;
    return static_cast<HMODULE>(info.dli_fbase);
}

HMODULE FindSystemModule(const std::string& name)
{
    return IsKernel32Name(name) ? Kernel32Module() : nullptr;
}

}  // namespace ztw

// GetProcAddress (kernel32)
// The address of the function lpProcName that hModule exports. Fails with
// null and ERROR_PROC_NOT_FOUND when the module has no such export,
// ERROR_MOD_NOT_FOUND when hModule is no loaded module.
// Host only: kernel32 (GetModuleHandle("kernel32")) exports the functions
// this layer implements, less those the machine marks missing
// (Machine::SetExportMissing, as on an older Windows); a system module
// that LoadLibraryW loaded exports what the machine's shell installed; any
// other module is an ELF object whose own dynamic symbols are its exports.
// Ordinals (lpProcName below 0x10000) are not supported:
// ERROR_PROC_NOT_FOUND.
FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName)
{
    if (reinterpret_cast<uintptr_t>(lpProcName) < 0x10000) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    if (hModule && hModule == ztw::Kernel32Module()) {
        for (const Export& e : kKernel32Exports) {
            if (std::strcmp(e.name, lpProcName) == 0) {
                if (ztm::Machine::Get().IsExportMissing("kernel32", lpProcName))
                    break;
                return e.address;
            }
        }
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    FARPROC simulated = nullptr;
    if (ztw::SystemLibraryExport(hModule, lpProcName, &simulated))
        return simulated;
    return ElfExport(hModule, lpProcName);
}
