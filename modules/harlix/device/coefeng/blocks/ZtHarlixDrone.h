// ZtHarlixDrone: the drone block of the coefficient engine (both builds).
// Up to twelve sympathetic drone strings, each a period (the delay of its
// string loop) and a feedback, and one level for all. Writes image words
// 586-611 and mask bit 0x4000. No software model.
//
// Threads: none of its own; the engine calls it from one build at a time.

#ifndef ZT_HARLIXDRONE_H
#define ZT_HARLIXDRONE_H

#include <cstdint>

#include "ZtHarlixBlock.h"

class ZtHarlixDrone : public ZtHarlixMonoBlock {
public:
    static constexpr uint32_t kMaskBit = 0x4000;
    static constexpr unsigned kMaxStrings = 12;
    // Fractional bits of a drone period: periods are in 1/8192 samples.
    static constexpr double kDelayUnitsPerSample = 8192.0;
    // The longest period the processor's drone loops hold: 200 samples, so
    // every drone below about 195.3 Hz at 39062.5 Hz gets this period.
    static constexpr int32_t kMaxDelay = 0x190000;

    // No drone strings, level 0, every frequency, feedback and period 0.
    ZtHarlixDrone();

    // Drone strings in use := n, or 12 when n > 12.
    void SetNumStrings(unsigned n);
    void SetLevel(float level);
    // For i < 12: drone string i's frequency (Hz) and feedback, and its
    // period (DelayForFrequency). Larger i does nothing.
    void SetString(unsigned i, float freq, float feedback);

    // Clamps the count and re-derives all twelve periods at the block's rate.
    void Update() override;
    // Mask bit 0x4000 from the flag; the count (587), period and feedback of
    // the strings in use (588 + i, 600 + i; zeros for the others) and the
    // level (586).
    void WriteToPatch(ZtHarlixHWPatch& image) override;

    // The period of a drone string of freq Hz at fs, in 1/8192 samples:
    // trunc(fs / freq × 8192), at most 0x190000. A frequency of 0 (an
    // infinite period), an infinite one (a period of 0) and NaN give 0;
    // negative finite frequencies, and periods beyond the integer range,
    // give 0x190000.
    static int32_t DelayForFrequency(float fs, float freq);

    unsigned GetNumStrings() const { return fNumStrings; }
    int32_t GetDelay(unsigned i) const { return i < kMaxStrings ? fDelay[i] : 0; }

private:
    uint32_t fNumStrings;  // 0..12
    float fLevel;
    float fFrequency[kMaxStrings];  // Hz
    float fFeedback[kMaxStrings];
    int32_t fDelay[kMaxStrings];  // 1/8192 samples, 0..0x190000
};

#endif  // ZT_HARLIXDRONE_H
