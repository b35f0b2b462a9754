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
//
// Speed. The model evaluates the circuit thousands of times per call, so:
// - The mesh matrix is tridiagonal. Its cofactor expansion (Cramer's rule)
//   multiplies many minors by an entry that is exactly zero; such a term is
//   a signed zero whenever the minor is finite, which is certain while
//   every entry lies within kEntryLimit (a product of four such entries
//   stays far below the double range). The reduced solve leaves out exactly
//   those terms and forms every other product and sum as the full expansion
//   does, in the same order, so its values differ from the full
//   expansion's at most in the sign of a zero part, which neither the
//   division (by a non-zero determinant) nor |H| can turn into a different
//   magnitude. Outside that range, or with a zero determinant or no coil
//   capacitance, the full expansion runs.
// - The reference band-pass's coefficients are computed once per tone fit,
//   and the tone fits that walk from the same frequency walk together,
//   sharing each frequency's tone-independent part (impedances, z⁻¹).
// - A walk step only asks whether |H| (or |H| / |R|) is at most a
//   threshold. It is answered from estimates of |H|² and |R|² in plain
//   real arithmetic that follow the exact formulas, without complex
//   divisions, square roots or trigonometry, each with a bound on its
//   distance from the exact evaluation (EstimateResponse,
//   Bandpass::Estimate, Decide). Near a tie, or outside the ranges where
//   the bound is proven, the step evaluates exactly. The estimates run two
//   lanes (fits or frequencies) at a time in SSE2 pairs, each lane with the
//   scalar formula's operations in its order.
// - A bisection step's two neighbours are only compared with the midpoint's
//   value; the same estimate decides the comparison where it proves the
//   order strict, else the neighbour is evaluated exactly.
// - Every value that is stored (peaks, tone gains, Qs) comes from the exact
//   evaluation.

#include "ZtHarlixPickupResponse.h"

#include <cfloat>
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
constexpr uint32_t kMaxFits = kN;

// ---- The full mesh solve --------------------------------------------------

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

// ---- One evaluation, in parts ---------------------------------------------

// Everything of H(f; v, t) that does not depend on the tone position t.
struct Entries {
    double w;
    Complex jw;
    double toneReactance;  // imaginary part of Zt
    Complex Zsh;
    double Zup;
    Complex M00;
    Complex Zc;  // 1 / (jω·C); unused without coil capacitance
};

Entries MakeEntries(const HCEPickupElectrical& p, const HCECircuit& c, double f, double v)
{
    Entries x;
    x.w = kZtTwoPi * std::fabs(f);
    x.jw = Complex(0.0, x.w);
    x.toneReactance = ZtQuotient(-1.0, x.w * c.tone_C);
    const Complex ZL = c.load_r / Complex(1.0, x.w * c.load_r * c.load_c);
    const double Zv = v * c.vol_R;
    x.Zsh = (Zv * ZL) / (Zv + ZL);
    x.Zup = (1.0 - v) * c.vol_R;
    x.M00 = Complex(p.R_magnetic, x.w * p.L);
    x.Zc = Complex(0.0, ZtQuotient(-1.0, x.w * p.C));
    return x;
}

// Entries whose parts all lie within this bound keep every minor of the
// cofactor expansion finite.
constexpr double kEntryLimit = 0x1p200;

bool InEntryRange(const Complex& z)
{
    return std::fabs(z.real()) <= kEntryLimit && std::fabs(z.imag()) <= kEntryLimit;
}

// The two Cramer numerators of H (mesh currents 1 and 2 times det) and the
// determinant, for a circuit with coil capacitance.
struct Mesh {
    Complex n1;
    Complex n2;
    Complex det;
};

// The reduced solve. With the matrix
//   [a b 0 0]
//   [b c d 0]
//   [0 d e g]
//   [0 0 g h]
// the full expansion's surviving terms are, in its order and grouping:
//   E = e·h - g·g (the minor Det2(e, g, g, h), shared by all three);
//   det = a·(c·E - d·(d·h)) - b·(b·E);
//   numerator 1 = -(b·E) and numerator 2 = b·(d·h).
// False, leaving m unset, when an entry lies outside kEntryLimit or the
// determinant is zero: the full expansion then decides.
bool ReducedMesh(const HCEPickupElectrical& p, const Entries& x, const Complex& Zt, Mesh& m)
{
    const Complex a = x.M00;
    const Complex b = -p.R_magnetic;
    const Complex c = p.R_magnetic + p.R_dc + x.Zc;
    const Complex d = -x.Zc;
    const Complex e = x.Zc + Zt;
    const Complex g = -Zt;
    const Complex h = Zt + x.Zup + x.Zsh;
    if (!(InEntryRange(a) && InEntryRange(b) && InEntryRange(c) && InEntryRange(d) && InEntryRange(e) &&
          InEntryRange(g) && InEntryRange(h)))
        return false;
    const Complex E = e * h - g * g;
    const Complex dh = d * h;
    const Complex bE = b * E;
    const Complex det = a * (c * E - d * dh) - b * bE;
    if (det.real() == 0.0 && det.imag() == 0.0)
        return false;
    m.n1 = -bE;
    m.n2 = b * dh;
    m.det = det;
    return true;
}

// H(f; v, t) from the frequency's entries.
Complex Respond(const HCEPickupElectrical& p, const HCECircuit& c, const Entries& x, double t)
{
    const Complex Zt(c.tone_R * t, x.toneReactance);
    if (p.C == 0.0) {
        // No coil capacitance: meshes 1 and 2 are one, and the voltage that
        // would lie across it is that of the hot node, across the tone branch.
        const Complex m[3][3] = {
            {x.M00, -p.R_magnetic, 0.0},
            {-p.R_magnetic, p.R_magnetic + p.R_dc + Zt, -Zt},
            {0.0, -Zt, Zt + x.Zup + x.Zsh},
        };
        const Complex det = Det3(m);
        const Complex i1 = MeshCurrent<3>(m, 1, det);
        const Complex i2 = MeshCurrent<3>(m, 2, det);
        return x.jw * Zt * (i1 - i2);
    }

    Mesh r;
    if (ReducedMesh(p, x, Zt, r)) {
        const Complex i1 = r.n1 / r.det;
        const Complex i2 = r.n2 / r.det;
        return x.jw * x.Zc * (i1 - i2);
    }

    const Complex& Zc = x.Zc;
    const Complex m[4][4] = {
        {x.M00, -p.R_magnetic, 0.0, 0.0},
        {-p.R_magnetic, p.R_magnetic + p.R_dc + Zc, -Zc, 0.0},
        {0.0, -Zc, Zc + Zt, -Zt},
        {0.0, 0.0, -Zt, Zt + x.Zup + x.Zsh},
    };
    const Complex det = Det4(m);
    const Complex i1 = MeshCurrent<4>(m, 1, det);
    const Complex i2 = MeshCurrent<4>(m, 2, det);
    return x.jw * Zc * (i1 - i2);
}

// ---- Walk decisions from squared magnitudes ---------------------------------

// Ranges in which the squared quantities below neither overflow nor lose
// precision to underflow, and the bound on the magnitudes of the entries
// that keeps the products of the estimate far from both.
constexpr double kSquareLow = 0x1p-400;
constexpr double kSquareHigh = 0x1p400;
constexpr double kEstimateEntryLimit = 0x1p100;
constexpr double kMagnitudeLow = 0x1p-200;
constexpr double kConditionLimit = 0x1p60;  // squared: det loses at most 30 bits

// Two lanes of doubles. The estimate runs its lanes in pairs: each lane's
// operations are the scalar formula's, in its order, so each lane rounds
// exactly as the scalar formula would (both builds compute in SSE2 without
// contraction).
typedef double Pair __attribute__((vector_size(16)));
typedef int64_t PairMask __attribute__((vector_size(16)));  // all ones: true

Pair Splat(double x)
{
    return Pair{x, x};
}

Pair Abs(Pair x)
{
    const PairMask magnitude = {INT64_MAX, INT64_MAX};
    return (Pair)((PairMask)x & magnitude);
}

// Lane by lane: a where m is true, else b.
Pair Select(PairMask m, Pair a, Pair b)
{
    return (Pair)(((PairMask)a & m) | ((PairMask)b & ~m));
}

PairMask InSquareRange(Pair x)
{
    return (x >= Splat(kSquareLow)) & (x <= Splat(kSquareHigh));
}

// The estimate's error bound, relative to the magnitudes it is applied to
// (see EstimateResponse); the rounding it stands for is below 2^-46.
constexpr double kKappa = 0x1p-40;

// The tone-independent part of two walk frequencies (lanes 0 and 1) as the
// estimate needs it: the same real operations as MakeEntries except the two
// complex divisions (the load and the shunt), which are formed directly in
// real arithmetic.
struct Reactances {
    Pair w;
    Pair toneReactance;
    Pair zc;  // Zc = (0, zc)
    Pair Zup;
    Pair shRe;  // Zsh, within 2^-43·|Zsh| of MakeEntries' value
    Pair shIm;
    Pair L;       // ω·L
    PairMask ok;  // false where the shunt's estimate is not that close

    // Lane l's frequency in both lanes.
    Reactances Lane(uint32_t l) const
    {
        const PairMask laneOk = {ok[l], ok[l]};
        return Reactances{Splat(w[l]),    Splat(toneReactance[l]), Splat(zc[l]), Splat(Zup[l]),
                          Splat(shRe[l]), Splat(shIm[l]),          Splat(L[l]),  laneOk};
    }
};

// The reactances at the frequencies f[0] and f[1].
inline __attribute__((always_inline)) Reactances MakeReactances(const HCEPickupElectrical& p, const HCECircuit& c,
                                                                const double f[2], double v)
{
    Reactances r;
    r.w = kZtTwoPi * Abs(Pair{f[0], f[1]});
    // -1 / x is ZtQuotient(-1, x) for every x, a zero included.
    r.toneReactance = Splat(-1.0) / (r.w * c.tone_C);
    r.zc = Splat(-1.0) / (r.w * p.C);
    r.Zup = Splat((1.0 - v) * c.vol_R);
    r.L = r.w * p.L;
    // ZL = load_r / (1 + jx) = load_r·(1 - jx) / (1 + x²).
    const Pair x = r.w * c.load_r * c.load_c;
    const Pair inv = Splat(1.0) / (1.0 + x * x);
    const Pair lr = c.load_r * inv;
    const Pair li = -(c.load_r * x) * inv;
    // Zsh = Zv·ZL / (Zv + ZL); the sum must not cancel, or its rounding
    // would not be small relative to it.
    const double Zv = v * c.vol_R;
    const Pair nr = Zv * lr;
    const Pair ni = Zv * li;
    const Pair dr = Zv + lr;
    const Pair di = li;
    const Pair dd = dr * dr + di * di;
    const Pair invd = Splat(1.0) / dd;
    r.shRe = (nr * dr + ni * di) * invd;
    r.shIm = (ni * dr - nr * di) * invd;
    const Pair finite = Splat(DBL_MAX);
    r.ok = (Abs(x) <= Splat(kEstimateEntryLimit)) & (Abs(dr) >= 0.5 * (std::fabs(Zv) + Abs(lr))) & InSquareRange(dd) &
           (Abs(r.shRe) <= finite) & (Abs(r.shIm) <= finite);
    return r;
}

// |H|² estimated in real arithmetic for two lanes, with what bounds its
// distance from the exact evaluation's |H|.
struct Estimate {
    Pair s;       // A², A the estimate of |H|
    Pair b2;      // >= B²: |exact |H| - A| <= kKappa·B
    PairMask ok;  // false: a guard range was left; evaluate exactly
};

// The estimate follows the reduced solve's formulas (E, d·h, det, the two
// numerators) in real arithmetic, and carries for each a magnitude sum M
// (the same formula over the parts' absolute values, the shunt entry h as
// the sum of its terms). Each product and sum of either the exact
// evaluation (whichever way the library rounds its complex products) or the
// estimate rounds by at most a unit or two of the last place of its
// magnitude sum, the shunt entries differ by at most 2^-43 of theirs, so
// both lie within about 2^-47·M of the exact value for the same inputs.
// The exact evaluation then divides (the library's complex division and
// magnitude add a few units of |n|/|det|), takes the difference of the two
// currents (where cancellation hides; the numerators' magnitude sums cover
// it) and the magnitude. With ρ = M(det) / |det| (at most 2^30 here) that
// bounds |exact |H| - A| by kKappa·B, B = |J|·(M(n1) + M(n2)) / |det| +
// A·(ρ + 1), J = ω·|Zc|, with a margin of 2^6 or more. Lanes outside the
// guard ranges (entries within kEstimateEntryLimit, squares within
// kSquareLow..kSquareHigh, magnitude sums from kMagnitudeLow, ρ² up to
// kConditionLimit) are not ok. Each lane takes its frequency from x and
// the real part of its tone impedance, tone_R·t, from ztr.
inline __attribute__((always_inline)) Estimate EstimateResponse(const HCEPickupElectrical& p, const Reactances& x,
                                                                Pair ztr)
{
    const Pair rb = Splat(-p.R_magnetic);  // b
    const Pair cr = Splat(p.R_magnetic + p.R_dc);
    const Pair ar = Splat(p.R_magnetic);  // a = M00
    const Pair kb = Abs(rb);
    const Pair limit = Splat(kEstimateEntryLimit);
    const Pair zti = x.toneReactance;
    const Pair zc = x.zc;
    const Pair ai = x.L;
    const Pair kzc = Abs(zc);
    const Pair Ma = Abs(ar) + Abs(ai);
    const Pair Mc = Abs(cr) + Abs(zc);
    const Pair J = x.w * zc;
    const Pair j2 = J * J;
    const PairMask shared = x.ok & (kb <= limit) & (kzc <= limit) & (Ma <= limit) & (Mc <= limit) & InSquareRange(j2);
    const Pair MhShared = (Abs(zti) + Abs(x.Zup)) + (Abs(x.shRe) + Abs(x.shIm));
    const Pair er = ztr;  // e = Zc + Zt
    const Pair ei = zc + zti;
    const Pair gr = -ztr;  // g = -Zt
    const Pair gi = -zti;
    const Pair hr = (ztr + x.Zup) + x.shRe;  // h = Zt + Zup + Zsh
    const Pair hi = zti + x.shIm;
    const Pair Me = Abs(er) + Abs(ei);
    const Pair Mg = Abs(gr) + Abs(gi);
    const Pair Mh = Abs(ztr) + MhShared;

    // E = e·h - g·g
    const Pair Er = (er * hr - ei * hi) - (gr * gr - gi * gi);
    const Pair Ei = (er * hi + ei * hr) - (gr * gi + gi * gr);
    const Pair ME = Me * Mh + Mg * Mg;
    // d·h with d = -Zc = (0, -zc)
    const Pair dhr = zc * hi;
    const Pair dhi = -(zc * hr);
    const Pair Mdh = kzc * Mh;
    // b·E
    const Pair bEr = rb * Er;
    const Pair bEi = rb * Ei;
    // c·E - d·(d·h)
    const Pair A3r = (cr * Er - zc * Ei) - zc * dhi;
    const Pair A3i = (cr * Ei + zc * Er) + zc * dhr;
    const Pair MA3 = Mc * ME + kzc * Mdh;
    // det = a·A3 - b·(b·E)
    const Pair detr = (ar * A3r - ai * A3i) - rb * bEr;
    const Pair deti = (ar * A3i + ai * A3r) - rb * bEi;
    const Pair Mdet = Ma * MA3 + kb * kb * ME;
    // n1 - n2 = -(b·E) - b·(d·h)
    const Pair Dr = -bEr - rb * dhr;
    const Pair Di = -bEi - rb * dhi;
    const Pair Mn = kb * (ME + Mdh);

    const Pair nd = detr * detr + deti * deti;
    const Pair inv = Splat(1.0) / nd;
    const Pair rho2 = Mdet * Mdet * inv;
    const Pair m2 = j2 * (Mn * Mn * inv);
    Estimate e;
    e.s = j2 * ((Dr * Dr + Di * Di) * inv);
    e.b2 = 2.0 * (m2 + 2.0 * e.s * (rho2 + 1.0));
    e.ok = shared & (Me <= limit) & (Mh <= limit) & InSquareRange(nd) & (Mn >= Splat(kMagnitudeLow)) &
           (Mdet >= Splat(kMagnitudeLow)) & (rho2 <= Splat(kConditionLimit)) & InSquareRange(m2) &
           (e.b2 <= Splat(kSquareHigh));
    return e;
}

enum class Verdict { kAtOrBelow, kAbove, kUnsure };

// Frequencies a peak's walk estimates together (two pairs of lanes).
constexpr uint32_t kLanes = 4;

// A walk's threshold T for two lanes: T², and whether T >= 0.
struct Threshold {
    Pair squared;
    PairMask ok;
};

Threshold MakeThreshold(Pair T)
{
    return Threshold{T * T, T >= Splat(0.0)};
}

// Whether the exact evaluation's q = |H| / R (its last quotient rounded
// once; R = 1 for q = |H| exactly) is at most T, from the estimate (s, b2)
// and r2 ≈ R² with |R - √r2| <= kr·R (kr at most 2^-20). With X = T·√r2,
// q <= T holds when A + kKappa·B <= X·(1 - kr - 2 kKappa), and fails when
// A - kKappa·B > X·(1 + kr + 2 kKappa); in squares (2xy <= x² + y²) the
// tests below imply these with room to spare for the rounding of s, b2 and
// x2 themselves. Anything between is a near tie: kUnsure. Two lanes at
// once; a lane whose estimate is not ok is kUnsure.
inline __attribute__((always_inline)) void Decide(const Estimate& e, Pair r2, Pair kr, const Threshold& T,
                                                  Verdict verdict[2])
{
    const Pair x2 = T.squared * r2;  // X²
    const PairMask valid = e.ok & T.ok & InSquareRange(r2) & (kr <= Splat(0x1p-20)) & (x2 <= Splat(kSquareHigh));
    const PairMask below = valid & (e.s <= x2 * (Splat(1.0 - 16.0 * kKappa) - 8.0 * kr) - Splat(4.0 * kKappa) * e.b2);
    const PairMask above = valid & (e.s > x2 * (Splat(1.0 + 32.0 * kKappa) + 16.0 * kr) + Splat(8.0 * kKappa) * e.b2);
    for (uint32_t l = 0; l < 2; ++l)
        verdict[l] = below[l] != 0 ? Verdict::kAtOrBelow : above[l] != 0 ? Verdict::kAbove : Verdict::kUnsure;
}

// How far the walk's z⁻¹ may lie from the exact one: a rotation by the
// step's angle, restarted from the exact value every kDelayAnchor steps.
// Each rotation adds at most a few units of the last place from its
// product, the rotation's own rounding and the rounding of the frequencies
// and angles the exact value is taken at (together below 20 units, 2^-48),
// so after fewer than kDelayAnchor steps the distance stays below 2^-43.
constexpr uint32_t kDelayAnchor = 16;
constexpr double kDelayError = 0x1p-40;

// The reference band-pass biquad of one tone fit; its coefficients depend
// only on the fit.
class Bandpass {
public:
    Bandpass() : fGr(0.0), fFlat(true) {}
    Bandpass(double fr, double Qr, double Gr, double fs) : fGr(Gr), fFlat(Qr == 0.0)
    {
        if (fFlat)
            return;
        const double u = ZtQuotient(1.0, std::tan(ZtQuotient(kZtPi * fr, fs)));
        const double uQ = ZtQuotient(u, Qr);
        const double n = ZtQuotient(1.0, u * u + uQ + 1.0);
        fA1 = 2.0 * (1.0 - u * u) * n;
        fA2 = (u * u - uQ + 1.0) * n;
        fB0 = uQ * n * Gr;
        fB2 = -(uQ * n * Gr);
    }

    // z⁻¹ at the normalised angle of f; the same for every fit.
    static Complex Delay(double f, double fs)
    {
        const double w = ZtQuotient(static_cast<double>(-kZtMinusTwoPiF) * f, fs);
        return std::polar(1.0, -w);
    }

    bool Flat() const { return fFlat; }

    // Numerator and denominator of R at z⁻¹ = z1 (z2 = z1·z1).
    void Terms(const Complex& z1, const Complex& z2, Complex& num, Complex& den) const
    {
        num = fB0 + fB2 * z2;
        den = 1.0 + fA1 * z1 + fA2 * z2;
    }

    // |R| at z⁻¹ = z1.
    double Magnitude(const Complex& z1, const Complex& z2) const
    {
        if (fFlat)
            return std::fabs(fGr);
        Complex num;
        Complex den;
        Terms(z1, z2, num, den);
        return std::abs(num / den);
    }

    // The coefficients of two fits x and y (lanes 0 and 1) for Estimate.
    struct Lanes {
        Pair a1;
        Pair a2;
        Pair b0;
        Pair b2;
        Pair Mn2;  // (|b0| + |b2|)²
        Pair Md2;  // (1 + |a1| + |a2|)²
        Pair Gr2;
        PairMask flat;
        PairMask inRange;  // both magnitude sums within kEstimateEntryLimit
    };

    static Lanes MakeLanes(const Bandpass& x, const Bandpass& y)
    {
        Lanes b;
        b.a1 = Pair{x.fA1, y.fA1};
        b.a2 = Pair{x.fA2, y.fA2};
        b.b0 = Pair{x.fB0, y.fB0};
        b.b2 = Pair{x.fB2, y.fB2};
        const Pair Mn = Abs(b.b0) + Abs(b.b2);
        const Pair Md = 1.0 + Abs(b.a1) + Abs(b.a2);
        b.Mn2 = Mn * Mn;
        b.Md2 = Md * Md;
        b.Gr2 = Pair{x.fGr * x.fGr, y.fGr * y.fGr};
        b.flat = PairMask{x.fFlat ? -1 : 0, y.fFlat ? -1 : 0};
        b.inRange = (Mn <= Splat(kEstimateEntryLimit)) & (Md <= Splat(kEstimateEntryLimit));
        return b;
    }

    // R² estimated for two lanes from z1a, within kDelayError of the exact
    // z⁻¹ (z1a exact when flat does not matter: R is exactly |Gr| then),
    // and kr with |R - √r2| <= kr·R. The numerator and denominator are
    // formed as Terms forms them; with z1a off by at most ε, z2 is off by at
    // most 3ε, so each lies within 4ε of its magnitude sum (|b0| + |b2|, 1 +
    // |a1| + |a2|) of the exact one, and the library's division and
    // magnitude add a few units of the last place.
    static void Estimate(const Lanes& b, Pair z1r, Pair z1i, Pair& r2, Pair& kr)
    {
        const Pair z2r = z1r * z1r - z1i * z1i;
        const Pair z2i = z1r * z1i + z1i * z1r;
        const Pair nr = b.b0 + b.b2 * z2r;
        const Pair ni = b.b2 * z2i;
        const Pair dr = (1.0 + b.a1 * z1r) + b.a2 * z2r;
        const Pair di = b.a1 * z1i + b.a2 * z2i;
        const Pair nn = nr * nr + ni * ni;
        const Pair dd = dr * dr + di * di;
        const Pair inn = Splat(1.0) / nn;
        const Pair idd = Splat(1.0) / dd;
        // M / |x| <= M² / |x|² since |x| <= M.
        const Pair k = 4.0 * kDelayError * (b.Mn2 * inn + b.Md2 * idd) + kKappa;
        const PairMask inRange = InSquareRange(nn) & InSquareRange(dd) & b.inRange;
        // Out of range: the caller evaluates exactly.
        r2 = Select(b.flat, b.Gr2, nn * idd);
        kr = Select(b.flat, Splat(kKappa), Select(inRange, k, Splat(1.0)));
    }

private:
    double fGr;
    bool fFlat;
    double fA1 = 0.0;
    double fA2 = 0.0;
    double fB0 = 0.0;
    double fB2 = 0.0;
};

// How a bisection neighbour's value x compares with the midpoint's b.
enum class Order { kBelow, kEqual, kAbove, kUnordered };

Order Compare(double x, double b)
{
    if (x < b)
        return Order::kBelow;
    if (b < x)
        return Order::kAbove;
    return x == b ? Order::kEqual : Order::kUnordered;
}

// One walk frequency at one volume position, and its exact entries once an
// evaluation needs them.
struct WalkPoint {
    WalkPoint() = default;
    WalkPoint(double freq, double volume) : f(freq), v(volume) {}

    const Entries& ExactEntries(const HCEPickupElectrical& p, const HCECircuit& c)
    {
        if (!haveExact) {
            exact = MakeEntries(p, c, f, v);
            haveExact = true;
        }
        return exact;
    }

    double f = 0.0;
    double v = 0.0;
    bool haveExact = false;
    Entries exact;
};

// One combined pickup and circuit, counting evaluations.
class Model {
public:
    Model(const HCEPickupElectrical& p, const HCECircuit& c, uint32_t& evaluations)
        : fP(p), fC(c), fEvaluations(evaluations)
    {}

    const HCEPickupElectrical& Pickup() const { return fP; }
    const HCECircuit& Circuit() const { return fC; }

    // |H(f; v, t)|, exactly.
    double Magnitude(double f, double v, double t) const
    {
        ++fEvaluations;
        return Exact(f, MakeEntries(fP, fC, f, v), t);
    }

    // q(f) = |H(f; v, t)| / R(f), R from the band-pass bp (none: q = |H|),
    // exactly.
    double Quotient(double f, double v, double t, const Bandpass* bp, double fs) const
    {
        const double h = Magnitude(f, v, t);
        if (bp == nullptr)
            return h;
        const Complex z1 = Bandpass::Delay(f, fs);
        return ZtQuotient(h, bp->Magnitude(z1, z1 * z1));
    }

    // How q at a bisection's two neighbours f[0] and f[1] compares with the
    // exact value b at its midpoint: from the estimate where it proves the
    // order strict (Decide's margins make a verdict against b > 0 strict),
    // else from the exact q. Two evaluations.
    void CompareNeighbours(const double f[2], double v, double t, const Bandpass* bp, double fs, double b,
                           Order order[2]) const
    {
        Verdict verdict[2] = {Verdict::kUnsure, Verdict::kUnsure};
        if (fP.C != 0.0) {
            const Estimate e = EstimateResponse(fP, MakeReactances(fP, fC, f, v), Splat(fC.tone_R * t));
            Pair r2 = Splat(1.0);
            Pair kr = Splat(0.0);
            if (bp != nullptr) {
                const Complex z0 = Bandpass::Delay(f[0], fs);
                const Complex z1 = Bandpass::Delay(f[1], fs);
                Bandpass::Estimate(Bandpass::MakeLanes(*bp, *bp), Pair{z0.real(), z1.real()},
                                   Pair{z0.imag(), z1.imag()}, r2, kr);
            }
            Decide(e, r2, kr, Threshold{Splat(b * b), Splat(b) > Splat(0.0)}, verdict);
        }
        for (uint32_t l = 0; l < 2; ++l) {
            if (f[l] != 0.0 && verdict[l] != Verdict::kUnsure) {
                ++fEvaluations;
                order[l] = verdict[l] == Verdict::kAtOrBelow ? Order::kBelow : Order::kAbove;
            } else {
                order[l] = Compare(Quotient(f[l], v, t, bp, fs), b);
            }
        }
    }

    // Whether q(f) <= T at the walk point pt, q = |H(f; v, t)| / R, R from
    // the band-pass (none: q = |H|), given the estimate's verdict at the
    // point (see Decide). One evaluation.
    bool AtOrBelow(WalkPoint& pt, double t, const Bandpass* bp, Verdict verdict, double T, double fs) const
    {
        ++fEvaluations;
        if (pt.f != 0.0 && fP.C != 0.0 && verdict != Verdict::kUnsure)
            return verdict == Verdict::kAtOrBelow;
        const double h = Exact(pt.f, pt.ExactEntries(fP, fC), t);
        if (bp == nullptr)
            return h <= T;
        const Complex z1 = Bandpass::Delay(pt.f, fs);
        return ZtQuotient(h, bp->Magnitude(z1, z1 * z1)) <= T;
    }

private:
    double Exact(double f, const Entries& x, double t) const
    {
        if (f == 0.0)
            return 0.0;  // H(0) = 0
        return std::abs(Respond(fP, fC, x, t));
    }

    const HCEPickupElectrical& fP;
    const HCECircuit& fC;
    uint32_t& fEvaluations;
};

// One bisection step's decision from how the neighbours a (below) and c
// (above) compare with the midpoint m's value: true when the search ends (a
// peak, or a step that moves neither bound).
bool BisectStep(Order a, Order c, double m, double& lo, double& hi)
{
    if (a == Order::kBelow && c == Order::kBelow)
        return true;  // a local maximum
    double newLo = lo;
    double newHi = hi;
    if (a == Order::kAbove && c == Order::kBelow)
        newHi = m;  // falling: the peak lies below
    if (a == Order::kBelow && c == Order::kAbove)
        newLo = m;  // rising: the peak lies above
    if (newLo == lo && newHi == hi)
        return true;
    lo = newLo;
    hi = newHi;
    return false;
}

// A tone fit: the ratio's peak by bisection, then the upper half-power
// point by a walk that fits starting at the same frequency share.
struct ToneFit {
    double v;
    double t;
    Bandpass bp;
    ZtHarlixPickupResponse::Peak r;
    bool found;
    double fu;  // upper half-power point
    bool walked;
};

ToneFit MakeFit(double v, double t, double fr, double Qr, double Gr, double fs)
{
    return ToneFit{v, t, Bandpass(fr, Qr, Gr, fs), {0.0, 0.0, 0.0}, false, fs / 2.0, false};
}

void BisectFit(const Model& H, ToneFit& fit, double fL, double fs)
{
    double lo = 0.0;
    double hi = 6.0 * fL;
    for (uint32_t step = 1; hi - lo > kStep && step <= ZtHarlixPickupResponse::kMaxBisectionSteps; ++step) {
        const double m = (lo + hi) / 2.0;
        const double b = H.Quotient(m, fit.v, fit.t, &fit.bp, fs);
        const double neighbours[2] = {m - kStep, m + kStep};
        Order order[2];
        H.CompareNeighbours(neighbours, fit.v, fit.t, &fit.bp, fs, b, order);
        fit.found = true;
        fit.r.f0 = m;
        fit.r.peak = b;
        if (BisectStep(order[0], order[1], m, lo, hi))
            break;
    }
}

// Walks every found fit up from its peak towards half the rate; fits with
// the same start and volume position walk the same frequencies together.
void WalkFits(const Model& H, ToneFit* fits[], uint32_t count, double fs)
{
    const double nyquist = fs / 2.0;
    for (uint32_t first = 0; first < count; ++first) {
        if (!fits[first]->found || fits[first]->walked)
            continue;
        ToneFit* group[kMaxFits];
        uint32_t n = 0;
        bool anyShaped = false;
        for (uint32_t j = first; j < count; ++j) {
            ToneFit& fit = *fits[j];
            if (fit.found && !fit.walked && fit.r.f0 == fits[first]->r.f0 && fit.v == fits[first]->v) {
                fit.walked = true;
                group[n++] = &fit;
                anyShaped = anyShaped || !fit.bp.Flat();
            }
        }
        double threshold[kMaxFits] = {};
        bool open[kMaxFits] = {};
        for (uint32_t j = 0; j < n; ++j) {
            threshold[j] = kHalfPower * group[j]->r.peak;
            open[j] = true;
        }
        // The fits in lane pairs; a lane past the group repeats its last fit.
        constexpr uint32_t kMaxPairs = (kMaxFits + 1) / 2;
        const uint32_t pairs = (n + 1) / 2;
        Pair ztr[kMaxPairs];
        Threshold T[kMaxPairs];
        Bandpass::Lanes bp[kMaxPairs];
        for (uint32_t k = 0; k < pairs; ++k) {
            const uint32_t j0 = 2 * k;
            const uint32_t j1 = 2 * k + 1 < n ? 2 * k + 1 : n - 1;
            ztr[k] = H.Circuit().tone_R * Pair{group[j0]->t, group[j1]->t};
            T[k] = MakeThreshold(Pair{threshold[j0], threshold[j1]});
            bp[k] = Bandpass::MakeLanes(group[j0]->bp, group[j1]->bp);
        }
        uint32_t remaining = n;
        double f = group[0]->r.f0;
        // z⁻¹ by rotation between exact restarts (see kDelayError).
        const Complex rotation = Bandpass::Delay(kStep, fs);
        double z1r = 0.0;
        double z1i = 0.0;
        // Reactances two steps at a time: f + kStep is the next step's f.
        Reactances ahead;
        for (uint32_t step = 0; f < nyquist && step < ZtHarlixPickupResponse::kMaxWalkSteps && remaining > 0; ++step) {
            if (step % 2 == 0) {
                const double two[2] = {f, f + kStep};
                ahead = MakeReactances(H.Pickup(), H.Circuit(), two, group[0]->v);
            }
            const Reactances x = ahead.Lane(step % 2);
            WalkPoint pt(f, group[0]->v);
            if (anyShaped) {
                if (step % kDelayAnchor == 0) {
                    const Complex z1 = Bandpass::Delay(f, fs);
                    z1r = z1.real();
                    z1i = z1.imag();
                } else {
                    const double r = z1r * rotation.real() - z1i * rotation.imag();
                    z1i = z1r * rotation.imag() + z1i * rotation.real();
                    z1r = r;
                }
            }
            Verdict verdict[2 * kMaxPairs];
            for (uint32_t k = 0; k < pairs; ++k) {
                Pair r2;
                Pair kr;
                Bandpass::Estimate(bp[k], Splat(z1r), Splat(z1i), r2, kr);
                Decide(EstimateResponse(H.Pickup(), x, ztr[k]), r2, kr, T[k], &verdict[2 * k]);
            }
            for (uint32_t j = 0; j < n; ++j) {
                if (!open[j])
                    continue;
                if (H.AtOrBelow(pt, group[j]->t, &group[j]->bp, verdict[j], threshold[j], fs)) {
                    group[j]->fu = f;
                    open[j] = false;
                    --remaining;
                }
            }
            f += kStep;
        }
    }
}

void FinishFit(ToneFit& fit)
{
    if (fit.found)
        fit.r.Q = ZtQuotient(fit.r.f0, fit.fu - ZtQuotient(fit.r.f0 * fit.r.f0, fit.fu));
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
    return Respond(p, c, MakeEntries(p, c, f, v), t);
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
    const Model H(p, c, evaluations);
    constexpr double t = 1.0;
    Peak r = {0.0, 0.0, 0.0};

    double lo = 0.0;
    double hi = kPeakSearchTop;
    for (uint32_t step = 1; hi - lo > kStep && step <= kMaxBisectionSteps; ++step) {
        const double m = (lo + hi) / 2.0;
        const double b = H.Magnitude(m, v, t);
        const double neighbours[2] = {m - kStep, m + kStep};
        Order order[2];
        H.CompareNeighbours(neighbours, v, t, nullptr, 0.0, b, order);
        r.f0 = m;
        r.peak = b;
        if (BisectStep(order[0], order[1], m, lo, hi))
            break;
    }

    // Q from the lower half-power point f, taking the band as geometrically
    // symmetric about f0 (upper point f0²/f).
    r.Q = kFallbackQ;
    if (r.f0 > 0.0) {
        const double threshold = kHalfPower * r.peak;
        const Pair ztr = Splat(c.tone_R * t);
        const Threshold T = MakeThreshold(Splat(threshold));
        // The walk's next kLanes frequencies are estimated together; those
        // past the walk's end are never evaluated.
        double f = r.f0;
        bool done = false;
        for (uint32_t step = 0; !done && step < kMaxWalkSteps;) {
            double fl[kLanes];
            double next = f;
            for (uint32_t l = 0; l < kLanes; ++l) {
                next -= kStep;
                fl[l] = next;
            }
            Verdict verdict[kLanes];
            for (uint32_t k = 0; k < kLanes / 2; ++k) {
                const Estimate e = EstimateResponse(p, MakeReactances(p, c, &fl[2 * k], v), ztr);
                Decide(e, Splat(1.0), Splat(0.0), T, &verdict[2 * k]);
            }
            for (uint32_t l = 0; l < kLanes && step < kMaxWalkSteps; ++l, ++step) {
                f -= kStep;
                WalkPoint pt(fl[l], v);
                if (H.AtOrBelow(pt, t, nullptr, verdict[l], threshold, 0.0)) {
                    r.Q = f != 0.0 ? ZtQuotient(r.f0, (r.f0 / f) * r.f0 - f) : kFallbackQ;
                    done = true;
                    break;
                }
                if (f <= 0.0) {
                    done = true;
                    break;
                }
            }
        }
    }
    return r;
}

double ZtHarlixPickupResponse::ReferenceBandpassMagnitude(double fr, double Qr, double Gr, double f, double fs)
{
    const Bandpass bp(fr, Qr, Gr, fs);
    if (bp.Flat())
        return std::fabs(Gr);
    const Complex z1 = Bandpass::Delay(f, fs);
    return bp.Magnitude(z1, z1 * z1);
}

ZtHarlixPickupResponse::Peak ZtHarlixPickupResponse::FitTone(const HCEPickupElectrical& p, const HCECircuit& c,
                                                             double v, double t, double fr, double Qr, double Gr,
                                                             double fL, double fs, uint32_t& evaluations)
{
    const Model H(p, c, evaluations);
    ToneFit fit = MakeFit(v, t, fr, Qr, Gr, fs);
    BisectFit(H, fit, fL, fs);
    ToneFit* fits[1] = {&fit};
    WalkFits(H, fits, 1, fs);
    FinishFit(fit);
    return fit.r;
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

    const Model H(P, c, evaluations);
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
        // The fits first find their peaks, then walk together.
        ToneFit fit[kMaxFits] = {};
        ToneFit* fits[kMaxFits];
        uint32_t index[kMaxFits];
        uint32_t count = 0;
        for (uint32_t i = kN; i-- > 0;) {
            const double t = ToneKnobPosition(i);
            // How much the tone setting lowers the full-volume peak.
            const double g = ZtQuotient(peak8, H.Magnitude(f8, 1.0, t));
            S[kToneGain + i] = g;
            S[kTone2Q + i] = 1.0;
            S[kTone2Gain + i] = 0.0;
            if (t < kToneFitMaxT) {
                fit[count] = MakeFit(v, t, f8, ZtQuotient(q8, g), ZtQuotient(peak8, g), fs);
                BisectFit(H, fit[count], S[kLowResonance], fs);
                fits[count] = &fit[count];
                index[count] = i;
                ++count;
            }
        }
        WalkFits(H, fits, count, fs);
        for (uint32_t j = 0; j < count; ++j) {
            FinishFit(fit[j]);
            // A fit whose peak is not a number (a degenerate circuit)
            // counts as no fit, like one without a positive Q.
            if (fit[j].r.Q > 0.0 && std::isfinite(fit[j].r.peak)) {
                S[kTone2Q + index[j]] = fit[j].r.Q;
                S[kTone2Gain + index[j]] = fit[j].r.peak;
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
