// ZtHarlixPickFilter: the words of a new block against an oracle computed
// here in double, the low-pass those words and the stored design stand for,
// the quartered gains, degenerate designs (Q = 0, frequency 0) giving
// defined words, the index check, the block writing only its own words
// (it lies on top of the pickup response's), and the rate redesigning the
// filter (host only).

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "BlockWordOracle.h"
#include "ZtHarlixPickFilter.h"

namespace {

using namespace blockoracle;

constexpr uint32_t kMarker = 0x696969;
const float kNaN = std::numeric_limits<float>::quiet_NaN();

bool IsPickFilterWord(size_t w)
{
    return w >= 37 && w <= 49;
}

// The second-order low-pass designed as the bilinear transform of
// 1 / (s² + s/Q + 1) with the corner prewarped: K = tan(π_f · f / fs).
Section LowPass(double freq, double Q, double fs = kFs)
{
    const double K = std::tan((freq / fs) * 2.0 * kFloatPi / 2.0);
    const double n = 1.0 / (1.0 + K / Q + K * K);
    Section s;
    s.a1 = -2.0 * (1.0 - K * K) * n;
    s.a2 = (1.0 - K / Q + K * K) * n;
    s.b0 = K * K * n;
    s.b1 = 2.0 * K * K * n;
    s.b2 = K * K * n;
    return s;
}

void ExpectFeedbackWords(const ZtHarlixHWPatch& image, const Section& s, const char* what)
{
    EXPECT_TRUE(WithinOneStep(image.Word(37), FixScaled(s.a2, 0.25f)))
        << what << std::hex << ": " << image.Word(37) << " vs " << FixScaled(s.a2, 0.25f);
    EXPECT_TRUE(WithinOneStep(image.Word(38), FixScaled(s.a1, 0.25f)))
        << what << std::hex << ": " << image.Word(38) << " vs " << FixScaled(s.a1, 0.25f);
}

TEST(ZtHarlixPickFilterTest, NewBlockWritesA5kHzLowPassAndItsWordsOnly)
{
    ZtHarlixPickFilter filter;
    ZtHarlixHWPatch image;
    FillWithMarker(image, kMarker);
    filter.WriteToPatch(image);
    EXPECT_EQ(image.GetBlockMask(), 0x883u);
    ExpectFeedbackWords(image, LowPass(5000.0, 1.0), "5000 Hz");
    for (size_t w = 39; w <= 47; ++w) {
        EXPECT_EQ(image.Word(w), 0u) << "word " << w;
    }
    EXPECT_TRUE(WithinOneStep(image.Word(48), Fix(std::exp(-1.0 / (0.1f * kFs)))));
    EXPECT_EQ(image.Word(49), 0u);
    for (size_t w = 2; w < ZtHarlixHWPatch::kNumWords; ++w) {
        if (!IsPickFilterWord(w)) {
            EXPECT_EQ(image.Word(w), kMarker) << "word " << w;
        }
    }
}

TEST(ZtHarlixPickFilterTest, FeedbackWordsFollowTheDesign)
{
    const struct {
        float freq, Q;
    } cases[] = {{100.0f, 0.707f}, {1000.0f, 1.0f},  {5000.0f, 0.5f},
                 {8000.0f, 4.0f},  {15000.0f, 0.9f}, {19000.0f, 2.0f}};
    for (const auto& c : cases) {
        ZtHarlixPickFilter filter;
        filter.SetFreqQ(c.freq, c.Q);
        ZtHarlixHWPatch image;
        filter.WriteToPatch(image);
        ExpectFeedbackWords(image, LowPass(c.freq, c.Q), "design");

        const ZtBiquad d = filter.GetFilter();
        const Section oracle = LowPass(c.freq, c.Q);
        EXPECT_NEAR(d.b0, oracle.b0, 1e-6 * (1.0 + std::fabs(oracle.b0))) << c.freq;
        EXPECT_NEAR(d.b1, oracle.b1, 1e-6 * (1.0 + std::fabs(oracle.b1))) << c.freq;
        EXPECT_NEAR(d.b2, oracle.b2, 1e-6 * (1.0 + std::fabs(oracle.b2))) << c.freq;
    }
}

TEST(ZtHarlixPickFilterTest, DesignIsASecondOrderLowPassWithItsCornerWhereAsked)
{
    // Through the bilinear transform, w maps to Ω = tan(w/2) / tan(w0/2)
    // and the section is 1 / (s² + s/Q + 1): unity at DC, Q at the corner,
    // a zero at half the rate.
    for (float freq : {300.0f, 2000.0f, 5000.0f, 12000.0f}) {
        for (float Q : {0.5f, 0.707f, 2.0f}) {
            ZtHarlixPickFilter filter;
            filter.SetFreqQ(freq, Q);
            const ZtBiquad d = filter.GetFilter();
            const Section s{d.a1, d.a2, d.b0, d.b1, d.b2};
            const double w0 = Omega(freq);
            EXPECT_NEAR(std::abs(Response(s, 0.0)), 1.0, 1e-6 / DenominatorMagnitude(s, 0.0)) << freq << "/" << Q;
            EXPECT_NEAR(std::abs(Response(s, kDoublePi)), 0.0, 1e-6) << freq << "/" << Q;
            for (double ratio : {0.1, 0.5, 1.0, 2.0, 5.0}) {
                const double w = 2.0 * std::atan(std::tan(w0 / 2.0) * ratio);
                if (w >= kDoublePi) {
                    continue;
                }
                const double expected = 1.0 / std::sqrt(std::pow(1.0 - ratio * ratio, 2) + std::pow(ratio / Q, 2));
                const double tolerance = 1e-5 * (1.0 + expected) / DenominatorMagnitude(s, w);
                EXPECT_NEAR(std::abs(Response(s, w)), expected, tolerance)
                    << freq << " Hz, Q " << Q << ", ratio " << ratio;
            }
        }
    }
}

TEST(ZtHarlixPickFilterTest, GainsAreQuarteredAndIndexNineIsIgnored)
{
    const float gains[9] = {2.0f, 1.0f, 4.0f, 8.0f, -2.0f, 0.0f, kNaN, 0.5f, -4.0f};
    const uint32_t words[9] = {0x400000, 0x200000, 0x7FFFFF, 0x7FFFFF, 0xC00001, 0, 0, 0x100000, 0x800002};
    ZtHarlixPickFilter filter;
    for (unsigned i = 0; i < 9; ++i) {
        filter.SetGain(i, gains[i]);
    }
    filter.SetGain(9, 1.0f);
    filter.SetGain(0xFFFFFFFFu, 1.0f);
    ZtHarlixHWPatch image;
    FillWithMarker(image, kMarker);
    filter.WriteToPatch(image);
    for (unsigned i = 0; i < 9; ++i) {
        EXPECT_EQ(image.Word(39 + i), words[i]) << "gain " << i;
    }
    EXPECT_EQ(image.Word(49), 0u);
    EXPECT_EQ(image.Word(50), kMarker);
}

TEST(ZtHarlixPickFilterTest, DegenerateDesignsAndDecaysGiveDefinedWords)
{
    const struct {
        const char* what;
        float freq, Q, decay;
        uint32_t a2Word, a1Word, decayWord;
    } cases[] = {
        // Q = 0 has no finite design: the straight wire, whose feedback is 0.
        {"Q 0", 1000.0f, 0.0f, 0.1f, 0, 0, Fix(std::exp(-1.0 / (0.1f * kFs)))},
        // A corner at 0 puts both poles at DC: a1 = -2, a2 = 1.
        {"0 Hz", 0.0f, 1.0f, 0.0f, 0x200000, 0xC00001, 0},
        {"NaN", kNaN, kNaN, kNaN, 0, 0, 0},
        {"negative decay", 1000.0f, 0.0f, -1.0f, 0, 0, 0x7FFFFF},
    };
    for (const auto& c : cases) {
        ZtHarlixPickFilter filter;
        filter.SetFreqQ(c.freq, c.Q);
        filter.SetDecay(c.decay);
        ZtHarlixHWPatch image;
        filter.WriteToPatch(image);
        EXPECT_EQ(image.Word(37), c.a2Word) << c.what;
        EXPECT_EQ(image.Word(38), c.a1Word) << c.what;
        EXPECT_TRUE(WithinOneStep(image.Word(48), c.decayWord)) << c.what;
    }
}

TEST(ZtHarlixPickFilterTest, SampleRateRedesignsFilterAndDecay)
{
    ZtHarlixPickFilter filter;
    filter.SetFreqQ(4000.0f, 1.5f);
    filter.SetDecay(0.05f);
    filter.SetSampleRate(48000.0f);
    ZtHarlixHWPatch image;
    filter.WriteToPatch(image);
    ExpectFeedbackWords(image, LowPass(4000.0, 1.5, 48000.0), "48 kHz");
    EXPECT_TRUE(WithinOneStep(image.Word(48), Fix(std::exp(-1.0 / (0.05f * 48000.0)))));
}

}  // namespace
