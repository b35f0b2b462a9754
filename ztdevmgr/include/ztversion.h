// ztversion.h: ZtVersion, the system's one version value (both builds).
//
// A version packed into one unsigned 32-bit word so that versions compare
// as numbers and travel to Java as an int:
//   bits 24-31 major, 20-23 minor tens digit, 16-19 minor units digit,
//   bits 8-15 build, 0-7 letter (0 or 'a'..'z').
// 2.08.9a packs as 0x02080961. 0xFFFFFFFF means the version was not found
// (it orders above every real version, so callers test for it first); 0 is
// a description's version before a driver version was stored.
//
// Threads: a plain value; copies are independent.
#ifndef ZTVERSION_H
#define ZTVERSION_H

#include <cstdint>

class ZtVersion {
public:
    static const uint32_t kUnknown = 0xFFFFFFFFu;

    // The format styles of FormatVersion (see there).
    enum {
        kFormatShortIfNoBuild = 0,   // 2.08 when the build is 0, else 2.08.9a
        kFormatShort = 1,            // 2.08a
        kFormatFull = 2,             // 2.08.9a
        kFormatShortIfNoLetter = 3,  // 2.08 without a letter, else 2.08.9a
        kFormatShortIfPlain = 4,     // 2.08 when build 0 and no letter
        kFormatDotted3 = 5,          // 2.0.8 (major, tens, units)
        kFormatDotted4 = 6           // 2.8.9.1 (major, minor, build, letter)
    };
    // FormatVersion writes at most this many bytes, terminator included.
    static const uint32_t kFormatBytes = 16;

    ZtVersion() : fValue(0) {}
    // Stores the word as it is, unchecked.
    ZtVersion(uint32_t value) : fValue(value) {}
    ZtVersion(uint8_t major, uint8_t minorTens, uint8_t minorUnits, uint8_t build, char letter) : fValue(0)
    {
        Set(major, minorTens, minorUnits, build, letter);
    }

    // Rebuilds the word. The parts are OR-ed in unmasked: a tens digit above
    // 15 spills into the major bits, units above 15 into the tens bits
    // (callers pass digits 0-9). 'A'..'Z' folds to lower case; any letter
    // outside 'a'..'z' is stored as 0.
    void Set(uint8_t major, uint8_t minorTens, uint8_t minorUnits, uint8_t build, char letter);

    // A version given as four integers a.b.c.d (a driver file's product
    // version, a "DriverVersion" text): a.(b/10)(b%10).c with letter d
    // (1 = 'a'; below 1 or above 26 = none). 2.8.9.1 gives 2.08.9a.
    static ZtVersion FromFourPart(uint32_t a, uint32_t b, uint32_t c, int32_t d);

    uint32_t GetValue() const { return fValue; }
    uint8_t Major() const { return uint8_t(fValue >> 24); }
    uint8_t MinorTens() const { return uint8_t((fValue >> 20) & 0xF); }
    uint8_t MinorUnits() const { return uint8_t((fValue >> 16) & 0xF); }
    uint8_t Build() const { return uint8_t(fValue >> 8); }
    char Letter() const { return char(fValue & 0xFF); }

    bool operator==(const ZtVersion& other) const { return fValue == other.fValue; }
    bool operator!=(const ZtVersion& other) const { return fValue != other.fValue; }
    bool operator<(const ZtVersion& other) const { return fValue < other.fValue; }
    bool operator<=(const ZtVersion& other) const { return fValue <= other.fValue; }
    bool operator>(const ZtVersion& other) const { return fValue > other.fValue; }

    // Writes the version into text (kFormatBytes bytes) in the given style:
    //   5: "%d.%d.%d" of major, tens, units;
    //   6: "%d.%d.%d.%d" of major, minor (tens*10 + units), build and the
    //      letter's position (letter - 0x60; 0 without a letter);
    //   others: "major.TU.build" plus the letter, shortened to end behind
    //      the units digit (letter following) for style 1 always, style 0
    //      when the build is 0, style 3 without a letter, style 4 when the
    //      build is 0 and there is no letter; style 2 and any other value
    //      never shorten.
    // A null text writes nothing. Returns the packed value.
    uint32_t FormatVersion(char* text, uint32_t style) const;

private:
    uint32_t fValue;
};

#endif  // ZTVERSION_H
