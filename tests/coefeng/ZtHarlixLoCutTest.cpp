// ZtHarlixLoCut: the words of the section against an oracle computed here
// in double, the high-pass those words stand for, the order flag and its
// independence from the call order, a disabled block still writing,
// degenerate corners giving defined words, and the software model (host
// only).

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "BlockWordOracle.h"
#include "ZtHarlixLoCut.h"

namespace {

using namespace blockoracle;

constexpr double kDamping = 1.4144271612167358;  // the float 1.4144272
constexpr uint32_t kMarker = 0x5A5A5A;

struct LoCutWords {
    uint32_t a2;  // word 202
    uint32_t a1;  // word 203
};

// a1 = (2K² - 2) / d and a2 = (1 - 1.4144272·K + K²) / d with
// d = 1 + 1.4144272·K + K² and K = tan(π f / fs) (float π), halved.
LoCutWords ExpectedWords(double freq, double fs = kFs)
{
    const double K = std::tan(kFloatPi * freq / fs);
    const double d = 1.0 + kDamping * K + K * K;
    const float a1 = static_cast<float>((2.0 * K * K - 2.0) / d);
    const float a2 = static_cast<float>((1.0 - kDamping * K + K * K) / d);
    return {FixScaled(a2, 0.5f), FixScaled(a1, 0.5f)};
}

void ExpectWords(const ZtHarlixHWPatch& image, const LoCutWords& expected, double freq)
{
    EXPECT_TRUE(WithinOneStep(image.Word(202), expected.a2))
        << freq << " Hz: " << std::hex << image.Word(202) << " vs " << expected.a2;
    EXPECT_TRUE(WithinOneStep(image.Word(203), expected.a1))
        << freq << " Hz: " << std::hex << image.Word(203) << " vs " << expected.a1;
}

TEST(ZtHarlixLoCutTest, FreshBlockWritesASecondOrderCutAt50Hz)
{
    ZtHarlixLoCut loCut;
    ZtHarlixHWPatch image;
    FillWithMarker(image, kMarker);
    loCut.WriteToPatch(image);
    EXPECT_EQ(image.GetBlockMask(), 0x883u);
    EXPECT_EQ(image.Word(201), 0u);
    ExpectWords(image, ExpectedWords(50.0), 50.0);
    for (size_t w = 2; w < ZtHarlixHWPatch::kNumWords; ++w) {
        if (w < 201 || w > 203) {
            EXPECT_EQ(image.Word(w), kMarker) << "word " << w;
        }
    }

    const ZtBiquad& second = loCut.GetSecondSection();
    EXPECT_EQ(second.a1, 0.0f);
    EXPECT_EQ(second.a2, 0.0f);
    EXPECT_EQ(second.b0, 1.0f);
    EXPECT_EQ(second.b1, 0.0f);
    EXPECT_EQ(second.b2, 0.0f);
}

TEST(ZtHarlixLoCutTest, WordsFollowTheDesignAcrossCorners)
{
    for (float freq : {20.0f, 50.0f, 80.0f, 150.0f, 400.0f, 2000.0f, 15000.0f}) {
        ZtHarlixLoCut loCut;
        loCut.SetFrequency(freq);
        ZtHarlixHWPatch image;
        loCut.WriteToPatch(image);
        ExpectWords(image, ExpectedWords(freq), freq);
    }
}

TEST(ZtHarlixLoCutTest, WordsStandForAHighPassWithItsCornerWhereAsked)
{
    // With the numerator 1, -2, 1 the section is the analogue high-pass
    // s² / (s² + d·s + 1) times its gain at half the rate; the bilinear
    // transform maps Ω = tan(w/2) / tan(w0/2) onto w exactly.
    for (float freq : {20.0f, 50.0f, 150.0f, 1000.0f}) {
        ZtHarlixLoCut loCut;
        loCut.SetFrequency(freq);
        ZtHarlixHWPatch image;
        loCut.WriteToPatch(image);
        Section s;
        s.a2 = 2.0 * Unfix(image.Word(202));
        s.a1 = 2.0 * Unfix(image.Word(203));
        s.b0 = 1.0;
        s.b1 = -2.0;
        s.b2 = 1.0;

        const double nyquist = std::abs(Response(s, kDoublePi));
        EXPECT_EQ(std::abs(Response(s, 0.0)), 0.0);
        const double w0 = Omega(freq);
        for (double ratio : {0.1, 0.5, 1.0, 2.0, 10.0}) {
            const double w = 2.0 * std::atan(std::tan(w0 / 2.0) * ratio);
            const double expected =
                ratio * ratio / std::sqrt(std::pow(1.0 - ratio * ratio, 2) + std::pow(kDamping * ratio, 2));
            // Each halved word is within 2^-22 of its coefficient.
            const double tolerance = 1e-6 * (1.0 + expected) / DenominatorMagnitude(s, w);
            EXPECT_NEAR(std::abs(Response(s, w)) / nyquist, expected, tolerance) << freq << " Hz, ratio " << ratio;
        }
        // At the corner the level is 1 / 1.4144272 of the pass band, a hair
        // under the -3 dB of √2.
        EXPECT_NEAR(std::abs(Response(s, w0)) / nyquist, 1.0 / kDamping, 1e-3);
    }
}

TEST(ZtHarlixLoCutTest, FourthOrderSetsTheFlagOnlyAndDoublesTheSection)
{
    ZtHarlixLoCut loCut;
    ZtHarlixHWPatch second;
    loCut.WriteToPatch(second);
    loCut.SetFourthOrder(true);
    ZtHarlixHWPatch fourth;
    loCut.WriteToPatch(fourth);
    EXPECT_EQ(fourth.Word(201), 1u);
    EXPECT_EQ(fourth.Word(202), second.Word(202));
    EXPECT_EQ(fourth.Word(203), second.Word(203));

    const ZtBiquad& a = loCut.GetFirstSection();
    const ZtBiquad& b = loCut.GetSecondSection();
    EXPECT_EQ(a.a1, b.a1);
    EXPECT_EQ(a.a2, b.a2);
    EXPECT_EQ(a.b0, b.b0);
    EXPECT_EQ(a.b1, b.b1);
    EXPECT_EQ(a.b2, b.b2);

    loCut.SetFourthOrder(false);
    EXPECT_EQ(loCut.GetSecondSection().a1, 0.0f);
    EXPECT_EQ(loCut.GetSecondSection().b0, 1.0f);
}

TEST(ZtHarlixLoCutTest, CallOrderDoesNotChangeTheSecondSection)
{
    ZtHarlixLoCut frequencyFirst;
    frequencyFirst.SetFrequency(120.0f);
    frequencyFirst.SetFourthOrder(true);
    ZtHarlixLoCut orderFirst;
    orderFirst.SetFourthOrder(true);
    orderFirst.SetFrequency(120.0f);
    for (const ZtHarlixLoCut* block : {&frequencyFirst, &orderFirst}) {
        const ZtBiquad& s = block->GetSecondSection();
        const ZtBiquad& f = frequencyFirst.GetFirstSection();
        EXPECT_EQ(s.a1, f.a1);
        EXPECT_EQ(s.a2, f.a2);
        EXPECT_EQ(s.b1, -2.0f);
    }
    EXPECT_EQ(orderFirst.GetSecondSection().a1, frequencyFirst.GetSecondSection().a1);
    EXPECT_EQ(orderFirst.GetSecondSection().a2, frequencyFirst.GetSecondSection().a2);
}

// The disabled block's words are the configured ones (that it clears its
// bit and writes what it writes enabled is in ZtHarlixBlockDisableTest).
TEST(ZtHarlixLoCutTest, DisabledBlockWritesItsConfiguredWords)
{
    ZtHarlixLoCut loCut;
    loCut.SetFrequency(90.0f);
    loCut.SetFourthOrder(true);
    loCut.SetEnabled(false);
    ZtHarlixHWPatch off;
    loCut.WriteToPatch(off);
    EXPECT_EQ(off.Word(201), 1u);
}

TEST(ZtHarlixLoCutTest, DegenerateCornersGiveDefinedWords)
{
    const struct {
        const char* what;
        float freq;
        LoCutWords expected;
    } cases[] = {
        // K = 0: a1 = -2, a2 = 1 (poles on the unit circle at DC).
        {"0 Hz", 0.0f, {0x400000, 0x800002}},
        {"NaN", std::numeric_limits<float>::quiet_NaN(), {0, 0}},
        {"infinity", std::numeric_limits<float>::infinity(), {0, 0}},
        {"-20 Hz", -20.0f, ExpectedWords(-20.0)},
        // At half the rate K is huge but finite: a1 and a2 come close to 2
        // and 1.
        {"half the rate", 19531.25f, ExpectedWords(19531.25)},
    };
    for (const auto& c : cases) {
        ZtHarlixLoCut loCut;
        loCut.SetFrequency(c.freq);
        ZtHarlixHWPatch image;
        loCut.WriteToPatch(image);
        EXPECT_TRUE(WithinOneStep(image.Word(202), c.expected.a2)) << c.what;
        EXPECT_TRUE(WithinOneStep(image.Word(203), c.expected.a1)) << c.what;
        EXPECT_LE(image.Word(202), 0x1000000u) << c.what;
        EXPECT_LE(image.Word(203), 0x1000000u) << c.what;
    }
}

TEST(ZtHarlixLoCutTest, SampleRateRedesignsTheSection)
{
    ZtHarlixLoCut loCut;
    loCut.SetFrequency(70.0f);
    loCut.SetFourthOrder(true);
    loCut.SetSampleRate(48000.0f);
    ZtHarlixHWPatch image;
    loCut.WriteToPatch(image);
    ExpectWords(image, ExpectedWords(70.0, 48000.0), 70.0);
    EXPECT_EQ(image.Word(201), 1u);
    EXPECT_EQ(loCut.GetSecondSection().a1, loCut.GetFirstSection().a1);
}

TEST(ZtHarlixLoCutTest, ModelBlocksDcAndPassesHalfTheRate)
{
    // Alternating ±1 is half the rate, where each section's gain is
    // |H(π)| = 4 / (1 - a1 + a2); DC dies away.
    for (bool fourth : {false, true}) {
        ZtHarlixLoCut loCut;
        loCut.SetFrequency(100.0f);
        loCut.SetFourthOrder(fourth);
        const ZtBiquad& s = loCut.GetFirstSection();
        const double sectionGain = 4.0 / (1.0 - s.a1 + s.a2);
        const double expected = fourth ? sectionGain * sectionGain : sectionGain;

        float y = 0.0f;
        for (unsigned k = 0; k < 4000; ++k) {
            const float x = (k % 2 == 0) ? 1.0f : -1.0f;
            loCut.Process(&x, &y, 1);
        }
        EXPECT_NEAR(std::fabs(y), expected, 1e-3 * expected) << "fourth " << fourth;

        loCut.Reset();
        for (unsigned k = 0; k < 40000; ++k) {
            const float x = 1.0f;
            loCut.Process(&x, &y, 1);
        }
        EXPECT_NEAR(y, 0.0f, 1e-3f) << "fourth " << fourth;
    }
}

}  // namespace
