// ZtHarlixStringEQBase: the per-string equaliser shared by the string EQ
// (six bands a string) and the 12-string EQ (two bands a string) of the
// coefficient engine (both builds). It owns the 6 × N band records and
// their design; the two subclasses differ only in how they write the image.
//
// Threads: none of its own; the engine calls it from one build at a time.

#ifndef ZT_HARLIXSTRINGEQBASE_H
#define ZT_HARLIXSTRINGEQBASE_H

#include <cstdint>
#include <memory>

#include "ZtFilterDesign.h"
#include "ZtHarlixBlock.h"

class ZtHarlixStringEQBase : public ZtHarlixHexBlock {
public:
    static constexpr unsigned kNumStrings = kNumChannels;

    // One equaliser band: the stored parameters, the designed biquad and
    // the software model's state.
    struct Band {
        int type;    // 0 off, 1 peaking, 2 high shelf, 3 low shelf, 4 high-pass, 5 low-pass
        float freq;  // Hz
        float Q;
        float gain;  // dB
        float mix;   // 0..1: 0 flat, 1 the pure filter
        float a1;
        float a2;
        float b0;
        float b1;
        float b2;
        float w1;
        float w2;
    };

    // Stores the band (as given) and designs it; ignored for s >= 6 or
    // b >= the bands per string.
    void SetBand(unsigned s, unsigned b, int type, float freq, float Q, float gainDb, float mix);
    // Ignored for s > 5. Active bands := min(n, bands per string); level
    // clamped to [0, 1].
    void SetStringLevel(unsigned s, unsigned n, float level);

    // Band b of string s, or null when s >= 6 or b >= the bands per string.
    // Borrowed; lives as long as the block.
    const Band* GetBand(unsigned s, unsigned b) const;
    unsigned GetNumBands() const { return fNumBands; }
    float GetStringLevel(unsigned s) const { return s < kNumStrings ? fStringLevel[s] : 0.0f; }
    unsigned GetActiveBands(unsigned s) const { return s < kNumStrings ? fActiveBands[s] : 0; }

    // Re-clamps every string's level and active count and redesigns every
    // band from its stored parameters.
    void Update() override;
    void Reset() override;
    // Per string, the first active-bands bands in cascade; the string level
    // is not applied.
    void Process(const float* const in[kNumChannels], float* const out[kNumChannels], unsigned n) override;

protected:
    // Every level and active count 0; every band type 0, frequency 0, Q 0,
    // gain 0, mix 1, the straight wire, state 0.
    explicit ZtHarlixStringEQBase(unsigned numBands);
    ~ZtHarlixStringEQBase() = default;

    // The band record of string s, band b; the caller checks the indices.
    Band& BandAt(unsigned s, unsigned b) { return fBands[s * fNumBands + b]; }
    const Band& BandAt(unsigned s, unsigned b) const { return fBands[s * fNumBands + b]; }

    const unsigned fNumBands;  // bands per string, N
    float fStringLevel[kNumStrings];
    unsigned fActiveBands[kNumStrings];

private:
    void DesignBand(Band& band);

    std::unique_ptr<Band[]> fBands;  // Owned. 6 × N records, string-major.
};

#endif  // ZT_HARLIXSTRINGEQBASE_H
