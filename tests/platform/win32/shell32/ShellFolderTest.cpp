// ShellFolderTest.cpp (host only): SHGetSpecialFolderPath and the
// machine's documents folder.
#include "PlatformTest.h"

#include <shlobj.h>

#include <filesystem>

using namespace zttest;

namespace {

// Fixture with no members of its own.
class ShellFolderTest : public PlatformTest {};

TEST_F(ShellFolderTest, Personal_IsMachineDocumentsFolder)
{
    ztm::Machine& machine = ztm::Machine::Get();
    // UniqueName gives a folder that does not exist yet.
    const std::string folder = machine.Directory() + "/" + UniqueName("docs");
    machine.SetDocumentsFolder(folder);
    char path[MAX_PATH];
    // Missing and not to be created: no path.
    EXPECT_FALSE(SHGetSpecialFolderPathA(nullptr, path, CSIDL_PERSONAL, FALSE));
    // With TRUE the missing folder is created and its path returned.
    ASSERT_TRUE(SHGetSpecialFolderPathA(nullptr, path, CSIDL_PERSONAL, TRUE));
    EXPECT_EQ(folder, path);
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    // Now that the folder exists, FALSE succeeds as well.
    ASSERT_TRUE(SHGetSpecialFolderPathA(nullptr, path, CSIDL_PERSONAL, FALSE));

    WCHAR wide[MAX_PATH];
    ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, wide, CSIDL_PERSONAL, FALSE));
    EXPECT_EQ(std::u16string(folder.begin(), folder.end()), std::u16string(reinterpret_cast<const char16_t*>(wide)));
    // The folder is removed so the machine directory is left as it was.
    std::filesystem::remove(folder);
}

TEST_F(ShellFolderTest, Default_IsUnderMachineDirectory)
{
    char path[MAX_PATH];
    ASSERT_TRUE(SHGetSpecialFolderPathA(nullptr, path, CSIDL_PERSONAL, TRUE));
    // Without SetDocumentsFolder the documents folder is Documents under the machine directory.
    EXPECT_EQ(ztm::Machine::Get().Directory() + "/Documents", path);
}

TEST_F(ShellFolderTest, Fails_WhenMachineSaysOrFolderUnknown)
{
    char path[MAX_PATH];
    WCHAR wide[MAX_PATH];
    // SetDocumentsFolderFails makes both the A and W calls fail, even when asked to create the
    // folder.
    ztm::Machine::Get().SetDocumentsFolderFails(true);
    EXPECT_FALSE(SHGetSpecialFolderPathA(nullptr, path, CSIDL_PERSONAL, TRUE));
    EXPECT_FALSE(SHGetSpecialFolderPathW(nullptr, wide, CSIDL_PERSONAL, TRUE));
    ztm::Machine::Get().Reset();
    // Reset clears the forced failure, but CSIDL_APPDATA still fails, as a folder the machine does
    // not answer.
    EXPECT_FALSE(SHGetSpecialFolderPathA(nullptr, path, CSIDL_APPDATA, TRUE));
    // A path that does not fit MAX_PATH.
    ztm::Machine::Get().SetDocumentsFolder(ztm::Machine::Get().Directory() + "/" + std::string(MAX_PATH, 'd'));
    EXPECT_FALSE(SHGetSpecialFolderPathA(nullptr, path, CSIDL_PERSONAL, FALSE));
}

}  // namespace
