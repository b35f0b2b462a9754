// SemaphoreTest.cpp (host, and Windows under Wine): semaphores, unnamed and named; named ones
// across processes (fork() children stand in for other processes).
#include "PlatformTest.h"

#ifndef _WIN32  // host only: the cross-process cases fork
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace zttest;

namespace {

class SemaphoreTest : public PlatformTest {};

// Each count case runs on an unnamed (process-local) and a named
// (cross-process) semaphore: they are different objects inside.
struct Flavour {
    const char* what;
    bool named;
};
const Flavour kFlavours[] = {{"unnamed", false}, {"named", true}};

HANDLE MakeSemaphore(const Flavour& flavour, LONG initial, LONG maximum)
{
    const std::string name = UniqueName("Global\\SemaphoreTest");
    return CreateSemaphoreA(nullptr, initial, maximum, flavour.named ? name.c_str() : nullptr);
}

TEST_F(SemaphoreTest, Create_ChecksCounts)
{
    struct Case {
        LONG initial;
        LONG maximum;
        DWORD error;
    } const cases[] = {
        {0, 1, ERROR_SUCCESS},           {3, 3, ERROR_SUCCESS},
        {0, 0, ERROR_INVALID_PARAMETER}, {-1, 3, ERROR_INVALID_PARAMETER},
        {4, 3, ERROR_INVALID_PARAMETER}, {0, -2, ERROR_INVALID_PARAMETER},
    };
    for (const Flavour& f : kFlavours) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << f.what << " " << c.initial << "/" << c.maximum);
            SetLastError(kJunkError);
            HANDLE h = MakeSemaphore(f, c.initial, c.maximum);
            EXPECT_EQ(c.error, GetLastError());
            EXPECT_EQ(c.error == ERROR_SUCCESS, h != nullptr);
            if (h)
                CloseHandle(h);
        }
    }
}

TEST_F(SemaphoreTest, WaitsTakeCountAndReleaseGivesItBack)
{
    for (const Flavour& f : kFlavours) {
        SCOPED_TRACE(f.what);
        HANDLE h = MakeSemaphore(f, 2, 3);
        ASSERT_NE(nullptr, h);
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(h, 0));
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(h, 0));
        EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(h, 0));

        LONG previous = -1;
        EXPECT_TRUE(ReleaseSemaphore(h, 2, &previous));
        EXPECT_EQ(0, previous);
        EXPECT_TRUE(ReleaseSemaphore(h, 1, &previous));
        EXPECT_EQ(2, previous);
        EXPECT_FALSE(ReleaseSemaphore(h, 1, nullptr));  // 3 of 3: full

        // Beyond the maximum: refused, count unchanged.
        WaitForSingleObject(h, 0);  // 2 of 3
        previous = -1;
        SetLastError(kJunkError);
        EXPECT_FALSE(ReleaseSemaphore(h, 2, &previous));
        EXPECT_EQ(DWORD(ERROR_TOO_MANY_POSTS), GetLastError());
        EXPECT_EQ(-1, previous);
#ifndef _WIN32  // Wine takes 0 and calls -1 too many posts; Windows documents the count must be above zero
        for (LONG bad : {0, -1}) {
            SetLastError(kJunkError);
            EXPECT_FALSE(ReleaseSemaphore(h, bad, nullptr));
            EXPECT_EQ(DWORD(ERROR_INVALID_PARAMETER), GetLastError());
        }
#endif
        EXPECT_TRUE(ReleaseSemaphore(h, 1, &previous));
        EXPECT_EQ(2, previous);
        EXPECT_TRUE(CloseHandle(h));
    }
}

TEST_F(SemaphoreTest, ReleaseWakesWaiterOnAnotherThread)
{
    for (const Flavour& f : kFlavours) {
        SCOPED_TRACE(f.what);
        HANDLE h = MakeSemaphore(f, 0, 1);
        HANDLE thread = StartThread([h] { return WaitForSingleObject(h, INFINITE); });
        EXPECT_TRUE(ReleaseSemaphore(h, 1, nullptr));
        EXPECT_EQ(WAIT_OBJECT_0, JoinThread(thread));
        EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(h, 0));
        CloseHandle(h);
    }
}

TEST_F(SemaphoreTest, WaitAll_TakesNamedSemaphoreWithLocalObjects)
{
    const std::string name = UniqueName("SemaphoreTest.all");
    HANDLE named = CreateSemaphoreA(nullptr, 1, 1, name.c_str());
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    const HANDLE both[] = {named, event};
    EXPECT_EQ(WAIT_TIMEOUT, WaitForMultipleObjects(2, both, TRUE, 0));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(named, 0));  // untouched by the failed wait
    ReleaseSemaphore(named, 1, nullptr);
    SetEvent(event);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(2, both, TRUE, 0));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(named, 0));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(event, 0));
    CloseHandle(named);
    CloseHandle(event);
}

TEST_F(SemaphoreTest, Named_SameNameSharesCountAndLastCloseEndsIt)
{
    const std::string name = UniqueName("Global\\SemaphoreTest.shared");
    SetLastError(kJunkError);
    HANDLE first = CreateSemaphoreA(nullptr, 1, 4, name.c_str());
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(DWORD(ERROR_SUCCESS), GetLastError());
    // Counts given to an existing semaphore are ignored.
    SetLastError(kJunkError);
    HANDLE second = CreateSemaphoreA(nullptr, 0, 1, name.c_str());
    EXPECT_EQ(DWORD(ERROR_ALREADY_EXISTS), GetLastError());
    const std::u16string wide(name.begin(), name.end());
    SetLastError(kJunkError);
    HANDLE third = OpenSemaphoreW(SEMAPHORE_ALL_ACCESS, FALSE, reinterpret_cast<LPCWSTR>(wide.c_str()));
    ASSERT_NE(nullptr, third);
    LONG previous = -1;
    EXPECT_TRUE(ReleaseSemaphore(second, 3, &previous));
    EXPECT_EQ(1, previous);
    EXPECT_FALSE(ReleaseSemaphore(third, 1, &previous));  // 4 of 4: full

    for (HANDLE h : {first, second, third})
        CloseHandle(h);
    SetLastError(kJunkError);
    EXPECT_EQ(nullptr, OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, name.c_str()));
    EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND), GetLastError());
}

TEST_F(SemaphoreTest, Open_FailsForMissingOrBadName)
{
    struct Case {
        std::string name;
        bool null;
        DWORD error;
    } const cases[] = {
        {UniqueName("SemaphoreTest.missing"), false, ERROR_FILE_NOT_FOUND},
        {"Global\\" + UniqueName("SemaphoreTest.missing"), false, ERROR_FILE_NOT_FOUND},
        {"", true, ERROR_INVALID_PARAMETER},
        {"Global\\a\\b", false, ERROR_PATH_NOT_FOUND},
        {std::string(MAX_PATH + 1, 'n'), false, ERROR_FILENAME_EXCED_RANGE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetLastError(kJunkError);
        EXPECT_EQ(nullptr, OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, c.null ? nullptr : c.name.c_str()));
        EXPECT_EQ(c.error, GetLastError());
    }
}

#ifndef _WIN32  // host only: fork() children stand in for other processes
// Child side of the cross-process tests: reads one byte (the go signal)
// from fd before acting.
void AwaitByte(int fd)
{
    char byte;
    while (read(fd, &byte, 1) < 0) {
    }
}

int WaitChild(pid_t child)
{
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(SemaphoreTest, Named_OtherProcessOpensByNameAndReleases)
{
    const std::string name = UniqueName("Global\\SemaphoreTest.fork");
    int go[2];
    ASSERT_EQ(0, pipe(go));
    // The child is forked before the semaphore exists, so it inherits
    // nothing of it: it meets it by name only, as another process would.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        AwaitByte(go[0]);
        HANDLE h = OpenSemaphoreA(SEMAPHORE_MODIFY_STATE, FALSE, name.c_str());
        LONG previous = -1;
        const bool ok = h && ReleaseSemaphore(h, 1, &previous) && previous == 0;
        _exit(ok ? 0 : 1);  // without closing: the object outlives this holder
    }
    HANDLE h = CreateSemaphoreA(nullptr, 0, 1, name.c_str());
    ASSERT_NE(nullptr, h);
    ASSERT_EQ(1, write(go[1], "g", 1));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(h, INFINITE));
    EXPECT_EQ(0, WaitChild(child));
    // This process's handle keeps the object alive with its count.
    LONG previous = -1;
    EXPECT_TRUE(ReleaseSemaphore(h, 1, &previous));
    EXPECT_EQ(0, previous);
    CloseHandle(h);
    close(go[0]);
    close(go[1]);
}

TEST_F(SemaphoreTest, Named_DiesWithLastHolderEvenWhenItDiesWithoutClosing)
{
    const std::string name = UniqueName("Global\\SemaphoreTest.dies");
    int ready[2], quit[2];
    ASSERT_EQ(0, pipe(ready));
    ASSERT_EQ(0, pipe(quit));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        HANDLE h = CreateSemaphoreA(nullptr, 3, 5, name.c_str());
        if (!h || write(ready[1], "r", 1) != 1)
            _exit(1);
        AwaitByte(quit[0]);
        _exit(0);  // holding h
    }
    AwaitByte(ready[0]);
    // The child's semaphore, its count as the child made it.
    SetLastError(kJunkError);
    HANDLE h = CreateSemaphoreA(nullptr, 0, 1, name.c_str());
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(DWORD(ERROR_ALREADY_EXISTS), GetLastError());
    LONG previous = -1;
    EXPECT_TRUE(ReleaseSemaphore(h, 1, &previous));
    EXPECT_EQ(3, previous);
    CloseHandle(h);

    ASSERT_EQ(1, write(quit[1], "q", 1));
    EXPECT_EQ(0, WaitChild(child));
    SetLastError(kJunkError);
    EXPECT_EQ(nullptr, OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, name.c_str()));
    EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND), GetLastError());
    // A new semaphore of that name starts afresh.
    SetLastError(kJunkError);
    h = CreateSemaphoreA(nullptr, 0, 1, name.c_str());
    EXPECT_EQ(DWORD(ERROR_SUCCESS), GetLastError());
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(h, 0));
    CloseHandle(h);
    for (int fd : {ready[0], ready[1], quit[0], quit[1]})
        close(fd);
}

#endif

}  // namespace
