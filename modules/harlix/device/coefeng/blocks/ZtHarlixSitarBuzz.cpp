// ZtHarlixSitarBuzz: the sitar buzz block's image words (both builds).

#include "ZtHarlixSitarBuzz.h"

#include "ZtFilterDesign.h"
#include "ZtFloatMath.h"

ZtHarlixSitarBuzz::ZtHarlixSitarBuzz()
{
    for (Buzz& b : fStrings) {
        b = Buzz{0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    }
}

void ZtHarlixSitarBuzz::SetString(unsigned s, float decay, float startFreq, float stopFreq, float Q, float mix)
{
    if (s < kNumStrings) {
        fStrings[s] = Buzz{decay, startFreq, stopFreq, Q, mix};
    }
}

void ZtHarlixSitarBuzz::WriteToPatch(ZtHarlixHWPatch& image)
{
    image.SetBlockEnabled(kMaskBit, fEnabled);
    const double fs = fSampleRate;
    for (unsigned s = 0; s < kNumStrings; ++s) {
        const Buzz& b = fStrings[s];
        // Angular steps per sample with the double 2π; each value is
        // rounded to float once, and NaN and overflow never reach a word.
        const float span = ZtFiniteFloat(ZtQuotient((static_cast<double>(b.startFreq) - b.stopFreq) * kZtTwoPi, fs));
        const float stop = ZtFiniteFloat(ZtQuotient(static_cast<double>(b.stopFreq) * kZtTwoPi, fs));
        const float damping = ZtFiniteFloat(ZtQuotient(0.5, b.Q));
        image.WriteSitarBuzz(s, TimeConstantCoef(b.decay, fSampleRate), span, stop, damping, b.mix);
    }
}
