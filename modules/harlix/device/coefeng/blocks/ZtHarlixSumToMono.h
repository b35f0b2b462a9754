// ZtHarlixSumToMono: the level at which each string enters the mono mix
// (coefficient engine, both builds). Writes image words 540-545 and mask
// bit 0x80, which every mask operation of the image keeps set anyway, so
// the block is always on whatever its own flag says.
//
// Threads: none of its own; the engine calls it from one build at a time.

#ifndef ZT_HARLIXSUMTOMONO_H
#define ZT_HARLIXSUMTOMONO_H

#include <cstdint>

#include "ZtHarlixBlock.h"

class ZtHarlixSumToMono : public ZtHarlixHexBlock {
public:
    static constexpr uint32_t kMaskBit = 0x80;
    static constexpr unsigned kNumStrings = kNumChannels;

    // Every level 1.0.
    ZtHarlixSumToMono();

    // level[s] := level for s < 6; anything else does nothing.
    void SetStringLevel(unsigned s, float level);

    // SetBlockEnabled(0x80, flag), then level[s] into word 540 + s.
    void WriteToPatch(ZtHarlixHWPatch& image) override;

    float GetStringLevel(unsigned s) const { return s < kNumStrings ? fLevel[s] : 0.0f; }

private:
    float fLevel[kNumStrings];
};

#endif  // ZT_HARLIXSUMTOMONO_H
