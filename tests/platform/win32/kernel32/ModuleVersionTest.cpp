// ModuleVersionTest.cpp (host only): module handles and paths, and the
// version resources the machine's per-module table provides.
#include "PlatformTest.h"

#include <unistd.h>

#include <cstring>
#include <string>

using namespace zttest;

namespace {

class ModuleVersionTest : public PlatformTest {
protected:
    static std::string ExePath()
    {
        char path[4096];
        // readlink does not terminate what it writes, so the string is built from the returned
        // length. A failure yields an empty string.
        const ssize_t n = readlink("/proc/self/exe", path, sizeof path);
        return std::string(path, size_t(n > 0 ? n : 0));
    }
};

TEST_F(ModuleVersionTest, ModuleFileName_ExecutableAndLibrary)
{
    char path[MAX_PATH];
    // A null module means the executable. The return value is the length without the terminator.
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    EXPECT_EQ(ExePath(), std::string(path));
    EXPECT_EQ(strlen(path), n);
    EXPECT_EQ(GetModuleHandleA(nullptr), GetModuleHandleW(nullptr));
    char viaHandle[MAX_PATH];
    EXPECT_EQ(n, GetModuleFileNameA(GetModuleHandleA(nullptr), viaHandle, MAX_PATH));

    HMODULE library = nullptr;
    // FROM_ADDRESS finds the library that holds GetModuleFileNameW. UNCHANGED_REFCOUNT means the
    // handle needs no FreeLibrary.
    ASSERT_TRUE(
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(&GetModuleFileNameW), &library));
    char16_t wide[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(library, wide, MAX_PATH), 0u);
    const std::u16string widePath(wide);
    EXPECT_NE(std::u16string::npos, widePath.find(u"libplatform_win32.so"));
    // The library is found by its bare name, without the "lib" prefix and ".so", and by its full
    // file name in any case.
    EXPECT_EQ(library, GetModuleHandleA("platform_win32"));
    EXPECT_EQ(library, GetModuleHandleW(u"LIBPLATFORM_WIN32.SO"));
}

TEST_F(ModuleVersionTest, ModuleFileName_TruncatesAndFails)
{
    const std::string full = ExePath();
    char path[8];
    memset(path, 'x', sizeof path);
    SetLastError(kJunkError);
    // With 8 bytes the call writes 7 characters and a terminator. It returns the buffer size, 8,
    // with ERROR_INSUFFICIENT_BUFFER.
    EXPECT_EQ(8u, GetModuleFileNameA(nullptr, path, 8));
    EXPECT_EQ(DWORD(ERROR_INSUFFICIENT_BUFFER), GetLastError());
    EXPECT_EQ(full.substr(0, 7), std::string(path));

    int local = 0;
    SetLastError(kJunkError);
    // The address of a stack variable lies in no module, so the lookup fails with
    // ERROR_MOD_NOT_FOUND.
    EXPECT_EQ(0u, GetModuleFileNameA(reinterpret_cast<HMODULE>(&local), path, 8));
    EXPECT_EQ(DWORD(ERROR_MOD_NOT_FOUND), GetLastError());
    SetLastError(kJunkError);
    EXPECT_EQ(nullptr, GetModuleHandleA("no-such-module"));
    EXPECT_EQ(DWORD(ERROR_MOD_NOT_FOUND), GetLastError());
    HMODULE h = reinterpret_cast<HMODULE>(&local);
    // With these flags and a null name the call fails, and it clears h to null even though h held
    // a non-null value before.
    EXPECT_FALSE(GetModuleHandleExA(0x80, nullptr, &h));
    EXPECT_EQ(nullptr, h);
}

TEST_F(ModuleVersionTest, VersionInfo_FixedPartStringsAndTranslations)
{
    ztm::ModuleVersionInfo info;
    info.fileVersionMS = 0x00010002;
    info.fileVersionLS = 0x00030004;
    info.productVersionMS = 0x0003000A;
    info.productVersionLS = 0x00020000;
    // "040904b0" and "040904B0" differ only in case and name one block. The three rows therefore
    // make two translations.
    info.strings = {{"040904b0", "ProductName", "Tavren"},
                    {"040904B0", "CompanyName", "Zantro \xE2\x82\xAC"},
                    {"040704b0", "ProductName", "Tavren DE"}};
    const std::string path = ExePath();
    // The version data is tied to the executable's path, which the queries below use.
    ztm::Machine::Get().SetModuleVersionInfo(path, info);

    // handle is preset to 7, so the check proves the call writes 0 into it.
    DWORD handle = 7;
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
    ASSERT_GT(size, 0u);
    EXPECT_EQ(0u, handle);
    std::string block(size, '\0');
    SetLastError(kJunkError);
    // A buffer one byte short of the reported size is refused with ERROR_INSUFFICIENT_BUFFER.
    EXPECT_FALSE(GetFileVersionInfoA(path.c_str(), 0, size - 1, &block[0]));
    EXPECT_EQ(DWORD(ERROR_INSUFFICIENT_BUFFER), GetLastError());
    ASSERT_TRUE(GetFileVersionInfoW(reinterpret_cast<LPCWSTR>(std::u16string(path.begin(), path.end()).c_str()), 0,
                                    size, &block[0]));

    LPVOID value = nullptr;
    UINT length = 0;
    // The root query "\\" returns the fixed part, which lies inside the caller's block.
    ASSERT_TRUE(VerQueryValueW(block.data(), u"\\", &value, &length));
    EXPECT_EQ(sizeof(VS_FIXEDFILEINFO), length);
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    EXPECT_EQ(VS_FFI_SIGNATURE, fixed->dwSignature);
    EXPECT_EQ(0x00010002u, fixed->dwFileVersionMS);
    EXPECT_EQ(0x0003000Au, fixed->dwProductVersionMS);
    EXPECT_EQ(0x00020000u, fixed->dwProductVersionLS);
    EXPECT_GE(static_cast<const char*>(value), block.data());
    EXPECT_LT(static_cast<const char*>(value), block.data() + size);

    // The lowercase key "companyname" finds CompanyName, which was stored under the uppercase
    // block code. The length 9 counts the 8 characters of "Zantro €" and the terminator.
    ASSERT_TRUE(VerQueryValueW(block.data(), u"\\StringFileInfo\\040904b0\\companyname", &value, &length));
    EXPECT_EQ(std::u16string(u"Zantro \x20AC"), std::u16string(static_cast<const char16_t*>(value)));
    EXPECT_EQ(9u, length);  // Characters with the terminator.
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\StringFileInfo\\040904b0\\CompanyName", &value, &length));
    EXPECT_STREQ("Zantro \x80", static_cast<const char*>(value));  // ANSI code page 1252.
    ASSERT_TRUE(VerQueryValueW(block.data(), u"\\StringFileInfo\\040704b0\\ProductName", &value, &length));
    EXPECT_EQ(std::u16string(u"Tavren DE"), std::u16string(static_cast<const char16_t*>(value)));

    // Two translations of two WORDs each make 8 bytes: 0409/04B0 then 0407/04B0.
    ASSERT_TRUE(VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &value, &length));
    ASSERT_EQ(8u, length);
    const auto* translations = static_cast<const WORD*>(value);
    EXPECT_EQ(0x0409, translations[0]);
    EXPECT_EQ(0x04B0, translations[1]);
    EXPECT_EQ(0x0407, translations[2]);

    // length is preset to 99, so the checks prove that a failed query clears both value and
    // length.
    length = 99;
    EXPECT_FALSE(VerQueryValueW(block.data(), u"\\StringFileInfo\\040904b0\\Missing", &value, &length));
    EXPECT_EQ(nullptr, value);
    EXPECT_EQ(0u, length);
}

TEST_F(ModuleVersionTest, VersionInfo_AbsentOrMissingFile)
{
    const std::string path = ExePath();
    DWORD handle = 0;
    SetLastError(kJunkError);
    // An existing file with no registered version data fails with ERROR_RESOURCE_TYPE_NOT_FOUND,
    // while a missing file gives ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(0u, GetFileVersionInfoSizeA(path.c_str(), &handle));
    EXPECT_EQ(DWORD(ERROR_RESOURCE_TYPE_NOT_FOUND), GetLastError());
    SetLastError(kJunkError);
    EXPECT_EQ(0u, GetFileVersionInfoSizeA("/no/such/file.dll", &handle));
    EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND), GetLastError());
    ztm::ModuleVersionInfo info;
    // Even an empty ModuleVersionInfo gives a non-zero size. Reset then clears the registration,
    // and the size drops back to 0.
    ztm::Machine::Get().SetModuleVersionInfo(path, info);
    EXPECT_GT(GetFileVersionInfoSizeA(path.c_str(), &handle), 0u);
    ztm::Machine::Get().Reset();
    EXPECT_EQ(0u, GetFileVersionInfoSizeA(path.c_str(), &handle));
}

}  // namespace
