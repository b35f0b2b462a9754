// ZtHarlixBodyResonance: the words of a fresh block, of designed sections
// and shelving against an oracle computed here in double, the band-pass
// each section's words stand for, the count clamp, a disabled block still
// writing, degenerate inputs giving defined words, and the software model
// (host only).

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "BlockWordOracle.h"
#include "ZtHarlixBodyResonance.h"

namespace {

using namespace blockoracle;

constexpr size_t kMixWord = 156;
constexpr size_t kCountWord = 164;
constexpr size_t kFirstSectionWord = 165;
constexpr size_t kLastSectionWord = 200;
constexpr uint32_t kMarker = 0xABCDEF;

using SectionWords = ResonanceWords;

// The three words of one section, designed with the double π.
SectionWords ExpectedSection(double freq, double Q, double gainDb, double masterDb, double fs = kFs)
{
    return DesignedResonance(kDoublePi, freq, Q, gainDb, masterDb, fs);
}

SectionWords WrittenSection(const ZtHarlixHWPatch& image, unsigned i)
{
    return WrittenResonance(image, kFirstSectionWord + 3 * i);
}

// The shelving words 159, 160, 162, 163: treble mix, -pt, 1 - pr, -pr,
// halved, with the float -2π in the one-pole coefficients.
void ExpectShelving(const ZtHarlixHWPatch& image, double trebleFreq, double rolloffFreq, double trebleMix)
{
    const float pt = static_cast<float>(std::exp(-6.2831854820251465 * trebleFreq / kFs));
    const float pr = static_cast<float>(std::exp(-6.2831854820251465 * rolloffFreq / kFs));
    EXPECT_EQ(image.Word(159), FixScaled(trebleMix, 0.5f));
    EXPECT_TRUE(WithinOneStep(image.Word(160), FixScaled(-pt, 0.5f))) << std::hex << image.Word(160);
    EXPECT_TRUE(WithinOneStep(image.Word(162), FixScaled(1.0f - pr, 0.5f))) << std::hex << image.Word(162);
    EXPECT_TRUE(WithinOneStep(image.Word(163), FixScaled(-pr, 0.5f))) << std::hex << image.Word(163);
}

TEST(ZtHarlixBodyResonanceTest, FreshBlockWritesSilentSectionsAndDefaultShelving)
{
    ZtHarlixBodyResonance body;
    ZtHarlixHWPatch image;
    FillWithMarker(image, kMarker);
    body.WriteToPatch(image);

    EXPECT_EQ(image.GetBlockMask(), 0x883u);  // disabled: bit 0x200 clear
    EXPECT_EQ(image.Word(kCountWord), 0u);
    for (size_t w = kFirstSectionWord; w <= kLastSectionWord; ++w) {
        EXPECT_EQ(image.Word(w), 0u) << "word " << w;
    }
    EXPECT_EQ(image.Word(159), 0u);              // treble mix 0
    EXPECT_EQ(image.Word(kMixWord), 0x7FFFFFu);  // body mix 1
    EXPECT_EQ(image.Word(157), 0x400000u);       // mid mix 0.5
    ExpectShelving(image, 7000.0, 10000.0, 0.0);

    // Words 158 and 161 lie inside the block's range but are never written,
    // and nothing outside 156-200 is touched.
    for (size_t w = 0; w < ZtHarlixHWPatch::kNumWords; ++w) {
        const bool own = w >= kMixWord && w <= kLastSectionWord && w != 158 && w != 161;
        if (!own && w != ZtHarlixHWPatch::kMaskWord) {
            EXPECT_EQ(image.Word(w), kMarker) << "word " << w;
        }
    }
}

TEST(ZtHarlixBodyResonanceTest, DefaultSectionsAreDesignedAt200HzMinus20Db)
{
    ZtHarlixBodyResonance body;
    body.SetNumSections(12);
    ZtHarlixHWPatch image;
    body.WriteToPatch(image);
    EXPECT_EQ(image.Word(kCountWord), 12u);
    for (unsigned i = 0; i < 12; ++i) {
        ExpectResonanceNear(WrittenSection(image, i), ExpectedSection(200, 1, -20, 0), "section " + std::to_string(i));
    }
}

struct SectionCase {
    float freq, Q, gain, master;
};

// The image of a block whose section index is designed as given, with
// count sections in use.
ZtHarlixHWPatch ImageWithSection(unsigned index, unsigned count, float freq, float Q, float gain, float master)
{
    ZtHarlixBodyResonance body;
    body.SetSection(index, freq, Q, gain);
    body.SetNumSections(count);
    body.SetMaster(master);
    ZtHarlixHWPatch image;
    body.WriteToPatch(image);
    return image;
}

const std::vector<SectionCase> kSectionCases = {
    {200.0f, 1.0f, -20.0f, 0.0f},  {1000.0f, 4.0f, 0.0f, 0.0f},      {95.5f, 10.0f, 6.0f, -6.0f},
    {2500.0f, 0.5f, -3.0f, 12.0f}, {12000.0f, 2.0f, -40.0f, -40.0f}, {40.0f, 30.0f, 0.0f, 0.0f},
};

TEST(ZtHarlixBodyResonanceTest, SectionWordsFollowTheDesign)
{
    for (const SectionCase& c : kSectionCases) {
        const ZtHarlixHWPatch image = ImageWithSection(4, 5, c.freq, c.Q, c.gain, c.master);
        ExpectResonanceNear(WrittenSection(image, 4), ExpectedSection(c.freq, c.Q, c.gain, c.master),
                            "freq " + std::to_string(c.freq));
    }

    // Gain 0 dB and master 0 dB: b2 is -(K/Q)·n, written halved.
    ZtHarlixBodyResonance body;
    body.SetSection(0, 1000.0f, 4.0f, 0.0f);
    body.SetNumSections(1);
    ZtHarlixHWPatch image;
    body.WriteToPatch(image);
    const double K = std::tan(kDoublePi * 1000.0 / kFs);
    const double n = 1.0 / (1.0 + K / 4.0 + K * K);
    EXPECT_TRUE(WithinOneStep(image.Word(165), FixScaled(-(K / 4.0) * n, 0.5f)));
}

TEST(ZtHarlixBodyResonanceTest, SectionWordsStandForABandPassPeakingAtItsFrequency)
{
    for (const SectionCase& c : kSectionCases) {
        const ZtHarlixHWPatch image = ImageWithSection(0, 1, c.freq, c.Q, c.gain, c.master);
        const Section s = DecodeHalvedResonance(image, kFirstSectionWord);

        // Analogue band-pass G·(s/Q) / (s² + s/Q + 1) at Ω = tan(w/2) /
        // tan(w0/2); the bilinear transform maps it exactly, so the words
        // may differ from it only by their quantisation (a few steps of
        // 2^-22 in each coefficient, weighed by how close the poles are).
        const double peak = std::pow(10.0, (c.gain + c.master) / 20.0);
        const double w0 = Omega(c.freq);
        for (double ratio : {0.25, 0.7, 1.0, 1.4, 3.0}) {
            const double w = 2.0 * std::atan(std::tan(w0 / 2.0) * ratio);
            const std::complex<double> jW(0.0, ratio);
            const double expected = std::abs(peak * (jW / double(c.Q)) / (jW * jW + jW / double(c.Q) + 1.0));
            const double tolerance = 1e-6 * (1.0 + peak) / DenominatorMagnitude(s, w);
            EXPECT_NEAR(std::abs(Response(s, w)), expected, tolerance) << "freq " << c.freq << " ratio " << ratio;
        }
        EXPECT_EQ(std::abs(Response(s, 0.0)), 0.0);  // b0 = -b2: no DC
    }
}

TEST(ZtHarlixBodyResonanceTest, ShelvingWordsFollowTheOnePoleCoefficients)
{
    const struct {
        float treble, rolloff, mix;
    } cases[] = {{7000, 10000, 0}, {3000, 15000, 0.5f}, {500, 19000, 1}, {12000, 800, -0.25f}};
    for (const auto& c : cases) {
        ZtHarlixBodyResonance body;
        body.SetShelving(c.treble, c.rolloff, c.mix);
        ZtHarlixHWPatch image;
        body.WriteToPatch(image);
        ExpectShelving(image, c.treble, c.rolloff, c.mix);
    }
}

TEST(ZtHarlixBodyResonanceTest, MixesAreWrittenAtFullScale)
{
    ZtHarlixBodyResonance body;
    body.SetMixes(0.25f, -1.0f);
    ZtHarlixHWPatch image;
    body.WriteToPatch(image);
    EXPECT_EQ(image.Word(156), 0x200000u);
    EXPECT_EQ(image.Word(157), 0x800002u);
}

TEST(ZtHarlixBodyResonanceTest, CountIsClampedAndSectionsBeyondItAreSilent)
{
    ZtHarlixBodyResonance body;
    body.SetNumSections(13);
    EXPECT_EQ(body.GetNumSections(), 12u);
    body.SetNumSections(0xFFFFFFFFu);
    EXPECT_EQ(body.GetNumSections(), 12u);

    // Index 12 is past the last section: nothing changes.
    ZtHarlixHWPatch before;
    body.WriteToPatch(before);
    body.SetSection(12, 5000.0f, 3.0f, 6.0f);
    body.SetSection(0xFFFFFFFFu, 5000.0f, 3.0f, 6.0f);
    ZtHarlixHWPatch after;
    body.WriteToPatch(after);
    for (size_t w = 0; w < ZtHarlixHWPatch::kNumWords; ++w) {
        EXPECT_EQ(after.Word(w), before.Word(w)) << "word " << w;
    }

    // A lowered count silences the sections above it but keeps their
    // design: raising it again brings the same words back.
    body.SetSection(2, 700.0f, 5.0f, -6.0f);
    body.SetNumSections(3);
    ZtHarlixHWPatch three;
    body.WriteToPatch(three);
    body.SetNumSections(2);
    ZtHarlixHWPatch two;
    body.WriteToPatch(two);
    EXPECT_EQ(two.Word(kCountWord), 2u);
    EXPECT_EQ(two.Word(171), 0u);
    EXPECT_EQ(two.Word(172), 0u);
    EXPECT_EQ(two.Word(173), 0u);
    body.SetNumSections(3);
    ZtHarlixHWPatch again;
    body.WriteToPatch(again);
    for (size_t w = 171; w <= 173; ++w) {
        EXPECT_NE(three.Word(w), 0u);
        EXPECT_EQ(again.Word(w), three.Word(w)) << "word " << w;
    }
}

// The disabled block's words are the configured ones (that it clears its
// bit and writes what it writes enabled is in ZtHarlixBlockDisableTest).
TEST(ZtHarlixBodyResonanceTest, DisabledBlockWritesItsConfiguredWords)
{
    ZtHarlixBodyResonance body;
    body.SetSection(0, 150.0f, 2.0f, -10.0f);
    body.SetNumSections(1);
    body.SetShelving(4000.0f, 9000.0f, 0.3f);
    body.SetMixes(0.8f, 0.6f);
    body.SetEnabled(false);
    ZtHarlixHWPatch off;
    body.WriteToPatch(off);
    EXPECT_NE(off.Word(165), 0u);
}

TEST(ZtHarlixBodyResonanceTest, DegenerateInputsGiveDefinedWords)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* what;
        float freq, Q, gain, master;
        SectionWords expected;
    } cases[] = {
        // Q = 0 (and any design that is not finite) is the silent section.
        {"Q 0", 1000, 0, 0, 0, {0, 0, 0}},
        {"Q 0 at 0 Hz", 0, 0, 0, 0, {0, 0, 0}},
        {"NaN frequency", nan, 1, 0, 0, {0, 0, 0}},
        {"infinite frequency", inf, 1, 0, 0, {0, 0, 0}},
        {"NaN Q", 1000, nan, 0, 0, {0, 0, 0}},
        {"gain beyond float", 1000, 1, 1000, 0, {0, 0, 0}},
        // Frequency 0: K = 0, so a1 = -2, a2 = 1 and no numerator.
        {"0 Hz", 0, 1, 0, 0, {0, 0x400000, 0x800002}},
        // A NaN master level has no gain.
        {"NaN master", 1000, 1, 0, nan, {0, ExpectedSection(1000, 1, 0, 0).a2, ExpectedSection(1000, 1, 0, 0).a1}},
        // A huge master saturates the gain; b2 clamps to -1.
        {"huge master",
         1000,
         1,
         0,
         1000,
         {0x800002, ExpectedSection(1000, 1, 0, 0).a2, ExpectedSection(1000, 1, 0, 0).a1}},
    };
    for (const auto& c : cases) {
        const ZtHarlixHWPatch image = ImageWithSection(0, 1, c.freq, c.Q, c.gain, c.master);
        const SectionWords got = WrittenSection(image, 0);
        EXPECT_EQ(got.b2, c.expected.b2) << c.what;
        EXPECT_TRUE(WithinOneStep(got.a2, c.expected.a2)) << c.what << std::hex << " " << got.a2;
        EXPECT_TRUE(WithinOneStep(got.a1, c.expected.a1)) << c.what << std::hex << " " << got.a1;
    }

    // Shelving at 0 Hz puts the poles at 1; NaN frequencies give pole 0.
    ZtHarlixBodyResonance body;
    body.SetShelving(0.0f, nan, nan);
    ZtHarlixHWPatch image;
    body.WriteToPatch(image);
    EXPECT_EQ(image.Word(159), 0u);         // NaN mix
    EXPECT_EQ(image.Word(160), 0xC00001u);  // -1 halved
    EXPECT_EQ(image.Word(162), 0x400000u);  // 1 - 0 halved
    EXPECT_EQ(image.Word(163), 0u);
}

TEST(ZtHarlixBodyResonanceTest, SampleRateRedesignsEverything)
{
    ZtHarlixBodyResonance body;
    body.SetSection(0, 300.0f, 2.0f, -6.0f);
    body.SetNumSections(1);
    body.SetShelving(5000.0f, 12000.0f, 0.5f);
    body.SetMaster(-3.0f);
    body.SetSampleRate(48000.0f);
    ZtHarlixHWPatch image;
    body.WriteToPatch(image);
    ExpectResonanceNear(WrittenSection(image, 0), ExpectedSection(300, 2, -6, -3, 48000.0), "48k");
    const float pt = static_cast<float>(std::exp(-6.2831854820251465 * 5000.0 / 48000.0));
    EXPECT_TRUE(WithinOneStep(image.Word(160), FixScaled(-pt, 0.5f)));

    // Back at the engine's rate the words are those of a fresh design.
    body.SetSampleRate(39062.5f);
    ZtHarlixBodyResonance fresh;
    fresh.SetSection(0, 300.0f, 2.0f, -6.0f);
    fresh.SetNumSections(1);
    fresh.SetShelving(5000.0f, 12000.0f, 0.5f);
    fresh.SetMaster(-3.0f);
    ZtHarlixHWPatch a;
    ZtHarlixHWPatch b;
    body.WriteToPatch(a);
    fresh.WriteToPatch(b);
    for (size_t w = 0; w < ZtHarlixHWPatch::kNumWords; ++w) {
        EXPECT_EQ(a.Word(w), b.Word(w)) << "word " << w;
    }
}

TEST(ZtHarlixBodyResonanceTest, ModelPassesTheMidPathAndResetsItsState)
{
    // No sections and no treble: the output is the mid mix times the input.
    ZtHarlixBodyResonance body;
    body.SetMixes(1.0f, 0.5f);
    const float in[4] = {1.0f, -0.5f, 0.25f, 0.0f};
    float out[4];
    body.Process(in, out, 4);
    for (int k = 0; k < 4; ++k) {
        EXPECT_FLOAT_EQ(out[k], 0.5f * in[k]);
    }

    // A tone at a section's frequency rings the body far more than one two
    // octaves off; Reset makes a second run repeat the first.
    body.SetSection(0, 200.0f, 8.0f, 0.0f);
    body.SetNumSections(1);
    body.SetMixes(1.0f, 0.0f);
    auto peakOf = [&body](double freq) {
        body.Reset();
        float peak = 0.0f;
        for (unsigned k = 0; k < 8000; ++k) {
            const float x = static_cast<float>(std::sin(Omega(freq) * k));
            float y;
            body.Process(&x, &y, 1);
            peak = std::max(peak, std::fabs(y));
        }
        return peak;
    };
    const float atResonance = peakOf(200.0);
    EXPECT_GT(atResonance, 5.0f * peakOf(800.0));
    EXPECT_EQ(peakOf(200.0), atResonance);
}

}  // namespace
