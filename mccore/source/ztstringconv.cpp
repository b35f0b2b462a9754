// ZtStringEx conversions (both builds): substrings and trimming, numbers,
// hexadecimal, Pascal strings, formatting, Base64 and escapes. The code
// page conversions, which call Win32, are in win32/ztstringcodepagewin.cpp.
//
// Numbers are read and written by the C locale's rules whatever locale
// the process runs under: the JVM sets the user's locale, which may use a
// decimal comma, and the text these strings carry (files, MIDI names,
// protocol fields) always uses '.'.

#include "ztstringex.h"

#include <clocale>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ztassert.h"
#include "ztformat.h"
#include "zttrace.h"
#include "ztutf8helpers.h"

namespace {

const char kHexUpper[] = "0123456789ABCDEF";

bool IsCSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int HexValue(unsigned c)
{
    if (c >= '0' && c <= '9')
        return int(c - '0');
    if (c >= 'a' && c <= 'f')
        return int(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return int(c - 'A' + 10);
    return -1;
}

bool IsHexLetter(char c)
{
    return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Reads an integer as strtol/strtoul do in the C locale: white space, a
// sign, an optional "0x" in base 16, then digits. The magnitude saturates
// just above the 32-bit range, which is all the callers need to know.
void ParseInteger(const char* text, int base, bool* negative, uint64_t* magnitude)
{
    const uint64_t cap = uint64_t(UINT32_MAX) + 2;
    const char* p = text;
    while (IsCSpace(*p))
        ++p;
    *negative = false;
    if (*p == '+' || *p == '-') {
        *negative = (*p == '-');
        ++p;
    }
    if (base == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && HexValue(static_cast<unsigned char>(p[2])) >= 0) {
        p += 2;
    }
    uint64_t value = 0;
    for (;; ++p) {
        const int d = HexValue(static_cast<unsigned char>(*p));
        if (d < 0 || d >= base)
            break;
        value = value * uint64_t(base) + uint64_t(d);
        if (value > cap)
            value = cap;
    }
    *magnitude = value;
}

int IntegerBase(const char* text)
{
    return (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) ? 16 : 10;
}

void TraceError(const char* text)
{
    TraceAt(text, kZtTraceError, __FILE__, __LINE__);
}

}  // namespace

// ---------------------------------------------------------------------------
// Conversions to and from wide text

ZtWCHAR* ZtStringEx::ToUTF16() const
{
    // Capacity is one UTF-16 unit for each character plus one for the terminator. The caller owns
    // the result and must release it with FreeUTF16, whose free matches this malloc.
    const ZtUINT32 capacity = GetCharCount() + 1;
    ZtWCHAR* out = static_cast<ZtWCHAR*>(malloc(size_t(capacity) * sizeof(ZtWCHAR)));
    if (!out) {
        ZT_REPORT("0", "ZtStringEx::ToUTF16 out of memory");
        return nullptr;
    }
    UTF8ToUTF16(fBuffer, out, capacity);
    return out;
}

void ZtStringEx::FreeUTF16(ZtWCHAR* text)
{
    free(text);
}

ZtUINT32 ZtStringEx::AssignN(const char* text, ZtUINT32 maxChars)
{
    // A null or empty text, or a count of zero, still leaves the string with an allocated empty
    // buffer, because operator= with "" allocates one.
    if (!text || !*text || maxChars == 0) {
        *this = "";
        return 0;
    }
    size_t bytes = 0;
    // Walks at most maxChars whole characters and stops early at the terminator or at a byte
    // GetUTF8CharLength rejects. bytes therefore never ends inside a character.
    for (ZtUINT32 i = 0; i < maxChars && text[bytes]; ++i) {
        const ZtUINT32 length = GetUTF8CharLength(text + bytes);
        if (length == 0)
            break;
        bytes += length;
    }
    // A copy first: text may lie in this string's buffer.
    std::string copy(text, bytes);
    *this = copy.c_str();
    // Returns the byte length, not the character count.
    return GetLength();
}

ZtUINT32 ZtStringEx::AssignN(const ZtWCHAR* text, ZtUINT32 maxUnits)
{
    if (!text || maxUnits == 0) {
        *this = "";
        return 0;
    }
    // Copies up to maxUnits units into a local string, which supplies the terminator that a
    // counted source may lack.
    std::u16string units;
    for (ZtUINT32 i = 0; i < maxUnits && text[i]; ++i) {
        units += char16_t(text[i]);
    }
    *this = reinterpret_cast<const ZtWCHAR*>(units.c_str());
    return GetLength();
}

ZtUINT32 ZtStringEx::AssignN(const ZtUINT16* text, ZtUINT32 maxUnits)
{
    // The units have the same size, so the cast only retypes the pointer.
    return AssignN(reinterpret_cast<const ZtWCHAR*>(text), maxUnits);
}

// ---------------------------------------------------------------------------
// Substrings and editing

ZtStringEx ZtStringEx::Mid(ZtUINT32 start, ZtUINT32 n) const
{
    ZtStringEx result;
    // When start is past the end, GetUTF8CharPtr gives null or the terminator, and the result
    // stays a string with no buffer at all.
    const char* from = GetUTF8CharPtr(fBuffer, start);
    if (!from || !*from || n == 0) {
        return result;
    }
    // AssignN stops at the end of the text, so an n larger than what remains takes the rest.
    // Mid(start) relies on this by passing UINT32_MAX.
    result.AssignN(from, n);
    return result;
}

ZtStringEx ZtStringEx::Mid(ZtUINT32 start) const
{
    return Mid(start, UINT32_MAX);
}

ZtStringEx ZtStringEx::Left(ZtUINT32 n) const
{
    return Mid(0, n);
}

ZtStringEx ZtStringEx::Right(ZtUINT32 n) const
{
    const ZtUINT32 count = GetCharCount();
    // For example, "abcde" with n = 2 has count 5, so Mid(3) gives "de". An n of 5 or more returns
    // the whole string.
    return Mid(n >= count ? 0 : count - n);
}

bool ZtStringEx::SetCharAt(ZtUINT32 index, ZtWCHAR c)
{
    // index counts characters, not bytes. A string with no buffer has no character to set.
    if (!fBuffer || index >= GetCharCount()) {
        return false;
    }
    char* at = GetUTF8CharPtr(fBuffer, index);
    const ZtUINT32 oldSize = at ? GetUTF8CharLength(at) : 0;
    if (oldSize == 0) {
        return false;
    }
    // When the new character encodes to the same number of bytes, it is overwritten in place.
    // Otherwise the string is rebuilt from the text before it, the new character and the text
    // after it.
    if (GetUTF8CharSize(c) == oldSize) {
        EncodeUTF8Char(c, at);
        if (c == 0) {
            // The text ends here; keep the buffer zero behind it.
            memset(at, 0, strlen(at + 1) + 1);
        }
        // The recount covers the whole buffer, because a zero c shortens the text.
        UpdateLengths();
        return true;
    }
    // Left copies the prefix into a new string, so at, which points into this buffer, stays valid
    // until the final assignment frees the old buffer. A zero c appends nothing here, so the
    // character is simply removed.
    ZtStringEx result = Left(index);
    result += c;
    result += at + oldSize;
    *this = result;
    return true;
}

ZtUINT32 ZtStringEx::TrimWhiteSpace()
{
    if (!fBuffer) {
        return 0;
    }
    // Trims only tab, LF, CR and space. Unlike IsCSpace, it keeps vertical tab and form feed.
    auto isTrimmed = [](char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; };
    const char* begin = fBuffer;
    while (*begin && isTrimmed(*begin))
        ++begin;
    const char* end = fBuffer + GetLength();
    while (end > begin && isTrimmed(end[-1]))
        --end;
    // The kept part is copied out first because the assignment frees the buffer that begin and end
    // point into.
    const std::string kept(begin, size_t(end - begin));
    *this = kept.c_str();
    return GetCharCount();
}

ZtUINT32 ZtStringEx::TrimLeft(const char* set)
{
    if (!fBuffer || !set || !*set) {
        return GetCharCount();
    }
    // set is held as a string so that FindChar tests whole decoded characters, not single bytes.
    const ZtStringEx units(set);
    const char* p = fBuffer;
    while (*p) {
        ZtUINT32 length = 0;
        const ZtWCHAR u = DecodeUTF8Char(p, &length);
        // The walk also stops at a byte that does not decode, so that byte and everything after it
        // are kept.
        if (length == 0 || units.FindChar(u) < 0)
            break;
        p += length;
    }
    // The string is reassigned only when something was removed, so its buffer is otherwise left as
    // it is.
    if (p != fBuffer) {
        const std::string kept(p);
        *this = kept.c_str();
    }
    return GetCharCount();
}

ZtUINT32 ZtStringEx::TrimRight(const char* set)
{
    if (!fBuffer || !set || !*set) {
        return GetCharCount();
    }
    const ZtStringEx units(set);
    // Forward walk: the cut is behind the last character not in set.
    const char* cut = fBuffer;
    // Decoding forward avoids stepping back over continuation bytes. cut ends behind the last kept
    // character, or stays at the start when every character is in set.
    for (const char* p = fBuffer; *p;) {
        ZtUINT32 length = 0;
        const ZtWCHAR u = DecodeUTF8Char(p, &length);
        if (length == 0)
            break;
        p += length;
        if (units.FindChar(u) < 0)
            cut = p;
    }
    // For example, "ab  " with set " " keeps "ab". A byte that does not decode ends the walk, and
    // it is dropped along with everything after it.
    const std::string kept(fBuffer, size_t(cut - fBuffer));
    *this = kept.c_str();
    return GetCharCount();
}

void ZtStringEx::ConvertLineEndings(int mode)
{
    if (!fBuffer) {
        return;
    }
    // Modes 0, 1 and 2 write CR, LF and CRLF. Any other mode writes nothing, which removes the
    // line endings altogether.
    const char* ending = (mode == 0) ? "\r" : (mode == 1) ? "\n" : (mode == 2) ? "\r\n" : "";
    std::string out;
    for (const char* p = fBuffer; *p; ++p) {
        if (*p == '\r' || *p == '\n') {
            // A CR LF pair counts as one ending, and a lone CR or LF each counts as one. For
            // example, "a\r\nb\nc" in mode 0 becomes "a\rb\rc".
            if (p[0] == '\r' && p[1] == '\n')
                ++p;
            out += ending;
        } else {
            out += *p;
        }
    }
    *this = out.c_str();
}

// ---------------------------------------------------------------------------
// Numbers and booleans

ZtINT32 ZtStringEx::ToInt() const
{
    // An empty string, or one with no buffer, gives 0 without a trace.
    if (IsEmpty()) {
        return 0;
    }
    bool negative = false;
    uint64_t magnitude = 0;
    // ParseInteger skips leading white space and a sign. Text with no digits at all gives 0.
    ParseInteger(fBuffer, IntegerBase(fBuffer), &negative, &magnitude);
    if (negative) {
        // The result is clamped to the signed 32-bit range: "-2147483649" gives INT32_MIN and
        // "3000000000" gives INT32_MAX.
        return magnitude > uint64_t(INT32_MAX) + 1 ? INT32_MIN : ZtINT32(-int64_t(magnitude));
    }
    return magnitude > uint64_t(INT32_MAX) ? INT32_MAX : ZtINT32(magnitude);
}

ZtUINT32 ZtStringEx::ToUInt() const
{
    if (IsEmpty()) {
        return 0;
    }
    bool negative = false;
    uint64_t magnitude = 0;
    ParseInteger(fBuffer, IntegerBase(fBuffer), &negative, &magnitude);
    // Any magnitude above UINT32_MAX gives UINT32_MAX, whatever its sign. A negative value within
    // range wraps as strtoul does, so "-1" gives UINT32_MAX.
    if (magnitude > UINT32_MAX) {
        return UINT32_MAX;
    }
    return negative ? ZtUINT32(0u - ZtUINT32(magnitude)) : ZtUINT32(magnitude);
}

float ZtStringEx::ToFloat() const
{
    if (IsEmpty()) {
        return 0.0f;
    }
    // strtod reads the locale's decimal point. Where that is not '.', a
    // copy is cut where the C locale would stop (at the locale's point) and
    // its '.' characters become the locale's point.
    std::string text(fBuffer);
    const struct lconv* conv = localeconv();
    // Falls back to '.' when localeconv supplies no decimal point.
    const std::string point = (conv && conv->decimal_point && *conv->decimal_point) ? conv->decimal_point : ".";
    if (point != ".") {
        // Cutting at the locale's point first makes a comma end the number, as it would in the C
        // locale. Under a "," locale, "1,5" reads 1, while "2.5" becomes "2,5" and reads 2.5.
        const size_t stop = text.find(point);
        if (stop != std::string::npos)
            text.resize(stop);
        // The search resumes behind the inserted point, so a point of several bytes is never
        // searched again.
        for (size_t at = text.find('.'); at != std::string::npos; at = text.find('.', at + point.size())) {
            text.replace(at, 1, point);
        }
    }
    // strtod reads the longest valid prefix, and text with none gives 0.
    return float(strtod(text.c_str(), nullptr));
}

bool ZtStringEx::ToBool() const
{
    if (IsEmpty()) {
        return false;
    }
    // Matching is exact and case-sensitive, so "true" or "yes" is traced as invalid and gives
    // false.
    static const char* const kTrue[] = {"True", "Yes", "Y", "T", "1"};
    static const char* const kFalse[] = {"False", "No", "N", "F", "0"};
    for (const char* word : kTrue) {
        if (strcmp(fBuffer, word) == 0)
            return true;
    }
    for (const char* word : kFalse) {
        if (strcmp(fBuffer, word) == 0)
            return false;
    }
    // snprintf cuts a value too long for the message buffer.
    char message[260];
    snprintf(message, sizeof(message), "Invalid Boolean Value: %s.", fBuffer);
    Trace(message, kZtTraceError);
    return false;
}

ZtUINT32 ZtStringEx::HexToUInt() const
{
    if (IsEmpty()) {
        return 0;
    }
    // The accepted forms are a "0x" prefix, a leading '#', or bare hex digits, each optionally
    // followed by one final 'h', as in "1Fh".
    const char* s = fBuffer;
    size_t start;
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        start = 2;
    } else if (IsDigit(ZtWCHAR(s[0])) || IsHexLetter(s[0])) {
        start = 0;
    } else if ((s[0] == '#' && s[1] >= '0' && s[1] <= '9') || IsHexLetter(s[1])) {
        start = 1;
    } else {
        TraceError("Attempting to convert a hex number I don't understand.\n");
        return 0;
    }
    ZtUINT32 value = 0;
    ZtUINT32 digits = 0;
    // Any other character, or an 'h' that is not the very last character, traces and returns 0.
    for (const char* p = s + start; *p; ++p) {
        const int d = HexValue(static_cast<unsigned char>(*p));
        if (d < 0) {
            if ((*p == 'h' || *p == 'H') && p[1] == '\0') {
                return value;
            }
            TraceError("Error attempting to convert hex number I don't understand\n");
            return 0;
        }
        // From the ninth digit on, each further digit traces and sets value to 0. For example,
        // "123456789" returns 0.
        if (++digits > 8) {
            value = 0;
            TraceError("Error attempting to convert hex number I don't understand (too many digits)\n");
            continue;
        }
        value = (value << 4) | ZtUINT32(d);
    }
    return value;
}

// Only the low four bits of value are used.
void ZtStringEx::AppendHexDigit(ZtUINT32 value)
{
    *this += kHexUpper[value & 0xF];
}

void ZtStringEx::AppendHexByte(ZtUINT8 value)
{
    // Writes the high nibble first, so 0x3C appends "3C". By the same chain,
    // AppendHexDWord(0x1234ABCD) appends "1234ABCD".
    AppendHexDigit(value >> 4);
    AppendHexDigit(value);
}

void ZtStringEx::AppendHexWord(ZtUINT16 value)
{
    AppendHexByte(ZtUINT8(value >> 8));
    AppendHexByte(ZtUINT8(value));
}

void ZtStringEx::AppendHexDWord(ZtUINT32 value)
{
    AppendHexWord(ZtUINT16(value >> 16));
    AppendHexWord(ZtUINT16(value));
}

// ---------------------------------------------------------------------------
// Pascal strings

bool ZtStringEx::ToPascalString(unsigned char* buffer) const
{
    // The buffer is checked for 256 writable bytes, a length byte plus up to 255 of text, before
    // the null test, so the check reports with its own message.
    const bool writable = CheckWritePtr(buffer, 256, __FILE__, __LINE__,
                                        "You should have a 256-char buffer already allocated for this...");
    if (!buffer) {
        TraceError("Error! Null buffer sent!\n");
        return false;
    }
    if (!writable) {
        return false;
    }
    const ZtUINT32 length = GetLength();
    // Longer texts are cut at 255 bytes, which can split a character of several bytes.
    const ZtUINT32 stored = length < 255 ? length : 255;
    buffer[0] = ZtUINT8(stored);
    if (stored) {
        memcpy(buffer + 1, fBuffer, stored);
    }
    // Returns false for a length of 256 or more, after storing the first 255 bytes. A length of
    // exactly 255 still returns true.
    return length < 256;
}

bool ZtStringEx::CStringToPascal(const char* text, unsigned char* buffer)
{
    const bool writable =
        CheckWritePtr(buffer, 256, __FILE__, __LINE__, "pascal string should be allocated for 256 char size");
    if (!buffer) {
        TraceError("Error! Null pascal buffer sent!\n");
        return false;
    }
    if (!text) {
        TraceError("Error! Null source buffer sent!\n");
        return false;
    }
    if (!writable) {
        return false;
    }
    // Unlike ToPascalString, this returns true even when the text was cut to 255 bytes.
    const size_t length = strlen(text);
    const size_t stored = length < 255 ? length : 255;
    buffer[0] = ZtUINT8(stored);
    memcpy(buffer + 1, text, stored);
    return true;
}

bool ZtStringEx::PascalToCString(unsigned char* pascal, char* destination)
{
    if (!pascal) {
        TraceError("Error! Null pascal buffer sent!\n");
        return false;
    }
    if (!destination) {
        TraceError("Error! Null destination buffer sent!\n");
        return false;
    }
    // The length byte gives 0 to 255 bytes of text, and destination needs that many plus one for
    // the terminator.
    const ZtUINT32 length = pascal[0];
    // The length byte with its text, and the text with its terminator.
    if (!CheckWritePtr(pascal, length + 1, __FILE__, __LINE__, "pascal string buffer is not properly allocated") ||
        !CheckWritePtr(destination, length + 1, __FILE__, __LINE__,
                       "destination string buffer is not properly allocated")) {
        return false;
    }
    // memmove allows destination to overlap the Pascal buffer, for example when converting in
    // place where destination is pascal itself.
    memmove(destination, pascal + 1, length);
    destination[length] = '\0';
    return true;
}

// ---------------------------------------------------------------------------
// Formatting

namespace {

// Format and FormatW: formats into a buffer of its own, then assigns it:
// the arguments may be the string's own text. On failure the string is
// emptied and, but for a null format, the failure reported (outOfMemory
// names the caller).
template <class Char>
bool FormatInto(ZtStringEx& out, const Char* format, va_list args, const char* outOfMemory)
{
    (void)outOfMemory;  // Unused where reports compile away.
    // A null format empties the string without a report.
    if (!format) {
        out = "";
        return false;
    }
    size_t units = 0;
    while (format[units])
        ++units;
    // Capacity is the format's length plus 1024 units. A negative count from ZtFormatV fails the
    // call and keeps no partial output.
    const size_t capacity = units + 1024;
    Char* text = static_cast<Char*>(malloc(capacity * sizeof(Char)));
    if (!text) {
        ZT_REPORT("0", outOfMemory);
        out = "";
        return false;
    }
    const int written = ZtFormatV(text, capacity, format, args);
    if (written < 0) {
        free(text);
        out = "";
        ZT_REPORT("0", "_vsnwprintf buffer overflow");
        return false;
    }
    // Assigning from the private buffer lets the arguments point into out's own text. Char selects
    // either the char or the wide assignment.
    out = static_cast<const Char*>(text);
    free(text);
    return true;
}

}  // namespace

bool ZtStringEx::Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const bool done = FormatInto(*this, format, args, "ZtStringEx::Format out of memory");
    va_end(args);
    return done;
}

bool ZtStringEx::FormatW(const ZtWCHAR* format, ...)
{
    va_list args;
    va_start(args, format);
    const bool done = FormatInto(*this, format, args, "ZtStringEx::FormatW out of memory");
    va_end(args);
    return done;
}

// Both the format and the argument are converted to UTF-16, and the argument is passed to FormatW
// as one wide-string argument, or as a null pointer when it is null.
bool ZtStringEx::Format(const char* format, const char* argument)
{
    const ZtStringEx formatText(format);
    const ZtStringEx argumentText(argument);
    ZtWCHAR* wideFormat = formatText.ToUTF16();
    ZtWCHAR* wideArgument = argument ? argumentText.ToUTF16() : nullptr;
    bool done = false;
    // ToUTF16 of an empty string still allocates, so a null format is tested on its own. A null
    // format or a failed conversion empties the string and returns false.
    if (wideFormat && format && (wideArgument || !argument)) {
        done = FormatW(wideFormat, wideArgument);
    } else {
        *this = "";
    }
    // FreeUTF16 calls free, and free of a null pointer does nothing.
    FreeUTF16(wideFormat);
    FreeUTF16(wideArgument);
    return done;
}

// ---------------------------------------------------------------------------
// Encodings for transport

ZtStringEx ZtStringEx::ToBase64() const
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    // Only the low byte of each character is kept, so U+00E9 becomes the single byte 0xE9, and
    // characters above U+00FF lose their upper bits.
    for (const char* p = fBuffer; p && *p;) {
        ZtUINT32 length = 0;
        const ZtWCHAR u = DecodeUTF8Char(p, &length);
        if (length == 0)
            break;
        bytes += char(u & 0xFF);
        p += length;
    }
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // The final group may hold one or two bytes. Missing bytes read as zero and their sextets
        // become '='. For example, "Ma" gives the group 0x4D6100 and the output "TWE=".
        const size_t n = bytes.size() - i < 3 ? bytes.size() - i : 3;
        uint32_t group = uint32_t(static_cast<unsigned char>(bytes[i])) << 16;
        if (n > 1)
            group |= uint32_t(static_cast<unsigned char>(bytes[i + 1])) << 8;
        if (n > 2)
            group |= uint32_t(static_cast<unsigned char>(bytes[i + 2]));
        out += kAlphabet[(group >> 18) & 0x3F];
        out += kAlphabet[(group >> 12) & 0x3F];
        out += n > 1 ? kAlphabet[(group >> 6) & 0x3F] : '=';
        out += n > 2 ? kAlphabet[group & 0x3F] : '=';
    }
    return ZtStringEx(out.c_str());
}

void ZtStringEx::EscapeChars(bool escape, const ZtWCHAR* set)
{
    // The escape work is done on UTF-16 units. When the conversion fails, the string is left as it
    // was.
    ZtWCHAR* wide = ToUTF16();
    if (!wide) {
        return;
    }
    std::u16string out;
    // When escaping, '%' itself is always escaped so that unescaping can tell an escape from text.
    // Each unit in set becomes '%' plus four lower-case hex digits, so a space becomes "%0020".
    if (escape && set) {
        for (const ZtWCHAR* p = wide; *p; ++p) {
            bool inSet = (*p == u'%');
            for (const ZtWCHAR* s = set; !inSet && *s; ++s)
                inSet = (*s == *p);
            if (inSet) {
                static const char kHexLower[] = "0123456789abcdef";
                out += u'%';
                for (int shift = 12; shift >= 0; shift -= 4)
                    out += char16_t(kHexLower[(*p >> shift) & 0xF]);
            } else {
                out += char16_t(*p);
            }
        }
    } else {
        // Unescaping also runs when escape is true but set is null. Up to four hex digits are read
        // after '%', so "%41" gives 'A' and "%41b" gives U+041B. A '%' followed by no digit stays
        // as it is.
        for (const ZtWCHAR* p = wide; *p; ++p) {
            if (*p != u'%') {
                out += char16_t(*p);
                continue;
            }
            // Up to four digits; each unit is judged by its low byte.
            ZtUINT32 value = 0;
            int digits = 0;
            while (digits < 4 && p[1 + digits] && HexValue(p[1 + digits] & 0xFF) >= 0) {
                value = (value << 4) | ZtUINT32(HexValue(p[1 + digits] & 0xFF));
                ++digits;
            }
            if (digits == 0) {
                out += u'%';
            } else {
                out += char16_t(value);
                p += digits;
            }
        }
    }
    FreeUTF16(wide);
    *this = reinterpret_cast<const ZtWCHAR*>(out.c_str());
}

namespace {

// How many of the length - 1 bytes behind lead have the form 10xxxxxx
// before the first that has not.
ZtUINT32 ContinuationBytes(const char* lead, ZtUINT32 length)
{
    ZtUINT32 n = 0;
    // Stops at the first byte not of the form 10xxxxxx, including the terminator. For example,
    // lead E2 followed by 82 and 'A', with length 3, gives 1.
    while (n + 1 < length && (static_cast<unsigned char>(lead[n + 1]) & 0xC0) == 0x80)
        ++n;
    return n;
}

}  // namespace

ZtStringEx ZtStringEx::ToXML() const
{
    std::string out;
    for (const char* p = fBuffer; p && *p;) {
        const ZtUINT32 length = GetUTF8CharLength(p);
        if (length == 0)
            break;
        // The length comes from the lead byte alone. A lead byte whose
        // following bytes are not all 10xxxxxx starts no character: it and
        // the 10xxxxxx bytes behind it are dropped, and the walk goes on at
        // the first other byte, so a '<', '&', quote or control byte there
        // is escaped like any other.
        const ZtUINT32 valid = ContinuationBytes(p, length);
        // For example, the bytes E2 41 give valid = 0, so only E2 is skipped and 'A' is handled
        // next.
        if (valid + 1 < length) {
            p += valid + 1;
            continue;
        }
        const char c = *p;
        // '-' is written as a numeric reference, so the output contains no '-' character at all.
        switch (c) {
        case '"':
            out += "&quot;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '\'':
            out += "&apos;";
            break;
        case '-':
            out += "&#x2D;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '\t':
        case '\n':
        case '\r':
            // Tab, LF and CR become "&#x09;", "&#x0A;" and "&#x0D;".
            out += "&#x";
            out += kHexUpper[(c >> 4) & 0xF];
            out += kHexUpper[c & 0xF];
            out += ';';
            break;
        default:
            // Any other byte below 0x20 is dropped. A character of several bytes is copied whole.
            if (static_cast<unsigned char>(c) >= 0x20)
                out.append(p, length);
            break;
        }
        p += length;
    }
    return ZtStringEx(out.c_str());
}
