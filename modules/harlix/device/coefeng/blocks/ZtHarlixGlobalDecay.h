// ZtHarlixGlobalDecay: the global decay block of the coefficient engine
// (both builds). A hold-off, a decay and a floor per string; writes image
// words 330-347 and mask bit 0x40. It has no software model.
//
// Threads: none of its own; the engine calls it from one build at a time.

#ifndef ZT_HARLIXGLOBALDECAY_H
#define ZT_HARLIXGLOBALDECAY_H

#include <cstdint>

#include "ZtHarlixBlock.h"

class ZtHarlixGlobalDecay : public ZtHarlixHexBlock {
public:
    static constexpr uint32_t kMaskBit = 0x40;
    static constexpr unsigned kNumStrings = kNumChannels;

    // Every value 0; the coefficients of a time of 0 are 0.
    ZtHarlixGlobalDecay();

    // Stores string s's hold-off and decay (s) and floor and derives the two
    // time-constant coefficients (s >= 6 does nothing).
    void SetString(unsigned s, float holdOff, float decay, float minimum);

    // SetString for every string with its stored values.
    void Update() override;
    // Mask bit 0x40 from the flag; per string the hold-off coefficient
    // (330 + s), the decay coefficient (336 + s) and the negated floor
    // (342 + s).
    void WriteToPatch(ZtHarlixHWPatch& image) override;

    float GetHoldOffCoef(unsigned s) const { return s < kNumStrings ? fStrings[s].holdOffCoef : 0.0f; }
    float GetDecayCoef(unsigned s) const { return s < kNumStrings ? fStrings[s].decayCoef : 0.0f; }

private:
    struct StringDecay {
        float holdOff;  // s
        float decay;    // s
        float minimum;
        float holdOffCoef;  // exp(-1 / (hold-off × fs))
        float decayCoef;    // exp(-1 / (fs × decay))
    };

    StringDecay fStrings[kNumStrings];
};

#endif  // ZT_HARLIXGLOBALDECAY_H
