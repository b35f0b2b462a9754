// ZtHarlixPickupResponse: the electrical pickup model (both builds).
//
// The pickup is a unit source in series with its inductance L, the
// magnetic loss resistance across the two, the coil resistance to the hot
// node, and from the hot node to ground the coil capacitance, the tone
// branch (tone pot and capacitor) and the volume pot, whose lower part
// shunts the amplifier load. The model solves the circuit's mesh currents
// in double precision, searches the response peak per volume position,
// measures how the tone knob lowers and reshapes it, and turns the results
// into the block's tables.
//
// Every search and walk is bounded: a bisection step that moves neither
// bound would repeat itself exactly (the response is a pure function of the
// frequency), so the search stops there with the same result instead of
// spinning to its step limit; walks stop at kMaxWalkSteps.

#include "ZtHarlixPickupResponse.h"

#include <cmath>

#include "HCEConstants.h"
#include "ZtFilterDesign.h"
#include "ZtFloatMath.h"

namespace {

using Complex = std::complex<double>;

// Index blocks of the sweep table.
constexpr uint32_t kN = ZtHarlixPickupResponse::kTableLen;
constexpr uint32_t kLowpass = 0;
constexpr uint32_t kPeakFreq = 9;
constexpr uint32_t kPeakMag = 18;
constexpr uint32_t kPeakQ = 27;
constexpr uint32_t kToneGain = 36;
constexpr uint32_t kTone2Q = 45;
constexpr uint32_t kTone2Gain = 54;
constexpr uint32_t kLowResonance = 63;
constexpr uint32_t kFullVolume = 8;  // volume index of v = 1

// Half-power factor of the peak and fit walks (not 1/√2).
constexpr double kHalfPower = 0.707;
constexpr double kStep = 10.0;  // Hz: bisection neighbours and walk steps
constexpr double kPeakSearchTop = 10000.0;
constexpr double kFallbackQ = 0.1;
constexpr double kToneFitMaxT = 0.04;  // tone positions below this are fitted
constexpr double kTone2QLimit = 5.0;
constexpr double kTone2GainFloor = 0.2;  // a fit weaker than this is not carried up
constexpr float kSmoothFactor = 0.4f;
constexpr int kSmoothPasses = 5;

Complex Det2(const Complex& a, const Complex& b, const Complex& c, const Complex& d)
{
    return a * d - b * c;
}

Complex Det3(const Complex m[3][3])
{
    return m[0][0] * Det2(m[1][1], m[1][2], m[2][1], m[2][2]) - m[0][1] * Det2(m[1][0], m[1][2], m[2][0], m[2][2]) +
           m[0][2] * Det2(m[1][0], m[1][1], m[2][0], m[2][1]);
}

// Cofactor expansion along the first row.
Complex Det4(const Complex m[4][4])
{
    Complex sum(0.0, 0.0);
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

// Current of mesh k by Cramer's rule for the source vector (1, 0, ..., 0):
// det(M with column k replaced) / det(M).
template <int N>
Complex MeshCurrent(const Complex m[N][N], int k, const Complex& det);

template <>
Complex MeshCurrent<4>(const Complex m[4][4], int k, const Complex& det)
{
    Complex mk[4][4];
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c)
            mk[r][c] = (c == k) ? Complex(r == 0 ? 1.0 : 0.0, 0.0) : m[r][c];
    }
    return Det4(mk) / det;
}

template <>
Complex MeshCurrent<3>(const Complex m[3][3], int k, const Complex& det)
{
    Complex mk[3][3];
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            mk[r][c] = (c == k) ? Complex(r == 0 ? 1.0 : 0.0, 0.0) : m[r][c];
    }
    return Det3(mk) / det;
}

// Evaluates |H| for one combined pickup and circuit, counting evaluations.
class Response {
public:
    Response(const HCEPickupElectrical& p, const HCECircuit& c, uint32_t& evaluations)
        : fP(p), fC(c), fEvaluations(evaluations)
    {}

    double operator()(double f, double v, double t) const
    {
        ++fEvaluations;
        return std::abs(ZtHarlixPickupResponse::CircuitResponse(fP, fC, f, v, t));
    }

private:
    const HCEPickupElectrical& fP;
    const HCECircuit& fC;
    uint32_t& fEvaluations;
};

// One bisection step's decision from the neighbours a, b, c of the midpoint:
// true when the search ends (a peak, or a step that moves neither bound).
bool BisectStep(double a, double b, double c, double m, double& lo, double& hi)
{
    if (a < b && c < b)
        return true;  // a local maximum
    double newLo = lo;
    double newHi = hi;
    if (b < a && c < b)
        newHi = m;  // falling: the peak lies below
    if (a < b && b < c)
        newLo = m;  // rising: the peak lies above
    if (newLo == lo && newHi == hi)
        return true;
    lo = newLo;
    hi = newHi;
    return false;
}

}  // namespace

bool ZtHarlixPickupResponse::CombinePickups(const HCEPickupElectrical& a, const HCEPickupElectrical& b, bool series,
                                            HCEPickupElectrical& out)
{
    HCEPickupElectrical p;
    if (a.L == 0.0) {
        p = b;
    } else if (b.L == 0.0) {
        p = a;
    } else if (series) {
        p.R_dc = a.R_dc + b.R_dc;
        p.R_magnetic = std::fabs(a.R_magnetic) + std::fabs(b.R_magnetic);
        p.L = a.L + b.L;
        p.C = ZtQuotient(a.C * b.C, a.C + b.C);
    } else {
        const double ma = std::fabs(a.R_magnetic);
        const double mb = std::fabs(b.R_magnetic);
        p.R_dc = ZtQuotient(a.R_dc * b.R_dc, a.R_dc + b.R_dc);
        p.R_magnetic = ZtQuotient(ma * mb, ma + mb);
        p.L = ZtQuotient(a.L * b.L, a.L + b.L);
        p.C = a.C + b.C;
    }
    if (p.L == 0.0)
        return false;
    out = p;
    return true;
}

std::complex<double> ZtHarlixPickupResponse::CircuitResponse(const HCEPickupElectrical& p, const HCECircuit& c,
                                                             double f, double v, double t)
{
    if (f == 0.0)
        return Complex(0.0, 0.0);
    const double w = kZtTwoPi * std::fabs(f);
    const Complex jw(0.0, w);

    const Complex Zt(c.tone_R * t, ZtQuotient(-1.0, w * c.tone_C));
    const Complex ZL = c.load_r / Complex(1.0, w * c.load_r * c.load_c);
    const double Zv = v * c.vol_R;
    const Complex Zsh = (Zv * ZL) / (Zv + ZL);
    const double Zup = (1.0 - v) * c.vol_R;
    const Complex M00(p.R_magnetic, w * p.L);

    if (p.C == 0.0) {
        // No coil capacitance: meshes 1 and 2 are one, and the voltage that
        // would lie across it is that of the hot node, across the tone branch.
        const Complex m[3][3] = {
            {M00, -p.R_magnetic, 0.0},
            {-p.R_magnetic, p.R_magnetic + p.R_dc + Zt, -Zt},
            {0.0, -Zt, Zt + Zup + Zsh},
        };
        const Complex det = Det3(m);
        const Complex i1 = MeshCurrent<3>(m, 1, det);
        const Complex i2 = MeshCurrent<3>(m, 2, det);
        return jw * Zt * (i1 - i2);
    }

    const Complex Zc(0.0, ZtQuotient(-1.0, w * p.C));  // 1 / (jω·C)
    const Complex m[4][4] = {
        {M00, -p.R_magnetic, 0.0, 0.0},
        {-p.R_magnetic, p.R_magnetic + p.R_dc + Zc, -Zc, 0.0},
        {0.0, -Zc, Zc + Zt, -Zt},
        {0.0, 0.0, -Zt, Zt + Zup + Zsh},
    };
    const Complex det = Det4(m);
    const Complex i1 = MeshCurrent<4>(m, 1, det);
    const Complex i2 = MeshCurrent<4>(m, 2, det);
    return jw * Zc * (i1 - i2);
}

double ZtHarlixPickupResponse::VolumePosition(uint32_t k, int32_t taper)
{
    if (taper == 1) {
        return std::pow(gHCETenPowMinus2, 1.0 - k / 8.0);  // 0.01 .. 1
    }
    return (k + 1) / 9.0;
}

double ZtHarlixPickupResponse::ToneKnobPosition(uint32_t i)
{
    return i == 0 ? 0.0 : std::pow(gHCETenPowMinus3, 1.0 - i / 8.0);  // 0, 0.00133 .. 1
}

ZtHarlixPickupResponse::Peak ZtHarlixPickupResponse::FindPeak(const HCEPickupElectrical& p, const HCECircuit& c,
                                                              double v, uint32_t& evaluations)
{
    const Response H(p, c, evaluations);
    constexpr double t = 1.0;
    Peak r = {0.0, 0.0, 0.0};

    double lo = 0.0;
    double hi = kPeakSearchTop;
    for (uint32_t step = 1; hi - lo > kStep && step <= kMaxBisectionSteps; ++step) {
        const double m = (lo + hi) / 2.0;
        const double a = H(m - kStep, v, t);
        const double b = H(m, v, t);
        const double cc = H(m + kStep, v, t);
        r.f0 = m;
        r.peak = b;
        if (BisectStep(a, b, cc, m, lo, hi))
            break;
    }

    // Q from the lower half-power point f, taking the band as geometrically
    // symmetric about f0 (upper point f0²/f).
    r.Q = kFallbackQ;
    if (r.f0 > 0.0) {
        double f = r.f0;
        for (uint32_t step = 0; step < kMaxWalkSteps; ++step) {
            f -= kStep;
            if (H(f, v, t) <= kHalfPower * r.peak) {
                r.Q = f != 0.0 ? ZtQuotient(r.f0, (r.f0 / f) * r.f0 - f) : kFallbackQ;
                break;
            }
            if (f <= 0.0)
                break;
        }
    }
    return r;
}

double ZtHarlixPickupResponse::ReferenceBandpassMagnitude(double fr, double Qr, double Gr, double f, double fs)
{
    if (Qr == 0.0)
        return std::fabs(Gr);
    const double u = ZtQuotient(1.0, std::tan(ZtQuotient(kZtPi * fr, fs)));
    const double uQ = ZtQuotient(u, Qr);
    const double n = ZtQuotient(1.0, u * u + uQ + 1.0);
    const double a1 = 2.0 * (1.0 - u * u) * n;
    const double a2 = (u * u - uQ + 1.0) * n;
    const double b0 = uQ * n * Gr;
    const double b2 = -(uQ * n * Gr);

    const double w = ZtQuotient(static_cast<double>(-kZtMinusTwoPiF) * f, fs);
    const Complex z1 = std::polar(1.0, -w);  // z⁻¹
    const Complex z2 = z1 * z1;
    const Complex num = b0 + b2 * z2;
    const Complex den = 1.0 + a1 * z1 + a2 * z2;
    return std::abs(num / den);
}

ZtHarlixPickupResponse::Peak ZtHarlixPickupResponse::FitTone(const HCEPickupElectrical& p, const HCECircuit& c,
                                                             double v, double t, double fr, double Qr, double Gr,
                                                             double fL, double fs, uint32_t& evaluations)
{
    const Response H(p, c, evaluations);
    const auto q = [&](double f) { return ZtQuotient(H(f, v, t), ReferenceBandpassMagnitude(fr, Qr, Gr, f, fs)); };
    Peak r = {0.0, 0.0, 0.0};

    double lo = 0.0;
    double hi = 6.0 * fL;
    bool found = false;
    for (uint32_t step = 1; hi - lo > kStep && step <= kMaxBisectionSteps; ++step) {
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
    if (!found)
        return r;

    // Upper half-power point, walking up towards half the rate.
    const double nyquist = fs / 2.0;
    double fu = nyquist;
    double f = r.f0;
    for (uint32_t step = 0; f < nyquist && step < kMaxWalkSteps; ++step) {
        if (q(f) <= kHalfPower * r.peak) {
            fu = f;
            break;
        }
        f += kStep;
    }
    r.Q = ZtQuotient(r.f0, fu - ZtQuotient(r.f0 * r.f0, fu));
    return r;
}

bool ZtHarlixPickupResponse::RunSweep(const HCEPickupElectrical& pickup1, const HCEPickupElectrical& pickup2,
                                      const HCECircuit& c, double fs, double S[kSweepLen], uint32_t& evaluations)
{
    HCEPickupElectrical P;
    if (!CombinePickups(pickup1, pickup2, c.series, P))
        return false;

    for (uint32_t i = 0; i < kSweepLen; ++i)
        S[i] = 0.0;

    // The coil's low resonance with the coil and tone capacitances.
    S[kLowResonance] = ZtQuotient(1.0, kZtTwoPi * std::sqrt((c.tone_C + P.C) * P.L));

    const Response H(P, c, evaluations);
    for (uint32_t k = kN; k-- > 0;) {
        const double v = VolumePosition(k, c.taper);
        const Peak peak = FindPeak(P, c, v, evaluations);
        S[kPeakFreq + k] = peak.f0;
        S[kPeakQ + k] = peak.Q;
        S[kPeakMag + k] = peak.peak;
        // Corner of the pot's source resistance into the load capacitance.
        S[kLowpass + k] = v == 1.0 ? fs / 2.0 : ZtQuotient(1.0, kZtTwoPi * v * (1.0 - v) * c.vol_R * c.load_c);

        if (k != kFullVolume)
            continue;
        const double f8 = S[kPeakFreq + kFullVolume];
        const double peak8 = S[kPeakMag + kFullVolume];
        const double q8 = S[kPeakQ + kFullVolume];
        for (uint32_t i = kN; i-- > 0;) {
            const double t = ToneKnobPosition(i);
            // How much the tone setting lowers the full-volume peak.
            const double g = ZtQuotient(peak8, H(f8, 1.0, t));
            S[kToneGain + i] = g;
            S[kTone2Q + i] = 1.0;
            S[kTone2Gain + i] = 0.0;
            if (t < kToneFitMaxT) {
                const Peak fit =
                    FitTone(P, c, v, t, f8, ZtQuotient(q8, g), ZtQuotient(peak8, g), S[kLowResonance], fs, evaluations);
                // A fit whose peak is not a number (a degenerate circuit)
                // counts as no fit, like one without a positive Q.
                if (fit.Q > 0.0 && std::isfinite(fit.peak)) {
                    S[kTone2Q + i] = fit.Q;
                    S[kTone2Gain + i] = fit.peak;
                }
            }
        }
    }

    for (uint32_t i = 0; i < kN; ++i) {
        if (S[kTone2Q + i] > kTone2QLimit)
            S[kTone2Q + i] = kTone2QLimit;
    }

    // Above the highest tone position with a real fit, carry its Q up.
    for (uint32_t n = kN; n-- > 0;) {
        if (S[kTone2Gain + n] > kTone2GainFloor) {
            for (uint32_t j = n + 1; j < kN; ++j)
                S[kTone2Q + j] = S[kTone2Q + n];
            break;
        }
    }

    const double fullVolumePeak = S[kPeakMag + kFullVolume];
    for (uint32_t k = 0; k < kN; ++k) {
        S[kPeakMag + k] = ZtQuotient(S[kPeakMag + k], fullVolumePeak);
    }
    return true;
}

void ZtHarlixPickupResponse::ComputeElectrical(const HCEPickupElectrical& pickup1, const HCEPickupElectrical& pickup2,
                                               HCECircuit& circuit)
{
    const bool fixedTone = circuit.tone_C < 0.0;
    if (fixedTone)
        circuit.tone_C = -circuit.tone_C;

    fEvaluations = 0;
    double S[kSweepLen];
    if (!RunSweep(pickup1, pickup2, circuit, fSampleRate, S, fEvaluations)) {
        return;  // no inductance: no response to measure; the tables stay
    }

    fTone2Freq = ZtFiniteFloat(S[kLowResonance]);
    fTone2Coef = TuningCoef(S[kLowResonance]);

    SmoothTableDb(&S[kTone2Gain], kSmoothPasses, kSmoothFactor, true);
    SmoothTableDb(&S[kTone2Q], kSmoothPasses, kSmoothFactor, true);

    for (uint32_t i = 0; i < kN; ++i) {
        const uint32_t ti = fixedTone ? 0 : i;
        fLowpassFreq[i] = ZtFiniteFloat(S[kLowpass + i]);
        fLowpassCoef[i] = LowpassCoef(S[kLowpass + i]);
        fTone2Gain[i] = ZtFiniteFloat(S[kTone2Gain + ti]);
        fTone2Q[i] = ZtFiniteFloat(S[kTone2Q + ti]);
        fTone1Gain[i] = ZtFiniteFloat(S[kToneGain + ti]);
        fToneOffGain[i] = ZtFiniteFloat(S[kPeakMag + i]);
        fToneOffQ[i] = ZtFiniteFloat(S[kPeakQ + i]);
        fToneOffFreq[i] = ZtFiniteFloat(S[kPeakFreq + i]);
        fToneOffCoef[i] = TuningCoef(S[kPeakFreq + i]);
    }
}
