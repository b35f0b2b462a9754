// System information utilities: the Windows version class with the
// registry's service-pack value, the MIDI port-name clean-up, the clock and
// module versions (host only).

#include <gtest/gtest.h>
#include <windows.h>
#include <mmsystem.h>

#include <cstring>
#include <string>

#include "ReportCapture.h"
#include "ztsystemutils.h"

namespace {

// The registry key whose CSDVersion value GetOSVersion reads for the 5.x service-pack classes.
const char kWindowsKey[] = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Windows";

class ZtSystemUtilsTest : public ReportCapture {
protected:
    // Puts the given platform and version numbers into the simulated machine, where GetOSVersion
    // reads them.
    static void SetVersion(uint32_t platform, uint32_t major, uint32_t minor, uint32_t build)
    {
        ztm::OsVersion v;
        v.platformId = platform;
        v.major = major;
        v.minor = minor;
        v.build = build;
        ztm::Machine::Get().SetOsVersion(v);
    }

    // The test executable's own path, which GetModuleFileName gives.
    static std::string ExePath()
    {
        char path[MAX_PATH];
        const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
        // Uses the returned length n, so only the characters written into path are kept.
        return std::string(path, n);
    }

    static void SetVersionInfo(uint32_t productMS, uint32_t productLS, std::vector<ztm::VersionString> strings)
    {
        ztm::ModuleVersionInfo info;
        info.productVersionMS = productMS;
        info.productVersionLS = productLS;
        info.strings = std::move(strings);
        // Attached to the executable's own path, which is where GetModuleVersion(nullptr) looks.
        ztm::Machine::Get().SetModuleVersionInfo(ExePath(), info);
    }
};

TEST_F(ZtSystemUtilsTest, GetOSVersion_ClassTable)
{
    // Platform ids as in Windows OSVERSIONINFO: 0 Win32s, 1 Windows 9x, 2 NT.
    const uint32_t s = 0, w9x = 1, nt = 2;
    // On 9x 4.10, builds below 2222 give class 5 and from 2222 on give 6; 0x040A0000 | 2221 has
    // low word 2221, so it still gives 5.
    struct Case {
        uint32_t platform, major, minor, build;
        ZtUINT32 expected;
    } const cases[] = {
        {s, 3, 10, 0, 1},      {w9x, 3, 95, 0, 1},    {w9x, 4, 0, 950, 4},
        {w9x, 4, 9, 0, 4},     {w9x, 4, 10, 1998, 5}, {w9x, 4, 10, 0x040A0000u | 2221, 5},  // Only the low word counts.
        {w9x, 4, 10, 2222, 6}, {w9x, 4, 90, 3000, 7}, {w9x, 4, 50, 0, 14},
        {w9x, 5, 0, 0, 14},    {nt, 2, 0, 0, 1},      {nt, 3, 51, 1057, 2},
        {nt, 4, 0, 1381, 3},   {nt, 5, 0, 2195, 8},   {nt, 5, 1, 2600, 9},  // No CSDVersion in the registry.
        {nt, 5, 2, 3790, 9},   {nt, 5, 3, 0, 14},     {nt, 6, 0, 6002, 12},
        {nt, 6, 1, 7601, 13},  {nt, 6, 2, 9200, 14},  {nt, 10, 0, 19045, 14},
        {7, 6, 1, 0, 14},  // Unknown platform family.
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.platform << " " << c.major << "." << c.minor << " " << c.build);
        SetVersion(c.platform, c.major, c.minor, c.build);
        ZtUINT32 major = 0, minor = 0, build = 0;
        // Each out pointer gets back the numbers that were set, whatever class is returned.
        EXPECT_EQ(c.expected, GetOSVersion(&major, &minor, &build));
        EXPECT_EQ(c.major, major);
        EXPECT_EQ(c.minor, minor);
        EXPECT_EQ(c.build, build);  // Passed out unchanged, high word too.
    }
    EXPECT_GE(GetOSVersion(), ZtUINT32(kZtOSVista));  // 10.0 counts as later.
}

TEST_F(ZtSystemUtilsTest, GetOSVersion_ServicePackFromRegistry)
{
    ztm::Machine& machine = ztm::Machine::Get();
    struct Case {
        uint32_t minor;
        uint32_t csd;
        ZtUINT32 expected;
    } const cases[] = {
        {1, 0x000, 9},  {1, 0x0FF, 9},  {1, 0x100, 10}, {1, 0x1FF, 10},
        {1, 0x200, 11}, {1, 0x300, 11}, {2, 0x100, 10}, {2, 0x200, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "5." << c.minor << " CSDVersion " << c.csd);
        SetVersion(2, 5, c.minor, 2600);
        ASSERT_TRUE(machine.RegistrySetDword(kWindowsKey, "CSDVersion", c.csd));
        EXPECT_EQ(c.expected, GetOSVersion());
    }
    // Vista and later never look.
    SetVersion(2, 6, 0, 6002);
    // 6.0 gives 12 although the last loop case left CSDVersion at 0x200.
    EXPECT_EQ(12u, GetOSVersion());

    // A value of another type or size cannot be read: class 9.
    SetVersion(2, 5, 1, 2600);
    // A string value is not read, so the text "Service Pack 3" has no effect and 5.1 stays at
    // class 9.
    machine.RegistrySetString(kWindowsKey, "CSDVersion", "Service Pack 3");
    EXPECT_EQ(9u, GetOSVersion());
    ztm::RegistryValue wide;
    wide.type = REG_DWORD;
    // Read as a DWORD, the first four bytes would be 0x300, which is class 11; eight bytes are the
    // wrong size, so the class stays 9.
    wide.data = {0, 3, 0, 0, 0, 0, 0, 0};
    machine.RegistrySetValue(kWindowsKey, "CSDVersion", wide);
    EXPECT_EQ(9u, GetOSVersion());
    // With the key gone there is no value to read, which also gives 9.
    machine.RegistryDeleteKey(kWindowsKey);
    EXPECT_EQ(9u, GetOSVersion());
}

TEST_F(ZtSystemUtilsTest, GetOSVersion_WithoutOutPointersWritesNothing)
{
    SetVersion(2, 6, 1, 7601);
    ZtUINT32 untouched = 0xAAAA;
    // Only the minor pointer is given: it receives 1, and the null major and build pointers are
    // skipped.
    EXPECT_EQ(13u, GetOSVersion(nullptr, &untouched, nullptr));
    EXPECT_EQ(1u, untouched);
    EXPECT_EQ(13u, GetOSVersion());
}

TEST_F(ZtSystemUtilsTest, CleanMIDIPortName_Table)
{
    struct Case {
        const char* name;
        const char* cleaned;
    } const cases[] = {
        {"Device MIDI", "Device MIDI"},
        {"2- Device MIDI", "Device MIDI"},
        {"12- Out", "Out"},
        {"MIDI (3- Device In)", "Device In"},
        {"A (B", "B"},
        {"A (B) (C)", "B"},
        {"-Out", "-Out"},
        {"12 - Out", "12 - Out"},
        {"12-Out", "12-Out"},
        {"x2- Out", "x2- Out"},
        {"()", ""},
        {"(12- )", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char name[64];
        // Cleaning works in place, so each name is copied into a writable buffer; every name fits
        // in 64 bytes.
        strcpy(name, c.name);
        CleanMIDIPortName(name);
        EXPECT_STREQ(c.cleaned, name);
    }
    // A null name must simply return.
    CleanMIDIPortName(nullptr);
}

TEST_F(ZtSystemUtilsTest, GetTimeMs_IsTheMultimediaTimer)
{
    const DWORD before = timeGetTime();
    const ZtUINT32 now = GetTimeMs();
    const DWORD after = timeGetTime();
    // Unsigned differences survive counter wrap-around: now minus before must not exceed after
    // minus before, so now lies between the two readings.
    EXPECT_LE(ZtUINT32(now - before), ZtUINT32(after - before));
}

TEST_F(ZtSystemUtilsTest, GetModulePath_IsTheModuleFile)
{
    EXPECT_EQ(ExePath(), std::string(GetModulePath(nullptr).GetUTF8()));
    HMODULE platform = nullptr;
    // FROM_ADDRESS finds the module that holds GetModuleFileNameA; UNCHANGED_REFCOUNT means no
    // FreeLibrary is owed afterwards.
    ASSERT_TRUE(
        GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCSTR>(&GetModuleFileNameA), &platform));
    const std::string path = GetModulePath(platform).GetUTF8();
    EXPECT_NE(std::string::npos, path.find("libplatform_win32.so")) << path;
    int local = 0;
    EXPECT_TRUE(GetModulePath(&local).IsEmpty());  // Not a module base.
}

TEST_F(ZtSystemUtilsTest, GetModuleVersion_PacksTheProductVersion)
{
    // Ordinary modules: major a, minor tens and units of b, build c, letter d % 26.
    SetVersionInfo(0x0003000A, 0x00020000, {{"040904b0", "ProductName", "Tavren"}});
    EXPECT_EQ(0x03100200u, GetModuleVersion(nullptr));
    SetVersionInfo(0x0003000A, 0x0002001B, {});
    // d = 0x1B = 27 and 27 % 26 = 1, which gives letter byte 0x61.
    EXPECT_EQ(0x03100261u, GetModuleVersion(nullptr));
    SetVersionInfo(0x00010007, 0x00040019, {});
    // d = 25 gives 0x79, while minor 7 becomes 0x07 and build 4 becomes 0x04.
    EXPECT_EQ(0x01070479u, GetModuleVersion(nullptr));
    SetVersionInfo(0x0001001A, 0x0004001A, {});
    // d = 26 and 26 % 26 = 0 give letter byte 0x00; minor 26 becomes 0x26.
    EXPECT_EQ(0x01260400u, GetModuleVersion(nullptr));
    // A minor above 159 keeps its tens digit out of the major.
    SetVersionInfo(0x000200FF, 0x00000000, {});
    // Minor 255 has tens 25 and units 5; only 25 & 15 = 9 is kept, so the byte is 0x95 and the
    // major stays 0x02.
    EXPECT_EQ(0x02950000u, GetModuleVersion(nullptr));

    // Early Pellarin modules: tens b & 15, units c & 15, build d, letter
    // from PrivateBuild.
    SetVersionInfo(0x00010002, 0x00030004,
                   {{"040904b0", "ProductName", "Pellarin"}, {"040904b0", "PrivateBuild", "Beta"}});
    EXPECT_EQ(0x01230462u, GetModuleVersion(nullptr));
    SetVersionInfo(0x00010002, 0x00030004, {{"040904b0", "ProductName", "Pellarin"}});
    // With no PrivateBuild the letter byte is 0x00.
    EXPECT_EQ(0x01230400u, GetModuleVersion(nullptr));
    // 2.0.2.0 is not early; a differently cased name is not Pellarin.
    SetVersionInfo(0x00020000, 0x00020000, {{"040904b0", "ProductName", "Pellarin"}});
    // Packed the early way this would be 0x02020000; the ordinary packing gives 0x02000200
    // instead.
    EXPECT_EQ(0x02000200u, GetModuleVersion(nullptr));
    SetVersionInfo(0x00010002, 0x00030004, {{"040904b0", "ProductName", "pellarin"}});
    EXPECT_EQ(0x01020364u, GetModuleVersion(nullptr));

    ztm::Machine::Get().RemoveModuleVersionInfo(ExePath());
    // With no version info the result is 0, and none of the calls above has written a report.
    EXPECT_EQ(0u, GetModuleVersion(nullptr));
    EXPECT_TRUE(Reports().empty());
}

TEST_F(ZtSystemUtilsTest, VersionStrings_SelectorsKeysAndLimits)
{
    SetVersionInfo(0x00010000, 0,
                   {
                       {"040904b0", "ProductName", "Tavren Editor"},
                       {"040904b0", "LegalCopyright", "\xC2\xA9 Zantro"},
                       {"040904b0", "CompanyName", "Zantro"},
                       {"040904b0", "InternalName", "1A2b"},
                       {"040904b0", "Comments", std::string(254, 'c')},
                       {"040904b0", "Long", std::string(255, 'l')},
                       {"040704b0", "ProductName", "Deutsch"},
                   });
    // Selectors 0, 1 and 2 read ProductName, LegalCopyright and CompanyName from the 040904b0
    // table; selector 3 gives an empty string.
    EXPECT_STREQ("Tavren Editor", GetModuleVersionString(nullptr, 0).GetUTF8());
    EXPECT_STREQ("\xC2\xA9 Zantro", GetModuleVersionString(nullptr, 1).GetUTF8());
    EXPECT_STREQ("Zantro", GetModuleVersionString(nullptr, 2).GetUTF8());
    EXPECT_TRUE(GetModuleVersionString(nullptr, 3).IsEmpty());
    // InternalName "1A2b" is read as hex, giving 0x1A2B; selector 1 gives 0.
    EXPECT_EQ(0x1A2Bu, GetModuleInternalNumber(nullptr, 0));
    EXPECT_EQ(0u, GetModuleInternalNumber(nullptr, 1));
    // 254 units and a terminator fit; 255 and a terminator do not.
    EXPECT_EQ(254u, GetVersionInfoString(nullptr, u"\\StringFileInfo\\040904b0\\Comments").GetLength());
    EXPECT_TRUE(GetVersionInfoString(nullptr, u"\\StringFileInfo\\040904b0\\Long").IsEmpty());
    // A full StringFileInfo path reads any translation, here the 040704b0 one.
    EXPECT_STREQ("Deutsch", GetVersionInfoString(nullptr, u"\\StringFileInfo\\040704b0\\ProductName").GetUTF8());
    EXPECT_TRUE(GetVersionInfoString(nullptr, u"\\StringFileInfo\\040904b0\\Missing").IsEmpty());

    // A handle that names no module: the report, then empty or 0.
    int local = 0;
    EXPECT_TRUE(GetVersionInfoString(&local, u"\\").IsEmpty());
    EXPECT_EQ(0u, GetModuleVersion(&local));
    // The string read and the version read each fail on GetModuleFileName once, giving two
    // reports.
    EXPECT_EQ(2u, CountReports("GetModuleFileName() failed"));
    // Selector 3 never reads the module, so no report.
    Forget();
    EXPECT_TRUE(GetModuleVersionString(&local, 3).IsEmpty());
    EXPECT_TRUE(Reports().empty());
}

}  // namespace
