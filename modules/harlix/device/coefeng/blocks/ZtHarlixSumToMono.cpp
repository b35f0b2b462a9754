// ZtHarlixSumToMono: image words of the sum-to-mono block (both builds).

#include "ZtHarlixSumToMono.h"

ZtHarlixSumToMono::ZtHarlixSumToMono()
{
    // Every level starts at unity, so each string enters the mono mix at full level until
    // SetStringLevel changes it.
    for (float& level : fLevel) {
        level = 1.0f;
    }
}

void ZtHarlixSumToMono::SetStringLevel(unsigned s, float level)
{
    if (s < kNumStrings) {
        fLevel[s] = level;
    }
}

void ZtHarlixSumToMono::WriteToPatch(ZtHarlixHWPatch& image)
{
    image.SetBlockEnabled(kMaskBit, fEnabled);
    for (unsigned s = 0; s < kNumStrings; ++s) {
        // The level is written as stored, with no clamp or conversion.
        image.WriteSumToMonoLevel(s, fLevel[s]);
    }
}
