// Tests of ZtFile on real files: the result-code table, open modes,
// windows (sub-files), positions and the guards against cut paths, cuts
// outside a window and wrapped-around sizes.

#include "ztfile.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <ztmachine/Machine.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include "FreshMachine.h"

namespace {

// Each test runs in a directory named with the process id, so concurrent test processes do not
// share files.
class ZtFileTest : public zttest::FreshMachine {
protected:
    void SetUp() override
    {
        fDir = ztm::Machine::Get().Directory() + "/ZtFileTest-" + std::to_string(GetCurrentProcessId());
        std::filesystem::create_directory(fDir);
    }
    void TearDown() override
    {
        // The error_code overloads keep TearDown from throwing when a path was never created.
        std::error_code error;
        // Files are removed before the directory, because removing a directory that is not empty
        // fails.
        for (const std::string& path : fMade)
            std::filesystem::remove(path, error);
        std::filesystem::remove(fDir, error);
    }

    std::string PathOf(const std::string& name)
    {
        // Every path is recorded, even one the test never creates, so that TearDown can attempt to
        // remove it.
        fMade.push_back(fDir + "/" + name);
        return fMade.back();
    }
    // A file of size bytes, byte i holding i % 251.
    std::string MakeFile(const std::string& name, size_t size)
    {
        const std::string path = PathOf(name);
        std::ofstream out(path, std::ios::binary);
        // Byte values stay below 251, so the value at any offset tells where a read started.
        for (size_t i = 0; i < size; ++i)
            out.put(char(i % 251));
        return path;
    }
    static std::string Contents(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static bool Exists(const std::string& path) { return std::filesystem::exists(path); }

    std::string fDir;
    std::vector<std::string> fMade;
};

TEST_F(ZtFileTest, ResultCodeTable)
{
    const struct {
        ZtUINT32 error;
        ZtUINT32 code;
    } table[] = {
        {0, 0},
        {2, 0x80001000},
        {3, 0x80001000},
        {5, 0x80001003},
        {26, 0x80001003},
        {32, 0x80001003},
        {33, 0x80001003},
        {82, 0x80001003},
        {108, 0x80001003},
        {148, 0x80001003},
        {170, 0x80001003},
        {1112, 0x80001003},
        {80, 0x80001004},
        {183, 0x80001004},
        {39, 0x80001005},
        {112, 0x80001005},
        {8, 0x80001006},
        {14, 0x80001006},
        {19, 0x80001007},
        {30, 0x80001008},
        {29, 0x80001009},
        {38, 0x8000100A},
        {110, 0x8000100B},
        {4, 0x8000100E},
        {6, 0x8000100F},
        {25, 0x80001010},
        {131, 0x80001010},
        {132, 0x80001010},
        {27, 0x80001012},
        {1005, 0x80001012},
        {1006, 0x80001012},
        {1392, 0x80001012},
        {1393, 0x80001012},
        {21, 0x80001013},
        {15, 0x80001017},
        {20, 0x80001017},
        {111, 0x80001017},
        {123, 0x80001017},
        {144, 0x80001017},
        {161, 0x80001017},
        {206, 0x80001017},
        {208, 0x80001017},
        {267, 0x80001017},
        {1, 0x80000000},
        {87, 0x80000000},
        {995, 0x80000000},
    };
    // Several Win32 errors share a result code; the rows are grouped by code.
    for (const auto& row : table)
        EXPECT_EQ(row.code, ZtFile::ResultFromError(row.error)) << "Win32 error " << row.error;
}

TEST_F(ZtFileTest, OpenMissing_ReadOnlyFails_WritableWithCreateMakesIt)
{
    const std::string path = PathOf("missing.bin");
    ZtFile file(path.c_str(), 0, 0);
    // A read-only open does not create the file, even when create is requested.
    EXPECT_EQ(kZtErrFileNotFound, file.Open(true, 0, true, false));
    EXPECT_EQ(kZtErrFileNotFound, file.Open(false, 0, false, false));
    EXPECT_FALSE(Exists(path));
    EXPECT_EQ(kZtFileOK, file.Open(false, 0, true, false));
    EXPECT_TRUE(Exists(path));
    ZtFile inMissingDir((fDir + "/no/such/dir.bin").c_str(), 0, 0);
    // Create makes the file but not the missing directories above it.
    EXPECT_EQ(kZtErrFileNotFound, inMissingDir.Open(false, 0, true, false));
}

TEST_F(ZtFileTest, WriteReadSeekTell_WholeFile)
{
    const std::string path = PathOf("whole.bin");
    ZtFile file(path.c_str(), 0, 0);
    ASSERT_EQ(kZtFileOK, file.Open(false, 0, true, true));
    // The sentinel 99 shows that Tell really wrote the position.
    uint64_t at = 99;
    EXPECT_EQ(kZtFileOK, file.Tell(at));
    EXPECT_EQ(0u, at);
    EXPECT_EQ(5u, file.Write("hello", 5));
    EXPECT_EQ(kZtFileOK, file.GetLastResult());
    uint64_t size = 0;
    EXPECT_EQ(kZtFileOK, file.GetSize(size));
    EXPECT_EQ(5u, size);
    EXPECT_EQ(kZtFileOK, file.Seek(1, kZtFileSeekBegin));
    char buffer[8] = {};
    EXPECT_EQ(3u, file.Read(buffer, 3));
    EXPECT_EQ(std::string("ell"), std::string(buffer, 3));
    EXPECT_EQ(kZtFileOK, file.Tell(at));
    EXPECT_EQ(4u, at);
    EXPECT_EQ(kZtFileOK, file.Seek(1, kZtFileSeekCurrent));  // To the end: allowed.
    // Seeking one byte past the end is refused.
    EXPECT_EQ(kZtErrFileSeek, file.Seek(1, kZtFileSeekCurrent));
    EXPECT_EQ(kZtErrFileSeek, file.Seek(6, kZtFileSeekBegin));
    EXPECT_EQ(kZtErrFileSeek, file.Seek(0, 7));  // No such origin.
    // A read at the end returns 0 bytes while the last result stays OK: reaching the end is not an
    // error.
    EXPECT_EQ(0u, file.Read(buffer, 3));         // At the end.
    EXPECT_EQ(kZtFileOK, file.GetLastResult());
    EXPECT_EQ(kZtFileOK, file.Seek(2, kZtFileSeekBegin));
    // SetEnd cuts the file at the current position, 2.
    EXPECT_EQ(kZtFileOK, file.SetEnd());
    file.Close();
    EXPECT_EQ("he", Contents(path));
}

TEST_F(ZtFileTest, OpenWithTruncate_EmptiesExistingFile)
{
    const std::string path = MakeFile("full.bin", 300);
    ZtFile file(path.c_str(), 0, 0);
    ASSERT_EQ(kZtFileOK, file.Open(false, 0, true, true));
    uint64_t size = 1;
    EXPECT_EQ(kZtFileOK, file.GetSize(size));
    EXPECT_EQ(0u, size);
}

TEST_F(ZtFileTest, ClosedFile_OperationsFailWithInvalidHandle)
{
    const std::string path = MakeFile("closed.bin", 10);
    ZtFile file(path.c_str(), 0, 0);
    char buffer[4];
    uint64_t value = 0;
    // This file was never opened, so every call fails with the invalid-handle result.
    EXPECT_EQ(0u, file.Read(buffer, 4));
    EXPECT_EQ(kZtErrFileInvalidHandle, file.GetLastResult());
    EXPECT_EQ(0u, file.Write(buffer, 4));
    EXPECT_EQ(kZtErrFileInvalidHandle, file.GetLastResult());
    EXPECT_EQ(kZtErrFileInvalidHandle, file.Seek(0, kZtFileSeekBegin));
    EXPECT_EQ(kZtErrFileInvalidHandle, file.Tell(value));
    EXPECT_EQ(kZtErrFileInvalidHandle, file.GetSize(value));
    EXPECT_EQ(kZtErrFileInvalidHandle, file.SetEnd());
    // Closing a file that was never opened still succeeds.
    EXPECT_EQ(kZtFileOK, file.Close());
    EXPECT_TRUE(file.IsReady());
}

TEST_F(ZtFileTest, SecondWriter_IsRefusedWhileFirstHoldsTheFile)
{
    const std::string path = MakeFile("shared.bin", 10);
    ZtFile writer(path.c_str(), 0, 0), second(path.c_str(), 0, 0);
    ASSERT_EQ(kZtFileOK, writer.Open(false, 0, false, false));
    // While the writer holds the file, a second open is refused, read-only included.
    EXPECT_EQ(kZtErrFileAccessDenied, second.Open(false, 0, false, false));
    EXPECT_EQ(kZtErrFileAccessDenied, second.Open(true, 0, false, false));
    writer.Close();
    EXPECT_EQ(kZtFileOK, second.Open(true, 0, false, false));
    ZtFile reader(path.c_str(), 0, 0);
    EXPECT_EQ(kZtFileOK, reader.Open(true, 0, false, false));  // Readers share.
}

TEST_F(ZtFileTest, SubFile_BoundsSizeReadsAndSeeks)
{
    const std::string path = MakeFile("thousand.bin", 1000);
    ZtFile whole(path.c_str(), 0, 0);
    // The window covers bytes 100–109 of the 1000-byte file.
    std::unique_ptr<IZtFile> sub(whole.CreateSubFile(100, 10));
    ASSERT_TRUE(sub);
    ASSERT_EQ(kZtFileOK, sub->Open(true, 0, false, false));
    uint64_t size = 0;
    EXPECT_EQ(kZtFileOK, sub->GetSize(size));
    EXPECT_EQ(10u, size);
    unsigned char buffer[50] = {};
    // A 50-byte read is cut to the window's 10 bytes, holding values 100 to 109.
    EXPECT_EQ(10u, sub->Read(buffer, 50));
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ((100 + i) % 251, buffer[i]);
    EXPECT_EQ(0u, sub->Read(buffer, 50));
    // A seek to 10, the window's end, is allowed, while 11 is refused.
    EXPECT_EQ(kZtErrFileSeek, sub->Seek(11, kZtFileSeekBegin));
    EXPECT_EQ(kZtFileOK, sub->Seek(10, kZtFileSeekBegin));
    EXPECT_EQ(kZtFileOK, sub->Seek(0, kZtFileSeekBegin));
    uint64_t at = 99;
    EXPECT_EQ(kZtFileOK, sub->Tell(at));
    EXPECT_EQ(0u, at);
    ZtStringEx subPath;
    EXPECT_TRUE(sub->GetPath(subPath));
    // The sub-file reports the path of the whole file.
    EXPECT_EQ(path, std::string(subPath.GetUTF8()));
}

TEST_F(ZtFileTest, SubFile_WritesStayInsideTheWindow)
{
    const std::string path = MakeFile("window.bin", 30);
    ZtFile whole(path.c_str(), 0, 0);
    std::unique_ptr<IZtFile> sub(whole.CreateSubFile(10, 5));
    ASSERT_EQ(kZtFileOK, sub->Open(false, 0, false, false));
    // The 8-byte write is cut to the 5 bytes of the window [10, 15).
    EXPECT_EQ(5u, sub->Write("ABCDEFGH", 8));
    sub->Close();
    const std::string data = Contents(path);
    ASSERT_EQ(30u, data.size());
    EXPECT_EQ("ABCDE", data.substr(10, 5));
    // Byte 15, just past the window, still holds its original value 15.
    EXPECT_EQ(char(15), data[15]);
}

TEST_F(ZtFileTest, SubFileOfSubFile_LengthsAreCutToTheWindow)
{
    const std::string path = MakeFile("nested.bin", 100);
    ZtFile whole(path.c_str(), 0, 0);
    // The outer window is [10, 30). An inner offset of 5 starts at absolute byte 15, whose value
    // is 15, and 20 − 5 = 15 bytes remain in the outer window.
    std::unique_ptr<IZtFile> outer(whole.CreateSubFile(10, 20));
    const struct {
        uint64_t offset, length, expectedSize;
    } cases[] = {
        {5, 0, 15},             // 0: to the window's end.
        {5, ~uint64_t(0), 15},  // All bits: as 0.
        {5, 100, 15},           // Past the end: cut.
        {5, 4, 4},
    };
    for (const auto& c : cases) {
        std::unique_ptr<IZtFile> inner(outer->CreateSubFile(c.offset, c.length));
        ASSERT_TRUE(inner);
        ASSERT_EQ(kZtFileOK, inner->Open(true, 0, false, false));
        uint64_t size = 0;
        EXPECT_EQ(kZtFileOK, inner->GetSize(size));
        EXPECT_EQ(c.expectedSize, size) << c.offset << "+" << c.length;
        unsigned char first = 0;
        EXPECT_EQ(1u, inner->Read(&first, 1));
        EXPECT_EQ(15, first);
    }
    // Starting at or past the window's end would be an empty window.
    EXPECT_EQ(nullptr, outer->CreateSubFile(20, 0));
    // Added to the outer base of 10, this offset wraps in 64 bits to 6, which would otherwise
    // point inside the file.
    EXPECT_EQ(nullptr, outer->CreateSubFile(~uint64_t(0) - 3, 1));
}

// A window that starts at a base but has no length reaches to the file's
// end: reads are not cut short.
TEST_F(ZtFileTest, SubFileWithoutLength_ReachesTheFilesEnd)
{
    const std::string path = MakeFile("tail.bin", 50);
    ZtFile whole(path.c_str(), 0, 0);
    // Base 40 with no length on a 50-byte file leaves 10 bytes to read.
    std::unique_ptr<IZtFile> tail(whole.CreateSubFile(40, 0));
    ASSERT_EQ(kZtFileOK, tail->Open(true, 0, false, false));
    unsigned char buffer[20];
    EXPECT_EQ(10u, tail->Read(buffer, 20));
    EXPECT_EQ(40, buffer[0]);
}

TEST_F(ZtFileTest, TruncatingAWindow_NeverCutsThePartAfterIt)
{
    const std::string path = MakeFile("parent.bin", 100);
    ZtFile whole(path.c_str(), 0, 0);
    std::unique_ptr<IZtFile> window(whole.CreateSubFile(10, 20));
    // Truncating this window, or setting its end, would drop bytes 30–99 of the parent, so both
    // are refused and the file keeps all 100 bytes.
    EXPECT_EQ(kZtErrFileAccessDenied, window->Open(false, 0, true, true));
    EXPECT_EQ(kZtErrFileAccessDenied, window->SetEnd());
    window->Close();
    EXPECT_EQ(100u, Contents(path).size());

    // A window that reaches the file's end may be cut: nothing after it.
    std::unique_ptr<IZtFile> last(whole.CreateSubFile(80, 20));
    // The window [80, 100) reaches the file's end. Opening it with 5 and truncation cuts the file
    // at 80 + 5 = 85.
    EXPECT_EQ(kZtFileOK, last->Open(false, 5, true, true));
    last->Close();
    EXPECT_EQ(85u, Contents(path).size());
}

TEST_F(ZtFileTest, SizeBeyondTheEnd_IsZeroNotWrapped)
{
    const std::string path = MakeFile("short.bin", 10);
    ZtFile file(path.c_str(), 0, 0);
    // The second argument 50 puts the start past the 10-byte end. The size is then 0, not the
    // wrapped value of 10 − 50.
    ASSERT_EQ(kZtFileOK, file.Open(true, 50, false, false));
    uint64_t size = 1;
    EXPECT_EQ(kZtFileOK, file.GetSize(size));
    EXPECT_EQ(0u, size);
    EXPECT_EQ(kZtErrFileSeek, file.Seek(1, kZtFileSeekBegin));

    ZtFile beyond(path.c_str(), 20, 5);  // A window wholly past the end.
    ASSERT_EQ(kZtFileOK, beyond.Open(true, 0, false, false));
    EXPECT_EQ(kZtFileOK, beyond.GetSize(size));
    EXPECT_EQ(0u, size);
}

TEST_F(ZtFileTest, PathTooLong_FailsWithBadNameAndNeverOpensACutPath)
{
    // The first 259 characters name an existing file; the whole path names
    // another one. Cutting would write to the wrong file.
    std::string cut = fDir + "/";
    // The whole path, directory included, is padded to 259 characters, so that the existing file
    // ends exactly where a cut path would end.
    cut.resize(259, 'p');
    ASSERT_LT(cut.size(), 4096u);
    // The name made is the part of the cut path after the directory and its slash.
    const std::string existing = MakeFile(cut.substr(fDir.size() + 1), 3);
    const std::string full = cut + "-longer.bin";
    ZtFile file(full.c_str(), 0, 0);
    // The full path is 270 characters, so the open fails with a bad-name result, neither writing
    // to the existing file nor creating the longer one.
    EXPECT_EQ(kZtErrFileBadName, file.Open(false, 0, true, true));
    EXPECT_EQ(3u, Contents(existing).size());
    EXPECT_FALSE(Exists(full));
    ZtStringEx kept;
    EXPECT_TRUE(file.GetPath(kept));
    // GetPath still returns the whole, uncut path.
    EXPECT_EQ(full, std::string(kept.GetUTF8()));
}

}  // namespace
