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
    1e6f, 1e6f, 2.2e-8, 541.0f,
    {4191.869f, 2345.934f, 1717.936f, 1394.422f, 1108.968f, 1736.966f, 1736.966f, 1736.966f, 2364.964f},
    {3.1f, 1.86f, 0.56f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
    {0.8015f, 0.671f, 0.59f, 0.59f, 0.59f, 0.59f, 0.59f, 0.59f, 0.59f},
    {59.212f, 27.532f, 14.959f, 7.93f, 4.267f, 2.485f, 1.693f, 1.297f, 1.0f},
    {5428.0f, 5347.0f, 5248.0f, 5104.0f, 4942.0f, 4708.0f, 4465.0f, 4240.0f, 4105.0f},
    {0.842f, 0.8325f, 0.8325f, 0.8325f, 0.823f, 0.8325f, 0.861f, 0.9275f, 1.013f},
    {1.1165f, 1.103f, 1.0805f, 1.049f, 1.0175f, 0.9815f, 0.959f, 0.959f, 1.004f},
};

const BuiltInSweep kSweep7Tables = {
    5e5f, 5e5f, 4.7e-8, 328.0f,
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
double Clamp(double v, double lo, double hi) {
    if (std::isnan(v)) return lo;
    if (v < lo) return lo;
    if (v > hi) return hi;
    return v;
}

// A pickup definition's electrical values with the builder's clamps.
HCEPickupElectrical ClampedElectrical(const ZtHTPickupModel& m) {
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
bool MatchesSweep(const HCEPatchDescription& d, const BuiltInSweep& s) {
    const float dv = ZtNarrowToFloat(static_cast<double>(d.vol_knob_resistance) - s.volR);
    const float dt = ZtNarrowToFloat(static_cast<double>(d.tone_knob_resistance) - s.toneR);
    const float dc = ZtNarrowToFloat(static_cast<double>(d.tone_knob_capacitance) - s.toneC);
    return std::fabs(dv) < 100.0f && std::fabs(dt) < 100.0f && std::fabs(dc) < 1e-9;
}

// Reads a model from stream; null when the stream came up short or failed,
// or when the model cannot be allocated.
template <class Model>
std::unique_ptr<Model> ReadModel(IStreamX& stream) {
    std::unique_ptr<Model> model(new (std::nothrow) Model());
    if (!model) return nullptr;
    SerialPersistance p(stream, Persistance::kRead);
    model->Persist(p);
    if (p.ReadIncomplete()) return nullptr;
    return model;
}

}  // namespace

HCEEngine::HCEEngine() {
    fBodies.Init(kMapBuckets);
    fPickups.Init(kMapBuckets);
    SetSampleRate(kZtHarlixSampleRate);
}

void HCEEngine::SetSampleRate(float rate) {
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

void HCEEngine::ApplyParameterSet(const ZtHarlixPatch& set) {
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
            f12StringEQ.SetBand(s, b, eq12.type[s][b], eq12.freq[s][b], eq12.Q[s][b], eq12.gain[s][b],
                                eq12.mix[s][b]);
        }
        f12StringEQ.SetStringLevel(s, kZtNum12StringEQBands, 1.0f);
    }

    const ZtStringToneParams& st = P.stringTone;
    fStringTone.SetEnabled(st.Enabled);
    for (unsigned s = 0; s < kStrings; ++s) {
        for (unsigned r = 0; r < kZtNumStringResonances; ++r) {
            fStringTone.SetResonance(s, r, st.ResoEnabled[s][r], st.ResoFreq[s][r], st.ResoQ[s][r],
                                     st.ResoGain[s][r]);
        }
        fStringTone.SetEnvelope(s, st.Master[s], st.HoldOff[s], st.Decay[s]);
        fStringTone.SetNumResonances(s, kZtNumStringResonances);
    }

    const ZtGlobalDecayParams& gd = P.globalDecay;
    fGlobalDecay.SetEnabled(gd.Enabled);
    for (unsigned s = 0; s < kStrings; ++s) fGlobalDecay.SetString(s, gd.HoldOff[s], gd.Decay[s], gd.Minimum[s]);

    // Sum to mono has no enable flag in the set and keeps its own.
    for (unsigned s = 0; s < kStrings; ++s) fSumToMono.SetStringLevel(s, P.sumToMono.StringLevel[s]);

    const ZtVolumeParams& vol = P.volume;
    fVolume.SetEnabled(vol.Enabled);
    for (unsigned i = 0; i < kZtTableLen; ++i) fVolume.SetCurvePoint(i, vol.Curve[i]);
    fVolume.SetAnalogGain(static_cast<unsigned>(vol.analogGain));
    // The set's continuous gain is the builder's (levels step).
    fVolume.SetContinuousGain(0.0f);
    fVolume.SetUseContinuousGain(false);

    const ZtReverbParams& rv = P.reverb;
    fReverb.SetEnabled(rv.Enabled);
    for (unsigned i = 0; i < 4; ++i) fReverb.SetAllpassDelay(i, rv.AllpassDelay[i]);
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
    for (unsigned i = 0; i < kZtNumDroneStrings; ++i) fDrone.SetString(i, dr.Freq[i], dr.Feedback[i]);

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
    for (unsigned i = 0; i < kZtTableLen; ++i) fPickFilter.SetGain(i, pf.GainTable[i]);

    const ZtCompressorParams& co = P.compressor;
    fCompressor.SetEnabled(co.Enabled);
    fCompressor.SetAttackTime(co.AttackTime);
    fCompressor.SetReleaseTime(co.ReleaseTime);
    for (unsigned i = 0; i < kZtTableLen; ++i) fCompressor.SetPostGain(i, co.PostGainTable[i]);

    const ZtMicPositionParams& mp = P.micPosition;
    fMicPosition.SetEnabled(mp.Enabled);
    for (unsigned i = 0; i < kZtTableLen; ++i) {
        fMicPosition.SetNotchDepth(i, mp.NotchDepthTable[i]);
        fMicPosition.SetMicPosition(i, mp.MicPositionTable[i]);
        fMicPosition.SetRandomLevel(i, mp.RandomLevelTable[i]);
    }
}

void HCEEngine::WriteBlocks(ZtHarlixHWPatch& image) {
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
    if (fPickFilter.IsEnabled()) fPickFilter.WriteToPatch(image);
    if (fCompressor.IsEnabled()) fCompressor.WriteToPatch(image);
    if (fMicPosition.IsEnabled()) fMicPosition.WriteToPatch(image);
}

void HCEEngine::ApplyBuiltInSweep(int32_t sweep) {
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

void HCEEngine::BuildHWPatch(ZtHarlixHWPatch& image, const HCEPatchDescription& d) {
    // 1. Body, falling back to the default body.
    const ZtHTBodyModel* body = fBodies.Find(d.body_modelID);
    if (!body) body = fBodies.Find(kDefaultBodyID);

    // 2. The blended parameter set; a few kilobytes, so off the stack. A
    // fresh set holds zeros (pitch shift included); without any body it
    // takes the defaults.
    auto P = std::make_unique<ZtHarlixPatch>();

    // 3. Pickups and the alternate pickup.
    const ZtHTPickupModel* pickup1 = nullptr;
    const ZtHTPickupModel* pickup2 = nullptr;
    const ZtHTPickupModel* alt = nullptr;
    if (!d.is_acoustic) {
        if (d.pickup1_enabled && d.pickup1_modelID != -1) pickup1 = fPickups.Find(d.pickup1_modelID);
        if (d.pickup2_enabled && d.pickup2_modelID != -1) pickup2 = fPickups.Find(d.pickup2_modelID);
        if (d.alt_pickup_sweepID != -1) alt = fPickups.Find(d.alt_pickup_sweepID);
    }

    // 4. Coordinates and the blend.
    float x1 = 0.0f;
    float x2 = 0.0f;
    if (body) {
        x1 = body->NormalizePosition(d.pickup1_position);
        x2 = body->NormalizePosition(d.pickup2_position);
        const float a = pickup1 ? x1 : x2;
        const float b = pickup2 ? x2 : x1;
        body->InterpolateParameters(*P, a, b);
    } else {
        P->SetDefaults();
    }

    // 5, 6.
    ApplyParameterSet(*P);
    fPickupResponse.SetTonePosition(d.tone_knob_position);

    // 7. The electrical model.
    HCEPickupElectrical e1;
    HCEPickupElectrical e2;
    if (pickup1) e1 = ClampedElectrical(*pickup1);
    if (pickup2) e2 = ClampedElectrical(*pickup2);
    if (alt) {
        e1.R_dc = alt->R_dc;
        e1.R_magnetic = alt->R_magnetic;
        e1.L = alt->L;
        e1.C = alt->C;
        e2 = HCEPickupElectrical();
    }
    HCECircuit circuit;
    circuit.load_c = d.load_c;
    circuit.load_r = d.load_r;
    circuit.tone_R = Clamp(d.tone_knob_resistance, 100.0, 1e7);
    circuit.vol_R = Clamp(d.vol_knob_resistance, 100.0, 1e7);
    const double toneC = d.tone_knob_capacitance;
    circuit.tone_C = std::signbit(toneC) ? -Clamp(-toneC, 1e-15, 0.1) : Clamp(toneC, 1e-15, 0.1);
    circuit.taper = d.vol_knob_taper != 0 ? 1 : 0;
    circuit.series = d.series_pickups;
    fLastPickup1 = e1;
    fLastPickup2 = e2;
    fLastCircuit = circuit;
    if (pickup1 || pickup2) fPickupResponse.ComputeElectrical(e1, e2, circuit);

    // 8, 9. Built-in sweeps, judged on the unclamped description values,
    // whether or not a pickup exists.
    if (d.alt_pickup_sweepID == kSweepMinus3 && MatchesSweep(d, kSweep3Tables)) ApplyBuiltInSweep(kSweepMinus3);
    if (d.alt_pickup_sweepID == kSweepMinus7 && MatchesSweep(d, kSweep7Tables)) ApplyBuiltInSweep(kSweepMinus7);

    // 10. Volume curve.
    for (unsigned i = 0; i < kTable; ++i) {
        fVolume.SetCurvePoint(i, circuit.taper == 1 ? 1.0f : static_cast<float>(i) * 0.125f);
    }

    // 11. Levels and coils.
    unsigned n = 0;
    // Levels are double until they reach the volume and coil gains.
    if (d.is_acoustic || !body) {
        double offset = 10.5;
        switch (P->volume.analogGain) {
        case 1: offset = 4.3f; break;
        case 2: offset = 0.0; break;
        case 3: offset = -5.0; break;
        default: break;
        }
        double Y = static_cast<double>(d.trim) + (offset - 10.5) + P->volume.continuousGain;
        if (Y > 0.0) Y = 0.0;
        fVolume.SetContinuousGain(ZtNarrowToFloat(Y));
        fVolume.SetUseContinuousGain(true);
        fVolume.SetEnabled(true);
        // The pickup position block keeps what the parameter set gave it.
    } else {
        float L1 = pickup1 ? pickup1->volume_offset : -1000.0f;
        float L2 = pickup2 ? pickup2->volume_offset : -1000.0f;
        if (alt) L1 = L2 = alt->volume_offset;
        const double K = L1 > L2 ? L1 : L2;
        double W = (L1 - K) + d.pickup1_level;
        double X = (L2 - K) + d.pickup2_level;
        double Y = static_cast<double>(d.trim) + (K - 10.5) + P->volume.continuousGain;
        if (Y > 0.0) {
            W += Y;
            X += Y;
            Y = 0.0;
        }
        fVolume.SetEnabled(true);
        fVolume.SetContinuousGain(ZtNarrowToFloat(Y));
        fVolume.SetUseContinuousGain(true);
        if (pickup1 && pickup2 && x2 > x1) {
            const double t = W;
            W = X;
            X = t;
        }

        const bool singleCoil = !fDevice && (d.alt_tune_enable || d.force_sitar || d.use_existing_12str);
        struct PickupSide {
            const ZtHTPickupModel* model;
            float x;
            float position;
            float angle;
            bool reverse;
            double gain;
        };
        const PickupSide sides[2] = {
            {pickup1, x1, d.pickup1_position, d.pickup1_angle, d.pickup1_phasereverse, W},
            {pickup2, x2, d.pickup2_position, d.pickup2_angle, d.pickup2_phasereverse, X},
        };
        for (const PickupSide& side : sides) {
            if (!side.model) continue;
            const bool hum = side.model->is_humbucker && !(singleCoil && pickup2);
            float off[kStrings];
            body->InterpolateOffsets(side.x, off);
            for (unsigned i = 0; i < kStrings; ++i) {
                // Runs -1, -0.6, -0.2, 0.2, 0.6, 1 across the strings.
                const double slant = static_cast<double>(2 * i) / 5.0 - 1.0;
                const double p = static_cast<double>(side.model->pole_offsets[i]) + side.position +
                                 slant * side.angle + off[i];
                fPickupPosition.SetPole(i, n, ZtNarrowToFloat(p), side.reverse);
                if (hum) {
                    fPickupPosition.SetPole(i, n + 1, ZtNarrowToFloat(p + side.model->coil_spacing[i]),
                                            side.reverse);
                }
            }
            const float gain = ZtNarrowToFloat(side.gain);
            fPickupPosition.SetCoilGain(n, gain);
            if (hum) fPickupPosition.SetCoilGain(n + 1, gain);
            n += hum ? 2 : 1;
        }
        fPickupPosition.SetNumCoils(n);
    }

    // 12. Alternate tuning and the 12-string voice.
    const bool A = d.alt_tune_enable || d.use_existing_12str;
    if (A) {
        const bool pitchShiftWasOn = fPitchShift.IsEnabled();
        fPitchShift.SetEnabled(true);
        f12StringEQ.SetEnabled(true);
        bool setVoices = !d.use_existing_12str;
        if (fDevice) {
            if (!d.use_existing_12str) {
                for (unsigned s = 0; s < kStrings; ++s) {
                    f12StringEQ.SetBand(s, 0, 0, 1000.0f, 1.0f, 0.0f, 1.0f);
                    f12StringEQ.SetBand(s, 1, 0, 1000.0f, 1.0f, 0.0f, 1.0f);
                    f12StringEQ.SetStringLevel(s, 2, 1.0f);
                }
            }
        } else if (!(pitchShiftWasOn && n <= 1)) {
            // The pitch shifter takes the processor time of these blocks.
            fStringEQ.SetEnabled(false);
            fStringTone.SetEnabled(false);
            fDrone.SetEnabled(false);
            if (fPickupResponse.IsEnabled()) fReverb.SetEnabled(false);
            if (n > 1) {
                fLoCut.SetEnabled(false);
                fGlobalDecay.SetEnabled(false);
            }
        }
        if (setVoices) {
            // Voice 6 - k takes string k, voice 5 first; string 1's delay
            // decides for all six whether the delays are set.
            for (unsigned k = 1; k <= kStrings; ++k) {
                const unsigned v = kStrings - k;
                if (d.string_delay[0] >= 0.0f) {
                    fPitchShift.SetVoice(v, d.string_tune[k - 1], d.string_delay[k - 1], d.string_mix[k - 1]);
                } else {
                    fPitchShift.SetVoiceNoDelay(v, d.string_tune[k - 1], d.string_mix[k - 1]);
                }
            }
        }
    } else {
        fPitchShift.SetEnabled(false);
        f12StringEQ.SetEnabled(false);
    }

    // 13. Sitar.
    if (d.force_sitar) {
        fSitarBuzz.SetEnabled(true);
        fDrone.SetEnabled(true);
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

    // 14. Tone knob.
    fPickupResponse.SetTonePosition(d.tone_knob_position);
    fPickupResponse.SetSaveTone(d.save_tone_knob);
    fPickupResponse.SetToneFunction(d.tone_knob_function);

    // 15-18. The image.
    WriteBlocks(image);
    if (A || d.force_sitar) image.SetBlockEnabled(kAltVoiceBit, true);
    image.SetBlockEnabled(kStandardBit, fDevice ? true : !A);
    image.SetBlockMask(image.GetBlockMask() & static_cast<uint32_t>(fBlockMaskFilter));
}

bool HCEEngine::LoadBodyDef(IStreamX& stream, int32_t id) {
    std::unique_ptr<ZtHTBodyModel> model = ReadModel<ZtHTBodyModel>(stream);
    if (!model) return false;
    fBodies.Insert(id, std::move(model));
    return true;
}

bool HCEEngine::LoadPickupDef(IStreamX& stream, int32_t id) {
    std::unique_ptr<ZtHTPickupModel> model = ReadModel<ZtHTPickupModel>(stream);
    if (!model) return false;
    fPickups.Insert(id, std::move(model));
    return true;
}

void HCEEngine::ClearAllDefs() {
    fBodies.Clear();
    fPickups.Clear();
}

bool HCEEngine::InitForDevice(int32_t model) {
    fDevice = model == kDeviceModel;
    return fDevice;
}
