// ZtHarlix12StringEQ's image words: all twelve biquads in string order
// whatever the band types, no level and no count, and the filter a written
// band stands for (host only).

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "BlockWordOracle.h"
#include "ZtHarlix12StringEQ.h"

namespace {

using namespace blockoracle;

constexpr size_t kFirstBiquadWord = 692;
constexpr unsigned kSlots = 12;
constexpr uint32_t kMarker = 0x123456;

size_t SlotWord(unsigned slot)
{
    return kFirstBiquadWord + 5 * slot;
}

TEST(ZtHarlix12StringEQTest, NewBlockWritesTwelveUnitBiquadsAndNothingElse)
{
    ZtHarlix12StringEQ eq;
    ZtHarlixHWPatch image;
    FillWithMarker(image, kMarker);
    eq.WriteToPatch(image);
    EXPECT_EQ(image.GetBlockMask(), 0x883u);
    for (unsigned slot = 0; slot < kSlots; ++slot) {
        const size_t w = SlotWord(slot);
        EXPECT_EQ(image.Word(w), 0u);
        EXPECT_EQ(image.Word(w + 1), 0u);
        EXPECT_EQ(image.Word(w + 2), kUnitQuarter);
        EXPECT_EQ(image.Word(w + 3), 0u);
        EXPECT_EQ(image.Word(w + 4), 0u);
    }
    // No level, no count (the string EQ's 348-359), nothing past slot 11.
    for (size_t w = 2; w < ZtHarlixHWPatch::kNumWords; ++w) {
        if (w < kFirstBiquadWord || w >= SlotWord(kSlots)) {
            EXPECT_EQ(image.Word(w), kMarker) << "word " << w;
        }
    }
}

TEST(ZtHarlix12StringEQTest, EveryBandKeepsItsOwnSlot)
{
    // Bands in use on strings 0, 2 and 5 only; off bands still take their
    // slots as unit biquads, so band b of string s is always slot 2s + b.
    ZtHarlix12StringEQ eq;
    eq.SetBand(0, 1, 1, 700.0f, 2.0f, 4.0f, 1.0f);
    eq.SetBand(2, 0, 3, 120.0f, 1.0f, -3.0f, 1.0f);
    eq.SetBand(5, 1, 2, 5000.0f, 1.0f, 2.0f, 0.5f);
    eq.SetStringLevel(3, 2, 0.5f);  // reaches no word
    ZtHarlixHWPatch image;
    eq.WriteToPatch(image);
    for (unsigned s = 0; s < 6; ++s) {
        for (unsigned b = 0; b < 2; ++b) {
            const ZtHarlixStringEQBase::Band& band = *eq.GetBand(s, b);
            const size_t w = SlotWord(2 * s + b);
            const std::string where = "string " + std::to_string(s) + " band " + std::to_string(b);
            EXPECT_EQ(image.Word(w), FixScaled(band.b2, 0.25f)) << where;
            EXPECT_EQ(image.Word(w + 1), FixScaled(band.b1, 0.25f)) << where;
            EXPECT_EQ(image.Word(w + 2), FixScaled(band.b0, 0.25f)) << where;
            EXPECT_EQ(image.Word(w + 3), FixScaled(band.a2, 0.25f)) << where;
            EXPECT_EQ(image.Word(w + 4), FixScaled(band.a1, 0.25f)) << where;
        }
    }
    EXPECT_NE(image.Word(SlotWord(1) + 4), 0u);  // string 0 band 1
    EXPECT_EQ(image.Word(SlotWord(0) + 2), kUnitQuarter);
    EXPECT_NE(image.Word(SlotWord(11) + 4), 0u);  // string 5 band 1 at 747
    EXPECT_EQ(SlotWord(11), 747u);
}

TEST(ZtHarlix12StringEQTest, WrittenBandStandsForTheRequestedPeak)
{
    // As the builder sets the 12-string voice on the device: a flat band of
    // type 0 at 1000 Hz writes a unit biquad; a peaking band its boost.
    for (float gain : {-6.0f, 0.0f, 3.0f, 12.0f}) {
        ZtHarlix12StringEQ eq;
        eq.SetBand(3, 1, 1, 1000.0f, 1.0f, gain, 1.0f);
        ZtHarlixHWPatch image;
        eq.WriteToPatch(image);
        const Section s = DecodeQuarteredBiquad(image, SlotWord(7));
        const double w0 = Omega(1000.0);
        const double expected = std::pow(10.0, gain / 20.0);
        EXPECT_NEAR(std::abs(Response(s, w0)), expected, 4e-6 * (1.0 + expected) / DenominatorMagnitude(s, w0))
            << gain << " dB";
        EXPECT_NEAR(std::abs(Response(s, 0.0)), 1.0, 1e-4) << gain << " dB";
    }
}

}  // namespace
