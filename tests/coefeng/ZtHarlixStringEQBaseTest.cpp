// ZtHarlixStringEQBase, through its two blocks: the state a new block
// starts in, what SetBand stores and designs, the index checks, the level
// and active-count clamps of SetStringLevel, Update after a new rate, and
// the software model (host only). The image words of each block are tested
// beside it.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "ZtHarlix12StringEQ.h"
#include "ZtHarlixStringEQ.h"

namespace {

// The rate every new block starts at, as the first test checks for both blocks. It is also the
// rate the expected designs are made at until a test calls SetSampleRate.
constexpr float kFs = 39062.5f;

// Compares with EXPECT_EQ, not a tolerance, so the stored floats must match exactly. Only the ten
// fields named here are checked.
void ExpectBandEq(const ZtHarlixStringEQBase::Band& got, const ZtHarlixStringEQBase::Band& want)
{
    EXPECT_EQ(got.type, want.type);
    EXPECT_EQ(got.freq, want.freq);
    EXPECT_EQ(got.Q, want.Q);
    EXPECT_EQ(got.gain, want.gain);
    EXPECT_EQ(got.mix, want.mix);
    EXPECT_EQ(got.a1, want.a1);
    EXPECT_EQ(got.a2, want.a2);
    EXPECT_EQ(got.b0, want.b0);
    EXPECT_EQ(got.b1, want.b1);
    EXPECT_EQ(got.b2, want.b2);
}

// Checks only the five coefficients. The tests pass DesignEqBand's output, so these exact
// comparisons hold only if the block designs with the same function and the same arguments.
void ExpectDesign(const ZtHarlixStringEQBase::Band& band, const ZtBiquad& want)
{
    EXPECT_EQ(band.a1, want.a1);
    EXPECT_EQ(band.a2, want.a2);
    EXPECT_EQ(band.b0, want.b0);
    EXPECT_EQ(band.b1, want.b1);
    EXPECT_EQ(band.b2, want.b2);
}

// Every band record of a block, string-major.
std::vector<ZtHarlixStringEQBase::Band> AllBands(const ZtHarlixStringEQBase& eq)
{
    // Copies the records, so a snapshot taken before a change is not affected by later SetBand
    // calls.
    std::vector<ZtHarlixStringEQBase::Band> bands;
    // Always walks six strings. The band count comes from the block, so the six-band block yields
    // 36 records and the two-band block yields 12.
    for (unsigned s = 0; s < 6; ++s) {
        for (unsigned b = 0; b < eq.GetNumBands(); ++b) {
            bands.push_back(*eq.GetBand(s, b));
        }
    }
    return bands;
}

TEST(ZtHarlixStringEQBaseTest, NewBlocksHoldFlatOffBandsAndNoLevel)
{
    ZtHarlixStringEQ six;
    ZtHarlix12StringEQ two;
    EXPECT_EQ(six.GetNumBands(), 6u);
    EXPECT_EQ(two.GetNumBands(), 2u);
    for (const ZtHarlixStringEQBase* eq :
         {static_cast<const ZtHarlixStringEQBase*>(&six), static_cast<const ZtHarlixStringEQBase*>(&two)}) {
        EXPECT_FALSE(eq->IsEnabled());
        EXPECT_EQ(eq->GetSampleRate(), kFs);
        for (unsigned s = 0; s < 6; ++s) {
            EXPECT_EQ(eq->GetStringLevel(s), 0.0f);
            EXPECT_EQ(eq->GetActiveBands(s), 0u);
            for (unsigned b = 0; b < eq->GetNumBands(); ++b) {
                // Brace-initialised in Band's declaration order. Only the fields ExpectBandEq
                // names are compared.
                ExpectBandEq(*eq->GetBand(s, b), {0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0});
            }
        }
        // The lookup knows the block's shape.
        EXPECT_EQ(eq->GetBand(6, 0), nullptr);
        // A band index equal to GetNumBands is one past the last: 6 on the six-band block and 2 on
        // the two-band block.
        EXPECT_EQ(eq->GetBand(0, eq->GetNumBands()), nullptr);
        // The last valid pair must still resolve, so the bound is exact and not one short.
        EXPECT_NE(eq->GetBand(5, eq->GetNumBands() - 1), nullptr);
    }
}

TEST(ZtHarlixStringEQBaseTest, SetBandStoresWhatItIsGivenAndDesignsIt)
{
    const struct {
        int type;
        float freq, Q, gain, mix;
        // Types 4 and 5 are designed with 0.707 whatever Q is given (3.0 and 0.2 here). Every
        // other type, including 0 and the unknown 9, is designed with its own Q.
        float designQ;  // the high- and low-pass are designed with 0.707
    } cases[] = {
        {1, 1000.0f, 2.0f, 6.0f, 1.0f, 2.0f}, {1, 250.0f, 0.7f, -9.0f, 0.5f, 0.7f},
        {2, 3000.0f, 1.0f, 4.0f, 1.0f, 1.0f}, {3, 150.0f, 1.0f, -4.0f, 0.8f, 1.0f},
        {4, 80.0f, 3.0f, 0.0f, 1.0f, 0.707f}, {5, 6000.0f, 0.2f, 0.0f, 1.0f, 0.707f},
        {0, 500.0f, 1.0f, 12.0f, 0.3f, 1.0f}, {9, 500.0f, 1.0f, 12.0f, 1.0f, 1.0f},
    };
    for (const auto& c : cases) {
        ZtHarlixStringEQ eq;
        // String 3, band 5 is the last band of a string on the six-band block.
        eq.SetBand(3, 5, c.type, c.freq, c.Q, c.gain, c.mix);
        const ZtHarlixStringEQBase::Band& band = *eq.GetBand(3, 5);
        EXPECT_EQ(band.type, c.type);
        EXPECT_EQ(band.freq, c.freq);
        EXPECT_EQ(band.Q, c.Q);  // the given Q, whatever the design used
        EXPECT_EQ(band.gain, c.gain);
        EXPECT_EQ(band.mix, c.mix);
        // The expected design uses designQ, not c.Q, while the stored Q above is still c.Q.
        ExpectDesign(band, DesignEqBand(c.type, c.freq, c.designQ, c.gain, c.mix, kFs));
    }
}

TEST(ZtHarlixStringEQBaseTest, SetBandOutsideTheBlockChangesNothing)
{
    ZtHarlixStringEQ six;
    ZtHarlix12StringEQ two;
    for (ZtHarlixStringEQBase* eq :
         {static_cast<ZtHarlixStringEQBase*>(&six), static_cast<ZtHarlixStringEQBase*>(&two)}) {
        const auto before = AllBands(*eq);
        eq->SetBand(6, 0, 1, 1000.0f, 1.0f, 6.0f, 1.0f);
        eq->SetBand(0, eq->GetNumBands(), 1, 1000.0f, 1.0f, 6.0f, 1.0f);
        // The largest unsigned indices must be rejected too, not only the first index past the
        // end.
        eq->SetBand(0xFFFFFFFFu, 0xFFFFFFFFu, 1, 1000.0f, 1.0f, 6.0f, 1.0f);
        const auto after = AllBands(*eq);
        for (size_t i = 0; i < before.size(); ++i) {
            ExpectBandEq(after[i], before[i]);
        }
    }
}

TEST(ZtHarlixStringEQBaseTest, StringLevelAndActiveCountAreClamped)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        unsigned n;
        float level;
        unsigned activeSix, activeTwo;
        float stored;
    } cases[] = {
        {6, 1.5f, 6, 2, 1.0f}, {6, -0.2f, 6, 2, 0.0f},
        {2, 0.5f, 2, 2, 0.5f}, {1, 1.0f, 1, 1, 1.0f},
        {0, 0.0f, 0, 0, 0.0f}, {9, 0.75f, 6, 2, 0.75f},
        {6, nan, 6, 2, 0.0f},  {0xFFFFFFFFu, std::numeric_limits<float>::infinity(), 6, 2, 1.0f},
    };
    for (const auto& c : cases) {
        ZtHarlixStringEQ six;
        ZtHarlix12StringEQ two;
        six.SetStringLevel(4, c.n, c.level);
        two.SetStringLevel(4, c.n, c.level);
        EXPECT_EQ(six.GetActiveBands(4), c.activeSix) << "n " << c.n;
        EXPECT_EQ(two.GetActiveBands(4), c.activeTwo) << "n " << c.n;
        EXPECT_EQ(six.GetStringLevel(4), c.stored) << "level " << c.level;
        EXPECT_EQ(two.GetStringLevel(4), c.stored) << "level " << c.level;
    }

    // String 6 is past the last: nothing changes.
    ZtHarlixStringEQ eq;
    // String 6 is one past the last string.
    eq.SetStringLevel(6, 6, 1.0f);
    eq.SetStringLevel(0xFFFFFFFFu, 6, 1.0f);
    for (unsigned s = 0; s < 6; ++s) {
        EXPECT_EQ(eq.GetStringLevel(s), 0.0f);
        EXPECT_EQ(eq.GetActiveBands(s), 0u);
    }
}

TEST(ZtHarlixStringEQBaseTest, UpdateRedesignsEveryBandAtTheNewRate)
{
    ZtHarlixStringEQ eq;
    eq.SetBand(0, 0, 1, 1000.0f, 2.0f, 6.0f, 1.0f);
    eq.SetBand(5, 5, 4, 90.0f, 1.0f, 0.0f, 0.5f);
    eq.SetStringLevel(2, 6, 0.4f);
    // Changing the rate must redesign every band from its stored parameters.
    eq.SetSampleRate(48000.0f);
    ExpectDesign(*eq.GetBand(0, 0), DesignEqBand(1, 1000.0f, 2.0f, 6.0f, 1.0f, 48000.0f));
    // The high-pass keeps its 0.707 design Q after the redesign, not the stored Q of 1.
    ExpectDesign(*eq.GetBand(5, 5), DesignEqBand(4, 90.0f, 0.707f, 0.0f, 0.5f, 48000.0f));
    // An untouched band stays the unit biquad at any rate.
    ExpectDesign(*eq.GetBand(3, 3), kZtUnitBiquad);
    EXPECT_EQ(eq.GetStringLevel(2), 0.4f);
    // The level and active count are not touched by a rate change.
    EXPECT_EQ(eq.GetActiveBands(2), 6u);
}

// Runs n samples of value x through every string of eq; returns the last
// output of each string.
std::vector<float> RunConstant(ZtHarlixStringEQBase& eq, float x, unsigned n)
{
    std::vector<float> in(n, x);
    std::vector<std::vector<float>> out(6, std::vector<float>(n, 0.0f));
    // Every string reads the same input buffer, so the strings differ only by their own bands and
    // counts.
    const float* ins[6];
    float* outs[6];
    for (unsigned s = 0; s < 6; ++s) {
        ins[s] = in.data();
        outs[s] = out[s].data();
    }
    eq.Process(ins, outs, n);
    std::vector<float> last;
    for (unsigned s = 0; s < 6; ++s) {
        // Reads index n - 1, so n must be at least 1.
        last.push_back(out[s][n - 1]);
    }
    return last;
}

TEST(ZtHarlixStringEQBaseTest, ModelRunsOnlyTheActiveBandsAndIgnoresTheLevel)
{
    // A +6 dB low shelf lifts DC by 10^(6/20) on the strings where it is
    // active; the level (0 here) is not applied by the model.
    ZtHarlixStringEQ eq;
    for (unsigned s = 0; s < 6; ++s) {
        // Band 0 of every string gets the same shelf. Only each string's active count decides
        // whether the shelf runs.
        eq.SetBand(s, 0, 3, 200.0f, 1.0f, 6.0f, 1.0f);
    }
    eq.SetStringLevel(1, 1, 0.0f);
    // With six active bands, string 2 also runs bands 1 to 5. These are flat off bands and must
    // pass the signal unchanged, so its output matches string 1's.
    eq.SetStringLevel(2, 6, 0.0f);
    // 20000 samples lets the shelf settle, so the last output is the steady DC gain.
    const std::vector<float> last = RunConstant(eq, 0.25f, 20000);
    // 0.25 × 10^0.3 ≈ 0.499.
    const float lifted = 0.25f * std::pow(10.0f, 6.0f / 20.0f);
    EXPECT_FLOAT_EQ(last[0], 0.25f);  // no active band: passes unchanged
    EXPECT_NEAR(last[1], lifted, 1e-4f);
    EXPECT_NEAR(last[2], lifted, 1e-4f);
    EXPECT_FLOAT_EQ(last[3], 0.25f);

    // Reset clears every band's state: the next run starts afresh.
    eq.Reset();
    const std::vector<float> first = RunConstant(eq, 0.25f, 1);
    // A block configured the same way but never run is the reference for "afresh".
    ZtHarlixStringEQ fresh;
    for (unsigned s = 0; s < 6; ++s) {
        fresh.SetBand(s, 0, 3, 200.0f, 1.0f, 6.0f, 1.0f);
    }
    fresh.SetStringLevel(1, 1, 0.0f);
    fresh.SetStringLevel(2, 6, 0.0f);
    // The vectors are compared exactly, so Reset must leave the filter state exactly as a new
    // block has it.
    EXPECT_EQ(first, RunConstant(fresh, 0.25f, 1));
}

}  // namespace
