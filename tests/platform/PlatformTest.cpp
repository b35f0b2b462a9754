// PlatformTest.cpp: the platform tests' shared helpers (threads, unique
// names), on the stand-in and, built for Windows, on the real kernel32.
#include "PlatformTest.h"

#include <memory>

namespace zttest {
namespace {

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
    return base + "-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++serial);
}

}  // namespace zttest
