// Corner interpolation of a body's measured parameter sets (user mode,
// inside the editor's JVM). Blend factors and weights are double
// expressions rounded once to float (the engine's precision rule,
// ZtFloatMath.h).
#include "HCECornerSet.h"

#include <memory>

#include "ZtFloatMath.h"

namespace {

float Clamp01(float v)
{
    // A NaN fails both comparisons and is returned unchanged.
    if (v < 0.0f)
        return 0.0f;
    if (v > 1.0f)
        return 1.0f;
    return v;
}

// CornerWeight before its one rounding.
double CornerWeightWide(int32_t mode, int corner, double a, double b)
{
    // Modes 3 and 4 read only the larger and the smaller coordinate, and modes 1 and 2 only their
    // sum, so swapping a and b never changes a weight.
    const double hi = a >= b ? a : b;
    const double lo = a >= b ? b : a;
    switch (mode) {
    case 1: {
        const double r = (a + b) / 2.0;
        if (corner == kCornerBB)
            return 1.0 - r;
        if (corner == kCornerNN)
            return r;
        return 0.0;
    }
    case 2: {
        // For a=0.3 and b=0.4, s is 0.7, so bb weighs 0.3 and mm weighs 0.7. For a=0.8 and b=0.5,
        // s is 1.3, so mm weighs 0.7 and nn weighs 0.3.
        const double s = a + b;
        if (s < 1.0) {
            if (corner == kCornerBB)
                return 1.0 - s;
            if (corner == kCornerMM)
                return s;
        } else {
            if (corner == kCornerMM)
                return 1.0 - (s - 1.0);
            if (corner == kCornerNN)
                return s - 1.0;
        }
        return 0.0;
    }
    case 3: {
        const double d = hi;
        const double e = lo;
        if (corner == kCornerBB)
            return (1.0 - e) * (1.0 - d);
        if (corner == kCornerNB)
            return d * (1.0 - e);
        if (corner == kCornerNN)
            return d * e;
        return 0.0;
    }
    case 4: {
        // Doubling picks one of three regions. If f<1, the weights go to bb/mb/mm. If only g<1,
        // they go to mb/nb/mm/nm. Otherwise they go to mm/nm/nn. With hi=0.7 and lo=0.2: f=1.4,
        // g=0.4, m=0.4, h=0.6, so mb=0.36, nb=0.24, mm=0.24 and nm=0.16.
        const double f = 2.0 * hi;
        const double g = 2.0 * lo;
        const double h = 1.0 - g;
        if (f < 1.0) {
            if (corner == kCornerBB)
                return (1.0 - f) * h;
            if (corner == kCornerMB)
                return f * h;
            if (corner == kCornerMM)
                return f * g;
            return 0.0;
        }
        const double m = f - 1.0;
        if (g < 1.0) {
            if (corner == kCornerMB)
                return h * (1.0 - m);
            if (corner == kCornerNB)
                return m * h;
            if (corner == kCornerMM)
                return g * (1.0 - m);
            if (corner == kCornerNM)
                return g * m;
            return 0.0;
        }
        // g of 1 or more means lo is at least 0.5, so hi is as well, and both doubled coordinates
        // are shifted down by one.
        const double g1 = g - 1.0;
        if (corner == kCornerMM)
            return (1.0 - m) * (1.0 - g1);
        if (corner == kCornerNM)
            return m * (1.0 - g1);
        if (corner == kCornerNN)
            return m * g1;
        return 0.0;
    }
    default:
        return corner == kCornerBB ? 1.0 : 0.0;
    }
}

}  // namespace

void InterpolateTriangle(ZtHarlixPatch& destination, float x, float y, const ZtHarlixPatch& P, const ZtHarlixPatch& Q,
                         const ZtHarlixPatch& R, ZtBlendMemo* memo)
{
    x = Clamp01(x);
    if (y > x)
        y = x;
    if (y < 0.0f)
        y = 0.0f;
    // Once y is clamped to [0, x], r lies in [0, 1]. The test for zero keeps 0/0 out when both
    // coordinates are 0. For x=0.5 and y=0.25, r is 0.5.
    const float r = x == 0.0f ? 0.0f : y / x;
    // Parameter sets are a few kilobytes: keep the temporaries off the stack.
    auto t1 = std::make_unique<ZtHarlixPatch>();
    auto t2 = std::make_unique<ZtHarlixPatch>();
    // Both edge blends start from P with the same x, and the final blend moves between them by r.
    t1->Interpolate(P, Q, x, memo);
    t2->Interpolate(P, R, x, memo);
    destination.Interpolate(*t1, *t2, r, memo);
}

void InterpolateBilinear(ZtHarlixPatch& destination, float x, float y, const ZtHarlixPatch& P, const ZtHarlixPatch& Q,
                         const ZtHarlixPatch& R, const ZtHarlixPatch& S, ZtBlendMemo* memo)
{
    x = Clamp01(x);
    y = Clamp01(y);
    auto t1 = std::make_unique<ZtHarlixPatch>();
    auto t2 = std::make_unique<ZtHarlixPatch>();
    // The first two blends run along x on each pair, and the last one moves between those results
    // by y.
    t1->Interpolate(P, Q, x, memo);
    t2->Interpolate(R, S, x, memo);
    destination.Interpolate(*t1, *t2, y, memo);
}

void InterpolateCorners(const HCECornerSet& set, float a, float b)
{
    ZtHarlixPatch& d = *set.destination;
    const ZtHarlixPatch& bb = *set.corners[kCornerBB];
    const ZtHarlixPatch& mb = *set.corners[kCornerMB];
    const ZtHarlixPatch& nb = *set.corners[kCornerNB];
    const ZtHarlixPatch& mm = *set.corners[kCornerMM];
    const ZtHarlixPatch& nm = *set.corners[kCornerNM];
    const ZtHarlixPatch& nn = *set.corners[kCornerNN];
    const float x = a >= b ? a : b;  // the larger, a when equal
    const float y = a >= b ? b : a;
    ZtBlendMemo* memo = set.memo;

    switch (set.mode) {
    case 1:
        // The midpoint of the two coordinates is the position on the bb-nn line; for a=0.2 and
        // b=0.6 it is 0.4.
        d.Interpolate(bb, nn, ZtNarrowToFloat((static_cast<double>(a) + b) / 2.0), memo);
        break;
    case 2: {
        const double s = static_cast<double>(a) + b;
        // Below 1 the blend runs from bb to mm. From 1 it runs from mm to nn by s-1, so a=b=1
        // gives nn alone.
        if (s < 1.0)
            d.Interpolate(bb, mm, ZtNarrowToFloat(s), memo);
        else
            d.Interpolate(mm, nn, ZtNarrowToFloat(s - 1.0), memo);
        break;
    }
    case 3:
        InterpolateTriangle(d, x, y, bb, nb, nn, memo);
        break;
    case 4: {
        // The doubled coordinates pick the cell. For x=0.7 and y=0.2, x2 is 1.4 and is reduced to
        // about 0.4. y2 is 0.4, below 1, so the bilinear cell mb/nb/mm/nm is used.
        float x2 = 2.0f * x;
        const float y2 = 2.0f * y;
        if (x2 < 1.0f) {
            InterpolateTriangle(d, x2, y2, bb, mb, mm, memo);
        } else {
            x2 -= 1.0f;
            if (y2 < 1.0f)
                InterpolateBilinear(d, x2, y2, mb, nb, mm, nm, memo);
            else
                InterpolateTriangle(d, x2, y2 - 1.0f, mm, nm, nn, memo);
        }
        break;
    }
    default:
        // Any mode outside 1..4 ignores a and b.
        d.CopyFrom(bb);
        break;
    }
}

float CornerWeight(int32_t mode, int corner, float a, float b)
{
    // The weight is computed fully in double and rounded once, here.
    return ZtNarrowToFloat(CornerWeightWide(mode, corner, a, b));
}
