// ZtHarlixPickupPosition: the words of a new block, the clamps on the coil
// count and the apertures, the index checks (coil gain included), the pole
// slots string after string sorted by magnitude with the sign in bit 23,
// equal magnitudes changing places, the coil gains, a scale of 0 and other
// degenerate values giving defined words, and a disabled block still
// writing (host only).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "BlockWordOracle.h"
#include "ZtHarlixPickupPosition.h"

namespace {

using namespace blockoracle;

constexpr uint32_t kMarker = 0x0F0F0F;
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

bool IsPickupPositionWord(size_t w)
{
    return (w >= 2 && w <= 34) || (w >= 771 && w <= 774);
}

// The DSP float pair of x, from its bits.
void Pair(float x, uint32_t& first, uint32_t& second)
{
    uint32_t b;
    std::memcpy(&b, &x, sizeof(b));
    first = ((b >> 23) & 0xFF) + 1;
    second = (b & 0x80000000u) ? (0x800000u | ((~b >> 1) & 0x3FFFFFu)) : ((0x800000u | (b & 0x7FFFFFu)) >> 1);
}

// A pole word: the magnitude as a fraction, bit 23 for a negative value.
uint32_t PoleWord(double value)
{
    return Fix(std::fabs(value)) | (value < 0.0 ? 0x800000u : 0u);
}

TEST(ZtHarlixPickupPositionTest, NewBlockWritesScaleUnitCoilGainsAndZeros)
{
    ZtHarlixPickupPosition position;
    ZtHarlixHWPatch image;
    FillWithMarker(image, kMarker);
    position.WriteToPatch(image);
    EXPECT_EQ(image.GetBlockMask(), 0x883u);
    // 25.0 is 0x41C80000: exponent 131, mantissa 0x480000.
    EXPECT_EQ(image.Word(2), 132u);
    EXPECT_EQ(image.Word(3), 0x640000u);
    EXPECT_EQ(image.Word(4), 0u);
    for (size_t w = 5; w <= 34; ++w) {
        EXPECT_EQ(image.Word(w), 0u) << "word " << w;
    }
    // 0 dB is written as 1/16.
    for (size_t w = 771; w <= 774; ++w) {
        EXPECT_EQ(image.Word(w), 0x80000u) << "word " << w;
    }
    for (size_t w = 2; w < ZtHarlixHWPatch::kNumWords; ++w) {
        if (!IsPickupPositionWord(w)) {
            EXPECT_EQ(image.Word(w), kMarker) << "word " << w;
        }
    }
}

TEST(ZtHarlixPickupPositionTest, CountsAndAperturesAreClamped)
{
    const struct {
        unsigned n;
        uint32_t coils;
        uint32_t aperture;
    } cases[] = {{0, 0, 0},   {1, 1, 1},   {4, 4, 4},   {5, 4, 5},           {6, 4, 6},
                 {15, 4, 15}, {16, 4, 15}, {20, 4, 15}, {0xFFFFFFFFu, 4, 15}};
    for (const auto& c : cases) {
        ZtHarlixPickupPosition position;
        position.SetNumCoils(c.n);
        for (unsigned s = 0; s < 6; ++s) {
            position.SetAperture(s, c.n);
        }
        ZtHarlixHWPatch image;
        position.WriteToPatch(image);
        EXPECT_EQ(image.Word(4), c.coils) << c.n;
        for (unsigned s = 0; s < 6; ++s) {
            EXPECT_EQ(image.Word(29 + s), c.aperture) << c.n << ", string " << s;
        }
    }
}

TEST(ZtHarlixPickupPositionTest, IndicesOutOfRangeChangeNothing)
{
    ZtHarlixPickupPosition position;
    position.SetNumCoils(4);
    position.SetPole(6, 0, 5.0f, true);
    position.SetPole(0, 4, 5.0f, true);
    position.SetPole(0xFFFFFFFFu, 0xFFFFFFFFu, 5.0f, true);
    position.SetAperture(6, 7);
    position.SetCoilGain(4, 12.0f);
    position.SetCoilGain(0xFFFFFFFFu, 12.0f);
    ZtHarlixHWPatch image;
    FillWithMarker(image, kMarker);
    position.WriteToPatch(image);
    for (size_t w = 5; w <= 34; ++w) {
        EXPECT_EQ(image.Word(w), 0u) << "word " << w;
    }
    for (size_t w = 771; w <= 774; ++w) {
        EXPECT_EQ(image.Word(w), 0x80000u) << "word " << w;
    }
    EXPECT_EQ(image.Word(35), kMarker);
    EXPECT_EQ(image.Word(775), kMarker);
}

TEST(ZtHarlixPickupPositionTest, TwoCoilsFillTwelveSlotsStringAfterString)
{
    ZtHarlixPickupPosition position;
    position.SetNumCoils(2);
    for (unsigned s = 0; s < 6; ++s) {
        position.SetPole(s, 0, 1.0f + s, false);        // the smaller one
        position.SetPole(s, 1, 10.0f + s, s % 2 == 1);  // odd strings reversed
        position.SetPole(s, 2, 20.0f, false);           // coils beyond the count
    }
    ZtHarlixHWPatch image;
    position.WriteToPatch(image);
    for (unsigned s = 0; s < 6; ++s) {
        const float big = static_cast<float>((10.0f + s) / 25.0);
        const float small = static_cast<float>((1.0f + s) / 25.0);
        EXPECT_EQ(image.Word(5 + 2 * s), PoleWord(s % 2 == 1 ? -big : big)) << "string " << s;
        EXPECT_EQ(image.Word(6 + 2 * s), PoleWord(small)) << "string " << s;
    }
    for (size_t w = 17; w <= 28; ++w) {
        EXPECT_EQ(image.Word(w), 0u) << "word " << w;
    }
}

TEST(ZtHarlixPickupPositionTest, PolesAreSortedByMagnitudeWithTheSignInBit23)
{
    // Four coils with distinct magnitudes, some reversed, some negative
    // positions: each string's slots hold them largest |value| first.
    const float positions[6][4] = {
        {2.0f, 4.0f, 6.0f, 8.0f},    {8.0f, 6.0f, 4.0f, 2.0f},     {-3.0f, 1.0f, 5.0f, -7.0f},
        {0.5f, -12.0f, 3.5f, 0.25f}, {20.0f, 19.0f, -21.0f, 0.0f}, {24.0f, 26.0f, -30.0f, 1.0f},
    };
    const bool reversed[6][4] = {
        {false, true, false, true}, {true, true, true, true},   {false, false, false, false},
        {true, true, false, false}, {false, true, true, false}, {false, false, false, true},
    };
    ZtHarlixPickupPosition position;
    position.SetScaleLength(25.5f);
    position.SetNumCoils(4);
    for (unsigned s = 0; s < 6; ++s) {
        for (unsigned c = 0; c < 4; ++c) {
            position.SetPole(s, c, positions[s][c], reversed[s][c]);
        }
    }
    ZtHarlixHWPatch image;
    position.WriteToPatch(image);
    for (unsigned s = 0; s < 6; ++s) {
        std::vector<double> values;
        for (unsigned c = 0; c < 4; ++c) {
            const float v = static_cast<float>(positions[s][c] / 25.5);
            values.push_back(reversed[s][c] ? -v : v);
        }
        std::stable_sort(values.begin(), values.end(), [](double a, double b) { return std::fabs(a) > std::fabs(b); });
        for (unsigned c = 0; c < 4; ++c) {
            EXPECT_EQ(image.Word(5 + 4 * s + c), PoleWord(values[c]))
                << "string " << s << ", slot " << c << std::hex << ": " << image.Word(5 + 4 * s + c);
        }
    }
    // Beyond 1 (a pole past the scale) the magnitude saturates.
    EXPECT_EQ(image.Word(5 + 4 * 5), 0xFFFFFFu);
}

TEST(ZtHarlixPickupPositionTest, ReversedAndEqualMagnitudePolesKeepTheirSignAndSwap)
{
    // A pole at 2.5 on a scale of 25, reversed: fix(0.1) with bit 23.
    ZtHarlixPickupPosition one;
    one.SetNumCoils(1);
    one.SetPole(0, 0, 2.5f, true);
    one.SetPole(1, 0, -2.5f, false);
    one.SetPole(2, 0, -2.5f, true);
    ZtHarlixHWPatch image;
    one.WriteToPatch(image);
    EXPECT_EQ(image.Word(5), 0x8CCCCDu);
    EXPECT_EQ(image.Word(6), 0x8CCCCDu);  // a negative position
    EXPECT_EQ(image.Word(7), 0x0CCCCDu);  // negative and reversed

    // 0.3 and -0.3 after normalisation: the descending sort swaps equal
    // keys, so the second coil's value comes first.
    ZtHarlixPickupPosition two;
    two.SetNumCoils(2);
    two.SetPole(0, 0, 7.5f, false);
    two.SetPole(0, 1, 7.5f, true);
    two.SetPole(1, 0, 7.5f, true);
    two.SetPole(1, 1, 7.5f, false);
    two.WriteToPatch(image);
    const uint32_t fix03 = Fix(7.5 / 25.0);
    EXPECT_EQ(image.Word(5), 0x800000u | fix03);
    EXPECT_EQ(image.Word(6), fix03);
    EXPECT_EQ(image.Word(7), fix03);
    EXPECT_EQ(image.Word(8), 0x800000u | fix03);
}

TEST(ZtHarlixPickupPositionTest, CoilGainsAreLinearOverSixteen)
{
    const struct {
        float dB;
        uint32_t word;
    } cases[] = {
        {0.0f, 0x80000},
        {6.0f, Fix(std::pow(10.0, 6.0 / 20.0) * 0.0625)},
        {-12.0f, Fix(std::pow(10.0, -12.0 / 20.0) * 0.0625)},
        {24.0f, Fix(std::pow(10.0, 24.0 / 20.0) * 0.0625)},
        {24.1f, 0x7FFFFF},  // above about 24.08 dB the fraction saturates
        {kInf, 0x7FFFFF},
        {-kInf, 0},
        {kNaN, 0},
    };
    for (const auto& c : cases) {
        ZtHarlixPickupPosition position;
        position.SetCoilGain(2, c.dB);
        ZtHarlixHWPatch image;
        position.WriteToPatch(image);
        EXPECT_TRUE(WithinOneStep(image.Word(773), c.word))
            << c.dB << " dB: " << std::hex << image.Word(773) << " vs " << c.word;
        EXPECT_EQ(image.Word(771), 0x80000u);
    }
}

TEST(ZtHarlixPickupPositionTest, DegenerateScalesGiveDefinedWords)
{
    const struct {
        const char* what;
        float scale;
        uint32_t first, second;  // the pair written for the scale
        uint32_t pole, reversedPole, zeroPole;
    } cases[] = {
        // Positions over a scale of 0 take the limits of the quotient: full
        // scale, and 0 for a pole at 0 (0 / 0).
        {"0", 0.0f, 1, 0x400000, 0x7FFFFF, 0xFFFFFF, 0},
        {"-0", -0.0f, 1, 0xBFFFFF, 0xFFFFFF, 0x7FFFFF, 0},
        // A scale that is not a number is written as 0, and so are poles.
        {"NaN", kNaN, 1, 0x400000, 0, 0, 0},
        // An infinite scale is written as the largest float; poles are 0.
        {"infinity", kInf, 255, 0x7FFFFF, 0, 0, 0},
    };
    for (const auto& c : cases) {
        ZtHarlixPickupPosition position;
        position.SetScaleLength(c.scale);
        position.SetNumCoils(1);
        position.SetPole(0, 0, 2.5f, false);
        position.SetPole(1, 0, 2.5f, true);
        position.SetPole(2, 0, 0.0f, false);
        ZtHarlixHWPatch image;
        position.WriteToPatch(image);
        EXPECT_EQ(image.Word(2), c.first) << c.what;
        EXPECT_EQ(image.Word(3), c.second) << c.what;
        EXPECT_EQ(image.Word(5), c.pole) << c.what;
        EXPECT_EQ(image.Word(6), c.reversedPole) << c.what;
        EXPECT_EQ(image.Word(7), c.zeroPole) << c.what;
    }

    // A NaN position is a pole at 0.
    ZtHarlixPickupPosition position;
    position.SetNumCoils(2);
    position.SetPole(0, 0, kNaN, true);
    position.SetPole(0, 1, 5.0f, false);
    ZtHarlixHWPatch image;
    position.WriteToPatch(image);
    EXPECT_EQ(image.Word(5), Fix(0.2));
    EXPECT_EQ(image.Word(6), 0u);
}

TEST(ZtHarlixPickupPositionTest, ScaleIsWrittenAsADspFloatPair)
{
    for (float scale : {24.75f, 25.5f, 34.0f, 650.0f, 0.75f}) {
        ZtHarlixPickupPosition position;
        position.SetScaleLength(scale);
        ZtHarlixHWPatch image;
        position.WriteToPatch(image);
        uint32_t first, second;
        Pair(scale, first, second);
        EXPECT_EQ(image.Word(2), first) << scale;
        EXPECT_EQ(image.Word(3), second) << scale;
    }
}

// The disabled block's words are the configured ones (that it clears its
// bit and writes what it writes enabled is in ZtHarlixBlockDisableTest).
TEST(ZtHarlixPickupPositionTest, DisabledBlockWritesItsConfiguredWords)
{
    ZtHarlixPickupPosition position;
    position.SetScaleLength(24.75f);
    position.SetNumCoils(3);
    position.SetCoilGain(1, -3.0f);
    position.SetAperture(5, 9);
    for (unsigned s = 0; s < 6; ++s) {
        for (unsigned c = 0; c < 3; ++c) {
            position.SetPole(s, c, 2.0f + c * 1.5f + s * 0.1f, c == 1);
        }
    }
    position.SetEnabled(false);
    ZtHarlixHWPatch off;
    position.WriteToPatch(off);
    EXPECT_EQ(off.Word(4), 3u);
    EXPECT_EQ(off.Word(34), 9u);
    EXPECT_NE(off.Word(22), 0u);  // the last string's third pole
    EXPECT_EQ(off.Word(23), 0u);
}

}  // namespace
