// PlatformTest.cpp (host only): the platform tests' shared helpers, and a
// private machine directory for this test process.
#include "PlatformTest.h"

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace zttest {
namespace {

// Named objects that span processes live in the machine directory; give
// this run its own, so parallel runs cannot meet. Runs before main, i.e.
// before anything creates the machine.
// Removed when the run ends (only the directory this process made).
class MachineDirectory : public ::testing::Environment {
public:
    MachineDirectory()
    {
        if (!getenv("ZT_MACHINE_DIR")) {
            char dir[] = "/tmp/zt-platform-tests-XXXXXX";
            if (mkdtemp(dir)) {
                setenv("ZT_MACHINE_DIR", dir, 1);
                fMade = dir;
            }
        }
    }
    void TearDown() override
    {
        if (!fMade.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(fMade, ignored);
        }
    }

private:
    std::string fMade;
};

::testing::Environment* const gMachineDirectory = ::testing::AddGlobalTestEnvironment(new MachineDirectory);

DWORD WINAPI RunBody(LPVOID parameter)
{
    std::unique_ptr<std::function<DWORD()>> body(static_cast<std::function<DWORD()>*>(parameter));
    return (*body)();
}

}  // namespace

HANDLE StartThread(std::function<DWORD()> body, DWORD flags, DWORD* id)
{
    auto* heapBody = new std::function<DWORD()>(std::move(body));
    HANDLE thread = CreateThread(nullptr, 0, RunBody, heapBody, flags, id);
    if (!thread)
        delete heapBody;
    return thread;
}

DWORD JoinThread(HANDLE thread)
{
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, INFINITE));
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_TRUE(CloseHandle(thread));
    return code;
}

std::string UniqueName(const std::string& base)
{
    static int serial = 0;
    return base + "-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
}

}  // namespace zttest
