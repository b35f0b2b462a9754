// Parameter set: defaults, copy and the blend of two sets (user mode, inside
// the editor's JVM). All arithmetic is single precision except where noted.
#include "ZtHarlixPatch.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "ZtFloatConv.h"

namespace {

// Sets every element of a one-dimensional array to v. The overload below calls it once per row, so
// a two-dimensional table is filled the same way.
template <typename T, size_t N>
void Fill(T (&a)[N], T v) {
    for (auto& x : a) x = v;
}

template <typename T, size_t N, size_t M>
void Fill(T (&a)[N][M], T v) {
    for (auto& row : a) Fill(row, v);
}

// Element-wise blends of whole arrays.
template <size_t N>
void Linear(float (&d)[N], const float (&a)[N], const float (&b)[N], float t) {
    // Blends each element on its own with the same t. N comes from the destination's type, so all
    // three arrays must have the same length.
    for (size_t i = 0; i < N; ++i) d[i] = ZtHarlixPatch::BlendLinear(a[i], b[i], t);
}

template <size_t N>
void Geometric(float (&d)[N], const float (&a)[N], const float (&b)[N], float t) {
    for (size_t i = 0; i < N; ++i) d[i] = ZtHarlixPatch::BlendGeometric(a[i], b[i], t);
}

// Scalar forms of Linear and Geometric. Interpolate can then name a member the same way whether it
// is one value or a table, and overload resolution picks the form from the member's type.
void Linear(float& d, float a, float b, float t) { d = ZtHarlixPatch::BlendLinear(a, b, t); }
void Geometric(float& d, float a, float b, float t) { d = ZtHarlixPatch::BlendGeometric(a, b, t); }

// One resonance with its on-flag, frequency, Q and gain. A resonance on in
// one set only fades its gain towards -100 on the other side.
struct ResonanceRef {
    // References into the destination set's arrays, so BlendResonance writes straight into d's
    // slot for this resonance.
    bool& on;
    float& freq;
    float& q;
    float& gain;
};

struct ResonanceVal {
    bool on;
    float freq;
    float q;
    float gain;
};

// Three cases. If one side only is on, that side's frequency and Q are kept and its gain is faded
// towards -100. For example, a on at -20, b off, t = 0.25 gives 0.75 * -20 - 100 * 0.25 = -40, and
// t = 1 reaches -100. Otherwise both flags agree: the result takes a's flag and blends all three
// values, even when both are off.
void BlendResonance(ResonanceRef d, const ResonanceVal& a, const ResonanceVal& b, float t) {
    if (a.on && !b.on) {
        d.on = true;
        d.freq = a.freq;
        d.q = a.q;
        d.gain = (1.0f - t) * a.gain - 100.0f * t;
    } else if (b.on && !a.on) {
        d.on = true;
        d.freq = b.freq;
        d.q = b.q;
        // Mirror of the case above: t = 0 gives -100, and t = 1 gives b's own gain.
        d.gain = t * b.gain - 100.0f * (1.0f - t);
    } else {
        d.on = a.on;
        // Frequency is blended on a log scale, while Q and gain in dB are blended linearly.
        d.freq = ZtHarlixPatch::BlendGeometric(a.freq, b.freq, t);
        d.q = ZtHarlixPatch::BlendLinear(a.q, b.q, t);
        d.gain = ZtHarlixPatch::BlendLinear(a.gain, b.gain, t);
    }
}

// One equaliser band: filter type (0 off), frequency, Q, gain and mix.
struct BandRef {
    int32_t& type;
    float& freq;
    float& q;
    float& gain;
    float& mix;
};

struct BandVal {
    int32_t type;
    float freq;
    float q;
    float gain;
    float mix;
};

// A band that is off on one side (type 0) takes the other side's filter whole and scales only its
// mix. For example, b.mix 0.8 at t = 0.5 gives 0.4. Two bands that are both off fall into the
// equal-type branch, so their values are still blended.
void BlendBand(BandRef d, const BandVal& a, const BandVal& b, float t, const char* mismatchLine) {
    if (a.type == 0 && b.type != 0) {
        d.type = b.type;
        d.freq = b.freq;
        d.q = b.q;
        d.gain = b.gain;
        d.mix = t * b.mix;
    } else if (a.type != 0 && b.type == 0) {
        d.type = a.type;
        d.freq = a.freq;
        d.q = a.q;
        d.gain = a.gain;
        d.mix = (1.0f - t) * a.mix;
    } else if (a.type == b.type) {
        d.type = a.type;
        d.freq = ZtHarlixPatch::BlendGeometric(a.freq, b.freq, t);
        d.q = ZtHarlixPatch::BlendLinear(a.q, b.q, t);
        d.gain = ZtHarlixPatch::BlendLinear(a.gain, b.gain, t);
        d.mix = ZtHarlixPatch::BlendLinear(a.mix, b.mix, t);
    } else {
        // Two different filter types cannot be blended: the band keeps the
        // first set's values (already in d) and the editor's console says so.
        std::fputs(mismatchLine, stdout);
        // This prints once per mismatched band, so one blend can print many lines.
        std::fflush(stdout);
    }
}

// Visits every string s and band k. S and B are deduced from the arrays, so all fifteen arrays
// must share one shape.
template <size_t S, size_t B>
void BlendBands(int32_t (&dType)[S][B], float (&dFreq)[S][B], float (&dQ)[S][B], float (&dGain)[S][B],
                float (&dMix)[S][B], const int32_t (&aType)[S][B], const float (&aFreq)[S][B],
                const float (&aQ)[S][B], const float (&aGain)[S][B], const float (&aMix)[S][B],
                const int32_t (&bType)[S][B], const float (&bFreq)[S][B], const float (&bQ)[S][B],
                const float (&bGain)[S][B], const float (&bMix)[S][B], float t, const char* mismatchLine) {
    for (size_t s = 0; s < S; ++s) {
        for (size_t k = 0; k < B; ++k) {
            BlendBand({dType[s][k], dFreq[s][k], dQ[s][k], dGain[s][k], dMix[s][k]},
                      {aType[s][k], aFreq[s][k], aQ[s][k], aGain[s][k], aMix[s][k]},
                      {bType[s][k], bFreq[s][k], bQ[s][k], bGain[s][k], bMix[s][k]}, t, mismatchLine);
        }
    }
}

void BlendBodyReso(ZtBodyResoParams& d, const ZtBodyResoParams& a, const ZtBodyResoParams& b, float t) {
    // d holds a's section; a's enabled flag stays in every case.
    if (a.enabled == b.enabled) {
        // Each resonance is blended by the on/off rules of BlendResonance.
        for (int i = 0; i < kZtNumBodyResonances; ++i) {
            BlendResonance({d.resoEnabled[i], d.resoFreq[i], d.resoQ[i], d.resoGain[i]},
                           {a.resoEnabled[i], a.resoFreq[i], a.resoQ[i], a.resoGain[i]},
                           {b.resoEnabled[i], b.resoFreq[i], b.resoQ[i], b.resoGain[i]}, t);
        }
        Geometric(d.trebleFreq, a.trebleFreq, b.trebleFreq, t);
        Geometric(d.rolloffFreq, a.rolloffFreq, b.rolloffFreq, t);
        Linear(d.master, a.master, b.master, t);
        Linear(d.bodyMix, a.bodyMix, b.bodyMix, t);
        Linear(d.midMix, a.midMix, b.midMix, t);
        Linear(d.trebleMix, a.trebleMix, b.trebleMix, t);
    } else if (b.enabled) {
        // Only b has a body: take its resonances and fade its mix in from a
        // dry (mid only) mix.
        std::memcpy(d.resoEnabled, b.resoEnabled, sizeof(d.resoEnabled));
        std::memcpy(d.resoFreq, b.resoFreq, sizeof(d.resoFreq));
        std::memcpy(d.resoQ, b.resoQ, sizeof(d.resoQ));
        std::memcpy(d.resoGain, b.resoGain, sizeof(d.resoGain));
        d.trebleFreq = b.trebleFreq;
        d.rolloffFreq = b.rolloffFreq;
        d.master = b.master;
        d.bodyMix = t * b.bodyMix;
        d.midMix = 1.0f + t * (b.midMix - 1.0f);
        d.trebleMix = t * b.trebleMix;
    } else {
        // Only a has a body: keep its resonances and fade its mix out.
        d.bodyMix = (1.0f - t) * a.bodyMix;
        // Resonances, frequencies and master are not written here: they are a's values, already in
        // d.
        d.midMix = a.midMix + t * (1.0f - a.midMix);
        d.trebleMix = (1.0f - t) * a.trebleMix;
    }
}

// Low-cut corner a section that is off stands for, in hertz.
constexpr float kLowCutOffFreq = 20.0f;

// A side that is off counts as a 20 Hz corner, so turning the filter on or off sweeps its
// frequency instead of jumping. For example, a on at 80 Hz, b off, t = 0.5 gives exp(0.5 ln 80 +
// 0.5 ln 20) = 40 Hz. When the flags agree only the frequency is blended; enabled and is4thOrder
// stay a's.
void BlendLowCut(ZtLowCutParams& d, const ZtLowCutParams& a, const ZtLowCutParams& b, float t) {
    if (a.enabled == b.enabled) {
        Geometric(d.freq, a.freq, b.freq, t);
    } else if (a.enabled) {
        d.enabled = true;
        d.is4thOrder = a.is4thOrder;
        d.freq = ZtHarlixPatch::BlendGeometric(a.freq, kLowCutOffFreq, t);
    } else {
        d.enabled = true;
        d.is4thOrder = b.is4thOrder;
        d.freq = ZtHarlixPatch::BlendGeometric(kLowCutOffFreq, b.freq, t);
    }
}

void BlendPickupPosition(ZtPickupPositionParams& d, const ZtPickupPositionParams& a,
                         const ZtPickupPositionParams& b, float t) {
    // The coil count is not blended: the larger count, compared as unsigned, is taken.
    Linear(d.ScaleLength, a.ScaleLength, b.ScaleLength, t);
    d.NumCoils = static_cast<uint32_t>(a.NumCoils) >= static_cast<uint32_t>(b.NumCoils) ? a.NumCoils : b.NumCoils;
    for (int s = 0; s < kZtNumStrings; ++s) {
        // Aperture is an integer. Each is blended linearly as a float, then converted back through
        // BlendTruncated.
        d.MagneticAperture[s] = ZtHarlixPatch::BlendTruncated(a.MagneticAperture[s], b.MagneticAperture[s], t);
    }
    // A set with fewer coils stands in for its missing coils with the coil
    // NumCoils below (coil 0 is always its own).
    for (int s = 0; s < kZtNumStrings; ++s) {
        for (int c = 0; c < kZtNumCoils; ++c) {
            const int na = a.NumCoils;
            const int nb = b.NumCoils;
            // For example, with na = 2, coils 2 and 3 read coils 0 and 1. With na = 0 every coil
            // reads its own slot.
            const float pa = (na >= 1 && na <= c) ? a.PolePosition[s][c - na] : a.PolePosition[s][c];
            const float pb = (nb >= 1 && nb <= c) ? b.PolePosition[s][c - nb] : b.PolePosition[s][c];
            d.PolePosition[s][c] = ZtHarlixPatch::BlendLinear(pa, pb, t);
        }
    }
}

}  // namespace

// Zeroes every parameter and the name but does not call SetDefaults. A fresh set is all zero until
// SetDefaults or CopyFrom runs.
ZtHarlixPatch::ZtHarlixPatch() : ZtHarlixParameters() {  // value-initialised: all zero
    std::memset(fName, 0, sizeof(fName));
}

// Clears the whole buffer first and copies at most kNameLen - 1 characters, so the last byte stays
// zero. The name is therefore always terminated, and a longer one is cut short. A null name leaves
// it empty.
void ZtHarlixPatch::SetName(const char* name) {
    std::memset(fName, 0, sizeof(fName));
    if (name) std::strncpy(fName, name, kNameLen - 1);
}

// t is not clamped: a value outside 0..1 extrapolates past a or b.
float ZtHarlixPatch::BlendLinear(float a, float b, float t) {
    return a + t * (b - a);
}

// Falls back to the linear blend when either value is zero, negative or NaN (the negated
// comparison also catches NaN), since a logarithm needs a positive value. For example, 100 and 400
// at t = 0.5 give exp(ln 200) = 200.
float ZtHarlixPatch::BlendGeometric(float a, float b, float t) {
    if (!(a > 0.0f) || !(b > 0.0f)) return BlendLinear(a, b, t);
    // Logarithm and exponential in double, each result rounded to float: the
    // blend's single-precision steps are the logarithms and their sum.
    const float la = static_cast<float>(std::log(static_cast<double>(a)));
    const float lb = static_cast<float>(std::log(static_cast<double>(b)));
    const float sum = (1.0f - t) * la + t * lb;
    return static_cast<float>(std::exp(static_cast<double>(sum)));
}

// Blends in float and converts back with ztconv::TruncToInt32. Used for the magnetic apertures and
// the analog gain.
int32_t ZtHarlixPatch::BlendTruncated(int32_t a, int32_t b, float t) {
    return ztconv::TruncToInt32(BlendLinear(static_cast<float>(a), static_cast<float>(b), t));
}

// Every enable flag here is false, so a defaulted set turns no block on by itself.
void ZtHarlixPatch::SetDefaults() {
    ZtBodyResoParams& br = bodyReso;
    br.enabled = false;
    Fill(br.resoEnabled, false);
    Fill(br.resoFreq, 100.0f);
    Fill(br.resoQ, 1.0f);
    Fill(br.resoGain, -80.0f);
    br.trebleFreq = 5000.0f;
    br.rolloffFreq = 10000.0f;
    br.master = -40.0f;
    br.bodyMix = 0.0f;
    br.midMix = 1.0f;
    br.trebleMix = 0.0f;

    lowCut.enabled = false;
    lowCut.freq = 50.0f;
    lowCut.is4thOrder = false;

    ZtStringEQParams& eq = stringEQ;
    eq.enabled = false;
    Fill(eq.type, int32_t(0));
    Fill(eq.freq, 100.0f);
    Fill(eq.Q, 1.0f);
    Fill(eq.gain, 0.0f);
    Fill(eq.stringLevel, 1.0f);
    Fill(eq.mix, 1.0f);

    ZtTwelveStringEQParams& eq12 = twelveStringEQ;
    eq12.enabled = false;
    Fill(eq12.type, int32_t(0));
    Fill(eq12.freq, 100.0f);
    Fill(eq12.Q, 1.0f);
    Fill(eq12.gain, 0.0f);
    Fill(eq12.mix, 1.0f);

    // pitchShift keeps what it holds.

    ZtSitarBuzzParams& sb = sitarBuzz;
    sb.Enabled = false;
    Fill(sb.decay, 1.0f);
    Fill(sb.startFreq, 1000.0f);
    Fill(sb.stopFreq, 100.0f);
    Fill(sb.Q, 1.0f);
    Fill(sb.mix, 1.0f);

    ZtStringToneParams& st = stringTone;
    st.Enabled = false;
    Fill(st.ResoEnabled, false);
    Fill(st.ResoFreq, 100.0f);
    Fill(st.ResoQ, 1.0f);
    Fill(st.ResoGain, -80.0f);
    Fill(st.Master, -40.0f);
    Fill(st.HoldOff, 1.0f);
    Fill(st.Decay, 1.0f);

    globalDecay.Enabled = false;
    Fill(globalDecay.HoldOff, 1.0f);
    Fill(globalDecay.Decay, 1.0f);
    Fill(globalDecay.Minimum, 1.0f);

    Fill(sumToMono.StringLevel, 1.0f);

    volume.Enabled = false;
    // This is a straight ramp: entry i holds 0.125 * i, so entry 8 holds 1.0.
    for (int i = 0; i < kZtTableLen; ++i) volume.Curve[i] = 0.125f * static_cast<float>(i);
    volume.analogGain = 0;
    volume.continuousGain = 0.0f;

    reverb.Enabled = false;
    Fill(reverb.AllpassDelay, 10.0f);
    Fill(reverb.AllpassDensityTable, 0.5f);
    Fill(reverb.TankDecayTable, 0.5f);
    reverb.PreDelay = 10.0f;
    reverb.AllpassDensityControlSource = 1;
    reverb.TankFeedbackControlSource = 1;

    drone.Enabled = false;
    drone.NumDroneStrings = 0;
    drone.Level = 0.0f;
    Fill(drone.Freq, 400.0f);
    Fill(drone.Feedback, 0.99f);

    ZtPickupResponseParams& pr = pickupResponse;
    pr.Enabled = false;
    Fill(pr.LowpassFreqTable, 1000.0f);
    Fill(pr.Tone2GainTable, 0.0f);
    Fill(pr.Tone2QTable, 1.0f);
    Fill(pr.Tone1GainTable, 0.0f);
    Fill(pr.ToneOffFreqTable, 1000.0f);
    Fill(pr.ToneOffQTable, 1.0f);
    Fill(pr.ToneOffGainTable, 0.0f);
    pr.ToneOffGainScalar = 1.0f;
    pr.Tone2Freq = 1000.0f;

    ZtPickupPositionParams& pp = pickupPosition;
    pp.Enabled = false;
    pp.ScaleLength = 25.0f;
    pp.NumCoils = 0;
    Fill(pp.MagneticAperture, int32_t(11));
    Fill(pp.PolePosition, 2.0f);
    Fill(pp.PoleReversePhase, false);

    pickFilter.Enabled = false;
    pickFilter.Freq = 5000.0f;
    pickFilter.Q = 1.0f;
    pickFilter.Decay = 0.5f;
    Fill(pickFilter.GainTable, 0.0f);

    compressor.Enabled = false;
    compressor.AttackTime = 0.003f;
    compressor.ReleaseTime = 0.25f;
    Fill(compressor.PostGainTable, 0.0f);

    micPosition.Enabled = false;
    Fill(micPosition.NotchDepthTable, 0.0f);
    Fill(micPosition.MicPositionTable, 0.7f);
    Fill(micPosition.RandomLevelTable, 0.0f);
}

// Returns early on self-copy because SetName clears fName before copying from it, which would wipe
// the name it is reading. The name goes through SetName, so it is truncated and zero-padded the
// same way.
void ZtHarlixPatch::CopyFrom(const ZtHarlixPatch& source) {
    if (&source == this) return;
    static_cast<ZtHarlixParameters&>(*this) = source.Parameters();
    SetName(source.fName);
}

// t = 0 reproduces first's parameters; larger t moves them towards second. The name is never
// touched: only the parameter base is assigned at the end, so this keeps its own name.
void ZtHarlixPatch::Interpolate(const ZtHarlixPatch& first, const ZtHarlixPatch& second, float t) {
    // Built apart from this so that first or second may be this. Everything
    // not blended below is the first set's ("first set's" in the rules).
    const ZtHarlixParameters& a = first;
    const ZtHarlixParameters& b = second;
    // Starting from a copy of first means every field no rule below touches is first's. This
    // includes the enable flags (apart from low cut, and resonances that are on on one side only),
    // the drone string count, the reverb control sources and the pickup phase flags.
    ZtHarlixParameters d = a;

    // Each section's blend reads only a and b and writes only d. Their order does not matter, and
    // nothing is written to this until the end.
    BlendBodyReso(d.bodyReso, a.bodyReso, b.bodyReso, t);
    BlendLowCut(d.lowCut, a.lowCut, b.lowCut, t);

    BlendBands(d.stringEQ.type, d.stringEQ.freq, d.stringEQ.Q, d.stringEQ.gain, d.stringEQ.mix,
               a.stringEQ.type, a.stringEQ.freq, a.stringEQ.Q, a.stringEQ.gain, a.stringEQ.mix,
               b.stringEQ.type, b.stringEQ.freq, b.stringEQ.Q, b.stringEQ.gain, b.stringEQ.mix, t,
               "filter type mismatch!\n");
    // The per-string output levels are blended outside the band rules and do not depend on the
    // filter types.
    Linear(d.stringEQ.stringLevel, a.stringEQ.stringLevel, b.stringEQ.stringLevel, t);

    const ZtTwelveStringEQParams& a12 = a.twelveStringEQ;
    const ZtTwelveStringEQParams& b12 = b.twelveStringEQ;
    ZtTwelveStringEQParams& d12 = d.twelveStringEQ;
    BlendBands(d12.type, d12.freq, d12.Q, d12.gain, d12.mix, a12.type, a12.freq, a12.Q, a12.gain, a12.mix,
               b12.type, b12.freq, b12.Q, b12.gain, b12.mix, t, "filter type mismatch! (12str)\n");

    // pitchShift has no defaults of its own (SetDefaults leaves it alone), so these blends work on
    // whatever both sets hold.
    Linear(d.pitchShift.tune, a.pitchShift.tune, b.pitchShift.tune, t);
    Linear(d.pitchShift.delay, a.pitchShift.delay, b.pitchShift.delay, t);
    Linear(d.pitchShift.mix, a.pitchShift.mix, b.pitchShift.mix, t);
    Linear(d.pitchShift.level, a.pitchShift.level, b.pitchShift.level, t);

    Linear(d.sitarBuzz.decay, a.sitarBuzz.decay, b.sitarBuzz.decay, t);
    Geometric(d.sitarBuzz.startFreq, a.sitarBuzz.startFreq, b.sitarBuzz.startFreq, t);
    Geometric(d.sitarBuzz.stopFreq, a.sitarBuzz.stopFreq, b.sitarBuzz.stopFreq, t);
    Linear(d.sitarBuzz.Q, a.sitarBuzz.Q, b.sitarBuzz.Q, t);
    Linear(d.sitarBuzz.mix, a.sitarBuzz.mix, b.sitarBuzz.mix, t);

    const ZtStringToneParams& ast = a.stringTone;
    const ZtStringToneParams& bst = b.stringTone;
    ZtStringToneParams& dst = d.stringTone;
    for (int s = 0; s < kZtNumStrings; ++s) {
        for (int r = 0; r < kZtNumStringResonances; ++r) {
            BlendResonance({dst.ResoEnabled[s][r], dst.ResoFreq[s][r], dst.ResoQ[s][r], dst.ResoGain[s][r]},
                           {ast.ResoEnabled[s][r], ast.ResoFreq[s][r], ast.ResoQ[s][r], ast.ResoGain[s][r]},
                           {bst.ResoEnabled[s][r], bst.ResoFreq[s][r], bst.ResoQ[s][r], bst.ResoGain[s][r]}, t);
        }
    }
    Linear(dst.Master, ast.Master, bst.Master, t);
    Linear(dst.HoldOff, ast.HoldOff, bst.HoldOff, t);
    Linear(dst.Decay, ast.Decay, bst.Decay, t);

    Linear(d.globalDecay.HoldOff, a.globalDecay.HoldOff, b.globalDecay.HoldOff, t);
    Linear(d.globalDecay.Decay, a.globalDecay.Decay, b.globalDecay.Decay, t);
    Linear(d.globalDecay.Minimum, a.globalDecay.Minimum, b.globalDecay.Minimum, t);

    Linear(d.sumToMono.StringLevel, a.sumToMono.StringLevel, b.sumToMono.StringLevel, t);

    Linear(d.volume.Curve, a.volume.Curve, b.volume.Curve, t);
    // The analog gain is an integer, so it goes through the truncating blend, unlike the float
    // continuous gain below.
    d.volume.analogGain = BlendTruncated(a.volume.analogGain, b.volume.analogGain, t);
    Linear(d.volume.continuousGain, a.volume.continuousGain, b.volume.continuousGain, t);

    Linear(d.reverb.AllpassDelay, a.reverb.AllpassDelay, b.reverb.AllpassDelay, t);
    Linear(d.reverb.AllpassDensityTable, a.reverb.AllpassDensityTable, b.reverb.AllpassDensityTable, t);
    Linear(d.reverb.TankDecayTable, a.reverb.TankDecayTable, b.reverb.TankDecayTable, t);
    Linear(d.reverb.PreDelay, a.reverb.PreDelay, b.reverb.PreDelay, t);

    Linear(d.drone.Level, a.drone.Level, b.drone.Level, t);
    // The drone frequencies are blended on a log scale; level and feedback are blended linearly.
    Geometric(d.drone.Freq, a.drone.Freq, b.drone.Freq, t);
    Linear(d.drone.Feedback, a.drone.Feedback, b.drone.Feedback, t);

    const ZtPickupResponseParams& apr = a.pickupResponse;
    const ZtPickupResponseParams& bpr = b.pickupResponse;
    ZtPickupResponseParams& dpr = d.pickupResponse;
    // Frequency tables are blended geometrically, while gain, Q and the scalar are blended
    // linearly, element by element.
    Geometric(dpr.LowpassFreqTable, apr.LowpassFreqTable, bpr.LowpassFreqTable, t);
    Linear(dpr.Tone2GainTable, apr.Tone2GainTable, bpr.Tone2GainTable, t);
    Linear(dpr.Tone2QTable, apr.Tone2QTable, bpr.Tone2QTable, t);
    Linear(dpr.Tone1GainTable, apr.Tone1GainTable, bpr.Tone1GainTable, t);
    Geometric(dpr.ToneOffFreqTable, apr.ToneOffFreqTable, bpr.ToneOffFreqTable, t);
    Linear(dpr.ToneOffQTable, apr.ToneOffQTable, bpr.ToneOffQTable, t);
    Linear(dpr.ToneOffGainTable, apr.ToneOffGainTable, bpr.ToneOffGainTable, t);
    Linear(dpr.ToneOffGainScalar, apr.ToneOffGainScalar, bpr.ToneOffGainScalar, t);
    Geometric(dpr.Tone2Freq, apr.Tone2Freq, bpr.Tone2Freq, t);

    // The pickup section has its own coil rules (see BlendPickupPosition).
    BlendPickupPosition(d.pickupPosition, a.pickupPosition, b.pickupPosition, t);

    Geometric(d.pickFilter.Freq, a.pickFilter.Freq, b.pickFilter.Freq, t);
    Linear(d.pickFilter.Q, a.pickFilter.Q, b.pickFilter.Q, t);
    Linear(d.pickFilter.Decay, a.pickFilter.Decay, b.pickFilter.Decay, t);
    Linear(d.pickFilter.GainTable, a.pickFilter.GainTable, b.pickFilter.GainTable, t);

    Linear(d.compressor.AttackTime, a.compressor.AttackTime, b.compressor.AttackTime, t);
    Linear(d.compressor.ReleaseTime, a.compressor.ReleaseTime, b.compressor.ReleaseTime, t);
    Linear(d.compressor.PostGainTable, a.compressor.PostGainTable, b.compressor.PostGainTable, t);

    Linear(d.micPosition.NotchDepthTable, a.micPosition.NotchDepthTable, b.micPosition.NotchDepthTable, t);
    Linear(d.micPosition.MicPositionTable, a.micPosition.MicPositionTable, b.micPosition.MicPositionTable, t);
    Linear(d.micPosition.RandomLevelTable, a.micPosition.RandomLevelTable, b.micPosition.RandomLevelTable, t);

    // Only the ZtHarlixParameters base is overwritten, in one assignment. first or second may
    // alias this, and they were read in full before it.
    static_cast<ZtHarlixParameters&>(*this) = d;
}
