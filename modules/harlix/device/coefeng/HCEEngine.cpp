// HCEEngine: construction, the parameter-set push, the block writes, the
// definition loads and the hardware-patch builder (user mode, inside the
// editor's JVM; both builds). The builder's sums are double expressions
// rounded once to float where they reach a block (the engine's precision
// rule, ZtFloatMath.h); the electrical records are doubles.
#include "HCEEngine.h"

#include <cmath>
#include <memory>
#include <new>

#include "SerialPersistance.h"
#include "ZtFloatMath.h"

namespace {

constexpr unsigned kStrings = 6;
constexpr unsigned kTable = ZtHarlixHWPatch::kTableLen;

// The built-in tone sweeps, nine entries each (index 0 first), with the
// description values that select them.
struct BuiltInSweep {
    float volR;    // ohms
    float toneR;   // ohms
    double toneC;  // farads
    float tone2Freq;
    float lowpassFreq[kTable];
    float tone2Gain[kTable];
    float tone2Q[kTable];
    float tone1Gain[kTable];
    float toneOffFreq[kTable];
    float toneOffQ[kTable];
    float toneOffGain[kTable];
};

const BuiltInSweep kSweep3Tables = {
    1e6f,
    1e6f,
    2.2e-8,
    541.0f,
    {4191.869f, 2345.934f, 1717.936f, 1394.422f, 1108.968f, 1736.966f, 1736.966f, 1736.966f, 2364.964f},
    {3.1f, 1.86f, 0.56f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
    {0.8015f, 0.671f, 0.59f, 0.59f, 0.59f, 0.59f, 0.59f, 0.59f, 0.59f},
    {59.212f, 27.532f, 14.959f, 7.93f, 4.267f, 2.485f, 1.693f, 1.297f, 1.0f},
    {5428.0f, 5347.0f, 5248.0f, 5104.0f, 4942.0f, 4708.0f, 4465.0f, 4240.0f, 4105.0f},
    {0.842f, 0.8325f, 0.8325f, 0.8325f, 0.823f, 0.8325f, 0.861f, 0.9275f, 1.013f},
    {1.1165f, 1.103f, 1.0805f, 1.049f, 1.0175f, 0.9815f, 0.959f, 0.959f, 1.004f},
};

const BuiltInSweep kSweep7Tables = {
    5e5f,
    5e5f,
    4.7e-8,
    328.0f,
    {9215.8545f, 5276.593f, 4096.7173f, 3697.082f, 3697.082f, 4096.7173f, 5276.593f, 9215.8545f, 19530.25f},
    {4.0f, 0.64f, 0.46f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
    {1.544f, 0.9f, 0.67f, 0.67f, 0.67f, 0.67f, 0.67f, 0.67f, 0.67f},
    {23.374f, 7.039f, 4.366f, 2.881f, 1.9899f, 1.5939f, 1.297f, 1.099f, 1.0f},
    {3943.0f, 3781.0f, 3565.0f, 3304.0f, 3007.0f, 2746.0f, 2548.0f, 2521.0f, 3601.0f},
    {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f},
    {0.968f, 0.968f, 0.959f, 0.9455f, 0.9365f, 0.9275f, 0.923f, 0.9365f, 1.004f},
};

// v clamped to [lo, hi]. NaN, which no comparison orders, becomes lo so
// that it cannot reach the electrical model.
double Clamp(double v, double lo, double hi)
{
    if (std::isnan(v))
        return lo;
    if (v < lo)
        return lo;
    if (v > hi)
        return hi;
    return v;
}

// A pickup definition's electrical values with the builder's clamps.
HCEPickupElectrical ClampedElectrical(const ZtHTPickupModel& m)
{
    HCEPickupElectrical e;
    e.R_dc = Clamp(m.R_dc, 1.0, 1e6);
    e.R_magnetic = Clamp(m.R_magnetic, 1.0, 1e6);
    e.L = Clamp(m.L, 0.0, 100.0);
    e.C = Clamp(m.C, 1e-14, 0.005);
    return e;
}

// Whether the description's controls are those of a built-in sweep: each
// difference rounded to float (a rounding point of the design), then
// compared.
bool MatchesSweep(const HCEPatchDescription& d, const BuiltInSweep& s)
{
    const float dv = ZtNarrowToFloat(static_cast<double>(d.vol_knob_resistance) - s.volR);
    const float dt = ZtNarrowToFloat(static_cast<double>(d.tone_knob_resistance) - s.toneR);
    const float dc = ZtNarrowToFloat(static_cast<double>(d.tone_knob_capacitance) - s.toneC);
    return std::fabs(dv) < 100.0f && std::fabs(dt) < 100.0f && std::fabs(dc) < 1e-9;
}

// Whether the description asks for the pitch shifter's voices: an
// alternate tuning or the 12-string voice.
bool UsesAlternateVoice(const HCEPatchDescription& d)
{
    return d.alt_tune_enable || d.use_existing_12str;
}

// Reads a model from stream; null when the stream came up short or failed,
// when it holds a non-finite number (corrupt), or when the model cannot be
// allocated.
template <class Model>
std::unique_ptr<Model> ReadModel(IStreamX& stream)
{
    std::unique_ptr<Model> model(new (std::nothrow) Model());
    if (!model)
        return nullptr;
    SerialPersistance p(stream, Persistance::kRead);
    model->Persist(p);
    if (p.ReadIncomplete())
        return nullptr;
    return model;
}

}  // namespace

HCEEngine::HCEEngine()
{
    fBodies.Init(kMapBuckets);
    fPickups.Init(kMapBuckets);
    SetSampleRate(kZtHarlixSampleRate);
}

void HCEEngine::SetSampleRate(float rate)
{
    fBodyResonance.SetSampleRate(rate);
    fLoCut.SetSampleRate(rate);
    fStringEQ.SetSampleRate(rate);
    fStringTone.SetSampleRate(rate);
    fGlobalDecay.SetSampleRate(rate);
    fSumToMono.SetSampleRate(rate);
    fReverb.SetSampleRate(rate);
    fVolume.SetSampleRate(rate);
    f12StringEQ.SetSampleRate(rate);
    fSitarBuzz.SetSampleRate(rate);
    fPitchShift.SetSampleRate(rate);
    fDrone.SetSampleRate(rate);
    fPickupResponse.SetSampleRate(rate);
    fPickupPosition.SetSampleRate(rate);
    fCompressor.SetSampleRate(rate);
    fMicPosition.SetSampleRate(rate);
    fPickFilter.SetSampleRate(rate);
}

void HCEEngine::ApplyParameterSet(const ZtHarlixPatch& set)
{
    const ZtHarlixParameters& P = set.Parameters();

    const ZtBodyResoParams& br = P.bodyReso;
    fBodyResonance.SetEnabled(br.enabled);
    unsigned n = 0;
    for (unsigned i = 0; i < kZtNumBodyResonances; ++i) {
        if (br.resoEnabled[i]) {
            fBodyResonance.SetSection(n, br.resoFreq[i], br.resoQ[i], br.resoGain[i]);
            n += 1;
        }
    }
    fBodyResonance.SetNumSections(n);
    fBodyResonance.SetShelving(br.trebleFreq, br.rolloffFreq, br.trebleMix);
    fBodyResonance.SetMaster(br.master);
    fBodyResonance.SetMixes(br.bodyMix, br.midMix);

    fLoCut.SetEnabled(P.lowCut.enabled);
    fLoCut.SetFrequency(P.lowCut.freq);
    fLoCut.SetFourthOrder(P.lowCut.is4thOrder);

    const ZtStringEQParams& eq = P.stringEQ;
    fStringEQ.SetEnabled(eq.enabled);
    for (unsigned s = 0; s < kStrings; ++s) {
        for (unsigned b = 0; b < kZtNumStringEQBands; ++b) {
            fStringEQ.SetBand(s, b, eq.type[s][b], eq.freq[s][b], eq.Q[s][b], eq.gain[s][b], eq.mix[s][b]);
        }
        fStringEQ.SetStringLevel(s, kZtNumStringEQBands, eq.stringLevel[s]);
    }

    const ZtTwelveStringEQParams& eq12 = P.twelveStringEQ;
    f12StringEQ.SetEnabled(eq12.enabled);
    for (unsigned s = 0; s < kStrings; ++s) {
        for (unsigned b = 0; b < kZtNum12StringEQBands; ++b) {
            f12StringEQ.SetBand(s, b, eq12.type[s][b], eq12.freq[s][b], eq12.Q[s][b], eq12.gain[s][b], eq12.mix[s][b]);
        }
        f12StringEQ.SetStringLevel(s, kZtNum12StringEQBands, 1.0f);
    }

    const ZtStringToneParams& st = P.stringTone;
    fStringTone.SetEnabled(st.Enabled);
    for (unsigned s = 0; s < kStrings; ++s) {
        for (unsigned r = 0; r < kZtNumStringResonances; ++r) {
            fStringTone.SetResonance(s, r, st.ResoEnabled[s][r], st.ResoFreq[s][r], st.ResoQ[s][r], st.ResoGain[s][r]);
        }
        fStringTone.SetEnvelope(s, st.Master[s], st.HoldOff[s], st.Decay[s]);
        fStringTone.SetNumResonances(s, kZtNumStringResonances);
    }

    const ZtGlobalDecayParams& gd = P.globalDecay;
    fGlobalDecay.SetEnabled(gd.Enabled);
    for (unsigned s = 0; s < kStrings; ++s)
        fGlobalDecay.SetString(s, gd.HoldOff[s], gd.Decay[s], gd.Minimum[s]);

    // Sum to mono has no enable flag in the set and keeps its own.
    for (unsigned s = 0; s < kStrings; ++s)
        fSumToMono.SetStringLevel(s, P.sumToMono.StringLevel[s]);

    const ZtVolumeParams& vol = P.volume;
    fVolume.SetEnabled(vol.Enabled);
    for (unsigned i = 0; i < kZtTableLen; ++i)
        fVolume.SetCurvePoint(i, vol.Curve[i]);
    fVolume.SetAnalogGain(static_cast<unsigned>(vol.analogGain));
    // The set's continuous gain is the builder's (levels step).
    fVolume.SetContinuousGain(0.0f);
    fVolume.SetUseContinuousGain(false);

    const ZtReverbParams& rv = P.reverb;
    fReverb.SetEnabled(rv.Enabled);
    for (unsigned i = 0; i < 4; ++i)
        fReverb.SetAllpassDelay(i, rv.AllpassDelay[i]);
    for (unsigned i = 0; i < kZtTableLen; ++i) {
        fReverb.SetDensity(i, rv.AllpassDensityTable[i]);
        fReverb.SetTankDecay(i, rv.TankDecayTable[i]);
    }
    fReverb.SetPreDelay(rv.PreDelay);
    fReverb.SetControlSources(rv.AllpassDensityControlSource, rv.TankFeedbackControlSource);

    const ZtDroneParams& dr = P.drone;
    fDrone.SetEnabled(dr.Enabled);
    fDrone.SetNumStrings(static_cast<unsigned>(dr.NumDroneStrings));
    fDrone.SetLevel(dr.Level);
    for (unsigned i = 0; i < kZtNumDroneStrings; ++i)
        fDrone.SetString(i, dr.Freq[i], dr.Feedback[i]);

    const ZtSitarBuzzParams& sb = P.sitarBuzz;
    fSitarBuzz.SetEnabled(sb.Enabled);
    for (unsigned s = 0; s < kStrings; ++s) {
        fSitarBuzz.SetString(s, sb.decay[s], sb.startFreq[s], sb.stopFreq[s], sb.Q[s], sb.mix[s]);
    }

    const ZtPitchShiftParams& ps = P.pitchShift;
    fPitchShift.SetEnabled(ps.Enabled);
    for (unsigned s = 0; s < kStrings; ++s) {
        fPitchShift.SetVoice(s, ps.tune[s], ps.delay[s], ps.mix[s]);
        fPitchShift.SetLevel(s, ps.level[s]);
    }

    const ZtPickupResponseParams& pr = P.pickupResponse;
    fPickupResponse.SetEnabled(pr.Enabled);
    for (uint32_t i = 0; i < kZtTableLen; ++i) {
        fPickupResponse.SetLowpassFreq(i, pr.LowpassFreqTable[i]);
        fPickupResponse.SetTone2Gain(i, pr.Tone2GainTable[i]);
        fPickupResponse.SetTone2Q(i, pr.Tone2QTable[i]);
        fPickupResponse.SetTone1Gain(i, pr.Tone1GainTable[i]);
        fPickupResponse.SetToneOffFreq(i, pr.ToneOffFreqTable[i]);
        fPickupResponse.SetToneOffQ(i, pr.ToneOffQTable[i]);
        fPickupResponse.SetToneOffGain(i, pr.ToneOffGainTable[i]);
    }
    fPickupResponse.SetToneOffGainScalar(pr.ToneOffGainScalar);
    fPickupResponse.SetTone2Freq(pr.Tone2Freq);

    const ZtPickupPositionParams& pp = P.pickupPosition;
    fPickupPosition.SetEnabled(pp.Enabled);
    fPickupPosition.SetScaleLength(pp.ScaleLength);
    fPickupPosition.SetNumCoils(static_cast<unsigned>(pp.NumCoils));
    for (unsigned s = 0; s < kStrings; ++s) {
        fPickupPosition.SetAperture(s, static_cast<unsigned>(pp.MagneticAperture[s]));
        for (unsigned c = 0; c < kZtNumCoils; ++c) {
            fPickupPosition.SetPole(s, c, pp.PolePosition[s][c], pp.PoleReversePhase[s][c]);
        }
    }

    const ZtPickFilterParams& pf = P.pickFilter;
    fPickFilter.SetEnabled(pf.Enabled);
    fPickFilter.SetFreqQ(pf.Freq, pf.Q);
    fPickFilter.SetDecay(pf.Decay);
    for (unsigned i = 0; i < kZtTableLen; ++i)
        fPickFilter.SetGain(i, pf.GainTable[i]);

    const ZtCompressorParams& co = P.compressor;
    fCompressor.SetEnabled(co.Enabled);
    fCompressor.SetAttackTime(co.AttackTime);
    fCompressor.SetReleaseTime(co.ReleaseTime);
    for (unsigned i = 0; i < kZtTableLen; ++i)
        fCompressor.SetPostGain(i, co.PostGainTable[i]);

    const ZtMicPositionParams& mp = P.micPosition;
    fMicPosition.SetEnabled(mp.Enabled);
    for (unsigned i = 0; i < kZtTableLen; ++i) {
        fMicPosition.SetNotchDepth(i, mp.NotchDepthTable[i]);
        fMicPosition.SetMicPosition(i, mp.MicPositionTable[i]);
        fMicPosition.SetRandomLevel(i, mp.RandomLevelTable[i]);
    }
}

void HCEEngine::WriteBlocks(ZtHarlixHWPatch& image)
{
    fBodyResonance.WriteToPatch(image);
    fLoCut.WriteToPatch(image);
    fStringEQ.WriteToPatch(image);
    fStringTone.WriteToPatch(image);
    fGlobalDecay.WriteToPatch(image);
    fSumToMono.WriteToPatch(image);
    fReverb.WriteToPatch(image);
    fVolume.WriteToPatch(image);
    f12StringEQ.WriteToPatch(image);
    fSitarBuzz.WriteToPatch(image);
    fPitchShift.WriteToPatch(image);
    fDrone.WriteToPatch(image);
    fPickupResponse.WriteToPatch(image);
    fPickupPosition.WriteToPatch(image);
    // The optional blocks replace the words under them only when enabled; a
    // disabled one leaves its enable bit and those words as they are.
    if (fPickFilter.IsEnabled())
        fPickFilter.WriteToPatch(image);
    if (fCompressor.IsEnabled())
        fCompressor.WriteToPatch(image);
    if (fMicPosition.IsEnabled())
        fMicPosition.WriteToPatch(image);
}

void HCEEngine::ApplyBuiltInSweep(int32_t sweep)
{
    const BuiltInSweep& s = sweep == kSweepMinus3 ? kSweep3Tables : kSweep7Tables;
    fPickupResponse.SetTone2Freq(s.tone2Freq);
    fPickupResponse.SetLowpassFreqTable(s.lowpassFreq);
    fPickupResponse.SetTone2GainTable(s.tone2Gain);
    fPickupResponse.SetTone2QTable(s.tone2Q);
    fPickupResponse.SetTone1GainTable(s.tone1Gain);
    fPickupResponse.SetToneOffFreqTable(s.toneOffFreq);
    fPickupResponse.SetToneOffQTable(s.toneOffQ);
    fPickupResponse.SetToneOffGainTable(s.toneOffGain);
}

void HCEEngine::BuildHWPatch(ZtHarlixHWPatch& image, const HCEPatchDescription& d)
{
    BuildState build;
    SelectDefinitions(d, build);
    BlendBodyParameters(d, build);
    ModelPickupCircuit(d, build);
    ApplyMatchingBuiltInSweep(d);
    SetVolumeCurve(d);
    unsigned coils = 0;
    if (d.is_acoustic || !build.body) {
        // The pickup position block keeps what the parameter set gave it.
        SetAcousticLevel(d, *build.params);
    } else {
        const PickupLevels levels = SetPickupOutputLevel(d, build);
        coils = PlacePickupCoils(d, build, levels);
    }
    SetAlternateVoice(d, coils);
    SetSitarAndDrone(d);
    SetToneKnob(d);
    WriteImage(image, d);
}

void HCEEngine::SelectDefinitions(const HCEPatchDescription& d, BuildState& build) const
{
    build.body = fBodies.Find(d.body_modelID);
    if (!build.body)
        build.body = fBodies.Find(kDefaultBodyID);
    // An acoustic description has no pickups; an unknown id counts as none.
    if (!d.is_acoustic) {
        if (d.pickup1_enabled && d.pickup1_modelID != -1)
            build.pickup1 = fPickups.Find(d.pickup1_modelID);
        if (d.pickup2_enabled && d.pickup2_modelID != -1)
            build.pickup2 = fPickups.Find(d.pickup2_modelID);
        if (d.alt_pickup_sweepID != -1)
            build.altPickup = fPickups.Find(d.alt_pickup_sweepID);
    }
}

void HCEEngine::BlendBodyParameters(const HCEPatchDescription& d, BuildState& build)
{
    // A few kilobytes, so off the stack. A fresh set holds zeros (pitch
    // shift included); without any body it takes the defaults.
    build.params = std::make_unique<ZtHarlixPatch>();
    const ZtHTBodyModel* body = build.body;
    if (body) {
        build.pickup1Coord = body->NormalizePosition(d.pickup1_position);
        build.pickup2Coord = body->NormalizePosition(d.pickup2_position);
        // A missing pickup takes the other one's place in the blend.
        const float blendFrom = build.pickup1 ? build.pickup1Coord : build.pickup2Coord;
        const float blendTo = build.pickup2 ? build.pickup2Coord : build.pickup1Coord;
        body->InterpolateParameters(*build.params, blendFrom, blendTo, fBlendMemo.get());
    } else {
        build.params->SetDefaults();
    }
    ApplyParameterSet(*build.params);
    fPickupResponse.SetTonePosition(d.tone_knob_position);
}

void HCEEngine::ModelPickupCircuit(const HCEPatchDescription& d, const BuildState& build)
{
    // Each pickup's values clamped to what the model handles; zeros stand
    // for a missing pickup. An alternate pickup replaces both, unclamped.
    HCEPickupElectrical pickup1;
    HCEPickupElectrical pickup2;
    if (build.pickup1)
        pickup1 = ClampedElectrical(*build.pickup1);
    if (build.pickup2)
        pickup2 = ClampedElectrical(*build.pickup2);
    if (const ZtHTPickupModel* alt = build.altPickup) {
        pickup1.R_dc = alt->R_dc;
        pickup1.R_magnetic = alt->R_magnetic;
        pickup1.L = alt->L;
        pickup1.C = alt->C;
        pickup2 = HCEPickupElectrical();
    }
    HCECircuit circuit;
    circuit.load_c = d.load_c;
    circuit.load_r = d.load_r;
    circuit.tone_R = Clamp(d.tone_knob_resistance, 100.0, 1e7);
    circuit.vol_R = Clamp(d.vol_knob_resistance, 100.0, 1e7);
    // The tone capacitance keeps its sign; only its magnitude is clamped.
    const double toneC = d.tone_knob_capacitance;
    circuit.tone_C = std::signbit(toneC) ? -Clamp(-toneC, 1e-15, 0.1) : Clamp(toneC, 1e-15, 0.1);
    circuit.taper = d.vol_knob_taper != 0 ? 1 : 0;
    circuit.series = d.series_pickups;
    fLastPickup1 = pickup1;
    fLastPickup2 = pickup2;
    fLastCircuit = circuit;
    // Without a pickup the response keeps what an earlier build derived.
    if (build.pickup1 || build.pickup2)
        fPickupResponse.ComputeElectrical(pickup1, pickup2, circuit);
}

void HCEEngine::ApplyMatchingBuiltInSweep(const HCEPatchDescription& d)
{
    // Judged on the unclamped description values, whether or not a pickup
    // exists.
    if (d.alt_pickup_sweepID == kSweepMinus3 && MatchesSweep(d, kSweep3Tables))
        ApplyBuiltInSweep(kSweepMinus3);
    if (d.alt_pickup_sweepID == kSweepMinus7 && MatchesSweep(d, kSweep7Tables))
        ApplyBuiltInSweep(kSweepMinus7);
}

void HCEEngine::SetVolumeCurve(const HCEPatchDescription& d)
{
    // The pickup circuit models a logarithmic volume knob, so the curve
    // stays flat for one; for a linear one it rises evenly from 0 to 1.
    const bool logTaper = d.vol_knob_taper != 0;
    for (unsigned i = 0; i < kTable; ++i) {
        fVolume.SetCurvePoint(i, logTaper ? 1.0f : static_cast<float>(i) * 0.125f);
    }
}

// Levels are double until they reach the volume and coil gains.
void HCEEngine::SetAcousticLevel(const HCEPatchDescription& d, const ZtHarlixPatch& params)
{
    // The analog gain stage's offset against the nominal 10.5 dB.
    double offset = 10.5;
    switch (params.volume.analogGain) {
    case 1:
        offset = 4.3f;
        break;
    case 2:
        offset = 0.0;
        break;
    case 3:
        offset = -5.0;
        break;
    default:
        break;
    }
    // The output gain never boosts: above 0 dB it is cut to 0.
    double outputGain = static_cast<double>(d.trim) + (offset - 10.5) + params.volume.continuousGain;
    if (outputGain > 0.0)
        outputGain = 0.0;
    fVolume.SetContinuousGain(ZtNarrowToFloat(outputGain));
    fVolume.SetUseContinuousGain(true);
    fVolume.SetEnabled(true);
}

HCEEngine::PickupLevels HCEEngine::SetPickupOutputLevel(const HCEPatchDescription& d, const BuildState& build)
{
    // Each pickup's level is taken relative to the louder pickup's volume
    // offset, which goes into the output gain instead; an alternate pickup
    // gives both the same offset.
    float offset1 = build.pickup1 ? build.pickup1->volume_offset : -1000.0f;
    float offset2 = build.pickup2 ? build.pickup2->volume_offset : -1000.0f;
    if (build.altPickup)
        offset1 = offset2 = build.altPickup->volume_offset;
    const double louder = offset1 > offset2 ? offset1 : offset2;
    PickupLevels levels;
    levels.pickup1 = (offset1 - louder) + d.pickup1_level;
    levels.pickup2 = (offset2 - louder) + d.pickup2_level;
    double outputGain = static_cast<double>(d.trim) + (louder - 10.5) + build.params->volume.continuousGain;
    // The output gain never boosts: what lies above 0 dB moves into the
    // pickup levels.
    if (outputGain > 0.0) {
        levels.pickup1 += outputGain;
        levels.pickup2 += outputGain;
        outputGain = 0.0;
    }
    fVolume.SetEnabled(true);
    fVolume.SetContinuousGain(ZtNarrowToFloat(outputGain));
    fVolume.SetUseContinuousGain(true);
    // With pickup 2 further along the body than pickup 1, each pickup's
    // coils take the other one's level.
    if (build.pickup1 && build.pickup2 && build.pickup2Coord > build.pickup1Coord) {
        const double t = levels.pickup1;
        levels.pickup1 = levels.pickup2;
        levels.pickup2 = t;
    }
    return levels;
}

unsigned HCEEngine::PlacePickupCoils(const HCEPatchDescription& d, const BuildState& build, const PickupLevels& levels)
{
    // Off the device, with an alternate voice or the sitar and both pickups
    // fitted, every humbucker is placed as a single coil.
    const bool singleCoil = !fDevice && (d.alt_tune_enable || d.force_sitar || d.use_existing_12str);
    struct PickupSide {
        const ZtHTPickupModel* model;
        float coord;
        float position;
        float angle;
        bool reverse;
        double level;
    };
    const PickupSide sides[2] = {
        {build.pickup1, build.pickup1Coord, d.pickup1_position, d.pickup1_angle, d.pickup1_phasereverse,
         levels.pickup1},
        {build.pickup2, build.pickup2Coord, d.pickup2_position, d.pickup2_angle, d.pickup2_phasereverse,
         levels.pickup2},
    };
    unsigned coil = 0;
    for (const PickupSide& side : sides) {
        if (!side.model)
            continue;
        const bool humbucker = side.model->is_humbucker && !(singleCoil && build.pickup2);
        // The body's per-string correction at this pickup's position.
        float bodyOffset[kStrings];
        build.body->InterpolateOffsets(side.coord, bodyOffset);
        for (unsigned i = 0; i < kStrings; ++i) {
            // Runs -1, -0.6, -0.2, 0.2, 0.6, 1 across the strings.
            const double slant = static_cast<double>(2 * i) / 5.0 - 1.0;
            const double pole =
                static_cast<double>(side.model->pole_offsets[i]) + side.position + slant * side.angle + bodyOffset[i];
            fPickupPosition.SetPole(i, coil, ZtNarrowToFloat(pole), side.reverse);
            if (humbucker) {
                fPickupPosition.SetPole(i, coil + 1, ZtNarrowToFloat(pole + side.model->coil_spacing[i]), side.reverse);
            }
        }
        const float gain = ZtNarrowToFloat(side.level);
        fPickupPosition.SetCoilGain(coil, gain);
        if (humbucker)
            fPickupPosition.SetCoilGain(coil + 1, gain);
        coil += humbucker ? 2 : 1;
    }
    fPickupPosition.SetNumCoils(coil);
    return coil;
}

void HCEEngine::SetAlternateVoice(const HCEPatchDescription& d, unsigned coils)
{
    if (!UsesAlternateVoice(d)) {
        fPitchShift.SetEnabled(false);
        f12StringEQ.SetEnabled(false);
        return;
    }
    const bool pitchShiftWasOn = fPitchShift.IsEnabled();
    fPitchShift.SetEnabled(true);
    f12StringEQ.SetEnabled(true);
    if (fDevice) {
        // The device keeps every block; a new 12-string voice starts from a
        // flat 12-string EQ. An existing one keeps the parameter set's.
        if (!d.use_existing_12str) {
            for (unsigned s = 0; s < kStrings; ++s) {
                f12StringEQ.SetBand(s, 0, 0, 1000.0f, 1.0f, 0.0f, 1.0f);
                f12StringEQ.SetBand(s, 1, 0, 1000.0f, 1.0f, 0.0f, 1.0f);
                f12StringEQ.SetStringLevel(s, 2, 1.0f);
            }
        }
    } else if (!(pitchShiftWasOn && coils <= 1)) {
        // The pitch shifter takes the processor time of these blocks.
        fStringEQ.SetEnabled(false);
        fStringTone.SetEnabled(false);
        fDrone.SetEnabled(false);
        if (fPickupResponse.IsEnabled())
            fReverb.SetEnabled(false);
        if (coils > 1) {
            fLoCut.SetEnabled(false);
            fGlobalDecay.SetEnabled(false);
        }
    }
    // An existing 12-string voice keeps the parameter set's voices.
    if (d.use_existing_12str)
        return;
    // Voice 6 - k takes string k, voice 5 first; string 1's delay decides
    // for all six whether the delays are set.
    for (unsigned k = 1; k <= kStrings; ++k) {
        const unsigned voice = kStrings - k;
        if (d.string_delay[0] >= 0.0f) {
            fPitchShift.SetVoice(voice, d.string_tune[k - 1], d.string_delay[k - 1], d.string_mix[k - 1]);
        } else {
            fPitchShift.SetVoiceNoDelay(voice, d.string_tune[k - 1], d.string_mix[k - 1]);
        }
    }
}

void HCEEngine::SetSitarAndDrone(const HCEPatchDescription& d)
{
    if (!d.force_sitar)
        return;
    fSitarBuzz.SetEnabled(true);
    fDrone.SetEnabled(true);
    // Off the device the sitar replaces the alternate voice.
    if (!fDevice) {
        fPitchShift.SetEnabled(false);
        f12StringEQ.SetEnabled(false);
    }
    fDrone.SetNumStrings(5);
    fDrone.SetLevel(0.08f);
    fDrone.SetString(0, d.drone_tune[0], 0.997f);
    fDrone.SetString(1, d.drone_tune[1], 0.99f);
    fDrone.SetString(2, d.drone_tune[2], 0.99f);
    fDrone.SetString(3, d.drone_tune[3], 0.996f);
    fDrone.SetString(4, d.drone_tune[4], 0.995f);
}

void HCEEngine::SetToneKnob(const HCEPatchDescription& d)
{
    fPickupResponse.SetTonePosition(d.tone_knob_position);
    fPickupResponse.SetSaveTone(d.save_tone_knob);
    fPickupResponse.SetToneFunction(d.tone_knob_function);
}

void HCEEngine::WriteImage(ZtHarlixHWPatch& image, const HCEPatchDescription& d)
{
    WriteBlocks(image);
    const bool altVoice = UsesAlternateVoice(d);
    // The alternate-voice bit is only ever set here, so it stays as the
    // caller's cleared image has it otherwise.
    if (altVoice || d.force_sitar)
        image.SetBlockEnabled(kAltVoiceBit, true);
    image.SetBlockEnabled(kStandardBit, fDevice ? true : !altVoice);
    // The block-mask filter has the last word.
    image.SetBlockMask(image.GetBlockMask() & static_cast<uint32_t>(fBlockMaskFilter));
}

bool HCEEngine::LoadBodyDef(IStreamX& stream, int32_t id)
{
    std::unique_ptr<ZtHTBodyModel> model = ReadModel<ZtHTBodyModel>(stream);
    if (!model)
        return false;
    fBodies.Insert(id, std::move(model));
    return true;
}

bool HCEEngine::LoadPickupDef(IStreamX& stream, int32_t id)
{
    std::unique_ptr<ZtHTPickupModel> model = ReadModel<ZtHTPickupModel>(stream);
    if (!model)
        return false;
    fPickups.Insert(id, std::move(model));
    return true;
}

void HCEEngine::ClearAllDefs()
{
    fBodies.Clear();
    fPickups.Clear();
}

bool HCEEngine::InitForDevice(int32_t model)
{
    fDevice = model == kDeviceModel;
    return fDevice;
}
