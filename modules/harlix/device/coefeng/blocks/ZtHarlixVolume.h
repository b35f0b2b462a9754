// ZtHarlixVolume: the volume block of the coefficient engine (both builds).
// The volume-knob curve at nine knob positions and the output gain, either
// a step 0..3 of the processor's analog gain or a continuous gain in dB.
// Writes image words 546-555 and mask bit 0x800, which every mask operation
// of the image keeps set anyway. No software model and nothing to derive
// ahead of WriteToPatch.
//
// Threads: none of its own; the engine calls it from one build at a time.

#ifndef ZT_HARLIXVOLUME_H
#define ZT_HARLIXVOLUME_H

#include <cstdint>

#include "ZtHarlixBlock.h"

class ZtHarlixVolume : public ZtHarlixMonoBlock {
public:
    static constexpr uint32_t kMaskBit = 0x800;
    static constexpr unsigned kTableLen = 9;
    static constexpr unsigned kMaxAnalogGain = 3;

    // Curve i × 0.125 (a straight line from 0 to 1), analog gain step 0,
    // continuous gain 0 dB and not in use.
    ZtHarlixVolume();

    // For i < 9: curve point i := value.
    void SetCurvePoint(unsigned i, float value);
    // Analog gain step := n, or 3 when n > 3.
    void SetAnalogGain(unsigned n);
    void SetContinuousGain(float dB);
    void SetUseContinuousGain(bool on);

    // Mask bit 0x800 from the flag; word 555 the continuous gain 10^(dB/20)
    // as a fraction with bit 23 set when in use, else the analog step; the
    // curve in 546-554.
    void WriteToPatch(ZtHarlixHWPatch& image) override;

    unsigned GetAnalogGain() const { return fAnalogGain; }

private:
    float fCurve[kTableLen];
    uint32_t fAnalogGain;  // 0..3
    bool fUseContinuousGain;
    float fContinuousGain;  // dB
};

#endif  // ZT_HARLIXVOLUME_H
