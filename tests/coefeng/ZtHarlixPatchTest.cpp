// Parameter set: defaults, reading over defaults, and every blend rule of
// Interpolate at t = 0, 1 and between (host only).
#include "ZtHarlixPatch.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>

#include "HCEHarlixPatch.h"
#include "PersistPaths.h"
#include "ZtBlendMemo.h"
#include "ZtHarlixHWPatch.h"
#include "ZtHarlixPickupPosition.h"

namespace {

using Set = HCEHarlixPatch;

// Read mode, every object skipped: shows what Persist sets before reading.
class SkipAll : public Persistance {
public:
    SkipAll() : Persistance(kRead) {}
    // Returning false here skips every object, and each hook below leaves its target untouched, so
    // after Persist a field holds either what Persist assigned before reading or what the caller
    // stored beforehand.
    bool BeginObject(const char*) override { return false; }
    void EndObject() override {}
    void PersistInt(const char*, int32_t*) override {}
    void PersistFloat(const char*, float*) override {}
    void PersistDouble(const char*, double*) override {}
    void PersistBool(const char*, bool*) override {}
    void PersistIntArray(const char*, int32_t*, uint32_t) override {}
    void PersistFloatArray(const char*, float*, uint32_t) override {}
    void PersistDoubleArray(const char*, double*, uint32_t) override {}
    void PersistBoolArray(const char*, bool*, uint32_t) override {}
    void PersistObject(const char*, IPersistanceObject*) override {}
};

TEST(ZtHarlixPatchTest, NewSet_EveryParameterDefinedPitchShiftZero)
{
    auto plain = std::make_unique<ZtHarlixPatch>();
    const ZtHarlixParameters zero{};
    // memcmp checks every byte of the fresh parameter block against a value-initialised one, so a
    // member the constructor leaves unset fails this test even though no named field is checked.
    EXPECT_EQ(std::memcmp(&plain->Parameters(), &zero, sizeof(zero)), 0);
    EXPECT_STREQ(plain->Name(), "");

    // Unlike the plain patch, the set's constructor fills defaults, but the pitch-shift section
    // stays disabled with all four per-string arrays at zero for each of the kZtNumStrings
    // strings.
    auto set = std::make_unique<Set>();
    EXPECT_FALSE(set->pitchShift.Enabled);
    for (int s = 0; s < kZtNumStrings; ++s) {
        EXPECT_EQ(set->pitchShift.tune[s], 0.0f);
        EXPECT_EQ(set->pitchShift.delay[s], 0.0f);
        EXPECT_EQ(set->pitchShift.mix[s], 0.0f);
        EXPECT_EQ(set->pitchShift.level[s], 0.0f);
    }
}

// Spot checks of the set's constructor defaults; volume.Curve, for example, runs from 0 at index 0
// through 0.375 at index 3 to 1 at index 8.
TEST(ZtHarlixPatchTest, Defaults_TableValues)
{
    auto d = std::make_unique<Set>();
    EXPECT_EQ(d->bodyReso.resoFreq[11], 100.0f);
    EXPECT_EQ(d->bodyReso.resoGain[0], -80.0f);
    EXPECT_EQ(d->bodyReso.rolloffFreq, 10000.0f);
    EXPECT_EQ(d->bodyReso.midMix, 1.0f);
    EXPECT_EQ(d->lowCut.freq, 50.0f);
    EXPECT_EQ(d->stringEQ.mix[5][5], 1.0f);
    EXPECT_EQ(d->stringTone.Master[3], -40.0f);
    EXPECT_EQ(d->volume.Curve[0], 0.0f);
    EXPECT_EQ(d->volume.Curve[3], 0.375f);
    EXPECT_EQ(d->volume.Curve[8], 1.0f);
    EXPECT_EQ(d->reverb.AllpassDensityControlSource, 1);
    EXPECT_EQ(d->drone.Feedback[11], 0.99f);
    EXPECT_EQ(d->pickupPosition.MagneticAperture[0], 11);
    EXPECT_EQ(d->pickupPosition.PolePosition[5][3], 2.0f);
    EXPECT_EQ(d->compressor.AttackTime, 0.003f);
    EXPECT_EQ(d->micPosition.MicPositionTable[8], 0.7f);
}

TEST(ZtHarlixPatchTest, Read_SetsDefaultsExceptPitchShiftFirst)
{
    auto set = std::make_unique<Set>();
    set->bodyReso.master = 3.0f;
    set->pickupPosition.NumCoils = 4;
    set->pitchShift.tune[2] = 5.0f;
    set->pitchShift.Enabled = true;
    SkipAll skip;
    // Persist in read mode puts bodyReso.master back to -40 and NumCoils back to 0 even though
    // nothing is read, while the pitch-shift values stored just before survive, because SkipAll
    // writes nothing.
    set->Persist(skip);
    EXPECT_EQ(set->bodyReso.master, -40.0f);
    EXPECT_EQ(set->pickupPosition.NumCoils, 0);
    EXPECT_EQ(set->pitchShift.tune[2], 5.0f);
    EXPECT_TRUE(set->pitchShift.Enabled);
}

TEST(ZtHarlixPatchTest, CopyFrom_CopiesParametersAndName)
{
    auto a = std::make_unique<Set>();
    auto b = std::make_unique<Set>();
    a->drone.Level = 0.25f;
    a->pitchShift.mix[1] = 0.5f;
    a->SetName(std::string(300, 'x').c_str());
    b->CopyFrom(*a);
    EXPECT_EQ(b->drone.Level, 0.25f);
    EXPECT_EQ(b->pitchShift.mix[1], 0.5f);
    // The 300-character name comes back 255 characters long, so either SetName or CopyFrom caps a
    // name at 255 characters.
    EXPECT_EQ(std::string(b->Name()), std::string(255, 'x'));
}

// ---- Blend rules -----------------------------------------------------------

TEST(ZtHarlixPatchTest, BlendPrimitives)
{
    // Geometric rows are exp of the blended logarithms: 100 to 400 at 0.5 gives √40000 = 200 where
    // linear gives 250, and 80 to 20 gives 40. Rows with an end that is not positive fall back to
    // linear, so -40 to -20 at 0.25 gives -35 either way.
    const struct {
        float a, b, t, linear, geometric;
    } cases[] = {
        {-40.0f, -20.0f, 0.0f, -40.0f, -40.0f},  // not positive: linear
        {-40.0f, -20.0f, 0.25f, -35.0f, -35.0f}, {100.0f, 400.0f, 0.5f, 250.0f, 200.0f},
        {80.0f, 20.0f, 0.5f, 50.0f, 40.0f},      {1000.0f, 10.0f, 1.0f, 10.0f, 10.0f},
        {0.0f, 100.0f, 0.5f, 50.0f, 50.0f},  // zero has no logarithm: linear
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ZtHarlixPatch::BlendLinear(c.a, c.b, c.t), c.linear) << c.a << " " << c.b << " " << c.t;
        if (c.a > 0 && c.b > 0) {
            // Relative tolerance, because the geometric path rounds through a logarithm and an
            // exponential.
            EXPECT_NEAR(ZtHarlixPatch::BlendGeometric(c.a, c.b, c.t), c.geometric, c.geometric * 2e-6f);
        } else {
            EXPECT_EQ(ZtHarlixPatch::BlendGeometric(c.a, c.b, c.t), ZtHarlixPatch::BlendLinear(c.a, c.b, c.t));
        }
    }
    const struct {
        int32_t a, b;
        float t;
        int32_t want;
    } truncated[] = {{0, 3, 0.5f, 1}, {0, 3, 0.0f, 0}, {0, 3, 1.0f, 3}, {0, -3, 0.5f, -1}, {11, 14, 0.7f, 13}};
    for (const auto& c : truncated) {
        EXPECT_EQ(ZtHarlixPatch::BlendTruncated(c.a, c.b, c.t), c.want) << c.a << " " << c.b << " " << c.t;
    }
}

// The memo hands back the library's result for the same argument: with one
// memo shared by every call (more arguments than it has slots, so slots are
// taken over, and every pair asked twice), each geometric blend has the bits
// of the blend without it, at the extremes too (subnormal, FLT_MAX, infinity,
// 1 whose logarithm is 0, a NaN sum).
TEST(ZtHarlixPatchTest, BlendGeometric_MemoGivesTheSameBits)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float values[] = {1.0f, 100.0f, 20.0f, 1e-45f, FLT_MIN, FLT_MAX, inf, 0.5f, 3.0e38f, 1.17549421e-38f};
    const float ts[] = {0.0f, 1.0f, 0.5f, 0.931844056f, 1e-7f};
    auto memo = std::make_unique<ZtBlendMemo>();
    const auto expectSame = [&](float a, float b, float t) {
        const float plain = ZtHarlixPatch::BlendGeometric(a, b, t);
        // The first pass may fill or take over a memo slot and the second should hit it. Both must
        // match the blend without a memo.
        for (int pass = 0; pass < 2; ++pass) {
            const float memoised = ZtHarlixPatch::BlendGeometric(a, b, t, memo.get());
            uint32_t want, got;
            std::memcpy(&want, &plain, sizeof want);
            std::memcpy(&got, &memoised, sizeof got);
            // Bits are compared instead of values so that a NaN result, which never equals itself
            // under ==, still counts as a match when the bits agree.
            ASSERT_EQ(got, want) << a << " " << b << " " << t << " pass " << pass;
        }
    };
    for (float a : values)
        for (float b : values)
            for (float t : ts)
                expectSame(a, b, t);
    std::mt19937 rng(21);
    std::uniform_real_distribution<float> exponent(-40.0f, 38.0f);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int i = 0; i < 20000; ++i) {
        const float a = std::pow(10.0f, exponent(rng));
        // Every third pair has a equal to b, so both logarithms are the same value. Exponents from
        // -40 to 38 span float subnormals up to near FLT_MAX.
        const float b = (i % 3 == 0) ? a : std::pow(10.0f, exponent(rng));
        expectSame(a, b, unit(rng));
    }
}

// The blends evaluated as the design writes them, in double: linear
// rounded once; geometric with the logarithms and their sum rounded to
// float, the exponential rounded once; truncated from the double value.
float ReferenceLinear(float a, float b, float t)
{
    // The difference, product and sum run in double and are rounded to float only once, at the
    // cast.
    return static_cast<float>(static_cast<double>(a) + static_cast<double>(t) * (static_cast<double>(b) - a));
}

float ReferenceGeometric(float a, float b, float t)
{
    const float la = static_cast<float>(std::log(static_cast<double>(a)));
    const float lb = static_cast<float>(std::log(static_cast<double>(b)));
    // Because 1.0 is a double, (1 - t) is formed in double. At t = 0 the sum is exactly la, so the
    // result is exp(float(log a)), which need not give back a exactly; that is why the end checks
    // elsewhere allow a tolerance.
    const float sum = static_cast<float>((1.0 - t) * la + static_cast<double>(t) * lb);
    return static_cast<float>(std::exp(static_cast<double>(sum)));
}

// Rows where rounding every float operation gives another float than the
// one rounding of the double value (so these fail on float-step code).
TEST(ZtHarlixPatchTest, BlendsRoundOnceLikeTheDoubleEvaluation)
{
    const struct {
        float a, b, t, want;
    } linear[] =
        {
            {25.3107433f, 24.2462616f, 0.931844056f, 24.3188114f},  // float steps: 24.3188133
            {797.5f, 1096.125f, 0.978f, 1089.5553f},                // 1089.55518
            {1685.875f, 720.375f, 0.672f, 1037.05896f},             // 1037.05908
            {865.0f, 1130.375f, 0.929f, 1111.53333f},               // 1111.53345
            {435.25f, 1371.25f, 0.79f, 1174.69006f},                // 1174.68994
            {1876.125f, 893.75f, 0.669f, 1218.91614f},              // 1218.91602
        },
      geometric[] = {
          {190.875f, 568.375f, 0.78f, 447.074615f},     // float steps: 447.074829
          {1808.75f, 1139.0f, 0.978f, 1150.64844f},     // 1150.64795
          {1252.875f, 216.875f, 0.072f, 1104.24536f},   // 1104.24487
          {2172.125f, 2009.375f, 0.331f, 2116.84473f},  // 2116.8457
          {865.0f, 1130.375f, 0.929f, 1109.10339f},     // 1109.10291
      };
    // Each row is checked against both the code and the double reference, so a wrong want value in
    // the table shows up as well.
    for (const auto& c : linear) {
        EXPECT_EQ(ZtHarlixPatch::BlendLinear(c.a, c.b, c.t), c.want) << c.a << " " << c.b << " " << c.t;
        EXPECT_EQ(ReferenceLinear(c.a, c.b, c.t), c.want) << c.a << " " << c.b << " " << c.t;
    }
    for (const auto& c : geometric) {
        EXPECT_EQ(ZtHarlixPatch::BlendGeometric(c.a, c.b, c.t), c.want) << c.a << " " << c.b << " " << c.t;
        EXPECT_EQ(ReferenceGeometric(c.a, c.b, c.t), c.want) << c.a << " " << c.b << " " << c.t;
    }

    // And over many random blends, exactly the reference.
    std::mt19937 gen(20261214);
    std::uniform_real_distribution<float> value(0.01f, 20000.0f);
    std::uniform_real_distribution<float> factor(0.0f, 1.0f);
    // Integer ends from -40 to 40 include negatives, where truncation toward zero and flooring
    // differ.
    std::uniform_int_distribution<int32_t> integer(-40, 40);
    int linearOff = 0, geometricOff = 0, truncatedOff = 0;
    for (int k = 0; k < 20000; ++k) {
        const float a = value(gen), b = value(gen), t = factor(gen);
        linearOff += ZtHarlixPatch::BlendLinear(a, b, t) != ReferenceLinear(a, b, t);
        geometricOff += ZtHarlixPatch::BlendGeometric(a, b, t) != ReferenceGeometric(a, b, t);
        const int32_t ia = integer(gen), ib = integer(gen);
        // The truncated reference blends in double and lets static_cast truncate toward zero, the
        // rule the table above pins down.
        const double wide = ia + static_cast<double>(t) * (static_cast<double>(ib) - ia);
        truncatedOff += ZtHarlixPatch::BlendTruncated(ia, ib, t) != static_cast<int32_t>(wide);
    }
    EXPECT_EQ(linearOff, 0);
    EXPECT_EQ(geometricOff, 0);
    EXPECT_EQ(truncatedOff, 0);
}

// Interpolated scale length 25.3107433 -> 24.2462616 at t = 0.931844056:
// the pickup position block writes it as the pair (132, 0x614676), which
// is 24.3188114; rounding each float step would give 0x614677.
TEST(ZtHarlixPatchTest, InterpolatedScaleLengthReachesTheImageRoundedOnce)
{
    auto a = std::make_unique<Set>();
    auto b = std::make_unique<Set>();
    auto d = std::make_unique<Set>();
    a->pickupPosition.ScaleLength = 25.3107433f;
    b->pickupPosition.ScaleLength = 24.2462616f;
    d->Interpolate(*a, *b, 0.931844056f);
    EXPECT_EQ(d->pickupPosition.ScaleLength, 24.3188114f);
    // The block is set up from the blended float alone, so words 2 and 3 depend only on that one
    // value, and a one-step change in the float shows up in word 3.
    ZtHarlixPickupPosition block;
    block.SetScaleLength(d->pickupPosition.ScaleLength);
    auto image = std::make_unique<ZtHarlixHWPatch>();
    block.WriteToPatch(*image);
    EXPECT_EQ(image->Word(2), 132u);
    EXPECT_EQ(image->Word(3), 0x614676u);
}

// One rule, one t: set up the two sets, then check the blend.
struct RuleCase {
    const char* name;
    float t;
    std::function<void(Set& a, Set& b)> setup;
    std::function<void(const Set& d)> check;
    const char* printed;  // what the blend writes to standard output
};

const RuleCase kRuleCases[] = {
    // Linear (bodyReso.master with both sections alike).
    {"linear t=0", 0.0f,
     [](Set& a, Set& b) {
         a.bodyReso.master = -40;
         b.bodyReso.master = -20;
     },
     [](const Set& d) { EXPECT_EQ(d.bodyReso.master, -40.0f); }, ""},
    {"linear t=1", 1.0f,
     [](Set& a, Set& b) {
         a.bodyReso.master = -40;
         b.bodyReso.master = -20;
     },
     [](const Set& d) { EXPECT_EQ(d.bodyReso.master, -20.0f); }, ""},
    {"linear t=0.25", 0.25f,
     [](Set& a, Set& b) {
         a.bodyReso.master = -40;
         b.bodyReso.master = -20;
     },
     [](const Set& d) { EXPECT_EQ(d.bodyReso.master, -35.0f); }, ""},
    // Geometric (drone frequency).
    {"geometric t=0", 0.0f,
     [](Set& a, Set& b) {
         a.drone.Freq[4] = 110;
         b.drone.Freq[4] = 440;
     },
     [](const Set& d) { EXPECT_FLOAT_EQ(d.drone.Freq[4], 110.0f); }, ""},
    {"geometric t=1", 1.0f,
     [](Set& a, Set& b) {
         a.drone.Freq[4] = 110;
         b.drone.Freq[4] = 440;
     },
     [](const Set& d) { EXPECT_FLOAT_EQ(d.drone.Freq[4], 440.0f); }, ""},
    {"geometric t=0.5", 0.5f,
     [](Set& a, Set& b) {
         a.drone.Freq[4] = 110;
         b.drone.Freq[4] = 440;
     },
     [](const Set& d) { EXPECT_FLOAT_EQ(d.drone.Freq[4], 220.0f); }, ""},
    // Truncated (analog gain, magnetic aperture).
    {"truncated t=0.5", 0.5f,
     [](Set& a, Set& b) {
         a.volume.analogGain = 0;
         b.volume.analogGain = 3;
         a.pickupPosition.MagneticAperture[2] = 10;
         b.pickupPosition.MagneticAperture[2] = 13;
     },
     [](const Set& d) {
         EXPECT_EQ(d.volume.analogGain, 1);
         EXPECT_EQ(d.pickupPosition.MagneticAperture[2], 11);
     },
     ""},
    {"truncated t=1", 1.0f,
     [](Set& a, Set& b) {
         a.volume.analogGain = 0;
         b.volume.analogGain = 3;
     },
     [](const Set& d) { EXPECT_EQ(d.volume.analogGain, 3); }, ""},
    // Resonance rule, both bodyReso sections enabled.
    {"resonance only first on t=0.5", 0.5f,
     [](Set& a, Set& b) {
         // Only a's resonance is on. Its gain moves linearly toward -100 while freq and Q stay
         // a's: -10 + 0.5·(-100 + 10) = -55.
         a.bodyReso.enabled = b.bodyReso.enabled = true;
         a.bodyReso.resoEnabled[3] = true;
         a.bodyReso.resoGain[3] = -10;
         a.bodyReso.resoFreq[3] = 180;
         a.bodyReso.resoQ[3] = 4;
         b.bodyReso.resoFreq[3] = 900;
         b.bodyReso.resoQ[3] = 9;
     },
     [](const Set& d) {
         EXPECT_TRUE(d.bodyReso.resoEnabled[3]);
         EXPECT_EQ(d.bodyReso.resoGain[3], -55.0f);
         EXPECT_EQ(d.bodyReso.resoFreq[3], 180.0f);
         EXPECT_EQ(d.bodyReso.resoQ[3], 4.0f);
     },
     ""},
    {"resonance only first on t=1", 1.0f,
     [](Set& a, Set& b) {
         a.bodyReso.enabled = b.bodyReso.enabled = true;
         a.bodyReso.resoEnabled[3] = true;
         a.bodyReso.resoGain[3] = -10;
     },
     [](const Set& d) {
         EXPECT_TRUE(d.bodyReso.resoEnabled[3]);
         EXPECT_EQ(d.bodyReso.resoGain[3], -100.0f);
     },
     ""},
    {"resonance only second on t=0.25 (string tone)", 0.25f,
     [](Set&, Set& b) {
         b.stringTone.ResoEnabled[2][5] = true;
         b.stringTone.ResoGain[2][5] = -20;
         b.stringTone.ResoFreq[2][5] = 330;
         b.stringTone.ResoQ[2][5] = 7;
     },
     [](const Set& d) {
         EXPECT_TRUE(d.stringTone.ResoEnabled[2][5]);
         // The side that is off counts as -100 dB: -100 + 0.25·(-20 + 100) = -80, the same float
         // as 0.25·-20 - 75.
         EXPECT_EQ(d.stringTone.ResoGain[2][5], 0.25f * -20.0f - 75.0f);
         EXPECT_EQ(d.stringTone.ResoFreq[2][5], 330.0f);
         EXPECT_EQ(d.stringTone.ResoQ[2][5], 7.0f);
     },
     ""},
    {"resonance only second on t=0", 0.0f,
     [](Set&, Set& b) {
         b.stringTone.ResoEnabled[0][0] = true;
         b.stringTone.ResoGain[0][0] = -20;
     },
     [](const Set& d) {
         EXPECT_TRUE(d.stringTone.ResoEnabled[0][0]);
         EXPECT_EQ(d.stringTone.ResoGain[0][0], -100.0f);
     },
     ""},
    {"resonance both on t=0.5", 0.5f,
     [](Set& a, Set& b) {
         a.stringTone.ResoEnabled[1][1] = b.stringTone.ResoEnabled[1][1] = true;
         a.stringTone.ResoFreq[1][1] = 100;
         b.stringTone.ResoFreq[1][1] = 400;
         a.stringTone.ResoGain[1][1] = -10;
         b.stringTone.ResoGain[1][1] = -30;
     },
     [](const Set& d) {
         EXPECT_TRUE(d.stringTone.ResoEnabled[1][1]);
         EXPECT_FLOAT_EQ(d.stringTone.ResoFreq[1][1], 200.0f);
         EXPECT_EQ(d.stringTone.ResoGain[1][1], -20.0f);
     },
     ""},
    // bodyReso sections differ.
    {"bodyReso only second on t=0.5", 0.5f,
     [](Set& a, Set& b) {
         // a's section is off, so d takes b's resonances, treble frequency and master unblended,
         // while the mixes fade from fixed ends rather than from a's 0.9 values.
         b.bodyReso.enabled = true;
         b.bodyReso.resoEnabled[0] = true;
         b.bodyReso.resoFreq[0] = 95;
         b.bodyReso.resoGain[0] = -12;
         b.bodyReso.trebleFreq = 3000;
         b.bodyReso.master = -10;
         b.bodyReso.bodyMix = 0.6f;
         b.bodyReso.midMix = 0.2f;
         b.bodyReso.trebleMix = 0.4f;
         a.bodyReso.bodyMix = 0.9f;
         a.bodyReso.midMix = 0.9f;
     },
     [](const Set& d) {
         EXPECT_FALSE(d.bodyReso.enabled);  // the section keeps the first set's flag
         EXPECT_TRUE(d.bodyReso.resoEnabled[0]);
         EXPECT_EQ(d.bodyReso.resoFreq[0], 95.0f);
         EXPECT_EQ(d.bodyReso.resoGain[0], -12.0f);
         EXPECT_EQ(d.bodyReso.trebleFreq, 3000.0f);
         EXPECT_EQ(d.bodyReso.master, -10.0f);
         // bodyMix and trebleMix fade in from 0 (0.5·0.6 and 0.5·0.4), while midMix starts from 1
         // and moves toward b's 0.2.
         EXPECT_EQ(d.bodyReso.bodyMix, 0.3f);
         EXPECT_EQ(d.bodyReso.midMix, 1.0f + 0.5f * (0.2f - 1.0f));
         EXPECT_EQ(d.bodyReso.trebleMix, 0.2f);
     },
     ""},
    {"bodyReso only first on t=0.75", 0.75f,
     [](Set& a, Set& b) {
         a.bodyReso.enabled = true;
         a.bodyReso.resoEnabled[0] = true;
         a.bodyReso.resoGain[0] = -12;
         a.bodyReso.bodyMix = 0.8f;
         a.bodyReso.midMix = 0.2f;
         a.bodyReso.trebleMix = 0.4f;
         b.bodyReso.trebleFreq = 3000;
     },
     [](const Set& d) {
         EXPECT_TRUE(d.bodyReso.enabled);
         EXPECT_TRUE(d.bodyReso.resoEnabled[0]);
         EXPECT_EQ(d.bodyReso.resoGain[0], -12.0f);  // resonances stay, no fade
         // 5000 is not b's 3000, so this is a's own default, kept because a is the enabled
         // section. The mixes fade toward 0, or toward 1 for midMix.
         EXPECT_EQ(d.bodyReso.trebleFreq, 5000.0f);
         EXPECT_EQ(d.bodyReso.bodyMix, 0.25f * 0.8f);
         EXPECT_EQ(d.bodyReso.midMix, 0.2f + 0.75f * (1.0f - 0.2f));
         EXPECT_EQ(d.bodyReso.trebleMix, 0.25f * 0.4f);
     },
     ""},
    // Band rule.
    {"band first off t=0.25", 0.25f,
     [](Set&, Set& b) {
         // a's type is left at its default, so this band counts as off on the first side. d takes
         // b's type, freq and gain, and the mix fades in from 0: 0.25·0.8 = 0.2.
         b.stringEQ.type[1][2] = 1;
         b.stringEQ.mix[1][2] = 0.8f;
         b.stringEQ.freq[1][2] = 2500;
         b.stringEQ.gain[1][2] = 6;
     },
     [](const Set& d) {
         EXPECT_EQ(d.stringEQ.type[1][2], 1);
         EXPECT_EQ(d.stringEQ.mix[1][2], 0.2f);
         EXPECT_EQ(d.stringEQ.freq[1][2], 2500.0f);
         EXPECT_EQ(d.stringEQ.gain[1][2], 6.0f);
     },
     ""},
    {"band second off t=0.25 (12-string)", 0.25f,
     [](Set& a, Set&) {
         a.twelveStringEQ.type[5][1] = 4;
         a.twelveStringEQ.mix[5][1] = 0.8f;
         a.twelveStringEQ.Q[5][1] = 3;
     },
     [](const Set& d) {
         EXPECT_EQ(d.twelveStringEQ.type[5][1], 4);
         // When the second side is off, a's type and Q stay and the mix fades out: (1 - 0.25)·0.8.
         EXPECT_EQ(d.twelveStringEQ.mix[5][1], 0.75f * 0.8f);
         EXPECT_EQ(d.twelveStringEQ.Q[5][1], 3.0f);
     },
     ""},
    {"band same type t=1", 1.0f,
     [](Set& a, Set& b) {
         a.stringEQ.type[0][0] = b.stringEQ.type[0][0] = 2;
         a.stringEQ.freq[0][0] = 100;
         b.stringEQ.freq[0][0] = 1000;
         a.stringEQ.mix[0][0] = 0.5f;
         b.stringEQ.mix[0][0] = 0.25f;
         a.stringEQ.stringLevel[0] = 1;
         b.stringEQ.stringLevel[0] = 0.5f;
     },
     [](const Set& d) {
         EXPECT_FLOAT_EQ(d.stringEQ.freq[0][0], 1000.0f);
         EXPECT_EQ(d.stringEQ.mix[0][0], 0.25f);
         EXPECT_EQ(d.stringEQ.stringLevel[0], 0.5f);
     },
     ""},
    {"band type mismatch", 0.5f,
     [](Set& a, Set& b) {
         // Two stringEQ bands have different types on each side (3/4 and 0/0), so two lines are
         // printed. Each band keeps a's type and values unblended.
         a.stringEQ.type[3][4] = 2;
         b.stringEQ.type[3][4] = 3;
         a.stringEQ.gain[3][4] = -6;
         b.stringEQ.gain[3][4] = 6;
         a.stringEQ.type[0][0] = 1;
         b.stringEQ.type[0][0] = 5;
     },
     [](const Set& d) {
         EXPECT_EQ(d.stringEQ.type[3][4], 2);
         EXPECT_EQ(d.stringEQ.gain[3][4], -6.0f);
         EXPECT_EQ(d.stringEQ.type[0][0], 1);
     },
     "filter type mismatch!\nfilter type mismatch!\n"},
    {"band type mismatch (12-string)", 1.0f,
     [](Set& a, Set& b) {
         a.twelveStringEQ.type[2][0] = 1;
         b.twelveStringEQ.type[2][0] = 2;
         b.twelveStringEQ.mix[2][0] = 0.1f;
     },
     [](const Set& d) {
         EXPECT_EQ(d.twelveStringEQ.type[2][0], 1);
         // Even at t = 1 a mismatched band keeps a's mix (the default 1.0) rather than b's 0.1.
         EXPECT_EQ(d.twelveStringEQ.mix[2][0], 1.0f);
     },
     "filter type mismatch! (12str)\n"},
    // Low cut.
    {"lowcut only first on t=0.5", 0.5f,
     [](Set& a, Set& b) {
         // With only a's low cut on, the frequency blends geometrically toward 20, not toward b's
         // 500: √(80·20) = 40. The order flag comes from the enabled side.
         a.lowCut.enabled = true;
         a.lowCut.freq = 80;
         a.lowCut.is4thOrder = true;
         b.lowCut.freq = 500;
     },
     [](const Set& d) {
         EXPECT_TRUE(d.lowCut.enabled);
         EXPECT_TRUE(d.lowCut.is4thOrder);
         EXPECT_FLOAT_EQ(d.lowCut.freq, 40.0f);
     },
     ""},
    {"lowcut only first on t=1", 1.0f,
     [](Set& a, Set&) {
         a.lowCut.enabled = true;
         a.lowCut.freq = 80;
     },
     [](const Set& d) {
         EXPECT_TRUE(d.lowCut.enabled);
         EXPECT_FLOAT_EQ(d.lowCut.freq, 20.0f);
     },
     ""},
    {"lowcut only second on t=0.5", 0.5f,
     [](Set& a, Set& b) {
         b.lowCut.enabled = true;
         b.lowCut.freq = 80;
         b.lowCut.is4thOrder = true;
         a.lowCut.freq = 500;
     },
     [](const Set& d) {
         EXPECT_TRUE(d.lowCut.enabled);
         EXPECT_TRUE(d.lowCut.is4thOrder);
         EXPECT_FLOAT_EQ(d.lowCut.freq, 40.0f);
     },
     ""},
    {"lowcut only second on t=0", 0.0f,
     [](Set&, Set& b) {
         b.lowCut.enabled = true;
         b.lowCut.freq = 80;
     },
     [](const Set& d) {
         EXPECT_TRUE(d.lowCut.enabled);
         EXPECT_FLOAT_EQ(d.lowCut.freq, 20.0f);
     },
     ""},
    {"lowcut both on t=0.5", 0.5f,
     [](Set& a, Set& b) {
         a.lowCut.enabled = b.lowCut.enabled = true;
         a.lowCut.freq = 50;
         b.lowCut.freq = 200;
         b.lowCut.is4thOrder = true;
     },
     [](const Set& d) {
         // With both on, the frequency blends geometrically, √(50·200) = 100, and the order flag
         // is a's false, not b's true.
         EXPECT_FLOAT_EQ(d.lowCut.freq, 100.0f);
         EXPECT_FALSE(d.lowCut.is4thOrder);
     },
     ""},
    // Coil rule.
    {"coils 1 and 4 t=0.5", 0.5f,
     [](Set& a, Set& b) {
         // The result takes the larger coil count. Positions are still averaged, but the side with
         // fewer coils supplies its poles from the slots named in each check, while the phase flag
         // at slot 1 stays a's.
         a.pickupPosition.NumCoils = 1;
         b.pickupPosition.NumCoils = 4;
         for (int c = 0; c < 4; ++c) {
             a.pickupPosition.PolePosition[0][c] = float(c);
             b.pickupPosition.PolePosition[0][c] = 10.0f + float(c);
         }
         a.pickupPosition.PoleReversePhase[0][1] = true;
     },
     [](const Set& d) {
         EXPECT_EQ(d.pickupPosition.NumCoils, 4);
         EXPECT_EQ(d.pickupPosition.PolePosition[0][0], 5.0f);             // (0 + 10) / 2
         EXPECT_EQ(d.pickupPosition.PolePosition[0][1], (0.0f + 11) / 2);  // a's coil 0
         EXPECT_EQ(d.pickupPosition.PolePosition[0][2], (1.0f + 12) / 2);  // a's coil 1
         EXPECT_EQ(d.pickupPosition.PolePosition[0][3], (2.0f + 13) / 2);  // a's coil 2
         EXPECT_TRUE(d.pickupPosition.PoleReversePhase[0][1]);
     },
     ""},
    {"coils 4 and 2 t=1", 1.0f,
     [](Set& a, Set& b) {
         // At t = 1 with b having fewer coils, d keeps a's count of 4, and b's two coils land in
         // slots 2 and 3.
         a.pickupPosition.NumCoils = 4;
         b.pickupPosition.NumCoils = 2;
         for (int c = 0; c < 4; ++c)
             b.pickupPosition.PolePosition[5][c] = 10.0f + float(c);
     },
     [](const Set& d) {
         EXPECT_EQ(d.pickupPosition.NumCoils, 4);
         EXPECT_EQ(d.pickupPosition.PolePosition[5][2], 10.0f);  // b's coil 0
         EXPECT_EQ(d.pickupPosition.PolePosition[5][3], 11.0f);  // b's coil 1
     },
     ""},
    {"coils compared unsigned", 0.5f,
     [](Set& a, Set& b) {
         // As an unsigned value -1 is 0xFFFFFFFF, larger than 2, so a's -1 is the count that wins.
         a.pickupPosition.NumCoils = -1;
         b.pickupPosition.NumCoils = 2;
     },
     [](const Set& d) { EXPECT_EQ(d.pickupPosition.NumCoils, -1); }, ""},
    // First set's values.
    {"first set's fields t=1", 1.0f,
     [](Set& a, Set& b) {
         // Enable flags, control sources and string counts come from a even at t = 1. Every b
         // value here is ignored, and a's TankFeedbackControlSource of 3 is kept.
         b.reverb.Enabled = true;
         b.reverb.AllpassDensityControlSource = 4;
         b.drone.NumDroneStrings = 6;
         b.pitchShift.Enabled = true;
         b.stringEQ.enabled = true;
         a.reverb.TankFeedbackControlSource = 3;
     },
     [](const Set& d) {
         EXPECT_FALSE(d.reverb.Enabled);
         EXPECT_EQ(d.reverb.AllpassDensityControlSource, 1);
         EXPECT_EQ(d.reverb.TankFeedbackControlSource, 3);
         EXPECT_EQ(d.drone.NumDroneStrings, 0);
         EXPECT_FALSE(d.pitchShift.Enabled);
         EXPECT_FALSE(d.stringEQ.enabled);
     },
     ""},
};

TEST(ZtHarlixPatchTest, Interpolate_EveryRule)
{
    auto a = std::make_unique<Set>();
    auto b = std::make_unique<Set>();
    auto d = std::make_unique<Set>();
    // d is never reset between cases, so each check may read only fields that Interpolate itself
    // writes.
    for (const RuleCase& c : kRuleCases) {
        SCOPED_TRACE(c.name);
        a->SetDefaults();
        b->SetDefaults();
        c.setup(*a, *b);
        // Capture covers only Interpolate, so the mismatch messages are the only output compared.
        testing::internal::CaptureStdout();
        d->Interpolate(*a, *b, c.t);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
        c.check(*d);
    }
}

// Two sets with every field distinct and positive, flags, filter types and
// coil counts alike (so that no one-sided rule applies).
void FillAlike(Set& a, Set& b)
{
    // PersistPaths walks the set and records each persisted member as kind, pointer and count
    // under its path, so every field can be filled without naming it.
    PersistPaths pa, pb;
    a.Persist(pa);
    b.Persist(pb);
    // A fixed linear congruential sequence whose top 24 bits are used, so the filled values are
    // the same on every run.
    uint32_t x = 12345;
    auto next = [&x] {
        x = x * 1664525u + 1013904223u;
        return x >> 8;
    };
    for (const auto& path : pa.order) {
        const PersistedMember& ma = pa.members[path];
        const PersistedMember& mb = pb.members[path];
        for (uint32_t k = 0; k < ma.count; ++k) {
            // Floats differ between a and b and range from 1 to 1000.99, all positive, so
            // geometric fields really blend. Integers (1 to 5) and bools are set equal on both
            // sides.
            if (ma.kind == 'f') {
                static_cast<float*>(ma.data)[k] = 1.0f + float(next() % 100000) / 100.0f;
                static_cast<float*>(mb.data)[k] = 1.0f + float(next() % 100000) / 100.0f;
            } else if (ma.kind == 'i') {
                static_cast<int32_t*>(ma.data)[k] = static_cast<int32_t*>(mb.data)[k] = int32_t(1 + next() % 5);
            } else if (ma.kind == 'b') {
                static_cast<bool*>(ma.data)[k] = static_cast<bool*>(mb.data)[k] = (next() & 1) != 0;
            }
        }
    }
    a.pickupPosition.NumCoils = b.pickupPosition.NumCoils = 0;
    a.bodyReso.enabled = b.bodyReso.enabled;
}

TEST(ZtHarlixPatchTest, Interpolate_EndsGiveEachSet)
{
    auto a = std::make_unique<Set>();
    auto b = std::make_unique<Set>();
    FillAlike(*a, *b);
    // Integers in the blend that are not a's copy: the truncated ones.
    b->volume.analogGain = 9;
    // Integers are alike after the fill, so these two are made to differ to show the truncated
    // blend giving a at t = 0 and b at t = 1.
    b->pickupPosition.MagneticAperture[4] = 20;

    for (float t : {0.0f, 1.0f}) {
        auto d = std::make_unique<Set>();
        d->Interpolate(*a, *b, t);
        PersistPaths pa, pb, pd;
        a->Persist(pa);
        b->Persist(pb);
        d->Persist(pd);
        for (const auto& path : pa.order) {
            const PersistedMember& md = pd.members[path];
            // Bools always come from a whatever t is. Other members must match a at t = 0 and b at
            // t = 1.
            const PersistedMember& want = (t == 0.0f || md.kind == 'b') ? pa.members[path] : pb.members[path];
            for (uint32_t k = 0; k < md.count; ++k) {
                if (md.kind == 'f') {
                    const float got = static_cast<float*>(md.data)[k];
                    const float w = static_cast<float*>(want.data)[k];
                    // A few units in the last place of the larger input (geometric blends
                    // also carry the rounding of the logarithms).
                    const float scale = std::fabs(static_cast<float*>(pa.members[path].data)[k]) +
                                        std::fabs(static_cast<float*>(pb.members[path].data)[k]);
                    // The tolerance is about one millionth of |a| + |b| for this member, enough
                    // for the rounding that the log and exp add to a geometric blend.
                    EXPECT_NEAR(got, w, scale * 1e-6f) << path << "[" << k << "] t=" << t;
                } else if (md.kind == 'i') {
                    // Integers outside the truncated blend are copied from a, so they are compared
                    // with a at both ends.
                    const bool blended = path == "volume.analogGain" || path == "pickupPosition.MagneticAperture";
                    const PersistedMember& wi = blended ? want : pa.members[path];
                    EXPECT_EQ(static_cast<int32_t*>(md.data)[k], static_cast<int32_t*>(wi.data)[k])
                        << path << " t=" << t;
                } else if (md.kind == 'b') {
                    EXPECT_EQ(static_cast<bool*>(md.data)[k], static_cast<bool*>(want.data)[k]) << path;
                }
            }
        }
    }
}

TEST(ZtHarlixPatchTest, Interpolate_IntoOneOfItsSources)
{
    auto a = std::make_unique<Set>();
    auto b = std::make_unique<Set>();
    a->bodyReso.master = -40;
    b->bodyReso.master = -20;
    // The destination is the second source: -40 and -20 at 0.5 still give -30, so b's value is
    // read before it is overwritten.
    b->Interpolate(*a, *b, 0.5f);
    EXPECT_EQ(b->bodyReso.master, -30.0f);
    // Now the destination is the first source, and b holds -30: at t = 1 the result is b's -30
    // even though a's -40 is overwritten.
    a->Interpolate(*a, *b, 1.0f);
    EXPECT_EQ(a->bodyReso.master, -30.0f);
}

}  // namespace
