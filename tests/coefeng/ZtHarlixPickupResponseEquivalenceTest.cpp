// The electrical pickup model against the straightforward reference
// evaluator (ElectricalModelReference.h) on random circuits (host only):
// every double of the sweep, every float the block stores, every search's
// result and the evaluation counts must be equal bit for bit (NaN matching
// any NaN in the doubles, which no image word sees).
//
// The circuits are drawn per index from a fixed seed, so a run can be split
// and any failure replayed: ZT_ELECTRICAL_CIRCUITS sets how many (default
// 500), ZT_ELECTRICAL_FIRST the first index (default 0). Component values
// span the builder's clamp ranges and far beyond; one value in eight is an
// extreme (0, negative, tiny, huge, subnormal, infinite, NaN); every volume
// taper, every wiring (either pickup alone, series, parallel) and the
// fixed-tone mode occur.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>

#include "ElectricalModelReference.h"
#include "HCECircuit.h"
#include "HCEPickupElectrical.h"
#include "ZtHarlixPickupResponse.h"

namespace {

using Block = ZtHarlixPickupResponse;
namespace ref = electricalref;

constexpr double kFs = 39062.5;
constexpr uint64_t kSeed = 0x5EED0E1EC7u;

uint64_t EnvCount(const char* name, uint64_t fallback)
{
    const char* s = std::getenv(name);
    if (s == nullptr || *s == '\0')
        return fallback;
    return std::strtoull(s, nullptr, 10);
}

struct Circuit {
    HCEPickupElectrical a, b;
    HCECircuit c;
};

class Generator {
public:
    explicit Generator(uint64_t index) : fRng(kSeed ^ (index * 0x9E3779B97F4A7C15ull)) {}

    Circuit Next()
    {
        Circuit k;
        const int wiring = Pick(4);  // pickup 1 alone, pickup 2 alone, series, parallel
        if (wiring != 1)
            k.a = Pickup();
        if (wiring != 0)
            k.b = Pickup();
        k.c.load_c = Value(1e-12, 1e-8);
        k.c.load_r = Value(1e4, 1e7);
        k.c.tone_R = Value(100.0, 1e7);
        k.c.vol_R = Value(100.0, 1e7);
        k.c.tone_C = Value(1e-15, 0.1);
        if (Pick(4) == 0)
            k.c.tone_C = -k.c.tone_C;  // fixed-tone mode
        const int32_t tapers[] = {0, 1, 2, -1};
        k.c.taper = tapers[Pick(4)];
        k.c.series = wiring == 2 || (wiring < 2 && Pick(2) == 0);
        return k;
    }

private:
    int Pick(int n) { return static_cast<int>(std::uniform_int_distribution<int>(0, n - 1)(fRng)); }

    HCEPickupElectrical Pickup()
    {
        HCEPickupElectrical p;
        p.R_dc = Value(1.0, 1e6);
        p.R_magnetic = Value(1.0, 1e6);
        p.L = Value(1e-3, 100.0);
        p.C = Value(1e-14, 0.005);
        return p;
    }

    // Log-uniform in [lo, hi], with ranges wider than the builder's now and
    // then, and one value in eight an extreme.
    double Value(double lo, double hi)
    {
        if (Pick(8) == 0)
            return Extreme();
        if (Pick(4) == 0) {
            lo /= 1e4;
            hi *= 1e4;
        }
        std::uniform_real_distribution<double> u(std::log(lo), std::log(hi));
        return std::exp(u(fRng));
    }

    double Extreme()
    {
        const double extremes[] = {0.0,
                                   -0.0,
                                   -1.0,
                                   -2.2e5,
                                   1e-300,
                                   4.9e-324,
                                   1e-30,
                                   1e30,
                                   1e150,
                                   1e300,
                                   DBL_MAX,
                                   std::numeric_limits<double>::infinity(),
                                   -std::numeric_limits<double>::infinity(),
                                   std::numeric_limits<double>::quiet_NaN()};
        return extremes[Pick(static_cast<int>(sizeof(extremes) / sizeof(extremes[0])))];
    }

    std::mt19937_64 fRng;
};

bool SameDouble(double x, double y)
{
    if (std::isnan(x) && std::isnan(y))
        return true;
    return std::memcmp(&x, &y, sizeof x) == 0;
}

bool SameFloats(const float* x, const float* y, size_t n)
{
    return std::memcmp(x, y, n * sizeof(float)) == 0;
}

bool SamePeak(const Block::Peak& x, const Block::Peak& y)
{
    return SameDouble(x.f0, y.f0) && SameDouble(x.Q, y.Q) && SameDouble(x.peak, y.peak);
}

std::string Describe(uint64_t index, const Circuit& k)
{
    std::ostringstream s;
    s.precision(17);
    const auto pickup = [&](const HCEPickupElectrical& p) {
        s << "{" << p.R_dc << ", " << p.R_magnetic << ", " << p.L << ", " << p.C << "}";
    };
    s << "circuit " << index << ": a ";
    pickup(k.a);
    s << " b ";
    pickup(k.b);
    s << " load_c " << k.c.load_c << " load_r " << k.c.load_r << " tone_R " << k.c.tone_R << " vol_R " << k.c.vol_R
      << " tone_C " << k.c.tone_C << " taper " << k.c.taper << " series " << k.c.series;
    return s.str();
}

// The first difference between the model and the reference for one
// circuit, or "" when there is none.
std::string Compare(const Circuit& k)
{
    // The sweep: every double and the evaluation count.
    HCECircuit c = k.c;
    if (c.tone_C < 0.0)
        c.tone_C = -c.tone_C;
    double want[Block::kSweepLen];
    double got[Block::kSweepLen];
    uint32_t wantEvaluations = 0;
    uint32_t gotEvaluations = 0;
    const bool wantRan = ref::RunSweep(k.a, k.b, c, kFs, want, wantEvaluations);
    const bool gotRan = Block::RunSweep(k.a, k.b, c, kFs, got, gotEvaluations);
    if (wantRan != gotRan)
        return "sweep ran differently";
    if (wantEvaluations != gotEvaluations)
        return "sweep evaluations " + std::to_string(gotEvaluations) + " != " + std::to_string(wantEvaluations);
    if (wantRan) {
        for (uint32_t i = 0; i < Block::kSweepLen; ++i) {
            if (!SameDouble(want[i], got[i]))
                return "sweep value " + std::to_string(i);
        }
    }

    // The block's tables and its evaluation count.
    Block block;
    HCECircuit bc = k.c;
    block.ComputeElectrical(k.a, k.b, bc);
    if (!wantRan) {
        if (block.GetEvaluationCount() != 0)
            return "evaluations without a pickup";
        return "";
    }
    if (block.GetEvaluationCount() != wantEvaluations)
        return "block evaluations";
    double S[Block::kSweepLen];
    std::memcpy(S, want, sizeof S);
    const ref::Tables t = ref::TablesFromSweep(S, k.c.tone_C < 0.0, kFs);
    const struct {
        const char* name;
        const float* want;
        const float* got;
    } tables[] = {
        {"low-pass frequencies", t.lowpassFreq, block.GetLowpassFreqTable()},
        {"low-pass coefficients", t.lowpassCoef, block.GetLowpassCoefTable()},
        {"Tone2 gains", t.tone2Gain, block.GetTone2GainTable()},
        {"Tone2 Qs", t.tone2Q, block.GetTone2QTable()},
        {"Tone1 gains", t.tone1Gain, block.GetTone1GainTable()},
        {"tone-off gains", t.toneOffGain, block.GetToneOffGainTable()},
        {"tone-off Qs", t.toneOffQ, block.GetToneOffQTable()},
        {"tone-off frequencies", t.toneOffFreq, block.GetToneOffFreqTable()},
        {"tone-off coefficients", t.toneOffCoef, block.GetToneOffCoefTable()},
    };
    for (const auto& table : tables) {
        if (!SameFloats(table.want, table.got, Block::kTableLen))
            return table.name;
    }
    const float tone2Freq = block.GetTone2Freq();
    const float tone2Coef = block.GetTone2Coef();
    if (!SameFloats(&t.tone2Freq, &tone2Freq, 1) || !SameFloats(&t.tone2Coef, &tone2Coef, 1))
        return "Tone2 frequency or coefficient";

    // Each search on its own: the full-volume peak search, and the tone fits
    // the sweep makes, one at a time (in the sweep they walk together).
    HCEPickupElectrical P;
    Block::CombinePickups(k.a, k.b, c.series, P);
    const double v = Block::VolumePosition(8, c.taper);
    uint32_t we = 0;
    uint32_t ge = 0;
    const Block::Peak wantPeak = ref::FindPeak(P, c, v, we);
    const Block::Peak gotPeak = Block::FindPeak(P, c, v, ge);
    if (!SamePeak(wantPeak, gotPeak) || we != ge)
        return "full-volume peak search";
    const double fL = want[63];
    for (uint32_t i = 0; i < 5; ++i) {
        const double tone = Block::ToneKnobPosition(i);
        const double g = want[36 + i];
        const double Qr = ZtQuotient(wantPeak.Q, g);
        const double Gr = ZtQuotient(wantPeak.peak, g);
        we = ge = 0;
        const Block::Peak wantFit = ref::FitTone(P, c, v, tone, wantPeak.f0, Qr, Gr, fL, kFs, we);
        const Block::Peak gotFit = Block::FitTone(P, c, v, tone, wantPeak.f0, Qr, Gr, fL, kFs, ge);
        if (!SamePeak(wantFit, gotFit) || we != ge)
            return "tone fit " + std::to_string(i);
    }

    // Single evaluations, at the searches' frequencies and a few others.
    const double freqs[] = {wantPeak.f0, wantPeak.f0 - 10.0, 0.5, 10.0, 1234.5, 19531.25, -440.0, 1e6};
    for (double f : freqs) {
        for (double tone : {0.0, Block::ToneKnobPosition(3), 1.0}) {
            const double w = std::abs(ref::CircuitResponse(P, c, f, v, tone));
            const double g2 = std::abs(Block::CircuitResponse(P, c, f, v, tone));
            if (!SameDouble(w, g2))
                return "circuit response at " + std::to_string(f) + " Hz";
        }
    }
    return "";
}

TEST(ZtHarlixPickupResponseEquivalenceTest, RandomCircuitsMatchTheReferenceEvaluator)
{
    const uint64_t first = EnvCount("ZT_ELECTRICAL_FIRST", 0);
    const uint64_t count = EnvCount("ZT_ELECTRICAL_CIRCUITS", 500);
    uint64_t mismatches = 0;
    for (uint64_t i = first; i < first + count; ++i) {
        Generator gen(i);
        const Circuit k = gen.Next();
        const std::string difference = Compare(k);
        if (!difference.empty()) {
            ++mismatches;
            if (mismatches <= 10)
                ADD_FAILURE() << difference << "\n" << Describe(i, k);
        }
    }
    std::printf("electrical model equivalence: circuits %llu..%llu, %llu compared, %llu mismatches\n",
                static_cast<unsigned long long>(first), static_cast<unsigned long long>(first + count - 1),
                static_cast<unsigned long long>(count), static_cast<unsigned long long>(mismatches));
    EXPECT_EQ(mismatches, 0u);
}

// The engine's own circuits and the ones the builder's clamps allow at their
// corners, each with every taper and wiring.
TEST(ZtHarlixPickupResponseEquivalenceTest, ClampCornersMatchTheReferenceEvaluator)
{
    const HCEPickupElectrical pickups[] = {
        {14200.0, 95000.0, 7.8, 2.3e-10}, {5800.0, 180000.0, 2.4, 1.1e-10}, {1.0, 1.0, 100.0, 0.005},
        {1e6, 1e6, 1e-9, 1e-14},          {1e6, 1.0, 100.0, 1e-14},         {1.0, 1e6, 1e-6, 0.005},
    };
    const double pots[] = {100.0, 1e7};
    const double toneCs[] = {1e-15, 1e-6, 0.1, -2.2e-8};
    uint32_t compared = 0;
    for (const auto& a : pickups) {
        for (const auto& b : {pickups[0], HCEPickupElectrical{}}) {
            for (double pot : pots) {
                for (double toneC : toneCs) {
                    for (int32_t taper : {0, 1}) {
                        for (bool series : {false, true}) {
                            Circuit k;
                            k.a = a;
                            k.b = b;
                            k.c.load_c = 3.5e-10;
                            k.c.load_r = 1e6;
                            k.c.tone_R = pot;
                            k.c.vol_R = pot;
                            k.c.tone_C = toneC;
                            k.c.taper = taper;
                            k.c.series = series;
                            EXPECT_EQ(Compare(k), "") << Describe(compared, k);
                            ++compared;
                        }
                    }
                }
            }
        }
    }
}

}  // namespace
