// The simulated machine's thread switches, seen through CreateThread and
// _beginthreadex: creations made to fail, and new threads held before
// their start routine.
#include "PlatformTest.h"

#include <process.h>
#include <ztmachine/Machine.h>

#include <cerrno>

namespace {

using zttest::JoinThread;
using zttest::PlatformTest;

constexpr DWORD kJunkError = 0xDEAD;

class ThreadSwitchesTest : public PlatformTest {};

unsigned __stdcall ReturnSeven(void* ran)
{
    InterlockedExchange(static_cast<LONG*>(ran), 1);
    return 7;
}

// Creation fails as Windows fails it when no thread can be made; the
// switch counts down and creation works again.
TEST_F(ThreadSwitchesTest, CreationFailure_FailsTheNextCreations)
{
    ztm::Machine::Get().FailThreadCreation(2);
    LONG ran = 0;
    SetLastError(kJunkError);
    EXPECT_EQ(nullptr, CreateThread(
                           nullptr, 0, [](LPVOID) -> DWORD { return 0; }, nullptr, 0, nullptr));
    EXPECT_EQ(DWORD(ERROR_NOT_ENOUGH_MEMORY), GetLastError());
    errno = 0;
    EXPECT_EQ(0u, _beginthreadex(nullptr, 0, ReturnSeven, &ran, 0, nullptr));
    EXPECT_EQ(EAGAIN, errno);
    const uintptr_t h = _beginthreadex(nullptr, 0, ReturnSeven, &ran, 0, nullptr);
    ASSERT_NE(0u, h);
    EXPECT_EQ(7u, JoinThread(reinterpret_cast<HANDLE>(h)));
}

// A held thread exists (its handle is not signalled) but has not run its
// start routine; released, it runs and ends. A reset releases held threads.
TEST_F(ThreadSwitchesTest, HeldThreads_RunOnlyOnceReleased)
{
    for (bool byReset : {false, true}) {
        ztm::Machine::Get().HoldNewThreads(true);
        LONG ran = 0;
        HANDLE thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, ReturnSeven, &ran, 0, nullptr));
        ASSERT_NE(nullptr, thread);
        EXPECT_EQ(DWORD(WAIT_TIMEOUT), WaitForSingleObject(thread, 50));
        EXPECT_EQ(0, InterlockedCompareExchange(&ran, 0, 0));
        if (byReset)
            ztm::Machine::Get().Reset();
        else
            ztm::Machine::Get().HoldNewThreads(false);
        EXPECT_EQ(7u, JoinThread(thread));
        EXPECT_EQ(1, InterlockedCompareExchange(&ran, 0, 0));
    }
}

}  // namespace
