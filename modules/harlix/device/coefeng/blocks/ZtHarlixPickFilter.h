// ZtHarlixPickFilter: the optional pick filter block of the coefficient
// engine (both builds). A second-order low-pass with a decay and a gain
// table that shape the pick attack. Its words (37-49) lie on top of the
// pickup response's: the engine writes the block after the fixed blocks
// and only when it is enabled, so that it replaces them then. Mask bit
// 0x200000. No software model.
//
// Threads: none of its own; the engine calls it from one build at a time.

#ifndef ZT_HARLIXPICKFILTER_H
#define ZT_HARLIXPICKFILTER_H

#include <cstdint>

#include "ZtFilterDesign.h"
#include "ZtHarlixBlock.h"

class ZtHarlixPickFilter : public ZtHarlixHexBlock {
public:
    static constexpr uint32_t kMaskBit = 0x200000;
    static constexpr unsigned kTableLen = 9;

    // 5000 Hz, Q 1, decay 0.1 s, gains 0; the filter and the decay
    // coefficient derived from them.
    ZtHarlixPickFilter();
    virtual ~ZtHarlixPickFilter() = default;

    // Stores both and designs the second-order low-pass at the block's rate.
    // A design that is not finite (Q = 0) is the straight wire.
    void SetFreqQ(float freq, float Q);
    // Stores the decay (s) and derives exp(-1 / (decay × fs)).
    void SetDecay(float seconds);
    // For i < 9: gain table entry i := v.
    void SetGain(unsigned i, float v);

    // Redesigns the filter and re-derives the decay coefficient.
    void Update() override;
    // Mask bit 0x200000 from the flag; the filter's feedback terms a2 (37)
    // and a1 (38) and the gains (39-47), each quartered, the decay
    // coefficient (48) and 0 (49). The numerator does not reach the image.
    void WriteToPatch(ZtHarlixHWPatch& image) override;

    // The designed low-pass: a1, a2, b0, b1, b2.
    ZtBiquad GetFilter() const { return ZtBiquad{fA1, fA2, fB0, fB1, fB2}; }
    float GetDecayCoef() const { return fDecayCoef; }

private:
    float fFrequency;  // Hz
    float fQ;
    float fDecay;  // s
    float fGain[kTableLen];
    float fDecayCoef;  // exp(-1 / (decay × fs))
    float fA1, fA2, fB0, fB1, fB2;
};

#endif  // ZT_HARLIXPICKFILTER_H
