// ZtStringEx code-page conversions (core library, Win32 caller; both
// builds): through the system's MultiByteToWideChar and
// WideCharToMultiByte.

#include "ztstringex.h"

#include <windows.h>

#include <cstdlib>

// Converts between the string and text in a Windows code page by going through UTF-16. ToCodePage
// returns a C-heap buffer that FreeCodePageString releases, or null on failure. FromCodePage
// yields an empty string for null input or any failed conversion.
char* ZtStringEx::ToCodePage(ZtUINT32 codePage) const
{
    ZtWCHAR* wide = ToUTF16();
    if (!wide) {
        return nullptr;
    }
    const LPCWSTR units = reinterpret_cast<LPCWSTR>(wide);
    char* text = nullptr;
    // With length -1 the reported size includes the terminator, so the second call must write
    // exactly size bytes; any other count discards the buffer and returns null.
    const int size = WideCharToMultiByte(codePage, 0, units, -1, nullptr, 0, nullptr, nullptr);
    if (size > 0) {
        text = static_cast<char*>(malloc(size_t(size)));
        if (text && WideCharToMultiByte(codePage, 0, units, -1, text, size, nullptr, nullptr) != size) {
            free(text);
            text = nullptr;
        }
    }
    FreeUTF16(wide);
    return text;
}

void ZtStringEx::FreeCodePageString(char* text)
{
    free(text);
}

ZtStringEx ZtStringEx::FromCodePage(const char* text, ZtUINT32 codePage)
{
    ZtStringEx result;
    if (!text) {
        result = "";
        return result;
    }
    const int units = MultiByteToWideChar(codePage, 0, text, -1, nullptr, 0);
    if (units <= 0) {
        result = "";
        return result;
    }
    ZtWCHAR* wide = static_cast<ZtWCHAR*>(malloc(size_t(units) * sizeof(ZtWCHAR)));
    if (wide && MultiByteToWideChar(codePage, 0, text, -1, reinterpret_cast<LPWSTR>(wide), units) == units) {
        result = static_cast<const ZtWCHAR*>(wide);
    } else {
        result = "";
    }
    free(wide);
    return result;
}
