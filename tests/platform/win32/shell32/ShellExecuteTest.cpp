// ShellExecuteTest.cpp (host only): ShellExecute, FindExecutable and
// SHChangeNotify over the machine's files and HKEY_CLASSES_ROOT.
#include "PlatformTest.h"

#include <shellapi.h>
#include <shlobj.h>
#include <ztmachine/Shell.h>

#include <fstream>

using namespace zttest;

namespace {

// Fixture with helpers that make files in the machine directory, associate an extension and open a
// file through ShellExecuteW.
class ShellExecuteTest : public PlatformTest {
protected:
    // A file in the machine directory; its path.
    std::string MakeFile(const std::string& name)
    {
        const std::string path = ztm::Machine::Get().Directory() + "/" + name;
        // The temporary stream writes "x" and closes at the end of the statement, so the file
        // exists when the path is returned.
        std::ofstream(path) << "x";
        return path;
    }
    void Associate(const std::string& extension, const std::string& command)
    {
        ztm::Machine& m = ztm::Machine::Get();
        // The extension is pointed at the file type testfile, and that type's open command is set;
        // both are default values of their keys.
        m.RegistrySetString("HKCR\\" + extension, "", "testfile");
        m.RegistrySetString("HKCR\\testfile\\shell\\open\\command", "", command);
    }
    uintptr_t Open(const std::string& file, const char16_t* verb = nullptr)
    {
        // The wide string is built by widening each char, which holds only for ASCII paths.
        const std::u16string wide(file.begin(), file.end());
        // The parameters are always "-x" and the show mode SW_SHOWNORMAL; the result is the
        // returned handle as an integer, where values above 32 mean success and smaller ones are
        // SE_ERR codes.
        return reinterpret_cast<uintptr_t>(
            ShellExecuteW(nullptr, verb ? W(verb) : nullptr, W(wide.c_str()), W(u"-x"), nullptr, SW_SHOWNORMAL));
    }
};

TEST_F(ShellExecuteTest, Result_FollowsFileAndAssociation)
{
    const std::string doc = MakeFile("shellexec.tst");
    const std::string dir = ztm::Machine::Get().Directory();
    struct Case {
        std::string file;
        bool associate;
        uintptr_t expected;
    } cases[] = {
        {"http://example.invalid/a b", false, 42},
        {dir + "/missing.tst", false, SE_ERR_FNF},
        {dir + "/no-such-folder/missing.tst", false, SE_ERR_PNF},
        {doc, false, SE_ERR_NOASSOC},
        {doc, true, 42},
        {dir, false, 42},
    };
    // Each case starts with .tst unassociated. The tests expect 42 on success (a URL, an
    // associated file, a folder), SE_ERR_FNF for a missing file, SE_ERR_PNF for a missing folder
    // and SE_ERR_NOASSOC for a file without an association.
    for (const Case& c : cases) {
        ztm::Machine::Get().RegistryDeleteKey("HKCR\\.tst");
        if (c.associate)
            Associate(".tst", "\"C:\\Program Files\\Viewer\\view.exe\" \"%1\"");
        EXPECT_EQ(c.expected, Open(c.file)) << c.file;
    }
    // Every call is recorded with its arguments and result, failed ones too, so there is one
    // record per case.
    const auto records = ztm::Shell::Get().ShellExecutes();
    ASSERT_EQ(std::size(cases), records.size());
    EXPECT_EQ("http://example.invalid/a b", records[0].file);
    EXPECT_EQ("-x", records[0].parameters);
    EXPECT_EQ(SW_SHOWNORMAL, records[0].show);
    EXPECT_EQ(uintptr_t(SE_ERR_FNF), records[1].result);
}

TEST_F(ShellExecuteTest, InjectedResult_IsAnswered)
{
    // After SetShellExecuteResult the call answers with the given value.
    ztm::Shell::Get().SetShellExecuteResult(SE_ERR_ACCESSDENIED);
    EXPECT_EQ(uintptr_t(SE_ERR_ACCESSDENIED), Open("http://example.invalid/"));
}

TEST_F(ShellExecuteTest, FindExecutable_GivesProgramOfType)
{
    const std::string doc = MakeFile("findexec.tst");
    const std::u16string wide(doc.begin(), doc.end());
    WCHAR program[MAX_PATH];
    EXPECT_EQ(uintptr_t(SE_ERR_NOASSOC),
              reinterpret_cast<uintptr_t>(FindExecutableW(W(wide.c_str()), nullptr, program)));
    // A quoted command yields the path between the quotes; an unquoted one yields the text up to
    // the first space.
    Associate(".tst", "\"C:\\Program Files\\Viewer\\view.exe\" \"%1\"");
    ASSERT_GT(reinterpret_cast<uintptr_t>(FindExecutableW(W(wide.c_str()), nullptr, program)), 32u);
    EXPECT_EQ(u"C:\\Program Files\\Viewer\\view.exe", std::u16string(reinterpret_cast<char16_t*>(program)));
    Associate(".tst", "C:\\Tools\\plain.exe %1");
    ASSERT_GT(reinterpret_cast<uintptr_t>(FindExecutableW(W(wide.c_str()), nullptr, program)), 32u);
    EXPECT_EQ(u"C:\\Tools\\plain.exe", std::u16string(reinterpret_cast<char16_t*>(program)));
    // For a file that does not exist the answer is SE_ERR_FNF.
    EXPECT_EQ(uintptr_t(SE_ERR_FNF),
              reinterpret_cast<uintptr_t>(FindExecutableW(W(u"/tmp/no-such.tst"), nullptr, program)));
}

TEST_F(ShellExecuteTest, ChangeNotify_RecordsAssociationChanges)
{
    // An event other than SHCNE_ASSOCCHANGED is not counted.
    SHChangeNotify(0x00000002, SHCNF_IDLIST, nullptr, nullptr);
    EXPECT_EQ(0u, ztm::Shell::Get().AssociationChanges());
    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
    EXPECT_EQ(1u, ztm::Shell::Get().AssociationChanges());
}

}  // namespace
