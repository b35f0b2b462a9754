// launch.cpp (host only): kernel32's process creation, recorded by the
// machine's shell (no program runs), and the folders and path forms the
// shell utilities ask for.
#include "kernel32_private.h"

#include <ztmachine/Machine.h>
#include <ztmachine/Shell.h>

#include <sys/stat.h>

#include <atomic>
#include <cstring>

namespace {

std::atomic<DWORD> gNextProcessId{0x1000};

// Copies text as GetSystemDirectory, GetTempPath and GetLongPathName do:
// the length without the terminator when it fits in size units, else the
// size needed with the terminator and nothing copied.
DWORD CopyPath(const std::u16string& text, LPWSTR buffer, DWORD size)
{
    const DWORD length = DWORD(text.size());
    if (!buffer || size <= length)
        return length + 1;
    std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
    return length;
}

// A handle to an object that is signalled at once: the simulated program
// has already ended, with exit code 0.
HANDLE EndedObject(DWORD id)
{
    auto object = std::make_shared<ztw::ThreadObject>(id);
    object->ended = true;
    object->exitCode = 0;
    return ztw::InsertHandle(object);
}

}  // namespace

// CreateProcessW (kernel32)
// Starts a program: lpApplicationName (optional) is its path, else the
// first token of lpCommandLine, which the call may modify (it must be
// writable) and which holds at most 32767 characters with its terminator.
// On success fills *lpProcessInformation with new process and thread
// handles (the caller closes both) and ids. Fails with FALSE and
// ERROR_INVALID_PARAMETER (no program named, a longer command line),
// ERROR_NOACCESS (no startup information or process information) or the
// error of the program's start.
// Host only: no program runs. The call is recorded by the machine's shell
// (ztm::Shell::Launches) and fails with the error the shell was told
// (SetProcessCreationError), else succeeds; both handles refer to an
// object that is already signalled (the program ended with code 0).
// Environment, security attributes and startup information are ignored.
BOOL WINAPI CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine, LPSECURITY_ATTRIBUTES lpProcessAttributes,
                           LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles, DWORD dwCreationFlags,
                           LPVOID lpEnvironment, LPCWSTR lpCurrentDirectory, LPSTARTUPINFOW lpStartupInfo,
                           LPPROCESS_INFORMATION lpProcessInformation)
{
    (void)lpProcessAttributes;
    (void)lpThreadAttributes;
    (void)lpEnvironment;
    if (!lpStartupInfo || !lpProcessInformation) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    if ((!lpApplicationName || !*lpApplicationName) && (!lpCommandLine || !*lpCommandLine)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (lpCommandLine &&
        std::char_traits<char16_t>::length(reinterpret_cast<const char16_t*>(lpCommandLine)) >= 32767) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ztm::ProcessLaunchRecord record;
    record.applicationName = ztw::ToUtf8(lpApplicationName);
    record.commandLine = ztw::ToUtf8(lpCommandLine);
    record.currentDirectory = ztw::ToUtf8(lpCurrentDirectory);
    record.inheritHandles = bInheritHandles != FALSE;
    record.creationFlags = dwCreationFlags;
    ztm::Shell& shell = ztm::Shell::Get();
    const DWORD error = shell.ProcessCreationError();
    record.started = error == 0;
    shell.RecordLaunch(record);
    if (error) {
        SetLastError(error);
        return FALSE;
    }
    const DWORD processId = gNextProcessId.fetch_add(4);
    const DWORD threadId = gNextProcessId.fetch_add(4);
    lpProcessInformation->hProcess = EndedObject(processId);
    lpProcessInformation->hThread = EndedObject(threadId);
    lpProcessInformation->dwProcessId = processId;
    lpProcessInformation->dwThreadId = threadId;
    return TRUE;
}

// GetSystemDirectoryW (kernel32)
// Copies the system folder (no trailing backslash) and returns its length
// without the terminator; when uSize is too small, copies nothing and
// returns the size needed with the terminator.
// Host only: the machine's "C:\Windows\system32" (ztm::SystemDirectory).
UINT WINAPI GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize)
{
    return CopyPath(ztw::ToUtf16(ztm::SystemDirectory()), lpBuffer, uSize);
}

// GetTempPathW (kernel32)
// Copies the user's temporary folder, ending in a separator, with
// GetSystemDirectory's size rules.
// Host only: the machine's temporary folder (a POSIX path), created on
// first use.
DWORD WINAPI GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer)
{
    return CopyPath(ztw::ToUtf16(ztm::Machine::Get().TempFolder() + "/"), lpBuffer, nBufferLength);
}

// GetLongPathNameW (kernel32)
// The long form of an existing path, with GetSystemDirectory's size rules
// (lpszShortPath and lpszLongPath may be the same buffer). Fails with 0
// and ERROR_FILE_NOT_FOUND for a path that does not exist,
// ERROR_INVALID_PARAMETER for a null path.
// Host only: POSIX paths have no short form: an existing path is its own
// long form.
DWORD WINAPI GetLongPathNameW(LPCWSTR lpszShortPath, LPWSTR lpszLongPath, DWORD cchBuffer)
{
    if (!lpszShortPath) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::string path = ztw::ToUtf8(lpszShortPath);
    struct stat st;
    if (path.empty() || stat(path.c_str(), &st) != 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    return CopyPath(ztw::ToUtf16(path), lpszLongPath, cchBuffer);
}
