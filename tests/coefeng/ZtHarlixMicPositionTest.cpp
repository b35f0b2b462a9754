// ZtHarlixMicPosition: the three tables and the position scaling, the index
// checks, the block writing only its own words, and written over a pickup
// position block replacing exactly the scale, coil count and poles while
// the apertures and coil gains stay (host only).

#include <gtest/gtest.h>

#include <limits>

#include "BlockWordOracle.h"
#include "ZtHarlixMicPosition.h"
#include "ZtHarlixPickupPosition.h"

namespace {

using namespace blockoracle;

constexpr uint32_t kMarker = 0x484848;
const float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(ZtHarlixMicPositionTest, NewBlockWritesZerosInWordsTwoToTwentyEightOnly)
{
    ZtHarlixMicPosition mic;
    ZtHarlixHWPatch image;
    FillWithMarker(image, kMarker);
    mic.WriteToPatch(image);
    EXPECT_EQ(image.GetBlockMask(), 0x883u);
    for (size_t w = 2; w < ZtHarlixHWPatch::kNumWords; ++w) {
        EXPECT_EQ(image.Word(w), w <= 28 ? 0u : kMarker) << "word " << w;
    }
}

TEST(ZtHarlixMicPositionTest, PositionsAreScaledByTwentyFive)
{
    const struct {
        float position;
        uint32_t word;
    } cases[] = {
        {12.5f, 0x400000},  {25.0f, 0x7FFFFF},   {30.0f, 0x7FFFFF},
        {-12.5f, 0xC00001}, {2.5f, Fix(0.1)},    {0.0f, 0},
        {kNaN, 0},          {-100.0f, 0x800002}, {std::numeric_limits<float>::infinity(), 0x7FFFFF},
    };
    ZtHarlixMicPosition mic;
    for (unsigned i = 0; i < 9; ++i) {
        mic.SetMicPosition(i, cases[i].position);
    }
    ZtHarlixHWPatch image;
    mic.WriteToPatch(image);
    for (unsigned i = 0; i < 9; ++i) {
        EXPECT_EQ(image.Word(11 + i), cases[i].word) << cases[i].position;
    }
    // Update re-derives the same scaled table.
    mic.Update();
    ZtHarlixHWPatch again;
    mic.WriteToPatch(again);
    for (unsigned i = 0; i < 9; ++i) {
        EXPECT_EQ(again.Word(11 + i), image.Word(11 + i)) << i;
    }
}

TEST(ZtHarlixMicPositionTest, TablesLandInTheirWordsAndIndexNineIsIgnored)
{
    ZtHarlixMicPosition mic;
    for (unsigned i = 0; i < 9; ++i) {
        mic.SetNotchDepth(i, 0.1f * i);
        mic.SetMicPosition(i, 1.0f + i);
        mic.SetRandomLevel(i, -0.05f * i);
    }
    for (unsigned i : {9u, 0xFFFFFFFFu}) {
        mic.SetNotchDepth(i, 1.0f);
        mic.SetMicPosition(i, 1.0f);
        mic.SetRandomLevel(i, 1.0f);
    }
    ZtHarlixHWPatch image;
    FillWithMarker(image, kMarker);
    mic.WriteToPatch(image);
    for (unsigned i = 0; i < 9; ++i) {
        EXPECT_EQ(image.Word(2 + i), Fix(0.1f * i)) << i;
        EXPECT_EQ(image.Word(11 + i), Fix(static_cast<float>((1.0f + i) / 25.0))) << i;
        EXPECT_EQ(image.Word(20 + i), Fix(-0.05f * i)) << i;
    }
    EXPECT_EQ(image.Word(29), kMarker);
}

TEST(ZtHarlixMicPositionTest, WrittenOverPickupPositionItReplacesOnlyWordsTwoToTwentyEight)
{
    ZtHarlixPickupPosition position;
    position.SetEnabled(true);
    position.SetNumCoils(2);
    position.SetCoilGain(0, 6.0f);
    for (unsigned s = 0; s < 6; ++s) {
        position.SetAperture(s, 3 + s);
        position.SetPole(s, 0, 4.0f, false);
        position.SetPole(s, 1, 6.0f, true);
    }
    ZtHarlixMicPosition mic;
    mic.SetEnabled(true);
    for (unsigned i = 0; i < 9; ++i) {
        mic.SetNotchDepth(i, 0.5f);
        mic.SetMicPosition(i, 5.0f);
        mic.SetRandomLevel(i, 0.01f);
    }

    ZtHarlixHWPatch pickupOnly;
    FillWithMarker(pickupOnly, kMarker);
    position.WriteToPatch(pickupOnly);
    ZtHarlixHWPatch both = pickupOnly;
    mic.WriteToPatch(both);

    EXPECT_EQ(both.GetBlockMask(), 0x883u | 0x20u | 0x800000u);
    for (size_t w = 2; w < ZtHarlixHWPatch::kNumWords; ++w) {
        if (w <= 10) {
            EXPECT_EQ(both.Word(w), 0x400000u) << "word " << w;
        } else if (w <= 19) {
            EXPECT_EQ(both.Word(w), Fix(0.2)) << "word " << w;
        } else if (w <= 28) {
            EXPECT_EQ(both.Word(w), Fix(0.01f)) << "word " << w;
        } else {
            // Apertures (29-34) and coil gains (771-774) stay the pickup
            // position's, and nothing else moves.
            EXPECT_EQ(both.Word(w), pickupOnly.Word(w)) << "word " << w;
        }
    }
    EXPECT_EQ(both.Word(34), 8u);
    // Without the mic block (the engine skips it when disabled) words 2-28
    // keep the scale, coil count and poles.
    EXPECT_EQ(pickupOnly.Word(4), 2u);
    EXPECT_EQ(pickupOnly.Word(5), 0x800000u | Fix(6.0 / 25.0));
}

}  // namespace
