// LaunchTest.cpp (host only): CreateProcess as the machine records it,
// the system and temporary folders, long path names, and LoadLibrary of
// the machine's system modules.
#include "PlatformTest.h"

#include <ztmachine/Shell.h>

using namespace zttest;

namespace {

class LaunchTest : public PlatformTest {};

TEST_F(LaunchTest, CreateProcess_RecordsCommandLineAndGivesEndedHandles)
{
    // The command line sits in a writable array because CreateProcessW may modify its command-line
    // buffer.
    char16_t command[] = u"\"C:\\Program Files\\App\\app.exe\" \"a b\" \u00fc";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    ASSERT_TRUE(CreateProcessW(nullptr, W(command), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
    // The recorded process counts as already ended: its handle is signalled, so a zero-timeout
    // wait succeeds.
    EXPECT_EQ(DWORD(WAIT_OBJECT_0), WaitForSingleObject(process.hProcess, 0));
    EXPECT_TRUE(CloseHandle(process.hProcess));
    EXPECT_TRUE(CloseHandle(process.hThread));

    // This makes the next CreateProcess fail with the given error.
    ztm::Shell::Get().SetProcessCreationError(ERROR_FILE_NOT_FOUND);
    SetLastError(kJunkError);
    EXPECT_FALSE(CreateProcessW(nullptr, W(command), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process));
    EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND), GetLastError());

    // Both attempts are recorded, the failed one too, in call order. The command line is stored as
    // UTF-8, so ü becomes C3 BC. The second launch keeps its inheritHandles value of TRUE.
    const auto launches = ztm::Shell::Get().Launches();
    ASSERT_EQ(2u, launches.size());
    EXPECT_EQ("\"C:\\Program Files\\App\\app.exe\" \"a b\" \xC3\xBC", launches[0].commandLine);
    EXPECT_TRUE(launches[0].started);
    EXPECT_FALSE(launches[1].started);
    EXPECT_TRUE(launches[1].inheritHandles);
}

TEST_F(LaunchTest, CreateProcess_RefusesOverlongCommandLine)
{
    // 32767 characters plus the terminator is too long. The call fails before anything is
    // recorded.
    std::u16string command(32767, u'a');
    STARTUPINFOW startup = {};
    PROCESS_INFORMATION process = {};
    EXPECT_FALSE(
        CreateProcessW(nullptr, W(&command[0]), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
    EXPECT_EQ(DWORD(ERROR_INVALID_PARAMETER), GetLastError());
    EXPECT_TRUE(ztm::Shell::Get().Launches().empty());
}

TEST_F(LaunchTest, Folders_SystemTempAndLongPath)
{
    WCHAR buffer[MAX_PATH];
    // "C:\Windows\system32" is 19 characters. When the buffer is too small, the call returns the
    // size needed with the terminator, 20.
    EXPECT_EQ(19u, GetSystemDirectoryW(buffer, MAX_PATH));
    EXPECT_EQ(u"C:\\Windows\\system32", std::u16string(reinterpret_cast<char16_t*>(buffer)));
    EXPECT_EQ(20u, GetSystemDirectoryW(buffer, 5));  // Size needed.

    const DWORD length = GetTempPathW(MAX_PATH, buffer);
    // The temporary folder is the machine directory's Temp folder, with a trailing slash, and the
    // returned length counts no terminator.
    const std::string expected = ztm::Machine::Get().Directory() + "/Temp/";
    EXPECT_EQ(std::u16string(expected.begin(), expected.end()), std::u16string(reinterpret_cast<char16_t*>(buffer)));
    EXPECT_EQ(expected.size(), length);

    WCHAR longPath[MAX_PATH];
    // For an existing path, GetLongPathNameW returns the same length as the path it was given.
    EXPECT_EQ(length, GetLongPathNameW(buffer, longPath, MAX_PATH));
    EXPECT_EQ(0u, GetLongPathNameW(W(u"/no/such/file"), longPath, MAX_PATH));
    EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND), GetLastError());
}

int gCalls = 0;
void Entry()
{
    ++gCalls;
}

TEST_F(LaunchTest, LoadLibrary_SystemModuleByPathOrName)
{
    gCalls = 0;
    // This registers panel.cpl as a system module with a single export, Entry.
    ztm::Shell::Get().InstallSystemModule("panel.cpl", {{"Entry", &Entry}});
    // The system-folder path is matched regardless of case, and a bare name finds the same module.
    // Both loads succeed, so the module now needs two FreeLibrary calls.
    HMODULE byPath = LoadLibraryW(W(u"C:\\WINDOWS\\System32\\PANEL.cpl"));
    ASSERT_NE(nullptr, byPath);
    EXPECT_EQ(byPath, LoadLibraryW(W(u"panel.cpl")));
    // The same file name under a folder other than the system folder is not the system module.
    EXPECT_EQ(nullptr, LoadLibraryW(W(u"C:\\App\\panel.cpl")));  // Not the system folder.
    EXPECT_EQ(DWORD(ERROR_MOD_NOT_FOUND), GetLastError());
    FARPROC entry = GetProcAddress(byPath, "Entry");
    ASSERT_NE(nullptr, entry);
    reinterpret_cast<void (*)()>(entry)();
    EXPECT_EQ(1, gCalls);
    // Export names are case-sensitive, so "entry" is not found.
    EXPECT_EQ(nullptr, GetProcAddress(byPath, "entry"));
    EXPECT_EQ(DWORD(ERROR_PROC_NOT_FOUND), GetLastError());
    // The first FreeLibrary only drops the count from two loads. The second unloads the module,
    // and the third fails because it is no longer loaded.
    EXPECT_TRUE(FreeLibrary(byPath));
    EXPECT_TRUE(ztm::Shell::Get().Unloads().empty());
    EXPECT_TRUE(FreeLibrary(byPath));
    EXPECT_EQ(std::vector<std::string>{"panel.cpl"}, ztm::Shell::Get().Unloads());
    EXPECT_FALSE(FreeLibrary(byPath));
    // Loads records every LoadLibrary attempt in order, with the path as given, including the one
    // that failed.
    EXPECT_EQ((std::vector<std::string>{"C:\\WINDOWS\\System32\\PANEL.cpl", "panel.cpl", "C:\\App\\panel.cpl"}),
              ztm::Shell::Get().Loads());
}

}  // namespace
