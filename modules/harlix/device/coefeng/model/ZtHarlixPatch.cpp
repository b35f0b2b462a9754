// Parameter set: defaults, copy and the blend of two sets (user mode, inside
// the editor's JVM). Every blended value is one double expression rounded
// once to float (the engine's precision rule, ZtFloatMath.h); only the
// geometric blend rounds before that, where the design says so.
#include "ZtHarlixPatch.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "ZtBlendMemo.h"
#include "ZtFloatConv.h"
#include "ZtFloatMath.h"

namespace {

// Sets every element; the two-dimensional overload below fills row by row through this one.
template <typename T, size_t N>
void Fill(T (&a)[N], T v)
{
    for (auto& x : a)
        x = v;
}

template <typename T, size_t N, size_t M>
void Fill(T (&a)[N][M], T v)
{
    for (auto& row : a)
        Fill(row, v);
}

// Element-wise blends of whole arrays.
template <size_t N>
void Linear(float (&d)[N], const float (&a)[N], const float (&b)[N], float t)
{
    for (size_t i = 0; i < N; ++i)
        d[i] = ZtHarlixPatch::BlendLinear(a[i], b[i], t);
}

template <size_t N>
void Geometric(float (&d)[N], const float (&a)[N], const float (&b)[N], float t, ZtBlendMemo* memo)
{
    for (size_t i = 0; i < N; ++i)
        d[i] = ZtHarlixPatch::BlendGeometric(a[i], b[i], t, memo);
}

void Linear(float& d, float a, float b, float t)
{
    d = ZtHarlixPatch::BlendLinear(a, b, t);
}
void Geometric(float& d, float a, float b, float t, ZtBlendMemo* memo)
{
    d = ZtHarlixPatch::BlendGeometric(a, b, t, memo);
}

// One resonance with its on-flag, frequency, Q and gain. A resonance on in
// one set only fades its gain towards -100 on the other side.
struct ResonanceRef {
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

// Blends one resonance. When only one side is on, its frequency and Q are kept and its gain is
// faded towards -100: a on at -20 dB, b off, t=0.5 gives 0.5*(-20)-50=-60, and t=1 gives -100.
void BlendResonance(ResonanceRef d, const ResonanceVal& a, const ResonanceVal& b, float t, ZtBlendMemo* memo)
{
    const double T = t;
    if (a.on && !b.on) {
        d.on = true;
        d.freq = a.freq;
        d.q = a.q;
        d.gain = ZtNarrowToFloat((1.0 - T) * a.gain - 100.0 * T);
    } else if (b.on && !a.on) {
        d.on = true;
        d.freq = b.freq;
        d.q = b.q;
        d.gain = ZtNarrowToFloat(T * b.gain - 100.0 * (1.0 - T));
    } else {
        // Both on or both off: the values are blended either way, and the on-flag is a's, which
        // equals b's here.
        d.on = a.on;
        d.freq = ZtHarlixPatch::BlendGeometric(a.freq, b.freq, t, memo);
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

// Blends one band; type 0 is off. When one side is off the other's filter is taken whole and only
// its mix fades: a off, b mix 0.8 at t=0.25 gives mix 0.2.
void BlendBand(BandRef d, const BandVal& a, const BandVal& b, float t, ZtBlendMemo* memo, const char* mismatchLine)
{
    if (a.type == 0 && b.type != 0) {
        d.type = b.type;
        d.freq = b.freq;
        d.q = b.q;
        d.gain = b.gain;
        d.mix = ZtNarrowToFloat(static_cast<double>(t) * b.mix);
    } else if (a.type != 0 && b.type == 0) {
        d.type = a.type;
        d.freq = a.freq;
        d.q = a.q;
        d.gain = a.gain;
        d.mix = ZtNarrowToFloat((1.0 - t) * a.mix);
    } else if (a.type == b.type) {
        d.type = a.type;
        d.freq = ZtHarlixPatch::BlendGeometric(a.freq, b.freq, t, memo);
        d.q = ZtHarlixPatch::BlendLinear(a.q, b.q, t);
        d.gain = ZtHarlixPatch::BlendLinear(a.gain, b.gain, t);
        d.mix = ZtHarlixPatch::BlendLinear(a.mix, b.mix, t);
    } else {
        // Two different filter types cannot be blended: the band keeps the
        // first set's values (already in d) and the editor's console says so.
        std::fputs(mismatchLine, stdout);
        std::fflush(stdout);
    }
}

// Every band of every string of an equaliser section (stringEQ,
// twelveStringEQ).
template <class EQ>
void BlendBands(EQ& d, const EQ& a, const EQ& b, float t, ZtBlendMemo* memo, const char* mismatchLine)
{
    // Both bounds come from the type array; the freq, Q, gain and mix arrays are indexed with the
    // same bounds.
    constexpr size_t kStrings = std::extent<decltype(EQ::type), 0>::value;
    constexpr size_t kBands = std::extent<decltype(EQ::type), 1>::value;
    for (size_t s = 0; s < kStrings; ++s) {
        for (size_t k = 0; k < kBands; ++k) {
            BlendBand({d.type[s][k], d.freq[s][k], d.Q[s][k], d.gain[s][k], d.mix[s][k]},
                      {a.type[s][k], a.freq[s][k], a.Q[s][k], a.gain[s][k], a.mix[s][k]},
                      {b.type[s][k], b.freq[s][k], b.Q[s][k], b.gain[s][k], b.mix[s][k]}, t, memo, mismatchLine);
        }
    }
}

// The band defaults both equaliser sections share.
template <class EQ>
void DefaultBands(EQ& eq)
{
    Fill(eq.type, int32_t(0));
    Fill(eq.freq, 100.0f);
    Fill(eq.Q, 1.0f);
    Fill(eq.gain, 0.0f);
    Fill(eq.mix, 1.0f);
}

// Blends fields of one section of d from the same section of a and b, in
// the order they are named: Lin(&S::x) linearly, Geo(&S::x) geometrically.
template <class S>
struct SectionBlend {
    // Holds references, so a SectionBlend is meant to be used within the one chained expression
    // that creates it. Each call returns *this so fields can be chained.
    S& d;
    const S& a;
    const S& b;
    float t;
    ZtBlendMemo* memo;
    template <class F>
    SectionBlend& Lin(F S::*m)
    {
        // F picks the overload: a float member goes to the scalar Linear, a float array to the
        // element-wise template.
        Linear(d.*m, a.*m, b.*m, t);
        return *this;
    }
    template <class F>
    SectionBlend& Geo(F S::*m)
    {
        Geometric(d.*m, a.*m, b.*m, t, memo);
        return *this;
    }
};

template <class S>
SectionBlend<S> Blend(S& d, const S& a, const S& b, float t, ZtBlendMemo* memo)
{
    return {d, a, b, t, memo};
}

// d enters as a copy of a, so every field not assigned below stays a's.
void BlendBodyReso(ZtBodyResoParams& d, const ZtBodyResoParams& a, const ZtBodyResoParams& b, float t,
                   ZtBlendMemo* memo)
{
    // d holds a's section; a's enabled flag stays in every case.
    if (a.enabled == b.enabled) {
        // Equal flags, even both off: every resonance and mix is blended.
        for (int i = 0; i < kZtNumBodyResonances; ++i) {
            BlendResonance({d.resoEnabled[i], d.resoFreq[i], d.resoQ[i], d.resoGain[i]},
                           {a.resoEnabled[i], a.resoFreq[i], a.resoQ[i], a.resoGain[i]},
                           {b.resoEnabled[i], b.resoFreq[i], b.resoQ[i], b.resoGain[i]}, t, memo);
        }
        using Body = ZtBodyResoParams;
        Blend(d, a, b, t, memo)
            .Geo(&Body::trebleFreq)
            .Geo(&Body::rolloffFreq)
            .Lin(&Body::master)
            .Lin(&Body::bodyMix)
            .Lin(&Body::midMix)
            .Lin(&Body::trebleMix);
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
        const double T = t;
        // At t=0 this is the dry mix (body 0, mid 1, treble 0); with b.midMix 0.2 and t=0.5 the
        // mid mix is 1+0.5*(0.2-1)=0.6.
        d.bodyMix = ZtNarrowToFloat(T * b.bodyMix);
        d.midMix = ZtNarrowToFloat(1.0 + T * (b.midMix - 1.0));
        d.trebleMix = ZtNarrowToFloat(T * b.trebleMix);
    } else {
        // Only a has a body: keep its resonances and fade its mix out.
        const double T = t;
        // The reverse fade towards the dry mix: a.midMix 0.4 at t=0.5 gives 0.4+0.5*0.6=0.7, and
        // t=1 gives 1.
        d.bodyMix = ZtNarrowToFloat((1.0 - T) * a.bodyMix);
        d.midMix = ZtNarrowToFloat(a.midMix + T * (1.0 - a.midMix));
        d.trebleMix = ZtNarrowToFloat((1.0 - T) * a.trebleMix);
    }
}

// Low-cut corner a section that is off stands for, in hertz.
constexpr float kLowCutOffFreq = 20.0f;

void BlendLowCut(ZtLowCutParams& d, const ZtLowCutParams& a, const ZtLowCutParams& b, float t, ZtBlendMemo* memo)
{
    // Equal flags: only the frequency is blended; enabled and is4thOrder stay a's.
    if (a.enabled == b.enabled) {
        Geometric(d.freq, a.freq, b.freq, t, memo);
    } else if (a.enabled) {
        d.enabled = true;
        d.is4thOrder = a.is4thOrder;
        // The side that is off counts as 20 Hz: a at 80 Hz and t=0.5 give exp((ln 80 + ln 20)/2) =
        // 40 Hz.
        d.freq = ZtHarlixPatch::BlendGeometric(a.freq, kLowCutOffFreq, t, memo);
    } else {
        d.enabled = true;
        d.is4thOrder = b.is4thOrder;
        d.freq = ZtHarlixPatch::BlendGeometric(kLowCutOffFreq, b.freq, t, memo);
    }
}

void BlendPickupPosition(ZtPickupPositionParams& d, const ZtPickupPositionParams& a, const ZtPickupPositionParams& b,
                         float t)
{
    Linear(d.ScaleLength, a.ScaleLength, b.ScaleLength, t);
    // Compared as unsigned: the larger count wins, and a negative count, read as a very large
    // value, wins over any non-negative one.
    d.NumCoils = static_cast<uint32_t>(a.NumCoils) >= static_cast<uint32_t>(b.NumCoils) ? a.NumCoils : b.NumCoils;
    for (int s = 0; s < kZtNumStrings; ++s) {
        // Blended in double and truncated: 11 and 14 at t=0.5 give 12.5, stored as 12.
        d.MagneticAperture[s] = ZtHarlixPatch::BlendTruncated(a.MagneticAperture[s], b.MagneticAperture[s], t);
    }
    // A set with fewer coils stands in for its missing coils with the coil
    // NumCoils below (coil 0 is always its own).
    for (int s = 0; s < kZtNumStrings; ++s) {
        for (int c = 0; c < kZtNumCoils; ++c) {
            const int na = a.NumCoils;
            const int nb = b.NumCoils;
            // With na=2, coils 2 and 3 read coils 0 and 1; a count of 0 or less makes every coil
            // read its own value.
            const float pa = (na >= 1 && na <= c) ? a.PolePosition[s][c - na] : a.PolePosition[s][c];
            const float pb = (nb >= 1 && nb <= c) ? b.PolePosition[s][c - nb] : b.PolePosition[s][c];
            d.PolePosition[s][c] = ZtHarlixPatch::BlendLinear(pa, pb, t);
        }
    }
}

}  // namespace

ZtHarlixPatch::ZtHarlixPatch() : ZtHarlixParameters()
{  // value-initialised: all zero
    std::memset(fName, 0, sizeof(fName));
}

void ZtHarlixPatch::SetName(const char* name)
{
    std::memset(fName, 0, sizeof(fName));
    if (name)
        std::memcpy(fName, name, strnlen(name, kNameLen - 1));  // stays NUL-terminated
}

namespace {

// a + t (b - a), not yet rounded.
double LinearWide(double a, double b, double t)
{
    return a + t * (b - a);
}

}  // namespace

float ZtHarlixPatch::BlendLinear(float a, float b, float t)
{
    return ZtNarrowToFloat(LinearWide(a, b, t));
}

float ZtHarlixPatch::BlendGeometric(float a, float b, float t, ZtBlendMemo* memo)
{
    // Written negated so that NaN, zero and negative inputs all take the linear path, where a
    // logarithm would fail.
    if (!(a > 0.0f) || !(b > 0.0f))
        return BlendLinear(a, b, t);
    // The design's rounding points: each logarithm, and their weighted sum,
    // rounded to float before the exponential.
    const double T = t;
    // With a memo, its Log and Exp are used in place of std::log and std::exp; the rounding points
    // stay the same.
    if (memo) {
        const float la = memo->Log(a);
        const float lb = memo->Log(b);
        return memo->Exp(ZtNarrowToFloat((1.0 - T) * la + T * lb));
    }
    const float la = ZtNarrowToFloat(std::log(static_cast<double>(a)));
    const float lb = ZtNarrowToFloat(std::log(static_cast<double>(b)));
    // For a=100, b=400, t=0.5 the sum is about ln 200, so the result is about 200, within float
    // rounding.
    const float sum = ZtNarrowToFloat((1.0 - T) * la + T * lb);
    return ZtNarrowToFloat(std::exp(static_cast<double>(sum)));
}

// Truncation is towards zero: -3 and 0 at t=0.5 give -1.5, stored as -1.
int32_t ZtHarlixPatch::BlendTruncated(int32_t a, int32_t b, float t)
{
    // Truncated from the wide value: no float rounding may carry it across
    // an integer.
    return ztconv::TruncToInt32(LinearWide(a, b, t));
}

void ZtHarlixPatch::SetDefaults()
{
    // Overwrites every section except pitchShift; the name is not touched.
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
    DefaultBands(eq);
    Fill(eq.stringLevel, 1.0f);

    ZtTwelveStringEQParams& eq12 = twelveStringEQ;
    eq12.enabled = false;
    DefaultBands(eq12);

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
    for (int i = 0; i < kZtTableLen; ++i)
        volume.Curve[i] = 0.125f * static_cast<float>(i);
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

void ZtHarlixPatch::CopyFrom(const ZtHarlixPatch& source)
{
    // Required: SetName clears fName before copying, so copying from this object's own buffer
    // would leave an empty name.
    if (&source == this)
        return;
    // All sections are copied through the base-class assignment; the name follows through SetName.
    static_cast<ZtHarlixParameters&>(*this) = source.Parameters();
    SetName(source.fName);
}

void ZtHarlixPatch::Interpolate(const ZtHarlixPatch& first, const ZtHarlixPatch& second, float t, ZtBlendMemo* memo)
{
    // Built apart from this so that first or second may be this. Everything
    // not blended below is the first set's ("first set's" in the rules).
    const ZtHarlixParameters& a = first;
    const ZtHarlixParameters& b = second;
    // d starts as a full copy of the first set, so enables, counts, types and every field not
    // blended below keep the first set's values.
    ZtHarlixParameters d = a;

    BlendBodyReso(d.bodyReso, a.bodyReso, b.bodyReso, t, memo);
    BlendLowCut(d.lowCut, a.lowCut, b.lowCut, t, memo);

    BlendBands(d.stringEQ, a.stringEQ, b.stringEQ, t, memo, "filter type mismatch!\n");
    Linear(d.stringEQ.stringLevel, a.stringEQ.stringLevel, b.stringEQ.stringLevel, t);
    BlendBands(d.twelveStringEQ, a.twelveStringEQ, b.twelveStringEQ, t, memo, "filter type mismatch! (12str)\n");

    using PitchShift = ZtPitchShiftParams;
    Blend(d.pitchShift, a.pitchShift, b.pitchShift, t, memo)
        .Lin(&PitchShift::tune)
        .Lin(&PitchShift::delay)
        .Lin(&PitchShift::mix)
        .Lin(&PitchShift::level);

    using SitarBuzz = ZtSitarBuzzParams;
    Blend(d.sitarBuzz, a.sitarBuzz, b.sitarBuzz, t, memo)
        .Lin(&SitarBuzz::decay)
        .Geo(&SitarBuzz::startFreq)
        .Geo(&SitarBuzz::stopFreq)
        .Lin(&SitarBuzz::Q)
        .Lin(&SitarBuzz::mix);

    const ZtStringToneParams& ast = a.stringTone;
    const ZtStringToneParams& bst = b.stringTone;
    ZtStringToneParams& dst = d.stringTone;
    for (int s = 0; s < kZtNumStrings; ++s) {
        for (int r = 0; r < kZtNumStringResonances; ++r) {
            BlendResonance({dst.ResoEnabled[s][r], dst.ResoFreq[s][r], dst.ResoQ[s][r], dst.ResoGain[s][r]},
                           {ast.ResoEnabled[s][r], ast.ResoFreq[s][r], ast.ResoQ[s][r], ast.ResoGain[s][r]},
                           {bst.ResoEnabled[s][r], bst.ResoFreq[s][r], bst.ResoQ[s][r], bst.ResoGain[s][r]}, t, memo);
        }
    }
    using StringTone = ZtStringToneParams;
    Blend(dst, ast, bst, t, memo).Lin(&StringTone::Master).Lin(&StringTone::HoldOff).Lin(&StringTone::Decay);

    using GlobalDecay = ZtGlobalDecayParams;
    Blend(d.globalDecay, a.globalDecay, b.globalDecay, t, memo)
        .Lin(&GlobalDecay::HoldOff)
        .Lin(&GlobalDecay::Decay)
        .Lin(&GlobalDecay::Minimum);

    Linear(d.sumToMono.StringLevel, a.sumToMono.StringLevel, b.sumToMono.StringLevel, t);

    Linear(d.volume.Curve, a.volume.Curve, b.volume.Curve, t);
    // Truncated like the apertures, so a value between two gain steps takes the one nearer zero.
    d.volume.analogGain = BlendTruncated(a.volume.analogGain, b.volume.analogGain, t);
    Linear(d.volume.continuousGain, a.volume.continuousGain, b.volume.continuousGain, t);

    using Reverb = ZtReverbParams;
    Blend(d.reverb, a.reverb, b.reverb, t, memo)
        .Lin(&Reverb::AllpassDelay)
        .Lin(&Reverb::AllpassDensityTable)
        .Lin(&Reverb::TankDecayTable)
        .Lin(&Reverb::PreDelay);

    using Drone = ZtDroneParams;
    Blend(d.drone, a.drone, b.drone, t, memo).Lin(&Drone::Level).Geo(&Drone::Freq).Lin(&Drone::Feedback);

    using PickupResponse = ZtPickupResponseParams;
    Blend(d.pickupResponse, a.pickupResponse, b.pickupResponse, t, memo)
        .Geo(&PickupResponse::LowpassFreqTable)
        .Lin(&PickupResponse::Tone2GainTable)
        .Lin(&PickupResponse::Tone2QTable)
        .Lin(&PickupResponse::Tone1GainTable)
        .Geo(&PickupResponse::ToneOffFreqTable)
        .Lin(&PickupResponse::ToneOffQTable)
        .Lin(&PickupResponse::ToneOffGainTable)
        .Lin(&PickupResponse::ToneOffGainScalar)
        .Geo(&PickupResponse::Tone2Freq);

    BlendPickupPosition(d.pickupPosition, a.pickupPosition, b.pickupPosition, t);

    using PickFilter = ZtPickFilterParams;
    Blend(d.pickFilter, a.pickFilter, b.pickFilter, t, memo)
        .Geo(&PickFilter::Freq)
        .Lin(&PickFilter::Q)
        .Lin(&PickFilter::Decay)
        .Lin(&PickFilter::GainTable);

    using Compressor = ZtCompressorParams;
    Blend(d.compressor, a.compressor, b.compressor, t, memo)
        .Lin(&Compressor::AttackTime)
        .Lin(&Compressor::ReleaseTime)
        .Lin(&Compressor::PostGainTable);

    using MicPosition = ZtMicPositionParams;
    Blend(d.micPosition, a.micPosition, b.micPosition, t, memo)
        .Lin(&MicPosition::NotchDepthTable)
        .Lin(&MicPosition::MicPositionTable)
        .Lin(&MicPosition::RandomLevelTable);

    // Assigned only at the end, so reading first and second above is unaffected even when either
    // is this; the name is left as it was.
    static_cast<ZtHarlixParameters&>(*this) = d;
}
