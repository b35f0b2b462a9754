// Tests of the file stand-ins (kernel32/file.cpp): CreateFile dispositions
// and last errors, sharing, reads and writes, file pointer, size, end of
// file, delete, attributes and directories, on real files in the machine
// directory.
#include "PlatformTest.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using zttest::kJunkError;

// Each test gets a fresh folder under the machine directory and works on real files there.
// TearDown deletes the folder with everything in it, so no test sees files left by another.
class FileTest : public zttest::PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        // The process id in the folder name keeps separate test processes that share one machine
        // directory out of each other's files.
        fDir = ztm::Machine::Get().Directory() + "/FileTest-" + std::to_string(GetCurrentProcessId());
        std::filesystem::create_directory(fDir);
    }
    void TearDown() override
    {
        // Deepest first, listed before any is removed: Windows does not
        // remove a directory that is being listed.
        std::vector<std::filesystem::path> made;
        // The recursive iterator yields each directory before its contents, so this list runs from
        // parents to children.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(fDir))
            made.push_back(entry.path());
        // fDir goes first so that, walked in reverse, it is removed last, once it is empty.
        made.insert(made.begin(), fDir);
        std::error_code error;
        // Walking in reverse removes children before their parents, since remove fails on a
        // non-empty directory. The loop stops at the first error, and the check below reports it.
        for (auto it = made.rbegin(); it != made.rend() && !error; ++it)
            std::filesystem::remove(*it, error);
        EXPECT_FALSE(error) << error.message();
        PlatformTest::TearDown();
    }
    std::string PathOf(const std::string& name) const { return fDir + "/" + name; }
    // The temporary ofstream is destroyed at the end of the statement, which flushes and closes
    // it, so the file is complete on disk when MakeFile returns.
    void MakeFile(const std::string& path, const std::string& data) { std::ofstream(path, std::ios::binary) << data; }
    static std::string Contents(const std::string& path)
    {
        // A file that cannot be opened reads as an empty string, not as an error.
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static HANDLE Open(const std::string& path, DWORD access, DWORD share, DWORD disposition)
    {
        // No security attributes and no template file, so only access, share and disposition vary
        // between callers.
        return CreateFileA(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    }

    std::string fDir;
};

TEST_F(FileTest, CreateFile_Dispositions)
{
    const DWORD rw = GENERIC_READ | GENERIC_WRITE;
    // One row per disposition, once with the file missing and once with it present. A present file
    // holds the 4 bytes "data". For "create always, present" the call succeeds, cuts the file to 0
    // bytes, and still leaves ERROR_ALREADY_EXISTS as its last error.
    const struct {
        const char* name;
        bool exists;
        DWORD disposition;
        bool opens;
        DWORD error;       // Last error after the call.
        size_t sizeAfter;  // Of the file afterwards (when it exists).
    } cases[] = {
        {"create new, missing", false, CREATE_NEW, true, ERROR_SUCCESS, 0},
        {"create new, present", true, CREATE_NEW, false, ERROR_FILE_EXISTS, 4},
        {"create always, missing", false, CREATE_ALWAYS, true, ERROR_SUCCESS, 0},
        {"create always, present", true, CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS, 0},
        {"open existing, missing", false, OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND, 0},
        {"open existing, present", true, OPEN_EXISTING, true, ERROR_SUCCESS, 4},
        {"open always, missing", false, OPEN_ALWAYS, true, ERROR_SUCCESS, 0},
        {"open always, present", true, OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS, 4},
        {"truncate existing, missing", false, TRUNCATE_EXISTING, false, ERROR_FILE_NOT_FOUND, 0},
        {"truncate existing, present", true, TRUNCATE_EXISTING, true, ERROR_SUCCESS, 0},
        {"bad disposition", true, 9, false, ERROR_INVALID_PARAMETER, 4},
    };
    // Each case gets its own file, d1 to d11, so a file made or truncated by one case cannot
    // change the next.
    int serial = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = PathOf("d" + std::to_string(++serial));
        if (c.exists)
            MakeFile(path, "data");
        // The last error is preset to junk, so a case that expects ERROR_SUCCESS proves the call
        // set it rather than left it alone.
        SetLastError(kJunkError);
        HANDLE h = Open(path, rw, 0, c.disposition);
        EXPECT_EQ(c.opens, h != INVALID_HANDLE_VALUE);
        EXPECT_EQ(c.error, GetLastError());
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
        // A call that opened a handle always leaves a file behind, so a missing file is only
        // allowed for a case that failed to open.
        if (std::filesystem::exists(path))
            EXPECT_EQ(c.sizeAfter, size_t(std::filesystem::file_size(path)));
        else
            EXPECT_FALSE(c.opens);
    }
}

TEST_F(FileTest, CreateFile_PathErrors)
{
    std::string longPath = fDir + "/";
    // The path becomes exactly MAX_PATH characters long, padded with 'x'. With its terminator that
    // is one more than a MAX_PATH buffer holds.
    longPath.resize(MAX_PATH, 'x');
    // The expected errors are set by the kind of fault. A missing folder gives
    // ERROR_PATH_NOT_FOUND whatever the disposition. A directory gives ERROR_ACCESS_DENIED and an
    // empty path ERROR_PATH_NOT_FOUND. A wildcard in the name gives ERROR_INVALID_NAME.
    // TRUNCATE_EXISTING without write access gives ERROR_INVALID_PARAMETER even though the file is
    // missing.
    const struct {
        std::string path;
        DWORD access;
        DWORD disposition;
        DWORD error;
    } cases[] = {
        {PathOf("no/such/dir/file"), GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
        {PathOf("no/such/dir/file"), GENERIC_WRITE, CREATE_ALWAYS, ERROR_PATH_NOT_FOUND},
        {fDir, GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED},  // A directory.
        {"", GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
        {PathOf("wild*card"), GENERIC_READ, OPEN_ALWAYS, ERROR_INVALID_NAME},
#ifndef _WIN32  // Wine creates it: it does not hold the ANSI call to MAX_PATH, as Windows documents
        {longPath, GENERIC_WRITE, CREATE_ALWAYS, ERROR_FILENAME_EXCED_RANGE},
#endif
#ifndef _WIN32  // Wine looks the file up first (ERROR_FILE_NOT_FOUND); Windows documents no order
        {PathOf("x"), GENERIC_READ, TRUNCATE_EXISTING, ERROR_INVALID_PARAMETER},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The last error is preset to junk here too, so each expected error must have been set by
        // this call.
        SetLastError(kJunkError);
        EXPECT_EQ(INVALID_HANDLE_VALUE, Open(c.path, c.access, 0, c.disposition));
        EXPECT_EQ(c.error, GetLastError());
    }
}

TEST_F(FileTest, CreateFileW_BackslashIsASeparator)
{
    std::filesystem::create_directory(PathOf("sub"));
    // Each byte of fDir is widened to one UTF-16 unit, which matches only for a path made of ASCII
    // characters.
    const std::u16string wide = u"" + std::u16string(fDir.begin(), fDir.end()) + u"\\sub\\w.txt";
    HANDLE h = CreateFileW(reinterpret_cast<LPCWSTR>(wide.c_str()), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    CloseHandle(h);
    // Checking the path with forward slashes shows that a real file w.txt was made inside sub, not
    // a file whose name contains backslashes.
    EXPECT_TRUE(std::filesystem::exists(PathOf("sub/w.txt")));
}

// Windows drops trailing periods and spaces from the last name of a path:
// every spelling below is the one file or directory the listing shows.
TEST_F(FileTest, LastNameLosesTrailingPeriodsAndSpaces)
{
    // This lists only the top level of fDir. Each check below expects at most one entry, so the
    // listing order does not matter.
    auto listing = [this] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(fDir))
            names.push_back(entry.path().filename().string());
        return names;
    };
    HANDLE h = Open(PathOf("trail. ."), GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    CloseHandle(h);
    EXPECT_EQ(std::vector<std::string>{"trail"}, listing());
    SetLastError(kJunkError);
    // CREATE_NEW under the trimmed name fails with ERROR_FILE_EXISTS, which shows that "trail. ."
    // made the very file "trail".
    EXPECT_EQ(INVALID_HANDLE_VALUE, Open(PathOf("trail"), GENERIC_WRITE, 0, CREATE_NEW));
    EXPECT_EQ(DWORD(ERROR_FILE_EXISTS), GetLastError());
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(PathOf("trail.").c_str()));
    // "trail " is trimmed to "trail", so this deletes the file made above and the folder is empty
    // again.
    EXPECT_TRUE(DeleteFileA(PathOf("trail ").c_str()));
    EXPECT_TRUE(listing().empty());

    // "dir.." loses both trailing periods and becomes "dir".
    EXPECT_TRUE(CreateDirectoryA(PathOf("dir..").c_str(), nullptr));
    EXPECT_EQ(std::vector<std::string>{"dir"}, listing());
    // The backslash before ".." works as a separator here, and the call reports exactly
    // FILE_ATTRIBUTE_DIRECTORY.
    EXPECT_EQ(DWORD(FILE_ATTRIBUTE_DIRECTORY), GetFileAttributesA((PathOf("dir") + "\\..").c_str()));
    EXPECT_TRUE(RemoveDirectoryA(PathOf("dir.").c_str()));
    EXPECT_TRUE(listing().empty());
}

// NUL, in any folder and any case, is the null device: writes vanish,
// reads find nothing, it shares with any open, and no file is made.
TEST_F(FileTest, NulIsTheNullDevice)
{
    for (const char* name : {"nul", "NUL", "Nul"}) {
        // Every casing is opened with share 0 and CREATE_ALWAYS, which would truncate or claim a
        // real file.
        HANDLE h = Open(PathOf(name), GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
        ASSERT_NE(INVALID_HANDLE_VALUE, h) << name;
        DWORD count = 0;
        EXPECT_TRUE(WriteFile(h, "hello", 5, &count, nullptr)) << name;
        EXPECT_EQ(5u, count) << name;
        // The pointer is rewound, so a real file would now read back "hello". The null device
        // still gives 0 bytes.
        SetFilePointer(h, 0, nullptr, FILE_BEGIN);
        char buffer[8];
        // count is preset to 99, so the check proves that ReadFile wrote 0 into it.
        count = 99;
        EXPECT_TRUE(ReadFile(h, buffer, sizeof buffer, &count, nullptr)) << name;
        EXPECT_EQ(0u, count) << name;
        // CREATE_NEW with share 0 succeeds while the first handle is open with share 0 too. A real
        // file would fail on both the sharing and the disposition.
        HANDLE again = Open(PathOf(name), GENERIC_WRITE, 0, CREATE_NEW);
        EXPECT_NE(INVALID_HANDLE_VALUE, again) << name;
        CloseHandle(again);
        CloseHandle(h);
    }
    // No open above made an entry in fDir, under any casing.
    EXPECT_TRUE(std::filesystem::is_empty(fDir));
}

TEST_F(FileTest, DevicePaths_TakeTheirOwnBranch)
{
    SetLastError(kJunkError);
    EXPECT_EQ(INVALID_HANDLE_VALUE, Open("\\\\.\\NoSuchDevice", GENERIC_READ, 0, OPEN_EXISTING));
    EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND), GetLastError());
}

TEST_F(FileTest, Sharing_BetweenHandlesOfThisProcess)
{
    const std::string path = PathOf("share");
    MakeFile(path, "abc");
    const DWORD r = GENERIC_READ, w = GENERIC_WRITE;
    const DWORD sr = FILE_SHARE_READ, sw = FILE_SHARE_WRITE;
    // The second open fails if its access is not in the first handle's share mode, or if the first
    // handle's access is not in its own share mode. For example, write/read then read/read fails
    // because the second handle shares no writing. Read/read then no access with no sharing opens,
    // because asking for no data access conflicts with nothing.
    const struct {
        DWORD access1, share1, access2, share2;
        bool secondOpens;
    } cases[] = {
        {r, sr, r, sr, true},      {r, 0, r, sr, false},  // The first shares nothing.
        {r, sr, w, sr, false},                            // The first does not share writing.
        {w, sr, r, sr, false},                            // The second does not share writing.
        {w, sr, r, sr | sw, true}, {r | w, 0, r, sr | sw, false},
        {r, sr, 0, 0, true},  // No data access conflicts with nothing.
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.access1 << "/" << c.share1 << " then " << c.access2 << "/" << c.share2);
        HANDLE first = Open(path, c.access1, c.share1, OPEN_EXISTING);
        // ASSERT ends the whole test, since no later case means anything if the first open fails.
        ASSERT_NE(INVALID_HANDLE_VALUE, first);
        SetLastError(kJunkError);
        HANDLE second = Open(path, c.access2, c.share2, OPEN_EXISTING);
        EXPECT_EQ(c.secondOpens, second != INVALID_HANDLE_VALUE);
        if (second != INVALID_HANDLE_VALUE)
            CloseHandle(second);
        else
            EXPECT_EQ(DWORD(ERROR_SHARING_VIOLATION), GetLastError());
        CloseHandle(first);
    }
    // A refused CREATE_ALWAYS must not have emptied the file.
    HANDLE holder = Open(path, r, 0, OPEN_EXISTING);
    // The holder shares nothing, so this CREATE_ALWAYS must fail before it truncates. Contents
    // then still reads the 3 original bytes.
    EXPECT_EQ(INVALID_HANDLE_VALUE, Open(path, w, sr, CREATE_ALWAYS));
    CloseHandle(holder);
    EXPECT_EQ("abc", Contents(path));
}

TEST_F(FileTest, ReadWritePointerSizeAndEnd)
{
    const std::string path = PathOf("rw");
    HANDLE h = Open(path, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    DWORD done = 0;
    EXPECT_TRUE(WriteFile(h, "0123456789", 10, &done, nullptr));
    EXPECT_EQ(10u, done);
    // high is preset to 7, so the check proves GetFileSize writes 0 into the high half for a
    // 10-byte file.
    DWORD high = 7;
    EXPECT_EQ(10u, GetFileSize(h, &high));
    EXPECT_EQ(0u, high);
    LARGE_INTEGER size;
    EXPECT_TRUE(GetFileSizeEx(h, &size));
    EXPECT_EQ(10, size.QuadPart);

    // SetFilePointer returns the new position, here 2, which the read of 3 bytes then starts from.
    EXPECT_EQ(2u, SetFilePointer(h, 2, nullptr, FILE_BEGIN));
    char buffer[16] = {};
    EXPECT_TRUE(ReadFile(h, buffer, 3, &done, nullptr));
    EXPECT_EQ(std::string("234"), std::string(buffer, done));
    // The file is 10 bytes long, so moving 2 back from the end puts the pointer at 10 - 2 = 8. The
    // next read then gets only "89".
    EXPECT_EQ(8u, SetFilePointer(h, -2, nullptr, FILE_END));
    EXPECT_TRUE(ReadFile(h, buffer, 16, &done, nullptr));
    EXPECT_EQ(2u, done);
    EXPECT_TRUE(ReadFile(h, buffer, 16, &done, nullptr));  // End of file: TRUE, 0 bytes.
    EXPECT_EQ(0u, done);

    SetLastError(kJunkError);
    // Moving -20 from position 10 would reach -10, so the call fails with INVALID_SET_FILE_POINTER
    // and ERROR_NEGATIVE_SEEK.
    EXPECT_EQ(INVALID_SET_FILE_POINTER, SetFilePointer(h, -20, nullptr, FILE_CURRENT));
    EXPECT_EQ(DWORD(ERROR_NEGATIVE_SEEK), GetLastError());
    LARGE_INTEGER distance, now;
    distance.QuadPart = -4;
    // Moving -4 from the end gives 10 - 4 = 6. SetEndOfFile then cuts the file at that position.
    EXPECT_TRUE(SetFilePointerEx(h, distance, &now, FILE_END));
    EXPECT_EQ(6, now.QuadPart);
    EXPECT_TRUE(SetEndOfFile(h));
    EXPECT_EQ(6u, GetFileSize(h, nullptr));

    // Past the end: allowed; a write there fills the gap with zeros.
    distance.QuadPart = 8;
    // Position 8 lies past the 6-byte end. The write of "Z" fills bytes 6 and 7 with zeros.
    EXPECT_TRUE(SetFilePointerEx(h, distance, nullptr, FILE_BEGIN));
    EXPECT_TRUE(WriteFile(h, "Z", 1, &done, nullptr));
    EXPECT_TRUE(FlushFileBuffers(h));
    CloseHandle(h);
    // The length 9 is given explicitly because the expected string contains NUL bytes: "012345",
    // two zeros, then "Z".
    EXPECT_EQ(std::string("012345\0\0Z", 9), Contents(path));
}

TEST_F(FileTest, Overlapped_GivesThePositionOnSynchronousHandles)
{
    const std::string path = PathOf("ov");
    MakeFile(path, "abcdef");
    HANDLE h = Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    OVERLAPPED at = {};
    // On a synchronous handle the OVERLAPPED offset is the read position. Reading 2 bytes at
    // offset 3 of "abcdef" gives "de" and leaves the file pointer at 3 + 2 = 5.
    at.Offset = 3;
    char buffer[8] = {};
    DWORD done = 0;
    EXPECT_TRUE(ReadFile(h, buffer, 2, &done, &at));
    EXPECT_EQ(std::string("de"), std::string(buffer, done));
    EXPECT_EQ(5u, SetFilePointer(h, 0, nullptr, FILE_CURRENT));
    // Offset 10 lies past the end of the 6-byte file. Unlike a plain read at end of file, which
    // returns TRUE with 0 bytes, this read fails with ERROR_HANDLE_EOF.
    at.Offset = 10;
    SetLastError(kJunkError);
    EXPECT_FALSE(ReadFile(h, buffer, 2, &done, &at));
    EXPECT_EQ(DWORD(ERROR_HANDLE_EOF), GetLastError());
    CloseHandle(h);
}

TEST_F(FileTest, AccessIsChecked)
{
    const std::string path = PathOf("access");
    MakeFile(path, "abc");
    // Both handles share reading and writing, so the second open succeeds while the first is still
    // open.
    HANDLE readOnly = Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    HANDLE writeOnly = Open(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    char buffer[4];
    // done is preset to 5, so the check proves that a refused WriteFile zeroes the count.
    DWORD done = 5;
    SetLastError(kJunkError);
    EXPECT_FALSE(WriteFile(readOnly, "x", 1, &done, nullptr));
    EXPECT_EQ(DWORD(ERROR_ACCESS_DENIED), GetLastError());
    EXPECT_EQ(0u, done);
    SetLastError(kJunkError);
    EXPECT_FALSE(SetEndOfFile(readOnly));
#ifndef _WIN32  // Wine gives ERROR_INVALID_PARAMETER; Windows checks the handle's write access first
    EXPECT_EQ(DWORD(ERROR_ACCESS_DENIED), GetLastError());
#endif
    SetLastError(kJunkError);
    // FlushFileBuffers needs write access, just as WriteFile and SetEndOfFile do.
    EXPECT_FALSE(FlushFileBuffers(readOnly));
    EXPECT_EQ(DWORD(ERROR_ACCESS_DENIED), GetLastError());
    SetLastError(kJunkError);
    EXPECT_FALSE(ReadFile(writeOnly, buffer, 1, &done, nullptr));
    EXPECT_EQ(DWORD(ERROR_ACCESS_DENIED), GetLastError());
    CloseHandle(readOnly);
    CloseHandle(writeOnly);
}

TEST_F(FileTest, BadHandles)
{
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // The three handles are the invalid value, null, and a real event handle. The event handle is
    // valid but is not a file, and all three must be refused with ERROR_INVALID_HANDLE.
    for (HANDLE h : {INVALID_HANDLE_VALUE, HANDLE(nullptr), event}) {
        char buffer[4];
        DWORD done = 0;
        LARGE_INTEGER size;
        SetLastError(kJunkError);
        EXPECT_FALSE(ReadFile(h, buffer, 1, &done, nullptr));
        EXPECT_EQ(DWORD(ERROR_INVALID_HANDLE), GetLastError());
        SetLastError(kJunkError);
        EXPECT_FALSE(GetFileSizeEx(h, &size));
        EXPECT_EQ(DWORD(ERROR_INVALID_HANDLE), GetLastError());
        SetLastError(kJunkError);
        EXPECT_EQ(INVALID_FILE_SIZE, GetFileSize(h, nullptr));
        EXPECT_EQ(DWORD(ERROR_INVALID_HANDLE), GetLastError());
    }
    CloseHandle(event);
}

TEST_F(FileTest, DeleteAttributesAndDirectories)
{
    const std::string path = PathOf("del");
    MakeFile(path, "x");
#ifndef _WIN32  // Windows file systems mark a new file FILE_ATTRIBUTE_ARCHIVE; the stand-in keeps none
    EXPECT_EQ(DWORD(FILE_ATTRIBUTE_NORMAL), GetFileAttributesA(path.c_str()));
#endif
    EXPECT_EQ(DWORD(FILE_ATTRIBUTE_DIRECTORY), GetFileAttributesA(fDir.c_str()));

    // The handle shares reading only, so it blocks deletion until it is closed.
    HANDLE open = Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    SetLastError(kJunkError);
    EXPECT_FALSE(DeleteFileA(path.c_str()));  // Open without FILE_SHARE_DELETE.
    EXPECT_EQ(DWORD(ERROR_SHARING_VIOLATION), GetLastError());
    CloseHandle(open);
    EXPECT_TRUE(DeleteFileA(path.c_str()));

    const struct {
        std::string path;
        DWORD error;
    } missing[] = {{path, ERROR_FILE_NOT_FOUND}, {PathOf("no/dir/f"), ERROR_PATH_NOT_FOUND}};
    for (const auto& m : missing) {
        SetLastError(kJunkError);
        EXPECT_FALSE(DeleteFileA(m.path.c_str()));
        EXPECT_EQ(m.error, GetLastError());
        SetLastError(kJunkError);
        EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(m.path.c_str()));
        EXPECT_EQ(m.error, GetLastError());
    }
    SetLastError(kJunkError);
    // DeleteFileA refuses a directory with ERROR_ACCESS_DENIED, not with a not-found error.
    EXPECT_FALSE(DeleteFileA(fDir.c_str()));
    EXPECT_EQ(DWORD(ERROR_ACCESS_DENIED), GetLastError());

    const std::string dir = PathOf("newdir");
    EXPECT_TRUE(CreateDirectoryA(dir.c_str(), nullptr));
    SetLastError(kJunkError);
    EXPECT_FALSE(CreateDirectoryA(dir.c_str(), nullptr));
    EXPECT_EQ(DWORD(ERROR_ALREADY_EXISTS), GetLastError());
    SetLastError(kJunkError);
    // Parent "a" does not exist, and CreateDirectoryA does not make intermediate folders.
    EXPECT_FALSE(CreateDirectoryA(PathOf("a/b").c_str(), nullptr));
    EXPECT_EQ(DWORD(ERROR_PATH_NOT_FOUND), GetLastError());
    EXPECT_TRUE(RemoveDirectoryA(dir.c_str()));
}

}  // namespace
