// wsprintf.cpp (host only): user32's own small formatter, wsprintfA and
// wvsprintfA.
#include "../kernel32/kernel32_private.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The most a call writes, terminator included (the documented limit).
const size_t kMaxOutput = 1024;

// ANSI text of a wide string (the process's ANSI code page); "(null)" for
// a null pointer, as Windows prints it.
std::string NarrowText(LPCWSTR text)
{
    if (!text)
        return "(null)";
    return ztw::Utf16ToAnsi(text);
}

// Appends at most the room left (kMaxOutput - 1 characters in all).
void Append(std::string& out, const char* text, size_t length)
{
    const size_t room = kMaxOutput - 1 - out.size();
    out.append(text, length < room ? length : room);
}

}  // namespace

// wvsprintfA (user32)
// Formats into lpOutput as wsprintfA does, taking the arguments from a
// va_list. Returns the characters stored, terminator not counted.
// Specifications: %[-][#][0][width][.precision][h|l]type with the types
// c, C, d, i, u, x, X, s, S, p and %% (no floating point, no '*' width).
// h and l select the narrow or wide form of c, C, s and S; integers are
// 32 bits whatever the prefix, as on Windows (long is 32 bits there). A
// null string prints "(null)". An unknown type prints the type character.
// Output stops at 1023 characters and is always terminated.
// Host only: %S and %ls text is converted with the ANSI code page of the
// machine (WideCharToMultiByte with CP_ACP). A null lpOutput or lpFmt
// returns 0 without writing, where Windows faults.
int WINAPI wvsprintfA(LPSTR lpOutput, LPCSTR lpFmt, va_list arglist)
{
    if (!lpOutput || !lpFmt)
        return 0;
    std::string out;
    const char* p = lpFmt;
    while (*p && out.size() < kMaxOutput - 1) {
        if (*p != '%') {
            Append(out, p, 1);
            ++p;
            continue;
        }
        ++p;
        if (*p == '%') {
            Append(out, "%", 1);
            ++p;
            continue;
        }
        // Flags, width and precision go to snprintf unchanged.
        std::string conversion = "%";
        while (*p == '-' || *p == '#' || *p == '0')
            conversion += *p++;
        while (*p >= '0' && *p <= '9')
            conversion += *p++;
        if (*p == '.') {
            conversion += *p++;
            while (*p >= '0' && *p <= '9')
                conversion += *p++;
        }
        char size = 0;
        if (*p == 'h' || *p == 'l')
            size = *p++;
        const char type = *p;
        if (!type)
            break;
        ++p;
        char chunk[kMaxOutput + 64];
        int n = 0;
        switch (type) {
        case 'd':
        case 'i':
            n = snprintf(chunk, sizeof(chunk), (conversion + "d").c_str(), int(va_arg(arglist, int32_t)));
            break;
        case 'u':
        case 'x':
        case 'X':
            n = snprintf(chunk, sizeof(chunk), (conversion + type).c_str(), unsigned(va_arg(arglist, uint32_t)));
            break;
        case 'c':
        case 'C': {
            // C and lc take a wide character, c and hc (and hC) a narrow one;
            // both arrive promoted to int.
            const int value = va_arg(arglist, int);
            const bool wide = (type == 'C' && size != 'h') || (type == 'c' && size == 'l');
            char ch = char(value);
            if (wide) {
                const WCHAR unit[2] = {WCHAR(value), 0};
                const std::string narrow = NarrowText(unit);
                ch = narrow.empty() ? '?' : narrow[0];
            }
            n = snprintf(chunk, sizeof(chunk), (conversion + "c").c_str(), ch);
            break;
        }
        case 's':
        case 'S': {
            const bool wide = (type == 'S' && size != 'h') || (type == 's' && size == 'l');
            std::string text;
            if (wide) {
                text = NarrowText(va_arg(arglist, LPCWSTR));
            } else {
                const char* narrow = va_arg(arglist, const char*);
                text = narrow ? narrow : "(null)";
            }
            n = snprintf(chunk, sizeof(chunk), (conversion + "s").c_str(), text.c_str());
            break;
        }
        case 'p': {
            // Upper-case hexadecimal, as wide as a pointer.
            const void* pointer = va_arg(arglist, const void*);
            n = snprintf(chunk, sizeof(chunk), "%0*llX", int(2 * sizeof(void*)),
                         static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(pointer)));
            break;
        }
        default:
            chunk[0] = type;
            n = 1;
            break;
        }
        if (n > 0)
            Append(out, chunk, size_t(n) < sizeof(chunk) ? size_t(n) : sizeof(chunk) - 1);
    }
    memcpy(lpOutput, out.c_str(), out.size() + 1);
    return int(out.size());
}

// wsprintfA (user32)
// Formats the arguments into lpOutput by lpFmt (see wvsprintfA) and
// returns the characters stored, terminator not counted. The buffer must
// hold 1024 bytes or the formatted text, whichever is less; the output
// never exceeds 1023 characters and a terminator.
// Host only: as wvsprintfA.
int WINAPIV wsprintfA(LPSTR lpOutput, LPCSTR lpFmt, ...)
{
    va_list args;
    va_start(args, lpFmt);
    const int written = wvsprintfA(lpOutput, lpFmt, args);
    va_end(args);
    return written;
}
