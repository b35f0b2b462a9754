// ZtHarlixSitarBuzz: the sitar buzz block of the coefficient engine (both
// builds). Per string a buzz whose frequency sweeps from a start to a stop
// frequency as it decays, with a Q and a mix. Writes image words 556-585
// and mask bit 0x2000; everything is derived in WriteToPatch. No software
// model.
//
// Threads: none of its own; the engine calls it from one build at a time.

#ifndef ZT_HARLIXSITARBUZZ_H
#define ZT_HARLIXSITARBUZZ_H

#include <cstdint>

#include "ZtHarlixBlock.h"

class ZtHarlixSitarBuzz : public ZtHarlixHexBlock {
public:
    static constexpr uint32_t kMaskBit = 0x2000;
    static constexpr unsigned kNumStrings = kNumChannels;

    // Every value 0.
    ZtHarlixSitarBuzz();

    // For s < 6 stores string s's decay (s), sweep start and stop (Hz), Q
    // and mix; larger s does nothing.
    void SetString(unsigned s, float decay, float startFreq, float stopFreq, float Q, float mix);

    // Mask bit 0x2000 from the flag; per string the decay coefficient
    // exp(-1 / (fs × decay)) (556 + s), the sweep span (start - stop) × 2π /
    // fs (562 + s), its end stop × 2π / fs (568 + s), 0.5 / Q (574 + s) and
    // the mix (580 + s). Q = 0 is written as the limit of 0.5 / Q, full
    // scale.
    void WriteToPatch(ZtHarlixHWPatch& image) override;

private:
    struct Buzz {
        float decay;      // s
        float startFreq;  // Hz
        float stopFreq;   // Hz
        float Q;
        float mix;
    };

    Buzz fStrings[kNumStrings];
};

#endif  // ZT_HARLIXSITARBUZZ_H
