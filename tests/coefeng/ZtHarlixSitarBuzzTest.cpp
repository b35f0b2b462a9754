// ZtHarlixSitarBuzz: the five words of each string against values computed
// here in double, the sweep's meaning (an angular step per sample), Q = 0
// and other degenerate values giving defined words, the index check, and a
// disabled block still writing (host only).

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "BlockWordOracle.h"
#include "ZtHarlixSitarBuzz.h"

namespace {

using namespace blockoracle;

constexpr uint32_t kMarker = 0x2D2D2D;
constexpr double kTwoPi = 6.283185307179586;
const float kNaN = std::numeric_limits<float>::quiet_NaN();

struct BuzzCase {
    float decay, start, stop, Q, mix;
    uint32_t words[5];  // 556 + s, 562 + s, 568 + s, 574 + s, 580 + s
};

BuzzCase Expected(float decay, float start, float stop, float Q, float mix)
{
    BuzzCase c{decay, start, stop, Q, mix, {}};
    c.words[0] = Fix(std::exp(-1.0 / (kFs * decay)));
    c.words[1] = Fix((static_cast<double>(start) - stop) * kTwoPi / kFs);
    c.words[2] = Fix(static_cast<double>(stop) * kTwoPi / kFs);
    c.words[3] = Fix(0.5 / Q);
    c.words[4] = Fix(mix);
    return c;
}

void ExpectString(const ZtHarlixHWPatch& image, unsigned s, const BuzzCase& c)
{
    for (unsigned k = 0; k < 5; ++k) {
        const uint32_t got = image.Word(556 + 6 * k + s);
        // The decay goes through exp; the rest is arithmetic and exact.
        const bool ok = k == 0 ? WithinOneStep(got, c.words[k]) : got == c.words[k];
        EXPECT_TRUE(ok) << "string " << s << ", value " << k << ": " << std::hex << got << " vs " << c.words[k];
    }
}

TEST(ZtHarlixSitarBuzzTest, NewBlockWritesZerosInItsWordsOnly)
{
    ZtHarlixSitarBuzz buzz;
    ZtHarlixHWPatch image;
    FillWithMarker(image, kMarker);
    buzz.WriteToPatch(image);
    EXPECT_EQ(image.GetBlockMask(), 0x883u);
    for (size_t w = 2; w < ZtHarlixHWPatch::kNumWords; ++w) {
        // Q = 0 is written as the limit of 0.5 / Q.
        const uint32_t expected = (w >= 574 && w <= 579) ? 0x7FFFFF : 0u;
        EXPECT_EQ(image.Word(w), (w >= 556 && w <= 585) ? expected : kMarker) << "word " << w;
    }
}

TEST(ZtHarlixSitarBuzzTest, StringWordsFollowTheBuzz)
{
    const BuzzCase cases[6] = {
        Expected(0.5f, 3000.0f, 800.0f, 2.0f, 0.4f),
        Expected(0.05f, 500.0f, 500.0f, 0.7f, 1.0f),   // start = stop: no sweep
        Expected(2.0f, 200.0f, 4000.0f, 10.0f, 0.0f),  // upward sweep: negative span
        Expected(1e-4f, 6000.0f, 0.0f, 0.5f, -0.5f),
        Expected(0.25f, 12000.0f, 100.0f, 0.25f, 2.0f),  // 0.5 / Q = 2 saturates
        Expected(1.0f, 1000.0f, 250.0f, 1.0f, 0.25f),
    };
    ZtHarlixSitarBuzz buzz;
    for (unsigned s = 0; s < 6; ++s) {
        const BuzzCase& c = cases[s];
        buzz.SetString(s, c.decay, c.start, c.stop, c.Q, c.mix);
    }
    ZtHarlixHWPatch image;
    buzz.WriteToPatch(image);
    for (unsigned s = 0; s < 6; ++s) {
        ExpectString(image, s, cases[s]);
    }
    EXPECT_EQ(image.Word(563), 0u);  // start = stop

    // The words are angular steps per sample: stop × 2π / fs is the phase
    // a stop-frequency sine advances each sample.
    EXPECT_NEAR(Unfix(image.Word(568)) * kFs / kTwoPi, 800.0, 0.01);
    EXPECT_NEAR(Unfix(image.Word(562)) * kFs / kTwoPi, 2200.0, 0.01);
}

TEST(ZtHarlixSitarBuzzTest, DegenerateValuesGiveDefinedWords)
{
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        const char* what;
        float decay, start, stop, Q;
        uint32_t words[4];
    } cases[] = {
        {"Q 0 and decay 0",
         0.0f,
         100.0f,
         50.0f,
         0.0f,
         {0, Fix(50.0 * kTwoPi / kFs), Fix(50.0 * kTwoPi / kFs), 0x7FFFFF}},
        {"Q -0", 1.0f, 0.0f, 0.0f, -0.0f, {Fix(std::exp(-1.0 / kFs)), 0, 0, 0x800002}},
        {"NaN everywhere", kNaN, kNaN, kNaN, kNaN, {0, 0, 0, 0}},
        {"infinite", inf, inf, inf, inf, {0x7FFFFF, 0, 0x7FFFFF, 0}},
        {"negative decay", -1.0f, 0.0f, 0.0f, 1.0f, {0x7FFFFF, 0, 0, 0x400000}},
    };
    for (const auto& c : cases) {
        ZtHarlixSitarBuzz buzz;
        buzz.SetString(2, c.decay, c.start, c.stop, c.Q, 0.5f);
        ZtHarlixHWPatch image;
        buzz.WriteToPatch(image);
        for (unsigned k = 0; k < 4; ++k) {
            EXPECT_TRUE(WithinOneStep(image.Word(558 + 6 * k), c.words[k]))
                << c.what << ", value " << k << ": " << std::hex << image.Word(558 + 6 * k);
        }
    }
}

TEST(ZtHarlixSitarBuzzTest, StringSixAndBeyondChangeNothing)
{
    ZtHarlixSitarBuzz buzz;
    buzz.SetString(6, 1.0f, 100.0f, 50.0f, 1.0f, 1.0f);
    buzz.SetString(0xFFFFFFFFu, 1.0f, 100.0f, 50.0f, 1.0f, 1.0f);
    ZtHarlixHWPatch image;
    buzz.WriteToPatch(image);
    const BuzzCase zero = Expected(0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
    for (unsigned s = 0; s < 6; ++s) {
        ExpectString(image, s, zero);
    }
}

// The disabled block's words are the configured ones (that it clears its
// bit and writes what it writes enabled is in ZtHarlixBlockDisableTest).
TEST(ZtHarlixSitarBuzzTest, DisabledBlockWritesItsConfiguredWords)
{
    ZtHarlixSitarBuzz buzz;
    buzz.SetString(4, 0.3f, 2500.0f, 700.0f, 3.0f, 0.6f);
    buzz.SetEnabled(false);
    ZtHarlixHWPatch off;
    buzz.WriteToPatch(off);
    ExpectString(off, 4, Expected(0.3f, 2500.0f, 700.0f, 3.0f, 0.6f));
}

}  // namespace
