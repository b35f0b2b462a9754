// ZtHarlixMicPosition: the optional mic position block of the coefficient
// engine (both builds). Notch depth, microphone position and random level
// tables; writes image words 2-28, which lie on top of the pickup
// position's scale, coil count and poles, so the engine writes the block
// after the fixed blocks and only when it is enabled. Mask bit 0x800000. No
// software model.
//
// Threads: none of its own; the engine calls it from one build at a time.

#ifndef ZT_HARLIXMICPOSITION_H
#define ZT_HARLIXMICPOSITION_H

#include <cstdint>

#include "ZtHarlixBlock.h"

class ZtHarlixMicPosition : public ZtHarlixHexBlock {
public:
    static constexpr uint32_t kMaskBit = 0x800000;
    static constexpr unsigned kTableLen = 9;
    // Positions reach the image divided by this, the default scale length.
    static constexpr float kPositionDivisor = 25.0f;

    // Every table 0.
    ZtHarlixMicPosition();
    virtual ~ZtHarlixMicPosition() = default;

    // For i < 9 each; larger i does nothing. SetMicPosition also derives the
    // scaled position v / 25.
    void SetNotchDepth(unsigned i, float v);
    void SetMicPosition(unsigned i, float v);
    void SetRandomLevel(unsigned i, float v);

    // Re-derives the nine scaled positions.
    void Update() override;
    // Mask bit 0x800000 from the flag; notch depths (2-10), scaled positions
    // (11-19) and random levels (20-28).
    void WriteToPatch(ZtHarlixHWPatch& image) override;

private:
    float fNotchDepth[kTableLen];
    float fMicPosition[kTableLen];
    float fRandomLevel[kTableLen];
    float fPositionDivisor;
    float fScaledPosition[kTableLen];  // mic position / position divisor
};

#endif  // ZT_HARLIXMICPOSITION_H
