// ZtHarlixReverb: the reverberator block of the coefficient engine (both
// builds). Four allpass delays, a density table, a pre-delay, two control
// source selectors and the decay of the processor's reverb tank, given as
// the time the tank takes to fall by 60 dB and written as the gain per pass
// of each of the tank's four fixed delay lines. Writes image words 628-679
// and mask bit 0x400. The processor does the reverberation; the block only
// converts times into samples and decay coefficients. No software model.
//
// Threads: none of its own; the engine calls it from one build at a time.

#ifndef ZT_HARLIXREVERB_H
#define ZT_HARLIXREVERB_H

#include <cstdint>

#include "ZtHarlixBlock.h"

class ZtHarlixReverb : public ZtHarlixMonoBlock {
public:
    static constexpr uint32_t kMaskBit = 0x400;
    static constexpr unsigned kNumAllpass = 4;
    static constexpr unsigned kNumTanks = 4;
    static constexpr unsigned kTableLen = 9;
    // The tank's delay lines in samples, one coefficient row each.
    static constexpr int32_t kTankLength[kNumTanks] = {2237, 2399, 2621, 3169};

    // Every value 0: the image words of a reverb never set are all zero.
    ZtHarlixReverb();

    // For i <= 3: delay i := ms, or 0 when ms < 0, and its length in samples
    // trunc(ms / 1000 × fs). Larger i does nothing.
    void SetAllpassDelay(unsigned i, float ms);
    // For i < 9: density table entry i := value.
    void SetDensity(unsigned i, float value);
    // For i < 9: decay table entry i := ms (time to fall by 60 dB) and
    // column i of the tank coefficients, 10^(g × L) with g = -3 / (ms / 1000
    // × fs) for each tank length L. A time of 0 gives coefficients 0.
    void SetTankDecay(unsigned i, float ms);
    // Pre-delay := ms, or 0 when ms < 0, and its length in samples.
    void SetPreDelay(float ms);
    // Stores both selectors unchanged.
    void SetControlSources(int32_t density, int32_t feedback);

    // Re-derives the delay lengths and the tank coefficients for the stored
    // times at the block's rate.
    void Update() override;
    // Mask bit 0x400 from the flag; delays (628-631), density table
    // (632-640), tank rows (643-678), pre-delay (642), selectors (641, 679).
    void WriteToPatch(ZtHarlixHWPatch& image) override;

    int32_t GetAllpassSamples(unsigned i) const { return i < kNumAllpass ? fAllpassSamples[i] : 0; }
    int32_t GetPreDelaySamples() const { return fPreDelaySamples; }
    float GetTankCoef(unsigned tank, unsigned i) const
    {
        return tank < kNumTanks && i < kTableLen ? fTankCoef[tank][i] : 0.0f;
    }

private:
    float fAllpassDelay[kNumAllpass];  // ms, never negative
    float fDensity[kTableLen];
    float fPreDelay;  // ms, never negative
    int32_t fDensitySource;
    int32_t fFeedbackSource;
    float fTankDecay[kTableLen];  // ms to fall by 60 dB
    int32_t fAllpassSamples[kNumAllpass];
    int32_t fPreDelaySamples;
    float fTankCoef[kNumTanks][kTableLen];  // row per tank length
    // Bits of the g column i of fTankCoef was last derived from (when
    // fTankDerived[i]): the same g gives the same column, so no pow is redone.
    uint32_t fTankG[kTableLen];
    bool fTankDerived[kTableLen];
};

#endif  // ZT_HARLIXREVERB_H
