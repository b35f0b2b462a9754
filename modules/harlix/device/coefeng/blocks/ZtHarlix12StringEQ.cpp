// ZtHarlix12StringEQ: image words of the two-band 12-string EQ (both
// builds).

#include "ZtHarlix12StringEQ.h"

void ZtHarlix12StringEQ::WriteToPatch(ZtHarlixHWPatch& image)
{
    image.SetBlockEnabled(kMaskBit, fEnabled);

    // Every band takes its slot, so all 6 × 2 slots are written; an off
    // band's design is the straight wire, which writes as the unit biquad.
    unsigned slot = 0;
    for (unsigned s = 0; s < kNumStrings; ++s) {
        for (unsigned b = 0; b < fNumBands; ++b) {
            const Band& band = BandAt(s, b);
            image.Write12StringEQBiquad(slot, band.a2, band.a1, band.b2, band.b1, band.b0);
            ++slot;
        }
    }
}
