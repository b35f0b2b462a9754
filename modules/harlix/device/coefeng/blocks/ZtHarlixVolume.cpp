// ZtHarlixVolume: the volume block's image words (both builds).

#include "ZtHarlixVolume.h"

#include "ZtFilterDesign.h"

ZtHarlixVolume::ZtHarlixVolume() : fAnalogGain(0), fUseContinuousGain(false), fContinuousGain(0.0f)
{
    for (unsigned i = 0; i < kTableLen; ++i) {
        fCurve[i] = static_cast<float>(i) * 0.125f;
    }
}

void ZtHarlixVolume::SetCurvePoint(unsigned i, float value)
{
    if (i < kTableLen) {
        fCurve[i] = value;
    }
}

void ZtHarlixVolume::SetAnalogGain(unsigned n)
{
    fAnalogGain = n > kMaxAnalogGain ? kMaxAnalogGain : n;
}

void ZtHarlixVolume::SetContinuousGain(float dB)
{
    fContinuousGain = dB;
}

void ZtHarlixVolume::SetUseContinuousGain(bool on)
{
    fUseContinuousGain = on;
}

void ZtHarlixVolume::WriteToPatch(ZtHarlixHWPatch& image)
{
    image.SetBlockEnabled(kMaskBit, fEnabled);
    if (fUseContinuousGain) {
        // Gains of 0 dB and above saturate at 0x7FFFFF before bit 23 marks
        // the continuous form; a NaN gain is written as 0.
        image.WriteVolumeContinuousGain(DecibelsToGain(fContinuousGain));
    } else {
        image.WriteVolumeAnalogGain(static_cast<int32_t>(fAnalogGain));
    }
    image.WriteVolumeCurve(fCurve);
}
