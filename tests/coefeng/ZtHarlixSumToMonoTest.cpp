// ZtHarlixSumToMono: full-scale levels of a new block, the level words, the
// index check, and bit 0x80 staying set whatever the block's flag (host
// only).

#include <gtest/gtest.h>

#include <limits>

#include "BlockWordOracle.h"
#include "ZtHarlixSumToMono.h"

namespace {

using namespace blockoracle;

constexpr uint32_t kMarker = 0x4B4B4B;

TEST(ZtHarlixSumToMonoTest, NewBlockWritesFullLevelsAndOnlyThem)
{
    ZtHarlixSumToMono sum;
    ZtHarlixHWPatch image;
    FillWithMarker(image, kMarker);
    sum.WriteToPatch(image);
    for (size_t w = 2; w < ZtHarlixHWPatch::kNumWords; ++w) {
        EXPECT_EQ(image.Word(w), (w >= 540 && w <= 545) ? 0x7FFFFFu : kMarker) << "word " << w;
    }
}

TEST(ZtHarlixSumToMonoTest, LevelsAreWrittenPerString)
{
    const float levels[6] = {0.0f, 0.5f, -0.5f, 1.5f, std::numeric_limits<float>::quiet_NaN(), 0.25f};
    const uint32_t words[6] = {0, 0x400000, 0xC00001, 0x7FFFFF, 0, 0x200000};
    ZtHarlixSumToMono sum;
    for (unsigned s = 0; s < 6; ++s) {
        sum.SetStringLevel(s, levels[s]);
    }
    sum.SetStringLevel(6, 0.0f);  // past the last string: nothing
    sum.SetStringLevel(0xFFFFFFFFu, 0.0f);
    ZtHarlixHWPatch image;
    sum.WriteToPatch(image);
    for (unsigned s = 0; s < 6; ++s) {
        EXPECT_EQ(image.Word(540 + s), words[s]) << "string " << s;
    }
}

TEST(ZtHarlixSumToMonoTest, BlockIsAlwaysOnWhateverItsFlag)
{
    // The engine never enables this block; every mask operation keeps 0x80.
    ZtHarlixSumToMono sum;
    EXPECT_FALSE(sum.IsEnabled());
    ZtHarlixHWPatch image;
    image.SetBlockEnabled(0x80, false);
    sum.WriteToPatch(image);
    EXPECT_EQ(image.GetBlockMask() & 0x80u, 0x80u);
    ZtHarlixHWPatch enabled;
    sum.SetEnabled(true);
    sum.WriteToPatch(enabled);
    EXPECT_EQ(enabled.GetBlockMask(), 0x883u);
    for (size_t w = 540; w <= 545; ++w) {
        EXPECT_EQ(enabled.Word(w), image.Word(w));
    }
}

}  // namespace
