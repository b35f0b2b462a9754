// ZtHarlixStringTone: the string tone block of the coefficient engine (both
// builds). Up to six resonances a string and a master level with hold-off
// and decay times; writes image words 204-329 and mask bit 0x8.
//
// Threads: none of its own; the engine calls it from one build at a time.

#ifndef ZT_HARLIXSTRINGTONE_H
#define ZT_HARLIXSTRINGTONE_H

#include <cstdint>

#include "ZtFilterDesign.h"
#include "ZtHarlixBlock.h"

class ZtHarlixStringTone : public ZtHarlixHexBlock {
public:
    static constexpr uint32_t kMaskBit = 0x8;
    static constexpr unsigned kNumStrings = kNumChannels;
    static constexpr unsigned kMaxResonances = 6;

    // Input level 0.5; no resonance in use, every resonance disabled at 0 Hz,
    // Q 0, 0 dB with zero coefficients; master 0 dB (gain 1), hold-off and
    // decay 1 s with their coefficients derived.
    ZtHarlixStringTone();

    // Stores master (dB), hold-off and decay (s) of string s and derives the
    // master gain and the two time-constant coefficients (s >= 6 does
    // nothing).
    void SetEnvelope(unsigned s, float masterDb, float holdOff, float decay);
    // Stores resonance r of string s; an enabled one is designed, a disabled
    // one has zero coefficients (s > 5 or r > 5 does nothing).
    void SetResonance(unsigned s, unsigned r, bool enabled, float freq, float Q, float gainDb);
    // Resonances the software model runs on string s: min(n, 6).
    void SetNumResonances(unsigned s, unsigned n);

    // SetEnvelope and SetResonance again from every stored value.
    void Update() override;
    // Mask bit 0x8 from the flag; per string the count word 204 + s (always
    // six), the hold-off and decay coefficients (318 + s, 324 + s) and three
    // words per resonance (210 + 18s + 3r: master gain × b2, a2, a1; zeros
    // when the resonance is disabled).
    void WriteToPatch(ZtHarlixHWPatch& image) override;
    void Reset() override;
    void Process(const float* const in[kNumChannels], float* const out[kNumChannels], unsigned n) override;

    unsigned GetNumResonances(unsigned s) const { return s < kNumStrings ? fNumResonances[s] : 0; }
    // Resonance r of string s; all zero for indices out of range.
    ZtResonantSection GetResonanceCoefs(unsigned s, unsigned r) const;
    float GetMasterGain(unsigned s) const { return s < kNumStrings ? fMasterGain[s] : 0.0f; }
    float GetHoldOffCoef(unsigned s) const { return s < kNumStrings ? fHoldOffCoef[s] : 0.0f; }
    float GetDecayCoef(unsigned s) const { return s < kNumStrings ? fDecayCoef[s] : 0.0f; }

private:
    struct Resonance {
        float freq;  // Hz
        float Q;
        float gain;  // dB
        bool enabled;
        ZtResonantSection coefs;  // c0 = -a1, c1 = -a2, c2 = b0, c3 = 0, c4 = b2
        float w1;
        float w2;
    };

    float fInputLevel;  // software model only
    unsigned fNumResonances[kNumStrings];
    Resonance fResonances[kNumStrings][kMaxResonances];
    float fMaster[kNumStrings];       // dB
    float fMasterGain[kNumStrings];   // 10^(master / 20)
    float fHoldOff[kNumStrings];      // s
    float fDecay[kNumStrings];        // s
    float fHoldOffCoef[kNumStrings];  // exp(-1 / (hold-off × fs))
    float fDecayCoef[kNumStrings];    // exp(-1 / (decay × fs))

    // Software model: the peak follower and the envelope of each string.
    float fPeak[kNumStrings];
    float fEnvelope[kNumStrings];
};

#endif  // ZT_HARLIXSTRINGTONE_H
