// FormatMessageTest.cpp (host only): FormatMessage over the system message
// table: texts as Windows words them, buffer limits and failures.
#include "PlatformTest.h"

#include <cstring>
#include <string>

using namespace zttest;

namespace {

class FormatMessageTest : public PlatformTest {};

// Every call passes null arguments, so inserts are ignored and the texts come back as the table
// holds them.
const DWORD kFromSystem = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
const DWORD kUserDefault = MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT);
const DWORD kErrorMrMidNotFound = 317;
const DWORD kErrorResourceLangNotFound = 1815;

TEST_F(FormatMessageTest, SystemTexts_AsWindowsWordsThem)
{
    const struct {
        DWORD id;
        const char* text;
    } cases[] = {
        {ERROR_SUCCESS, "The operation completed successfully.\r\n"},
        {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified.\r\n"},
        {ERROR_ACCESS_DENIED, "Access is denied.\r\n"},
        {ERROR_INVALID_HANDLE, "The handle is invalid.\r\n"},
        {ERROR_INVALID_PARAMETER, "The parameter is incorrect.\r\n"},
        {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists.\r\n"},
        {WAIT_TIMEOUT, "The wait operation timed out.\r\n"},
        {ERROR_OPERATION_ABORTED,
         "The I/O operation has been aborted because of either a thread exit or an application request.\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        char narrow[256];
        SetLastError(kJunkError);
        // The return value is the character count without the terminator, so it equals strlen of
        // the expected text, CR LF included.
        EXPECT_EQ(strlen(c.text),
                  FormatMessageA(kFromSystem, nullptr, c.id, kUserDefault, narrow, sizeof(narrow), nullptr));
        EXPECT_STREQ(c.text, narrow);

        WCHAR wide[256];
        // The wide call passes language 0 and gives its size in WCHARs, not bytes.
        EXPECT_EQ(strlen(c.text), FormatMessageW(kFromSystem, nullptr, c.id, 0, wide, 256, nullptr));
        // The expected wide text is built by widening each byte, which works because every text
        // here is ASCII.
        EXPECT_EQ(std::u16string(wide), std::u16string(c.text, c.text + strlen(c.text)));
    }
}

TEST_F(FormatMessageTest, Failures_SetWindowsErrors)
{
    char buffer[256] = "untouched";
    // "Access is denied.\r\n" is 17 + 2 = 19 characters, so a size of 19 leaves no room for the
    // terminator. The language row asks for a language the table has no text for.
    const struct {
        const char* what;
        DWORD flags;
        DWORD id;
        DWORD language;
        DWORD size;
        DWORD error;
    } cases[] = {
        {"unknown id", kFromSystem, 0x12345, kUserDefault, 256, kErrorMrMidNotFound},
        {"text and terminator need 20", kFromSystem, ERROR_ACCESS_DENIED, kUserDefault, 19, ERROR_INSUFFICIENT_BUFFER},
        {"no such language", kFromSystem, ERROR_ACCESS_DENIED, 0x0407, 256, kErrorResourceLangNotFound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetLastError(kJunkError);
        EXPECT_EQ(0u, FormatMessageA(c.flags, nullptr, c.id, c.language, buffer, c.size, nullptr));
        EXPECT_EQ(c.error, GetLastError());
    }
    // Exactly enough: 19 characters (CR LF included) and the terminator.
    EXPECT_EQ(19u, FormatMessageA(kFromSystem, nullptr, ERROR_ACCESS_DENIED, kUserDefault, buffer, 20, nullptr));
}

// Departure: the host has no message sources but the system table and does
// not allocate the buffer; such calls fail with ERROR_INVALID_PARAMETER.
TEST_F(FormatMessageTest, OtherSources_FailOnHost)
{
    char buffer[64];
    // Each of the three flag sets must fail, even though a source string and an id are supplied.
    for (DWORD flags : {DWORD(FORMAT_MESSAGE_FROM_STRING), DWORD(FORMAT_MESSAGE_FROM_HMODULE),
                        DWORD(kFromSystem | FORMAT_MESSAGE_ALLOCATE_BUFFER)}) {
        SetLastError(kJunkError);
        EXPECT_EQ(0u, FormatMessageA(flags, "text", 2, 0, buffer, sizeof(buffer), nullptr));
        EXPECT_EQ(DWORD(ERROR_INVALID_PARAMETER), GetLastError());
    }
}

}  // namespace
