// VersionTest.cpp (host only): the OS version the machine answers.
#include "PlatformTest.h"

#include <cstring>

using namespace zttest;

namespace {

// Fixture with no members of its own.
class VersionTest : public PlatformTest {};

TEST_F(VersionTest, Default_IsWindows7ServicePack1)
{
    OSVERSIONINFOEXA a;
    // The structure is filled with a non-zero byte pattern first, so any field the call fails to
    // write would break the checks below.
    std::memset(&a, 0xCC, sizeof a);
    a.dwOSVersionInfoSize = sizeof a;
    // The EX structure is passed through the base pointer; its size field tells the call that it
    // may also fill the extended fields.
    ASSERT_TRUE(GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&a)));
    EXPECT_EQ(6u, a.dwMajorVersion);
    EXPECT_EQ(1u, a.dwMinorVersion);
    EXPECT_EQ(7601u, a.dwBuildNumber);
    EXPECT_EQ(DWORD(VER_PLATFORM_WIN32_NT), a.dwPlatformId);
    EXPECT_STREQ("Service Pack 1", a.szCSDVersion);
    EXPECT_EQ(1, a.wServicePackMajor);
    EXPECT_EQ(0, a.wServicePackMinor);
    EXPECT_EQ(VER_NT_WORKSTATION, a.wProductType);

    OSVERSIONINFOW w;
    w.dwOSVersionInfoSize = sizeof w;
    ASSERT_TRUE(GetVersionExW(&w));
    EXPECT_EQ(7601u, w.dwBuildNumber);
    EXPECT_EQ(std::u16string(u"Service Pack 1"), std::u16string(reinterpret_cast<const char16_t*>(w.szCSDVersion)));

    EXPECT_EQ(0x1DB10106u, GetVersion());  // build 7601 << 16 | 1 << 8 | 6
}

TEST_F(VersionTest, GetVersionEx_ChecksStructureSize)
{
    struct Case {
        DWORD size;
        bool ok;
    } const casesA[] = {
        {sizeof(OSVERSIONINFOA), true},      {sizeof(OSVERSIONINFOEXA), true}, {0, false},
        {sizeof(OSVERSIONINFOA) - 1, false}, {sizeof(OSVERSIONINFOW), false},
    };
    // Only the exact sizes of the A structures pass. sizeof(OSVERSIONINFOW), though larger, fails
    // like 0 or a size one byte short, with ERROR_INSUFFICIENT_BUFFER, and a success leaves the
    // last error untouched.
    for (const Case& c : casesA) {
        SCOPED_TRACE(c.size);
        OSVERSIONINFOEXW buffer = {};  // large enough for every A size tried
        auto* info = reinterpret_cast<LPOSVERSIONINFOA>(&buffer);
        info->dwOSVersionInfoSize = c.size;
        SetLastError(kJunkError);
        EXPECT_EQ(c.ok, GetVersionExA(info) != FALSE);
        EXPECT_EQ(c.ok ? kJunkError : DWORD(ERROR_INSUFFICIENT_BUFFER), GetLastError());
    }
    // For the W call the A sizes fail in the same way.
    const Case casesW[] = {
        {sizeof(OSVERSIONINFOW), true},
        {sizeof(OSVERSIONINFOEXW), true},
        {sizeof(OSVERSIONINFOA), false},
        {sizeof(OSVERSIONINFOEXA), false},
    };
    for (const Case& c : casesW) {
        SCOPED_TRACE(c.size);
        OSVERSIONINFOEXW buffer = {};
        buffer.dwOSVersionInfoSize = c.size;
        SetLastError(kJunkError);
        EXPECT_EQ(c.ok, GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&buffer)) != FALSE);
        EXPECT_EQ(c.ok ? kJunkError : DWORD(ERROR_INSUFFICIENT_BUFFER), GetLastError());
    }
}

TEST_F(VersionTest, Machine_ChoosesVersion)
{
    ztm::OsVersion xp;
    xp.major = 5;
    xp.minor = 1;
    xp.build = 2600;
    xp.servicePack = "Service Pack 3";
    xp.servicePackMajor = 3;
    // The version set on the machine here is what GetVersionExW then reports.
    ztm::Machine::Get().SetOsVersion(xp);
    OSVERSIONINFOEXW w;
    w.dwOSVersionInfoSize = sizeof w;
    ASSERT_TRUE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&w)));
    EXPECT_EQ(5u, w.dwMajorVersion);
    EXPECT_EQ(1u, w.dwMinorVersion);
    EXPECT_EQ(2600u, w.dwBuildNumber);
    EXPECT_EQ(3, w.wServicePackMajor);
    EXPECT_EQ(std::u16string(u"Service Pack 3"), std::u16string(reinterpret_cast<const char16_t*>(w.szCSDVersion)));
}

}  // namespace
