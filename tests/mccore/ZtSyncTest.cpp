// Tests of the core library's synchronisation wrappers: ZtEvent,
// ZtCriticalSection and ZtSemaphore (named semaphores across objects and
// across processes; fork() children stand in for other processes).

#include "ztsync.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <ztmachine/Machine.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "ReportCapture.h"

namespace {

// Each test runs with ReportCapture's setup; the fixture adds nothing of its own.
class ZtSyncTest : public ReportCapture {};

// Runs body on a platform thread and returns its exit code once it ended.
template <class Body>
DWORD RunOnThread(Body body)
{
    // The trampoline turns the LPVOID back into a Body pointer and calls it; the thread's exit
    // code is the body's return value.
    struct Call {
        static DWORD WINAPI Start(LPVOID p) { return (*static_cast<Body*>(p))(); }
    };
    // Passing the address of the local body is only valid because RunOnThread blocks below until
    // the thread has ended.
    HANDLE thread = CreateThread(nullptr, 0, &Call::Start, &body, 0, nullptr);
    EXPECT_NE(nullptr, thread);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, INFINITE));
    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    CloseHandle(thread);
    return code;
}

// A name no other test process uses: the semaphore namespace spans them.
std::string MidiSemaphoreName(unsigned productId)
{
    char name[64];
    // For productId 0x534D this gives "SEM_ZtMIDIHW_534D"; %04X pads smaller ids to four hex
    // digits.
    snprintf(name, sizeof name, "SEM_ZtMIDIHW_%04X", productId);
    // Appending the pid keeps test processes that run at the same time from sharing one named
    // semaphore.
    return std::string(name) + "-" + std::to_string(getpid());
}

// Blocks until one byte arrives on fd, retrying every read that does not return exactly 1; the
// forked tests use it as a one-shot signal.
void AwaitByte(int fd)
{
    char c;
    while (read(fd, &c, 1) != 1) {
    }
}

int WaitChild(pid_t child)
{
    int status = 0;
    waitpid(child, &status, 0);
    // Gives the child's exit code, or -1 when it did not exit normally, for example when killed by
    // a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// --- ZtEvent ---

TEST_F(ZtSyncTest, Event_WithoutCreate_EveryCallFails)
{
    // Never created, so every call has no handle to work on.
    ZtEvent event;
    EXPECT_FALSE(event.Set());
    EXPECT_FALSE(event.Reset());
    EXPECT_FALSE(event.Wait(0));
    EXPECT_FALSE(event.Wait(INFINITE));  // Must not block.
}

TEST_F(ZtSyncTest, Event_ManualReset_StaysSignalledUntilReset)
{
    ZtEvent event;
    // Created unsignalled and manual-reset, as the waits below show.
    ASSERT_TRUE(event.Create(false, 0, false));
    EXPECT_FALSE(event.Wait(0));
    EXPECT_TRUE(event.Set());
    EXPECT_TRUE(event.Wait(0));
    EXPECT_TRUE(event.Wait(0));  // Every waiter after Set passes.
    EXPECT_TRUE(event.Reset());
    EXPECT_FALSE(event.Wait(0));
}

TEST_F(ZtSyncTest, Event_InitialStateAndAutoReset)
{
    ZtEvent event;
    // Created signalled and auto-reset, so only one Wait(0) can consume the signal.
    ASSERT_TRUE(event.Create(true, 0, true));
    EXPECT_TRUE(event.Wait(0));
    EXPECT_FALSE(event.Wait(0));  // The first wait reset it.
}

TEST_F(ZtSyncTest, Event_SetOnAnotherThreadWakesWaiter)
{
    // ready tells the main thread the worker is running; go then releases the worker.
    ZtEvent ready, go;
    ASSERT_TRUE(ready.Create(false, 0, false));
    ASSERT_TRUE(go.Create(false, 0, false));
    struct Ctx {
        ZtEvent* ready;
        ZtEvent* go;
    } ctx{&ready, &go};
    // A captureless lambda converts to the thread-start function pointer; ctx lives on this stack,
    // which stays valid because the wait below outlasts the thread.
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            auto* c = static_cast<Ctx*>(p);
            c->ready->Set();
            return c->go->Wait(INFINITE) ? 1 : 0;
        },
        &ctx, 0, nullptr);
    ASSERT_NE(nullptr, thread);
    ASSERT_TRUE(ready.Wait(INFINITE));
    go.Set();
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, INFINITE));
    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    // An exit code of 1 means the worker's Wait(INFINITE) returned true once go was set.
    EXPECT_EQ(1u, code);
    CloseHandle(thread);
}

// --- ZtCriticalSection ---

TEST_F(ZtSyncTest, CriticalSection_TryEnterFromOtherThreadFailsWhileHeld)
{
    ZtCriticalSection section;
    section.Enter();
    // The main thread holds the section, so another thread's TryEnter fails and the lambda returns
    // 0.
    EXPECT_EQ(0u, RunOnThread([&]() -> DWORD { return section.TryEnter() ? 1 : 0; }));
    // The owner may enter again, and must leave once more for it.
    EXPECT_TRUE(section.TryEnter());
    // One Leave after two entries still leaves the main thread owning the section once.
    section.Leave();
    EXPECT_EQ(0u, RunOnThread([&]() -> DWORD { return section.TryEnter() ? 1 : 0; }));
    // The second Leave frees it, so the next thread can take it and give it back.
    section.Leave();
    EXPECT_EQ(1u, RunOnThread([&]() -> DWORD {
                  if (!section.TryEnter())
                      return 0;
                  section.Leave();
                  return 1;
              }));
}

TEST_F(ZtSyncTest, CriticalSection_ExcludesConcurrentIncrements)
{
    ZtCriticalSection section;
    long counter = 0;
    auto body = [&]() -> DWORD {
        for (int i = 0; i < 10000; ++i) {
            // Scoped to one iteration, so each thread takes and gives back the section 10000
            // times.
            ZtCriticalSectionLock hold(section);
            ++counter;
        }
        return 0;
    };
    struct Call {
        // decltype is needed because the lambda's type has no name to cast to.
        static DWORD WINAPI Start(LPVOID p) { return (*static_cast<decltype(body)*>(p))(); }
    };
    HANDLE threads[4];
    for (HANDLE& t : threads)
        t = CreateThread(nullptr, 0, &Call::Start, &body, 0, nullptr);
    // TRUE waits for all four threads, not just the first to end.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(4, threads, TRUE, INFINITE));
    for (HANDLE t : threads)
        CloseHandle(t);
    // 4 threads times 10000 increments; any lost increment leaves the total short.
    EXPECT_EQ(40000, counter);
}

// --- ZtSemaphore ---

TEST_F(ZtSyncTest, Semaphore_WithoutCreate_ReleaseAndWaitFail)
{
    ZtSemaphore semaphore;
    EXPECT_FALSE(semaphore.Release());
    // Clearing first makes the search below see only what this Wait wrote.
    ztm::Machine::Get().ClearDebugOutput();
    EXPECT_FALSE(semaphore.Wait(1));
    // Waiting on a semaphore that was never created is a non-timeout failure, so it writes this
    // warning.
    EXPECT_NE(std::string::npos, ztm::Machine::Get().DebugOutput().find(
                                     "WARNING: Non-timeout error occurred trying to wait for semaphore"));
}

TEST_F(ZtSyncTest, Semaphore_Unnamed_IsPrivateToItsObject)
{
    ZtSemaphore a, b;
    // A null name and an empty name both give an unnamed semaphore with its own count of 1.
    ASSERT_TRUE(a.Create(1, nullptr));
    ASSERT_TRUE(b.Create(1, ""));
    EXPECT_TRUE(a.Wait(1));
    EXPECT_TRUE(b.Wait(1));  // Its own count.
    ztm::Machine::Get().ClearDebugOutput();
    // a's single unit is taken, so this wait times out after 1 ms.
    EXPECT_FALSE(a.Wait(1));
    // A time-out is silent.
    EXPECT_EQ(std::string::npos, ztm::Machine::Get().DebugOutput().find("WARNING"));
    EXPECT_TRUE(a.Release());
    EXPECT_TRUE(a.Wait(1));
}

TEST_F(ZtSyncTest, Semaphore_SameName_TwoObjectsExcludeEachOther)
{
    const std::string name = MidiSemaphoreName(0x534D);
    ZtSemaphore first, second;
    ASSERT_TRUE(first.Create(1, name.c_str()));
    // The same name opens the semaphore that first created, so both objects share one count of 1.
    ASSERT_TRUE(second.Create(1, name.c_str()));
    EXPECT_TRUE(first.Wait(1));
    // first holds the only unit, so both waits by second time out.
    EXPECT_FALSE(second.Wait(1));
    EXPECT_FALSE(second.Wait(1));
    EXPECT_TRUE(first.Release());
    // Once first has released, the unit passes to second and first now times out.
    EXPECT_TRUE(second.Wait(1));
    EXPECT_FALSE(first.Wait(1));
    EXPECT_TRUE(second.Release());
}

TEST_F(ZtSyncTest, Semaphore_NameGoesInGlobalNamespaceOnNT)
{
    const std::string name = MidiSemaphoreName(0x534D);
    ZtSemaphore semaphore;
    ASSERT_TRUE(semaphore.Create(1, name.c_str()));
    // The name was created with the "Global\\" prefix, so opening it there succeeds and under
    // "Local\\" it fails.
    HANDLE global = OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, ("Global\\" + name).c_str());
    EXPECT_NE(nullptr, global);
    CloseHandle(global);
    EXPECT_EQ(nullptr, OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, ("Local\\" + name).c_str()));
}

TEST_F(ZtSyncTest, Semaphore_LongNamesAreCut)
{
    struct Case {
        uint32_t platformId;
        const char* prefix;
        size_t kept;
    };
    // "Global\\" is 7 characters, so both rows keep 255 characters in total: 7 + 248 on NT and 0 +
    // 255 on 9x.
    const Case cases[] = {
        {VER_PLATFORM_WIN32_NT, "Global\\", 248},
        {VER_PLATFORM_WIN32_WINDOWS, "", 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.platformId);
        ztm::OsVersion version;
        version.platformId = c.platformId;
        ztm::Machine::Get().SetOsVersion(version);
        // The pid and the platform id keep each case's name apart; resize pads it to 300
        // characters with 'x'.
        std::string name = "Cut" + std::to_string(getpid()) + "-" + std::to_string(c.platformId) + "-";
        name.resize(300, 'x');
        ZtSemaphore semaphore;
        ASSERT_TRUE(semaphore.Create(1, name.c_str()));
        const std::string kept = std::string(c.prefix) + name.substr(0, c.kept);
        HANDLE cut = OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, kept.c_str());
        EXPECT_NE(nullptr, cut);
        CloseHandle(cut);
        const std::string longer = std::string(c.prefix) + name.substr(0, c.kept + 1);
        // One more character than kept must not open it, which pins the cut at exactly kept
        // characters.
        EXPECT_EQ(nullptr, OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, longer.c_str()));
    }
}

TEST_F(ZtSyncTest, Semaphore_TwoProcessesExcludeEachOther)
{
    const std::string name = MidiSemaphoreName(0x534D) + "-fork";
    // taken carries the child's signal that it holds the unit; release carries the parent's signal
    // to give it back.
    int taken[2], release[2];
    ASSERT_EQ(0, pipe(taken));
    ASSERT_EQ(0, pipe(release));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child ends through _exit with a distinct code per failing step (1, 2, 3), skipping the
    // test framework's exit handling in the forked copy.
    if (child == 0) {
        ZtSemaphore semaphore;
        if (!semaphore.Create(1, name.c_str()) || !semaphore.Wait(1))
            _exit(1);
        if (write(taken[1], "t", 1) != 1)
            _exit(2);
        AwaitByte(release[0]);
        _exit(semaphore.Release() ? 0 : 3);
    }
    // The parent only tries the semaphore once the child has told it that it holds the unit.
    AwaitByte(taken[0]);
    ZtSemaphore semaphore;
    ASSERT_TRUE(semaphore.Create(1, name.c_str()));
    EXPECT_FALSE(semaphore.Wait(1));  // The other process holds it.
    ASSERT_EQ(1, write(release[1], "r", 1));
    // Exit code 0 means the child's Release succeeded, so after reaping it the unit is free for
    // the parent.
    EXPECT_EQ(0, WaitChild(child));
    EXPECT_TRUE(semaphore.Wait(1));
    EXPECT_TRUE(semaphore.Release());
    for (int fd : {taken[0], taken[1], release[0], release[1]})
        close(fd);
}

TEST_F(ZtSyncTest, Semaphore_HolderThatCrashesDoesNotBlockTheNextProcess)
{
    const std::string name = MidiSemaphoreName(0x534D) + "-crash";
    // Returns the raw waitpid status so the caller can tell a kill by signal apart from a normal
    // exit.
    auto runChild = [&](bool crashHolding) {
        const pid_t child = fork();
        if (child == 0) {
            ZtSemaphore semaphore;
            if (!semaphore.Create(1, name.c_str()) || !semaphore.Wait(1))
                _exit(1);
            if (crashHolding)
                raise(SIGKILL);  // Neither released nor closed.
            _exit(semaphore.Release() ? 0 : 2);
        }
        int status = 0;
        waitpid(child, &status, 0);
        return status;
    };
    const int crashed = runChild(true);
    EXPECT_TRUE(WIFSIGNALED(crashed));
    // This child's Wait(1) succeeds only if the killed holder's unit came back; a failure would
    // exit 1.
    const int next = runChild(false);
    ASSERT_TRUE(WIFEXITED(next));
    EXPECT_EQ(0, WEXITSTATUS(next));
}

}  // namespace
