// ZtHarlixBodyResonance: the acoustic-body block of the coefficient engine
// (both builds). Up to twelve resonant band-pass sections, a treble path (a
// first-order high-pass at the treble frequency followed by a one-pole
// roll-off) and three mixes; writes image words 156-200 and mask bit 0x200.
//
// Threads: none of its own; the engine calls it from one build at a time.

#ifndef ZT_HARLIXBODYRESONANCE_H
#define ZT_HARLIXBODYRESONANCE_H

#include <cstdint>

#include "ZtFilterDesign.h"
#include "ZtHarlixBlock.h"

class ZtHarlixBodyResonance : public ZtHarlixMonoBlock {
public:
    static constexpr uint32_t kMaskBit = 0x200;
    static constexpr unsigned kMaxSections = 12;

    // Count 0, body mix 1, mid mix 0.5, master 0 dB, roll-off 10000 Hz,
    // treble 7000 Hz, treble mix 0; every section 200 Hz, Q 1, -20 dB,
    // designed.
    ZtHarlixBodyResonance();
    virtual ~ZtHarlixBodyResonance() = default;

    // Stores section i and designs it (i >= 12 does nothing).
    void SetSection(unsigned i, float freq, float Q, float gainDb);
    // Sections in use; more than 12 counts as 12.
    void SetNumSections(unsigned n);
    // Stores the treble path and derives its one-pole coefficients.
    void SetShelving(float trebleFreq, float rolloffFreq, float trebleMix);
    // Stores the master level (dB) and derives its linear gain.
    void SetMaster(float masterDb);
    void SetMixes(float bodyMix, float midMix);

    // Redesigns all twelve sections, the shelving and the master gain.
    void Update() override;
    // Mask bit 0x200 from the flag; count (164), the sections (165-200,
    // zeros beyond the count), the shelving (159-163) and the mixes
    // (156-157), whether enabled or not.
    void WriteToPatch(ZtHarlixHWPatch& image) override;
    void Reset() override;
    void Process(const float* in, float* out, unsigned n) override;

    unsigned GetNumSections() const { return fNumSections; }
    float GetMasterGain() const { return fMasterGain; }
    // Section i's coefficients; all zero for i >= 12.
    ZtResonantSection GetSectionCoefs(unsigned i) const;
    const ZtBodyShelving& GetShelving() const { return fShelving; }

private:
    struct Section {
        float freq;  // Hz
        float Q;
        float gain;  // dB
    };
    struct SectionState {
        float w1;
        float w2;
    };

    void DesignSection(unsigned i);

    unsigned fNumSections;  // 0..12
    float fBodyMix;         // linear
    float fMidMix;          // linear
    float fMaster;          // dB
    float fRolloffFreq;     // Hz
    float fTrebleFreq;      // Hz
    float fTrebleMix;       // linear
    Section fSections[kMaxSections];
    ZtResonantSection fCoefs[kMaxSections];  // c0 = -a1, c1 = -a2, c2 = b0, c3 = 0, c4 = b2
    ZtBodyShelving fShelving;                // -pt, treble mix, -pr, 1 - pr
    float fMasterGain;                       // 10^(master / 20)

    // Software model.
    float fBody;     // body integrator
    float fTreble;   // previous treble high-pass state e
    float fRolloff;  // previous roll-off output T
    SectionState fState[kMaxSections];
};

#endif  // ZT_HARLIXBODYRESONANCE_H
