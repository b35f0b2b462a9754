// Filter design: every designed section is checked through its frequency
// response H(e^jw), evaluated here in double, against the analogue
// prototype the design stands for (the bilinear transform with prewarping
// maps the prototype's response at Ω = tan(w/2) / tan(w0/2) exactly onto
// w), against its plateau gains and against stability over a grid of
// frequencies and Q values; then the neutral results for Q = 0 and
// frequency 0, the pole sort and the table smoothing (host only).

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "ZtFilterDesign.h"

namespace {

using Complex = std::complex<double>;

constexpr double kPi = 3.14159265358979323846;
constexpr float kFs = 39062.5f;

// A section in double: 1 + a1·z⁻¹ + a2·z⁻² below, b0 + b1·z⁻¹ + b2·z⁻² above.
struct Section {
    double a1, a2, b0, b1, b2;
};

Section FromBiquad(const ZtBiquad& s)
{
    return {s.a1, s.a2, s.b0, s.b1, s.b2};
}

// The resonant section stores the negated feedback terms.
Section FromResonance(const ZtResonantSection& r)
{
    return {-r.c[0], -r.c[1], r.c[2], r.c[3], r.c[4]};
}

Complex Denominator(const Section& s, double w)
{
    const Complex z1 = std::polar(1.0, -w);
    return 1.0 + s.a1 * z1 + s.a2 * z1 * z1;
}

Complex Response(const Section& s, double w)
{
    const Complex z1 = std::polar(1.0, -w);
    return (s.b0 + s.b1 * z1 + s.b2 * z1 * z1) / Denominator(s, w);
}

// How far |H(w)| may stray from the ideal design because each coefficient
// is a float: two float roundings of every coefficient, weighed by how
// close the poles come to w.
double Tolerance(const Section& s, double w, double expected)
{
    const double eps = 2.0 * std::ldexp(1.0, -24);
    const double sumA = 1.0 + std::fabs(s.a1) + std::fabs(s.a2);
    const double sumB = std::fabs(s.b0) + std::fabs(s.b1) + std::fabs(s.b2);
    return eps * (sumA + sumB + std::fabs(expected) * sumA) / std::abs(Denominator(s, w)) + 1e-9;
}

// The designs place their corners with the float π (the body's resonances
// with the double π); the oracle uses the same scale, so that it measures
// the coefficients and not the 3e-8 between the two values of π.
double Omega(double freq, double pi = kZtPiF)
{
    return 2.0 * pi * freq / kFs;
}

// Radius of the larger root of z² + a1·z + a2.
double PoleRadius(const Section& s)
{
    const Complex root = std::sqrt(Complex(s.a1 * s.a1 - 4.0 * s.a2, 0.0));
    return std::max(std::abs((-s.a1 + root) / 2.0), std::abs((-s.a1 - root) / 2.0));
}

bool IsFinite(const Section& s)
{
    return std::isfinite(s.a1) && std::isfinite(s.a2) && std::isfinite(s.b0) && std::isfinite(s.b1) &&
           std::isfinite(s.b2);
}

// Analogue prototypes in Ω (corner at Ω = 1).
Complex PeakingPrototype(double omega, double Q, double A)
{
    const Complex s(0.0, omega);
    return (s * s + s * (A / Q) + 1.0) / (s * s + s / Q + 1.0);
}

Complex HighPassPrototype(double omega, double Q)
{
    const Complex s(0.0, omega);
    return s * s / (s * s + s / Q + 1.0);
}

Complex LowPassPrototype(double omega, double Q)
{
    const Complex s(0.0, omega);
    return 1.0 / (s * s + s / Q + 1.0);
}

Complex BandPassPrototype(double omega, double Q, double gain)
{
    const Complex s(0.0, omega);
    return gain * (s / Q) / (s * s + s / Q + 1.0);
}

// Ω of digital frequency w for a design whose corner is freq.
double PrototypeOmega(double w, double freq, double pi = kZtPiF)
{
    return std::tan(w / 2.0) / std::tan(pi * freq / kFs);
}

double DbToLinear(double dB)
{
    return std::pow(10.0, dB / 20.0);
}

const std::vector<double> kGridFreqs = {20, 50, 100, 250, 1000, 4000, 10000, 16000, 19000};
const std::vector<double> kGridQs = {0.1, 0.5, 0.707, 2, 8, 20};
const std::vector<double> kGridGains = {-24, -6, -0.5, 0.5, 6, 24};
// Digital frequencies at which whole responses are compared (0 < w < π).
const std::vector<double> kProbeWs = {0.001, 0.01, 0.05, 0.2, 0.5, 1.0, 1.5, 2.0, 2.5, 3.0, 3.1};

std::string Where(double freq, double Q, double gain)
{
    return "freq " + std::to_string(freq) + " Q " + std::to_string(Q) + " gain " + std::to_string(gain);
}

// ---- Equaliser bands ---------------------------------------------------------

TEST(DesignEqBandTest, PeakingFollowsItsPrototype)
{
    for (double freq : kGridFreqs) {
        for (double Q : kGridQs) {
            for (double gain : kGridGains) {
                const Section s = FromBiquad(DesignEqBand(kZtEqPeaking, float(freq), float(Q), float(gain), 1.0f, kFs));
                const double A = DbToLinear(std::fabs(gain));
                const double w0 = Omega(freq);
                const double peak = DbToLinear(gain);
                // Requested gain at the centre, unity at DC and half the rate.
                EXPECT_NEAR(std::abs(Response(s, w0)), peak, Tolerance(s, w0, peak)) << Where(freq, Q, gain);
                EXPECT_NEAR(std::abs(Response(s, 0.0)), 1.0, Tolerance(s, 0.0, 1.0)) << Where(freq, Q, gain);
                EXPECT_NEAR(std::abs(Response(s, kPi)), 1.0, Tolerance(s, kPi, 1.0)) << Where(freq, Q, gain);
                for (double w : kProbeWs) {
                    Complex expected = PeakingPrototype(PrototypeOmega(w, freq), Q, A);
                    if (gain < 0) {
                        expected = 1.0 / expected;
                    }
                    EXPECT_NEAR(std::abs(Response(s, w)), std::abs(expected), Tolerance(s, w, std::abs(expected)))
                        << Where(freq, Q, gain) << " w " << w;
                }
            }
        }
    }
}

TEST(DesignEqBandTest, CutIsTheInverseOfTheBoost)
{
    for (int type : {kZtEqPeaking, kZtEqHighShelf, kZtEqLowShelf}) {
        for (double freq : {50.0, 400.0, 3000.0, 12000.0}) {
            for (double gain : {0.5, 6.0, 18.0}) {
                const Section boost = FromBiquad(DesignEqBand(type, float(freq), 1.5f, float(gain), 1.0f, kFs));
                const Section cut = FromBiquad(DesignEqBand(type, float(freq), 1.5f, float(-gain), 1.0f, kFs));
                for (double w : kProbeWs) {
                    const double product = std::abs(Response(boost, w) * Response(cut, w));
                    const double hb = std::abs(Response(boost, w));
                    const double hc = std::abs(Response(cut, w));
                    EXPECT_NEAR(product, 1.0, Tolerance(boost, w, hb) * hc + Tolerance(cut, w, hc) * hb)
                        << "type " << type << " " << Where(freq, 1.5, gain) << " w " << w;
                }
            }
        }
    }
}

TEST(DesignEqBandTest, ShelvesReachTheirPlateaus)
{
    for (double freq : {30.0, 200.0, 1500.0, 8000.0, 18000.0}) {
        for (double gain : kGridGains) {
            const double g = DbToLinear(gain);
            const Section high = FromBiquad(DesignEqBand(kZtEqHighShelf, float(freq), 1.0f, float(gain), 1.0f, kFs));
            const Section low = FromBiquad(DesignEqBand(kZtEqLowShelf, float(freq), 1.0f, float(gain), 1.0f, kFs));
            // High shelf: 1 at DC, the gain at half the rate; low shelf: the
            // gain at DC.
            EXPECT_NEAR(std::abs(Response(high, 0.0)), 1.0, Tolerance(high, 0.0, 1.0)) << Where(freq, 1, gain);
            EXPECT_NEAR(std::abs(Response(high, kPi)), g, Tolerance(high, kPi, g)) << Where(freq, 1, gain);
            EXPECT_NEAR(std::abs(Response(low, 0.0)), g, Tolerance(low, 0.0, g)) << Where(freq, 1, gain);
            // First order, no second-order terms.
            EXPECT_EQ(high.a2, 0.0);
            EXPECT_EQ(high.b2, 0.0);
            EXPECT_EQ(low.a2, 0.0);
            EXPECT_EQ(low.b2, 0.0);
            // A shelf moves monotonically from its DC gain to its gain at
            // half the rate.
            for (const Section* s : {&high, &low}) {
                double previous = std::abs(Response(*s, 0.0));
                const double direction = std::abs(Response(*s, kPi)) > previous ? 1.0 : -1.0;
                for (double w = 0.05; w <= kPi; w += 0.05) {
                    const double h = std::abs(Response(*s, w));
                    EXPECT_GE((h - previous) * direction, -1e-6 * h) << Where(freq, 1, gain);
                    previous = h;
                }
            }
        }
    }
}

TEST(DesignEqBandTest, BoostShelvesHaveTheOnePolePole)
{
    // The boosting shelves' pole is exp(-2π·freq/fs), the impulse-invariant
    // image of the analogue corner.
    for (double freq : {30.0, 200.0, 1500.0, 8000.0}) {
        for (int type : {kZtEqHighShelf, kZtEqLowShelf}) {
            const ZtBiquad s = DesignEqBand(type, float(freq), 1.0f, 6.0f, 1.0f, kFs);
            EXPECT_NEAR(-s.a1, std::exp(-Omega(freq)), 2e-7) << type << " " << freq;
        }
    }
}

TEST(DesignEqBandTest, HighAndLowPassUseQ0707)
{
    for (double freq : {500.0, 1000.0, 3000.0, 8000.0}) {
        const Section hp = FromBiquad(DesignEqBand(kZtEqHighPass, float(freq), 3.0f, 0.0f, 1.0f, kFs));
        const Section lp = FromBiquad(DesignEqBand(kZtEqLowPass, float(freq), 3.0f, 0.0f, 1.0f, kFs));
        const double w0 = Omega(freq);
        // The numerator 1, -2, 1 is not normalised: relative to half the rate
        // the corner sits at Q = 0.707 (1/√2 would give 0.70711).
        EXPECT_EQ(hp.b0, 1.0);
        EXPECT_EQ(hp.b1, -2.0);
        EXPECT_EQ(hp.b2, 1.0);
        EXPECT_NEAR(std::abs(Response(hp, w0)) / std::abs(Response(hp, kPi)), 0.707, 1e-5) << freq;
        // The all-pole low-pass: unity at DC, and its prototype without the
        // bilinear zeros at half the rate.
        EXPECT_NEAR(std::abs(Response(lp, 0.0)), 1.0, Tolerance(lp, 0.0, 1.0)) << freq;
        EXPECT_NEAR(std::abs(Response(lp, w0)), 0.707 / std::pow(std::cos(w0 / 2), 2), 1e-5) << freq;
        EXPECT_EQ(lp.b1, 0.0);
        EXPECT_EQ(lp.b2, 0.0);
        for (double w : kProbeWs) {
            if (w > 2.5) {
                continue;  // the ratio below is 0/0 near half the rate
            }
            const double omega = PrototypeOmega(w, freq);
            const double expectedHp = std::abs(HighPassPrototype(omega, 0.707));
            const double expectedLp = std::abs(LowPassPrototype(omega, 0.707)) / std::pow(std::cos(w / 2), 2);
            const double nyquist = std::abs(Response(hp, kPi));
            EXPECT_NEAR(std::abs(Response(hp, w)) / nyquist, expectedHp,
                        Tolerance(hp, w, expectedHp * nyquist) / nyquist)
                << freq << " w " << w;
            EXPECT_NEAR(std::abs(Response(lp, w)), expectedLp, Tolerance(lp, w, expectedLp)) << freq << " w " << w;
        }
        // The given Q plays no part.
        for (float Q : {0.0f, 0.3f, 0.707f, 20.0f}) {
            for (int type : {kZtEqHighPass, kZtEqLowPass}) {
                const ZtBiquad a = DesignEqBand(type, float(freq), Q, 0.0f, 1.0f, kFs);
                const ZtBiquad b = DesignEqBand(type, float(freq), 3.0f, 0.0f, 1.0f, kFs);
                EXPECT_EQ(a.a1, b.a1);
                EXPECT_EQ(a.a2, b.a2);
                EXPECT_EQ(a.b0, b.b0);
            }
        }
    }
}

TEST(DesignEqBandTest, MixBlendsTheFilterWithAWire)
{
    for (int type = kZtEqPeaking; type <= kZtEqLowPass; ++type) {
        for (double freq : {100.0, 2000.0, 12000.0}) {
            const Section pure = FromBiquad(DesignEqBand(type, float(freq), 2.0f, 9.0f, 1.0f, kFs));
            for (float mix : {0.25f, 0.5f, 0.8f}) {
                const Section mixed = FromBiquad(DesignEqBand(type, float(freq), 2.0f, 9.0f, mix, kFs));
                // The feedback stays the filter's.
                EXPECT_EQ(mixed.a1, pure.a1);
                EXPECT_EQ(mixed.a2, pure.a2);
                for (double w : kProbeWs) {
                    const Complex expected = double(mix) * Response(pure, w) + (1.0 - mix);
                    const double tolerance = Tolerance(pure, w, std::abs(Response(pure, w))) + Tolerance(mixed, w, 1.0);
                    EXPECT_NEAR(std::abs(Response(mixed, w) - expected), 0.0, tolerance)
                        << "type " << type << " freq " << freq << " mix " << mix << " w " << w;
                }
            }
        }
    }
}

TEST(DesignEqBandTest, FlatBandsAreExact)
{
    struct Case {
        int type;
        float gain;
        float mix;
    };
    // Mix 0 of any type, and a peaking band of 0 dB, give b = a exactly.
    const Case flat[] = {{kZtEqPeaking, 0.0f, 1.0f},    {kZtEqPeaking, 0.0f, 0.3f},  {kZtEqPeaking, 12.0f, 0.0f},
                         {kZtEqHighShelf, -9.0f, 0.0f}, {kZtEqLowShelf, 9.0f, 0.0f}, {kZtEqHighPass, 0.0f, 0.0f},
                         {kZtEqLowPass, 0.0f, 0.0f}};
    for (const Case& c : flat) {
        for (double freq : {40.0, 1000.0, 15000.0}) {
            const ZtBiquad s = DesignEqBand(c.type, float(freq), 0.9f, c.gain, c.mix, kFs);
            EXPECT_EQ(s.b0, 1.0f) << c.type << " " << freq;
            EXPECT_EQ(s.b1, s.a1) << c.type << " " << freq;
            EXPECT_EQ(s.b2, s.a2) << c.type << " " << freq;
        }
    }
    // Type 0, and any unknown type, is the straight wire whatever the mix.
    for (int type : {kZtEqOff, 6, -1, 100}) {
        for (float mix : {0.0f, 0.4f, 1.0f, -3.0f, 7.5f, 1e20f, NAN}) {
            const ZtBiquad s = DesignEqBand(type, 500.0f, 1.0f, 6.0f, mix, kFs);
            EXPECT_EQ(s.a1, 0.0f);
            EXPECT_EQ(s.a2, 0.0f);
            EXPECT_EQ(s.b0, 1.0f);
            EXPECT_EQ(s.b1, 0.0f);
            EXPECT_EQ(s.b2, 0.0f);
        }
    }
}

// ---- Resonant sections, low cut, pick filter, shelving ---------------------------

TEST(DesignResonantSectionTest, BandPassPeaksAtTheRequestedGain)
{
    for (double pi : {kZtPi, double(kZtPiF)}) {
        for (double freq : kGridFreqs) {
            for (double Q : kGridQs) {
                for (double gain : {-20.0, 0.0, 6.0}) {
                    const ZtResonantSection r = DesignResonantSection(float(freq), float(Q), float(gain), kFs, pi);
                    const Section s = FromResonance(r);
                    const double G = DbToLinear(gain);
                    // Numerator b0·(1 - z⁻²): zeros at DC and half the rate.
                    EXPECT_EQ(r.c[3], 0.0f);
                    EXPECT_EQ(r.c[4], -r.c[2]);
                    const double w0 = Omega(freq, pi);
                    EXPECT_NEAR(std::abs(Response(s, w0)), G, Tolerance(s, w0, G)) << Where(freq, Q, gain);
                    // Half power at the prewarped band edges of the prototype.
                    const double half = std::sqrt(1.0 + 1.0 / (4 * Q * Q));
                    for (double omega : {half - 1.0 / (2 * Q), half + 1.0 / (2 * Q)}) {
                        const double w = 2.0 * std::atan(omega * std::tan(pi * freq / kFs));
                        EXPECT_NEAR(std::abs(Response(s, w)), G / std::sqrt(2.0), Tolerance(s, w, G))
                            << Where(freq, Q, gain) << " edge " << omega;
                    }
                    for (double w : kProbeWs) {
                        const double expected = std::abs(BandPassPrototype(PrototypeOmega(w, freq, pi), Q, G));
                        EXPECT_NEAR(std::abs(Response(s, w)), expected, Tolerance(s, w, expected))
                            << Where(freq, Q, gain) << " w " << w;
                    }
                }
            }
        }
    }
}

TEST(DesignResonantSectionTest, BodyAndStringToneUseTheirOwnPi)
{
    // The float π is 8.7e-8 larger; at 19 kHz that moves tan far beyond a
    // float step, so the two designs differ.
    const ZtResonantSection body = DesignResonantSection(19000.0f, 2.0f, 0.0f, kFs, kZtPi);
    const ZtResonantSection tone = DesignResonantSection(19000.0f, 2.0f, 0.0f, kFs, kZtPiF);
    bool differ = false;
    for (int i = 0; i < 5; ++i) {
        differ = differ || body.c[i] != tone.c[i];
    }
    EXPECT_TRUE(differ);
    EXPECT_EQ(double(kZtPiF), 3.1415927410125732);
    EXPECT_EQ(double(kZtMinusTwoPiF), -6.2831854820251465);
}

TEST(DesignLoCutSectionTest, HighPassWithItsDamping)
{
    for (double freq : {20.0, 50.0, 120.0, 400.0, 2000.0}) {
        const Section s = FromBiquad(DesignLoCutSection(float(freq), kFs));
        EXPECT_EQ(s.b0, 1.0);
        EXPECT_EQ(s.b1, -2.0);
        EXPECT_EQ(s.b2, 1.0);
        EXPECT_EQ(std::abs(Response(s, 0.0)), 0.0);
        // Q of the section is 1 / 1.4144272 = 0.70700 (√2 would give 0.70711).
        const double nyquist = std::abs(Response(s, kPi));
        EXPECT_NEAR(std::abs(Response(s, Omega(freq))) / nyquist, 1.0 / 1.4144272, 1e-5) << freq;
        for (double w : kProbeWs) {
            const double expected = std::abs(HighPassPrototype(PrototypeOmega(w, freq), 1.0 / 1.4144272));
            EXPECT_NEAR(std::abs(Response(s, w)) / nyquist, expected, Tolerance(s, w, expected * nyquist) / nyquist)
                << freq << " w " << w;
        }
    }
}

TEST(DesignPickFilterTest, SecondOrderSectionsFollowTheirPrototypes)
{
    for (double freq : {200.0, 1000.0, 5000.0, 12000.0}) {
        for (double Q : {0.5, 1.0, 4.0}) {
            float low[5];
            float high[5];
            DesignPickFilter({kZtPickLowPass, float(freq), float(Q)}, kFs, low);
            DesignPickFilter({kZtPickHighPass, float(freq), float(Q)}, kFs, high);
            const Section lp{low[0], low[1], low[2], low[3], low[4]};
            const Section hp{high[0], high[1], high[2], high[3], high[4]};
            EXPECT_NEAR(std::abs(Response(lp, 0.0)), 1.0, Tolerance(lp, 0.0, 1.0));
            EXPECT_NEAR(std::abs(Response(lp, kPi)), 0.0, 1e-6);
            EXPECT_NEAR(std::abs(Response(hp, kPi)), 1.0, Tolerance(hp, kPi, 1.0));
            EXPECT_NEAR(std::abs(Response(hp, 0.0)), 0.0, 1e-6);
            for (double w : kProbeWs) {
                const double omega = PrototypeOmega(w, freq);
                const double el = std::abs(LowPassPrototype(omega, Q));
                const double eh = std::abs(HighPassPrototype(omega, Q));
                EXPECT_NEAR(std::abs(Response(lp, w)), el, Tolerance(lp, w, el)) << Where(freq, Q, 0) << " w " << w;
                EXPECT_NEAR(std::abs(Response(hp, w)), eh, Tolerance(hp, w, eh)) << Where(freq, Q, 0) << " w " << w;
            }
        }
    }
}

TEST(DesignPickFilterTest, OnePoleSections)
{
    for (double freq : {100.0, 1000.0, 6000.0}) {
        float low[5];
        float high[5];
        DesignPickFilter({kZtPickLowOnePole, float(freq), 1.0f}, kFs, low);
        DesignPickFilter({kZtPickHighOnePole, float(freq), 1.0f}, kFs, high);
        const Section lp{low[0], low[1], low[2], low[3], low[4]};
        const Section hp{high[0], high[1], high[2], high[3], high[4]};
        // Low-pass: pole exp(-w0), unity at DC. Type 4: pole at -exp(-w0),
        // unity at half the rate.
        EXPECT_NEAR(-lp.a1, std::exp(-Omega(freq)), 2e-7);
        EXPECT_NEAR(std::abs(Response(lp, 0.0)), 1.0, Tolerance(lp, 0.0, 1.0));
        EXPECT_NEAR(hp.a1, std::exp(-Omega(freq)), 2e-7);
        EXPECT_NEAR(std::abs(Response(hp, kPi)), 1.0, Tolerance(hp, kPi, 1.0));
        for (const float* out : {low, high}) {
            EXPECT_EQ(out[1], 0.0f);
            EXPECT_EQ(out[3], 0.0f);
            EXPECT_EQ(out[4], 0.0f);
        }
    }
    // Unknown types are the straight wire.
    for (int type : {8, -1, 0, 3}) {
        float out[5] = {9, 9, 9, 9, 9};
        DesignPickFilter({type, 5000.0f, 1.0f}, kFs, out);
        EXPECT_EQ(out[0], 0.0f);
        EXPECT_EQ(out[1], 0.0f);
        EXPECT_EQ(out[2], 1.0f);
        EXPECT_EQ(out[3], 0.0f);
        EXPECT_EQ(out[4], 0.0f);
    }
}

TEST(DesignBodyShelvingTest, OnePolePaths)
{
    const ZtBodyShelving s = DesignBodyShelving(7000.0f, 10000.0f, 0.3f, kFs);
    EXPECT_NEAR(s.minusTreblePole, -std::exp(-Omega(7000.0)), 2e-7);
    EXPECT_NEAR(s.minusRolloffPole, -std::exp(-Omega(10000.0)), 2e-7);
    EXPECT_EQ(s.trebleMix, 0.3f);
    // The roll-off low-pass (1 - pr) / (1 - pr·z⁻¹) has unity gain at DC.
    const Section rolloff{s.minusRolloffPole, 0.0, s.oneMinusRolloffPole, 0.0, 0.0};
    EXPECT_NEAR(std::abs(Response(rolloff, 0.0)), 1.0, Tolerance(rolloff, 0.0, 1.0));
    EXPECT_EQ(s.oneMinusRolloffPole, 1.0f + s.minusRolloffPole);
}

TEST(DesignConventionsTest, ScalarCoefficients)
{
    EXPECT_NEAR(DecibelsToGain(-6.0f), 0.5011872336272722, 1e-7);
    EXPECT_NEAR(DecibelsToGain(20.0f), 10.0, 1e-6);
    EXPECT_EQ(DecibelsToGain(0.0f), 1.0f);
    // A time constant τ decays the state to 1/e in τ·fs samples.
    EXPECT_NEAR(std::pow(double(TimeConstantCoef(0.1f, kFs)), 0.1 * kFs), std::exp(-1.0), 1e-4);
    EXPECT_EQ(TimeConstantCoef(0.0f, kFs), 0.0f);  // a time of 0 holds nothing
    EXPECT_NEAR(OnePoleCoef(1000.0f, kFs), std::exp(-Omega(1000.0)), 2e-7);
    EXPECT_EQ(OnePoleCoef(0.0f, kFs), 1.0f);
    // Out of range: no NaN, no infinity.
    EXPECT_EQ(DecibelsToGain(NAN), 0.0f);
    EXPECT_EQ(DecibelsToGain(1e6f), FLT_MAX);
    EXPECT_EQ(TimeConstantCoef(-0.0f, kFs), FLT_MAX);
    EXPECT_EQ(OnePoleCoef(-1e9f, kFs), FLT_MAX);
}

// ---- Stability and degenerate inputs ----------------------------------------------

TEST(FilterDesignStabilityTest, EverySectionOnTheGridIsStable)
{
    for (double freq : kGridFreqs) {
        for (double Q : kGridQs) {
            for (int type = kZtEqPeaking; type <= kZtEqLowPass; ++type) {
                for (double gain : kGridGains) {
                    for (float mix : {0.0f, 0.5f, 1.0f}) {
                        const Section s = FromBiquad(DesignEqBand(type, float(freq), float(Q), float(gain), mix, kFs));
                        EXPECT_LT(PoleRadius(s), 1.0) << "eq type " << type << " " << Where(freq, Q, gain);
                    }
                }
            }
            for (double pi : {kZtPi, double(kZtPiF)}) {
                const Section s = FromResonance(DesignResonantSection(float(freq), float(Q), -6.0f, kFs, pi));
                EXPECT_LT(PoleRadius(s), 1.0) << "resonance " << Where(freq, Q, -6);
            }
            for (int type : {kZtPickHighOnePole, kZtPickLowOnePole, kZtPickLowPass, kZtPickHighPass}) {
                float out[5];
                DesignPickFilter({type, float(freq), float(Q)}, kFs, out);
                const Section s{out[0], out[1], out[2], out[3], out[4]};
                EXPECT_LT(PoleRadius(s), 1.0) << "pick type " << type << " " << Where(freq, Q, 0);
            }
        }
        EXPECT_LT(PoleRadius(FromBiquad(DesignLoCutSection(float(freq), kFs))), 1.0) << "low cut " << freq;
    }
}

TEST(FilterDesignDegenerateTest, QOfZeroAndFrequencyZeroGiveDefinedSections)
{
    struct Inputs {
        float freq;
        float Q;
    };
    const Inputs inputs[] = {{0.0f, 1.0f}, {1000.0f, 0.0f}, {0.0f, 0.0f},
                             {NAN, 1.0f},  {1000.0f, NAN},  {INFINITY, 1.0f}};
    for (const Inputs& in : inputs) {
        const std::string where = "freq " + std::to_string(in.freq) + " Q " + std::to_string(in.Q);
        for (int type = kZtEqOff; type <= kZtEqLowPass; ++type) {
            for (float gain : {-6.0f, 0.0f, 6.0f}) {
                for (float mix : {0.0f, 0.5f, 1.0f}) {
                    const Section s = FromBiquad(DesignEqBand(type, in.freq, in.Q, gain, mix, kFs));
                    EXPECT_TRUE(IsFinite(s)) << "eq type " << type << " " << where;
                }
            }
        }
        const Section r = FromResonance(DesignResonantSection(in.freq, in.Q, 6.0f, kFs, kZtPi));
        EXPECT_TRUE(IsFinite(r)) << "resonance " << where;
        EXPECT_TRUE(IsFinite(FromBiquad(DesignLoCutSection(in.freq, kFs)))) << "low cut " << where;
        for (int type = kZtPickHighOnePole; type <= kZtPickHighPass; ++type) {
            float out[5];
            DesignPickFilter({type, in.freq, in.Q}, kFs, out);
            EXPECT_TRUE(IsFinite({out[0], out[1], out[2], out[3], out[4]})) << "pick type " << type << " " << where;
        }
        const ZtBodyShelving shelving = DesignBodyShelving(in.freq, in.freq, 0.5f, kFs);
        EXPECT_TRUE(std::isfinite(shelving.minusTreblePole) && std::isfinite(shelving.minusRolloffPole) &&
                    std::isfinite(shelving.oneMinusRolloffPole))
            << where;
    }

    // Q = 0: a peaking band is the straight wire, a resonance the silent
    // section, the pick filter's low-pass the straight wire.
    const ZtBiquad peaking = DesignEqBand(kZtEqPeaking, 1000.0f, 0.0f, 6.0f, 1.0f, kFs);
    EXPECT_EQ(peaking.a1, 0.0f);
    EXPECT_EQ(peaking.a2, 0.0f);
    EXPECT_EQ(peaking.b0, 1.0f);
    EXPECT_EQ(peaking.b1, 0.0f);
    EXPECT_EQ(peaking.b2, 0.0f);
    const ZtResonantSection silent = DesignResonantSection(1000.0f, 0.0f, 6.0f, kFs, kZtPi);
    for (float c : silent.c) {
        EXPECT_EQ(c, 0.0f);
    }
    float pick[5];
    DesignPickFilter({kZtPickLowPass, 1000.0f, 0.0f}, kFs, pick);
    EXPECT_EQ(pick[2], 1.0f);
    EXPECT_EQ(pick[0], 0.0f);
    EXPECT_EQ(pick[1], 0.0f);

    // Frequency 0 where the formulas stay finite: a peaking band and the
    // low cut become a double pole on a double zero at DC (flat).
    const ZtBiquad still = DesignEqBand(kZtEqPeaking, 0.0f, 1.0f, 6.0f, 1.0f, kFs);
    EXPECT_EQ(still.a1, -2.0f);
    EXPECT_EQ(still.a2, 1.0f);
    EXPECT_EQ(still.b0, 1.0f);
    EXPECT_EQ(still.b1, -2.0f);
    EXPECT_EQ(still.b2, 1.0f);
    const ZtBiquad loCut = DesignLoCutSection(0.0f, kFs);
    EXPECT_EQ(loCut.a1, -2.0f);
    EXPECT_EQ(loCut.a2, 1.0f);
    // The high-pass band at 0 Hz has no finite design: the straight wire.
    const ZtBiquad highPass = DesignEqBand(kZtEqHighPass, 0.0f, 1.0f, 0.0f, 1.0f, kFs);
    EXPECT_EQ(highPass.a1, 0.0f);
    EXPECT_EQ(highPass.b0, 1.0f);
    EXPECT_EQ(highPass.b1, 0.0f);
}

// ---- Pole sort -------------------------------------------------------------------

TEST(SortPolesTest, Orders)
{
    struct Case {
        std::vector<float> in;
        bool descending;
        bool byMagnitude;
        std::vector<float> out;
    };
    const Case cases[] = {
        {{0.2f, -0.5f, 0.3f}, true, true, {-0.5f, 0.3f, 0.2f}},
        {{0.2f, -0.5f, 0.3f}, true, false, {0.3f, 0.2f, -0.5f}},
        {{0.2f, -0.5f, 0.3f}, false, true, {0.2f, 0.3f, -0.5f}},
        {{0.2f, -0.5f, 0.3f}, false, false, {-0.5f, 0.2f, 0.3f}},
        {{0.1f, 0.4f, -0.9f, 0.25f}, true, true, {-0.9f, 0.4f, 0.25f, 0.1f}},
        // Descending swaps equal keys at every comparison: one pass swaps
        // a pair once, two passes swap it back.
        {{0.5f, -0.5f}, true, true, {-0.5f, 0.5f}},
        {{0.5f, -0.5f, 0.1f}, true, true, {0.5f, -0.5f, 0.1f}},
        {{0.3f, 0.3f, 0.3f}, true, false, {0.3f, 0.3f, 0.3f}},
        // Ascending keeps equal keys in place.
        {{0.5f, -0.5f}, false, true, {0.5f, -0.5f}},
        // Fewer than two values: nothing happens.
        {{-0.7f}, true, true, {-0.7f}},
    };
    for (const Case& c : cases) {
        std::vector<float> values = c.in;
        SortPoles(values.data(), unsigned(values.size()), c.descending, c.byMagnitude);
        EXPECT_EQ(values, c.out) << "descending " << c.descending << " byMagnitude " << c.byMagnitude;
    }
    // The swaps of equal keys are visible in the signs.
    float pair[2] = {0.5f, -0.5f};
    SortPoles(pair, 2, true, true);
    EXPECT_TRUE(std::signbit(pair[0]));
    SortPoles(nullptr, 0, true, true);
}

// ---- Table smoothing -------------------------------------------------------------

using Table = std::array<double, 9>;

void ExpectTableNear(const Table& actual, const Table& expected, double relative)
{
    for (size_t i = 0; i < actual.size(); ++i) {
        EXPECT_NEAR(actual[i], expected[i], relative * std::fabs(expected[i]) + 1e-300) << "entry " << i;
    }
}

TEST(SmoothTableDbTest, OnePassByHand)
{
    // All 1 (0 dB) but entry 4 and entry 0 at 10 (20 dB). Weighted means in
    // dB, weights 1/3, 1/2, 1, 1/2, 1/3 over 8/3, of the table as it stood:
    //   entry 1: indices 0, 0, 1, 2, 3 -> 20·(1/3 + 1/2) / (8/3) = 6.25 dB
    //   entry 2: 20·(1/3) + 20·(1/3) -> 5 dB;  entry 3: 20·(1/2) -> 3.75 dB
    //   entry 4: 20 -> 7.5 dB;  entry 5: 3.75 dB;  entry 6: 2.5 dB
    // and each inner entry moves half way (factor 0.5) to its mean.
    Table table = {10, 1, 1, 1, 10, 1, 1, 1, 1};
    SmoothTableDb(table.data(), 1, 0.5f, true);
    auto moved = [](double from, double dB) { return from + (std::pow(10.0, dB / 20) - from) * 0.5; };
    const Table expected = {
        10, moved(1, 6.25), moved(1, 5.0), moved(1, 3.75), moved(10, 7.5), moved(1, 3.75), moved(1, 2.5), moved(1, 0.0),
        1};
    ExpectTableNear(table, expected, 1e-12);

    // The same table averaged linearly.
    Table linear = {10, 1, 1, 1, 10, 1, 1, 1, 1};
    SmoothTableDb(linear.data(), 1, 0.5f, false);
    auto toward = [](double from, double mean) { return from + (mean - from) * 0.5; };
    const double w = 8.0 / 3.0;
    const Table expectedLinear = {10,
                                  toward(1, (10.0 / 3 + 10.0 / 2 + 1 + 0.5 + 1.0 / 3) / w),
                                  toward(1, (10.0 / 3 + 0.5 + 1 + 0.5 + 10.0 / 3) / w),
                                  toward(1, (1.0 / 3 + 0.5 + 1 + 10.0 / 2 + 1.0 / 3) / w),
                                  toward(10, (1.0 / 3 + 0.5 + 10 + 0.5 + 1.0 / 3) / w),
                                  toward(1, (1.0 / 3 + 10.0 / 2 + 1 + 0.5 + 1.0 / 3) / w),
                                  toward(1, (10.0 / 3 + 0.5 + 1 + 0.5 + 1.0 / 3) / w),
                                  1,
                                  1};
    ExpectTableNear(linear, expectedLinear, 1e-12);
}

TEST(SmoothTableDbTest, EndsStayAndFlatTablesStayFlat)
{
    for (bool inDb : {true, false}) {
        Table ramp = {0.5, 2, 3, 0.1, 7, 4, 1, 9, 0.25};
        SmoothTableDb(ramp.data(), 5, 0.4f, inDb);
        EXPECT_EQ(ramp[0], 0.5);
        EXPECT_EQ(ramp[8], 0.25);

        Table flat;
        flat.fill(3.7);
        SmoothTableDb(flat.data(), 25, 0.4f, inDb);
        Table expected;
        expected.fill(3.7);
        ExpectTableNear(flat, expected, 1e-12);
    }
    Table untouched = {0.5, 2, 3, 0.1, 7, 4, 1, 9, 0.25};
    const Table before = untouched;
    SmoothTableDb(untouched.data(), 0, 0.4f, true);
    EXPECT_EQ(untouched, before);
}

TEST(SmoothTableDbTest, ZeroEntersLikeZeroDecibels)
{
    // In dB an entry <= 0 counts as 1e-9 dB, about an entry of 1.0, in its
    // neighbours' means (not as -infinity, and not like a small value).
    Table withZero = {2, 3, 0.5, 4, 0, 6, 1.5, 2, 8};
    Table withOne = withZero;
    withOne[4] = 1.0;
    Table withSmall = withZero;
    withSmall[4] = 1e-3;
    SmoothTableDb(withZero.data(), 1, 0.4f, true);
    SmoothTableDb(withOne.data(), 1, 0.4f, true);
    SmoothTableDb(withSmall.data(), 1, 0.4f, true);
    for (int i = 1; i < 8; ++i) {
        if (i == 4) {
            continue;  // the entry itself moves from its own value
        }
        if (i < 2 || i > 6) {
            EXPECT_EQ(withZero[i], withOne[i]);  // beyond the reach of entry 4
            continue;
        }
        EXPECT_NEAR(withZero[i], withOne[i], 1e-9 * withOne[i]) << i;
        EXPECT_GT(std::fabs(withSmall[i] - withOne[i]), 1e-3) << i;
        EXPECT_TRUE(std::isfinite(withZero[i]));
    }
    // The zero entry itself moves toward its neighbours' level.
    EXPECT_GT(withZero[4], 0.0);
    Table negative = {1, -2, -3, -1, -5, -1, -2, -3, 1};
    SmoothTableDb(negative.data(), 5, 0.4f, true);
    for (double v : negative) {
        EXPECT_TRUE(std::isfinite(v));
    }
}

}  // namespace
