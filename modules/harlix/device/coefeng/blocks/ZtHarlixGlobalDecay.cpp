// ZtHarlixGlobalDecay: coefficients and image words of the global decay
// block (both builds).

#include "ZtHarlixGlobalDecay.h"

#include "ZtFilterDesign.h"

ZtHarlixGlobalDecay::ZtHarlixGlobalDecay()
{
    for (StringDecay& st : fStrings) {
        st = StringDecay{0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    }
}

void ZtHarlixGlobalDecay::SetString(unsigned s, float holdOff, float decay, float minimum)
{
    if (s >= kNumStrings) {
        return;
    }
    StringDecay& st = fStrings[s];
    st.holdOff = holdOff;
    st.decay = decay;
    st.minimum = minimum;
    // A time of 0 gives exp(-infinity) = 0.
    st.holdOffCoef = TimeConstantCoef(holdOff, fSampleRate);
    st.decayCoef = TimeConstantCoef(decay, fSampleRate);
}

void ZtHarlixGlobalDecay::Update()
{
    for (unsigned s = 0; s < kNumStrings; ++s) {
        const StringDecay st = fStrings[s];
        SetString(s, st.holdOff, st.decay, st.minimum);
    }
}

void ZtHarlixGlobalDecay::WriteToPatch(ZtHarlixHWPatch& image)
{
    image.SetBlockEnabled(kMaskBit, fEnabled);
    for (unsigned s = 0; s < kNumStrings; ++s) {
        const StringDecay& st = fStrings[s];
        // The processor takes the floor negated.
        image.WriteGlobalDecay(s, st.holdOffCoef, st.decayCoef, -st.minimum);
    }
}
