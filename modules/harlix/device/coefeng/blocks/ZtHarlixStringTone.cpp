// ZtHarlixStringTone: resonance design, envelope coefficients, image words
// and the software model of the string tone block (both builds).

#include "ZtHarlixStringTone.h"

#include <cmath>

#include "ZtFloatMath.h"

namespace {

// Sign with which each resonance enters the software model's sum.
constexpr float kResonanceSign[ZtHarlixStringTone::kMaxResonances] = {-1.0f, -1.0f, -1.0f, -1.0f, 1.0f, 1.0f};

constexpr ZtResonantSection kSilentSection = {{0.0f, 0.0f, 0.0f, 0.0f, 0.0f}};

}  // namespace

ZtHarlixStringTone::ZtHarlixStringTone() : fInputLevel(0.5f)
{
    for (unsigned s = 0; s < kNumStrings; ++s) {
        fNumResonances[s] = 0;
        for (Resonance& r : fResonances[s]) {
            r = Resonance{0.0f, 0.0f, 0.0f, false, kSilentSection, 0.0f, 0.0f};
        }
        SetEnvelope(s, 0.0f, 1.0f, 1.0f);
    }
    Reset();
}

void ZtHarlixStringTone::SetEnvelope(unsigned s, float masterDb, float holdOff, float decay)
{
    if (s >= kNumStrings) {
        return;
    }
    fMaster[s] = masterDb;
    fHoldOff[s] = holdOff;
    fDecay[s] = decay;
    fMasterGain[s] = DecibelsToGain(masterDb);
    fHoldOffCoef[s] = TimeConstantCoef(holdOff, fSampleRate);
    fDecayCoef[s] = TimeConstantCoef(decay, fSampleRate);
}

void ZtHarlixStringTone::SetResonance(unsigned s, unsigned r, bool enabled, float freq, float Q, float gainDb)
{
    if (s >= kNumStrings || r >= kMaxResonances) {
        return;
    }
    Resonance& res = fResonances[s][r];
    res.freq = freq;
    res.enabled = enabled;
    res.Q = Q;
    res.gain = gainDb;
    // The string tone places its corner with the float π.
    res.coefs = enabled ? DesignResonantSection(freq, Q, gainDb, fSampleRate, kZtPiF) : kSilentSection;
}

void ZtHarlixStringTone::SetNumResonances(unsigned s, unsigned n)
{
    if (s >= kNumStrings) {
        return;
    }
    fNumResonances[s] = n < kMaxResonances ? n : kMaxResonances;
}

ZtResonantSection ZtHarlixStringTone::GetResonanceCoefs(unsigned s, unsigned r) const
{
    if (s >= kNumStrings || r >= kMaxResonances) {
        return kSilentSection;
    }
    return fResonances[s][r].coefs;
}

void ZtHarlixStringTone::Update()
{
    for (unsigned s = 0; s < kNumStrings; ++s) {
        SetEnvelope(s, fMaster[s], fHoldOff[s], fDecay[s]);
        for (unsigned r = 0; r < kMaxResonances; ++r) {
            const Resonance& res = fResonances[s][r];
            SetResonance(s, r, res.enabled, res.freq, res.Q, res.gain);
        }
    }
}

void ZtHarlixStringTone::WriteToPatch(ZtHarlixHWPatch& image)
{
    image.SetBlockEnabled(kMaskBit, fEnabled);
    for (unsigned s = 0; s < kNumStrings; ++s) {
        // The processor always runs six resonances a string; unused ones are
        // silent. The count set through SetNumResonances stays in the model.
        image.WriteStringToneString(s, static_cast<int32_t>(kMaxResonances), fHoldOffCoef[s], fDecayCoef[s]);
        for (unsigned r = 0; r < kMaxResonances; ++r) {
            const Resonance& res = fResonances[s][r];
            if (res.enabled) {
                const float b2 = ZtFiniteFloat(static_cast<double>(fMasterGain[s]) * res.coefs.c[4]);
                image.WriteStringToneResonance(s, r, -res.coefs.c[1], -res.coefs.c[0], b2);
            } else {
                image.WriteStringToneResonance(s, r, 0.0f, 0.0f, 0.0f);
            }
        }
    }
}

void ZtHarlixStringTone::Reset()
{
    for (unsigned s = 0; s < kNumStrings; ++s) {
        for (Resonance& r : fResonances[s]) {
            r.w1 = 0.0f;
            r.w2 = 0.0f;
        }
        fPeak[s] = 0.0f;
        fEnvelope[s] = 0.0f;
    }
}

void ZtHarlixStringTone::Process(const float* const in[kNumChannels], float* const out[kNumChannels], unsigned n)
{
    for (unsigned s = 0; s < kNumStrings; ++s) {
        for (unsigned k = 0; k < n; ++k) {
            const float x = in[s][k];

            float sum = 0.0f;
            for (unsigned r = 0; r < fNumResonances[s]; ++r) {
                Resonance& res = fResonances[s][r];
                const ZtResonantSection& c = res.coefs;
                const float w = x + c.c[0] * res.w1 + c.c[1] * res.w2;  // a1 = -c0, a2 = -c1
                sum += kResonanceSign[r] * (c.c[2] * w + c.c[4] * res.w2);
                res.w2 = res.w1;
                res.w1 = w;
            }

            // Envelope: a peak follower of the scaled input that falls with
            // the decay coefficient, smoothed by the hold-off coefficient and
            // kept within [0, 1]. A loud note therefore mutes the
            // resonances, which return as the note dies away.
            const float level = std::fabs(x) * fInputLevel;
            const float fallen = fPeak[s] * fDecayCoef[s];
            fPeak[s] = level > fallen ? level : fallen;
            float env = fPeak[s] + fHoldOffCoef[s] * (fEnvelope[s] - fPeak[s]);
            env = !(env > 0.0f) ? 0.0f : (env > 1.0f ? 1.0f : env);
            fEnvelope[s] = env;

            out[s][k] = x + fMasterGain[s] * (1.0f - env) * sum;
        }
    }
}
