// ZtHarlixPitchShift: the pitch shift block's image words (both builds).

#include "ZtHarlixPitchShift.h"

#include <cmath>

#include "ZtFloatConv.h"
#include "ZtFloatMath.h"

ZtHarlixPitchShift::ZtHarlixPitchShift()
{
    for (Voice& v : fVoices) {
        v = Voice{0.0f, 0.0f, 0.0f, 0.0f};
    }
}

void ZtHarlixPitchShift::SetVoice(unsigned v, float tune, float delay, float mix)
{
    if (v < kNumVoices) {
        fVoices[v].tune = tune;
        fVoices[v].delay = delay;
        fVoices[v].mix = mix;
    }
}

void ZtHarlixPitchShift::SetVoiceNoDelay(unsigned v, float tune, float mix)
{
    if (v < kNumVoices) {
        fVoices[v].tune = tune;
        fVoices[v].mix = mix;
    }
}

void ZtHarlixPitchShift::SetLevel(unsigned v, float level)
{
    if (v < kNumVoices) {
        fVoices[v].level = level;
    }
}

void ZtHarlixPitchShift::WriteToPatch(ZtHarlixHWPatch& image)
{
    image.SetBlockEnabled(kMaskBit, fEnabled);
    for (unsigned v = 0; v < kNumVoices; ++v) {
        const Voice& voice = fVoices[v];
        // The processor shifts by at most one octave each way.
        float octaves = static_cast<float>(static_cast<double>(voice.tune) / 12.0);
        if (std::isnan(octaves)) {
            octaves = 0.0f;
        }
        octaves = octaves < -1.0f ? -1.0f : (octaves > 1.0f ? 1.0f : octaves);
        // A delay under one sample is one sample; a negative delay is
        // written unchanged.
        int32_t delay = ztconv::TruncToInt32(static_cast<double>(fSampleRate) * voice.delay / 1000.0);
        if (delay == 0) {
            delay = 1;
        }
        image.WritePitchShiftVoice(v, octaves, delay);

        const double level = voice.level;
        image.WritePitchShiftGains(v, ZtFiniteFloat(level * voice.mix), ZtFiniteFloat(level * (1.0 - voice.mix)));
    }
}
