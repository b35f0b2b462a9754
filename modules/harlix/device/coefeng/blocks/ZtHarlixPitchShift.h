// ZtHarlixPitchShift: the pitch shift block of the coefficient engine (both
// builds). One shifted voice per string, used for alternate tunings and the
// 12-string voice: a shift in semitones (one octave each way at most), a
// delay, the share of the shifted voice and a level. Writes image words
// 680-691 and 752-763 and mask bit 0x10; everything is derived in
// WriteToPatch. No software model.
//
// Threads: none of its own; the engine calls it from one build at a time.

#ifndef ZT_HARLIXPITCHSHIFT_H
#define ZT_HARLIXPITCHSHIFT_H

#include <cstdint>

#include "ZtHarlixBlock.h"

class ZtHarlixPitchShift : public ZtHarlixHexBlock {
public:
    static constexpr uint32_t kMaskBit = 0x10;
    static constexpr unsigned kNumVoices = kNumChannels;

    // Every value 0.
    ZtHarlixPitchShift();

    // For v < 6: voice v's shift (semitones), delay (ms) and mix (0..1, the
    // share of the shifted voice).
    void SetVoice(unsigned v, float tune, float delay, float mix);
    // For v < 6: shift and mix, keeping the delay.
    void SetVoiceNoDelay(unsigned v, float tune, float mix);
    // For v < 6: voice v's level (linear).
    void SetLevel(unsigned v, float level);

    // Mask bit 0x10 from the flag; per voice the shift as a fraction of an
    // octave clamped to [-1, 1] (680 + v), the delay in samples, 1 for a
    // delay under one sample (686 + v), the direct string's gain
    // level × (1 - mix) (752 + v) and the shifted voice's level × mix
    // (758 + v).
    void WriteToPatch(ZtHarlixHWPatch& image) override;

private:
    struct Voice {
        float tune;   // semitones
        float delay;  // ms
        float mix;
        float level;  // linear
    };

    Voice fVoices[kNumVoices];
};

#endif  // ZT_HARLIXPITCHSHIFT_H
