// ztformat.cpp (core library, both builds): the printf-style formatter of
// ztformat.h.
#include "ztformat.h"

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "ztutf8helpers.h"

namespace {

// Output with a fixed capacity; counts what would have been written.
template <class C>
struct Sink {
    C* out;
    size_t capacity;
    size_t count = 0;

    // Stores a unit only while it and the terminator still fit, but always advances count so that
    // Format can report the full length; e.g. capacity 4 keeps 3 units.
    void Put(C c)
    {
        if (out && count + 1 < capacity) {
            out[count] = c;
        }
        ++count;
    }
};

template <class C>
void PutNarrow(Sink<C>& sink, const char* text, size_t n)
{
    // Bytes are widened as unsigned, so a byte of 0x80 or more becomes that code unit rather than
    // a negative value.
    for (size_t i = 0; i < n; ++i) {
        sink.Put(C(static_cast<unsigned char>(text[i])));
    }
}

void PutPadding(Sink<char>& sink, size_t n, char c)
{
    for (size_t i = 0; i < n; ++i)
        sink.Put(c);
}

void PutPadding(Sink<ZtWCHAR>& sink, size_t n, char c)
{
    for (size_t i = 0; i < n; ++i)
        sink.Put(ZtWCHAR(c));
}

// The text of one string or character conversion, in the sink's units.
std::string ToOutput(const char* utf8, size_t maxBytes, Sink<char>&)
{
    // Whole characters only, so a precision never splits a sequence.
    size_t n = 0;
    // maxBytes is the precision in bytes; the loop stops at the NUL, at an invalid lead byte
    // (length 0), or before a sequence that would cross the limit, e.g. limit 2 on "aé" keeps only
    // "a".
    while (utf8[n] && n < maxBytes) {
        const ZtUINT32 len = GetUTF8CharLength(utf8 + n);
        if (len == 0 || n + len > maxBytes) {
            break;
        }
        n += len;
    }
    return std::string(utf8, n);
}

// For a 16-bit sink the precision counts output units, one per decoded character; decoding stops
// at an invalid sequence.
std::u16string ToOutput(const char* utf8, size_t maxUnits, Sink<ZtWCHAR>&)
{
    std::u16string out;
    for (const char* p = utf8; *p && out.size() < maxUnits;) {
        ZtUINT32 len = 0;
        const ZtWCHAR u = DecodeUTF8Char(p, &len);
        if (len == 0) {
            break;
        }
        out += char16_t(u);
        p += len;
    }
    return out;
}

// Each 16-bit unit is encoded on its own into at most three UTF-8 bytes, and the precision counts
// source units.
std::string ToOutput(const ZtWCHAR* wide, size_t maxUnits, Sink<char>&)
{
    std::string out;
    for (size_t i = 0; wide[i] && i < maxUnits; ++i) {
        char unit[3];
        out.append(unit, size_t(EncodeUTF8Char(wide[i], unit) - unit));
    }
    return out;
}

std::u16string ToOutput(const ZtWCHAR* wide, size_t maxUnits, Sink<ZtWCHAR>&)
{
    std::u16string out;
    for (size_t i = 0; wide[i] && i < maxUnits; ++i) {
        out += char16_t(wide[i]);
    }
    return out;
}

template <class C, class Str>
void PutField(Sink<C>& sink, const Str& text, int width, bool left)
{
    // Pads with spaces only, counted in the sink's units; text longer than the width is never cut.
    const size_t pad = (width > 0 && size_t(width) > text.size()) ? size_t(width) - text.size() : 0;
    if (!left)
        PutPadding(sink, pad, ' ');
    for (auto c : text)
        sink.Put(C(c));
    if (left)
        PutPadding(sink, pad, ' ');
}

// Formats one numeric conversion through the C library with the given
// spec ("%" flags width precision, then the length and conversion).
template <class T>
std::string CFormat(const std::string& spec, T value)
{
    // snprintf with no buffer returns the needed length; the second call writes into a string one
    // byte longer for the terminator, which the resize then drops.
    const int needed = snprintf(nullptr, 0, spec.c_str(), value);
    if (needed < 0) {
        return std::string();
    }
    std::string text(size_t(needed) + 1, '\0');
    snprintf(&text[0], text.size(), spec.c_str(), value);
    text.resize(size_t(needed));
    return text;
}

template <class C>
int Format(C* out, size_t capacity, const C* format, va_list args)
{
    Sink<C> sink{out, capacity};
    // Decides the "own width" of %s and %c: 16-bit for ZtWCHAR formats, 8-bit for char formats.
    const bool wideFormat = sizeof(C) == 2;
    for (const C* f = format; f && *f; ++f) {
        if (*f != C('%')) {
            sink.Put(*f);
            continue;
        }
        const C* start = f;
        ++f;
        if (*f == C('%')) {
            sink.Put(C('%'));
            continue;
        }
        std::string flags;
        while (*f == C('-') || *f == C('+') || *f == C(' ') || *f == C('#') || *f == C('0')) {
            flags += char(*f++);
        }
        const bool left = flags.find('-') != std::string::npos;
        int width = -1;  // -1: none.
        bool leftFromWidth = false;
        if (*f == C('*')) {
            int w = va_arg(args, int);
            if (w < 0) {
                leftFromWidth = true;  // A negative '*' width means '-'.
                // Negating a very negative width could overflow, so values below -100000 go
                // straight to the 100000 cap.
                w = (w < -100000) ? 100000 : -w;
            }
            width = w;
            ++f;
        } else {
            while (*f >= C('0') && *f <= C('9')) {
                // Widths and precisions saturate at 100000, so a long run of digits cannot
                // overflow int.
                width = (width < 0 ? 0 : width) * 10 + int(*f++ - C('0'));
                if (width > 100000)
                    width = 100000;
            }
        }
        int precision = -1;
        if (*f == C('.')) {
            ++f;
            precision = 0;
            if (*f == C('*')) {
                precision = va_arg(args, int);  // Negative: as if none.
                if (precision < 0)
                    precision = -1;
                ++f;
            } else {
                while (*f >= C('0') && *f <= C('9')) {
                    precision = precision * 10 + int(*f++ - C('0'));
                    if (precision > 100000)
                        precision = 100000;
                }
            }
        }
        // Length: 0 default, 'H' char, 'h' short, 'l' 32-bit, 'L' 64-bit,
        // 'P' pointer-sized, 'D' long double, 'w' wide text.
        char length = 0;
        // 'hh', 'll', 'I64', 'I32', 'j', 'z', 't' and 'L' map onto the one-letter codes above; a
        // bare 'I' means pointer-sized.
        if (*f == C('h')) {
            ++f;
            length = 'h';
            if (*f == C('h')) {
                ++f;
                length = 'H';
            }
        } else if (*f == C('l')) {
            ++f;
            length = 'l';
            if (*f == C('l')) {
                ++f;
                length = 'L';
            }
        } else if (*f == C('w')) {
            ++f;
            length = 'w';
        } else if (*f == C('L')) {
            ++f;
            length = 'D';
        } else if (*f == C('j')) {
            ++f;
            length = 'L';
        } else if (*f == C('z') || *f == C('t')) {
            ++f;
            length = 'P';
        } else if (*f == C('I')) {
            ++f;
            if (f[0] == C('6') && f[1] == C('4')) {
                f += 2;
                length = 'L';
            } else if (f[0] == C('3') && f[1] == C('2')) {
                f += 2;
                length = 'l';
            } else {
                length = 'P';
            }
        }
        const C conv = *f;
        if (conv == 0) {
            // A cut-off conversion: print what there was.
            for (const C* p = start; p < f; ++p)
                sink.Put(*p);
            break;
        }
        // The spec is rebuilt from the parsed parts, so the caller's length letters never reach
        // snprintf; each conversion below appends its own length or none.
        std::string spec = "%" + flags;
        if (leftFromWidth)
            spec += '-';
        if (width >= 0)
            spec += std::to_string(width);
        if (precision >= 0)
            spec += "." + std::to_string(precision);
        const bool leftAligned = left || leftFromWidth;

        switch (char(conv)) {
        case 'd':
        case 'i': {
            // Each length reads the promoted argument type and narrows it back, e.g. %hhd with 200
            // gives -56; the value is then printed as long long with the caller's flags.
            long long v;
            switch (length) {
            case 'H':
                v = static_cast<signed char>(va_arg(args, int));
                break;
            case 'h':
                v = static_cast<short>(va_arg(args, int));
                break;
            case 'L':
                v = va_arg(args, long long);
                break;
            case 'P':
                v = static_cast<long long>(va_arg(args, intptr_t));
                break;
            default:
                v = va_arg(args, int32_t);
                break;
            }
            const std::string text = CFormat(spec + "lld", v);
            PutNarrow(sink, text.data(), text.size());
            break;
        }
        case 'u':
        case 'o':
        case 'x':
        case 'X': {
            unsigned long long v;
            switch (length) {
            case 'H':
                v = static_cast<unsigned char>(va_arg(args, unsigned));
                break;
            case 'h':
                v = static_cast<unsigned short>(va_arg(args, unsigned));
                break;
            case 'L':
                v = va_arg(args, unsigned long long);
                break;
            case 'P':
                v = static_cast<unsigned long long>(va_arg(args, uintptr_t));
                break;
            default:
                v = va_arg(args, uint32_t);
                break;
            }
            const std::string text = CFormat(spec + "ll" + char(conv), v);
            PutNarrow(sink, text.data(), text.size());
            break;
        }
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'a':
        case 'A': {
            // A long double is read as such to keep va_arg in step, then narrowed to double for
            // snprintf.
            const double v = (length == 'D') ? double(va_arg(args, long double)) : va_arg(args, double);
            std::string text = CFormat(spec + char(conv), v);
            // The locale's separator may be longer than one byte, so ZtFixDecimalPoint can shorten
            // the text; the resize cuts it at the new terminator.
            ZtFixDecimalPoint(&text[0]);
            text.resize(strlen(text.c_str()));
            PutNarrow(sink, text.data(), text.size());
            break;
        }
        case 'p': {
            const uintptr_t v = reinterpret_cast<uintptr_t>(va_arg(args, void*));
            // Always zero-padded to two hex digits per pointer byte, e.g. 16 on a 64-bit build,
            // ignoring the caller's flags and precision; width and '-' are applied afterwards.
            const std::string text =
                CFormat("%0" + std::to_string(sizeof(void*) * 2) + "llX", static_cast<unsigned long long>(v));
            PutField(sink, text, width, leftAligned);
            break;
        }
        case 'c':
        case 'C': {
            // Own width unless C or a length says otherwise.
            bool wideChar = (conv == C('c')) ? wideFormat : !wideFormat;
            if (length == 'h')
                wideChar = false;
            if (length == 'l' || length == 'w')
                wideChar = true;
            const int v = va_arg(args, int);
            if (wideChar) {
                const ZtWCHAR unit[2] = {ZtWCHAR(v), 0};
                PutField(sink, ToOutput(unit, 1, sink), width, leftAligned);
            } else {
                const char byte = char(v);
                if (wideFormat) {
                    const std::u16string text(1, char16_t(static_cast<unsigned char>(byte)));
                    PutField(sink, text, width, leftAligned);
                } else {
                    PutField(sink, std::string(1, byte), width, leftAligned);
                }
            }
            break;
        }
        case 's':
        case 'S': {
            bool wideText = (conv == C('s')) ? wideFormat : !wideFormat;
            if (length == 'h')
                wideText = false;
            if (length == 'l' || length == 'w')
                wideText = true;
            // The precision limits bytes for 8-bit output and units for 16-bit output, as counted
            // by the ToOutput overloads.
            const size_t limit = precision >= 0 ? size_t(precision) : SIZE_MAX;
            if (wideText) {
                const ZtWCHAR* text = va_arg(args, const ZtWCHAR*);
                if (!text) {
                    PutField(sink, ToOutput("(null)", limit, sink), width, leftAligned);
                } else {
                    PutField(sink, ToOutput(text, limit, sink), width, leftAligned);
                }
            } else {
                const char* text = va_arg(args, const char*);
                PutField(sink, ToOutput(text ? text : "(null)", limit, sink), width, leftAligned);
            }
            break;
        }
        case 'n':
            (void)va_arg(args, void*);  // Never written: a format must not store.
            break;
        default:
            // Unknown conversion: printed as written.
            for (const C* p = start; p <= f; ++p)
                sink.Put(*p);
            break;
        }
    }
    // The scan always runs to the end so that count holds the full length, yet with no buffer the
    // result is still -1.
    if (capacity == 0 || !out) {
        return -1;
    }
    // E.g. capacity 5 with 7 units: units 0 to 3 were stored, out[4] becomes the terminator, and
    // -1 signals the cut.
    if (sink.count + 1 > capacity) {
        out[capacity - 1] = 0;
        return -1;
    }
    out[sink.count] = 0;
    return int(sink.count);
}

}  // namespace

void ZtFixDecimalPoint(char* text)
{
    const struct lconv* conv = localeconv();
    // An empty or missing locale separator is treated as '.', and then nothing is changed.
    const char* point = (conv && conv->decimal_point && conv->decimal_point[0]) ? conv->decimal_point : ".";
    if (strcmp(point, ".") == 0 || !text) {
        return;
    }
    // Only the first separator is replaced; the tail, terminator included, moves left by the
    // separator's extra bytes.
    if (char* at = strstr(text, point)) {
        const size_t pointLength = strlen(point);
        *at = '.';
        memmove(at + 1, at + pointLength, strlen(at + pointLength) + 1);
    }
}

int ZtFormatV(char* out, size_t capacity, const char* format, va_list args)
{
    // Both overloads use the one template, so a format behaves the same at either unit width.
    return Format(out, capacity, format, args);
}

int ZtFormatV(ZtWCHAR* out, size_t capacity, const ZtWCHAR* format, va_list args)
{
    return Format(out, capacity, format, args);
}
