// ZtHarlixBodyResonance: section design, image words and the software model
// of the body block (both builds).

#include "ZtHarlixBodyResonance.h"

#include "ZtFloatMath.h"

namespace {

// The body integrator leaks this much per sample in the software model.
constexpr float kBodyLeak = 0.995f;
// Level of the summed sections in the software model's output.
constexpr float kBodyLevel = 0.08f;

}  // namespace

ZtHarlixBodyResonance::ZtHarlixBodyResonance()
    : fNumSections(0),
      fBodyMix(1.0f),
      fMidMix(0.5f),
      fMaster(0.0f),
      fRolloffFreq(10000.0f),
      fTrebleFreq(7000.0f),
      fTrebleMix(0.0f),
      fShelving(),
      fMasterGain(1.0f),
      fBody(0.0f),
      fTreble(0.0f),
      fRolloff(0.0f)
{
    for (unsigned i = 0; i < kMaxSections; ++i) {
        fSections[i] = Section{200.0f, 1.0f, -20.0f};
        DesignSection(i);
    }
    fShelving = DesignBodyShelving(fTrebleFreq, fRolloffFreq, fTrebleMix, fSampleRate);
    Reset();
}

void ZtHarlixBodyResonance::DesignSection(unsigned i)
{
    // The body's sections place their corner with the double π.
    const Section& s = fSections[i];
    fCoefs[i] = DesignResonantSection(s.freq, s.Q, s.gain, fSampleRate, kZtPi);
}

void ZtHarlixBodyResonance::SetSection(unsigned i, float freq, float Q, float gainDb)
{
    if (i >= kMaxSections) {
        return;
    }
    fSections[i] = Section{freq, Q, gainDb};
    DesignSection(i);
}

void ZtHarlixBodyResonance::SetNumSections(unsigned n)
{
    fNumSections = n > kMaxSections ? kMaxSections : n;
}

void ZtHarlixBodyResonance::SetShelving(float trebleFreq, float rolloffFreq, float trebleMix)
{
    fTrebleFreq = trebleFreq;
    fRolloffFreq = rolloffFreq;
    fTrebleMix = trebleMix;
    fShelving = DesignBodyShelving(trebleFreq, rolloffFreq, trebleMix, fSampleRate);
}

void ZtHarlixBodyResonance::SetMaster(float masterDb)
{
    fMaster = masterDb;
    fMasterGain = DecibelsToGain(masterDb);
}

void ZtHarlixBodyResonance::SetMixes(float bodyMix, float midMix)
{
    fBodyMix = bodyMix;
    fMidMix = midMix;
}

ZtResonantSection ZtHarlixBodyResonance::GetSectionCoefs(unsigned i) const
{
    return i < kMaxSections ? fCoefs[i] : ZtResonantSection{{0.0f, 0.0f, 0.0f, 0.0f, 0.0f}};
}

void ZtHarlixBodyResonance::Update()
{
    for (unsigned i = 0; i < kMaxSections; ++i) {
        DesignSection(i);
    }
    SetShelving(fTrebleFreq, fRolloffFreq, fTrebleMix);
    SetMaster(fMaster);
}

void ZtHarlixBodyResonance::WriteToPatch(ZtHarlixHWPatch& image)
{
    image.SetBlockEnabled(kMaskBit, fEnabled);
    image.WriteBodyResoCount(static_cast<int32_t>(fNumSections));
    for (unsigned i = 0; i < kMaxSections; ++i) {
        if (i < fNumSections) {
            // Only b2 reaches the image (b0 = -b2, b1 = 0 by construction),
            // scaled by the master gain; the product is rounded to float.
            const ZtResonantSection& c = fCoefs[i];
            const float b2 = ZtFiniteFloat(static_cast<double>(fMasterGain) * c.c[4]);
            image.WriteBodyResoSection(i, b2, -c.c[0], -c.c[1]);
        } else {
            // Sections beyond the count keep their design but are silent.
            image.WriteBodyResoSection(i, 0.0f, 0.0f, 0.0f);
        }
    }
    image.WriteBodyShelving(fShelving.trebleMix, fShelving.minusTreblePole, fShelving.oneMinusRolloffPole,
                            fShelving.minusRolloffPole);
    image.WriteBodyMix(fBodyMix, fMidMix);
}

void ZtHarlixBodyResonance::Reset()
{
    fBody = 0.0f;
    fTreble = 0.0f;
    fRolloff = 0.0f;
    for (SectionState& st : fState) {
        st = SectionState{0.0f, 0.0f};
    }
}

void ZtHarlixBodyResonance::Process(const float* in, float* out, unsigned n)
{
    const float pt = -fShelving.minusTreblePole;
    const float pr = -fShelving.minusRolloffPole;
    for (unsigned k = 0; k < n; ++k) {
        const float x = in[k];

        // Sections in parallel; with a1 = -c0 and a2 = -c1 the feedback
        // x - a1·w1 - a2·w2 is x + c0·w1 + c1·w2.
        float sum = 0.0f;
        for (unsigned i = 0; i < fNumSections; ++i) {
            const ZtResonantSection& c = fCoefs[i];
            SectionState& st = fState[i];
            const float w = x + c.c[0] * st.w1 + c.c[1] * st.w2;
            sum += c.c[2] * w + c.c[4] * st.w2;
            st.w2 = st.w1;
            st.w1 = w;
        }
        fBody = sum + kBodyLeak * fBody;

        // Treble: first-order high-pass at the treble frequency, then the
        // one-pole roll-off.
        const float e = x + pt * fTreble;
        const float t = fTrebleMix * (e - fTreble) + pr * fRolloff;
        fTreble = e;
        fRolloff = t;

        out[k] = fBodyMix * (kBodyLevel * fMasterGain * fBody) + fMidMix * x + fShelving.oneMinusRolloffPole * t;
    }
}
