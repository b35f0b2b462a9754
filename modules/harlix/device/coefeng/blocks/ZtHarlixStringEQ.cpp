// ZtHarlixStringEQ: image words of the six-band string EQ (both builds).

#include "ZtHarlixStringEQ.h"

void ZtHarlixStringEQ::WriteToPatch(ZtHarlixHWPatch& image)
{
    image.SetBlockEnabled(kMaskBit, fEnabled);

    // The processor runs the packed biquads of each string in turn, as many
    // as the string's count says; off bands take no slot.
    const unsigned slots = kNumStrings * fNumBands;
    unsigned slot = 0;
    for (unsigned s = 0; s < kNumStrings; ++s) {
        image.WriteStringEQLevel(s, fStringLevel[s]);
        int32_t written = 0;
        for (unsigned b = 0; b < fNumBands; ++b) {
            const Band& band = BandAt(s, b);
            if (band.type != 0) {
                image.WriteStringEQBiquad(slot, band.a2, band.a1, band.b2, band.b1, band.b0);
                ++slot;
                ++written;
            }
        }
        image.WriteStringEQActiveBands(s, written);
    }
    for (; slot < slots; ++slot) {
        image.WriteStringEQBiquad(slot, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f);
    }
}
