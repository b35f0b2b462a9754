// ZtHarlixReverb: a new block writing zeros, delay lengths with their clamp
// and truncation, tank coefficients against an oracle and against what
// they stand for (a fall of 60 dB in the given time), the table and
// selector words, a disabled block still writing, and the rate re-deriving
// everything (host only).

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "BlockWordOracle.h"
#include "ZtHarlixReverb.h"

namespace {

using namespace blockoracle;

constexpr uint32_t kMarker = 0x3C3C3C;
constexpr double kTankLength[4] = {2237, 2399, 2621, 3169};
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// 10^(g × L) with g = -3 / (t / 1000 × fs), g and g × L rounded to float.
double TankCoef(double ms, double length, double fs = kFs)
{
    const float g = static_cast<float>(-3.0 / (static_cast<double>(static_cast<float>(ms)) / 1000.0 * fs));
    const float exponent = static_cast<float>(static_cast<double>(g) * length);
    return std::pow(10.0, static_cast<double>(exponent));
}

TEST(ZtHarlixReverbTest, NewBlockWritesZerosInItsWordsOnly)
{
    ZtHarlixReverb reverb;
    ZtHarlixHWPatch image;
    FillWithMarker(image, kMarker);
    reverb.WriteToPatch(image);
    EXPECT_EQ(image.GetBlockMask(), 0x883u);
    for (size_t w = 2; w < ZtHarlixHWPatch::kNumWords; ++w) {
        EXPECT_EQ(image.Word(w), (w >= 628 && w <= 679) ? 0u : kMarker) << "word " << w;
    }
}

TEST(ZtHarlixReverbTest, DelaysAreClampedAtZeroAndTruncatedToSamples)
{
    const struct {
        float ms;
        uint32_t samples;
    } cases[] = {
        {10.0f, 390},                // 390.625
        {-5.0f, 0},                  // negative times count as 0
        {0.0f, 0},      {0.5f, 19},  // 19.53125
        {0.02f, 0},                  // under one sample
        {123.4f, 4820},              // 4820.3125
        {kNaN, 0},
    };
    for (const auto& c : cases) {
        for (unsigned i = 0; i < 4; ++i) {
            ZtHarlixReverb reverb;
            reverb.SetAllpassDelay(i, c.ms);
            reverb.SetPreDelay(c.ms);
            ZtHarlixHWPatch image;
            reverb.WriteToPatch(image);
            for (unsigned j = 0; j < 4; ++j) {
                EXPECT_EQ(image.Word(628 + j), j == i ? c.samples : 0u) << c.ms << " ms, delay " << i;
            }
            EXPECT_EQ(image.Word(642), c.samples) << c.ms << " ms pre-delay";
        }
    }
}

TEST(ZtHarlixReverbTest, DelayIndexFourAndBeyondChangesNothing)
{
    ZtHarlixReverb reverb;
    reverb.SetAllpassDelay(4, 10.0f);
    reverb.SetAllpassDelay(0xFFFFFFFFu, 10.0f);
    reverb.SetDensity(9, 0.5f);
    reverb.SetTankDecay(9, 2000.0f);
    ZtHarlixHWPatch image;
    FillWithMarker(image, kMarker);
    reverb.WriteToPatch(image);
    for (size_t w = 628; w <= 679; ++w) {
        EXPECT_EQ(image.Word(w), 0u) << "word " << w;
    }
    EXPECT_EQ(image.Word(680), kMarker);
}

TEST(ZtHarlixReverbTest, TankRowsFollowTheDecayTimes)
{
    const float times[9] = {2000.0f, 100.0f, 500.0f, 1000.0f, 3000.0f, 8000.0f, 20000.0f, 50.0f, 1.0f};
    ZtHarlixReverb reverb;
    for (unsigned i = 0; i < 9; ++i) {
        reverb.SetTankDecay(i, times[i]);
    }
    ZtHarlixHWPatch image;
    reverb.WriteToPatch(image);
    for (unsigned k = 0; k < 4; ++k) {
        for (unsigned i = 0; i < 9; ++i) {
            const uint32_t expected = Fix(TankCoef(times[i], kTankLength[k]));
            EXPECT_TRUE(WithinOneStep(image.Word(643 + 9 * k + i), expected))
                << "tank " << k << ", " << times[i] << " ms: " << std::hex << image.Word(643 + 9 * k + i) << " vs "
                << expected;
        }
    }
    // 2000 ms through the 2237-sample line: 10^(-0.0859008).
    EXPECT_NEAR(Unfix(image.Word(643)), 0.8205, 1e-4);
}

TEST(ZtHarlixReverbTest, TankCoefficientsFallBySixtyDecibelsInTheDecayTime)
{
    // A signal circulating through a line of L samples meets the gain once
    // every L samples; after t ms (t / 1000 × fs samples) it has met it
    // t·fs / (1000·L) times and must be down to 10^-3.
    for (float ms : {250.0f, 1500.0f, 6000.0f}) {
        ZtHarlixReverb reverb;
        reverb.SetTankDecay(4, ms);
        for (unsigned k = 0; k < 4; ++k) {
            const double passes = ms / 1000.0 * kFs / kTankLength[k];
            const double level = std::pow(reverb.GetTankCoef(k, 4), passes);
            EXPECT_NEAR(20.0 * std::log10(level), -60.0, 0.01) << ms << " ms, tank " << k;
        }
    }
}

TEST(ZtHarlixReverbTest, DegenerateDecayTimesGiveDefinedWords)
{
    const struct {
        const char* what;
        float ms;
        uint32_t word;
    } cases[] = {
        {"0 ms: no tail", 0.0f, 0},
        {"NaN", kNaN, 0},
        // A negative time asks for a growing tank; the gain saturates at
        // full scale rather than reaching infinity.
        {"-1 ms", -1.0f, 0x7FFFFF},
        {"-0 ms", -0.0f, 0x7FFFFF},
        {"infinite time: no decay", std::numeric_limits<float>::infinity(), 0x7FFFFF},
    };
    for (const auto& c : cases) {
        ZtHarlixReverb reverb;
        reverb.SetTankDecay(0, c.ms);
        for (unsigned k = 0; k < 4; ++k) {
            EXPECT_TRUE(std::isfinite(reverb.GetTankCoef(k, 0))) << c.what;
        }
        ZtHarlixHWPatch image;
        reverb.WriteToPatch(image);
        for (unsigned k = 0; k < 4; ++k) {
            EXPECT_EQ(image.Word(643 + 9 * k), c.word) << c.what << ", tank " << k;
        }
    }
}

TEST(ZtHarlixReverbTest, DensityTableAndSelectorsAreWrittenAsGiven)
{
    const float density[9] = {0.0f, 0.125f, 0.5f, -0.5f, 1.0f, 2.0f, -1.0f, kNaN, 0.75f};
    const uint32_t words[9] = {0, 0x100000, 0x400000, 0xC00001, 0x7FFFFF, 0x7FFFFF, 0x800002, 0, Fix(0.75)};
    ZtHarlixReverb reverb;
    for (unsigned i = 0; i < 9; ++i) {
        reverb.SetDensity(i, density[i]);
    }
    reverb.SetControlSources(3, 7);
    ZtHarlixHWPatch image;
    reverb.WriteToPatch(image);
    for (unsigned i = 0; i < 9; ++i) {
        EXPECT_EQ(image.Word(632 + i), words[i]) << "entry " << i;
    }
    EXPECT_EQ(image.Word(641), 3u);
    EXPECT_EQ(image.Word(679), 7u);
}

// The disabled block's words are the configured ones (that it clears its
// bit and writes what it writes enabled is in ZtHarlixBlockDisableTest).
TEST(ZtHarlixReverbTest, DisabledBlockWritesItsConfiguredWords)
{
    ZtHarlixReverb reverb;
    reverb.SetAllpassDelay(2, 7.0f);
    reverb.SetDensity(3, 0.3f);
    reverb.SetTankDecay(5, 1200.0f);
    reverb.SetPreDelay(15.0f);
    reverb.SetControlSources(1, 2);
    reverb.SetEnabled(false);
    ZtHarlixHWPatch off;
    reverb.WriteToPatch(off);
    EXPECT_EQ(off.Word(630), 273u);  // 273.4375
    EXPECT_EQ(off.Word(642), 585u);  // 585.9375
}

// One block given a sequence of times (a time repeated, one changed and
// changed back, times giving the same g, the degenerate ones, a rate
// change between) holds after each step the column a new block derives for
// that time at that rate.
TEST(ZtHarlixReverbTest, EveryTimeGivesTheColumnOfANewBlock)
{
    const struct {
        float ms;
        float fs;
    } steps[] = {{1200.0f, kFs}, {1200.0f, kFs},    {800.0f, kFs}, {1200.0f, kFs}, {0.0f, kFs},
                 {0.0f, kFs},    {kNaN, kFs},       {kNaN, kFs},   {-1.0f, kFs},   {1200.0f, 48000.0f},
                 {1200.0f, kFs}, {1200.0001f, kFs}, {1200.0f, kFs}};
    ZtHarlixReverb reverb;
    for (const auto& step : steps) {
        if (reverb.GetSampleRate() != step.fs) {
            reverb.SetSampleRate(step.fs);
        }
        reverb.SetTankDecay(3, step.ms);
        ZtHarlixReverb fresh;
        fresh.SetSampleRate(step.fs);
        fresh.SetTankDecay(3, step.ms);
        for (unsigned k = 0; k < 4; ++k) {
            EXPECT_EQ(reverb.GetTankCoef(k, 3), fresh.GetTankCoef(k, 3)) << step.ms << " ms at " << step.fs;
        }
    }
}

TEST(ZtHarlixReverbTest, SampleRateRederivesDelaysAndTank)
{
    ZtHarlixReverb reverb;
    reverb.SetAllpassDelay(1, 10.0f);
    reverb.SetAllpassDelay(3, -2.0f);
    reverb.SetTankDecay(8, 2000.0f);
    reverb.SetPreDelay(20.0f);
    reverb.SetSampleRate(48000.0f);
    EXPECT_EQ(reverb.GetAllpassSamples(1), 480);
    EXPECT_EQ(reverb.GetAllpassSamples(3), 0);
    EXPECT_EQ(reverb.GetPreDelaySamples(), 960);
    for (unsigned k = 0; k < 4; ++k) {
        EXPECT_NEAR(reverb.GetTankCoef(k, 8), TankCoef(2000.0, kTankLength[k], 48000.0), 1e-6);
    }
}

}  // namespace
