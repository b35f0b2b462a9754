// ZtHarlixStringEQBase: band records, band design and the software model of
// the per-string equalisers (both builds).

#include "ZtHarlixStringEQBase.h"

namespace {

// [0, 1]; NaN counts as 0, the value its fixed-point word would take.
float ClampLevel(float level)
{
    // Negative values and NaN both fail this test, so one check sends them to 0; for example -0.3
    // gives 0, 1.7 gives 1 and 0.4 stays 0.4.
    if (!(level > 0.0f)) {
        return 0.0f;
    }
    return level > 1.0f ? 1.0f : level;
}

}  // namespace

ZtHarlixStringEQBase::ZtHarlixStringEQBase(unsigned numBands)
    : fNumBands(numBands), fBands(new Band[kNumStrings * numBands])
{
    for (unsigned s = 0; s < kNumStrings; ++s) {
        fStringLevel[s] = 0.0f;
        fActiveBands[s] = 0;
    }
    const ZtBiquad& wire = kZtUnitBiquad;
    // Each record starts undesigned but holds the unit biquad's coefficients and zero state, so a
    // band made active before SetBand or Update designs it passes the signal unchanged.
    for (unsigned i = 0; i < kNumStrings * fNumBands; ++i) {
        fBands[i] = Band{0, 0.0f, 0.0f, 0.0f, 1.0f, wire.a1, wire.a2, wire.b0, wire.b1, wire.b2, 0.0f, 0.0f};
    }
}

void ZtHarlixStringEQBase::DesignBand(Band& band)
{
    // The design uses Q 0.707 for the high- and low-pass types; the record
    // keeps the given Q.
    const ZtBiquad c = DesignEqBand(band.type, band.freq, band.Q, band.gain, band.mix, fSampleRate);
    // Only the five coefficients are replaced; w1 and w2 are kept, so redesigning a band during
    // playback does not clear its filter state.
    band.a1 = c.a1;
    band.a2 = c.a2;
    band.b0 = c.b0;
    band.b1 = c.b1;
    band.b2 = c.b2;
}

void ZtHarlixStringEQBase::SetBand(unsigned s, unsigned b, int type, float freq, float Q, float gainDb, float mix)
{
    if (s >= kNumStrings || b >= fNumBands) {
        return;
    }
    Band& band = BandAt(s, b);
    band.type = type;
    band.freq = freq;
    band.Q = Q;
    band.gain = gainDb;
    band.mix = mix;
    DesignBand(band);
}

void ZtHarlixStringEQBase::SetStringLevel(unsigned s, unsigned n, float level)
{
    if (s >= kNumStrings) {
        return;
    }
    // This count bounds the cascade loop in Process to this string's own records; with six bands,
    // n = 9 gives 6.
    fActiveBands[s] = n < fNumBands ? n : fNumBands;
    fStringLevel[s] = ClampLevel(level);
}

const ZtHarlixStringEQBase::Band* ZtHarlixStringEQBase::GetBand(unsigned s, unsigned b) const
{
    if (s >= kNumStrings || b >= fNumBands) {
        return nullptr;
    }
    return &BandAt(s, b);
}

void ZtHarlixStringEQBase::Update()
{
    for (unsigned s = 0; s < kNumStrings; ++s) {
        fStringLevel[s] = ClampLevel(fStringLevel[s]);
        if (fActiveBands[s] > fNumBands) {
            fActiveBands[s] = fNumBands;
        }
        // Every band is redesigned, active or not, so a band that later becomes active already has
        // coefficients for the block's current fSampleRate.
        for (unsigned b = 0; b < fNumBands; ++b) {
            DesignBand(BandAt(s, b));
        }
    }
}

void ZtHarlixStringEQBase::Reset()
{
    for (unsigned i = 0; i < kNumStrings * fNumBands; ++i) {
        // Only the delay state is cleared; parameters and coefficients stay as designed.
        fBands[i].w1 = 0.0f;
        fBands[i].w2 = 0.0f;
    }
}

void ZtHarlixStringEQBase::Process(const float* const in[kNumChannels], float* const out[kNumChannels], unsigned n)
{
    for (unsigned s = 0; s < kNumStrings; ++s) {
        for (unsigned k = 0; k < n; ++k) {
            float x = in[s][k];
            for (unsigned b = 0; b < fActiveBands[s]; ++b) {
                Band& band = BandAt(s, b);
                // Direct form II: w is the band's internal node and w1, w2 hold its two previous
                // values; x then becomes this band's output and feeds the next band in the
                // cascade.
                const float w = x - band.a1 * band.w1 - band.a2 * band.w2;
                x = band.b0 * w + band.b1 * band.w1 + band.b2 * band.w2;
                band.w2 = band.w1;
                band.w1 = w;
            }
            out[s][k] = x;
        }
    }
}
