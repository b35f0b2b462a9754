// ZtHarlixLoCut: section design, image words and the software model of the
// low-cut block (both builds).

#include "ZtHarlixLoCut.h"

// Both sections start as unit biquads so that fSecond is defined before SetFrequency designs
// fFirst and applies the mode; Reset then clears the software model's state.
ZtHarlixLoCut::ZtHarlixLoCut() : fFrequency(50.0f), fFourthOrder(false), fFirst(kZtUnitBiquad), fSecond(kZtUnitBiquad)
{
    SetFrequency(fFrequency);
    Reset();
}

void ZtHarlixLoCut::FollowMode()
{
    // The second section is a copy of the first, so both stages share one design; any change to
    // fFirst must be followed by this call or a fourth-order cascade keeps the old corner.
    fSecond = fFourthOrder ? fFirst : kZtUnitBiquad;
}

void ZtHarlixLoCut::SetFrequency(float freq)
{
    fFrequency = freq;
    fFirst = DesignLoCutSection(freq, fSampleRate);
    // Runs after the design so that a fourth-order copy takes the new coefficients.
    FollowMode();
}

void ZtHarlixLoCut::SetFourthOrder(bool on)
{
    fFourthOrder = on;
    FollowMode();
}

void ZtHarlixLoCut::Update()
{
    SetFrequency(fFrequency);
}

void ZtHarlixLoCut::WriteToPatch(ZtHarlixHWPatch& image)
{
    image.SetBlockEnabled(kMaskBit, fEnabled);
    // Only the feedback terms go out; the numerator and the second section are not written.
    image.WriteLoCut(fFirst.a1, fFirst.a2);
    image.WriteLoCutOrder(fFourthOrder);
}

void ZtHarlixLoCut::Reset()
{
    for (SectionState& st : fState) {
        st = SectionState{0.0f, 0.0f};
    }
}

void ZtHarlixLoCut::Process(const float* in, float* out, unsigned n)
{
    // Both stages always run; in second-order mode the second is the unit biquad, which passes the
    // first stage's output through.
    const ZtBiquad* const sections[2] = {&fFirst, &fSecond};
    for (unsigned k = 0; k < n; ++k) {
        float x = in[k];
        for (unsigned i = 0; i < 2; ++i) {
            const ZtBiquad& s = *sections[i];
            SectionState& st = fState[i];
            // Direct form II: w carries the feedback, and the output is formed from w and the two
            // delayed states.
            const float w = x - s.a1 * st.w1 - s.a2 * st.w2;
            x = s.b0 * w + s.b1 * st.w1 + s.b2 * st.w2;
            // w2 takes the old w1 before w1 is overwritten.
            st.w2 = st.w1;
            st.w1 = w;
        }
        out[k] = x;
    }
}
