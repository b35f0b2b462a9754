// ZtHarlixLoCut: the low-cut block of the coefficient engine (both builds).
// A second-order high-pass, or the same section twice in cascade in
// fourth-order mode; writes image words 201-203 and mask bit 0x1000.
//
// Threads: none of its own; the engine calls it from one build at a time.

#ifndef ZT_HARLIXLOCUT_H
#define ZT_HARLIXLOCUT_H

#include <cstdint>

#include "ZtFilterDesign.h"
#include "ZtHarlixBlock.h"

class ZtHarlixLoCut : public ZtHarlixMonoBlock {
public:
    static constexpr uint32_t kMaskBit = 0x1000;

    // 50 Hz, second order: the first section designed, the second a wire.
    ZtHarlixLoCut();
    virtual ~ZtHarlixLoCut() = default;

    // Stores the corner and designs the first section; the second follows
    // the mode.
    void SetFrequency(float freq);
    // Stores the mode: the second section becomes a copy of the first, or a
    // straight wire.
    void SetFourthOrder(bool on);

    // SetFrequency with the stored corner (which re-applies the mode).
    void Update() override;
    // Mask bit 0x1000 from the flag; the first section's a1, a2 (202-203)
    // and the order flag (201). The processor builds the numerator 1, -2, 1
    // and the second section itself.
    void WriteToPatch(ZtHarlixHWPatch& image) override;
    void Reset() override;
    void Process(const float* in, float* out, unsigned n) override;

    bool IsFourthOrder() const { return fFourthOrder; }
    const ZtBiquad& GetFirstSection() const { return fFirst; }
    const ZtBiquad& GetSecondSection() const { return fSecond; }

private:
    struct SectionState {
        float w1;
        float w2;
    };

    void FollowMode();

    float fFrequency;  // Hz
    bool fFourthOrder;
    ZtBiquad fFirst;
    ZtBiquad fSecond;
    SectionState fState[2];  // software model
};

#endif  // ZT_HARLIXLOCUT_H
