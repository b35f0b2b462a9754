// Body definition: persistence, position normalisation and the blend of its
// measured sets (user mode, inside the editor's JVM). Serial layout:
// has_middle (0), bridge (1), middle (33), neck (65), mode (97), then the
// six parameter sets of 2897 bytes each from 101; 17483 bytes.
#include "ZtHTBodyModel.h"

#include "ZtFloatMath.h"

namespace {

void PersistPlacement(Persistance& p, const char* key, ZtHTPickupPlacement& pl)
{
    if (p.BeginObject(key)) {
        p.PersistFloat("position", &pl.position);
        p.PersistFloat("angle", &pl.angle);
        p.PersistFloatArray("offsets", pl.offsets, 6);
        p.EndObject();
    }
}

}  // namespace

ZtHTBodyModel::ZtHTBodyModel() = default;

void ZtHTBodyModel::Persist(Persistance& p)
{
    if (p.BeginObject("pickup_defs")) {
        p.PersistBool("has_middle", &has_middle);
        PersistPlacement(p, "bridge", bridge);
        PersistPlacement(p, "middle", middle);
        PersistPlacement(p, "neck", neck);
        p.EndObject();
    }
    if (p.BeginObject("interpolation_data")) {
        p.PersistInt("mode", &mode);
        p.PersistObject("bb", &bb);
        p.PersistObject("mb", &mb);
        p.PersistObject("nb", &nb);
        p.PersistObject("mm", &mm);
        p.PersistObject("nm", &nm);
        p.PersistObject("nn", &nn);
        p.EndObject();
    }
}

// Maps a position along the string to a 0..1 pickup coordinate, piecewise linear between the
// placements. With B=1, M=3, N=5 and a middle pickup, x=2 gives 0.5*(1/2)=0.25 and x=4 gives
// 0.5+0.5*(1/2)=0.75; without the middle, x=2 gives 1/4=0.25.
float ZtHTBodyModel::NormalizePosition(float x) const
{
    const double B = bridge.position;
    const double M = middle.position;
    const double N = neck.position;
    if (x <= B)
        return 0.0f;
    // After these two tests B < x < N holds, so every quotient below has a positive denominator
    // whatever M is, even when M lies outside B..N.
    if (x >= N)
        return 1.0f;
    // The design rounds each quotient to float (differences in double).
    if (!has_middle)
        return ZtNarrowToFloat((x - B) / (N - B));
    if (x < M)
        return ZtNarrowToFloat(0.5 * ZtNarrowToFloat((x - B) / (M - B)));
    return ZtNarrowToFloat(0.5 + 0.5 * ZtNarrowToFloat((x - M) / (N - M)));
}

// Picks the two placements around u and a weight w between them, then blends each string's offset
// in double and rounds once. With a middle pickup, u=0.75 gives middle and neck at w=0.5, their
// average. u is used as given; NormalizePosition's 0..1 range keeps w within 0..1.
void ZtHTBodyModel::InterpolateOffsets(float u, float out[6]) const
{
    const ZtHTPickupPlacement* first = &bridge;
    const ZtHTPickupPlacement* second = &neck;
    double w = u;
    if (has_middle) {
        // At u=0.5 the upper branch runs with w=0, giving the middle offsets exactly, as the lower
        // branch would at w=1.
        if (u < 0.5f) {
            second = &middle;
            w = 2.0 * u;
        } else {
            first = &middle;
            w = 2.0 * (u - 0.5);
        }
    }
    for (int i = 0; i < 6; ++i) {
        out[i] = ZtNarrowToFloat(static_cast<double>(first->offsets[i]) * (1.0 - w) + second->offsets[i] * w);
    }
}

void ZtHTBodyModel::InterpolateParameters(ZtHarlixPatch& destination, float a, float b, ZtBlendMemo* memo) const
{
    // The six sets go in corner order 0 to 5, the same order Persist reads them, so corner indices
    // passed to GetCornerWeight name the same sets.
    const HCECornerSet set{&destination, mode, {&bb, &mb, &nb, &mm, &nm, &nn}, memo};
    InterpolateCorners(set, a, b);
}

float ZtHTBodyModel::GetCornerWeight(int corner, float a, float b) const
{
    return CornerWeight(mode, corner, a, b);
}
