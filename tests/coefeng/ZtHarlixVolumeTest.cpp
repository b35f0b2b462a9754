// ZtHarlixVolume: the straight-line curve of a new block, the analog gain
// clamp, the continuous gain with its bit 23 and saturation, the curve
// words, and bit 0x800 staying set whatever the block's flag (host only).

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "BlockWordOracle.h"
#include "ZtHarlixVolume.h"

namespace {

using namespace blockoracle;

constexpr uint32_t kMarker = 0x1E1E1E;

TEST(ZtHarlixVolumeTest, NewBlockWritesAStraightCurveAndAnalogStepZero)
{
    ZtHarlixVolume volume;
    ZtHarlixHWPatch image;
    FillWithMarker(image, kMarker);
    volume.WriteToPatch(image);
    // 0, 0.125, ..., 1.0; the scale is 2^23 - 1, so 0.625 is 0x4FFFFF.
    for (unsigned i = 0; i < 9; ++i) {
        EXPECT_EQ(image.Word(546 + i), Fix(i * 0.125)) << "point " << i;
    }
    EXPECT_EQ(image.Word(546), 0u);
    EXPECT_EQ(image.Word(550), 0x400000u);
    EXPECT_EQ(image.Word(551), 0x4FFFFFu);
    EXPECT_EQ(image.Word(554), 0x7FFFFFu);
    EXPECT_EQ(image.Word(555), 0u);
    for (size_t w = 2; w < ZtHarlixHWPatch::kNumWords; ++w) {
        if (w < 546 || w > 555) {
            EXPECT_EQ(image.Word(w), kMarker) << "word " << w;
        }
    }
}

TEST(ZtHarlixVolumeTest, AnalogGainIsClampedToThree)
{
    const struct {
        unsigned step;
        uint32_t word;
    } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 3}, {7, 3}, {0xFFFFFFFFu, 3}};
    for (const auto& c : cases) {
        ZtHarlixVolume volume;
        volume.SetAnalogGain(c.step);
        volume.SetContinuousGain(-6.0f);  // not in use: the step is written
        ZtHarlixHWPatch image;
        volume.WriteToPatch(image);
        EXPECT_EQ(image.Word(555), c.word) << c.step;
        EXPECT_EQ(volume.GetAnalogGain(), c.word);
    }
}

TEST(ZtHarlixVolumeTest, ContinuousGainIsAFractionFlaggedByBit23)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float dB;
        uint32_t word;
    } cases[] = {
        {-6.0f, Fix(std::pow(10.0, -6.0 / 20.0)) | 0x800000},  // fix(0.50119)
        {-20.0f, Fix(0.1) | 0x800000},
        {-60.0f, Fix(0.001) | 0x800000},
        // 0 dB and above saturate at 0x7FFFFF before the flag.
        {0.0f, 0xFFFFFF},
        {6.0f, 0xFFFFFF},
        {inf, 0xFFFFFF},
        // Too small for a step, and the undefined gains, are 0.
        {-200.0f, 0x800000},
        {-inf, 0x800000},
        {nan, 0x800000},
    };
    for (const auto& c : cases) {
        ZtHarlixVolume volume;
        volume.SetAnalogGain(2);
        volume.SetContinuousGain(c.dB);
        volume.SetUseContinuousGain(true);
        ZtHarlixHWPatch image;
        volume.WriteToPatch(image);
        EXPECT_TRUE(WithinOneStep(image.Word(555), c.word) && (image.Word(555) & 0x800000u) == 0x800000u)
            << c.dB << " dB: " << std::hex << image.Word(555) << " vs " << c.word;

        // Back to the analog step when the continuous form is switched off.
        volume.SetUseContinuousGain(false);
        volume.WriteToPatch(image);
        EXPECT_EQ(image.Word(555), 2u) << c.dB;
    }
}

TEST(ZtHarlixVolumeTest, CurvePointsAreWrittenAndIndexNineIsIgnored)
{
    const float points[9] = {1.0f, 1.0f, 0.9f, -0.25f, 0.0f, 3.0f, std::numeric_limits<float>::quiet_NaN(),
                             0.5f, 0.75f};
    ZtHarlixVolume volume;
    for (unsigned i = 0; i < 9; ++i) {
        volume.SetCurvePoint(i, points[i]);
    }
    volume.SetCurvePoint(9, 0.1f);
    ZtHarlixHWPatch image;
    volume.WriteToPatch(image);
    const uint32_t words[9] = {0x7FFFFF, 0x7FFFFF, Fix(0.9f), 0xE00001, 0, 0x7FFFFF, 0, 0x400000, Fix(0.75)};
    for (unsigned i = 0; i < 9; ++i) {
        EXPECT_EQ(image.Word(546 + i), words[i]) << "point " << i;
    }
    EXPECT_EQ(image.Word(556), 0u);
}

TEST(ZtHarlixVolumeTest, BlockIsAlwaysOnWhateverItsFlag)
{
    ZtHarlixVolume volume;
    ZtHarlixHWPatch off;
    off.SetBlockEnabled(0x800, false);
    volume.WriteToPatch(off);
    EXPECT_EQ(off.GetBlockMask() & 0x800u, 0x800u);
    ZtHarlixHWPatch on;
    volume.SetEnabled(true);
    volume.WriteToPatch(on);
    EXPECT_EQ(on.GetBlockMask(), 0x883u);
    for (size_t w = 546; w <= 555; ++w) {
        EXPECT_EQ(on.Word(w), off.Word(w)) << "word " << w;
    }
}

}  // namespace
