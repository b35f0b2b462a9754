// ProcAddressTest.cpp (host only): GetProcAddress over kernel32's exports
// and those of the process's own objects, the machine marking an export
// missing, and IsWow64Process answering the machine's 64-bit setting.
#include "PlatformTest.h"

using namespace zttest;

namespace {

class ProcAddressTest : public PlatformTest {};

TEST_F(ProcAddressTest, Kernel32_ExportsWhatTheLayerImplements)
{
    const HMODULE kernel32 = GetModuleHandleA("kernel32");
    ASSERT_NE(kernel32, nullptr);
    EXPECT_EQ(GetModuleHandleA("KERNEL32.DLL"), kernel32);

    // A function found by name is the function itself.
    using SetLastErrorFn = void (*)(DWORD);
    FARPROC found = GetProcAddress(kernel32, "SetLastError");
    ASSERT_NE(found, nullptr);
    reinterpret_cast<SetLastErrorFn>(reinterpret_cast<void (*)(void)>(found))(1234);
    EXPECT_EQ(GetLastError(), 1234u);
    EXPECT_NE(GetProcAddress(kernel32, "CancelIoEx"), nullptr);
    EXPECT_NE(GetProcAddress(kernel32, "IsWow64Process"), nullptr);
}

TEST_F(ProcAddressTest, FailsWithTheLastErrorWindowsSets)
{
    const HMODULE kernel32 = GetModuleHandleA("kernel32");
    struct Case {
        const char* what;
        HMODULE module;
        LPCSTR name;
        DWORD error;
    };
    const Case cases[] = {
        {"unknown name", kernel32, "NoSuchFunction", ERROR_PROC_NOT_FOUND},
        {"names match case-sensitively", kernel32, "cancelioex", ERROR_PROC_NOT_FOUND},
        {"ordinal", kernel32, reinterpret_cast<LPCSTR>(uintptr_t(1)), ERROR_PROC_NOT_FOUND},
        {"no such module", reinterpret_cast<HMODULE>(uintptr_t(0x1000)), "CancelIoEx", ERROR_MOD_NOT_FOUND},
        {"another module's function", GetModuleHandleA(nullptr), "CancelIoEx", ERROR_PROC_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SetLastError(kJunkError);
        EXPECT_EQ(GetProcAddress(c.module, c.name), nullptr) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
}

// An older Windows lacks the export: GetProcAddress finds nothing, until
// the machine has it again.
TEST_F(ProcAddressTest, MachineMarksAnExportMissing)
{
    const HMODULE kernel32 = GetModuleHandleA("kernel32");
    ztm::Machine::Get().SetExportMissing("KERNEL32.dll", "CancelIoEx", true);
    SetLastError(kJunkError);
    EXPECT_EQ(GetProcAddress(kernel32, "CancelIoEx"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PROC_NOT_FOUND));
    EXPECT_NE(GetProcAddress(kernel32, "CancelIo"), nullptr);  // Only that one.
    ztm::Machine::Get().SetExportMissing("kernel32", "CancelIoEx", false);
    EXPECT_NE(GetProcAddress(kernel32, "CancelIoEx"), nullptr);
    ztm::Machine::Get().SetExportMissing("kernel32", "IsWow64Process", true);
    ztm::Machine::Get().Reset();
    EXPECT_NE(GetProcAddress(kernel32, "IsWow64Process"), nullptr);
}

// Any other module is an ELF object: its own dynamic symbols are its
// exports; what it merely links to (the C library's malloc) is not.
TEST_F(ProcAddressTest, OtherModule_ExportsItsOwnSymbolsOnly)
{
    const HMODULE machine = GetModuleHandleA("platform_machine");
    ASSERT_NE(machine, nullptr);
    using GetFn = ztm::Machine& (*)();
    FARPROC found = GetProcAddress(machine, "_ZN3ztm7Machine3GetEv");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(&reinterpret_cast<GetFn>(reinterpret_cast<void (*)(void)>(found))(), &ztm::Machine::Get());
    SetLastError(kJunkError);
    EXPECT_EQ(GetProcAddress(machine, "malloc"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PROC_NOT_FOUND));
}

TEST_F(ProcAddressTest, IsWow64Process_AnswersTheMachinesSetting)
{
    for (bool is64 : {false, true}) {
        ztm::Machine::Get().SetIs64BitOs(is64);
        BOOL wow64 = 7;
        ASSERT_TRUE(IsWow64Process(GetCurrentProcess(), &wow64));
        EXPECT_EQ(wow64, is64 ? TRUE : FALSE);
    }
    BOOL wow64 = 7;
    SetLastError(kJunkError);
    EXPECT_FALSE(IsWow64Process(reinterpret_cast<HANDLE>(uintptr_t(0x1234)), &wow64));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_EQ(wow64, 7);
    ztm::Machine::Get().Reset();
    ASSERT_TRUE(IsWow64Process(GetCurrentProcess(), &wow64));
    EXPECT_EQ(wow64, FALSE);  // Default: a 32-bit Windows.
}

}  // namespace
