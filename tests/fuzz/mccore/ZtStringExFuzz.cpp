// ZtStringExFuzz.cpp (host only): fuzz target for ZtStringEx's readers of
// outside text: the number, boolean, hexadecimal, escape and Base64
// conversions and the UTF-16 and code-page round trips. The first byte
// chooses the escape set; the rest is the text (cut at its first NUL, as a
// C string). Nothing may read or write past a buffer, and the conversions
// must keep their documented shapes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ZtFuzzMain.h"
#include "ztstringex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 4096)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const ZtStringEx s(text.c_str());

    (void)s.ToInt();
    (void)s.ToUInt();
    (void)s.ToFloat();
    (void)s.ToBool();
    (void)s.HexToUInt();

    const ZtStringEx base64 = s.ToBase64();
    if (base64.GetLength() % 4 != 0 || base64.GetLength() != (s.GetCharCount() + 2) / 3 * 4)
        std::abort();

    ZtWCHAR* wide = s.ToUTF16();
    if (wide) {
        ZtStringEx back;
        back.AssignN(wide, s.GetCharCount());
        ZtStringEx::FreeUTF16(wide);
    }

    char* ansi = s.ToCodePage(data[0] % 2 ? 65001 : 1252);
    if (ansi) {
        (void)ZtStringEx::FromCodePage(ansi, 1252);
        ZtStringEx::FreeCodePageString(ansi);
    }

    // Escaping with a set, then unescaping, gives the text back; unescaping
    // arbitrary text stays inside the string.
    const ZtWCHAR sets[][4] = {{u'&', u'=', 0}, {u' ', u'"', u'\'', 0}, {0}};
    ZtStringEx escaped(s);
    escaped.EscapeChars(true, sets[data[0] % 3]);
    escaped.EscapeChars(false, nullptr);
    if (!(escaped == s) && s.GetCharCount() == s.GetLength())
        std::abort();
    ZtStringEx unescaped(s);
    unescaped.EscapeChars(false, nullptr);

    (void)s.ToXML();
    unsigned char pascal[256];
    char back[257];
    // CStringToPascal keeps the first 255 bytes of a longer text (and still
    // succeeds); the round trip gives them back.
    if (ZtStringEx::CStringToPascal(text.c_str(), pascal)) {
        ZtStringEx::PascalToCString(pascal, back);
        if (std::string(back) != std::string(text.c_str()).substr(0, 255))
            std::abort();
    }
    return 0;
}

// Numbers, hex, escapes and stray UTF-8.
void ZtFuzzGenerate(std::mt19937& random, std::vector<uint8_t>& input)
{
    static const char* const pieces[] = {"0x",       "-",    "+", " ",    "%", "%4",       "%00e9",
                                         "1e40",     "#",    "h", "True", "N", "\xc3\xa9", "\xe2\x82\xac",
                                         "\xf0\x9f", "\x80", "7", "F",    "&", "."};
    input.push_back(uint8_t(random()));
    const uint32_t count = random() % 12;
    for (uint32_t i = 0; i < count; ++i) {
        const char* piece = pieces[random() % (sizeof pieces / sizeof pieces[0])];
        input.insert(input.end(), piece, piece + std::strlen(piece));
        if (random() % 3 == 0)
            input.push_back(uint8_t(random()));
    }
}
