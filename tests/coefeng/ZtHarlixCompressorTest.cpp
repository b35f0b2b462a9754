// ZtHarlixCompressor: the words of a new block, the time coefficients
// against an oracle, degenerate times, the post-gain table with its index
// check, the block writing only its own words, and a change of rate
// leaving the coefficients as they were (host only).

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "BlockWordOracle.h"
#include "ZtHarlixCompressor.h"

namespace {

using namespace blockoracle;

constexpr uint32_t kMarker = 0x7A7A7A;
const float kNaN = std::numeric_limits<float>::quiet_NaN();

uint32_t TimeWord(float seconds, double fs = kFs)
{
    return Fix(std::exp(-1.0 / (static_cast<double>(seconds) * fs)));
}

TEST(ZtHarlixCompressorTest, NewBlockWritesItsTimesAndZeroGainsOnly)
{
    ZtHarlixCompressor compressor;
    ZtHarlixHWPatch image;
    FillWithMarker(image, kMarker);
    compressor.WriteToPatch(image);
    EXPECT_EQ(image.GetBlockMask(), 0x883u);
    EXPECT_EQ(image.Word(59), 0x7EE991u);  // exp(-1 / 117.1875)
    EXPECT_EQ(image.Word(60), 0x7FFCA4u);  // exp(-1 / 9765.625)
    for (size_t w = 2; w < ZtHarlixHWPatch::kNumWords; ++w) {
        if (w >= 50 && w <= 58) {
            EXPECT_EQ(image.Word(w), 0u) << "word " << w;
        } else if (w < 50 || w > 60) {
            EXPECT_EQ(image.Word(w), kMarker) << "word " << w;
        }
    }
}

TEST(ZtHarlixCompressorTest, TimesBecomeTimeConstantCoefficients)
{
    const struct {
        float seconds;
        uint32_t word;
    } cases[] = {
        {0.001f, TimeWord(0.001f)},
        {0.01f, TimeWord(0.01f)},
        {0.5f, TimeWord(0.5f)},
        {2.0f, TimeWord(2.0f)},
        {1e-6f, TimeWord(1e-6f)},  // a fraction of a sample: close to 0
        {0.0f, 0},                 // instant
        {kNaN, 0},
        {-0.01f, 0x7FFFFF},  // a growing envelope saturates
        {std::numeric_limits<float>::infinity(), 0x7FFFFF},
    };
    for (const auto& c : cases) {
        ZtHarlixCompressor compressor;
        compressor.SetAttackTime(c.seconds);
        compressor.SetReleaseTime(c.seconds);
        ZtHarlixHWPatch image;
        compressor.WriteToPatch(image);
        EXPECT_TRUE(WithinOneStep(image.Word(59), c.word))
            << c.seconds << std::hex << ": " << image.Word(59) << " vs " << c.word;
        EXPECT_EQ(image.Word(60), image.Word(59)) << c.seconds;
    }
    // The attack coefficient is the per-sample factor of an envelope that
    // falls to 1/e in the attack time.
    ZtHarlixCompressor compressor;
    compressor.SetAttackTime(0.02f);
    EXPECT_NEAR(std::pow(compressor.GetAttackCoef(), 0.02 * kFs), std::exp(-1.0), 1e-4);
}

TEST(ZtHarlixCompressorTest, PostGainsAreWrittenAndIndexNineIsIgnored)
{
    const float gains[9] = {1.0f, 0.5f, 0.25f, 2.0f, -0.5f, kNaN, 0.0f, 0.75f, -3.0f};
    const uint32_t words[9] = {0x7FFFFF, 0x400000, 0x200000, 0x7FFFFF, 0xC00001, 0, 0, Fix(0.75), 0x800002};
    ZtHarlixCompressor compressor;
    for (unsigned i = 0; i < 9; ++i) {
        compressor.SetPostGain(i, gains[i]);
    }
    compressor.SetPostGain(9, 1.0f);
    compressor.SetPostGain(0xFFFFFFFFu, 1.0f);
    ZtHarlixHWPatch image;
    FillWithMarker(image, kMarker);
    compressor.WriteToPatch(image);
    for (unsigned i = 0; i < 9; ++i) {
        EXPECT_EQ(image.Word(50 + i), words[i]) << "gain " << i;
    }
    EXPECT_EQ(image.Word(49), kMarker);
    EXPECT_EQ(image.Word(61), kMarker);
}

TEST(ZtHarlixCompressorTest, RateChangeKeepsCoefficientsAndSettersUseTheNewRate)
{
    ZtHarlixCompressor compressor;
    compressor.SetAttackTime(0.005f);
    compressor.SetSampleRate(48000.0f);
    ZtHarlixHWPatch image;
    compressor.WriteToPatch(image);
    EXPECT_TRUE(WithinOneStep(image.Word(59), TimeWord(0.005f)));
    EXPECT_EQ(image.Word(60), 0x7FFCA4u);
    compressor.SetReleaseTime(0.25f);
    compressor.WriteToPatch(image);
    EXPECT_TRUE(WithinOneStep(image.Word(60), TimeWord(0.25f, 48000.0)));
}

}  // namespace
