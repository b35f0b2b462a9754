// Pickup response block and its electrical pickup model (host only).
//
// The block: the image words of every table, the tone word, the setters'
// index guard, and that no NaN or infinity reaches a word. The model: the
// mesh solve against the closed-form Thevenin equivalent of the pickup
// circuit (evaluated here with std::complex in double), the peak search
// against a dense scan of that oracle, the frequency responses of the
// reference band-pass and of the block's coefficients, the sweep's rules
// (normalisation, clamps, fixed tone, tapers), the degenerate circuits the
// builder can reach, and the bounds on circuit evaluations.

#include "ZtHarlixPickupResponse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "HCECircuit.h"
#include "HCEPickupElectrical.h"
#include "ZtHarlixHWPatch.h"

namespace {

using Complex = std::complex<double>;
using Block = ZtHarlixPickupResponse;

constexpr double kTwoPi = 6.283185307179586;
constexpr double kFs = 39062.5;
constexpr uint32_t kN = 9;
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// ---- Circuits -------------------------------------------------------------

HCEPickupElectrical SingleCoil()
{
    return {6000.0, 200e3, 2.5, 100e-12};
}

HCEPickupElectrical Humbucker()
{
    return {8000.0, 300e3, 4.0, 150e-12};
}

HCEPickupElectrical NoPickup()
{
    return {0.0, 0.0, 0.0, 0.0};
}

HCECircuit Controls(int32_t taper = 1, bool series = false)
{
    HCECircuit c;
    c.load_c = 470e-12;
    c.load_r = 1e6;
    c.tone_R = 250e3;
    c.vol_R = 250e3;
    c.tone_C = 22e-9;
    c.taper = taper;
    c.series = series;
    return c;
}

// ---- The oracle: the closed-form Thevenin equivalent ----------------------
//
// The unit source with L and the magnetic loss resistance across them is a
// Thevenin source Rm / (Rm + jωL) behind jωL ∥ Rm; the coil resistance
// follows in series; the hot node is loaded by the coil capacitance, the
// tone branch and the volume pot with the load on its wiper. H is jω times
// the hot node's voltage.
Complex Oracle(const HCEPickupElectrical& p, const HCECircuit& c, double f, double v, double t)
{
    const double w = kTwoPi * f;
    const Complex jw(0.0, w);
    const Complex jwL = jw * p.L;
    const Complex vSource = p.R_magnetic / (p.R_magnetic + jwL);
    const Complex zSource = jwL * p.R_magnetic / (jwL + p.R_magnetic) + p.R_dc;
    const Complex zTone = c.tone_R * t + 1.0 / (jw * c.tone_C);
    const Complex zLoad = c.load_r / (1.0 + jw * c.load_r * c.load_c);
    const Complex zLower = 1.0 / (1.0 / (v * c.vol_R) + 1.0 / zLoad);
    const Complex zPot = (1.0 - v) * c.vol_R + zLower;
    const Complex y = jw * p.C + 1.0 / zTone + 1.0 / zPot;
    return jw * vSource / (1.0 + zSource * y);
}

// The current through the coil resistance into the hot node.
Complex OracleCoilCurrent(const HCEPickupElectrical& p, const HCECircuit& c, double f, double v, double t)
{
    const Complex jw(0.0, kTwoPi * f);
    const Complex h = Oracle(p, c, f, v, t);
    const Complex vHot = h / jw;
    const Complex jwL = jw * p.L;
    const Complex vSource = p.R_magnetic / (p.R_magnetic + jwL);
    const Complex zSource = jwL * p.R_magnetic / (jwL + p.R_magnetic) + p.R_dc;
    return (vSource - vHot) / zSource;
}

// Dense scan of |oracle| for the largest value below 10 kHz.
double OraclePeakFrequency(const HCEPickupElectrical& p, const HCECircuit& c, double v)
{
    double best = 0.0;
    double bestF = 0.0;
    for (double f = 1.0; f < 10000.0; f += 0.5) {
        const double m = std::abs(Oracle(p, c, f, v, 1.0));
        if (m > best) {
            best = m;
            bestF = f;
        }
    }
    return bestF;
}

// ---- Image helpers ----------------------------------------------------------

void ExpectPair(const ZtHarlixHWPatch& image, size_t word, float x, const std::string& what)
{
    uint32_t first = 0, second = 0;
    ZtHarlixHWPatch::ToDspFloatPair(x, first, second);
    EXPECT_EQ(image.Word(word), first) << what << " word " << word;
    EXPECT_EQ(image.Word(word + 1), second) << what << " word " << word + 1;
}

// Every DSP float pair of the block's words stands for a finite float: its
// first word (biased exponent + 1) is at most 255.
void ExpectFinitePairs(const ZtHarlixHWPatch& image, const std::string& what)
{
    EXPECT_LE(image.Word(37), 255u) << what << " Tone2 coefficient";
    for (size_t w = 48; w < 156; w += 2) {
        EXPECT_LE(image.Word(w), 255u) << what << " pair at word " << w;
    }
}

void ExpectFiniteTables(const Block& b, const std::string& what)
{
    const float* tables[] = {b.GetLowpassFreqTable(), b.GetTone2GainTable(),   b.GetTone2QTable(),
                             b.GetTone1GainTable(),   b.GetToneOffGainTable(), b.GetToneOffQTable(),
                             b.GetToneOffFreqTable(), b.GetLowpassCoefTable(), b.GetToneOffCoefTable()};
    for (const float* table : tables) {
        for (uint32_t i = 0; i < kN; ++i) {
            EXPECT_TRUE(std::isfinite(table[i])) << what << " entry " << i;
        }
    }
    EXPECT_TRUE(std::isfinite(b.GetTone2Freq())) << what;
    EXPECT_TRUE(std::isfinite(b.GetTone2Coef())) << what;
}

// A snapshot of every table and scalar, to prove a call left them alone.
std::vector<float> Snapshot(const Block& b)
{
    std::vector<float> s;
    const float* tables[] = {b.GetLowpassFreqTable(), b.GetTone2GainTable(),   b.GetTone2QTable(),
                             b.GetTone1GainTable(),   b.GetToneOffGainTable(), b.GetToneOffQTable(),
                             b.GetToneOffFreqTable(), b.GetLowpassCoefTable(), b.GetToneOffCoefTable()};
    for (const float* table : tables)
        s.insert(s.end(), table, table + kN);
    s.push_back(b.GetTone2Freq());
    s.push_back(b.GetTone2Coef());
    s.push_back(b.GetToneOffGainScalar());
    s.push_back(b.GetTonePosition());
    return s;
}

// Nine distinct values per table so that a table written to the wrong
// words or in the wrong order shows.
void Configure(Block& b)
{
    for (uint32_t i = 0; i < kN; ++i) {
        b.SetLowpassFreq(i, 500.0f + 1000.0f * i);
        b.SetTone2Gain(i, 0.1f * (i + 1));
        b.SetTone2Q(i, 0.5f + i);
        b.SetTone1Gain(i, 1.0f + 0.25f * i);
        b.SetToneOffFreq(i, 2000.0f + 250.0f * i);
        b.SetToneOffQ(i, 1.5f + 0.125f * i);
        b.SetToneOffGain(i, 0.2f + 0.1f * i);
    }
    b.SetToneOffGainScalar(0.75f);
    b.SetTone2Freq(541.0f);
}

// ============================================================================
// The block's words
// ============================================================================

TEST(ZtHarlixPickupResponseTest, WriteToPatch_EveryTableInItsWords)
{
    Block b;
    Configure(b);
    b.SetEnabled(true);
    auto image = std::make_unique<ZtHarlixHWPatch>();
    b.WriteToPatch(*image);

    EXPECT_EQ(image->GetBlockMask() & Block::kEnableBit, Block::kEnableBit);

    // Low-pass coefficients exp(-2π f / fs) with the float 2π, as fixed
    // fractions (±1 LSB against the oracle's own exp).
    for (uint32_t i = 0; i < kN; ++i) {
        const double f = 500.0f + 1000.0f * i;
        const double coef = std::exp(-6.2831854820251465 * f / kFs);
        const int64_t expected = std::llround(coef * 8388607.0);
        EXPECT_NEAR(static_cast<double>(image->Word(39 + i)), static_cast<double>(expected), 1.0) << "low-pass " << i;
    }

    // The pair tables, by the order WriteToPatch names.
    const struct {
        const char* name;
        size_t firstWord;
        const float* values;
    } tables[] = {
        {"tone-off Q", 48, b.GetToneOffQTable()},   {"tone-off coefficient", 66, b.GetToneOffCoefTable()},
        {"Tone1 gain", 102, b.GetTone1GainTable()}, {"Tone2 Q", 120, b.GetTone2QTable()},
        {"Tone2 gain", 138, b.GetTone2GainTable()},
    };
    for (const auto& t : tables) {
        for (uint32_t i = 0; i < kN; ++i)
            ExpectPair(*image, t.firstWord + 2 * i, t.values[i], t.name);
    }
    // Tone-off gains times the scalar, each product a float.
    for (uint32_t i = 0; i < kN; ++i) {
        ExpectPair(*image, 84 + 2 * i, (0.2f + 0.1f * i) * 0.75f, "tone-off gain × scalar");
    }
    ExpectPair(*image, 37, b.GetTone2Coef(), "Tone2 coefficient");

    // The coefficients behind the pairs: 1 / tan(π f / fs) with the float π.
    for (uint32_t i = 0; i < kN; ++i) {
        const double f = 2000.0f + 250.0f * i;
        EXPECT_FLOAT_EQ(b.GetToneOffCoefTable()[i], static_cast<float>(1.0 / std::tan(3.1415927410125732 * f / kFs)));
    }
    EXPECT_FLOAT_EQ(b.GetTone2Coef(), static_cast<float>(1.0 / std::tan(3.1415927410125732 * 541.0 / kFs)));

    // Default tone word: function 1, knob not saved.
    EXPECT_EQ(image->Word(36), (1u << 16) | 0x1FFu);
}

// A disabled block writes nothing outside its words (that it clears its
// bit and writes what it writes enabled is in ZtHarlixBlockDisableTest).
TEST(ZtHarlixPickupResponseTest, WriteToPatch_DisabledWritesNothingElse)
{
    Block disabled;
    Configure(disabled);
    auto b = std::make_unique<ZtHarlixHWPatch>();
    b->SetBlockMask(0xFFFFFF);
    disabled.WriteToPatch(*b);
    for (size_t w = 0; w < ZtHarlixHWPatch::kNumWords; ++w) {
        if (w == ZtHarlixHWPatch::kMaskWord || (w >= 36 && w < 156))
            continue;
        EXPECT_EQ(b->Word(w), 0u) << "word " << w;
    }
}

TEST(ZtHarlixPickupResponseTest, ToneWord_PositionSaveAndFunction)
{
    const struct {
        float position;
        bool saved;
        int32_t function;
        uint32_t word;
    } cases[] = {
        {0.5f, true, 1, (1u << 16) | 127u},
        {0.5f, false, 1, (1u << 16) | 0x1FFu},
        {1.0f, true, 3, (3u << 16) | 255u},
        {0.0f, true, 0, 0u},
        {0.999f, true, 2, (2u << 16) | 254u},
        // Out of range: the code saturates within the low twelve bits and
        // never reaches bits 12-15 or the function bits.
        {20.0f, true, 1, (1u << 16) | 0xFFFu},
        {16.1f, true, 1, (1u << 16) | 0xFFFu},
        {-0.5f, true, 1, (1u << 16) | 0u},
        {kInf, true, 1, (1u << 16) | 0xFFFu},
        {-kInf, true, 1, (1u << 16) | 0u},
        {kNaN, true, 1, (1u << 16) | 0u},
        // The function keeps its low sixteen bits above bit 16.
        {0.5f, true, 0x1FF, (0x1FFu << 16) | 127u},
    };
    for (const auto& c : cases) {
        Block b;
        b.SetTonePosition(c.position);
        b.SetSaveTone(c.saved);
        b.SetToneFunction(c.function);
        auto image = std::make_unique<ZtHarlixHWPatch>();
        image->SetWord(36, 0xF000);  // bits 12-15 belong to neither writer
        b.WriteToPatch(*image);
        EXPECT_EQ(image->Word(36), c.word | 0xF000u) << "position " << c.position << " saved " << c.saved;
    }
}

TEST(ZtHarlixPickupResponseTest, Setters_IndexNineOrMoreChangesNothing)
{
    Block b;
    Configure(b);
    const std::vector<float> before = Snapshot(b);
    for (uint32_t i : {9u, 10u, 0xFFFFFFFFu}) {
        b.SetLowpassFreq(i, 1.0f);
        b.SetTone2Gain(i, 1.0f);
        b.SetTone2Q(i, 1.0f);
        b.SetTone1Gain(i, 1.0f);
        b.SetToneOffGain(i, 1.0f);
        b.SetToneOffQ(i, 1.0f);
        b.SetToneOffFreq(i, 1.0f);
    }
    EXPECT_EQ(Snapshot(b), before);
}

TEST(ZtHarlixPickupResponseTest, TableSettersAndUpdate_DeriveTheCoefficients)
{
    const float freqs[kN] = {100, 200, 300, 400, 500, 600, 700, 800, 900};
    Block a;
    a.SetLowpassFreqTable(freqs);
    a.SetToneOffFreqTable(freqs);
    a.SetTone2Freq(328.0f);
    Block b;
    for (uint32_t i = 0; i < kN; ++i) {
        b.SetLowpassFreq(i, freqs[i]);
        b.SetToneOffFreq(i, freqs[i]);
    }
    b.SetTone2Freq(328.0f);
    EXPECT_EQ(Snapshot(a), Snapshot(b));

    // A new rate rederives every coefficient from the stored frequencies.
    a.SetSampleRate(48000.0f);
    EXPECT_FLOAT_EQ(a.GetLowpassCoefTable()[3], static_cast<float>(std::exp(-6.2831854820251465 * 400.0 / 48000.0)));
    EXPECT_FLOAT_EQ(a.GetToneOffCoefTable()[3],
                    static_cast<float>(1.0 / std::tan(3.1415927410125732 * 400.0 / 48000.0)));
    EXPECT_FLOAT_EQ(a.GetTone2Coef(), static_cast<float>(1.0 / std::tan(3.1415927410125732 * 328.0 / 48000.0)));

    // The other whole-table setters store the nine values as given.
    const float nine[kN] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    Block c;
    c.SetTone2GainTable(nine);
    c.SetTone2QTable(nine);
    c.SetTone1GainTable(nine);
    c.SetToneOffGainTable(nine);
    c.SetToneOffQTable(nine);
    for (const float* t : {c.GetTone2GainTable(), c.GetTone2QTable(), c.GetTone1GainTable(), c.GetToneOffGainTable(),
                           c.GetToneOffQTable()}) {
        EXPECT_EQ(std::memcmp(t, nine, sizeof(nine)), 0);
    }
}

TEST(ZtHarlixPickupResponseTest, NoNaNOrInfinityReachesAWord)
{
    // A frequency of 0 (the tables before they are set, or a parameter set
    // that leaves them at 0) gives 1 / tan(0); NaN and infinite parameters
    // and an overflowing gain product come from the caller.
    const struct {
        const char* name;
        void (*configure)(Block&);
    } cases[] = {
        {"fresh block after SetSampleRate", [](Block& b) { b.SetSampleRate(39062.5f); }},
        {"frequency 0",
         [](Block& b) {
             b.SetTone2Freq(0.0f);
             for (uint32_t i = 0; i < kN; ++i)
                 b.SetToneOffFreq(i, 0.0f);
         }},
        {"NaN everywhere",
         [](Block& b) {
             b.SetTone2Freq(kNaN);
             b.SetToneOffGainScalar(kNaN);
             for (uint32_t i = 0; i < kN; ++i) {
                 b.SetLowpassFreq(i, kNaN);
                 b.SetTone2Gain(i, kNaN);
                 b.SetTone2Q(i, kNaN);
                 b.SetTone1Gain(i, kNaN);
                 b.SetToneOffGain(i, kNaN);
                 b.SetToneOffQ(i, kNaN);
                 b.SetToneOffFreq(i, kNaN);
             }
         }},
        {"infinities and an overflowing product",
         [](Block& b) {
             b.SetTone2Freq(-kInf);
             b.SetToneOffGainScalar(FLT_MAX);
             for (uint32_t i = 0; i < kN; ++i) {
                 b.SetLowpassFreq(i, -kInf);
                 b.SetTone2Gain(i, kInf);
                 b.SetTone2Q(i, -kInf);
                 b.SetTone1Gain(i, kInf);
                 b.SetToneOffGain(i, 4.0f);
                 b.SetToneOffQ(i, kInf);
                 b.SetToneOffFreq(i, kInf);
             }
         }},
    };
    for (const auto& c : cases) {
        Block b;
        c.configure(b);
        auto image = std::make_unique<ZtHarlixHWPatch>();
        b.WriteToPatch(*image);
        ExpectFinitePairs(*image, c.name);
        for (size_t w = 39; w < 48; ++w)
            EXPECT_LE(image->Word(w), 0x1000000u) << c.name;
    }

    // 1 / tan(+0) saturates at the largest float, not at infinity.
    Block b;
    b.SetTone2Freq(0.0f);
    EXPECT_EQ(b.GetTone2Coef(), FLT_MAX);
    auto image = std::make_unique<ZtHarlixHWPatch>();
    b.WriteToPatch(*image);
    EXPECT_EQ(image->Word(37), 255u);
    EXPECT_EQ(image->Word(38), 0x7FFFFFu);
}

// ============================================================================
// The electrical model
// ============================================================================

TEST(ZtHarlixPickupResponseTest, CircuitResponse_AgreesWithTheTheveninOracle)
{
    HCEPickupElectrical noLossless = SingleCoil();
    noLossless.R_magnetic = 1e9;
    HCECircuit noLoadC = Controls();
    noLoadC.load_c = 0.0;  // the load is then load_r alone
    HCECircuit bigTone = Controls();
    bigTone.tone_C = 0.1;
    bigTone.tone_R = 100.0;

    const struct {
        const char* name;
        HCEPickupElectrical p;
        HCECircuit c;
    } circuits[] = {
        {"single coil", SingleCoil(), Controls()},      {"humbucker", Humbucker(), Controls(0)},
        {"tiny magnetic loss", noLossless, Controls()}, {"load capacitance 0", SingleCoil(), noLoadC},
        {"tone shorting", Humbucker(), bigTone},
    };
    const double freqs[] = {5.0, 50.0, 440.0, 1234.5, 3000.0, 4200.0, 9999.0, 19000.0};
    const double volumes[] = {0.01, 0.1778, 0.5, 8.0 / 9.0, 1.0};
    const double tones[] = {0.0, 0.001, 0.0316, 0.3, 1.0};
    for (const auto& k : circuits) {
        for (double f : freqs) {
            for (double v : volumes) {
                for (double t : tones) {
                    const Complex mesh = Block::CircuitResponse(k.p, k.c, f, v, t);
                    const Complex oracle = Oracle(k.p, k.c, f, v, t);
                    // H is the coil current less the branch currents, times
                    // 1/C. Where the tone branch nearly shorts the hot node,
                    // the two mesh currents are nearly equal, so the mesh
                    // solve's accuracy is relative to the coil current's
                    // part |I|/C, not to the tiny difference.
                    const double floor = std::abs(OracleCoilCurrent(k.p, k.c, f, v, t)) / k.p.C;
                    ASSERT_LE(std::abs(mesh - oracle), 1e-9 * std::abs(oracle) + 1e-9 * floor)
                        << k.name << " f " << f << " v " << v << " t " << t;
                }
            }
        }
    }
}

TEST(ZtHarlixPickupResponseTest, CircuitResponse_DegenerateFrequencyAndCapacitance)
{
    const HCEPickupElectrical p = SingleCoil();
    const HCECircuit c = Controls();
    // f = 0: the limit of jω times a finite voltage.
    EXPECT_EQ(Block::CircuitResponse(p, c, 0.0, 1.0, 1.0), Complex(0.0, 0.0));
    EXPECT_LT(std::abs(Block::CircuitResponse(p, c, 1e-6, 1.0, 1.0)), 1e-4);
    // Negative frequencies mirror the positive ones in magnitude.
    for (double f : {5.0, 625.0, 4000.0}) {
        EXPECT_EQ(std::abs(Block::CircuitResponse(p, c, -f, 0.5, 0.2)),
                  std::abs(Block::CircuitResponse(p, c, f, 0.5, 0.2)));
    }
    // Coil capacitance 0 (an unclamped alternate pickup): an open branch,
    // the limit of ever smaller capacitances.
    HCEPickupElectrical open = p;
    open.C = 0.0;
    HCEPickupElectrical tiny = p;
    tiny.C = 1e-24;
    for (double f : {50.0, 3000.0, 15000.0}) {
        const Complex h = Block::CircuitResponse(open, c, f, 0.5, 0.3);
        ASSERT_TRUE(std::isfinite(h.real()) && std::isfinite(h.imag()));
        EXPECT_NEAR(std::abs(h), std::abs(Oracle(tiny, c, f, 0.5, 0.3)), 1e-9 * std::abs(h));
    }
}

TEST(ZtHarlixPickupResponseTest, CombinePickups_SeriesParallelAndAbsent)
{
    const HCEPickupElectrical a = {6000.0, -200e3, 2.5, 100e-12};  // |R_magnetic| is used
    const HCEPickupElectrical b = {8000.0, 300e3, 4.0, 150e-12};
    HCEPickupElectrical out;

    ASSERT_TRUE(Block::CombinePickups(a, b, true, out));
    EXPECT_DOUBLE_EQ(out.R_dc, 14000.0);
    EXPECT_DOUBLE_EQ(out.R_magnetic, 500e3);
    EXPECT_DOUBLE_EQ(out.L, 6.5);
    EXPECT_DOUBLE_EQ(out.C, 60e-12);

    ASSERT_TRUE(Block::CombinePickups(a, b, false, out));
    EXPECT_DOUBLE_EQ(out.R_dc, 6000.0 * 8000.0 / 14000.0);
    EXPECT_DOUBLE_EQ(out.R_magnetic, 120e3);
    EXPECT_DOUBLE_EQ(out.L, 10.0 / 6.5);
    EXPECT_DOUBLE_EQ(out.C, 250e-12);

    // An absent pickup (L = 0) leaves the other as it is, whatever the mode.
    for (bool series : {true, false}) {
        ASSERT_TRUE(Block::CombinePickups(NoPickup(), b, series, out));
        EXPECT_EQ(std::memcmp(&out, &b, sizeof(out)), 0);
        ASSERT_TRUE(Block::CombinePickups(a, NoPickup(), series, out));
        EXPECT_EQ(std::memcmp(&out, &a, sizeof(out)), 0);
    }

    // No inductance at all: false, and out untouched.
    HCEPickupElectrical keep = {1.0, 2.0, 3.0, 4.0};
    const HCEPickupElectrical zeroL = {6000.0, 200e3, 0.0, 100e-12};
    EXPECT_FALSE(Block::CombinePickups(zeroL, NoPickup(), false, keep));
    EXPECT_EQ(keep.L, 3.0);
    // Opposite inductances in series also sum to 0.
    const HCEPickupElectrical minusA = {6000.0, 200e3, -2.5, 100e-12};
    EXPECT_FALSE(Block::CombinePickups(minusA, {6000.0, 200e3, 2.5, 100e-12}, true, keep));
    EXPECT_EQ(keep.L, 3.0);
}

TEST(ZtHarlixPickupResponseTest, KnobPositions_BothTapersAndTheToneKnob)
{
    for (uint32_t k = 0; k < kN; ++k) {
        EXPECT_DOUBLE_EQ(Block::VolumePosition(k, 0), (k + 1) / 9.0) << k;
        EXPECT_NEAR(Block::VolumePosition(k, 1), std::pow(10.0, -2.0 * (1.0 - k / 8.0)), 1e-15) << k;
        // Any taper other than 1 is linear.
        EXPECT_EQ(Block::VolumePosition(k, 2), Block::VolumePosition(k, 0));
    }
    EXPECT_DOUBLE_EQ(Block::VolumePosition(0, 1), 0.01);
    EXPECT_NEAR(Block::VolumePosition(1, 1), 0.0178, 5e-5);
    EXPECT_EQ(Block::VolumePosition(8, 1), 1.0);  // exactly: the low-pass is then off
    EXPECT_EQ(Block::VolumePosition(8, 0), 1.0);

    EXPECT_EQ(Block::ToneKnobPosition(0), 0.0);
    EXPECT_EQ(Block::ToneKnobPosition(8), 1.0);
    for (uint32_t i = 1; i < kN; ++i) {
        EXPECT_NEAR(Block::ToneKnobPosition(i), std::pow(10.0, -3.0 * (1.0 - i / 8.0)), 1e-15);
    }
    // Tone indices 0-4 lie below 0.04 and are fitted; 5-8 are not.
    EXPECT_LT(Block::ToneKnobPosition(4), 0.04);
    EXPECT_GE(Block::ToneKnobPosition(5), 0.04);
}

TEST(ZtHarlixPickupResponseTest, FindPeak_AgreesWithADenseScanOfTheOracle)
{
    const struct {
        const char* name;
        HCEPickupElectrical p;
        HCECircuit c;
        double v;
    } cases[] = {
        {"single coil, full volume", SingleCoil(), Controls(), 1.0},
        {"single coil, volume 0.5", SingleCoil(), Controls(), 0.5},
        {"humbucker, full volume", Humbucker(), Controls(), 1.0},
        {"humbucker, volume 0.1", Humbucker(), Controls(), 0.1},
    };
    for (const auto& k : cases) {
        uint32_t evaluations = 0;
        const Block::Peak peak = Block::FindPeak(k.p, k.c, k.v, evaluations);
        const double truePeak = OraclePeakFrequency(k.p, k.c, k.v);
        // The bisection ends with a bracket of at most 10 Hz around a point
        // whose 10 Hz neighbours are both lower.
        EXPECT_NEAR(peak.f0, truePeak, 10.0) << k.name;
        const double oraclePeak = std::abs(Oracle(k.p, k.c, peak.f0, k.v, 1.0));
        EXPECT_NEAR(peak.peak, oraclePeak, 1e-9 * oraclePeak) << k.name;

        // The walk's lower half-power point lies at most 10 Hz below the
        // oracle's crossing f*, so Q lies between the Q of f* - 10 and f*.
        const double target = 0.707 * peak.peak;
        double lo = 0.0, hi = peak.f0;
        for (int i = 0; i < 200; ++i) {
            const double mid = (lo + hi) / 2.0;
            (std::abs(Oracle(k.p, k.c, mid, k.v, 1.0)) <= target ? lo : hi) = mid;
        }
        const auto qOf = [&](double f) { return peak.f0 / ((peak.f0 / f) * peak.f0 - f); };
        EXPECT_GE(peak.Q, qOf(lo - 10.0) * (1 - 1e-12)) << k.name;
        EXPECT_LE(peak.Q, qOf(lo) * (1 + 1e-12)) << k.name;
        EXPECT_GT(peak.Q, 0.1) << k.name;
        // Ten bisection steps at most, three evaluations each, and a walk
        // of at most f0 / 10 steps.
        EXPECT_LE(evaluations, 30u + static_cast<uint32_t>(peak.f0 / 10.0) + 1u) << k.name;
    }
}

TEST(ZtHarlixPickupResponseTest, ReferenceBandpass_FrequencyResponse)
{
    // Oracle: the analogue band-pass (s/Q) / (s² + s/Q + 1) at the
    // prewarped frequency s = j·tan(w/2) / tan(w0/2), times the gain; the
    // bilinear transform maps it exactly onto the digital response. The
    // design prewarps with the double π and evaluates at the float 2π.
    const struct {
        double fr, Q, G;
    } designs[] = {{541.0, 0.7, 1.0}, {3000.0, 2.5, 0.4}, {7000.0, 10.0, 3.0}, {120.0, 0.3, 1.5}};
    for (const auto& d : designs) {
        const double w0 = 2.0 * 3.141592653589793 * d.fr / kFs;
        for (double f = 5.0; f < kFs / 2.0; f *= 1.37) {
            const double w = 6.2831854820251465 * f / kFs;
            const Complex s(0.0, std::tan(w / 2.0) / std::tan(w0 / 2.0));
            const double expected = d.G * std::abs((s / d.Q) / (s * s + s / d.Q + 1.0));
            EXPECT_NEAR(Block::ReferenceBandpassMagnitude(d.fr, d.Q, d.G, f, kFs), expected, 1e-9 * d.G)
                << "fr " << d.fr << " f " << f;
        }
        // Peak gain G at fr (up to the two values of π).
        EXPECT_NEAR(Block::ReferenceBandpassMagnitude(d.fr, d.Q, d.G, d.fr, kFs), d.G, 1e-6 * d.G);
    }
    // Q = 0: the limit of an ever wider band is the flat gain.
    for (double f : {10.0, 1000.0, 15000.0}) {
        EXPECT_EQ(Block::ReferenceBandpassMagnitude(541.0, 0.0, 0.25, f, kFs), 0.25);
        EXPECT_NEAR(Block::ReferenceBandpassMagnitude(541.0, 1e-9, 0.25, f, kFs), 0.25, 1e-6);
    }
}

// The block's own filters: the low-pass coefficient is the pole of a
// one-pole low-pass whose corner is the table's frequency; the tone-off
// and Tone2 coefficients prewarp a resonance so that a bilinear band-pass
// built from them peaks exactly at the table's frequency.
TEST(ZtHarlixPickupResponseTest, Coefficients_FrequencyResponse)
{
    Block b;
    const float freqs[kN] = {80, 250, 541, 1000, 2200, 4000, 6500, 9000, 15000};
    b.SetLowpassFreqTable(freqs);
    b.SetToneOffFreqTable(freqs);
    for (uint32_t i = 0; i < kN; ++i) {
        const double f = freqs[i];
        // One-pole y = (1 - p)x + p·y[-1]: compare with the impulse-
        // invariant analogue RC low-pass, |H| = 1/|1 + jf/fc|, well below
        // half the rate.
        const double p = b.GetLowpassCoefTable()[i];
        const auto digital = [&](double fx) {
            const Complex z1 = std::polar(1.0, -kTwoPi * fx / kFs);
            return std::abs((1.0 - p) / (1.0 - p * z1));
        };
        // The pole is a float (relative error 2^-24, which ln p magnifies
        // by 1/|ln p|) placed with the float 2π (3e-8 from the double's).
        const double poleTol = f * (std::ldexp(1.0, -24) / std::fabs(std::log(p)) + 3e-8);
        EXPECT_NEAR(std::log(p) * kFs / -kTwoPi, f, poleTol) << "pole of " << f;
        if (f < 1500.0) {
            EXPECT_NEAR(digital(f), 1.0 / std::sqrt(2.0), 0.02) << "corner " << f;
            EXPECT_NEAR(digital(f / 10.0), 1.0 / std::abs(Complex(1.0, 0.1)), 0.01);
        }
        // Band-pass from u = 1/tan(πf/fs): peak exactly at f.
        const double u = b.GetToneOffCoefTable()[i];
        const double Q = 2.0;
        const double n = 1.0 / (u * u + u / Q + 1.0);
        const double a1 = 2.0 * (1.0 - u * u) * n, a2 = (u * u - u / Q + 1.0) * n;
        const double b0 = (u / Q) * n;
        const auto bp = [&](double fx) {
            const Complex z1 = std::polar(1.0, -kTwoPi * fx / kFs);
            return std::abs(b0 * (1.0 - z1 * z1) / (1.0 + a1 * z1 + a2 * z1 * z1));
        };
        EXPECT_NEAR(bp(f), 1.0, 1e-5) << "resonance " << f;
        EXPECT_LT(bp(f * 1.01), bp(f));
        EXPECT_LT(bp(f * 0.99), bp(f));
    }
}

// ---- ComputeElectrical -------------------------------------------------------

struct ElectricalRun {
    std::unique_ptr<Block> block = std::make_unique<Block>();
    HCECircuit circuit;
};

ElectricalRun Compute(const HCEPickupElectrical& a, const HCEPickupElectrical& b, const HCECircuit& c)
{
    ElectricalRun r;
    r.circuit = c;
    r.block->ComputeElectrical(a, b, r.circuit);
    return r;
}

TEST(ZtHarlixPickupResponseTest, ComputeElectrical_TablesFollowTheCircuit)
{
    const struct {
        const char* name;
        HCEPickupElectrical a, b;
        HCECircuit c;
    } cases[] = {
        {"single coil, log taper", SingleCoil(), NoPickup(), Controls(1)},
        {"single coil, linear taper", SingleCoil(), NoPickup(), Controls(0)},
        {"pickup 2 alone", NoPickup(), Humbucker(), Controls(1)},
        {"series", SingleCoil(), Humbucker(), Controls(1, true)},
        {"parallel", SingleCoil(), Humbucker(), Controls(0, false)},
    };
    for (const auto& k : cases) {
        const ElectricalRun run = Compute(k.a, k.b, k.c);
        const Block& b = *run.block;
        HCEPickupElectrical P;
        ASSERT_TRUE(Block::CombinePickups(k.a, k.b, k.c.series, P));

        // Low-pass: the pot's source resistance into the load capacitance,
        // off (half the rate) at full volume.
        for (uint32_t i = 0; i < 8; ++i) {
            const double v = k.c.taper == 1 ? std::pow(10.0, -2.0 * (1.0 - i / 8.0)) : (i + 1) / 9.0;
            const double corner = 1.0 / (kTwoPi * v * (1.0 - v) * k.c.vol_R * k.c.load_c);
            EXPECT_NEAR(b.GetLowpassFreqTable()[i], corner, corner * 1e-6) << k.name << " " << i;
            EXPECT_FLOAT_EQ(b.GetLowpassCoefTable()[i],
                            static_cast<float>(std::exp(-6.2831854820251465 * corner / kFs)));
        }
        EXPECT_EQ(b.GetLowpassFreqTable()[8], static_cast<float>(kFs / 2.0)) << k.name;

        // Tone2 frequency: the coil's resonance with coil and tone capacitance.
        const double fL = 1.0 / (kTwoPi * std::sqrt((k.c.tone_C + P.C) * P.L));
        EXPECT_FLOAT_EQ(b.GetTone2Freq(), static_cast<float>(fL)) << k.name;

        // Tone-off peaks near the oracle's, magnitudes relative to full volume.
        for (uint32_t i = 0; i < kN; ++i) {
            const double v = Block::VolumePosition(i, k.c.taper);
            EXPECT_NEAR(b.GetToneOffFreqTable()[i], OraclePeakFrequency(P, k.c, v), 10.0) << k.name << " volume " << i;
            const double rel = std::abs(Oracle(P, k.c, b.GetToneOffFreqTable()[i], v, 1.0)) /
                               std::abs(Oracle(P, k.c, b.GetToneOffFreqTable()[8], 1.0, 1.0));
            EXPECT_NEAR(b.GetToneOffGainTable()[i], rel, rel * 1e-6) << k.name << " volume " << i;
            EXPECT_GT(b.GetToneOffQTable()[i], 0.0f);
        }
        EXPECT_EQ(b.GetToneOffGainTable()[8], 1.0f) << k.name;

        // Tone gains: 1 with the tone knob fully up (the same circuit), and
        // the knob turned down only lowers the response at the peak.
        EXPECT_EQ(b.GetTone1GainTable()[8], 1.0f) << k.name;
        for (uint32_t i = 0; i < 8; ++i) {
            EXPECT_GE(b.GetTone1GainTable()[i], b.GetTone1GainTable()[i + 1]) << k.name << " " << i;
        }
        for (uint32_t i = 0; i < kN; ++i) {
            EXPECT_LE(b.GetTone2QTable()[i], 5.0f) << k.name;
            EXPECT_GT(b.GetTone2QTable()[i], 0.0f) << k.name;
        }
        ExpectFiniteTables(b, k.name);
        EXPECT_GT(b.GetEvaluationCount(), 0u);
    }
}

TEST(ZtHarlixPickupResponseTest, Sweep_FitsClampsCarriesAndNormalises)
{
    for (int32_t taper : {0, 1}) {
        const HCECircuit c = Controls(taper);
        double S[Block::kSweepLen];
        uint32_t evaluations = 0;
        ASSERT_TRUE(Block::RunSweep(Humbucker(), NoPickup(), c, kFs, S, evaluations));

        EXPECT_EQ(S[26], 1.0);  // normalised to full volume
        // Tone positions t >= 0.04 are not fitted: Q 1, gain 0 before
        // smoothing (unless a lower position's Q was carried up).
        for (uint32_t i = 5; i < kN; ++i)
            EXPECT_EQ(S[54 + i], 0.0) << i;
        for (uint32_t i = 0; i < kN; ++i) {
            EXPECT_LE(S[45 + i], 5.0) << i;
            EXPECT_GT(S[45 + i], 0.0) << i;
        }
        // Above the highest position whose fit gain exceeds 0.2, its Q.
        int n = -1;
        for (int i = 8; i >= 0; --i) {
            if (S[54 + i] > 0.2) {
                n = i;
                break;
            }
        }
        ASSERT_GE(n, 0) << "this circuit has a real tone resonance";
        for (uint32_t j = n + 1; j < kN; ++j)
            EXPECT_EQ(S[45 + j], S[45 + n]) << j;
        // The fitted tone resonance sits near the coil's low resonance.
        EXPECT_GT(S[9 + 8], S[63]);
    }
}

TEST(ZtHarlixPickupResponseTest, ComputeElectrical_SmoothingRaisesUnfittedGains)
{
    // Zeros count as about 0 dB in their neighbours' means, so smoothing
    // can give positions 5-7 a gain; positions 0 and 8 never change.
    const HCECircuit c = Controls();
    double S[Block::kSweepLen];
    uint32_t evaluations = 0;
    ASSERT_TRUE(Block::RunSweep(Humbucker(), NoPickup(), c, kFs, S, evaluations));
    const ElectricalRun run = Compute(Humbucker(), NoPickup(), c);
    const float* gain = run.block->GetTone2GainTable();
    EXPECT_EQ(gain[0], static_cast<float>(S[54]));
    EXPECT_EQ(gain[8], static_cast<float>(S[62]));
    EXPECT_GT(gain[5], 0.0f);
}

TEST(ZtHarlixPickupResponseTest, ComputeElectrical_FixedToneMode)
{
    const HCECircuit normal = Controls();
    HCECircuit fixed = normal;
    fixed.tone_C = -normal.tone_C;
    const ElectricalRun a = Compute(SingleCoil(), NoPickup(), normal);
    const ElectricalRun b = Compute(SingleCoil(), NoPickup(), fixed);

    EXPECT_EQ(b.circuit.tone_C, normal.tone_C);  // the caller's record is made positive
    EXPECT_EQ(a.circuit.tone_C, normal.tone_C);
    for (uint32_t i = 0; i < kN; ++i) {
        EXPECT_EQ(b.block->GetTone1GainTable()[i], a.block->GetTone1GainTable()[0]) << i;
        EXPECT_EQ(b.block->GetTone2GainTable()[i], a.block->GetTone2GainTable()[0]) << i;
        EXPECT_EQ(b.block->GetTone2QTable()[i], a.block->GetTone2QTable()[0]) << i;
        // Everything by volume position is the same as without it.
        EXPECT_EQ(b.block->GetLowpassFreqTable()[i], a.block->GetLowpassFreqTable()[i]);
        EXPECT_EQ(b.block->GetToneOffGainTable()[i], a.block->GetToneOffGainTable()[i]);
        EXPECT_EQ(b.block->GetToneOffQTable()[i], a.block->GetToneOffQTable()[i]);
        EXPECT_EQ(b.block->GetToneOffFreqTable()[i], a.block->GetToneOffFreqTable()[i]);
    }
    EXPECT_EQ(b.block->GetTone2Freq(), a.block->GetTone2Freq());
}

TEST(ZtHarlixPickupResponseTest, ComputeElectrical_NoInductanceLeavesTheTables)
{
    const struct {
        const char* name;
        HCEPickupElectrical a, b;
        bool series;
    } cases[] = {
        {"no pickups", NoPickup(), NoPickup(), false},
        {"pickups without inductance", {6000.0, 2e5, 0.0, 1e-10}, {8000.0, 3e5, 0.0, 1.5e-10}, true},
        {"inductances cancelling in series", {6000.0, 2e5, 2.0, 1e-10}, {8000.0, 3e5, -2.0, 1e-10}, true},
    };
    for (const auto& k : cases) {
        Block b;
        Configure(b);
        b.SetTonePosition(0.5f);
        const std::vector<float> before = Snapshot(b);
        HCECircuit c = Controls(1, k.series);
        b.ComputeElectrical(k.a, k.b, c);
        EXPECT_EQ(Snapshot(b), before) << k.name;
        EXPECT_EQ(b.GetEvaluationCount(), 0u) << k.name;
    }
}

// Degenerate circuits: the alternate pickup reaches the model unclamped,
// and direct callers may pass anything. Every table stays finite, every
// written pair is a finite float and the evaluations stay within the cap.
TEST(ZtHarlixPickupResponseTest, ComputeElectrical_DegenerateCircuitsStayDefinedAndBounded)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    HCECircuit noLoadC = Controls();
    noLoadC.load_c = 0.0;
    HCECircuit noToneC = Controls();
    noToneC.tone_C = 0.0;
    HCECircuit zeroRates = Controls();
    zeroRates.load_r = 0.0;
    zeroRates.vol_R = 0.0;
    zeroRates.tone_R = 0.0;
    HCECircuit nanCircuit = Controls();
    nanCircuit.load_c = nan;
    nanCircuit.tone_C = nan;
    HCECircuit infCircuit = Controls();
    infCircuit.vol_R = inf;

    const struct {
        const char* name;
        HCEPickupElectrical p;
        HCECircuit c;
    } cases[] = {
        {"coil capacitance 0", {6000.0, 2e5, 2.5, 0.0}, Controls()},
        {"load capacitance 0", SingleCoil(), noLoadC},
        {"tone capacitance 0", SingleCoil(), noToneC},
        {"zero resistances", SingleCoil(), zeroRates},
        {"negative inductance", {6000.0, 2e5, -2.5, 1e-10}, Controls()},
        {"coil capacitance cancels the tone capacitor", {6000.0, 2e5, 2.5, -22e-9}, Controls()},
        {"huge low resonance", {1.0, 1.0, 1e-30, 1e-300}, Controls()},
        {"huge inductance", {1e6, 1e6, 1e300, 0.005}, Controls()},
        {"NaN pickup", {nan, nan, nan, nan}, Controls()},
        {"infinite pickup", {inf, inf, inf, inf}, Controls()},
        {"NaN circuit", SingleCoil(), nanCircuit},
        {"infinite volume pot", SingleCoil(), infCircuit},
        {"no magnetic loss", {6000.0, 0.0, 2.5, 1e-10}, Controls()},
    };
    for (const auto& k : cases) {
        for (int32_t taper : {0, 1}) {
            HCECircuit c = k.c;
            c.taper = taper;
            Block b;
            b.ComputeElectrical(k.p, NoPickup(), c);
            const std::string name = std::string(k.name) + (taper ? " log" : " linear");
            ExpectFiniteTables(b, name);
            EXPECT_LE(b.GetEvaluationCount(), Block::kMaxEvaluations) << name;
            auto image = std::make_unique<ZtHarlixHWPatch>();
            b.WriteToPatch(*image);
            ExpectFinitePairs(*image, name);
        }
    }

    // The two defined limits the builder can reach.
    {
        // Load capacitance 0: the pot's corner is infinitely high, so every
        // low-pass below full volume is open (coefficient 0).
        const ElectricalRun r = Compute(SingleCoil(), NoPickup(), noLoadC);
        for (uint32_t i = 0; i < 8; ++i) {
            EXPECT_EQ(r.block->GetLowpassFreqTable()[i], FLT_MAX) << i;
            EXPECT_EQ(r.block->GetLowpassCoefTable()[i], 0.0f) << i;
        }
    }
    {
        // Coil capacitance 0: the inductance resonates with the load and
        // tone branches alone; the peaks are those of the oracle without
        // the capacitance.
        const HCEPickupElectrical open = {6000.0, 2e5, 2.5, 0.0};
        const ElectricalRun r = Compute(open, NoPickup(), Controls());
        for (uint32_t i = 0; i < kN; ++i) {
            const double v = Block::VolumePosition(i, 1);
            EXPECT_NEAR(r.block->GetToneOffFreqTable()[i], OraclePeakFrequency(open, Controls(), v), 10.0) << i;
        }
    }
}

TEST(ZtHarlixPickupResponseTest, Evaluations_SaneCircuitWithinItsExpectedCount)
{
    // Per the model's design: nine peak searches of at most ten bisection
    // steps (three evaluations each) and a walk of at most f0 / 10 + 1
    // steps; nine tone gains; five tone fits of at most
    // ceil(log2(6·fL / 10)) + 1 steps and a walk of at most
    // (fs/2 - f0) / 10 + 1 steps.
    const struct {
        const char* name;
        HCEPickupElectrical a, b;
        HCECircuit c;
    } cases[] = {
        {"single coil", SingleCoil(), NoPickup(), Controls(1)},
        {"series", SingleCoil(), Humbucker(), Controls(1, true)},
        {"parallel", SingleCoil(), Humbucker(), Controls(0, false)},
    };
    for (const auto& k : cases) {
        HCEPickupElectrical P;
        ASSERT_TRUE(Block::CombinePickups(k.a, k.b, k.c.series, P));
        const double fL = 1.0 / (kTwoPi * std::sqrt((k.c.tone_C + P.C) * P.L));
        const ElectricalRun run = Compute(k.a, k.b, k.c);
        const float* f0 = run.block->GetToneOffFreqTable();
        uint32_t bound = 9;
        for (uint32_t i = 0; i < kN; ++i)
            bound += 30 + static_cast<uint32_t>(f0[i] / 10.0f) + 1;
        const uint32_t fitSteps = static_cast<uint32_t>(std::ceil(std::log2(6.0 * fL / 10.0))) + 1;
        bound += 5 * (3 * fitSteps + static_cast<uint32_t>(kFs / 2.0 / 10.0) + 1);
        EXPECT_LE(run.block->GetEvaluationCount(), bound) << k.name;
        EXPECT_GE(run.block->GetEvaluationCount(), 9u * 4u + 9u) << k.name;
        EXPECT_LT(bound, Block::kMaxEvaluations / 20) << k.name;
    }
}

TEST(ZtHarlixPickupResponseTest, Evaluations_PathologicalSearchesStopInsteadOfSpinning)
{
    // A circuit at the edge of the double range has no comparable response
    // (the determinants overflow): no bisection step can order the
    // neighbours, neither bound moves, and the search must stop at once
    // rather than repeat the same step up to its 9999-step limit (29997
    // evaluations). The walk down then runs its f0 / 10 steps.
    uint32_t evaluations = 0;
    const HCEPickupElectrical extreme = {1.0, 1e-300, 1e-300, 1e-300};
    HCECircuit c = Controls();
    const Block::Peak peak = Block::FindPeak(extreme, c, 1.0, evaluations);
    EXPECT_TRUE(std::isfinite(peak.f0));
    EXPECT_LE(evaluations, 3u + 1001u);

    // A tone fit over a huge range bisects about log2(range / 10) times.
    evaluations = 0;
    Block::FitTone(SingleCoil(), c, 1.0, 0.0, 4000.0, 1.0, 1.0, 1e300, kFs, evaluations);
    EXPECT_LE(evaluations, 3u * 1100u + Block::kMaxWalkSteps);
    // An infinite range ends at once: the midpoint cannot move.
    evaluations = 0;
    Block::FitTone(SingleCoil(), c, 1.0, 0.0, 4000.0, 1.0, 1.0, std::numeric_limits<double>::infinity(), kFs,
                   evaluations);
    EXPECT_LE(evaluations, 3u + Block::kMaxWalkSteps);
    // A NaN range never starts.
    evaluations = 0;
    const Block::Peak none = Block::FitTone(SingleCoil(), c, 1.0, 0.0, 4000.0, 1.0, 1.0,
                                            std::numeric_limits<double>::quiet_NaN(), kFs, evaluations);
    EXPECT_EQ(evaluations, 0u);
    EXPECT_EQ(none.f0, 0.0);
    EXPECT_EQ(none.Q, 0.0);
    EXPECT_EQ(none.peak, 0.0);
    // An infinite rate cannot make the upward walk endless.
    evaluations = 0;
    Block::FitTone(SingleCoil(), c, 1.0, 0.0, 4000.0, 1.0, 1.0, 3000.0, std::numeric_limits<double>::infinity(),
                   evaluations);
    EXPECT_LE(evaluations, 3u * 20u + Block::kMaxWalkSteps);
}

}  // namespace
