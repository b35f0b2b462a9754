// ZtHarlixPickFilter: design and image words of the pick filter block (both
// builds).

#include "ZtHarlixPickFilter.h"

// The fields start as a straight wire (b0 = 1) and are then overwritten by SetFreqQ and SetDecay
// during construction.
ZtHarlixPickFilter::ZtHarlixPickFilter()
    : fFrequency(5000.0f),
      fQ(1.0f),
      fDecay(0.1f),
      fDecayCoef(0.0f),
      fA1(0.0f),
      fA2(0.0f),
      fB0(1.0f),
      fB1(0.0f),
      fB2(0.0f)
{
    for (float& g : fGain) {
        g = 0.0f;
    }
    SetFreqQ(fFrequency, fQ);
    SetDecay(fDecay);
}

void ZtHarlixPickFilter::SetFreqQ(float freq, float Q)
{
    fFrequency = freq;
    fQ = Q;
    float c[5];
    // The design fills c in the order a1, a2, b0, b1, b2, matching the assignments below.
    DesignPickFilter(ZtPickFilterDesign{kZtPickLowPass, freq, Q}, fSampleRate, c);
    fA1 = c[0];
    fA2 = c[1];
    fB0 = c[2];
    fB1 = c[3];
    fB2 = c[4];
}

void ZtHarlixPickFilter::SetDecay(float seconds)
{
    fDecay = seconds;
    // The coefficient uses the rate at call time; Update re-derives it after a rate change.
    fDecayCoef = TimeConstantCoef(seconds, fSampleRate);
}

void ZtHarlixPickFilter::SetGain(unsigned i, float v)
{
    // Indices 9 and above are ignored.
    if (i < kTableLen) {
        fGain[i] = v;
    }
}

void ZtHarlixPickFilter::Update()
{
    SetFreqQ(fFrequency, fQ);
    SetDecay(fDecay);
}

void ZtHarlixPickFilter::WriteToPatch(ZtHarlixHWPatch& image)
{
    image.SetBlockEnabled(kMaskBit, fEnabled);
    // The numerator coefficients are kept only for GetFilter.
    image.WritePickFilter(fA1, fA2, fDecayCoef);
    image.WritePickFilterGains(fGain);
}
