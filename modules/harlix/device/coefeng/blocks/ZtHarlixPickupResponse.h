// ZtHarlixPickupResponse: the pickup response block and the electrical
// pickup model that can fill it (both builds).
//
// The block tells the processor how the pickups and the guitar's controls
// colour the sound: a low-pass per volume-knob position, a resonance
// (frequency, Q, gain) per volume-knob position with the tone knob off, a
// tone-knob attenuation and a second ("Tone2") resonance per tone-knob
// position, and the tone knob's position and function. Table index 0..8 is
// a knob position; 8 is the knob fully up.
//
// The tables come from the parameter set, from the builder's fixed tables
// or from ComputeElectrical, which simulates the pickup coils with the
// volume and tone pots, the tone capacitor and the amplifier load, and
// measures the resulting responses. The model computes in double (the rest
// of the block in single precision) and keeps no state between calls
// except the count of circuit evaluations of the last call.
//
// No NaN or infinity reaches the image: every float the model stores and
// every pair value WriteToPatch writes maps NaN to 0 and saturates at
// ±FLT_MAX (a coefficient of a frequency of 0, 1 / tan(0), becomes FLT_MAX).
//
// Threads: none of its own; the engine uses it from one call at a time.
#ifndef ZT_HARLIXPICKUPRESPONSE_H
#define ZT_HARLIXPICKUPRESPONSE_H

#include <complex>
#include <cstdint>

#include "HCECircuit.h"
#include "HCEPickupElectrical.h"
#include "ZtHarlixBlock.h"

class ZtHarlixPickupResponse : public ZtHarlixMonoBlock {
public:
    static constexpr uint32_t kEnableBit = 0x100;
    static constexpr uint32_t kTableLen = 9;

    // The model's working table: 0-8 low-pass corners, 9-17 peak
    // frequencies, 18-26 peak magnitudes (normalised to 26), 27-35 peak Qs,
    // 36-44 tone gains, 45-53 Tone2 Qs, 54-62 Tone2 gains, 63 the coil's
    // low resonance frequency.
    static constexpr uint32_t kSweepLen = 64;

    // Bisection steps of one peak search or tone fit (the step counter runs
    // from 1 while below 10000), and steps of one 10 Hz walk. A walk down
    // from a peak below 10 kHz needs at most 1001 steps and a walk up to
    // half the processor's rate 1954, so the walk limit only bounds rates
    // and inputs the engine never sees.
    static constexpr uint32_t kMaxBisectionSteps = 9999;
    static constexpr uint32_t kMaxWalkSteps = 10000;
    // Most circuit evaluations one ComputeElectrical can make: nine peak
    // searches and five tone fits, each bisecting (three evaluations a step)
    // and walking once, plus the nine tone gains.
    static constexpr uint32_t kMaxEvaluations = 14 * (3 * kMaxBisectionSteps + kMaxWalkSteps + 1) + kTableLen;

    ZtHarlixPickupResponse();
    ~ZtHarlixPickupResponse() = default;

    // Low-pass, tone-off and Tone2 coefficients from the stored frequencies.
    void Update() override;
    void WriteToPatch(ZtHarlixHWPatch& image) override;

    // Per-entry setters; an index of 9 or more changes nothing. The two
    // frequency setters also set the entry's coefficient.
    void SetLowpassFreq(uint32_t i, float hz);
    void SetTone2Gain(uint32_t i, float v);
    void SetTone2Q(uint32_t i, float v);
    void SetTone1Gain(uint32_t i, float v);
    void SetToneOffGain(uint32_t i, float v);
    void SetToneOffQ(uint32_t i, float v);
    void SetToneOffFreq(uint32_t i, float hz);

    // Whole-table setters, nine values each.
    void SetLowpassFreqTable(const float v[kTableLen]);
    void SetTone2GainTable(const float v[kTableLen]);
    void SetTone2QTable(const float v[kTableLen]);
    void SetTone1GainTable(const float v[kTableLen]);
    void SetToneOffGainTable(const float v[kTableLen]);
    void SetToneOffQTable(const float v[kTableLen]);
    void SetToneOffFreqTable(const float v[kTableLen]);

    void SetTone2Freq(float hz);  // also the Tone2 coefficient
    void SetToneOffGainScalar(float v) { fToneOffGainScalar = v; }
    void SetTonePosition(float x) { fTonePosition = x; }
    void SetSaveTone(bool on) { fSaveTone = on; }
    void SetToneFunction(int32_t n) { fToneFunction = n; }

    // Runs the electrical model and fills every table except the tone-off
    // gain scalar, with the Tone2 frequency and all coefficients. A negative
    // circuit.tone_C selects the fixed-tone mode (every tone position takes
    // tone index 0's values) and is made positive in the caller's record.
    // When the combined inductance is 0 (no pickup) the tables stay as they
    // were.
    void ComputeElectrical(const HCEPickupElectrical& pickup1, const HCEPickupElectrical& pickup2, HCECircuit& circuit);
    // Circuit evaluations of the last ComputeElectrical (0 before any).
    uint32_t GetEvaluationCount() const { return fEvaluations; }

    // Read access for the engine's callers and tests.
    float GetTonePosition() const { return fTonePosition; }
    bool GetSaveTone() const { return fSaveTone; }
    int32_t GetToneFunction() const { return fToneFunction; }
    const float* GetLowpassFreqTable() const { return fLowpassFreq; }
    const float* GetTone2GainTable() const { return fTone2Gain; }
    const float* GetTone2QTable() const { return fTone2Q; }
    float GetTone2Freq() const { return fTone2Freq; }
    const float* GetTone1GainTable() const { return fTone1Gain; }
    const float* GetToneOffGainTable() const { return fToneOffGain; }
    const float* GetToneOffQTable() const { return fToneOffQ; }
    const float* GetToneOffFreqTable() const { return fToneOffFreq; }
    float GetToneOffGainScalar() const { return fToneOffGainScalar; }
    const float* GetLowpassCoefTable() const { return fLowpassCoef; }
    float GetTone2Coef() const { return fTone2Coef; }
    const float* GetToneOffCoefTable() const { return fToneOffCoef; }

    // ---- The electrical model, step by step (double precision) -----------

    // Result of a peak search or a tone fit.
    struct Peak {
        double f0;  // Hz
        double Q;
        double peak;  // magnitude (a ratio for the tone fit)
    };

    // Combines two pickups into one, in series or in parallel; a pickup with
    // L = 0 is absent. False, with out untouched, when the combined
    // inductance is 0.
    static bool CombinePickups(const HCEPickupElectrical& a, const HCEPickupElectrical& b, bool series,
                               HCEPickupElectrical& out);

    // H(f; v, t): jω times the voltage across the coil capacitance, from the
    // mesh currents of the pickup circuit (Cramer's rule). Only |H| is used.
    // |H(-f)| = |H(f)|; H(0) is 0, its limit (the source's jω). A coil
    // capacitance of 0 is an open branch: the voltage is then that of the
    // hot node without it.
    static std::complex<double> CircuitResponse(const HCEPickupElectrical& p, const HCECircuit& c, double f, double v,
                                                double t);

    // Volume-knob position of volume index k: 10^(-2(1 - k/8)) for taper 1,
    // else (k + 1) / 9. Tone-knob position of tone index i:
    // 10^(-3(1 - i/8)) for i >= 1, 0 for i = 0.
    static double VolumePosition(uint32_t k, int32_t taper);
    static double ToneKnobPosition(uint32_t i);

    // Bisection for the response peak below 10 kHz at volume v (tone 1),
    // then Q from the lower 0.707 point. evaluations counts circuit
    // evaluations.
    static Peak FindPeak(const HCEPickupElectrical& p, const HCECircuit& c, double v, uint32_t& evaluations);

    // |R(f)| of the reference band-pass biquad at fr with Qr and peak gain
    // Gr. A Qr of 0 is the limit of an ever wider band: the flat gain |Gr|.
    static double ReferenceBandpassMagnitude(double fr, double Qr, double Gr, double f, double fs);

    // Tone fit: the peak of |H(f; v, t)| / |R(f)| below 6·fL and its Q from
    // the upper 0.707 point. All zero when the search range is 10 Hz or
    // less.
    static Peak FitTone(const HCEPickupElectrical& p, const HCECircuit& c, double v, double t, double fr, double Qr,
                        double Gr, double fL, double fs, uint32_t& evaluations);

    // The whole sweep into S (kSweepLen values); false, with S untouched,
    // when the combined inductance is 0.
    static bool RunSweep(const HCEPickupElectrical& pickup1, const HCEPickupElectrical& pickup2, const HCECircuit& c,
                         double fs, double S[kSweepLen], uint32_t& evaluations);

private:
    float LowpassCoef(double hz) const;  // exp(-6.2831855 × hz / fs)
    float TuningCoef(double hz) const;   // 1 / tan(3.1415927 × hz / fs)

    float fTonePosition;  // 0..1
    bool fSaveTone;
    int32_t fToneFunction;
    float fLowpassFreq[kTableLen];  // Hz, by volume position
    float fTone2Gain[kTableLen];    // by tone position
    float fTone2Q[kTableLen];       // by tone position
    float fTone2Freq;               // Hz
    float fTone1Gain[kTableLen];    // by tone position
    float fToneOffGain[kTableLen];  // by volume position
    float fToneOffQ[kTableLen];     // by volume position
    float fToneOffFreq[kTableLen];  // Hz, by volume position
    float fToneOffGainScalar;
    float fLowpassCoef[kTableLen];
    float fTone2Coef;
    float fToneOffCoef[kTableLen];

    uint32_t fEvaluations;
};

#endif  // ZT_HARLIXPICKUPRESPONSE_H
