// ZtHarlixCompressor: the optional compressor block of the coefficient
// engine (both builds). Attack and release times and a post-gain table;
// writes image words 50-60, which lie on top of the pickup response's
// tables, so the engine writes the block after the fixed blocks and only
// when it is enabled. Mask bit 0x20000. No software model.
//
// The coefficients are derived in the setters at the block's rate at that
// moment; a later change of rate does not re-derive them (the engine sets
// the one rate it uses before any setter runs).
//
// Threads: none of its own; the engine calls it from one build at a time.

#ifndef ZT_HARLIXCOMPRESSOR_H
#define ZT_HARLIXCOMPRESSOR_H

#include <cstdint>

#include "ZtHarlixBlock.h"

class ZtHarlixCompressor : public ZtHarlixMonoBlock {
public:
    static constexpr uint32_t kMaskBit = 0x20000;
    static constexpr unsigned kTableLen = 9;

    // Attack 0.003 s, release 0.25 s, post-gains 0; both coefficients
    // derived.
    ZtHarlixCompressor();
    virtual ~ZtHarlixCompressor() = default;

    // Store the time (s) and derive exp(-1 / (time × fs)).
    void SetAttackTime(float seconds);
    void SetReleaseTime(float seconds);
    // For i < 9: post-gain table entry i := v.
    void SetPostGain(unsigned i, float v);

    // Mask bit 0x20000 from the flag; attack (59) and release (60)
    // coefficients, post-gains (50-58).
    void WriteToPatch(ZtHarlixHWPatch& image) override;

    float GetAttackCoef() const { return fAttackCoef; }
    float GetReleaseCoef() const { return fReleaseCoef; }

private:
    float fAttackTime;   // s
    float fReleaseTime;  // s
    float fPostGain[kTableLen];
    float fAttackCoef;
    float fReleaseCoef;
};

#endif  // ZT_HARLIXCOMPRESSOR_H
