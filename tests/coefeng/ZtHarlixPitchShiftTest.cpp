// ZtHarlixPitchShift: the octave clamp of the shift, the delay in samples
// with its one-sample floor, the two gains split by the mix, SetVoiceNoDelay
// keeping the delay, the index checks, and a disabled block still writing
// (host only).

#include <gtest/gtest.h>

#include <limits>

#include "BlockWordOracle.h"
#include "ZtHarlixPitchShift.h"

namespace {

using namespace blockoracle;

// The marker fills every word before writing, so any word the block leaves untouched still reads
// as the marker and can be told apart from the 0 and 1 a new block writes.
constexpr uint32_t kMarker = 0x6B6B6B;
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Words 680–691 hold six shifts and then six delays (680 + v and 686 + v), and words 752–763 hold
// six direct gains and then six shifted gains (752 + v and 758 + v).
bool IsPitchShiftWord(size_t w)
{
    return (w >= 680 && w <= 691) || (w >= 752 && w <= 763);
}

TEST(ZtHarlixPitchShiftTest, NewBlockWritesOneSampleDelaysAndZerosOnly)
{
    ZtHarlixPitchShift shift;
    ZtHarlixHWPatch image;
    FillWithMarker(image, kMarker);
    shift.WriteToPatch(image);
    EXPECT_EQ(image.GetBlockMask(), 0x883u);
    for (size_t w = 2; w < ZtHarlixHWPatch::kNumWords; ++w) {
        // In a new block only the delay words 686–691 read 1, because a zero delay is raised to
        // the one-sample floor while every other pitch-shift word stays 0.
        const uint32_t expected = (w >= 686 && w <= 691) ? 1u : 0u;
        EXPECT_EQ(image.Word(w), IsPitchShiftWord(w) ? expected : kMarker) << "word " << w;
    }
}

TEST(ZtHarlixPitchShiftTest, ShiftIsAFractionOfAnOctaveClampedToOne)
{
    const struct {
        float tune;
        uint32_t word;
    } cases[] = {
        {12.0f, 0x7FFFFF},
        {24.0f, 0x7FFFFF},  // two octaves up: clamped to one
        {-7.0f, Fix(-7.0 / 12.0)},
        {-12.0f, 0x800002},
        {-36.0f, 0x800002},
        {6.0f, 0x400000},
        {0.0f, 0},
        {kNaN, 0},
        {std::numeric_limits<float>::infinity(), 0x7FFFFF},
    };
    // Each case gives all six voices the same tune, which is divided by 12 to give octaves: 6
    // semitones is 0.5, written as 0x400000, anything past ±1 clamps to 0x7FFFFF or 0x800002, and
    // NaN writes 0.
    for (const auto& c : cases) {
        ZtHarlixPitchShift shift;
        for (unsigned v = 0; v < 6; ++v) {
            shift.SetVoice(v, c.tune, 1.0f, 0.5f);
        }
        ZtHarlixHWPatch image;
        shift.WriteToPatch(image);
        for (unsigned v = 0; v < 6; ++v) {
            EXPECT_EQ(image.Word(680 + v), c.word) << c.tune << " semitones, voice " << v;
        }
    }
}

TEST(ZtHarlixPitchShiftTest, DelayIsWholeSamplesWithAOneSampleFloor)
{
    const struct {
        float ms;
        uint32_t word;
    } cases[] = {
        {0.0f, 1},
        {1.0f, 39},     // 39.0625
        {0.02f, 1},     // 0.78: under one sample
        {10.0f, 390},   // 390.625
        {25.6f, 1000},  // 1000.000...
        // A negative delay is written unchanged, as its 32-bit pattern.
        {-1.0f, static_cast<uint32_t>(-39)},
        {kNaN, 1},
    };
    // The delay is ms times 39.0625 samples, truncated: 10 ms gives 390.625, written as 390, and
    // any result under one sample, including 0 ms and NaN, becomes 1.
    for (const auto& c : cases) {
        ZtHarlixPitchShift shift;
        shift.SetVoice(3, 2.0f, c.ms, 0.5f);
        ZtHarlixHWPatch image;
        shift.WriteToPatch(image);
        // Voice 3's delay sits at 686 + 3.
        EXPECT_EQ(image.Word(689), c.word) << c.ms << " ms";
    }
}

TEST(ZtHarlixPitchShiftTest, MixSplitsTheLevelBetweenStringAndVoice)
{
    const struct {
        float level, mix;
        uint32_t direct, shifted;  // words 752 + v, 758 + v
    } cases[] = {
        {1.0f, 0.25f, Fix(0.75), Fix(0.25)},
        {1.0f, 0.0f, 0x7FFFFF, 0},
        {1.0f, 1.0f, 0, 0x7FFFFF},
        {0.5f, 0.5f, 0x200000, 0x200000},
        {2.0f, 0.25f, 0x7FFFFF, 0x400000},
        {1.0f, 1.5f, 0xC00001, 0x7FFFFF},  // beyond 1 the string is inverted
        {0.0f, 0.3f, 0, 0},
        {kNaN, 0.5f, 0, 0},
    };
    // The direct gain is level × (1 − mix) and the shifted gain is level × mix, each saturating on
    // its own: level 2 with mix 0.25 gives 1.5, clamped to 0x7FFFFF, and 0.5, written as 0x400000.
    for (const auto& c : cases) {
        ZtHarlixPitchShift shift;
        for (unsigned v = 0; v < 6; ++v) {
            shift.SetVoice(v, 12.0f, 0.0f, c.mix);
            shift.SetLevel(v, c.level);
        }
        ZtHarlixHWPatch image;
        shift.WriteToPatch(image);
        for (unsigned v = 0; v < 6; ++v) {
            EXPECT_EQ(image.Word(752 + v), c.direct) << c.level << "/" << c.mix;
            EXPECT_EQ(image.Word(758 + v), c.shifted) << c.level << "/" << c.mix;
        }
    }
}

TEST(ZtHarlixPitchShiftTest, VoiceWithoutDelayKeepsTheDelayAndIndexSixIsIgnored)
{
    ZtHarlixPitchShift shift;
    shift.SetVoice(1, 5.0f, 10.0f, 0.25f);
    // SetVoiceNoDelay replaces the tune and the mix but keeps the 10 ms delay from SetVoice, so
    // word 687 still holds 390, and the −12 tune gives 0x800002.
    shift.SetVoiceNoDelay(1, -12.0f, 0.75f);
    shift.SetLevel(1, 1.0f);
    // Index 6 is rejected by all three setters, so voices 0 and 2–5 keep their new-block words, as
    // the loop below checks.
    shift.SetVoice(6, 12.0f, 10.0f, 1.0f);
    shift.SetVoiceNoDelay(6, 12.0f, 1.0f);
    shift.SetLevel(6, 1.0f);
    ZtHarlixHWPatch image;
    shift.WriteToPatch(image);
    EXPECT_EQ(image.Word(681), 0x800002u);
    EXPECT_EQ(image.Word(687), 390u);
    EXPECT_EQ(image.Word(753), Fix(0.25));
    EXPECT_EQ(image.Word(759), Fix(0.75));
    for (unsigned v : {0u, 2u, 3u, 4u, 5u}) {
        EXPECT_EQ(image.Word(680 + v), 0u) << v;
        EXPECT_EQ(image.Word(686 + v), 1u) << v;
        EXPECT_EQ(image.Word(752 + v), 0u) << v;
        EXPECT_EQ(image.Word(758 + v), 0u) << v;
    }
}

// The disabled block's words are the configured ones (that it clears its
// bit and writes what it writes enabled is in ZtHarlixBlockDisableTest).
TEST(ZtHarlixPitchShiftTest, DisabledBlockWritesItsConfiguredWords)
{
    ZtHarlixPitchShift shift;
    shift.SetVoice(0, 7.0f, 3.0f, 0.4f);
    shift.SetLevel(0, 0.8f);
    shift.SetEnabled(false);
    ZtHarlixHWPatch off;
    shift.WriteToPatch(off);
    // Voice 0's 3 ms becomes 117.1875 samples, truncated to 117, even with the block disabled.
    EXPECT_EQ(off.Word(686), 117u);  // 117.1875
}

}  // namespace
