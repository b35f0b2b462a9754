// Windows test programs run under Wine: JNI function tables without a JVM.
// Every slot of a table starts at a trap of its own that reports the
// slot's index (the JNI function number) and ends the process with a
// failure, so a native that calls a function the loader does not provide
// fails the run loudly instead of jumping through a null pointer. The
// loaders then set the few functions their library calls.
#ifndef TESTS_WINE_WINEJNI_H
#define TESTS_WINE_WINEJNI_H

#include <windows.h>
#include <jni.h>

#include <cstddef>
#include <cstdio>
#include <utility>

namespace winejni {

// Exit code of a run stopped by an unexpected JNI call.
constexpr UINT kUnexpectedCall = 99;

// Never returns, so its stdcall signature need not match the slot's: the
// caller's arguments are never popped.
template <size_t I>
void JNICALL UnexpectedEnvCall()
{
    std::fprintf(stderr, "FAIL: the library called JNIEnv function %u, which the loader does not provide\n",
                 unsigned(I));
    std::fflush(stderr);
    ExitProcess(kUnexpectedCall);
}

template <size_t I>
void JNICALL UnexpectedVmCall()
{
    std::fprintf(stderr, "FAIL: the library called JavaVM function %u, which the loader does not provide\n",
                 unsigned(I));
    std::fflush(stderr);
    ExitProcess(kUnexpectedCall);
}

template <size_t... I>
void FillEnvTraps(void** slots, std::index_sequence<I...>)
{
    ((slots[I] = reinterpret_cast<void*>(&UnexpectedEnvCall<I>)), ...);
}

template <size_t... I>
void FillVmTraps(void** slots, std::index_sequence<I...>)
{
    ((slots[I] = reinterpret_cast<void*>(&UnexpectedVmCall<I>)), ...);
}

// A table whose every slot is a trap.
inline JNINativeInterface_ TrappingEnvTable()
{
    JNINativeInterface_ t;
    FillEnvTraps(reinterpret_cast<void**>(&t), std::make_index_sequence<sizeof t / sizeof(void*)>{});
    return t;
}

inline JNIInvokeInterface_ TrappingVmTable()
{
    JNIInvokeInterface_ t;
    FillVmTraps(reinterpret_cast<void**>(&t), std::make_index_sequence<sizeof t / sizeof(void*)>{});
    return t;
}

// Checks of a run: each prints its failure; the run's result is the count.
struct Checks {
    int passed = 0;
    int failed = 0;
    bool Expect(bool ok, const char* what)
    {
        if (ok) {
            ++passed;
        } else {
            ++failed;
            std::fprintf(stderr, "FAIL: %s\n", what);
            std::fflush(stderr);
        }
        return ok;
    }
    // The closing line, and the process's exit code.
    int Finish(const char* program)
    {
        std::printf("%s: %d passed, %d failed\n", program, passed, failed);
        std::fflush(stdout);
        return failed == 0 ? 0 : 1;
    }
};

// Loads a DLL by a path given as UTF-8 on the command line.
inline HMODULE LoadLibraryUtf8(const char* path)
{
    wchar_t wide[MAX_PATH * 4];
    if (!MultiByteToWideChar(CP_UTF8, 0, path, -1, wide, MAX_PATH * 4))
        return nullptr;
    return LoadLibraryW(wide);
}

// The module's preferred base and size from its PE headers in memory.
inline bool ImageLayout(HMODULE module, ULONG_PTR* preferredBase, DWORD* size)
{
    const auto* base = reinterpret_cast<const BYTE*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE)
        return false;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE)
        return false;
    *preferredBase = nt->OptionalHeader.ImageBase;
    *size = nt->OptionalHeader.SizeOfImage;
    return true;
}

// Loads the DLL twice over: normally, where it must land at its preferred
// base, or with that base reserved first, so the loader must relocate it.
// The reservation is released by the caller after FreeLibrary.
struct Placement {
    HMODULE module = nullptr;
    void* reserved = nullptr;
    ULONG_PTR preferred = 0;
};

inline Placement LoadPlaced(const char* path, bool relocated, Checks& checks)
{
    Placement p;
    HMODULE probe = LoadLibraryUtf8(path);
    if (!checks.Expect(probe != nullptr, "the DLL loads"))
        return p;
    DWORD size = 0;
    const bool layout = ImageLayout(probe, &p.preferred, &size);
    FreeLibrary(probe);
    if (!checks.Expect(layout, "the DLL has PE headers"))
        return p;
    if (relocated) {
        p.reserved = VirtualAlloc(reinterpret_cast<void*>(p.preferred), size, MEM_RESERVE, PAGE_NOACCESS);
        if (!checks.Expect(p.reserved != nullptr, "the preferred base can be reserved"))
            return p;
    }
    p.module = LoadLibraryUtf8(path);
    if (!checks.Expect(p.module != nullptr, "the DLL loads again"))
        return p;
    const bool atPreferred = reinterpret_cast<ULONG_PTR>(p.module) == p.preferred;
    checks.Expect(relocated ? !atPreferred : atPreferred, relocated ? "the DLL is relocated away from its reserved base"
                                                                    : "the DLL sits at its preferred base");
    return p;
}

inline void Release(Placement& p, Checks& checks)
{
    if (p.module)
        checks.Expect(FreeLibrary(p.module) != 0, "FreeLibrary succeeds");
    if (p.reserved)
        VirtualFree(p.reserved, 0, MEM_RELEASE);
    p = Placement();
}

}  // namespace winejni

#endif
