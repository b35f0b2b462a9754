// message.cpp (host only): FormatMessage over a system message table that
// holds the texts of the common Win32 error codes, worded as Windows
// (U.S. English) words them.
#include "kernel32_private.h"

#include <cstring>

namespace {

// Windows' system message texts; each ends in CR LF as in the table.
struct SystemMessage {
    DWORD id;
    const char* text;
};

const SystemMessage kSystemMessages[] = {
    {0, "The operation completed successfully.\r\n"},
    {1, "Incorrect function.\r\n"},
    {2, "The system cannot find the file specified.\r\n"},
    {3, "The system cannot find the path specified.\r\n"},
    {4, "The system cannot open the file.\r\n"},
    {5, "Access is denied.\r\n"},
    {6, "The handle is invalid.\r\n"},
    {8, "Not enough storage is available to process this command.\r\n"},
    {14, "Not enough storage is available to complete this operation.\r\n"},
    {21, "The device is not ready.\r\n"},
    {31, "A device attached to the system is not functioning.\r\n"},
    {32, "The process cannot access the file because it is being used by another process.\r\n"},
    {38, "Reached the end of the file.\r\n"},
    {39, "The disk is full.\r\n"},
    {50, "The request is not supported.\r\n"},
    {80, "The file exists.\r\n"},
    {87, "The parameter is incorrect.\r\n"},
    {112, "There is not enough space on the disk.\r\n"},
    {120, "This function is not supported on this system.\r\n"},
    {122, "The data area passed to a system call is too small.\r\n"},
    {123, "The filename, directory name, or volume label syntax is incorrect.\r\n"},
    {126, "The specified module could not be found.\r\n"},
    {127, "The specified procedure could not be found.\r\n"},
    {161, "The specified path is invalid.\r\n"},
    {183, "Cannot create a file when that file already exists.\r\n"},
    {206, "The filename or extension is too long.\r\n"},
    {234, "More data is available.\r\n"},
    {258, "The wait operation timed out.\r\n"},
    {259, "No more data is available.\r\n"},
    {288, "Attempt to release mutex not owned by caller.\r\n"},
    {298, "Too many posts were made to a semaphore.\r\n"},
    {995, "The I/O operation has been aborted because of either a thread exit or an application request.\r\n"},
    {996, "Overlapped I/O event is not in a signaled state.\r\n"},
    {997, "Overlapped I/O operation is in progress.\r\n"},
    {998, "Invalid access to memory location.\r\n"},
    {1167, "The device is not connected.\r\n"},
    {1168, "Element not found.\r\n"},
    {1223, "The operation was canceled by the user.\r\n"},
    {1460, "This operation returned because the timeout period expired.\r\n"},
};

const DWORD kErrorMrMidNotFound = 317;          // ERROR_MR_MID_NOT_FOUND
const DWORD kErrorResourceLangNotFound = 1815;  // ERROR_RESOURCE_LANG_NOT_FOUND

// The languages the table answers: neutral (search order), user and
// system default, English and U.S. English.
bool IsKnownLanguage(DWORD language)
{
    return language == 0 || language == 0x0400 || language == 0x0800 || language == 0x0009 || language == 0x0409;
}

// The table's text for a FormatMessage call, or null with the last error
// set as Windows sets it.
const char* LookUp(DWORD flags, DWORD id, DWORD language, const void* buffer, DWORD size)
{
    if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) ||
        (flags & (FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ALLOCATE_BUFFER)) ||
        !buffer || size == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!IsKnownLanguage(language)) {
        SetLastError(kErrorResourceLangNotFound);
        return nullptr;
    }
    for (const SystemMessage& m : kSystemMessages) {
        if (m.id == id)
            return m.text;
    }
    SetLastError(kErrorMrMidNotFound);
    return nullptr;
}

}  // namespace

// FormatMessageA (kernel32)
// FORMAT_MESSAGE_FROM_SYSTEM: copies the system's text for dwMessageId
// into lpBuffer (nSize characters with the terminator) and returns the
// characters stored without it. Fails (0) as Windows does:
// ERROR_MR_MID_NOT_FOUND for an id the table lacks,
// ERROR_RESOURCE_LANG_NOT_FOUND for a language it has no text in,
// ERROR_INSUFFICIENT_BUFFER when the text and terminator exceed nSize.
// Host only: the table holds the common error codes only (English); the
// texts have no inserts, so FORMAT_MESSAGE_IGNORE_INSERTS changes nothing
// and Arguments is not read; the width mask is ignored (line breaks stay
// as in the table). FROM_STRING, FROM_HMODULE, ALLOCATE_BUFFER and a
// call without FROM_SYSTEM fail with ERROR_INVALID_PARAMETER.
DWORD WINAPI FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId, LPSTR lpBuffer,
                            DWORD nSize, va_list* Arguments)
{
    (void)lpSource;
    (void)Arguments;
    const char* text = LookUp(dwFlags, dwMessageId, dwLanguageId, lpBuffer, nSize);
    if (!text)
        return 0;
    const size_t length = strlen(text);
    if (length + 1 > nSize) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    memcpy(lpBuffer, text, length + 1);
    return DWORD(length);
}

// FormatMessageW (kernel32)
// FormatMessageA with UTF-16 output; nSize counts WCHARs.
DWORD WINAPI FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId, LPWSTR lpBuffer,
                            DWORD nSize, va_list* Arguments)
{
    (void)lpSource;
    (void)Arguments;
    const char* text = LookUp(dwFlags, dwMessageId, dwLanguageId, lpBuffer, nSize);
    if (!text)
        return 0;
    const std::u16string wide = ztw::ToUtf16(text);
    if (wide.size() + 1 > nSize) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    memcpy(lpBuffer, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
    return DWORD(wide.size());
}
