// console.cpp (host only): the process's console (AllocConsole,
// FreeConsole, GetStdHandle, SetConsoleTextAttribute, WriteConsole),
// backed by the simulated machine's console record.
//
// The process starts as a GUI process does: without a console, so its
// standard handles are null. Console handles are the values 3, 7 and 11
// (input, output, error), which the handle table never issues (its
// handles are multiples of 4), as consoles of older Windows versions use.
#include "kernel32_private.h"

#include <ztmachine/Machine.h>

namespace {

const HANDLE kConsoleInput = reinterpret_cast<HANDLE>(uintptr_t(3));
const HANDLE kConsoleOutput = reinterpret_cast<HANDLE>(uintptr_t(7));
const HANDLE kConsoleError = reinterpret_cast<HANDLE>(uintptr_t(11));

// True for an output or error handle of a console the process has; else
// sets ERROR_INVALID_HANDLE.
bool IsConsoleOutput(HANDLE handle)
{
    if ((handle == kConsoleOutput || handle == kConsoleError) && ztm::Machine::Get().HasConsole())
        return true;
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
}

std::string AsUtf8(std::string text)
{
    return text;
}

std::string AsUtf8(const std::u16string& text)
{
    return ztw::ToUtf8(text.c_str());
}

// WriteConsoleA (Ch char) and WriteConsoleW (char16_t): records count
// characters as UTF-8 and reports them written; fails as they do.
template <class Ch>
BOOL Write(HANDLE handle, const void* buffer, DWORD count, LPDWORD written)
{
    if (!IsConsoleOutput(handle))
        return FALSE;
    if (!buffer && count) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    const std::basic_string<Ch> text(static_cast<const Ch*>(buffer), count);
    ztm::Machine::Get().AppendConsoleWrite(AsUtf8(text));
    if (written)
        *written = count;
    return TRUE;
}

}  // namespace

// AllocConsole (kernel32)
// Gives the process a new console. Fails with ERROR_ACCESS_DENIED when it
// has one already.
// Host only: no window opens; the console is the machine's record
// (ztm::Machine::ConsoleWrites), its attribute starts grey (7).
BOOL WINAPI AllocConsole(void)
{
    ztm::Machine& machine = ztm::Machine::Get();
    if (machine.HasConsole()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    machine.SetConsoleAttribute(7);
    machine.SetHasConsole(true);
    return TRUE;
}

// FreeConsole (kernel32)
// Detaches the process from its console. Fails with
// ERROR_INVALID_PARAMETER when it has none.
// Host only: the record of what was written stays for tests to read.
BOOL WINAPI FreeConsole(void)
{
    ztm::Machine& machine = ztm::Machine::Get();
    if (!machine.HasConsole()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    machine.SetHasConsole(false);
    return TRUE;
}

// GetStdHandle (kernel32)
// The standard input, output or error handle: the console's while the
// process has one, else null (a GUI process's standard handles).
// INVALID_HANDLE_VALUE with ERROR_INVALID_HANDLE for another selector.
// Host only: SetStdHandle and redirection are not modelled; the host's own
// file descriptors 0-2 are never handed out.
HANDLE WINAPI GetStdHandle(DWORD nStdHandle)
{
    HANDLE handle;
    if (nStdHandle == STD_INPUT_HANDLE)
        handle = kConsoleInput;
    else if (nStdHandle == STD_OUTPUT_HANDLE)
        handle = kConsoleOutput;
    else if (nStdHandle == STD_ERROR_HANDLE)
        handle = kConsoleError;
    else {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_HANDLE_VALUE;
    }
    return ztm::Machine::Get().HasConsole() ? handle : nullptr;
}

// SetConsoleTextAttribute (kernel32)
// Sets the colours of text written from now on. ERROR_INVALID_HANDLE for
// a handle that is not a console output handle.
BOOL WINAPI SetConsoleTextAttribute(HANDLE hConsoleOutput, WORD wAttributes)
{
    if (!IsConsoleOutput(hConsoleOutput))
        return FALSE;
    ztm::Machine::Get().SetConsoleAttribute(wAttributes);
    return TRUE;
}

// WriteConsoleA (kernel32)
// Writes nNumberOfCharsToWrite characters at the current attribute and
// reports them written. ERROR_INVALID_HANDLE for a handle that is not a
// console output handle; ERROR_NOACCESS for a null buffer with characters
// to write.
// Host only: the bytes are recorded as they are (taken as UTF-8, not the
// console's code page).
BOOL WINAPI WriteConsoleA(HANDLE hConsoleOutput, const void* lpBuffer, DWORD nNumberOfCharsToWrite,
                          LPDWORD lpNumberOfCharsWritten, LPVOID lpReserved)
{
    (void)lpReserved;
    return Write<char>(hConsoleOutput, lpBuffer, nNumberOfCharsToWrite, lpNumberOfCharsWritten);
}

// WriteConsoleW (kernel32)
// WriteConsoleA for UTF-16 text; counts are WCHARs. The record holds it as
// UTF-8.
BOOL WINAPI WriteConsoleW(HANDLE hConsoleOutput, const void* lpBuffer, DWORD nNumberOfCharsToWrite,
                          LPDWORD lpNumberOfCharsWritten, LPVOID lpReserved)
{
    (void)lpReserved;
    return Write<char16_t>(hConsoleOutput, lpBuffer, nNumberOfCharsToWrite, lpNumberOfCharsWritten);
}
