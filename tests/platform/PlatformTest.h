// PlatformTest.h (host only): what the platform tests share: a fixture that
// gives each test a fresh machine, a thread helper and the junk last
// error planted before calls whose last error is checked.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>
#include <ztmachine/Machine.h>

#include "FreshMachine.h"

#include <functional>
#include <string>

namespace zttest {

// A last error no call under test sets: a call that should set the last
// error must overwrite it.
constexpr DWORD kJunkError = 0xDEADBEEF;

class PlatformTest : public FreshMachine {};

// Runs body on a new platform thread (CreateThread); its return value is
// the thread's exit code. The caller closes the handle.
HANDLE StartThread(std::function<DWORD()> body, DWORD flags = 0, DWORD* id = nullptr);

// Waits for a thread started by StartThread, closes it and returns its
// exit code.
DWORD JoinThread(HANDLE thread);

// The UTF-16 texts of the tests as the W calls take them: WCHAR is
// char16_t on the host and the 16-bit wchar_t on Windows.
inline LPCWSTR W(const char16_t* text)
{
    return reinterpret_cast<LPCWSTR>(text);
}
inline LPWSTR W(char16_t* text)
{
    return reinterpret_cast<LPWSTR>(text);
}

// A name no other test process uses (named semaphores span processes).
std::string UniqueName(const std::string& base);

}  // namespace zttest
