// Filter design shared by the DSP blocks (both builds).
//
// Each formula is evaluated left to right in double, with float inputs
// widened and each stored coefficient rounded to float where it is
// assigned; divisions whose divisor the inputs can make zero go through
// ZtQuotient, so Q = 0 or a frequency of 0 gives IEEE infinities and NaN,
// which the section rounding then turns into the neutral section.

#include "ZtFilterDesign.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "ZtFloatMath.h"

namespace {

// Rounds the coefficients of one section to float and remembers whether any
// of them was not a finite float (NaN, infinity or beyond the float range).
class SectionRounder {
public:
    float operator()(double x)
    {
        if (!(std::fabs(x) <= static_cast<double>(FLT_MAX))) {
            fFinite = false;
            return 0.0f;
        }
        return static_cast<float>(x);
    }

    bool AllFinite() const { return fFinite; }

private:
    bool fFinite = true;
};

// 10^(dB / 20) in double.
double DbToLinear(double dB)
{
    return std::pow(10.0, dB / 20.0);
}

// exp(-6.2831855 × freq / fs): the pole of a one-pole section at freq.
double OnePole(float freq, float fs)
{
    return std::exp(ZtQuotient(static_cast<double>(kZtMinusTwoPiF) * freq, fs));
}

// tan(pi × freq / fs): the bilinear prewarp of a corner frequency.
double Prewarp(double pi, float freq, float fs)
{
    return std::tan(ZtQuotient(pi * freq, fs));
}

// Peaking band: K/Q sets the bandwidth; the cut is the exact inverse of
// the boost of the same size.
void DesignPeaking(SectionRounder& r, ZtBiquad& s, double K, double q, float gainDb, double A, double V)
{
    const double KQ = ZtQuotient(K, q);
    if (gainDb >= 0.0f) {
        const double n = ZtQuotient(1.0, 1.0 + KQ + K * K);
        s.a1 = r((2.0 * K * K - 2.0) * n);
        s.a2 = r((1.0 - KQ + K * K) * n);
        s.b0 = r(1.0 + V * KQ * n);
        s.b1 = s.a1;
        s.b2 = r(s.a2 - V * KQ * n);
    } else {
        const double AKQ = ZtQuotient(A * K, q);
        const double n = ZtQuotient(1.0, 1.0 + AKQ + K * K);
        s.a1 = r((2.0 * K * K - 2.0) * n);
        s.a2 = r((1.0 - AKQ + K * K) * n);
        s.b0 = r(1.0 - V * KQ * n);
        s.b1 = s.a1;
        s.b2 = r(s.a2 + V * KQ * n);
    }
}

// First-order high shelf: gain 1 at DC, 10^(gain/20) at half the rate.
void DesignHighShelf(SectionRounder& r, ZtBiquad& s, double p, float gainDb, double V)
{
    const double m = (1.0 + p) / 2.0;
    if (gainDb >= 0.0f) {
        s.a1 = r(-p);
        s.b0 = r(1.0 + V * m);
        s.b1 = r(-p - V * m);
    } else {
        const double g = 1.0 + V * m;
        s.a1 = r(ZtQuotient(-(p + V * m), g));
        s.b0 = r(ZtQuotient(1.0, g));
        s.b1 = r(ZtQuotient(-p, g));
    }
    s.a2 = 0.0f;
    s.b2 = 0.0f;
}

// First-order low shelf: gain 10^(gain/20) at DC.
void DesignLowShelf(SectionRounder& r, ZtBiquad& s, double p, float gainDb, double A, double V)
{
    if (gainDb >= 0.0f) {
        s.a1 = r(-p);
        s.b0 = r(1.0 + V * (1.0 - p));
        s.b1 = r(-p);
    } else {
        const double d = ZtQuotient(1.0, A - p * V);
        s.a1 = r(-p * d);
        s.b0 = r(1.0 + V * (p - 1.0) * d);
        s.b1 = r(-p * d);
    }
    s.a2 = 0.0f;
    s.b2 = 0.0f;
}

// Feedback terms of the second-order high- and low-pass bands, with
// u = 1 / tan(π × freq / fs).
void DesignSecondOrderPoles(SectionRounder& r, ZtBiquad& s, double u, double q)
{
    const double uQ = ZtQuotient(u, q);
    const double n = ZtQuotient(1.0, 1.0 + uQ + u * u);
    s.a1 = r(2.0 * (1.0 - u * u) * n);
    s.a2 = r((1.0 - uQ + u * u) * n);
}

}  // namespace

float DecibelsToGain(float dB)
{
    return ZtFiniteFloat(DbToLinear(dB));
}

float TimeConstantCoef(float seconds, float fs)
{
    return ZtFiniteFloat(std::exp(ZtQuotient(-1.0, static_cast<double>(seconds) * fs)));
}

float OnePoleCoef(float freq, float fs)
{
    return ZtFiniteFloat(OnePole(freq, fs));
}

ZtBiquad DesignEqBand(int type, float freq, float Q, float gainDb, float mix, float fs)
{
    if (type < kZtEqPeaking || type > kZtEqLowPass) {
        return kZtUnitBiquad;  // off: the blend of a wire with a wire
    }

    // The stored Q is the caller's; the high- and low-pass bands are
    // designed with 0.707.
    const double q =
        (type == kZtEqHighPass || type == kZtEqLowPass) ? static_cast<double>(kZtEqFilterQ) : static_cast<double>(Q);
    // A >= 1 for boost and cut alike.
    const double A = DbToLinear(std::fabs(static_cast<double>(gainDb)));
    const double V = A - 1.0;

    SectionRounder r;
    ZtBiquad s = kZtUnitBiquad;
    switch (type) {
    case kZtEqPeaking:
        DesignPeaking(r, s, Prewarp(kZtPiF, freq, fs), q, gainDb, A, V);
        break;
    case kZtEqHighShelf:
        DesignHighShelf(r, s, OnePole(freq, fs), gainDb, V);
        break;
    case kZtEqLowShelf:
        DesignLowShelf(r, s, OnePole(freq, fs), gainDb, A, V);
        break;
    case kZtEqHighPass:
        DesignSecondOrderPoles(r, s, ZtQuotient(1.0, Prewarp(kZtPiF, freq, fs)), q);
        s.b0 = 1.0f;
        s.b1 = -2.0f;
        s.b2 = 1.0f;
        break;
    case kZtEqLowPass:
        DesignSecondOrderPoles(r, s, ZtQuotient(1.0, Prewarp(kZtPiF, freq, fs)), q);
        s.b0 = r(1.0 + s.a1 + s.a2);  // unity gain at DC
        s.b1 = 0.0f;
        s.b2 = 0.0f;
        break;
    }

    // Blend the numerator with the denominator (a0 = 1): mix 0 is flat.
    const double m = mix;
    s.b0 = r(m * s.b0 + (1.0 - m));
    s.b1 = r(m * s.b1 - (m - 1.0) * s.a1);
    s.b2 = r(m * s.b2 - (m - 1.0) * s.a2);

    return r.AllFinite() ? s : kZtUnitBiquad;
}

ZtResonantSection DesignResonantSection(float freq, float Q, float gainDb, float fs, double pi)
{
    const double K = Prewarp(pi, freq, fs);
    const double KQ = ZtQuotient(K, Q);
    const double n = ZtQuotient(1.0, 1.0 + KQ + K * K);
    const double G = DbToLinear(gainDb);

    SectionRounder r;
    ZtResonantSection s;
    s.c[0] = r(2.0 * (1.0 - K * K) * n);
    s.c[1] = r((KQ - 1.0 - K * K) * n);
    s.c[2] = r(G * KQ * n);
    s.c[3] = 0.0f;
    s.c[4] = r(-G * KQ * n);
    if (!r.AllFinite()) {
        s = ZtResonantSection{{0.0f, 0.0f, 0.0f, 0.0f, 0.0f}};
    }
    return s;
}

ZtBodyShelving DesignBodyShelving(float trebleFreq, float rolloffFreq, float trebleMix, float fs)
{
    const float pt = OnePoleCoef(trebleFreq, fs);
    const float pr = OnePoleCoef(rolloffFreq, fs);
    ZtBodyShelving s;
    s.minusTreblePole = -pt;
    s.trebleMix = trebleMix;
    s.minusRolloffPole = -pr;
    s.oneMinusRolloffPole = ZtFiniteFloat(1.0 - static_cast<double>(pr));
    return s;
}

ZtBiquad DesignLoCutSection(float freq, float fs)
{
    const double K = Prewarp(kZtPiF, freq, fs);
    const double damping = kZtLoCutDamping;
    const double d = 1.0 + damping * K + K * K;

    SectionRounder r;
    ZtBiquad s;
    s.a1 = r(ZtQuotient(2.0 * K * K - 2.0, d));
    s.a2 = r(ZtQuotient(1.0 - damping * K + K * K, d));
    s.b0 = 1.0f;
    s.b1 = -2.0f;
    s.b2 = 1.0f;
    if (!r.AllFinite()) {
        s.a1 = 0.0f;
        s.a2 = 0.0f;
    }
    return s;
}

void DesignPickFilter(const ZtPickFilterDesign& params, float rate, float out[5])
{
    // (freq / rate) doubled, times π.
    const double w = ZtQuotient(params.freq, rate) * 2.0 * static_cast<double>(kZtPiF);

    SectionRounder r;
    ZtBiquad s = kZtUnitBiquad;
    switch (params.type) {
    case kZtPickHighOnePole:
    case kZtPickLowOnePole: {
        const double p = std::exp(-w);
        s.a1 = r(params.type == kZtPickHighOnePole ? p : -p);
        s.b0 = r(1.0 - p);
        break;
    }
    case kZtPickLowPass:
    case kZtPickHighPass: {
        const double K = std::tan(w / 2.0);
        const double KQ = ZtQuotient(K, params.Q);
        const double n = ZtQuotient(1.0, 1.0 + KQ + K * K);
        s.a1 = r(-2.0 * (1.0 - K * K) * n);
        s.a2 = r((1.0 - KQ + K * K) * n);
        if (params.type == kZtPickLowPass) {
            s.b0 = r(K * K * n);
            s.b1 = r(2.0 * K * K * n);
            s.b2 = r(K * K * n);
        } else {
            s.b0 = r(n);
            s.b1 = r(-2.0 * n);
            s.b2 = r(n);
        }
        break;
    }
    default:
        break;
    }
    if (!r.AllFinite()) {
        s = kZtUnitBiquad;
    }
    out[0] = s.a1;
    out[1] = s.a2;
    out[2] = s.b0;
    out[3] = s.b1;
    out[4] = s.b2;
}

void SortPoles(float* values, unsigned n, bool descending, bool byMagnitude)
{
    if (n < 2) {
        return;
    }
    for (unsigned pass = 0; pass < n - 1; ++pass) {
        for (unsigned j = 0; j + 1 < n - pass; ++j) {
            const float key = byMagnitude ? std::fabs(values[j]) : values[j];
            const float next = byMagnitude ? std::fabs(values[j + 1]) : values[j + 1];
            const bool swap = descending ? key <= next : next < key;
            if (swap) {
                std::swap(values[j], values[j + 1]);
            }
        }
    }
}

void SmoothTableDb(double table[9], int passes, float factor, bool inDb)
{
    constexpr int kLast = 8;
    for (int pass = 0; pass < passes; ++pass) {
        double smoothed[kLast + 1];
        for (int i = 0; i <= kLast; ++i) {
            double sum = 0.0;
            double weights = 0.0;
            for (int k = -2; k <= 2; ++k) {
                int index = i + k;
                index = index < 0 ? 0 : (index > kLast ? kLast : index);
                const double weight = 1.0 / (std::abs(k) + 1);
                double v = table[index];
                if (inDb) {
                    v = v > 0.0 ? 20.0 * std::log10(v) : 1e-9;
                }
                sum += weight * v;
                weights += weight;
            }
            smoothed[i] = sum / weights;
        }
        for (int i = 1; i < kLast; ++i) {
            const double target = inDb ? DbToLinear(smoothed[i]) : smoothed[i];
            const double v = table[i] + (target - table[i]) * factor;
            table[i] = std::isnan(v) ? 0.0 : v;
        }
    }
}
