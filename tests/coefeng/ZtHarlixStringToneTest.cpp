// ZtHarlixStringTone: the words of a new block, of the envelope
// coefficients and of designed resonances against oracles computed here in
// double, the band-pass a resonance's words stand for, the count word that
// is always six, disabled resonances and a disabled block still writing,
// the index checks, degenerate inputs giving defined words, and the
// software model (host only).

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <string>

#include "BlockWordOracle.h"
#include "ZtHarlixStringTone.h"

namespace {

using namespace blockoracle;

// Prefills the image so any word the block does not write still reads as this marker.
constexpr uint32_t kMarker = 0x0F0F0F;

// One count word per string, words 204 to 209.
size_t CountWord(unsigned s)
{
    return 204 + s;
}

// Three words per resonance and 18 per string. For example, string 4, resonance 3 starts at 210 +
// 72 + 9 = 291. The last resonance ends at word 317, just before the hold-off words at 318 to 323
// and the decay words at 324 to 329.
size_t ResonanceWord(unsigned s, unsigned r)
{
    return 210 + 18 * s + 3 * r;
}

// exp(-1 / (t × fs)) rounded to float, as a word.
uint32_t TimeWord(double seconds, double fs = kFs)
{
    return Fix(std::exp(-1.0 / (seconds * fs)));
}

// The design with the float π.
ResonanceWords ExpectedResonance(double freq, double Q, double gainDb, double masterDb, double fs = kFs)
{
    // Designs with the float π so the oracle follows the same rounding of π as the block.
    return DesignedResonance(kFloatPi, freq, Q, gainDb, masterDb, fs);
}

void ExpectResonance(const ZtHarlixHWPatch& image, unsigned s, unsigned r, const ResonanceWords& expected,
                     const std::string& where)
{
    ExpectResonanceNear(WrittenResonance(image, ResonanceWord(s, r)), expected, where);
}

TEST(ZtHarlixStringToneTest, NewBlockWritesSixSilentResonancesAndOneSecondTimes)
{
    ZtHarlixStringTone tone;
    ZtHarlixHWPatch image;
    FillWithMarker(image, kMarker);
    tone.WriteToPatch(image);
    EXPECT_EQ(image.GetBlockMask(), 0x883u);
    for (unsigned s = 0; s < 6; ++s) {
        EXPECT_EQ(image.Word(CountWord(s)), 6u);
        // WithinOneStep allows one step of difference, to cover rounding between the float
        // exponential and this double oracle.
        EXPECT_TRUE(WithinOneStep(image.Word(318 + s), TimeWord(1.0)));
        EXPECT_TRUE(WithinOneStep(image.Word(324 + s), TimeWord(1.0)));
        for (unsigned r = 0; r < 6; ++r) {
            for (size_t k = 0; k < 3; ++k) {
                EXPECT_EQ(image.Word(ResonanceWord(s, r) + k), 0u);
            }
        }
    }
    // Starts at word 2, so words 0 and 1 are left out of the marker check. Everything outside 204
    // to 329 must keep the marker.
    for (size_t w = 2; w < ZtHarlixHWPatch::kNumWords; ++w) {
        if (w < 204 || w > 329) {
            EXPECT_EQ(image.Word(w), kMarker) << "word " << w;
        }
    }
}

TEST(ZtHarlixStringToneTest, CountWordIsAlwaysSixAndTheCountIsClamped)
{
    ZtHarlixStringTone tone;
    tone.SetNumResonances(0, 2);
    tone.SetNumResonances(1, 0);
    tone.SetNumResonances(2, 9);
    tone.SetNumResonances(6, 3);  // past the last string: nothing
    EXPECT_EQ(tone.GetNumResonances(0), 2u);
    EXPECT_EQ(tone.GetNumResonances(1), 0u);
    EXPECT_EQ(tone.GetNumResonances(2), 6u);
    // String 3 was never set: a new block counts no resonances, yet its count word is still six.
    EXPECT_EQ(tone.GetNumResonances(3), 0u);
    ZtHarlixHWPatch image;
    tone.WriteToPatch(image);
    for (unsigned s = 0; s < 6; ++s) {
        EXPECT_EQ(image.Word(CountWord(s)), 6u) << "string " << s;
    }
}

struct ResonanceCase {
    float freq, Q, gain, master;
};

// The cases span Q from 0.6 to 8, gains from -20 to +3 dB and masters from -10 to +6 dB, so the
// master's dB is added on top of each resonance's gain.
const ResonanceCase kResonanceCases[] = {
    {110.0f, 8.0f, 0.0f, 0.0f},    {440.0f, 2.0f, -6.0f, 0.0f},  {1200.0f, 4.0f, 3.0f, -10.0f},
    {3500.0f, 1.0f, -20.0f, 6.0f}, {9000.0f, 0.6f, 0.0f, -3.0f},
};

TEST(ZtHarlixStringToneTest, EnabledResonancesWriteTheirDesignScaledByTheMaster)
{
    for (const ResonanceCase& c : kResonanceCases) {
        ZtHarlixStringTone tone;
        tone.SetResonance(4, 3, true, c.freq, c.Q, c.gain);
        tone.SetEnvelope(4, c.master, 1.0f, 1.0f);
        ZtHarlixHWPatch image;
        tone.WriteToPatch(image);
        ExpectResonance(image, 4, 3, ExpectedResonance(c.freq, c.Q, c.gain, c.master),
                        "freq " + std::to_string(c.freq));
        // The master of string 4 leaves the other strings alone.
        EXPECT_EQ(image.Word(ResonanceWord(3, 3)), 0u);
    }
}

TEST(ZtHarlixStringToneTest, ResonanceWordsStandForABandPassPeakingAtItsFrequency)
{
    for (const ResonanceCase& c : kResonanceCases) {
        ZtHarlixStringTone tone;
        tone.SetResonance(0, 0, true, c.freq, c.Q, c.gain);
        tone.SetEnvelope(0, c.master, 1.0f, 1.0f);
        ZtHarlixHWPatch image;
        tone.WriteToPatch(image);
        const Section s = DecodeHalvedResonance(image, ResonanceWord(0, 0));
        // The peak is 10^((gain + master) / 20). For example, 3 and -10 give -7 dB, about 0.447.
        const double peak = std::pow(10.0, (c.gain + c.master) / 20.0);
        const double w0 = 2.0 * kFloatPi * c.freq / kFs;
        for (double ratio : {0.3, 0.8, 1.0, 1.25, 4.0}) {
            // Maps the analogue frequency ratio to the digital frequency through the bilinear
            // warping. Ratio 1 lands on the resonance itself.
            const double w = 2.0 * std::atan(std::tan(w0 / 2.0) * ratio);
            const std::complex<double> jW(0.0, ratio);
            // The analogue band-pass has magnitude peak × |jΩ/Q| / |(jΩ)² + jΩ/Q + 1|. At Ω = 1
            // this equals peak.
            const double expected = std::abs(peak * (jW / double(c.Q)) / (jW * jW + jW / double(c.Q) + 1.0));
            // The tolerance is divided by the denominator's magnitude, because coefficient
            // rounding is amplified where that magnitude is small near a sharp pole pair.
            EXPECT_NEAR(std::abs(Response(s, w)), expected, 1e-6 * (1.0 + peak) / DenominatorMagnitude(s, w))
                << "freq " << c.freq << " ratio " << ratio;
        }
    }
}

TEST(ZtHarlixStringToneTest, DisabledResonanceWritesZerosWhateverItHolds)
{
    ZtHarlixStringTone tone;
    // Resonance 5 is off from the start. Resonance 4 is switched on and then off with the same
    // parameters, so both must write zeros.
    tone.SetResonance(2, 5, false, 700.0f, 3.0f, 6.0f);
    tone.SetResonance(2, 4, true, 700.0f, 3.0f, 6.0f);
    tone.SetResonance(2, 4, false, 700.0f, 3.0f, 6.0f);  // switched off again
    ZtHarlixHWPatch image;
    tone.WriteToPatch(image);
    for (unsigned r : {4u, 5u}) {
        for (size_t k = 0; k < 3; ++k) {
            EXPECT_EQ(image.Word(ResonanceWord(2, r) + k), 0u) << "resonance " << r;
        }
    }
    // Update keeps it off.
    tone.Update();
    ZtHarlixHWPatch again;
    tone.WriteToPatch(again);
    EXPECT_EQ(again.Word(ResonanceWord(2, 4)), 0u);
}

TEST(ZtHarlixStringToneTest, IndicesPastTheLastChangeNothing)
{
    ZtHarlixStringTone tone;
    ZtHarlixHWPatch before;
    tone.WriteToPatch(before);
    tone.SetResonance(6, 0, true, 500.0f, 2.0f, 0.0f);
    tone.SetResonance(0, 6, true, 500.0f, 2.0f, 0.0f);
    tone.SetResonance(0xFFFFFFFFu, 0xFFFFFFFFu, true, 500.0f, 2.0f, 0.0f);
    // An envelope on string 6 is rejected like the resonances above.
    tone.SetEnvelope(6, 12.0f, 0.1f, 0.1f);
    ZtHarlixHWPatch after;
    tone.WriteToPatch(after);
    // Compares every word, including words 0 and 1, against an image written before the rejected
    // calls.
    for (size_t w = 0; w < ZtHarlixHWPatch::kNumWords; ++w) {
        EXPECT_EQ(after.Word(w), before.Word(w)) << "word " << w;
    }
}

TEST(ZtHarlixStringToneTest, EnvelopeTimesBecomeTimeConstantWords)
{
    const struct {
        float holdOff, decay;
        uint32_t holdOffWord, decayWord;
    } cases[] = {
        {0.05f, 2.0f, TimeWord(0.05f), TimeWord(2.0f)},
        {1e-4f, 30.0f, TimeWord(1e-4f), TimeWord(30.0f)},
        // A time of 0 gives exp(-infinity) = 0.
        {0.0f, 0.0f, 0, 0},
        // A negative time gives a coefficient above 1, clamped to 1.
        {-0.5f, -1e-3f, 0x7FFFFF, 0x7FFFFF},
        {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 0, 0x7FFFFF},
    };
    for (const auto& c : cases) {
        ZtHarlixStringTone tone;
        // String 5 uses word 323 for hold-off and word 329 for decay. The master is 0 dB here.
        tone.SetEnvelope(5, 0.0f, c.holdOff, c.decay);
        ZtHarlixHWPatch image;
        tone.WriteToPatch(image);
        EXPECT_TRUE(WithinOneStep(image.Word(318 + 5), c.holdOffWord))
            << c.holdOff << std::hex << " " << image.Word(323);
        EXPECT_TRUE(WithinOneStep(image.Word(324 + 5), c.decayWord)) << c.decay << std::hex << " " << image.Word(329);
    }
}

// The disabled block's words are the configured ones (that it clears its
// bit and writes what it writes enabled is in ZtHarlixBlockDisableTest).
TEST(ZtHarlixStringToneTest, DisabledBlockWritesItsConfiguredWords)
{
    ZtHarlixStringTone tone;
    tone.SetResonance(1, 1, true, 900.0f, 5.0f, -3.0f);
    tone.SetEnvelope(1, 2.0f, 0.2f, 1.5f);
    tone.SetEnabled(false);
    ZtHarlixHWPatch off;
    tone.WriteToPatch(off);
    // A non-zero word shows the configured resonance is still written while the block is disabled.
    EXPECT_NE(off.Word(ResonanceWord(1, 1)), 0u);
}

TEST(ZtHarlixStringToneTest, DegenerateResonancesGiveDefinedWords)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The design at 1000 Hz, Q 1 and 0 dB supplies the pole words that a bad master must leave
    // intact.
    const ResonanceWords flat = ExpectedResonance(1000, 1, 0, 0);
    const struct {
        const char* what;
        float freq, Q, gain, master;
        ResonanceWords expected;
    } cases[] = {
        {"Q 0", 1000, 0, 0, 0, {0, 0, 0}},
        {"NaN frequency", nan, 1, 0, 0, {0, 0, 0}},
        {"gain beyond float", 1000, 1, 2000, 0, {0, 0, 0}},
        {"0 Hz", 0, 1, 0, 0, {0, 0x400000, 0x800002}},
        {"NaN master", 1000, 1, 0, nan, {0, flat.a2, flat.a1}},
        {"huge master", 1000, 1, 0, 1000, {0x800002, flat.a2, flat.a1}},
    };
    for (const auto& c : cases) {
        ZtHarlixStringTone tone;
        tone.SetResonance(0, 0, true, c.freq, c.Q, c.gain);
        tone.SetEnvelope(0, c.master, 1.0f, 1.0f);
        ZtHarlixHWPatch image;
        tone.WriteToPatch(image);
        // The gain word is checked exactly here, beyond the near match ExpectResonance makes.
        EXPECT_EQ(image.Word(ResonanceWord(0, 0)), c.expected.b2) << c.what;
        ExpectResonance(image, 0, 0, c.expected, c.what);
    }
}

TEST(ZtHarlixStringToneTest, SampleRateRederivesEveryCoefficient)
{
    ZtHarlixStringTone tone;
    tone.SetResonance(3, 2, true, 600.0f, 3.0f, -2.0f);
    tone.SetEnvelope(3, -1.0f, 0.01f, 0.5f);
    tone.SetSampleRate(48000.0f);
    ZtHarlixHWPatch image;
    tone.WriteToPatch(image);
    ExpectResonance(image, 3, 2, ExpectedResonance(600, 3, -2, -1, 48000.0), "48k");
    EXPECT_TRUE(WithinOneStep(image.Word(318 + 3), TimeWord(0.01f, 48000.0)));
    EXPECT_TRUE(WithinOneStep(image.Word(324 + 3), TimeWord(0.5f, 48000.0)));
    // String 0 was never configured: its default one-second hold-off is rederived at the new rate
    // too.
    EXPECT_TRUE(WithinOneStep(image.Word(318 + 0), TimeWord(1.0, 48000.0)));
}

TEST(ZtHarlixStringToneTest, ModelAddsOnlyTheCountedResonances)
{
    ZtHarlixStringTone tone;
    for (unsigned s = 0; s < 6; ++s) {
        tone.SetResonance(s, 0, true, 300.0f, 4.0f, 0.0f);
    }
    // A new block counts no resonances, so strings 0 and 2 to 5 run none even though each has one
    // enabled.
    tone.SetNumResonances(1, 1);  // only string 1 runs its resonance

    constexpr unsigned kN = 64;
    float in[kN];
    for (unsigned k = 0; k < kN; ++k) {
        // A unit impulse, so any non-zero output after sample 0 comes from the resonance ringing.
        in[k] = (k == 0) ? 1.0f : 0.0f;
    }
    float out[6][kN];
    const float* ins[6];
    float* outs[6];
    for (unsigned s = 0; s < 6; ++s) {
        ins[s] = in;
        outs[s] = out[s];
    }
    tone.Process(ins, outs, kN);
    for (unsigned k = 0; k < kN; ++k) {
        EXPECT_EQ(out[0][k], in[k]) << k;  // no counted resonance: a wire
    }
    bool rang = false;
    // Starts at sample 1, so the passed-through impulse at sample 0 does not count as ringing.
    for (unsigned k = 1; k < kN; ++k) {
        rang = rang || out[1][k] != 0.0f;
    }
    EXPECT_TRUE(rang);

    // Reset starts the model afresh.
    float first[kN];
    for (unsigned k = 0; k < kN; ++k) {
        first[k] = out[1][k];
    }
    tone.Reset();
    tone.Process(ins, outs, kN);
    for (unsigned k = 0; k < kN; ++k) {
        // Compared exactly: after Reset the same impulse must reproduce the first run bit for bit.
        EXPECT_EQ(out[1][k], first[k]) << k;
    }
}

}  // namespace
