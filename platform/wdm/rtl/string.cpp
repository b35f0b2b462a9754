// string.cpp (host only): Rtl counted strings, the ntstrsafe routines,
// UTF-8 helpers the kernel shares, and NTSTATUS to Win32 error mapping.
#include "../wdm_private.h"

#include "ztutf.h"

#include <ntstrsafe.h>

#include <cctype>
#include <cstdio>

namespace ztk {

// Takes a count of UTF-16 units, not bytes; the conversion itself is done by the shared helper.
std::string ToUtf8(const WCHAR* text, size_t units)
{
    return ztshared::Utf16ToUtf8(text, units);
}

std::string ToUtf8(PCUNICODE_STRING text)
{
    // A null string and a null Buffer both give an empty result. Length is in bytes, so it is
    // halved to units: Length 10 gives 5 units.
    if (!text || !text->Buffer)
        return std::string();
    return ToUtf8(text->Buffer, text->Length / sizeof(WCHAR));
}

std::u16string ToUtf16(const std::string& text)
{
    // Decodes UTF-8 by the lead byte's high bits: 0xxxxxxx is one byte, 110xxxxx two, 1110xxxx
    // three, 11110xxx four. The lead's payload bits seed c, and each following byte adds its low
    // six bits.
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        const unsigned char b = text[i];
        uint32_t c;
        size_t n;
        if (b < 0x80) {
            c = b;
            n = 1;
        } else if ((b >> 5) == 6) {
            c = b & 0x1F;
            n = 2;
        } else if ((b >> 4) == 14) {
            c = b & 0x0F;
            n = 3;
        } else if ((b >> 3) == 30) {
            c = b & 0x07;
            n = 4;
        } else {
            // A byte that cannot start a sequence (a continuation byte, or 0xF8 and above) becomes
            // U+FFFD, and decoding resumes at the next byte.
            out += u'\xFFFD';
            ++i;
            continue;
        }
        // A sequence cut off by the end of the text gives one U+FFFD and stops, so its remaining
        // bytes are dropped.
        if (i + n > text.size()) {
            out += u'\xFFFD';
            break;
        }
        // For bytes E2 82 AC, the lead's top nibble is 14, so c starts at 0x2. Then 0x2<<6|0x02
        // gives 0x82, and 0x82<<6|0x2C gives 0x20AC.
        for (size_t k = 1; k < n; ++k)
            c = (c << 6) | (text[i + k] & 0x3F);
        i += n;
        ztshared::AppendUtf16(out, c);
    }
    return out;
}

// Allocates a NUL-terminated copy of text from the pool under tag. Length excludes the terminator
// and MaximumLength includes it, so "ab" gives Length 4 and MaximumLength 6. On allocation
// failure, out is left untouched.
NTSTATUS MakeUnicodeString(const std::string& text, PUNICODE_STRING out, ULONG tag, bool injectable)
{
    const std::u16string wide = ToUtf16(text);
    // bytes counts the terminator, so the memcpy from c_str below brings the u16string's NUL along
    // with the text.
    const size_t bytes = (wide.size() + 1) * sizeof(WCHAR);
    auto* buffer = static_cast<WCHAR*>(PoolAllocate(true, bytes, tag, false, injectable));
    if (!buffer)
        return STATUS_INSUFFICIENT_RESOURCES;
    memcpy(buffer, wide.c_str(), bytes);
    out->Buffer = buffer;
    out->Length = USHORT(wide.size() * sizeof(WCHAR));
    out->MaximumLength = USHORT(bytes);
    return STATUS_SUCCESS;
}

std::string Lower(std::string text)
{
    // Lowers each byte through tolower. The cast to unsigned char keeps bytes above 0x7F from
    // reaching tolower as negative values.
    for (char& c : text)
        c = char(tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace ztk

using namespace ztk;

namespace {

size_t WideLength(PCWSTR s)
{
    // Counts units up to the terminating zero, so s must be terminated.
    size_t n = 0;
    while (s[n])
        ++n;
    return n;
}

char16_t Upcase(char16_t c)
{
    // Only ASCII a to z are mapped, by subtracting 32 (0x61 becomes 0x41). Every other unit,
    // accented letters included, compares as it is.
    return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
}

// The W printf family (see ntstrsafe.h). Returns the formatted text.
std::u16string FormatWide(PCWSTR format, va_list args)
{
    // Walks format one unit at a time and copies literal units. Each % spec is parsed as flags,
    // width, size prefix and conversion, then formatted into piece, padded to width and appended.
    std::u16string out;
    for (size_t i = 0; format[i]; ++i) {
        if (format[i] != u'%') {
            out += format[i];
            continue;
        }
        ++i;
        // %% gives a single %. A % at the very end reads the terminator, falls through the
        // parsers, and ends the loop at the conv check.
        if (format[i] == u'%') {
            out += u'%';
            continue;
        }
        // Only the 0 and - flags are known, in any order and repeated. When both are given, - wins
        // at padding time.
        bool zero = false, left = false;
        for (;; ++i) {
            if (format[i] == u'0')
                zero = true;
            else if (format[i] == u'-')
                left = true;
            else
                break;
        }
        int width = 0;
        while (format[i] >= u'0' && format[i] <= u'9')
            width = width * 10 + (format[i++] - u'0');
        int size = 0;  // 0 int, 1 long (32-bit on Windows), 2 64-bit, 3 size_t
        bool narrow = false, wide = false;
        for (;; ++i) {
            if (format[i] == u'l') {
                if (format[i + 1] == u'l') {
                    size = 2;
                    ++i;
                } else {
                    size = 1;
                    wide = true;
                }
            } else if (format[i] == u'h')
                narrow = true;
            else if (format[i] == u'w')
                wide = true;
            else if (format[i] == u'z' || format[i] == u'I') {
                if (format[i] == u'I' && format[i + 1] == u'6' && format[i + 2] == u'4') {
                    size = 2;
                    i += 2;
                } else
                    size = 3;
            } else
                break;
        }
        std::u16string piece;
        char buf[32];
        const char16_t conv = format[i];
        // A spec cut off by the end of format ends formatting, and the text gathered so far is
        // returned.
        if (!conv)
            break;
        switch (conv) {
        case u'd':
        case u'i': {
            // Reads an int unless a 64-bit or size_t prefix was given, so %ld also reads an int,
            // matching 32-bit long on Windows.
            long long v = size == 2   ? va_arg(args, long long)
                          : size == 3 ? (long long)va_arg(args, ssize_t)
                                      : va_arg(args, int);
            // snprintf renders ASCII digits into buf, which has room for any 64-bit value. Each
            // byte then widens directly to one UTF-16 unit.
            snprintf(buf, sizeof buf, "%lld", v);
            for (char* p = buf; *p; ++p)
                piece += char16_t(*p);
            break;
        }
        case u'u':
        case u'x':
        case u'X': {
            // The unsigned conversions read their argument with the same size rule as %d. Only the
            // snprintf format picks decimal or lower or upper hexadecimal.
            unsigned long long v = size == 2   ? va_arg(args, unsigned long long)
                                   : size == 3 ? (unsigned long long)va_arg(args, size_t)
                                               : va_arg(args, unsigned);
            snprintf(buf, sizeof buf, conv == u'u' ? "%llu" : conv == u'x' ? "%llx" : "%llX", v);
            for (char* p = buf; *p; ++p)
                piece += char16_t(*p);
            break;
        }
        case u'c':
            // %c takes the promoted int and keeps its low 16 bits as one unit.
            piece += char16_t(va_arg(args, int));
            break;
        case u's':
        case u'S': {
            // %s and %ws are wide, %S is narrow unless l or w is given, and h makes either narrow.
            // So %hs and %S read a char* and decode it as UTF-8, while %lS reads a WCHAR*.
            const bool isNarrow = (conv == u'S' && !wide) || narrow;
            if (isNarrow) {
                const char* s = va_arg(args, const char*);
                // A null argument prints (null) in either width.
                piece = ToUtf16(s ? s : "(null)");
            } else {
                const WCHAR* s = va_arg(args, const WCHAR*);
                piece = s ? std::u16string(s) : u"(null)";
            }
            break;
        }
        default:
            // An unknown conversion is written back as % followed by its unit, without reading an
            // argument. The parsed width still pads it.
            piece += u'%';
            piece += conv;
            break;
        }
        // Pads only when the piece is shorter than width. With 0 and no -, zeros go on the left;
        // with -, spaces go on the right; otherwise spaces go on the left. So %05d with 42 gives
        // 00042, and %-5d gives 42 followed by three spaces.
        if (int(piece.size()) < width) {
            const std::u16string pad(size_t(width) - piece.size(), (zero && !left) ? u'0' : u' ');
            piece = left ? piece + std::u16string(size_t(width) - piece.size(), u' ') : pad + piece;
        }
        out += piece;
    }
    return out;
}

NTSTATUS CopyOut(PWSTR dest, size_t cchDest, const std::u16string& text)
{
    // cchDest counts WCHARs including the terminator and must be from 1 to NTSTRSAFE_MAX_CCH. An
    // invalid dest or count writes nothing.
    if (!dest || cchDest == 0 || cchDest > NTSTRSAFE_MAX_CCH)
        return STATUS_INVALID_PARAMETER;
    // Copies at most cchDest-1 units and always terminates. So 5 units into cchDest 4 copies 3,
    // writes the NUL and returns STATUS_BUFFER_OVERFLOW with the truncated text in dest.
    const size_t n = text.size() < cchDest ? text.size() : cchDest - 1;
    memcpy(dest, text.data(), n * sizeof(WCHAR));
    dest[n] = 0;
    return n == text.size() ? STATUS_SUCCESS : STATUS_BUFFER_OVERFLOW;
}

}  // namespace

SIZE_T RtlCompareMemory(const void* source1, const void* source2, SIZE_T length)
{
    const auto* a = static_cast<const unsigned char*>(source1);
    const auto* b = static_cast<const unsigned char*>(source2);
    SIZE_T i = 0;
    // Returns the length of the matching prefix, not an ordering. Equal blocks return length, and
    // a first difference at byte 3 returns 3.
    while (i < length && a[i] == b[i])
        ++i;
    return i;
}

// RtlInitUnicodeString (ntoskrnl)
// Points destination at source (no copy); NULL gives an empty string.
void RtlInitUnicodeString(PUNICODE_STRING destination, PCWSTR source)
{
    destination->Buffer = const_cast<PWSTR>(source);
    if (!source) {
        destination->Length = destination->MaximumLength = 0;
        return;
    }
    const size_t bytes = WideLength(source) * sizeof(WCHAR);
    // Length is capped at 0xFFFC bytes, so MaximumLength, which adds the two-byte terminator,
    // still fits in a USHORT as 0xFFFE.
    destination->Length = USHORT(bytes > 0xFFFC ? 0xFFFC : bytes);
    destination->MaximumLength = USHORT(destination->Length + sizeof(WCHAR));
}

void RtlInitAnsiString(PANSI_STRING destination, PCSTR source)
{
    // ANSI strings share the counted STRING layout, so they use the plain init.
    RtlInitString(destination, source);
}

void RtlInitString(PSTRING destination, PCSTR source)
{
    destination->Buffer = const_cast<PCHAR>(source);
    // Length excludes the terminator and MaximumLength includes it. A NULL source gives a null
    // Buffer with both lengths 0.
    destination->Length = source ? USHORT(strlen(source)) : 0;
    destination->MaximumLength = source ? USHORT(destination->Length + 1) : 0;
}

// RtlCopyUnicodeString (ntoskrnl)
// Copies what fits in destination's MaximumLength (truncating silently, as
// Windows does) and NUL-terminates when there is room.
void RtlCopyUnicodeString(PUNICODE_STRING destination, PCUNICODE_STRING source)
{
    // A missing source empties destination without writing to its buffer.
    if (!source || !source->Buffer) {
        destination->Length = 0;
        return;
    }
    // Copies the smaller of the two lengths, rounded down to whole WCHARs. Length 10 into
    // MaximumLength 7 copies 6 bytes.
    USHORT n = source->Length < destination->MaximumLength ? source->Length : destination->MaximumLength;
    n &= ~USHORT(1);
    // memmove tolerates destination and source overlapping in the same buffer.
    memmove(destination->Buffer, source->Buffer, n);
    destination->Length = n;
    // The terminator is written only when two bytes remain past the copied text, so a full buffer
    // is left without one.
    if (n + sizeof(WCHAR) <= destination->MaximumLength)
        destination->Buffer[n / sizeof(WCHAR)] = 0;
}

// RtlAppendUnicodeToString (ntoskrnl)
// STATUS_BUFFER_TOO_SMALL (nothing appended) when it does not fit.
NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING destination, PCWSTR source)
{
    UNICODE_STRING s;
    RtlInitUnicodeString(&s, source);
    // The source gets a Length of its units without a terminator, and the append does the bounds
    // check. A NULL source gets Length 0 and appends nothing.
    return RtlAppendUnicodeStringToString(destination, &s);
}

NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING destination, PCUNICODE_STRING source)
{
    // An empty or missing source succeeds without writing, even into a full destination.
    if (!source || source->Length == 0)
        return STATUS_SUCCESS;
    // The sum is widened to size_t so two large USHORT lengths cannot wrap. A result exactly
    // filling MaximumLength fits but gets no terminator.
    if (size_t(destination->Length) + source->Length > destination->MaximumLength)
        return STATUS_BUFFER_TOO_SMALL;
    memmove(reinterpret_cast<char*>(destination->Buffer) + destination->Length, source->Buffer, source->Length);
    destination->Length = USHORT(destination->Length + source->Length);
    if (size_t(destination->Length) + sizeof(WCHAR) <= destination->MaximumLength)
        destination->Buffer[destination->Length / sizeof(WCHAR)] = 0;
    return STATUS_SUCCESS;
}

LONG RtlCompareUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN caseInsensitive)
{
    // Returns the difference of the first differing pair of units (after ASCII upper-casing when
    // caseInsensitive), else the difference in unit counts. "ab" against "abc" gives -1, and "b"
    // against "a" gives 1.
    const size_t na = a->Length / sizeof(WCHAR), nb = b->Length / sizeof(WCHAR);
    for (size_t i = 0; i < na && i < nb; ++i) {
        char16_t x = a->Buffer[i], y = b->Buffer[i];
        if (caseInsensitive) {
            x = Upcase(x);
            y = Upcase(y);
        }
        if (x != y)
            return LONG(x) - LONG(y);
    }
    return LONG(na) - LONG(nb);
}

BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN caseInsensitive)
{
    // Lengths are compared first, so strings of unequal length skip the unit walk.
    return a->Length == b->Length && RtlCompareUnicodeString(a, b, caseInsensitive) == 0;
}

// RtlFreeUnicodeString (ntoskrnl)
// Frees a buffer the kernel allocated for the string and empties it.
void RtlFreeUnicodeString(PUNICODE_STRING string)
{
    if (string->Buffer)
        PoolFree(string->Buffer, 0, false);
    // Buffer is cleared after freeing, so a second call on the same string finds null and frees
    // nothing.
    string->Buffer = nullptr;
    string->Length = string->MaximumLength = 0;
}

// RtlIntegerToUnicodeString (ntoskrnl)
// base 0 means 10; 2, 8, 10 and 16 are allowed (STATUS_INVALID_PARAMETER
// otherwise); STATUS_BUFFER_OVERFLOW when the digits do not fit.
NTSTATUS RtlIntegerToUnicodeString(ULONG value, ULONG base, PUNICODE_STRING string)
{
    if (base == 0)
        base = 10;
    if (base != 2 && base != 8 && base != 10 && base != 16)
        return STATUS_INVALID_PARAMETER;
    // 40 units hold the longest result, the 32 binary digits of a ULONG. Digits are produced least
    // significant first and reversed into the buffer below.
    char16_t digits[40];
    size_t n = 0;
    // The do-while runs at least once, so a value of 0 yields the single digit 0.
    do {
        const ULONG d = value % base;
        // Digits above 9 are upper-case letters, so 255 in base 16 yields F and F.
        digits[n++] = char16_t(d < 10 ? u'0' + d : u'A' + d - 10);
        value /= base;
    } while (value);
    // The room check counts the terminator, so three digits need a MaximumLength of at least 8
    // bytes. On overflow, the buffer and Length are untouched.
    if ((n + 1) * sizeof(WCHAR) > string->MaximumLength)
        return STATUS_BUFFER_OVERFLOW;
    for (size_t i = 0; i < n; ++i)
        string->Buffer[i] = digits[n - 1 - i];
    string->Buffer[n] = 0;
    string->Length = USHORT(n * sizeof(WCHAR));
    return STATUS_SUCCESS;
}

NTSTATUS RtlUnicodeStringToInteger(PCUNICODE_STRING string, ULONG base, PULONG value)
{
    // Parses through UTF-8 and strtoul, so base 0 lets a 0x or leading 0 prefix choose the base,
    // and parsing stops at the first unusable character.
    const std::string text = ToUtf8(string);
    char* end = nullptr;
    const unsigned long v = strtoul(text.c_str(), &end, int(base));
    // Only a string with no digits at all fails, and value is then left untouched.
    if (end == text.c_str())
        return STATUS_INVALID_PARAMETER;
    *value = ULONG(v);
    return STATUS_SUCCESS;
}

NTSTATUS RtlAnsiStringToUnicodeString(PUNICODE_STRING destination, PCANSI_STRING source, BOOLEAN allocateDestination)
{
    // Exactly Length bytes are taken and read as UTF-8 by ToUtf16, so source needs no terminator.
    const std::string text(source->Buffer, source->Length);
    // When allocating, the new buffer replaces destination's fields and is released with
    // RtlFreeUnicodeString.
    if (allocateDestination)
        return MakeUnicodeString(text, destination, 0x5274 << 16 | 0x6C53 /* 'RtlS' */);
    const std::u16string wide = ToUtf16(text);
    // Into a caller's buffer the text must fit whole, with no truncation. The terminator is added
    // only when room remains.
    if (wide.size() * sizeof(WCHAR) > destination->MaximumLength)
        return STATUS_BUFFER_OVERFLOW;
    memcpy(destination->Buffer, wide.data(), wide.size() * sizeof(WCHAR));
    destination->Length = USHORT(wide.size() * sizeof(WCHAR));
    if (destination->Length + sizeof(WCHAR) <= destination->MaximumLength)
        destination->Buffer[wide.size()] = 0;
    return STATUS_SUCCESS;
}

// RtlStringFromGUID (ntoskrnl)
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case, allocated (free
// with RtlFreeUnicodeString).
NTSTATUS RtlStringFromGUID(REFGUID guid, PUNICODE_STRING string)
{
    // The braces, four dashes and 32 hex digits take 38 characters, plus the NUL, within the 40
    // bytes.
    char text[40];
    snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", unsigned(guid.Data1), guid.Data2,
             guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
             guid.Data4[6], guid.Data4[7]);
    // The result is pool-allocated, so allocation failure returns STATUS_INSUFFICIENT_RESOURCES
    // and leaves string untouched.
    return MakeUnicodeString(text, string, 0x5274 << 16 | 0x6C53);
}

// RtlNtStatusToDosError (ntoskrnl)
// The Win32 error user mode sees for a status; unmapped errors give
// ERROR_MR_MID_NOT_FOUND (317), as Windows does.
ULONG RtlNtStatusToDosError(NTSTATUS status)
{
    switch (status) {
    case STATUS_SUCCESS:
        return 0;
    case STATUS_TIMEOUT:
        return 1460;  // ERROR_TIMEOUT
    case STATUS_PENDING:
        return 997;  // ERROR_IO_PENDING
    case STATUS_BUFFER_OVERFLOW:
        return 234;  // ERROR_MORE_DATA
    case STATUS_DEVICE_BUSY:
        return 170;  // ERROR_BUSY
    case STATUS_NO_MORE_ENTRIES:
        return 259;  // ERROR_NO_MORE_ITEMS
    case STATUS_UNSUCCESSFUL:
        return 31;  // ERROR_GEN_FAILURE
    case STATUS_NOT_IMPLEMENTED:
        return 1;  // ERROR_INVALID_FUNCTION
    case STATUS_INVALID_DEVICE_REQUEST:
        return 1;  // ERROR_INVALID_FUNCTION
    case STATUS_INVALID_HANDLE:
        return 6;  // ERROR_INVALID_HANDLE
    case STATUS_INVALID_PARAMETER:
        return 87;  // ERROR_INVALID_PARAMETER
    case STATUS_NO_SUCH_DEVICE:
        return 433;  // ERROR_NO_SUCH_DEVICE
    case STATUS_NO_SUCH_FILE:
        return 2;  // ERROR_FILE_NOT_FOUND
    case STATUS_OBJECT_NAME_NOT_FOUND:
        return 2;  // ERROR_FILE_NOT_FOUND
    case STATUS_OBJECT_PATH_NOT_FOUND:
        return 3;  // ERROR_PATH_NOT_FOUND
    case STATUS_NO_MEMORY:
        return 8;  // ERROR_NOT_ENOUGH_MEMORY
    case STATUS_ACCESS_DENIED:
        return 5;  // ERROR_ACCESS_DENIED
    case STATUS_DELETE_PENDING:
        return 5;  // ERROR_ACCESS_DENIED
    case STATUS_BUFFER_TOO_SMALL:
        return 122;  // ERROR_INSUFFICIENT_BUFFER
    case STATUS_SHARING_VIOLATION:
        return 32;  // ERROR_SHARING_VIOLATION
    case STATUS_INSUFFICIENT_RESOURCES:
        return 1450;  // ERROR_NO_SYSTEM_RESOURCES
    case STATUS_DEVICE_NOT_CONNECTED:
        return 1167;  // ERROR_DEVICE_NOT_CONNECTED
    case STATUS_DEVICE_NOT_READY:
        return 21;  // ERROR_NOT_READY
    case STATUS_IO_TIMEOUT:
        return 1460;  // ERROR_TIMEOUT
    case STATUS_NOT_SUPPORTED:
        return 50;  // ERROR_NOT_SUPPORTED
    case STATUS_CANCELLED:
        return 995;  // ERROR_OPERATION_ABORTED
    case STATUS_INVALID_DEVICE_STATE:
        return 5023;  // ERROR_INVALID_STATE
    case STATUS_IO_DEVICE_ERROR:
        return 1117;  // ERROR_IO_DEVICE
    case STATUS_DEVICE_DATA_ERROR:
        return 23;  // ERROR_CRC
    case STATUS_DEVICE_PROTOCOL_ERROR:
        return 1117;  // ERROR_IO_DEVICE
    case STATUS_NOT_FOUND:
        return 1168;  // ERROR_NOT_FOUND
    case STATUS_DEVICE_REMOVED:
        return 1617;  // ERROR_DEVICE_REMOVED
    default:
        // Statuses not listed map by severity: success and informational codes give 0, while
        // warnings and errors give 317.
        return NT_SUCCESS(status) ? 0 : 317;  // ERROR_MR_MID_NOT_FOUND
    }
}

// --- ntstrsafe ------------------------------------------------------------

NTSTATUS RtlStringCbVPrintfW(PWSTR dest, size_t cbDest, PCWSTR format, va_list args)
{
    if (!format)
        return STATUS_INVALID_PARAMETER;
    // cbDest is turned into whole WCHARs, so an odd byte count drops its last byte. A cbDest of 1
    // becomes 0, which CopyOut rejects.
    return CopyOut(dest, cbDest / sizeof(WCHAR), FormatWide(format, args));
}

NTSTATUS RtlStringCbPrintfW(PWSTR dest, size_t cbDest, PCWSTR format, ...)
{
    va_list args;
    va_start(args, format);
    const NTSTATUS status = RtlStringCbVPrintfW(dest, cbDest, format, args);
    va_end(args);
    return status;
}

NTSTATUS RtlStringCchPrintfW(PWSTR dest, size_t cchDest, PCWSTR format, ...)
{
    va_list args;
    va_start(args, format);
    // format is checked before FormatWide reads it, so a null format never starts the walk.
    const NTSTATUS status = format ? CopyOut(dest, cchDest, FormatWide(format, args)) : STATUS_INVALID_PARAMETER;
    va_end(args);
    return status;
}

NTSTATUS RtlStringCbPrintfA(PSTR dest, size_t cbDest, PCSTR format, ...)
{
    if (!dest || cbDest == 0 || !format)
        return STATUS_INVALID_PARAMETER;
    va_list args;
    va_start(args, format);
    // vsnprintf always terminates within cbDest and returns the full length it wanted. An n of
    // cbDest or more means the text was truncated, and a negative n means formatting failed.
    const int n = vsnprintf(dest, cbDest, format, args);
    va_end(args);
    return (n >= 0 && size_t(n) < cbDest) ? STATUS_SUCCESS : STATUS_BUFFER_OVERFLOW;
}

NTSTATUS RtlStringCbCopyW(PWSTR dest, size_t cbDest, PCWSTR src)
{
    return RtlStringCchCopyW(dest, cbDest / sizeof(WCHAR), src);
}

NTSTATUS RtlStringCchCopyW(PWSTR dest, size_t cchDest, PCWSTR src)
{
    if (!src)
        return STATUS_INVALID_PARAMETER;
    // src is copied into a u16string first, which finds its length at the terminator.
    return CopyOut(dest, cchDest, std::u16string(src));
}

NTSTATUS RtlStringCbCopyA(PSTR dest, size_t cbDest, PCSTR src)
{
    if (!dest || cbDest == 0 || !src)
        return STATUS_INVALID_PARAMETER;
    const size_t len = strlen(src);
    // Uses the same truncate-and-terminate rule as CopyOut, counted in bytes.
    const size_t n = len < cbDest ? len : cbDest - 1;
    memcpy(dest, src, n);
    dest[n] = 0;
    return n == len ? STATUS_SUCCESS : STATUS_BUFFER_OVERFLOW;
}

NTSTATUS RtlStringCbCatW(PWSTR dest, size_t cbDest, PCWSTR src)
{
    const size_t cch = cbDest / sizeof(WCHAR);
    if (!dest || cch == 0 || !src)
        return STATUS_INVALID_PARAMETER;
    size_t have = 0;
    // The existing text must end within cch units. Otherwise the call fails without writing.
    while (have < cch && dest[have])
        ++have;
    if (have == cch)
        return STATUS_INVALID_PARAMETER;
    // src goes after the current text with only the remaining units. On overflow, dest holds the
    // old text plus what fit, terminated.
    return CopyOut(dest + have, cch - have, std::u16string(src));
}

NTSTATUS RtlStringCbLengthW(PCWSTR psz, size_t cbMax, size_t* pcbLength)
{
    size_t cch = 0;
    const NTSTATUS status = RtlStringCchLengthW(psz, cbMax / sizeof(WCHAR), &cch);
    if (pcbLength)
        *pcbLength = NT_SUCCESS(status) ? cch * sizeof(WCHAR) : 0;
    return status;
}

NTSTATUS RtlStringCchLengthW(PCWSTR psz, size_t cchMax, size_t* pcchLength)
{
    if (!psz || cchMax == 0 || cchMax > NTSTRSAFE_MAX_CCH) {
        if (pcchLength)
            *pcchLength = 0;
        return STATUS_INVALID_PARAMETER;
    }
    size_t n = 0;
    // A string with no terminator within cchMax units is rejected, and its reported length is 0.
    while (n < cchMax && psz[n])
        ++n;
    if (pcchLength)
        *pcchLength = n < cchMax ? n : 0;
    return n < cchMax ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

NTSTATUS RtlUnicodeStringPrintf(PUNICODE_STRING dest, PCWSTR format, ...)
{
    if (!dest || !format || !dest->Buffer)
        return STATUS_INVALID_PARAMETER;
    va_list args;
    va_start(args, format);
    const std::u16string text = FormatWide(format, args);
    va_end(args);
    // The limit is MaximumLength in units, with no room kept for a terminator. Length is set to
    // what was copied even on overflow, so 10 units into MaximumLength 12 keep 6.
    const size_t cch = dest->MaximumLength / sizeof(WCHAR);
    const size_t n = text.size() < cch ? text.size() : cch;
    memcpy(dest->Buffer, text.data(), n * sizeof(WCHAR));
    dest->Length = USHORT(n * sizeof(WCHAR));
    return n == text.size() ? STATUS_SUCCESS : STATUS_BUFFER_OVERFLOW;
}
