// ZtHarlixGlobalDecay: the words of a new block, of each string's hold-off,
// decay and negated floor, the index check, degenerate times, and the rate
// re-deriving the coefficients (host only).

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "BlockWordOracle.h"
#include "ZtHarlixGlobalDecay.h"

namespace {

using namespace blockoracle;

// The marker is written into every word first, so any word still holding it after WriteToPatch is
// one the block left alone.
constexpr uint32_t kMarker = 0x777777;

// This is the oracle coefficient exp(-1 / (seconds · fs)), the per-sample factor of an envelope
// that falls to 1/e in the given time; the sample rate defaults to the oracle's kFs.
uint32_t TimeWord(double seconds, double fs = kFs)
{
    return Fix(std::exp(-1.0 / (seconds * fs)));
}

TEST(ZtHarlixGlobalDecayTest, NewBlockWritesZeros)
{
    ZtHarlixGlobalDecay decay;
    ZtHarlixHWPatch image;
    FillWithMarker(image, kMarker);
    decay.WriteToPatch(image);
    // Only the always-on bits 0x883 read back, so a new block does not set an enable bit of its
    // own.
    EXPECT_EQ(image.GetBlockMask(), 0x883u);
    for (size_t w = 2; w < ZtHarlixHWPatch::kNumWords; ++w) {
        // The block owns three runs of six words: hold-off in 330–335, decay in 336–341 and floor
        // in 342–347.
        EXPECT_EQ(image.Word(w), (w >= 330 && w <= 347) ? 0u : kMarker) << "word " << w;
    }
}

TEST(ZtHarlixGlobalDecayTest, StringWordsFollowTimesAndNegatedFloor)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Each case gives all six strings the same three inputs, so every string must produce the same
    // three expected words.
    const struct {
        float holdOff, decay, minimum;
        uint32_t holdOffWord, decayWord, minimumWord;
    } cases[] = {
        // A floor of 0.25 is written as fix(-0.25).
        {0.1f, 1.0f, 0.25f, TimeWord(0.1), TimeWord(1.0), 0xE00001},
        // A hold-off of 0 has coefficient 0.
        {0.0f, 3.0f, 0.0f, 0, TimeWord(3.0), 0},
        {2e-3f, 0.0f, -0.5f, TimeWord(2e-3), 0, 0x400000},
        // Beyond [-1, 1] the fraction clamps.
        {1.0f, 1.0f, 2.0f, TimeWord(1.0), TimeWord(1.0), 0x800002},
        {-1.0f, 1.0f, -3.0f, 0x7FFFFF, TimeWord(1.0), 0x7FFFFF},
        // NaN never reaches a word.
        {nan, nan, nan, 0, 0, 0},
    };
    for (const auto& c : cases) {
        ZtHarlixGlobalDecay decay;
        for (unsigned s = 0; s < 6; ++s) {
            decay.SetString(s, c.holdOff, c.decay, c.minimum);
        }
        ZtHarlixHWPatch image;
        decay.WriteToPatch(image);
        for (unsigned s = 0; s < 6; ++s) {
            // Time words are allowed one step of difference from the oracle's rounding of exp; the
            // floor is a plain fix of the negated value and is compared exactly.
            EXPECT_TRUE(WithinOneStep(image.Word(330 + s), c.holdOffWord))
                << c.holdOff << std::hex << " " << image.Word(330 + s);
            EXPECT_TRUE(WithinOneStep(image.Word(336 + s), c.decayWord))
                << c.decay << std::hex << " " << image.Word(336 + s);
            EXPECT_EQ(image.Word(342 + s), c.minimumWord) << c.minimum;
        }
    }
}

TEST(ZtHarlixGlobalDecayTest, EachStringKeepsItsOwnWordsAndIndexSixIsIgnored)
{
    ZtHarlixGlobalDecay decay;
    // Only index 2 is in range; 6 and 0xFFFFFFFF fall outside the six strings and must leave every
    // word zero.
    decay.SetString(2, 0.5f, 2.0f, 0.5f);
    decay.SetString(6, 0.5f, 2.0f, 0.5f);
    decay.SetString(0xFFFFFFFFu, 0.5f, 2.0f, 0.5f);
    ZtHarlixHWPatch image;
    decay.WriteToPatch(image);
    for (unsigned s = 0; s < 6; ++s) {
        const bool set = s == 2;
        // Only nonzero is checked for the times; the floor of 0.5 is stored negated as 0xC00001.
        EXPECT_EQ(image.Word(330 + s) != 0u, set) << s;
        EXPECT_EQ(image.Word(336 + s) != 0u, set) << s;
        EXPECT_EQ(image.Word(342 + s), set ? 0xC00001u : 0u) << s;
    }
}

TEST(ZtHarlixGlobalDecayTest, SampleRateRederivesTheCoefficients)
{
    ZtHarlixGlobalDecay decay;
    decay.SetString(4, 0.02f, 0.7f, 0.3f);
    // The times are set before the rate changes, so the words at 48 kHz show that the stored
    // seconds are turned into coefficients again.
    decay.SetSampleRate(48000.0f);
    ZtHarlixHWPatch image;
    decay.WriteToPatch(image);
    EXPECT_TRUE(WithinOneStep(image.Word(334), TimeWord(0.02f, 48000.0)));
    EXPECT_TRUE(WithinOneStep(image.Word(340), TimeWord(0.7f, 48000.0)));
    EXPECT_EQ(image.Word(346), Fix(-0.3f));
    EXPECT_EQ(image.Word(330), 0u);  // string 0 still all zero
}

}  // namespace
