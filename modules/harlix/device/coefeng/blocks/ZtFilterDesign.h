// Filter design shared by the DSP blocks of the coefficient engine (both
// builds): the numeric conventions (π, decibels, time constants, one-pole
// coefficients), the equaliser band, the resonant band-pass section, the
// body's shelving, the low-cut section, the pick filter, the pole sort and
// the table smoothing in decibels.
//
// Inputs and results are floats; every design works in double and rounds
// each coefficient to float once, in the order the formulas give, so later
// terms that reuse a coefficient (b1 := a1, b2 := a2 - ..., the mix blend)
// use its float value. No fused multiply-adds (the build sets
// -ffp-contract=off).
//
// Degenerate inputs (Q = 0, frequency 0, out-of-range values) never yield
// NaN or infinity: a section whose formulas give a value that is not a
// finite float becomes its neutral form instead (named with each design),
// and the scalar helpers map NaN to 0 and saturate at ±FLT_MAX.
//
// Biquad convention: denominator 1 + a1·z⁻¹ + a2·z⁻², numerator
// b0 + b1·z⁻¹ + b2·z⁻².

#ifndef ZT_FILTERDESIGN_H
#define ZT_FILTERDESIGN_H

// π as each formula takes it. The float π (3.1415927410125732 as a double)
// goes into every tangent argument except those of the body's resonant
// sections and the electrical model's reference band-pass, which use the
// double π.
constexpr float kZtPiF = 3.1415927f;
constexpr double kZtPi = 3.141592653589793;
// Float -2π (-6.2831854820251465 as a double): the one-pole coefficients.
constexpr float kZtMinusTwoPiF = -6.2831855f;
// Double 2π: the sitar-buzz sweep and the electrical pickup model.
constexpr double kZtTwoPi = 6.283185307179586;

// Q with which equaliser bands of type 4 and 5 are designed (not 1/√2).
constexpr float kZtEqFilterQ = 0.707f;
// Damping of the low-cut section (not √2).
constexpr float kZtLoCutDamping = 1.4144272f;

// Equaliser band types.
constexpr int kZtEqOff = 0;
constexpr int kZtEqPeaking = 1;
constexpr int kZtEqHighShelf = 2;
constexpr int kZtEqLowShelf = 3;
constexpr int kZtEqHighPass = 4;
constexpr int kZtEqLowPass = 5;

// Pick-filter design types (the pick filter block uses the low-pass only).
constexpr int kZtPickHighOnePole = 4;
constexpr int kZtPickLowOnePole = 5;
constexpr int kZtPickLowPass = 6;
constexpr int kZtPickHighPass = 7;

struct ZtBiquad {
    float a1;
    float a2;
    float b0;
    float b1;
    float b2;
};

// The straight wire (0, 0, 1, 0, 0).
constexpr ZtBiquad kZtUnitBiquad = {0.0f, 0.0f, 1.0f, 0.0f, 0.0f};

// 10^(dB / 20).
float DecibelsToGain(float dB);

// Time-constant coefficient exp(-1 / (seconds × fs)); 0 for a time of 0.
float TimeConstantCoef(float seconds, float fs);

// One-pole coefficient exp(-6.2831855 × freq / fs).
float OnePoleCoef(float freq, float fs);

// Equaliser band of the given type (0 off, 1 peaking, 2 first-order high
// shelf, 3 first-order low shelf, 4 second-order high-pass with the
// unnormalised numerator 1, -2, 1, 5 second-order all-pole low-pass; any
// other type off), blended with a straight wire by mix (1 the pure filter,
// 0 flat): b := mix·b + (1 - mix)·a. Types 4 and 5 are designed with
// Q = 0.707 whatever Q is. Off bands, and bands whose design is not finite
// (a peaking band with Q = 0, for one), are the straight wire.
ZtBiquad DesignEqBand(int type, float freq, float Q, float gainDb, float mix, float fs);

// Resonant band-pass section of the body and the string tone, peak gain
// 10^(gainDb / 20) at freq. c0 and c1 are the negated feedback terms
// (a1 = -c0, a2 = -c1); c2, c3, c4 the numerator b0, b1 (always 0), b2
// (= -b0). pi is kZtPi for the body, kZtPiF for the string tone. A design
// that is not finite (Q = 0) gives all zeros, the silent section.
struct ZtResonantSection {
    float c[5];
};
ZtResonantSection DesignResonantSection(float freq, float Q, float gainDb, float fs, double pi);

// The body's shelving values: -pt, the treble mix, -pr and 1 - pr, where pt
// and pr are the one-pole coefficients of the treble and roll-off
// frequencies (1 - pr is formed from the float pr).
struct ZtBodyShelving {
    float minusTreblePole;
    float trebleMix;
    float minusRolloffPole;
    float oneMinusRolloffPole;
};
ZtBodyShelving DesignBodyShelving(float trebleFreq, float rolloffFreq, float trebleMix, float fs);

// Second-order low-cut section at freq with damping 1.4144272: a1, a2 and
// the unnormalised numerator 1, -2, 1. A fourth-order low cut is this
// section twice. Not-finite feedback terms (a frequency that is NaN or
// infinite) become 0.
ZtBiquad DesignLoCutSection(float freq, float fs);

// Pick-filter design: type 4 one-pole p, 1 - p with the pole at -p; 5
// one-pole low-pass with unity DC gain; 6 second-order low-pass; 7
// second-order high-pass; any other type, and a design that is not finite,
// the straight wire. out receives a1, a2, b0, b1, b2.
struct ZtPickFilterDesign {
    int type;
    float freq;
    float Q;
};
void DesignPickFilter(const ZtPickFilterDesign& params, float rate, float out[5]);

// Bubble sort of n values in place (n - 1 passes), by value or by absolute
// value. Descending order also swaps equal keys, so two values of equal
// magnitude and opposite sign change places at every comparison that meets
// them. Nothing happens for n < 2.
void SortPoles(float* values, unsigned n, bool descending, bool byMagnitude);

// Smooths the inner seven of nine entries passes times: each pass forms the
// weighted mean (weights 1/3, 1/2, 1, 1/2, 1/3, indices clamped to the
// table) of the table as it stood at the start of the pass, in decibels
// when inDb (an entry <= 0 enters as 1e-9 dB), and moves entries 1..7 by
// factor toward it. Entries 0 and 8 never change. A NaN result is stored as
// 0.
void SmoothTableDb(double table[9], int passes, float factor, bool inDb);

#endif  // ZT_FILTERDESIGN_H
