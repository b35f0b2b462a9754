// ZtHarlixCompressor: time coefficients and image words of the compressor
// block (both builds).

#include "ZtHarlixCompressor.h"

#include "ZtFilterDesign.h"

// The two coefficients start at 0 and are then derived by the setters from the default times at
// the block's rate during construction, so the times must already be stored when the setters run.
ZtHarlixCompressor::ZtHarlixCompressor()
    : fAttackTime(0.003f), fReleaseTime(0.25f), fAttackCoef(0.0f), fReleaseCoef(0.0f)
{
    // The post-gain table stays all zero until SetPostGain fills entries.
    for (float& g : fPostGain) {
        g = 0.0f;
    }
    SetAttackTime(fAttackTime);
    SetReleaseTime(fReleaseTime);
}

void ZtHarlixCompressor::SetAttackTime(float seconds)
{
    fAttackTime = seconds;
    fAttackCoef = TimeConstantCoef(seconds, fSampleRate);
}

void ZtHarlixCompressor::SetReleaseTime(float seconds)
{
    fReleaseTime = seconds;
    fReleaseCoef = TimeConstantCoef(seconds, fSampleRate);
}

void ZtHarlixCompressor::SetPostGain(unsigned i, float v)
{
    // Indices 9 and above are dropped without effect.
    if (i < kTableLen) {
        fPostGain[i] = v;
    }
}

void ZtHarlixCompressor::WriteToPatch(ZtHarlixHWPatch& image)
{
    // Only the mask bit follows the flag; the times and gains are written whether or not the block
    // is enabled.
    image.SetBlockEnabled(kMaskBit, fEnabled);
    image.WriteCompressorTimes(fAttackCoef, fReleaseCoef);
    image.WriteCompressorGains(fPostGain);
}
