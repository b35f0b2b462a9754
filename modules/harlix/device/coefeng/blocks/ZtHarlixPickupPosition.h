// ZtHarlixPickupPosition: the pickup position block of the coefficient
// engine (both builds). Where the pickup coils sit under each string: the
// scale length, up to four coils with a gain each, one pole position and
// phase per coil and string, and a magnetic aperture per string; the
// processor derives the comb filtering of each position from them. Writes
// image words 2-34 and 771-774 and mask bit 0x20; everything is derived in
// WriteToPatch. No software model.
//
// Threads: none of its own; the engine calls it from one build at a time.

#ifndef ZT_HARLIXPICKUPPOSITION_H
#define ZT_HARLIXPICKUPPOSITION_H

#include <cstdint>

#include "ZtHarlixBlock.h"

class ZtHarlixPickupPosition : public ZtHarlixHexBlock {
public:
    static constexpr uint32_t kMaskBit = 0x20;
    static constexpr unsigned kNumStrings = kNumChannels;
    static constexpr unsigned kMaxCoils = 4;
    static constexpr unsigned kMaxAperture = 15;
    // Pole slots of the image: four coils for each of the six strings.
    static constexpr unsigned kNumPoleSlots = kMaxCoils * kNumStrings;

    // Scale 25.0, no coils, coil gains 0 dB, poles at 0 in phase, apertures 0.
    ZtHarlixPickupPosition();

    // The string's vibrating length, in the unit of the pole positions.
    void SetScaleLength(float length);
    // Coils in use := n, or 4 when n > 4.
    void SetNumCoils(unsigned n);
    // Coil gain in dB for coil < 4; a larger index is ignored (the table
    // holds four coils).
    void SetCoilGain(unsigned coil, float dB);
    // For coil < 4 and string < 6: the pole's position under the string and
    // whether its phase is reversed; otherwise nothing.
    void SetPole(unsigned string, unsigned coil, float position, bool reversePhase);
    // For string < 6: magnetic aperture := n, or 15 when n > 15.
    void SetAperture(unsigned string, unsigned n);

    // Mask bit 0x20 from the flag; the scale as a DSP float pair (2-3), the
    // coil count (4), the apertures (29-34), the coil gains
    // 10^(dB / 20) / 16 (771-774), and in 5-28, string after string, the
    // string's coils ordered by decreasing |position / scale| as 23-bit
    // magnitudes with bit 23 set for a negative value (a reversed pole or a
    // negative position), followed by zeros.
    //
    // A scale of 0 makes the normalised positions the limits of the
    // quotient (full scale, or 0 for a pole at 0), and a scale that is not
    // finite is written as the nearest finite float: no NaN or infinity
    // reaches the image.
    void WriteToPatch(ZtHarlixHWPatch& image) override;

    unsigned GetNumCoils() const { return fNumCoils; }
    unsigned GetAperture(unsigned string) const { return string < kNumStrings ? fAperture[string] : 0; }

private:
    float fScaleLength;
    uint32_t fNumCoils;                           // 0..4
    float fCoilGain[kMaxCoils];                   // dB
    float fPolePosition[kMaxCoils][kNumStrings];  // by coil, then string
    bool fReversePhase[kMaxCoils][kNumStrings];   // by coil, then string
    uint32_t fAperture[kNumStrings];              // 0..15
};

#endif  // ZT_HARLIXPICKUPPOSITION_H
