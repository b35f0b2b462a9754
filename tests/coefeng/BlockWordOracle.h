// Test-side oracles for the DSP blocks' image words (host only): an
// encoder of the fixed-point fraction written from its definition, a
// decoder back to a real, and the frequency response of a second-order
// section evaluated in double, so that block tests can check both the words
// and the filters those words stand for.

#ifndef ZT_TESTS_BLOCKWORDORACLE_H
#define ZT_TESTS_BLOCKWORDORACLE_H

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "ZtHarlixHWPatch.h"

namespace blockoracle {

constexpr double kFs = 39062.5;
constexpr double kFloatPi = 3.1415927410125732;  // the float π as a double
constexpr double kDoublePi = 3.141592653589793;
constexpr double kFixScale = 8388607.0;
constexpr uint32_t kUnitQuarter = 0x200000;  // fix(0.25): b0 = 1 of a quartered biquad

// The fixed-point fraction of x after rounding to float: clamp to [-1, 1];
// trunc(x·S + 0.5) for x >= 0, else 0x1000000 - trunc(-x·S - 0.5).
inline uint32_t Fix(double value)
{
    double x = static_cast<float>(value);
    x = x < -1.0 ? -1.0 : (x > 1.0 ? 1.0 : x);
    if (x >= 0.0) {
        return static_cast<uint32_t>(std::trunc(x * kFixScale + 0.5));
    }
    return 0x1000000u - static_cast<uint32_t>(std::trunc(-x * kFixScale - 0.5));
}

// The fix of a value the image writer first halves or quarters (in float).
inline uint32_t FixScaled(double value, float prescale)
{
    return Fix(static_cast<float>(value) * prescale);
}

// The 24 bits of a word as a signed step count.
inline int32_t Signed24(uint32_t w)
{
    const int32_t v = static_cast<int32_t>(w & 0xFFFFFF);
    return v >= 0x800000 ? v - 0x1000000 : v;
}

// The real a fixed-point word stands for.
inline double Unfix(uint32_t w)
{
    return Signed24(w) / kFixScale;
}

// Words that may differ by one step (values derived from tan, exp or pow,
// whose last float bit the test's libm may round the other way).
inline bool WithinOneStep(uint32_t got, uint32_t expected)
{
    return std::abs(Signed24(got) - Signed24(expected)) <= 1;
}

// A second-order section in double: b0 + b1·z⁻¹ + b2·z⁻² over
// 1 + a1·z⁻¹ + a2·z⁻².
struct Section {
    double a1, a2, b0, b1, b2;
};

inline std::complex<double> Response(const Section& s, double w)
{
    const std::complex<double> z1 = std::polar(1.0, -w);
    return (s.b0 + s.b1 * z1 + s.b2 * z1 * z1) / (1.0 + s.a1 * z1 + s.a2 * z1 * z1);
}

// |1 + a1·z⁻¹ + a2·z⁻²| at w: small near the poles, where the quantisation
// of the words weighs most.
inline double DenominatorMagnitude(const Section& s, double w)
{
    const std::complex<double> z1 = std::polar(1.0, -w);
    return std::abs(1.0 + s.a1 * z1 + s.a2 * z1 * z1);
}

// An image biquad of five quartered words in the processor's order b2, b1,
// b0, a2, a1.
inline Section DecodeQuarteredBiquad(const ZtHarlixHWPatch& image, size_t first)
{
    Section s;
    s.b2 = 4.0 * Unfix(image.Word(first));
    s.b1 = 4.0 * Unfix(image.Word(first + 1));
    s.b0 = 4.0 * Unfix(image.Word(first + 2));
    s.a2 = 4.0 * Unfix(image.Word(first + 3));
    s.a1 = 4.0 * Unfix(image.Word(first + 4));
    return s;
}

// A resonant band-pass of three halved words b2, a2, a1 (b0 = -b2, b1 = 0).
inline Section DecodeHalvedResonance(const ZtHarlixHWPatch& image, size_t first)
{
    Section s;
    s.b2 = 2.0 * Unfix(image.Word(first));
    s.a2 = 2.0 * Unfix(image.Word(first + 1));
    s.a1 = 2.0 * Unfix(image.Word(first + 2));
    s.b0 = -s.b2;
    s.b1 = 0.0;
    return s;
}

// The three halved words b2, a2, a1 of a resonant band-pass.
struct ResonanceWords {
    uint32_t b2, a2, a1;
};

// The words designed with the given π (the writers differ in which π they
// use): K = tan(π f / fs), n = 1 / (1 + K/Q + K²), a1 = -2(1 - K²)n,
// a2 = (1 + K² - K/Q)n, b2 = -G(K/Q)n times the master gain.
inline ResonanceWords DesignedResonance(double pi, double freq, double Q, double gainDb, double masterDb, double fs)
{
    const double K = std::tan(pi * freq / fs);
    const double n = 1.0 / (1.0 + K / Q + K * K);
    const float c0 = static_cast<float>(2.0 * (1.0 - K * K) * n);
    const float c1 = static_cast<float>((K / Q - 1.0 - K * K) * n);
    const float c4 = static_cast<float>(-std::pow(10.0, gainDb / 20.0) * (K / Q) * n);
    const float master = static_cast<float>(std::pow(10.0, masterDb / 20.0));
    return {FixScaled(master * c4, 0.5f), FixScaled(-c1, 0.5f), FixScaled(-c0, 0.5f)};
}

// The three words an image holds from word first on.
inline ResonanceWords WrittenResonance(const ZtHarlixHWPatch& image, size_t first)
{
    return {image.Word(first), image.Word(first + 1), image.Word(first + 2)};
}

inline void ExpectResonanceNear(const ResonanceWords& got, const ResonanceWords& expected, const std::string& where)
{
    EXPECT_TRUE(WithinOneStep(got.b2, expected.b2)) << where << " b2 " << std::hex << got.b2 << " vs " << expected.b2;
    EXPECT_TRUE(WithinOneStep(got.a2, expected.a2)) << where << " a2 " << std::hex << got.a2 << " vs " << expected.a2;
    EXPECT_TRUE(WithinOneStep(got.a1, expected.a1)) << where << " a1 " << std::hex << got.a1 << " vs " << expected.a1;
}

// Digital frequency of f hertz at the engine's rate.
inline double Omega(double freq)
{
    return 2.0 * kDoublePi * freq / kFs;
}

// An image whose every word holds a marker, so that a test sees which words
// a block wrote. Word 1 (the mask) starts at 0.
inline void FillWithMarker(ZtHarlixHWPatch& image, uint32_t marker)
{
    for (size_t i = 0; i < ZtHarlixHWPatch::kNumWords; ++i) {
        image.SetWord(i, marker);
    }
    image.SetWord(ZtHarlixHWPatch::kMaskWord, 0);
}

}  // namespace blockoracle

#endif  // ZT_TESTS_BLOCKWORDORACLE_H
