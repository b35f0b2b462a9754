// ZtStringEx: the core library's UTF-8 string (both builds).

#include "ztstringex.h"

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ztassert.h"
#include "ztcasefold.h"
#include "ztutf8helpers.h"

namespace {

// A char stands for the unit of its signed 8-bit value: 0-127 keep theirs.
ZtWCHAR Widen(char c)
{
    // For example, (char)0xE9 is -23 and widens to 0xFFE9, not U+00E9.
    return ZtWCHAR(ZtINT16(static_cast<signed char>(c)));
}

// Compares the pointers as integers so that a pointer from any object can be tested. The whole
// allocation counts as inside, not just the text.
bool InBuffer(const char* p, const char* buffer, ZtUINT32 size)
{
    const uintptr_t at = reinterpret_cast<uintptr_t>(p);
    const uintptr_t base = reinterpret_cast<uintptr_t>(buffer);
    return buffer && p && at >= base && at < base + size;
}

// Folded unit of u. The table is sorted by its upper unit, so a binary
// search finds exactly what a linear scan up to the end marker would.
ZtWCHAR FoldUnit(ZtWCHAR u)
{
    // ASCII letters are folded directly, before the table search.
    if (u >= u'A' && u <= u'Z') {
        return ZtWCHAR(u + 32);
    }
    // Binary search over kZtCaseFoldPairCount entries. A unit with no entry folds to itself.
    ZtUINT32 lo = 0;
    ZtUINT32 hi = kZtCaseFoldPairCount;
    while (lo < hi) {
        const ZtUINT32 mid = lo + (hi - lo) / 2;
        const ZtUINT16 upper = kZtCaseFoldTable[mid].upper;
        if (upper == u) {
            return ZtWCHAR(kZtCaseFoldTable[mid].lower);
        }
        if (upper < u) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return u;
}

ZtWCHAR Unit(const char* pos, ZtUINT32* length, bool noCase)
{
    return noCase ? ZtStringEx::FoldCase(pos, length) : DecodeUTF8Char(pos, length);
}

// Buffer size class of the first allocation for n bytes; 0 when n + 1
// does not fit.
ZtUINT32 AllocSizeFor(ZtUINT32 n)
{
    // The size classes are 32, 64, 128, 256 and 1024, then exactly n + 1. For example, n = 40 gets
    // 64 and n = 2000 gets 2001.
    if (n < 32)
        return 32;
    if (n < 64)
        return 64;
    if (n < 128)
        return 128;
    if (n < 256)
        return 256;
    if (n < 1024)
        return 1024;
    return (n == UINT32_MAX) ? 0 : n + 1;
}

// UTF-8 bytes of the wide text up to its terminator, counted in 64 bits:
// a text whose UTF-8 form does not fit a 32-bit size must fail its
// allocation, not wrap to a small one.
uint64_t UTF8LengthOf(const ZtWCHAR* text)
{
    // A null text counts as 0 bytes.
    uint64_t bytes = 0;
    if (text) {
        for (; *text; ++text) {
            bytes += GetUTF8CharSize(*text);
        }
    }
    return bytes;
}

// Buffer size class when growing to need bytes; 0 when it does not fit.
ZtUINT32 ExpandSizeFor(uint64_t need)
{
    // The minimum is 16, then the size classes, then 1024 bytes of slack below 10240 and 10240
    // above. For example, a need of 5000 gives 6024 and a need of 20000 gives 30240.
    uint64_t size;
    if (need < 16)
        size = 16;
    else if (need < 32)
        size = 32;
    else if (need < 64)
        size = 64;
    else if (need < 128)
        size = 128;
    else if (need < 256)
        size = 256;
    else if (need < 1024)
        size = 1024;
    else if (need < 10240)
        size = need + 1024;
    else
        size = need + 10240;
    // 0 tells the caller that the size does not fit in 32 bits.
    return (size > UINT32_MAX) ? 0 : ZtUINT32(size);
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction

ZtStringEx::ZtStringEx()
{
    // Every constructor starts from Reset, so the assignment it makes finds no buffer to free.
    Reset();
}

ZtStringEx::ZtStringEx(const char* text)
{
    // A null text still ends with an allocated empty buffer, through operator=.
    Reset();
    *this = text;
}

ZtStringEx::ZtStringEx(const ZtStringEx& other)
{
    Reset();
    *this = other;
}

ZtStringEx::ZtStringEx(const ZtWCHAR* text)
{
    Reset();
    *this = text;
}

ZtStringEx::ZtStringEx(char c, ZtUINT32 repeat)
{
    Reset();
    // Fill fails when the size overflows or memory runs out. A constructor cannot return that
    // failure, so it throws an int.
    if (!Fill(Widen(c), repeat)) {
        ZT_REPORT("0", "ZtStringEx (char c, ZtUINT32 repeat) constructor exception");
        throw -1;
    }
}

ZtStringEx::ZtStringEx(ZtWCHAR c, ZtUINT32 repeat)
{
    Reset();
    if (!Fill(c, repeat)) {
        ZT_REPORT("0", "ZtStringEx (ZtWCHAR c, ZtUINT32 repeat) constructor exception");
        throw -1;
    }
}

ZtStringEx::~ZtStringEx()
{
    FreeBuffer();
}

// ---------------------------------------------------------------------------
// Buffer management

void ZtStringEx::Reset()
{
    // A null fBuffer with every count at zero is the empty state that each member accepts.
    fLength = 0;
    fCharCount = 0;
    fLengthsStale = false;
    fBufferSize = 0;
    fBuffer = nullptr;
    fCountEnd = 0;
}

void ZtStringEx::FreeBuffer()
{
    if (fBuffer) {
        free(fBuffer);
    }
    Reset();
}

// The precondition is that no buffer exists yet. calloc zeroes the new buffer, so text copied into
// it is already terminated and UpdateLengths measures it as it stands.
bool ZtStringEx::AllocBuffer(ZtUINT32 n)
{
    if (fBuffer) {
        ZT_REPORT("(fBuffer == 0)", "Buffer should NOT be allocated if we get here.");
        return false;
    }
    // n counts bytes including the terminator. AllocSizeFor returns 0 when n + 1 does not fit.
    const ZtUINT32 size = AllocSizeFor(n);
    char* buffer = size ? static_cast<char*>(calloc(size, 1)) : nullptr;
    if (!buffer) {
        return false;
    }
    fBuffer = buffer;
    fBufferSize = size;
    UpdateLengths();
    return true;
}

bool ZtStringEx::ExpandBuffer(ZtUINT32 n)
{
    if (!fBuffer) {
        return AllocBuffer(n);
    }
    const ZtUINT32 length = GetLength();  // Fresh even after GetBuffer writes.
    // need is n + 1, or length + 1 when that is larger, computed in 64 bits so that n = UINT32_MAX
    // cannot wrap. For example, n = 100 with length 10 gives a need of 101.
    const uint64_t need = (uint64_t(n) >= uint64_t(length) + 1) ? uint64_t(n) + 1 : uint64_t(length) + 1;
    // When there is enough room, nothing changes and pointers into the buffer stay valid.
    if (need <= fBufferSize) {
        return true;
    }
    const ZtUINT32 size = ExpandSizeFor(need);
    char* grown = size ? static_cast<char*>(calloc(size, 1)) : nullptr;
    if (!grown) {
        ZT_REPORT("fBuffer != 0", "Got a null buffer when reallocating a string");
        return false;
    }
    // Only the text bytes are copied. calloc already zeroed the rest, the terminator included.
    memcpy(grown, fBuffer, length);
    free(fBuffer);
    fBuffer = grown;
    fBufferSize = size;
    // The same text: counting on from where the count stopped gives the
    // caches (and the report for invalid text) a full recount would.
    CountOn();
    return true;
}

bool ZtStringEx::ReallocBuffer(ZtUINT32 n)
{
    // The old text is dropped, and the new buffer is empty.
    FreeBuffer();
    return AllocBuffer(n);
}

// Grows the buffer to at least max(n, length) bytes. The lengths are then marked stale, so the
// next GetLength or GetCharCount recounts whatever the caller wrote.
char* ZtStringEx::GetBuffer(ZtUINT32 n)
{
    const ZtUINT32 length = GetLength();
    const ZtUINT32 size = (n > length) ? n : length;
    // A zero size on an empty string reports and returns fBuffer, which may be null.
    if (size == 0) {
        ZT_REPORT("bufSize != 0", "Shouldn't be allocating a zero sized buffer.");
        return fBuffer;
    }
    if (fBufferSize < size) {
        if (size == UINT32_MAX || !ExpandBuffer(size + 1)) {
            ZT_REPORT("0", "ZtStringEx::ExpandBuffer failed.");
            return nullptr;
        }
    }
    // The lengths are marked stale even when the buffer did not grow, because the caller may now
    // write into it.
    fLengthsStale = true;
    return fBuffer;
}

bool ZtStringEx::Fill(ZtWCHAR c, ZtUINT32 repeat)
{
    // A zero c gives zero bytes per unit, so Fill(0, n) makes an empty string.
    const ZtUINT32 unitSize = c ? GetUTF8CharSize(c) : 0;
    const uint64_t bytes = uint64_t(unitSize) * repeat;
    // A total of UINT32_MAX bytes or more fails before the + 1 below could wrap.
    if (bytes >= UINT32_MAX) {
        return false;
    }
    if (!ReallocBuffer(ZtUINT32(bytes) + 1)) {
        return false;
    }
    char unit[3];
    EncodeUTF8Char(c, unit);
    for (ZtUINT32 i = 0; unitSize && i < repeat; ++i) {
        memcpy(fBuffer + size_t(i) * unitSize, unit, unitSize);
    }
    // The caches are set directly. repeat is already the character count, and fCountEnd = fLength
    // records that the count covers the whole text.
    fBuffer[bytes] = '\0';
    fLength = ZtUINT32(bytes);
    fCharCount = c ? repeat : 0;
    fCountEnd = fLength;
    fLengthsStale = false;
    return true;
}

void ZtStringEx::RefreshLengths() const
{
    // A full recount from byte 0 happens only when the lengths were marked stale.
    if (fLengthsStale) {
        fLength = fBuffer ? ZtUINT32(strlen(fBuffer)) : 0;
        fCharCount = 0;
        fCountEnd = 0;
        CountOn();
        fLengthsStale = false;
    }
}

// Adds the characters from fCountEnd on to fCharCount. The bytes before
// fCountEnd are those the count already walked, so the sum is the count of
// the whole text.
void ZtStringEx::CountOn() const
{
    if (!fBuffer) {
        fCharCount = 0;
        fCountEnd = 0;
        return;
    }
    // CountUTF8CharsTo reports where it stopped, which need not be the terminator. fCountEnd keeps
    // that position so the next CountOn resumes there.
    const char* end = fBuffer;
    fCharCount += CountUTF8CharsTo(fBuffer + fCountEnd, &end);
    fCountEnd = ZtUINT32(end - fBuffer);
}

void ZtStringEx::UpdateLengths()
{
    // Marks the lengths stale and recounts at once.
    fLengthsStale = true;
    RefreshLengths();
}

void ZtStringEx::Swap(ZtStringEx& other)
{
    // Exchanges every field, the buffer pointers included, so nothing is copied or freed.
    // operator=(const char*) uses it to take over a copy.
    ZtStringEx* a = this;
    ZtStringEx* b = &other;
    const ZtUINT32 length = a->fLength;
    const ZtUINT32 count = a->fCharCount;
    const bool stale = a->fLengthsStale;
    const ZtUINT32 size = a->fBufferSize;
    char* buffer = a->fBuffer;
    const ZtUINT32 countEnd = a->fCountEnd;
    a->fLength = b->fLength;
    a->fCharCount = b->fCharCount;
    a->fLengthsStale = b->fLengthsStale;
    a->fBufferSize = b->fBufferSize;
    a->fBuffer = b->fBuffer;
    a->fCountEnd = b->fCountEnd;
    b->fLength = length;
    b->fCharCount = count;
    b->fLengthsStale = stale;
    b->fBufferSize = size;
    b->fBuffer = buffer;
    b->fCountEnd = countEnd;
}

// ---------------------------------------------------------------------------
// Assignment

ZtStringEx& ZtStringEx::operator=(const ZtStringEx& other)
{
    if (&other == this) {
        return *this;
    }
    // other's length is read before FreeBuffer. Self-assignment returned above, so other's buffer
    // is still intact here.
    const ZtUINT32 length = other.GetLength();
    FreeBuffer();
    // On failure the string is left with no buffer, which reads as empty.
    if (!ReallocBuffer(length + 1)) {
        ZT_REPORT("0", "ZtStringEx operator=(const ZtStringEx&) exception");
        return *this;
    }
    if (length) {
        memcpy(fBuffer, other.fBuffer, length);
    }
    UpdateLengths();
    return *this;
}

ZtStringEx& ZtStringEx::operator=(const ZtWCHAR* text)
{
    FreeBuffer();
    // The length is counted in 64 bits, so a huge wide text fails the size check instead of
    // wrapping to a small buffer.
    const uint64_t length = UTF8LengthOf(text);
    if (length >= UINT32_MAX || !AllocBuffer(ZtUINT32(length) + 1)) {
        ZT_REPORT("0", "ZtStringEx operator=(const ZtWCHAR*) exception");
        return *this;
    }
    // UTF16ToUTF8 may fill the whole buffer, and UpdateLengths then measures what it wrote.
    UTF16ToUTF8(text, fBuffer, fBufferSize);
    UpdateLengths();
    return *this;
}

ZtStringEx& ZtStringEx::operator=(const char* text)
{
    // Assigning the string its own GetUTF8() pointer leaves it untouched.
    if (text && text == fBuffer) {
        return *this;
    }
    // For example, assigning a pointer three bytes into the text keeps the text from there on,
    // through the copy and Swap.
    if (InBuffer(text, fBuffer, fBufferSize)) {
        // Text inside this buffer dies with it: take it over from a copy.
        ZtStringEx copy(text);
        Swap(copy);
        return *this;
    }
    FreeBuffer();
    // A null text becomes an empty string that has a buffer.
    const size_t length = text ? strlen(text) : 0;
    if (length >= UINT32_MAX || !AllocBuffer(ZtUINT32(length) + 1)) {
        ZT_REPORT("0", "ZtStringEx operator=(const char*) exception");
        return *this;
    }
    if (length) {
        memcpy(fBuffer, text, length);
    }
    UpdateLengths();
    return *this;
}

ZtStringEx& ZtStringEx::operator=(ZtWCHAR c)
{
    FreeBuffer();
    // AllocSizeFor rounds the 8 bytes up to 32, which holds the encoded unit and its terminator.
    if (!AllocBuffer(8)) {
        ZT_REPORT("0", "ZtStringEx operator=(ZtWCHAR c) exception");
        return *this;
    }
    // A zero c leaves the zeroed buffer empty.
    if (c) {
        EncodeUTF8Char(c, fBuffer);
    }
    UpdateLengths();
    return *this;
}

ZtStringEx& ZtStringEx::operator=(char c)
{
    // Goes through Widen, so a byte above 0x7F becomes a unit at 0xFF80 or above, not a Latin-1
    // character.
    return *this = Widen(c);
}

// ---------------------------------------------------------------------------
// Appending

// Appends count bytes that do not lie in this string's buffer.
bool ZtStringEx::AppendBytes(const char* bytes, ZtUINT32 count)
{
    // Zero bytes append nothing and allocate nothing.
    if (count == 0) {
        return true;
    }
    const ZtUINT32 length = GetLength();
    // The sum is computed in 64 bits, so a length near UINT32_MAX fails instead of wrapping.
    const uint64_t need = uint64_t(length) + count + 1;
    if (fBuffer) {
        if (need > UINT32_MAX || !ExpandBuffer(ZtUINT32(need))) {
            ZT_REPORT("0", "ZtString::ExpandBuffer failed in operator +=.  ");
            return false;
        }
    } else if (need > UINT32_MAX || !AllocBuffer(ZtUINT32(need))) {
        ZT_REPORT("0", "ZtString::AllocBuffer failed in operator +=.  ");
        return false;
    }
    // bytes must not point into fBuffer, because ExpandBuffer may have just freed the old buffer.
    // The callers copy first whenever that could happen.
    memcpy(fBuffer + length, bytes, count);
    fBuffer[length + count] = '\0';
    // The text before length is unchanged: measure and count only what was
    // appended.
    fLength = length + ZtUINT32(strlen(fBuffer + length));
    CountOn();
    return true;
}

ZtStringEx& ZtStringEx::AppendFormatted(const char* text)
{
    // Every caller here passes its own scratch buffer or a literal, so text is never null.
    AppendBytes(text, ZtUINT32(strlen(text)));
    return *this;
}

ZtStringEx& ZtStringEx::operator+=(const ZtStringEx& other)
{
    // A string with no buffer appends nothing.
    if (!other.fBuffer) {
        return *this;
    }
    if (&other == this) {
        const ZtStringEx copy(other);  // Growing frees the bytes being appended.
        AppendBytes(copy.fBuffer, copy.GetLength());
    } else {
        AppendBytes(other.fBuffer, other.GetLength());
    }
    return *this;
}

ZtStringEx& ZtStringEx::operator+=(const char* text)
{
    if (!text) {
        return *this;
    }
    // A pointer into this buffer is copied first and then appended through the ZtStringEx
    // overload.
    if (InBuffer(text, fBuffer, fBufferSize)) {
        const ZtStringEx copy(text);  // Growing frees the bytes being appended.
        return *this += copy;
    }
    const size_t length = strlen(text);
    if (length >= UINT32_MAX) {
        ZT_REPORT("0", "ZtString::ExpandBuffer failed in operator +=.  ");
        return *this;
    }
    AppendBytes(text, ZtUINT32(length));
    return *this;
}

ZtStringEx& ZtStringEx::Append(const char* text)
{
    return *this += text;
}

ZtStringEx& ZtStringEx::operator+=(const ZtWCHAR* text)
{
    // When the conversion fails, converted is empty and the append adds nothing.
    const ZtStringEx converted(text);
    return *this += converted;
}

ZtStringEx& ZtStringEx::operator+=(char c)
{
    // A zero byte would end the text, so it is skipped. A byte above 0x7F is appended raw here,
    // unlike operator=(char), which widens it.
    if (c) {
        AppendBytes(&c, 1);
    }
    return *this;
}

ZtStringEx& ZtStringEx::operator+=(ZtWCHAR c)
{
    if (c) {
        char unit[3];
        // EncodeUTF8Char returns the end of what it wrote, so the difference is the encoded size.
        AppendBytes(unit, ZtUINT32(EncodeUTF8Char(c, unit) - unit));
    }
    return *this;
}

ZtStringEx& ZtStringEx::operator+=(ZtUINT32 value)
{
    // 16 bytes hold any 32-bit value in decimal, "-2147483648" included, with its terminator.
    char scratch[16];
    snprintf(scratch, sizeof(scratch), "%u", unsigned(value));
    return AppendFormatted(scratch);
}

ZtStringEx& ZtStringEx::operator+=(ZtINT32 value)
{
    char scratch[16];
    snprintf(scratch, sizeof(scratch), "%d", int(value));
    return AppendFormatted(scratch);
}

ZtStringEx& ZtStringEx::operator+=(ZtUINT16 value)
{
    char scratch[16];
    snprintf(scratch, sizeof(scratch), "%u", unsigned(value));
    return AppendFormatted(scratch);
}

ZtStringEx& ZtStringEx::operator+=(ZtINT16 value)
{
    char scratch[16];
    snprintf(scratch, sizeof(scratch), "%d", int(value));
    return AppendFormatted(scratch);
}

ZtStringEx& ZtStringEx::operator+=(bool value)
{
    return AppendFormatted(value ? "1" : "0");
}

ZtStringEx& ZtStringEx::operator+=(float value)
{
    char scratch[64];
    // "%f" writes six decimals, so 1.5f becomes "1.500000".
    snprintf(scratch, sizeof(scratch), "%f", double(value));
    // The host process may run under a locale with a decimal comma (the JVM
    // sets the user's locale); the text is always written with a '.'.
    const struct lconv* conv = localeconv();
    const char* point = (conv && conv->decimal_point && conv->decimal_point[0]) ? conv->decimal_point : ".";
    if (strcmp(point, ".") != 0) {
        // Only the first point is replaced, since "%f" writes at most one. A point of several
        // bytes shrinks to one '.', and memmove shifts the rest back along with its terminator.
        if (char* at = strstr(scratch, point)) {
            const size_t pointLength = strlen(point);
            *at = '.';
            memmove(at + 1, at + pointLength, strlen(at + pointLength) + 1);
        }
    }
    return AppendFormatted(scratch);
}

ZtStringEx operator+(const ZtStringEx& left, const ZtStringEx& right)
{
    ZtStringEx result(left);
    result += right;
    return result;
}

ZtStringEx operator+(const ZtStringEx& left, const char* right)
{
    ZtStringEx result(left);
    result += right;
    return result;
}

// ---------------------------------------------------------------------------
// Lengths and access

ZtUINT32 ZtStringEx::GetLength() const
{
    // The lengths are cached, and RefreshLengths recounts only when they are marked stale.
    RefreshLengths();
    return fLength;
}

ZtUINT32 ZtStringEx::GetCharCount() const
{
    RefreshLengths();
    return fCharCount;
}

bool ZtStringEx::IsEmpty() const
{
    // Reads the buffer directly, so stale caches do not affect the answer.
    return !fBuffer || fBuffer[0] == '\0';
}

const char* ZtStringEx::GetUTF8()
{
    // The non-const form gives a string with no buffer an empty allocated one. The const form only
    // returns a literal.
    if (!fBuffer) {
        *this = "";
    }
    return fBuffer ? fBuffer : "";
}

const char* ZtStringEx::GetUTF8() const
{
    return fBuffer ? fBuffer : "";
}

ZtWCHAR ZtStringEx::GetCharAt(ZtUINT32 index) const
{
    // An index out of range gives 0.
    const char* p = GetUTF8CharPtr(fBuffer, index);
    return (p && *p) ? DecodeUTF8Char(p, nullptr) : 0;
}

// ---------------------------------------------------------------------------
// Comparison and case

ZtWCHAR ZtStringEx::FoldCase(const char* pos, ZtUINT32* outLength)
{
    // outLength receives the encoded size of the character before it is folded.
    return FoldUnit(DecodeUTF8Char(pos, outLength));
}

// Compares this string from character startChar with otherText. Decoding
// stops at a 0 unit, which is what an invalid or cut-short sequence and the
// terminator give, so neither side is read past its end.
int ZtStringEx::CompareImpl(const char* otherText, ZtUINT32 maxChars, ZtUINT32 startChar, bool noCase) const
{
    const bool thisEmpty = IsEmpty();
    const bool otherEmpty = !otherText || otherText[0] == '\0';
    if (thisEmpty || otherEmpty) {
        // An empty side sorts first, and two empty sides are equal.
        return (thisEmpty && otherEmpty) ? 0 : thisEmpty ? -1 : 1;
    }
    // startChar applies only to this string. otherText is always compared from its first
    // character.
    const char* p = GetUTF8CharPtr(fBuffer, startChar);  // Null: past the end.
    const char* q = otherText;
    // A maxChars of 0 compares to the end. Otherwise only that many characters are compared, so
    // "abcd" and "abxy" with maxChars 2 are equal.
    for (ZtUINT32 i = 0; maxChars == 0 || i < maxChars; ++i) {
        ZtUINT32 la = 0;
        ZtUINT32 lb = 0;
        const ZtWCHAR a = p ? Unit(p, &la, noCase) : 0;
        const ZtWCHAR b = Unit(q, &lb, noCase);
        if (a == 0 || b == 0) {
            // The shorter text sorts first, so "ab" comes before "abc".
            return (a == b) ? 0 : (a == 0) ? -1 : 1;
        }
        if (a != b) {
            // Order is by unit value, folded when noCase is set, not by any locale.
            return (a < b) ? -1 : 1;
        }
        p += la;
        q += lb;
    }
    return 0;
}

int ZtStringEx::Compare(const ZtStringEx& other, ZtUINT32 maxChars, ZtUINT32 startChar) const
{
    return CompareImpl(other.fBuffer, maxChars, startChar, false);
}

int ZtStringEx::CompareNoCase(const ZtStringEx& other, ZtUINT32 maxChars, ZtUINT32 startChar) const
{
    return CompareImpl(other.fBuffer, maxChars, startChar, true);
}

bool operator==(const ZtStringEx& left, const ZtStringEx& right)
{
    return left.Compare(right) == 0;
}

bool operator==(const ZtStringEx& left, const char* right)
{
    // Compares the whole texts, case included.
    return left.CompareImpl(right, 0, 0, false) == 0;
}

bool operator!=(const ZtStringEx& left, const ZtStringEx& right)
{
    return !(left == right);
}

bool operator!=(const ZtStringEx& left, const char* right)
{
    return !(left == right);
}

bool operator==(const char* left, const ZtStringEx& right)
{
    return right == left;
}

bool operator!=(const char* left, const ZtStringEx& right)
{
    return !(right == left);
}

ZtStringEx ZtStringEx::ToLower() const
{
    ZtStringEx result;
    if (!fBuffer) {
        return result;
    }
    // Folding can change a character's encoded size (U+023A, 2 bytes, folds
    // to U+2C65, 3; U+2126, 3, to U+03C9, 2), so measure first.
    uint64_t bytes = 0;
    for (const char* p = fBuffer; *p;) {
        ZtUINT32 length = 0;
        const ZtWCHAR u = FoldCase(p, &length);
        // A byte that does not decode ends the walk, so it and the rest of the text are dropped.
        if (length == 0 || u == 0) {
            break;
        }
        bytes += GetUTF8CharSize(u);
        p += length;
    }
    if (bytes >= UINT32_MAX || !result.AllocBuffer(ZtUINT32(bytes) + 1)) {
        ZT_REPORT("0", "ZtStringEx::AllocBuffer failed in ToLower.");
        return result;
    }
    // The second pass repeats the same walk, so it writes exactly the bytes that were measured.
    char* out = result.fBuffer;
    for (const char* p = fBuffer; *p;) {
        ZtUINT32 length = 0;
        const ZtWCHAR u = FoldCase(p, &length);
        if (length == 0 || u == 0) {
            break;
        }
        out = EncodeUTF8Char(u, out);
        p += length;
    }
    *out = '\0';
    result.UpdateLengths();
    return result;
}

// ---------------------------------------------------------------------------
// Searching

// true when sub, up to its terminator or an invalid sequence, matches the
// text at pos.
bool ZtStringEx::MatchesAt(const char* pos, const char* sub, bool noCase) const
{
    const char* p = pos;
    const char* q = sub;
    for (;;) {
        // A match is found when sub ends, or when sub reaches a byte that does not decode.
        if (*q == '\0') {
            return true;
        }
        ZtUINT32 lq = 0;
        const ZtWCHAR b = Unit(q, &lq, noCase);
        if (lq == 0) {
            return true;
        }
        // The text ending before sub does means no match.
        if (*p == '\0') {
            return false;
        }
        ZtUINT32 lp = 0;
        const ZtWCHAR a = Unit(p, &lp, noCase);
        if (lp == 0 || a != b) {
            return false;
        }
        p += lp;
        q += lq;
    }
}

int ZtStringEx::FindImpl(const char* sub, ZtUINT32 start, bool noCase) const
{
    if (!fBuffer || !sub || sub[0] == '\0') {
        return -1;
    }
    const ZtUINT32 count = GetCharCount();
    if (start >= count) {
        return -1;
    }
    // subCount is in characters. Only positions with at least subCount characters left are tried,
    // so "abcde" searched for "cd" tries indexes 0 to 3.
    const ZtUINT32 subCount = CountUTF8Chars(sub);
    if (subCount == 0 || count - start < subCount) {
        return -1;
    }
    const char* candidate = GetUTF8CharPtr(fBuffer, start);
    for (ZtUINT32 index = start; candidate && *candidate && count - index >= subCount; ++index) {
        if (MatchesAt(candidate, sub, noCase)) {
            return int(index);
        }
        candidate = NextUTF8Char(candidate);
    }
    return -1;
}

int ZtStringEx::Find(const char* sub, ZtUINT32 start) const
{
    return FindImpl(sub, start, false);
}

int ZtStringEx::FindNoCase(const char* sub, ZtUINT32 start) const
{
    return FindImpl(sub, start, true);
}

int ZtStringEx::FindChar(ZtWCHAR c, ZtUINT32 start) const
{
    if (!fBuffer || c == 0) {
        return -1;
    }
    // A start past the end gives null or the terminator, and either finds nothing.
    const char* p = GetUTF8CharPtr(fBuffer, start);
    for (ZtUINT32 index = start; p && *p; ++index) {
        ZtUINT32 length = 0;
        const ZtWCHAR u = DecodeUTF8Char(p, &length);
        if (length == 0) {
            break;
        }
        if (u == c) {
            return int(index);
        }
        p += length;
    }
    return -1;
}

int ZtStringEx::FindChar(char c, ZtUINT32 start) const
{
    return FindChar(Widen(c), start);
}

int ZtStringEx::ReverseFind(const char* sub, int start) const
{
    if (!fBuffer || !sub || sub[0] == '\0') {
        return -1;
    }
    const ZtUINT32 count = GetCharCount();
    const ZtUINT32 subCount = CountUTF8Chars(sub);
    if (subCount == 0 || count < subCount) {
        return -1;
    }
    ZtUINT32 index;
    // -1 starts at the last position where sub fits. Any other negative or out-of-range start
    // fails. A valid start near the end where sub cannot fit simply fails MatchesAt there.
    if (start == -1) {
        index = count - subCount;
    } else if (start < 0 || ZtUINT32(start) >= count) {
        return -1;
    } else {
        index = ZtUINT32(start);
    }
    // The walk goes back one character at a time until PrevUTF8Char gives null.
    for (const char* candidate = GetUTF8CharPtr(fBuffer, index); candidate; --index) {
        if (MatchesAt(candidate, sub, false)) {
            return int(index);
        }
        candidate = PrevUTF8Char(candidate, fBuffer);
    }
    return -1;
}

int ZtStringEx::ReverseFindChar(ZtWCHAR c, int start) const
{
    if (!fBuffer || c == 0) {
        return -1;
    }
    const ZtUINT32 count = GetCharCount();
    if (count == 0) {
        return -1;
    }
    ZtUINT32 last;
    if (start == -1) {
        last = count - 1;
    } else if (start < 0 || ZtUINT32(start) >= count) {
        return -1;
    } else {
        last = ZtUINT32(start);
    }
    // Forward walk, keeping the latest hit: no stepping back over bytes.
    int found = -1;
    const char* p = fBuffer;
    // Stops after index last, or at the terminator if it comes first.
    for (ZtUINT32 index = 0; index <= last && *p; ++index) {
        ZtUINT32 length = 0;
        const ZtWCHAR u = DecodeUTF8Char(p, &length);
        if (length == 0) {
            break;
        }
        if (u == c) {
            found = int(index);
        }
        p += length;
    }
    return found;
}

int ZtStringEx::ReverseFindChar(char c, int start) const
{
    return ReverseFindChar(Widen(c), start);
}

int ZtStringEx::FindOneOf(const char* set, ZtUINT32 start) const
{
    if (!fBuffer || !set || set[0] == '\0') {
        return -1;
    }
    if (start >= GetCharCount()) {
        return -1;
    }
    const ZtUINT32 setCount = CountUTF8Chars(set);
    // Allocates one unit for each character of set, plus one for the terminator.
    ZtWCHAR* units = static_cast<ZtWCHAR*>(malloc((size_t(setCount) + 1) * sizeof(ZtWCHAR)));
    if (!units) {
        return -1;
    }
    // Each character of the text is compared with the unitCount units that UTF8ToUTF16 reports.
    const ZtUINT32 unitCount = UTF8ToUTF16(set, units, setCount + 1);
    int found = -1;
    const char* p = GetUTF8CharPtr(fBuffer, start);
    for (ZtUINT32 index = start; found < 0 && p && *p; ++index) {
        ZtUINT32 length = 0;
        const ZtWCHAR u = DecodeUTF8Char(p, &length);
        if (length == 0) {
            break;
        }
        for (ZtUINT32 k = 0; k < unitCount; ++k) {
            if (units[k] == u) {
                found = int(index);
                break;
            }
        }
        p += length;
    }
    free(units);
    return found;
}

bool ZtStringEx::ReplaceChars(const ZtWCHAR* set, ZtWCHAR replacement)
{
    if (!set || !fBuffer) {
        return false;
    }
    const ZtUINT32 capacity = GetCharCount() + 1;
    ZtWCHAR* wide = static_cast<ZtWCHAR*>(malloc(size_t(capacity) * sizeof(ZtWCHAR)));
    if (!wide) {
        return false;
    }
    UTF8ToUTF16(fBuffer, wide, capacity);
    bool matched = false;
    ZtWCHAR* write = wide;
    for (const ZtWCHAR* read = wide; *read; ++read) {
        bool inSet = false;
        for (const ZtWCHAR* s = set; *s; ++s) {
            if (*s == *read) {
                inSet = true;
                break;
            }
        }
        if (!inSet) {
            *write++ = *read;
        } else {
            matched = true;
            // A zero replacement deletes matched characters instead of replacing them, so "a-b_c"
            // with set "-_" and 0 becomes "abc".
            if (replacement) {
                *write++ = replacement;
            }
        }
    }
    *write = 0;
    // When nothing matched, the string is left untouched, its buffer and caches included.
    if (matched) {
        *this = static_cast<const ZtWCHAR*>(wide);
    }
    free(wide);
    return matched;
}

// ---------------------------------------------------------------------------
// Truncation

bool ZtStringEx::Trunc(ZtUINT32 n)
{
    // An n at or beyond the count leaves the string alone and returns false. The call also
    // refreshes fLength, which the memset below uses.
    if (n >= GetCharCount()) {
        return false;
    }
    char* cut = GetUTF8CharPtr(fBuffer, n);
    if (!cut) {
        return false;
    }
    // Clear the cut-off bytes too, so the buffer stays zero behind the text.
    memset(cut, 0, size_t(fLength - (cut - fBuffer)));
    UpdateLengths();
    return true;
}

bool ZtStringEx::TruncWithEllipsis(ZtUINT32 n)
{
    // n is the final length in characters, ellipsis included, so "abcdefgh" with n = 6 gives
    // "abc...". n below 4 or above the count fails. n equal to the count still replaces the last
    // three characters.
    if (n < 4 || n > GetCharCount()) {
        return false;
    }
    if (!Trunc(n - 3)) {
        return false;
    }
    return AppendBytes("...", 3);
}

int ZtStringEx::TruncAt(int found, bool keepChar, const char* failure)
{
    if (found < 0) {
        return -1;
    }
    // keepChar keeps the found character. For "a.b" and '.', cut is 2, keeping "a.", or 1, keeping
    // "a".
    const int cut = found + (keepChar ? 1 : 0);
    // A cut at or past the end leaves the string untouched but still returns cut.
    if (ZtUINT32(cut) >= GetCharCount()) {
        return cut;
    }
    if (!Trunc(ZtUINT32(cut))) {
        ZT_REPORT("0", failure);
        (void)failure;  // Unused in the release configuration.
        return -1;
    }
    return cut;
}

int ZtStringEx::TruncAtFirstChar(char c, bool keepChar)
{
    return TruncAt(FindChar(c), keepChar, "ZtStringEx::Trunc() failure in TruncAtFirstChar()");
}

int ZtStringEx::TruncFromLastChar(char c, bool keepChar)
{
    // Cuts at the last occurrence of c that ReverseFindChar reports. When c does not occur, the
    // string is left untouched and -1 is returned.
    return TruncAt(ReverseFindChar(c), keepChar, "ZtStringEx::Trunc() failure in TruncFromLastChar()");
}
