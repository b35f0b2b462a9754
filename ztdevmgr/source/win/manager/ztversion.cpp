// ztversion.cpp: ZtVersion packing and formatting (both builds).
#include "ztversion.h"

#include <cstdio>
#include <cstring>

void ZtVersion::Set(uint8_t major, uint8_t minorTens, uint8_t minorUnits, uint8_t build, char letter)
{
    // Unmasked on purpose: stored versions built this way keep their bits.
    fValue = uint32_t(major) << 24 | uint32_t(minorTens) << 20 | uint32_t(minorUnits) << 16 | uint32_t(build) << 8;
    if (letter == 0)
        return;
    if (letter >= 'A' && letter <= 'Z')
        letter = char(letter - 'A' + 'a');
    // Taken as a signed char, so bytes 128-255 fall outside the range too.
    const signed char c = static_cast<signed char>(letter);
    if (c < 'a' || c > 'z')
        return;
    fValue |= uint32_t(uint8_t(c));
}

ZtVersion ZtVersion::FromFourPart(uint32_t a, uint32_t b, uint32_t c, int32_t d)
{
    // d above 26 would give a code past 'z', which Set drops; testing the
    // range here also keeps a large d from wrapping into a letter.
    const char letter = (d < 1 || d > 26) ? char(0) : char(d + 96);
    return ZtVersion(uint8_t(a), uint8_t(b / 10), uint8_t(b % 10), uint8_t(c & 0xFF), letter);
}

uint32_t ZtVersion::FormatVersion(char* text, uint32_t style) const
{
    if (!text)
        return fValue;
    const int major = Major();
    const int tens = MinorTens();
    const int units = MinorUnits();
    const int build = Build();
    const int letter = fValue & 0xFF;

    // Formatted into a roomy buffer, then copied bounded: the caller's text
    // holds kFormatBytes, which the longest form (15 characters) fits.
    char full[32];
    bool shorten = false;
    switch (style) {
    case kFormatShortIfNoBuild:
        shorten = build == 0;
        break;
    case kFormatShort:
        shorten = true;
        break;
    case kFormatShortIfNoLetter:
        shorten = letter == 0;
        break;
    case kFormatShortIfPlain:
        shorten = build == 0 && letter == 0;
        break;
    default:
        break;
    }
    if (style == kFormatDotted3) {
        snprintf(full, sizeof(full), "%d.%d.%d", major, tens, units);
    } else if (style == kFormatDotted4) {
        snprintf(full, sizeof(full), "%d.%d.%d.%d", major, tens * 10 + units, build, letter ? letter - 0x60 : 0);
    } else if (shorten) {
        // Formatted short rather than cut from the long text, so a major
        // number or build of any width ends behind the units digit.
        if (letter)
            snprintf(full, sizeof(full), "%d.%d%d%c", major, tens, units, letter);
        else
            snprintf(full, sizeof(full), "%d.%d%d", major, tens, units);
    } else if (letter) {
        snprintf(full, sizeof(full), "%d.%d%d.%d%c", major, tens, units, build, letter);
    } else {
        snprintf(full, sizeof(full), "%d.%d%d.%d", major, tens, units, build);
    }
    size_t n = strlen(full);
    if (n > kFormatBytes - 1)
        n = kFormatBytes - 1;
    memcpy(text, full, n);
    text[n] = 0;
    return fValue;
}
