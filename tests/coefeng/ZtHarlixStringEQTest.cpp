// ZtHarlixStringEQ's image words: levels, the packing of the biquads of the
// bands in use in string order with each string's count, the unit biquads
// in the slots left over, a disabled block still writing, the filters the
// packed words stand for (each band type against its analogue prototype,
// evaluated here in double), and degenerate bands written as unit biquads
// (host only).

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <string>
#include <vector>

#include "BlockWordOracle.h"
#include "ZtHarlixStringEQ.h"

namespace {

using namespace blockoracle;

constexpr size_t kLevelWord = 348;
constexpr size_t kCountWord = 354;
constexpr size_t kFirstBiquadWord = 360;
constexpr unsigned kSlots = 36;
constexpr uint32_t kMarker = 0x3C3C3C;

size_t SlotWord(unsigned slot)
{
    return kFirstBiquadWord + 5 * slot;
}

// The five words of a band: b2, b1, b0, a2, a1, each quartered.
void ExpectBandAtSlot(const ZtHarlixHWPatch& image, unsigned slot, const ZtHarlixStringEQBase::Band& band,
                      const std::string& where)
{
    const size_t w = SlotWord(slot);
    EXPECT_EQ(image.Word(w), FixScaled(band.b2, 0.25f)) << where;
    EXPECT_EQ(image.Word(w + 1), FixScaled(band.b1, 0.25f)) << where;
    EXPECT_EQ(image.Word(w + 2), FixScaled(band.b0, 0.25f)) << where;
    EXPECT_EQ(image.Word(w + 3), FixScaled(band.a2, 0.25f)) << where;
    EXPECT_EQ(image.Word(w + 4), FixScaled(band.a1, 0.25f)) << where;
}

void ExpectUnitAtSlot(const ZtHarlixHWPatch& image, unsigned slot)
{
    const size_t w = SlotWord(slot);
    EXPECT_EQ(image.Word(w), 0u) << "slot " << slot;
    EXPECT_EQ(image.Word(w + 1), 0u) << "slot " << slot;
    EXPECT_EQ(image.Word(w + 2), kUnitQuarter) << "slot " << slot;
    EXPECT_EQ(image.Word(w + 3), 0u) << "slot " << slot;
    EXPECT_EQ(image.Word(w + 4), 0u) << "slot " << slot;
}

TEST(ZtHarlixStringEQTest, NewBlockWritesNoLevelNoCountAndUnitBiquads)
{
    ZtHarlixStringEQ eq;
    ZtHarlixHWPatch image;
    FillWithMarker(image, kMarker);
    eq.WriteToPatch(image);
    EXPECT_EQ(image.GetBlockMask(), 0x883u);
    for (unsigned s = 0; s < 6; ++s) {
        EXPECT_EQ(image.Word(kLevelWord + s), 0u);
        EXPECT_EQ(image.Word(kCountWord + s), 0u);
    }
    for (unsigned slot = 0; slot < kSlots; ++slot) {
        ExpectUnitAtSlot(image, slot);
    }
    // Only words 348-539 (and the mask) are the block's.
    for (size_t w = 2; w < ZtHarlixHWPatch::kNumWords; ++w) {
        if (w < kLevelWord || w >= SlotWord(kSlots)) {
            EXPECT_EQ(image.Word(w), kMarker) << "word " << w;
        }
    }
}

TEST(ZtHarlixStringEQTest, BandsInUseArePackedInStringOrder)
{
    // Bands in use (type not 0), by string; gaps between them take no slot.
    const std::vector<std::vector<unsigned>> used = {{1, 4}, {0, 2, 5}, {}, {3}, {}, {0, 1, 2, 3, 4, 5}};
    ZtHarlixStringEQ eq;
    for (unsigned s = 0; s < 6; ++s) {
        for (unsigned b : used[s]) {
            const int type = 1 + int((s + b) % 5);
            eq.SetBand(s, b, type, 100.0f * (1 + s + b), 1.5f, 3.0f - float(b), 1.0f);
        }
        // The active counts given here do not reach the image.
        eq.SetStringLevel(s, 1, 0.125f * float(s));
    }
    ZtHarlixHWPatch image;
    eq.WriteToPatch(image);

    unsigned slot = 0;
    for (unsigned s = 0; s < 6; ++s) {
        EXPECT_EQ(image.Word(kLevelWord + s), Fix(0.125 * s)) << "string " << s;
        EXPECT_EQ(image.Word(kCountWord + s), used[s].size()) << "string " << s;
        for (unsigned b : used[s]) {
            ExpectBandAtSlot(image, slot, *eq.GetBand(s, b),
                             "string " + std::to_string(s) + " band " + std::to_string(b));
            ++slot;
        }
    }
    // String 1's first biquad opens slot 2, at word 370.
    EXPECT_EQ(image.Word(370), FixScaled(eq.GetBand(1, 0)->b2, 0.25f));
    EXPECT_EQ(slot, 12u);
    for (; slot < kSlots; ++slot) {
        ExpectUnitAtSlot(image, slot);
    }
}

TEST(ZtHarlixStringEQTest, EveryBandInUseFillsAllThirtySixSlots)
{
    ZtHarlixStringEQ eq;
    for (unsigned s = 0; s < 6; ++s) {
        for (unsigned b = 0; b < 6; ++b) {
            eq.SetBand(s, b, 1, 200.0f + 300.0f * b + 17.0f * s, 2.0f, -6.0f, 1.0f);
        }
    }
    ZtHarlixHWPatch image;
    FillWithMarker(image, kMarker);
    eq.WriteToPatch(image);
    for (unsigned s = 0; s < 6; ++s) {
        EXPECT_EQ(image.Word(kCountWord + s), 6u);
        for (unsigned b = 0; b < 6; ++b) {
            const unsigned slot = 6 * s + b;
            ExpectBandAtSlot(image, slot, *eq.GetBand(s, b), "slot " + std::to_string(slot));
        }
    }
    // Nothing past slot 35: word 540 belongs to the sum-to-mono block.
    EXPECT_EQ(image.Word(540), kMarker);
}

TEST(ZtHarlixStringEQTest, FlatPeakingBandWritesItsDenominatorAsNumerator)
{
    ZtHarlixStringEQ eq;
    eq.SetBand(0, 0, 1, 800.0f, 1.0f, 0.0f, 1.0f);
    ZtHarlixHWPatch image;
    eq.WriteToPatch(image);
    EXPECT_EQ(image.Word(360), image.Word(363));  // b2 = a2
    EXPECT_EQ(image.Word(361), image.Word(364));  // b1 = a1
    EXPECT_EQ(image.Word(362), kUnitQuarter);     // b0 = 1
    EXPECT_NE(image.Word(364), 0u);
}

// The disabled block's words are the configured ones (that it clears its
// bit and writes what it writes enabled is in ZtHarlixBlockDisableTest).
TEST(ZtHarlixStringEQTest, DisabledBlockWritesItsConfiguredWords)
{
    ZtHarlixStringEQ eq;
    eq.SetBand(2, 3, 2, 2000.0f, 1.0f, 5.0f, 1.0f);
    eq.SetStringLevel(2, 6, 0.9f);
    eq.SetEnabled(false);
    ZtHarlixHWPatch off;
    eq.WriteToPatch(off);
    EXPECT_EQ(off.Word(kCountWord + 2), 1u);
}

// ---- The filters the words stand for -------------------------------------

double Db(double dB)
{
    return std::pow(10.0, dB / 20.0);
}

struct ResponseCase {
    const char* what;
    int type;
    float freq, Q, gain, mix;
    double w;                // where to look (radians a sample)
    double expected;         // |H(w)|, from the analogue prototype, mapped exactly
    bool relativeToNyquist;  // the high-pass numerator is not normalised
};

// The digital frequency where the prototype of a design cornered at freq
// stands at Ω = ratio.
double OmegaAt(double freq, double ratio)
{
    return 2.0 * std::atan(std::tan(kFloatPi * freq / kFs) * ratio);
}

std::vector<ResponseCase> ResponseCases()
{
    const double w1k = Omega(1000.0);
    return {
        {"peak +9 dB at centre", 1, 1000, 2, 9, 1, w1k, Db(9), false},
        {"peak -9 dB at centre", 1, 1000, 2, -9, 1, w1k, Db(-9), false},
        {"peak at DC", 1, 1000, 2, 9, 1, 0.0, 1.0, false},
        {"peak at half the rate", 1, 1000, 2, 9, 1, kDoublePi, 1.0, false},
        {"peak +9 dB mixed half", 1, 1000, 2, 9, 0.5f, w1k, 0.5 * Db(9) + 0.5, false},
        {"peak -9 dB mixed quarter", 1, 1000, 2, -9, 0.25f, w1k, 0.25 * Db(-9) + 0.75, false},
        {"high shelf +6 at half the rate", 2, 3000, 1, 6, 1, kDoublePi, Db(6), false},
        {"high shelf +6 at DC", 2, 3000, 1, 6, 1, 0.0, 1.0, false},
        {"high shelf -6 at half the rate", 2, 3000, 1, -6, 1, kDoublePi, Db(-6), false},
        {"low shelf +4 at DC", 3, 200, 1, 4, 1, 0.0, Db(4), false},
        {"low shelf -12 at DC", 3, 200, 1, -12, 1, 0.0, Db(-12), false},
        // Designed with Q 0.707 whatever Q is: -3 dB (0.707) at the corner.
        {"high-pass at corner", 4, 100, 5, 0, 1, Omega(100.0), 0.707, true},
        {"high-pass at DC", 4, 100, 5, 0, 1, 0.0, 0.0, true},
        {"high-pass an octave down", 4, 100, 5, 0, 1, OmegaAt(100.0, 0.5),
         std::abs(-0.25 / std::complex<double>(1.0 - 0.25, 0.5 / 0.707)), true},
        // The all-pole low-pass shares the Butterworth poles of the bilinear
        // low-pass but lacks its numerator (1 + z⁻¹)² / 4: its response is
        // the prototype's divided by cos²(w/2).
        {"low-pass at corner", 5, 5000, 5, 0, 1, Omega(5000.0), 0.707 / std::pow(std::cos(Omega(5000.0) / 2.0), 2),
         false},
        {"low-pass an octave up", 5, 5000, 5, 0, 1, OmegaAt(5000.0, 2.0),
         std::abs(1.0 / std::complex<double>(1.0 - 4.0, 2.0 / 0.707)) /
             std::pow(std::cos(OmegaAt(5000.0, 2.0) / 2.0), 2),
         false},
        {"low-pass at DC", 5, 5000, 5, 0, 1, 0.0, 1.0, false},
        {"mix 0 is flat", 5, 5000, 5, 0, 0, Omega(5000.0), 1.0, false},
    };
}

TEST(ZtHarlixStringEQTest, PackedWordsStandForTheRequestedBands)
{
    for (const ResponseCase& c : ResponseCases()) {
        ZtHarlixStringEQ eq;
        // One band on string 4: it lands in slot 0.
        eq.SetBand(4, 2, c.type, c.freq, c.Q, c.gain, c.mix);
        ZtHarlixHWPatch image;
        eq.WriteToPatch(image);
        ASSERT_EQ(image.Word(kCountWord + 4), 1u) << c.what;
        const Section s = DecodeQuarteredBiquad(image, SlotWord(0));
        double got = std::abs(Response(s, c.w));
        if (c.relativeToNyquist) {
            got /= std::abs(Response(s, kDoublePi));
        }
        // Each quartered word is within 2^-21 of its coefficient.
        const double tolerance = 4e-6 * (1.0 + c.expected) / DenominatorMagnitude(s, c.w);
        EXPECT_NEAR(got, c.expected, tolerance) << c.what;
    }
}

TEST(ZtHarlixStringEQTest, DegenerateBandsAreWrittenAsUnitBiquads)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        const char* what;
        int type;
        float freq, Q, gain;
    } cases[] = {
        {"peaking Q 0", 1, 1000, 0, 6},
        {"peaking NaN frequency", 1, nan, 1, 6},
        {"peaking infinite gain", 1, 1000, 1, inf},
        {"high-pass at 0 Hz", 4, 0, 1, 0},
        {"low-pass at 0 Hz", 5, 0, 1, 0},
        {"high shelf NaN gain", 2, 1000, 1, nan},
        {"unknown type", 42, 1000, 1, 6},
    };
    for (const auto& c : cases) {
        ZtHarlixStringEQ eq;
        eq.SetBand(0, 0, c.type, c.freq, c.Q, c.gain, 1.0f);
        ZtHarlixHWPatch image;
        eq.WriteToPatch(image);
        // The band is in use (type not 0): it is counted and takes slot 0.
        EXPECT_EQ(image.Word(kCountWord), 1u) << c.what;
        ExpectUnitAtSlot(image, 0);
    }

    // A peaking band at 0 Hz is finite (poles at DC) and written as is.
    ZtHarlixStringEQ eq;
    eq.SetBand(0, 0, 1, 0.0f, 1.0f, 6.0f, 1.0f);
    ZtHarlixHWPatch image;
    eq.WriteToPatch(image);
    EXPECT_EQ(image.Word(364), FixScaled(-2.0f, 0.25f));
    EXPECT_EQ(image.Word(363), FixScaled(1.0f, 0.25f));
}

}  // namespace
