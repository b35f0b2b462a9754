// ztformat.h (core library, both builds): the printf-style formatter behind
// ZtStringEx::Format and FormatW, over 8-bit (UTF-8) or 16-bit units.
//
// One formatter for both builds, so that a format means the same on Windows
// (16-bit wchar_t) and on the host (32-bit wchar_t, whose wide printf
// cannot take ZtWCHAR text). It follows the Windows C runtime's rules:
//   - %s is text of the format's own width, %S the other width; "h" forces
//     8-bit, "l" or "w" 16-bit text (8-bit text is UTF-8 on both sides);
//     %c and %C likewise; null text prints "(null)".
//   - "l" on an integer is 32-bit (Windows' long); "ll", "I64" and "j" are
//     64-bit; "I", "z" and "t" pointer-sized; "h" and "hh" short and char.
//   - %p prints the pointer as upper-case hex, zero-padded to its width.
//   - Numbers always use '.' as decimal point, whatever the process locale
//     (the JVM sets the user's, which may use a comma).
//   - %n writes nothing (its pointer is consumed).
// Threads: no state; any thread.
#ifndef ZTFORMAT_H
#define ZTFORMAT_H

#include <cstdarg>
#include <cstddef>

#include "zttypes.h"

// Formats into out (capacity units including the terminator). Returns the
// units written before the terminator, or -1 when the text and its
// terminator do not fit (out then holds a cut, terminated prefix when
// capacity is not 0).
int ZtFormatV(char* out, size_t capacity, const char* format, va_list args);
int ZtFormatV(ZtWCHAR* out, size_t capacity, const ZtWCHAR* format, va_list args);

// Replaces the locale's decimal point in text by '.', in place. text is a
// NUL-terminated result of the C library's number formatting.
void ZtFixDecimalPoint(char* text);

#endif  // ZTFORMAT_H
