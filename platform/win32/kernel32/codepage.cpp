// codepage.cpp (host only): kernel32's code-page conversions, the ANSI code
// page and the language ids, as the simulated machine sets them.
//
// Code pages converted: CP_ACP and CP_THREAD_ACP (the machine's ANSI code
// page, default 1252), 1252, 28591 (ISO 8859-1) and CP_UTF8. Others fail
// with ERROR_INVALID_PARAMETER, as Windows does for a code page it lacks.
#include "kernel32_private.h"

#include <ztmachine/Machine.h>

#include <cstring>
#include <string>

namespace {

// Windows-1252 at 0x80-0x9F (the published mapping). The five bytes the
// code page leaves undefined map to the C1 control of the same value, as
// Windows' conversion does.
const char16_t k1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

UINT ResolveCodePage(UINT codePage)
{
    if (codePage == CP_ACP || codePage == CP_THREAD_ACP)
        return ztm::Machine::Get().AnsiCodePage();
    return codePage;
}

bool IsSingleByte(UINT codePage)
{
    return codePage == 1252 || codePage == 28591;
}

char16_t DecodeByte(UINT codePage, unsigned char b)
{
    if (codePage == 1252 && b >= 0x80 && b <= 0x9F)
        return k1252High[b - 0x80];
    return char16_t(b);
}

// The byte for unit, or -1 when the code page has none.
int EncodeUnit(UINT codePage, char16_t u)
{
    if (u < 0x80)
        return u;
    if (codePage == 28591)
        return u <= 0xFF ? int(u) : -1;
    if (u >= 0xA0 && u <= 0xFF)
        return u;
    for (int i = 0; i < 32; ++i) {
        if (k1252High[i] == u)
            return 0x80 + i;
    }
    return -1;
}

// Decodes UTF-8 as Windows does since Vista: each maximal invalid subpart
// becomes one U+FFFD (or fails the call with MB_ERR_INVALID_CHARS).
// Overlong forms, surrogates and values above U+10FFFF are invalid.
bool DecodeUtf8(const unsigned char* s, size_t n, bool strict, std::u16string* out)
{
    for (size_t i = 0; i < n;) {
        const unsigned char b = s[i];
        if (b < 0x80) {
            *out += char16_t(b);
            ++i;
            continue;
        }
        size_t need;
        uint32_t c;
        unsigned char lo = 0x80, hi = 0xBF;  // Bounds of the second byte.
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
            c = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            c = b & 0x0F;
            if (b == 0xE0)
                lo = 0xA0;
            if (b == 0xED)
                hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            c = b & 0x07;
            if (b == 0xF0)
                lo = 0x90;
            if (b == 0xF4)
                hi = 0x8F;
        } else {
            if (strict)
                return false;
            *out += char16_t(0xFFFD);
            ++i;
            continue;
        }
        size_t k = 1;
        for (; k <= need && i + k < n; ++k) {
            const unsigned char t = s[i + k];
            const unsigned char tlo = (k == 1) ? lo : 0x80;
            const unsigned char thi = (k == 1) ? hi : 0xBF;
            if (t < tlo || t > thi)
                break;
            c = (c << 6) | (t & 0x3F);
        }
        if (k <= need) {
            if (strict)
                return false;
            *out += char16_t(0xFFFD);
            i += k;
            continue;
        }
        i += need + 1;
        if (c >= 0x10000) {
            c -= 0x10000;
            *out += char16_t(0xD800 + (c >> 10));
            *out += char16_t(0xDC00 + (c & 0x3FF));
        } else {
            *out += char16_t(c);
        }
    }
    return true;
}

// Encodes UTF-16 as UTF-8; an unpaired surrogate becomes U+FFFD (or fails
// the call with WC_ERR_INVALID_CHARS).
bool EncodeUtf8(const char16_t* s, size_t n, bool strict, std::string* out)
{
    for (size_t i = 0; i < n; ++i) {
        uint32_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (uint32_t(s[i + 1]) - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            if (strict)
                return false;
            c = 0xFFFD;
        }
        if (c < 0x80) {
            *out += char(c);
        } else if (c < 0x800) {
            *out += char(0xC0 | (c >> 6));
            *out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            *out += char(0xE0 | (c >> 12));
            *out += char(0x80 | ((c >> 6) & 0x3F));
            *out += char(0x80 | (c & 0x3F));
        } else {
            *out += char(0xF0 | (c >> 18));
            *out += char(0x80 | ((c >> 12) & 0x3F));
            *out += char(0x80 | ((c >> 6) & 0x3F));
            *out += char(0x80 | (c & 0x3F));
        }
    }
    return true;
}

// Copies the converted text out as both conversions do: the size when
// capacity is 0, else the text when it fits, else as much as fits and
// ERROR_INSUFFICIENT_BUFFER.
template <class Char, class Str>
int CopyOut(const Str& text, Char* out, int capacity)
{
    if (text.size() > size_t(INT32_MAX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const int n = int(text.size());
    if (capacity == 0)
        return n;
    const int copied = n < capacity ? n : capacity;
    for (int i = 0; i < copied; ++i)
        out[i] = Char(text[size_t(i)]);
    if (n > capacity) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    return n;
}

}  // namespace

// MultiByteToWideChar (kernel32)
// Converts cbMultiByte bytes (-1: through the NUL, which is converted too)
// of code page CodePage to UTF-16. With cchWideChar 0 returns the units
// needed; else the units written. Fails with 0 and ERROR_INVALID_PARAMETER
// (null or overlapping buffers, cbMultiByte 0 or below -1, cchWideChar
// negative, an unsupported code page), ERROR_INVALID_FLAGS (flags other
// than MB_ERR_INVALID_CHARS for UTF-8; MB_PRECOMPOSED with MB_COMPOSITE),
// ERROR_NO_UNICODE_TRANSLATION (invalid UTF-8 with MB_ERR_INVALID_CHARS)
// or ERROR_INSUFFICIENT_BUFFER (the units that fit are written).
// Host only: MB_COMPOSITE and MB_USEGLYPHCHARS change nothing: 1252 and
// 8859-1 text is already precomposed and the control glyphs are not mapped.
int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                               LPWSTR lpWideCharStr, int cchWideChar)
{
    const UINT cp = ResolveCodePage(CodePage);
    if (!lpMultiByteStr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
        (cchWideChar > 0 && !lpWideCharStr) ||
        (static_cast<const void*>(lpMultiByteStr) == static_cast<const void*>(lpWideCharStr)) ||
        !(cp == CP_UTF8 || IsSingleByte(cp))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const DWORD allowed = (cp == CP_UTF8)
                              ? DWORD(MB_ERR_INVALID_CHARS)
                              : DWORD(MB_PRECOMPOSED | MB_COMPOSITE | MB_USEGLYPHCHARS | MB_ERR_INVALID_CHARS);
    if ((dwFlags & ~allowed) || ((dwFlags & MB_PRECOMPOSED) && (dwFlags & MB_COMPOSITE))) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    const size_t n = (cbMultiByte == -1) ? strlen(lpMultiByteStr) + 1 : size_t(cbMultiByte);
    const auto* s = reinterpret_cast<const unsigned char*>(lpMultiByteStr);
    std::u16string wide;
    if (cp == CP_UTF8) {
        if (!DecodeUtf8(s, n, (dwFlags & MB_ERR_INVALID_CHARS) != 0, &wide)) {
            SetLastError(ERROR_NO_UNICODE_TRANSLATION);
            return 0;
        }
    } else {
        wide.reserve(n);
        for (size_t i = 0; i < n; ++i)
            wide += DecodeByte(cp, s[i]);
    }
    return CopyOut(wide, lpWideCharStr, cchWideChar);
}

// WideCharToMultiByte (kernel32)
// Converts cchWideChar units (-1: through the 0 unit, which is converted
// too) to code page CodePage. With cbMultiByte 0 returns the bytes needed;
// else the bytes written. A unit the code page lacks becomes *lpDefaultChar
// ('?' when null) and sets *lpUsedDefaultChar. Fails with 0 and
// ERROR_INVALID_PARAMETER (null or overlapping buffers, cchWideChar 0 or
// below -1, cbMultiByte negative, an unsupported code page, a default
// character pointer with CP_UTF8), ERROR_INVALID_FLAGS (flags other than
// WC_ERR_INVALID_CHARS for UTF-8, WC_ERR_INVALID_CHARS for the others),
// ERROR_NO_UNICODE_TRANSLATION (an unpaired surrogate with
// WC_ERR_INVALID_CHARS) or ERROR_INSUFFICIENT_BUFFER (the bytes that fit
// are written).
// Host only: no best-fit mapping: every unit the code page lacks becomes
// the default character, with or without WC_NO_BEST_FIT_CHARS (Windows
// maps some, e.g. U+0100 to 'A'); a surrogate pair gives one default
// character per unit.
int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                               LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar)
{
    const UINT cp = ResolveCodePage(CodePage);
    if (!lpWideCharStr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
        (cbMultiByte > 0 && !lpMultiByteStr) ||
        (static_cast<const void*>(lpMultiByteStr) == static_cast<const void*>(lpWideCharStr)) ||
        !(cp == CP_UTF8 || IsSingleByte(cp)) || (cp == CP_UTF8 && (lpDefaultChar || lpUsedDefaultChar))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const DWORD allowed =
        (cp == CP_UTF8) ? DWORD(WC_ERR_INVALID_CHARS)
                        : DWORD(WC_DISCARDNS | WC_SEPCHARS | WC_DEFAULTCHAR | WC_COMPOSITECHECK | WC_NO_BEST_FIT_CHARS);
    if (dwFlags & ~allowed) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    size_t n = 0;
    if (cchWideChar == -1) {
        while (lpWideCharStr[n])
            ++n;
        ++n;
    } else {
        n = size_t(cchWideChar);
    }
    std::string bytes;
    if (cp == CP_UTF8) {
        if (!EncodeUtf8(lpWideCharStr, n, (dwFlags & WC_ERR_INVALID_CHARS) != 0, &bytes)) {
            SetLastError(ERROR_NO_UNICODE_TRANSLATION);
            return 0;
        }
    } else {
        const char fallback = lpDefaultChar ? *lpDefaultChar : '?';
        bool usedDefault = false;
        bytes.reserve(n);
        for (size_t i = 0; i < n; ++i) {
            const int b = EncodeUnit(cp, lpWideCharStr[i]);
            if (b < 0) {
                usedDefault = true;
                bytes += fallback;
            } else {
                bytes += char(b);
            }
        }
        if (lpUsedDefaultChar)
            *lpUsedDefaultChar = usedDefault ? TRUE : FALSE;
    }
    return CopyOut(bytes, lpMultiByteStr, cbMultiByte);
}

// GetACP (kernel32)
// The ANSI code page. Host only: the machine's setting (default 1252).
UINT WINAPI GetACP(void)
{
    return ztm::Machine::Get().AnsiCodePage();
}

// IsValidCodePage (kernel32)
// TRUE for a code page this layer converts (1252, 28591, 65001); FALSE for
// every other, including the pseudo code pages CP_ACP and CP_THREAD_ACP,
// as on Windows.
BOOL WINAPI IsValidCodePage(UINT CodePage)
{
    return (CodePage == CP_UTF8 || IsSingleByte(CodePage)) ? TRUE : FALSE;
}

// GetSystemDefaultLangID, GetUserDefaultLangID (kernel32)
// Host only: always U.S. English (0x0409).
LANGID WINAPI GetSystemDefaultLangID(void)
{
    return 0x0409;
}

LANGID WINAPI GetUserDefaultLangID(void)
{
    return 0x0409;
}

// lstrlenW (kernel32)
// Units before the terminator; 0 for null.
int WINAPI lstrlenW(LPCWSTR lpString)
{
    if (!lpString)
        return 0;
    int n = 0;
    while (lpString[n])
        ++n;
    return n;
}
