// ZtHarlixDrone: drone periods and image words of the drone block (both
// builds).

#include "ZtHarlixDrone.h"

#include <cmath>

#include "ZtFloatConv.h"
#include "ZtFloatMath.h"

ZtHarlixDrone::ZtHarlixDrone() : fNumStrings(0), fLevel(0.0f)
{
    for (unsigned i = 0; i < kMaxStrings; ++i) {
        fFrequency[i] = 0.0f;
        fFeedback[i] = 0.0f;
        fDelay[i] = 0;
    }
}

int32_t ZtHarlixDrone::DelayForFrequency(float fs, float freq)
{
    const double period = ZtQuotient(fs, freq) * kDelayUnitsPerSample;
    // A frequency of 0 has no period to loop: 0, as NaN.
    if (!std::isfinite(period)) {
        return 0;
    }
    // Negative periods count as beyond the longest loop, as do the positive
    // ones the unsigned conversion saturates.
    if (period < 0.0) {
        return kMaxDelay;
    }
    const uint32_t units = ztconv::TruncToUInt32(period);
    return units > static_cast<uint32_t>(kMaxDelay) ? kMaxDelay : static_cast<int32_t>(units);
}

void ZtHarlixDrone::SetNumStrings(unsigned n)
{
    fNumStrings = n > kMaxStrings ? kMaxStrings : n;
}

void ZtHarlixDrone::SetLevel(float level)
{
    fLevel = level;
}

void ZtHarlixDrone::SetString(unsigned i, float freq, float feedback)
{
    if (i >= kMaxStrings) {
        return;
    }
    fFrequency[i] = freq;
    fFeedback[i] = feedback;
    fDelay[i] = DelayForFrequency(fSampleRate, freq);
}

void ZtHarlixDrone::Update()
{
    SetNumStrings(fNumStrings);
    for (unsigned i = 0; i < kMaxStrings; ++i) {
        fDelay[i] = DelayForFrequency(fSampleRate, fFrequency[i]);
    }
}

void ZtHarlixDrone::WriteToPatch(ZtHarlixHWPatch& image)
{
    image.SetBlockEnabled(kMaskBit, fEnabled);
    image.WriteDroneCount(static_cast<int32_t>(fNumStrings));
    for (unsigned i = 0; i < kMaxStrings; ++i) {
        if (i < fNumStrings) {
            image.WriteDroneString(i, fDelay[i], fFeedback[i]);
        } else {
            image.WriteDroneString(i, 0, 0.0f);
        }
    }
    image.WriteDroneLevel(fLevel);
}
