// ZtHarlixReverb: delay lengths, tank decay coefficients and image words of
// the reverb block (both builds).

#include "ZtHarlixReverb.h"

#include <cmath>
#include <cstring>

#include "ZtFloatConv.h"
#include "ZtFloatMath.h"

namespace {

// A time in milliseconds as whole samples at fs, truncated toward zero.
int32_t MillisecondsToSamples(float ms, float fs)
{
    return ztconv::TruncToInt32(static_cast<double>(ms) / 1000.0 * fs);
}

// Negative times count as 0; NaN is kept (its sample count is 0).
float NonNegative(float ms)
{
    return ms < 0.0f ? 0.0f : ms;
}

}  // namespace

ZtHarlixReverb::ZtHarlixReverb() : fPreDelay(0.0f), fDensitySource(0), fFeedbackSource(0), fPreDelaySamples(0)
{
    for (unsigned i = 0; i < kNumAllpass; ++i) {
        fAllpassDelay[i] = 0.0f;
        fAllpassSamples[i] = 0;
    }
    for (unsigned i = 0; i < kTableLen; ++i) {
        fDensity[i] = 0.0f;
        fTankDecay[i] = 0.0f;
        fTankG[i] = 0;
        fTankDerived[i] = false;
        for (unsigned k = 0; k < kNumTanks; ++k) {
            fTankCoef[k][i] = 0.0f;
        }
    }
}

void ZtHarlixReverb::SetAllpassDelay(unsigned i, float ms)
{
    if (i >= kNumAllpass) {
        return;
    }
    fAllpassDelay[i] = NonNegative(ms);
    fAllpassSamples[i] = MillisecondsToSamples(fAllpassDelay[i], fSampleRate);
}

void ZtHarlixReverb::SetDensity(unsigned i, float value)
{
    if (i < kTableLen) {
        fDensity[i] = value;
    }
}

void ZtHarlixReverb::SetTankDecay(unsigned i, float ms)
{
    if (i >= kTableLen) {
        return;
    }
    fTankDecay[i] = ms;
    // g is log10 of the gain per sample for a fall of 60 dB (10^-3) in ms;
    // a time of 0 makes it minus infinity and every coefficient 0.
    const float g = ZtNarrowToFloat(ZtQuotient(-3.0, static_cast<double>(ms) / 1000.0 * fSampleRate));
    // The column is a function of g alone; the engine sets the same times
    // build after build.
    uint32_t gBits;
    std::memcpy(&gBits, &g, sizeof gBits);
    if (fTankDerived[i] && fTankG[i] == gBits) {
        return;
    }
    fTankG[i] = gBits;
    fTankDerived[i] = true;
    for (unsigned k = 0; k < kNumTanks; ++k) {
        const float exponent = ZtNarrowToFloat(static_cast<double>(g) * kTankLength[k]);
        // NaN (a NaN time) becomes 0; a negative time's growing tank
        // saturates instead of reaching infinity.
        fTankCoef[k][i] = ZtFiniteFloat(std::pow(10.0, static_cast<double>(exponent)));
    }
}

void ZtHarlixReverb::SetPreDelay(float ms)
{
    fPreDelay = NonNegative(ms);
    fPreDelaySamples = MillisecondsToSamples(fPreDelay, fSampleRate);
}

void ZtHarlixReverb::SetControlSources(int32_t density, int32_t feedback)
{
    fDensitySource = density;
    fFeedbackSource = feedback;
}

void ZtHarlixReverb::Update()
{
    for (unsigned i = 0; i < kNumAllpass; ++i) {
        SetAllpassDelay(i, fAllpassDelay[i]);
    }
    for (unsigned i = 0; i < kTableLen; ++i) {
        SetTankDecay(i, fTankDecay[i]);
    }
    SetPreDelay(fPreDelay);
}

void ZtHarlixReverb::WriteToPatch(ZtHarlixHWPatch& image)
{
    image.SetBlockEnabled(kMaskBit, fEnabled);
    for (unsigned i = 0; i < kNumAllpass; ++i) {
        image.WriteReverbDelay(i, fAllpassSamples[i]);
    }
    image.WriteReverbDensityTable(fDensity);
    for (unsigned k = 0; k < kNumTanks; ++k) {
        image.WriteReverbTable(k, fTankCoef[k]);
    }
    image.WriteReverbWord(fPreDelaySamples);
    image.WriteReverbSources(fDensitySource, fFeedbackSource);
}
