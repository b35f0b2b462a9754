// Test helper (host only): a straightforward evaluator of the electrical
// pickup model, the model as it was first written: every circuit evaluation
// solves the full 4 x 4 (or 3 x 3) complex mesh system by Cramer's rule with
// cofactor determinants, and every search and walk step compares the full
// |H| or |H| / |R|. The block's model must agree with it bit for bit in
// every value and every decision; the equivalence test holds the two
// side by side.
#ifndef COEFENG_TEST_ELECTRICALMODELREFERENCE_H
#define COEFENG_TEST_ELECTRICALMODELREFERENCE_H

#include <cmath>
#include <complex>
#include <cstdint>

#include "HCECircuit.h"
#include "HCEConstants.h"
#include "HCEPickupElectrical.h"
#include "ZtFilterDesign.h"
#include "ZtFloatMath.h"
#include "ZtHarlixPickupResponse.h"

namespace electricalref {

using Complex = std::complex<double>;
using Block = ZtHarlixPickupResponse;
using Peak = ZtHarlixPickupResponse::Peak;

// Offsets of the sweep's tables inside S, nine slots apart, with kLowResonance a single slot after
// them; kFullVolume is the volume index whose peak normalises the magnitudes and drives the tone
// fit.
constexpr uint32_t kN = Block::kTableLen;
constexpr uint32_t kLowpass = 0;
constexpr uint32_t kPeakFreq = 9;
constexpr uint32_t kPeakMag = 18;
constexpr uint32_t kPeakQ = 27;
constexpr uint32_t kToneGain = 36;
constexpr uint32_t kTone2Q = 45;
constexpr uint32_t kTone2Gain = 54;
constexpr uint32_t kLowResonance = 63;
constexpr uint32_t kFullVolume = 8;

constexpr double kHalfPower = 0.707;
constexpr double kStep = 10.0;
constexpr double kPeakSearchTop = 10000.0;
constexpr double kFallbackQ = 0.1;
constexpr double kToneFitMaxT = 0.04;
constexpr double kTone2QLimit = 5.0;
constexpr double kTone2GainFloor = 0.2;
constexpr float kSmoothFactor = 0.4f;
constexpr int kSmoothPasses = 5;

inline Complex Det2(const Complex& a, const Complex& b, const Complex& c, const Complex& d)
{
    return a * d - b * c;
}

inline Complex Det3(const Complex m[3][3])
{
    // Cofactor expansion along the first row with signs +, -, +.
    return m[0][0] * Det2(m[1][1], m[1][2], m[2][1], m[2][2]) - m[0][1] * Det2(m[1][0], m[1][2], m[2][0], m[2][2]) +
           m[0][2] * Det2(m[1][0], m[1][1], m[2][0], m[2][1]);
}

inline Complex Det4(const Complex m[4][4])
{
    Complex sum(0.0, 0.0);
    // Laplace expansion along row 0: each minor drops row 0 and column col, and the terms
    // alternate in sign starting with +.
    for (int col = 0; col < 4; ++col) {
        Complex minor[3][3];
        for (int r = 1; r < 4; ++r) {
            int mc = 0;
            for (int c = 0; c < 4; ++c) {
                if (c != col)
                    minor[r - 1][mc++] = m[r][c];
            }
        }
        const Complex term = m[0][col] * Det3(minor);
        sum = (col % 2 == 0) ? sum + term : sum - term;
    }
    return sum;
}

inline Complex MeshCurrent4(const Complex m[4][4], int k, const Complex& det)
{
    Complex mk[4][4];
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c)
            mk[r][c] = (c == k) ? Complex(r == 0 ? 1.0 : 0.0, 0.0) : m[r][c];
    }
    return Det4(mk) / det;
}

inline Complex MeshCurrent3(const Complex m[3][3], int k, const Complex& det)
{
    Complex mk[3][3];
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            mk[r][c] = (c == k) ? Complex(r == 0 ? 1.0 : 0.0, 0.0) : m[r][c];
    }
    return Det3(mk) / det;
}

inline Complex CircuitResponse(const HCEPickupElectrical& p, const HCECircuit& c, double f, double v, double t)
{
    // At DC the response is 0, which also keeps w = 0 out of the capacitive reactances -1/(wC)
    // below.
    if (f == 0.0)
        return Complex(0.0, 0.0);
    // The magnitude of f is used, so a negative frequency gives the same response as its positive.
    const double w = kZtTwoPi * std::fabs(f);
    const Complex jw(0.0, w);

    // Tone branch: the pot's resistance scaled by the tone position t, in series with the tone
    // capacitor's reactance -1/(wC).
    const Complex Zt(c.tone_R * t, ZtQuotient(-1.0, w * c.tone_C));
    // Load resistance in parallel with the load capacitance: r / (1 + jwrc).
    const Complex ZL = c.load_r / Complex(1.0, w * c.load_r * c.load_c);
    const double Zv = v * c.vol_R;
    // The volume pot splits: its lower part v·R is in parallel with the load, its upper part (1 -
    // v)·R is in series.
    const Complex Zsh = (Zv * ZL) / (Zv + ZL);
    const double Zup = (1.0 - v) * c.vol_R;
    // Source mesh: the magnetic resistance plus the coil's reactance jwL.
    const Complex M00(p.R_magnetic, w * p.L);

    // With no pickup capacitance the capacitor mesh drops out, leaving three meshes.
    if (p.C == 0.0) {
        const Complex m[3][3] = {
            {M00, -p.R_magnetic, 0.0},
            {-p.R_magnetic, p.R_magnetic + p.R_dc + Zt, -Zt},
            {0.0, -Zt, Zt + Zup + Zsh},
        };
        const Complex det = Det3(m);
        const Complex i1 = MeshCurrent3(m, 1, det);
        const Complex i2 = MeshCurrent3(m, 2, det);
        // The voltage across the tone branch (the difference of meshes 1 and 2 through Zt), times
        // jw.
        return jw * Zt * (i1 - i2);
    }

    const Complex Zc(0.0, ZtQuotient(-1.0, w * p.C));
    const Complex m[4][4] = {
        {M00, -p.R_magnetic, 0.0, 0.0},
        {-p.R_magnetic, p.R_magnetic + p.R_dc + Zc, -Zc, 0.0},
        {0.0, -Zc, Zc + Zt, -Zt},
        {0.0, 0.0, -Zt, Zt + Zup + Zsh},
    };
    const Complex det = Det4(m);
    const Complex i1 = MeshCurrent4(m, 1, det);
    const Complex i2 = MeshCurrent4(m, 2, det);
    // With capacitance, the output is the voltage across the pickup capacitor, times jw.
    return jw * Zc * (i1 - i2);
}

// |H|, counting evaluations.
struct Response {
    const HCEPickupElectrical& p;
    const HCECircuit& c;
    uint32_t& evaluations;
    double operator()(double f, double v, double t) const
    {
        // Each call adds one to the caller's counter, so the count of circuit evaluations can be
        // compared.
        ++evaluations;
        return std::abs(CircuitResponse(p, c, f, v, t));
    }
};

inline bool BisectStep(double a, double b, double c, double m, double& lo, double& hi)
{
    // b above both neighbours: the midpoint is the peak and the search stops.
    if (a < b && c < b)
        return true;
    double newLo = lo;
    double newHi = hi;
    // Falling at m means the peak lies below, so hi moves down; rising means it lies above, so lo
    // moves up. Example: a = 1, b = 2, c = 3 sets lo = m and continues.
    if (b < a && c < b)
        newHi = m;
    if (a < b && b < c)
        newLo = m;
    // Flat, equal or valley samples move neither bound, which also ends the search.
    if (newLo == lo && newHi == hi)
        return true;
    lo = newLo;
    hi = newHi;
    return false;
}

inline Peak FindPeak(const HCEPickupElectrical& p, const HCECircuit& c, double v, uint32_t& evaluations)
{
    const Response H{p, c, evaluations};
    constexpr double t = 1.0;
    Peak r = {0.0, 0.0, 0.0};
    double lo = 0.0;
    double hi = kPeakSearchTop;
    // Starts on [0, 10000], so the first probes are 4990, 5000 and 5010 Hz; the loop ends when the
    // interval is at most 10 Hz wide or the step cap is reached.
    for (uint32_t step = 1; hi - lo > kStep && step <= Block::kMaxBisectionSteps; ++step) {
        const double m = (lo + hi) / 2.0;
        const double a = H(m - kStep, v, t);
        const double b = H(m, v, t);
        const double cc = H(m + kStep, v, t);
        // The last midpoint and its |H| are kept even when the width or the step cap ends the
        // loop.
        r.f0 = m;
        r.peak = b;
        if (BisectStep(a, b, cc, m, lo, hi))
            break;
    }
    // Stays kFallbackQ when the downward walk meets no half-power point.
    r.Q = kFallbackQ;
    if (r.f0 > 0.0) {
        double f = r.f0;
        for (uint32_t step = 0; step < Block::kMaxWalkSteps; ++step) {
            f -= kStep;
            if (H(f, v, t) <= kHalfPower * r.peak) {
                // Q = f0 / (f0²/f - f), taking the upper edge as the geometric mirror of f.
                // Example: f0 = 1000, f = 900 gives 1111.1 - 900 = 211.1, so Q ≈ 4.74.
                r.Q = f != 0.0 ? ZtQuotient(r.f0, (r.f0 / f) * r.f0 - f) : kFallbackQ;
                break;
            }
            // The walk stops at or below 0 Hz; a half-power hit exactly at 0 takes the fallback Q.
            if (f <= 0.0)
                break;
        }
    }
    return r;
}

inline double ReferenceBandpassMagnitude(double fr, double Qr, double Gr, double f, double fs)
{
    // Q = 0 makes the reference flat at |Gr|.
    if (Qr == 0.0)
        return std::fabs(Gr);
    // u = 1/tan(π·fr/fs); the band-pass has b1 = 0 and b2 = -b0.
    const double u = ZtQuotient(1.0, std::tan(ZtQuotient(kZtPi * fr, fs)));
    const double uQ = ZtQuotient(u, Qr);
    const double n = ZtQuotient(1.0, u * u + uQ + 1.0);
    const double a1 = 2.0 * (1.0 - u * u) * n;
    const double a2 = (u * u - uQ + 1.0) * n;
    const double b0 = uQ * n * Gr;
    const double b2 = -(uQ * n * Gr);

    // The angle is the negated kZtMinusTwoPiF times f / fs.
    const double w = ZtQuotient(static_cast<double>(-kZtMinusTwoPiF) * f, fs);
    const Complex z1 = std::polar(1.0, -w);
    const Complex z2 = z1 * z1;
    const Complex num = b0 + b2 * z2;
    const Complex den = 1.0 + a1 * z1 + a2 * z2;
    return std::abs(num / den);
}

inline Peak FitTone(const HCEPickupElectrical& p, const HCECircuit& c, double v, double t, double fr, double Qr,
                    double Gr, double fL, double fs, uint32_t& evaluations)
{
    const Response H{p, c, evaluations};
    // The function searched is the ratio of the circuit's |H| to the reference band-pass, not |H|
    // itself.
    const auto q = [&](double f) { return ZtQuotient(H(f, v, t), ReferenceBandpassMagnitude(fr, Qr, Gr, f, fs)); };
    Peak r = {0.0, 0.0, 0.0};
    double lo = 0.0;
    // Searches up to six times the low resonance fL.
    double hi = 6.0 * fL;
    bool found = false;
    for (uint32_t step = 1; hi - lo > kStep && step <= Block::kMaxBisectionSteps; ++step) {
        const double m = (lo + hi) / 2.0;
        const double a = q(m - kStep);
        const double b = q(m);
        const double cc = q(m + kStep);
        found = true;
        r.f0 = m;
        r.peak = b;
        if (BisectStep(a, b, cc, m, lo, hi))
            break;
    }
    // When 6·fL is 10 Hz or less the loop never runs, and the zero Peak returned is then rejected
    // by RunSweep's Q > 0 test.
    if (!found)
        return r;
    const double nyquist = fs / 2.0;
    double fu = nyquist;
    double f = r.f0;
    // Walks up from f0 in 10 Hz steps; fu stays at Nyquist when no half-power point is found
    // first.
    for (uint32_t step = 0; f < nyquist && step < Block::kMaxWalkSteps; ++step) {
        if (q(f) <= kHalfPower * r.peak) {
            fu = f;
            break;
        }
        f += kStep;
    }
    // Mirrors the lower edge as f0²/fu. Example: f0 = 1000, fu = 1250 gives 1250 - 800 = 450, so Q
    // ≈ 2.22.
    r.Q = ZtQuotient(r.f0, fu - ZtQuotient(r.f0 * r.f0, fu));
    return r;
}

inline bool RunSweep(const HCEPickupElectrical& pickup1, const HCEPickupElectrical& pickup2, const HCECircuit& c,
                     double fs, double S[Block::kSweepLen], uint32_t& evaluations)
{
    HCEPickupElectrical P;
    // Pickups that cannot be combined produce no sweep.
    if (!Block::CombinePickups(pickup1, pickup2, c.series, P))
        return false;
    for (uint32_t i = 0; i < Block::kSweepLen; ++i)
        S[i] = 0.0;
    // The low resonance 1 / (2π√((tone_C + C)·L)) of the combined pickup.
    S[kLowResonance] = ZtQuotient(1.0, kZtTwoPi * std::sqrt((c.tone_C + P.C) * P.L));

    const Response H{P, c, evaluations};
    // Volume indices run from kN - 1 down to 0; the tone tables are filled when k reaches
    // kFullVolume, from the values just stored.
    for (uint32_t k = kN; k-- > 0;) {
        const double v = Block::VolumePosition(k, c.taper);
        const Peak peak = FindPeak(P, c, v, evaluations);
        S[kPeakFreq + k] = peak.f0;
        S[kPeakQ + k] = peak.Q;
        S[kPeakMag + k] = peak.peak;
        // Low-pass corner 1 / (2π·v(1 - v)·vol_R·load_c); full volume uses Nyquist because v(1 -
        // v) is 0 there.
        S[kLowpass + k] = v == 1.0 ? fs / 2.0 : ZtQuotient(1.0, kZtTwoPi * v * (1.0 - v) * c.vol_R * c.load_c);
        if (k != kFullVolume)
            continue;
        const double f8 = S[kPeakFreq + kFullVolume];
        const double peak8 = S[kPeakMag + kFullVolume];
        const double q8 = S[kPeakQ + kFullVolume];
        for (uint32_t i = kN; i-- > 0;) {
            const double t = Block::ToneKnobPosition(i);
            // Tone gain: the full-volume peak over |H| at that peak's frequency, with volume 1 and
            // tone t.
            const double g = ZtQuotient(peak8, H(f8, 1.0, t));
            S[kToneGain + i] = g;
            S[kTone2Q + i] = 1.0;
            S[kTone2Gain + i] = 0.0;
            // Only tone positions below 0.04 are fitted; the others keep a Q of 1 and a gain of 0.
            if (t < kToneFitMaxT) {
                const Peak fit =
                    FitTone(P, c, v, t, f8, ZtQuotient(q8, g), ZtQuotient(peak8, g), S[kLowResonance], fs, evaluations);
                // A fit is accepted only with a positive Q and a finite peak.
                if (fit.Q > 0.0 && std::isfinite(fit.peak)) {
                    S[kTone2Q + i] = fit.Q;
                    S[kTone2Gain + i] = fit.peak;
                }
            }
        }
    }
    for (uint32_t i = 0; i < kN; ++i) {
        // Caps every Tone2 Q at 5.
        if (S[kTone2Q + i] > kTone2QLimit)
            S[kTone2Q + i] = kTone2QLimit;
    }
    for (uint32_t n = kN; n-- > 0;) {
        // Finds the highest index whose Tone2 gain exceeds 0.2 and copies its Q to every index
        // above it; if no gain exceeds 0.2, nothing changes.
        if (S[kTone2Gain + n] > kTone2GainFloor) {
            for (uint32_t j = n + 1; j < kN; ++j)
                S[kTone2Q + j] = S[kTone2Q + n];
            break;
        }
    }
    const double fullVolumePeak = S[kPeakMag + kFullVolume];
    // Divides by the full-volume peak, so index kFullVolume becomes 1.
    for (uint32_t k = 0; k < kN; ++k)
        S[kPeakMag + k] = ZtQuotient(S[kPeakMag + k], fullVolumePeak);
    return true;
}

// The block's floats after ComputeElectrical, from the sweep: the tables in
// the block's order (low-pass frequencies and coefficients, Tone2 gains and
// Qs, Tone1 gains, tone-off gains, Qs, frequencies and coefficients), then
// the Tone2 frequency and coefficient.
struct Tables {
    float lowpassFreq[kN], lowpassCoef[kN], tone2Gain[kN], tone2Q[kN], tone1Gain[kN];
    float toneOffGain[kN], toneOffQ[kN], toneOffFreq[kN], toneOffCoef[kN];
    float tone2Freq, tone2Coef;
};

inline float LowpassCoef(double hz, double fs)
{
    // One-pole coefficient exp(kZtMinusTwoPiF·hz / fs).
    return ZtFiniteFloat(std::exp(ZtQuotient(static_cast<double>(kZtMinusTwoPiF) * hz, fs)));
}

inline float TuningCoef(double hz, double fs)
{
    // The same 1/tan(π·hz/fs) form that ReferenceBandpassMagnitude uses as u.
    return ZtFiniteFloat(ZtQuotient(1.0, std::tan(ZtQuotient(static_cast<double>(kZtPiF) * hz, fs))));
}

// ComputeElectrical's tables from a sweep S (changed in place by the
// smoothing) in fixed-tone mode or not.
inline Tables TablesFromSweep(double S[Block::kSweepLen], bool fixedTone, double fs)
{
    Tables t;
    t.tone2Freq = ZtFiniteFloat(S[kLowResonance]);
    t.tone2Coef = TuningCoef(S[kLowResonance], fs);
    // The smoothing writes into S, so the caller's sweep is changed, and it runs before the Tone2
    // tables are read.
    SmoothTableDb(&S[kTone2Gain], kSmoothPasses, kSmoothFactor, true);
    SmoothTableDb(&S[kTone2Q], kSmoothPasses, kSmoothFactor, true);
    for (uint32_t i = 0; i < kN; ++i) {
        // In fixed-tone mode every entry takes the values of tone position 0.
        const uint32_t ti = fixedTone ? 0 : i;
        t.lowpassFreq[i] = ZtFiniteFloat(S[kLowpass + i]);
        t.lowpassCoef[i] = LowpassCoef(S[kLowpass + i], fs);
        t.tone2Gain[i] = ZtFiniteFloat(S[kTone2Gain + ti]);
        t.tone2Q[i] = ZtFiniteFloat(S[kTone2Q + ti]);
        t.tone1Gain[i] = ZtFiniteFloat(S[kToneGain + ti]);
        // The tone-off tables follow the volume index and do not change with fixedTone.
        t.toneOffGain[i] = ZtFiniteFloat(S[kPeakMag + i]);
        t.toneOffQ[i] = ZtFiniteFloat(S[kPeakQ + i]);
        t.toneOffFreq[i] = ZtFiniteFloat(S[kPeakFreq + i]);
        t.toneOffCoef[i] = TuningCoef(S[kPeakFreq + i], fs);
    }
    return t;
}

}  // namespace electricalref

#endif
