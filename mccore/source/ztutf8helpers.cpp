// UTF-8 helpers of the core library (both builds).

#include "ztutf8helpers.h"

#include <cstddef>

#include "ztassert.h"

namespace {

// Sequence length announced by a lead byte; 0 when it is not one.
ZtUINT32 LeadLength(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if ((lead & 0xE0) == 0xC0)
        return 2;
    if ((lead & 0xF0) == 0xE0)
        return 3;
    if ((lead & 0xF8) == 0xF0)
        return 4;
    if ((lead & 0xFC) == 0xF8)
        return 5;
    if ((lead & 0xFE) == 0xFC)
        return 6;
    return 0;  // 0x80-0xBF continuation bytes, 0xFE, 0xFF.
}

}  // namespace

ZtUINT32 GetUTF8CharLength(const char* lead)
{
    if (!lead) {
        return 0;
    }
    const ZtUINT32 length = LeadLength(static_cast<unsigned char>(lead[0]));
    // Each following byte is read only after the one before it proved not to
    // be the terminator.
    for (ZtUINT32 i = 1; i < length; ++i) {
        if (lead[i] == '\0') {
            return 0;
        }
    }
    return length;
}

ZtWCHAR DecodeUTF8Char(const char* pos, ZtUINT32* outLength)
{
    const ZtUINT32 length = GetUTF8CharLength(pos);
    if (outLength) {
        *outLength = length;
    }
    if (length == 0) {
        return 0;
    }
    const unsigned char* p = reinterpret_cast<const unsigned char*>(pos);
    // Payload bits of the lead byte: 7 for length 1, else 7 - length.
    const unsigned leadMask = (length == 1) ? 0x7Fu : (0xFFu >> (length + 1));
    ZtUINT32 value = p[0] & leadMask;
    for (ZtUINT32 i = 1; i < length; ++i) {
        value = (value << 6) | (p[i] & 0x3Fu);
    }
    return ZtWCHAR(value & 0xFFFFu);
}

char* EncodeUTF8Char(ZtWCHAR unit, char* destination)
{
    if (!destination) {
        return nullptr;
    }
    const ZtUINT32 u = unit;
    if (u < 0x80) {
        *destination++ = char(u);
    } else if (u < 0x800) {
        *destination++ = char(0xC0 | (u >> 6));
        *destination++ = char(0x80 | (u & 0x3F));
    } else {
        *destination++ = char(0xE0 | (u >> 12));
        *destination++ = char(0x80 | ((u >> 6) & 0x3F));
        *destination++ = char(0x80 | (u & 0x3F));
    }
    return destination;
}

ZtUINT32 GetUTF8CharSize(ZtWCHAR unit)
{
    return (unit < 0x80) ? 1 : (unit < 0x800) ? 2 : 3;
}

ZtUINT32 GetUTF8Length(const ZtWCHAR* text)
{
    ZtUINT32 bytes = 0;
    if (text) {
        for (; *text; ++text) {
            bytes += GetUTF8CharSize(*text);
        }
    }
    return bytes;
}

ZtUINT32 CountUTF8Chars(const char* text)
{
    return CountUTF8CharsTo(text, nullptr);
}

ZtUINT32 CountUTF8CharsTo(const char* text, const char** outEnd)
{
    ZtUINT32 count = 0;
    if (text) {
        while (*text) {
            const ZtUINT32 charLen = GetUTF8CharLength(text);
            if (charLen == 0) {
                ZT_REPORT("charLen != 0", "Invalid UTF-8 string.");
                break;
            }
            text += charLen;
            ++count;
        }
    }
    if (outEnd) {
        *outEnd = text;
    }
    return count;
}

ZtUINT32 UTF8ToUTF16(const char* text, ZtWCHAR* destination, ZtUINT32 capacity)
{
    if (!destination || capacity == 0) {
        return 0;
    }
    ZtUINT32 written = 0;
    if (text) {
        while (*text && written < capacity - 1) {
            ZtUINT32 length = 0;
            const ZtWCHAR unit = DecodeUTF8Char(text, &length);
            if (length == 0) {
                break;
            }
            destination[written++] = unit;
            text += length;
        }
    }
    destination[written] = 0;
    return written;
}

ZtUINT32 UTF16ToUTF8(const ZtWCHAR* text, char* destination, ZtUINT32 capacity)
{
    if (!destination || capacity == 0) {
        return 0;
    }
    ZtUINT32 written = 0;
    if (text) {
        for (; *text; ++text) {
            const ZtUINT32 size = GetUTF8CharSize(*text);
            // The sequence and the NUL behind it must both fit.
            if (size >= capacity - written) {
                break;
            }
            EncodeUTF8Char(*text, destination + written);
            written += size;
        }
    }
    destination[written] = '\0';
    return written;
}

const char* GetUTF8CharPtr(const char* text, ZtUINT32 index)
{
    if (!text) {
        return nullptr;
    }
    for (ZtUINT32 i = 0; i < index; ++i) {
        if (*text == '\0') {
            return nullptr;
        }
        const ZtUINT32 length = GetUTF8CharLength(text);
        if (length == 0) {
            return nullptr;
        }
        text += length;
    }
    return text;
}

char* GetUTF8CharPtr(char* text, ZtUINT32 index)
{
    return const_cast<char*>(GetUTF8CharPtr(static_cast<const char*>(text), index));
}

const char* NextUTF8Char(const char* pos)
{
    if (pos && *pos == '\0') {
        return nullptr;  // Never step past the terminator.
    }
    const ZtUINT32 length = GetUTF8CharLength(pos);
    return length ? pos + length : nullptr;
}

const char* PrevUTF8Char(const char* pos, const char* start)
{
    if (!pos || !start || pos <= start) {
        return nullptr;
    }
    // Walks forward from start, as NextUTF8Char does: the following bytes of
    // a sequence are not tested for the form 10xxxxxx, so a byte below 0x80
    // or a lead byte may be the middle of a sequence, and only the walk from
    // start tells where characters begin. Reads nothing at or behind pos.
    const char* p = start;
    for (;;) {
        const ZtUINT32 length = LeadLength(static_cast<unsigned char>(*p));
        if (*p == '\0' || length == 0 || size_t(pos - p) < length) {
            return nullptr;  // The text ends, or pos is inside a sequence.
        }
        for (ZtUINT32 i = 1; i < length; ++i) {
            if (p[i] == '\0') {
                return nullptr;  // Cut short: the forward walk stops here.
            }
        }
        if (size_t(pos - p) == length) {
            return p;
        }
        p += length;
    }
}
