// string.cpp (host only): UTF-16/UTF-8 conversion for the W entry points.
#include "kernel32_private.h"

#include "ztutf.h"

namespace ztw {

// Counts UTF-16 units up to the terminator and converts them; a null pointer gives an empty
// string, and the W entry points then pass null on themselves rather than this empty result.
std::string ToUtf8(LPCWSTR text)
{
    if (!text)
        return std::string();
    size_t units = 0;
    while (text[units])
        ++units;
    return ztshared::Utf16ToUtf8(text, units);
}

std::u16string ToUtf16(const std::string& text)
{
    std::u16string out;
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        uint32_t c = s[i];
        // Sequence length from the lead byte: 0xxxxxxx gives 1, 110xxxxx 2, 1110xxxx 3, 11110xxx
        // 4; a continuation byte or 0xF8 and above gives 0. Example: 0xE2 >> 4 is 0xE, so 3.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool ok = len != 0 && i + len <= n;
        if (ok && len > 1) {
            // Keeps only the lead byte's payload bits: for len 3, the mask is 0xFF >> 4 = 0x0F.
            c &= 0xFF >> (len + 1);
            for (size_t k = 1; k < len; ++k) {
                if ((s[i + k] & 0xC0) != 0x80) {
                    ok = false;
                    break;
                }
                c = (c << 6) | (s[i + k] & 0x3F);
            }
        }
        // A bad lead, a truncated sequence or a non-continuation byte becomes one U+FFFD and
        // advances a single byte, so the following byte is decoded afresh.
        if (!ok) {
            out += char16_t(0xFFFD);
            ++i;
            continue;
        }
        i += len;
        ztshared::AppendUtf16(out, c);
    }
    return out;
}

std::u16string AnsiToUtf16(const char* text, int length)
{
    if (!text)
        return std::u16string();
    // Sizing call; with length -1 the count includes the terminator, which is removed below.
    const int n = MultiByteToWideChar(CP_ACP, 0, text, length, nullptr, 0);
    if (n <= 0)
        return std::u16string();
    std::u16string wide(size_t(n), u'\0');
    MultiByteToWideChar(CP_ACP, 0, text, length, &wide[0], n);
    if (length == -1)
        wide.pop_back();  // The converted terminator.
    return wide;
}

std::string AnsiToUtf8(const char* text, int length)
{
    return ToUtf8(AnsiToUtf16(text, length).c_str());
}

std::string Utf16ToAnsi(const std::u16string& wide)
{
    if (wide.empty())
        return std::string();
    const int n = WideCharToMultiByte(CP_ACP, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_ACP, 0, wide.data(), int(wide.size()), &out[0], n, nullptr, nullptr);
    return out;
}

}  // namespace ztw
