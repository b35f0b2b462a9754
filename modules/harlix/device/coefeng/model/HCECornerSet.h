// Blending a body's six measured parameter sets for two pickup coordinates
// (user mode, inside the editor's JVM). The corners are named by where the
// two pickups sit, the further one first: bb, mb, nb, mm, nm, nn (b bridge,
// m middle, n neck); coordinates run from 0 (bridge) to 1 (neck).
//
// Threads: none of its own.
#ifndef ZT_HCECORNERSET_H
#define ZT_HCECORNERSET_H

#include <cstdint>

#include "ZtHarlixPatch.h"

enum HCECorner { kCornerBB = 0, kCornerMB, kCornerNB, kCornerMM, kCornerNM, kCornerNN, kNumCorners };

struct HCECornerSet {
    ZtHarlixPatch* destination;                 // Borrowed; written.
    int32_t mode;                               // 1..4; any other: bb alone
    const ZtHarlixPatch* corners[kNumCorners];  // Borrowed; read only.
    ZtBlendMemo* memo = nullptr;                // Borrowed, may be null; the blends' memo.
};

// destination := the blend of the corners for coordinates a and b by the
// set's mode: 1 bb-nn line, 2 bb-mm-nn line, 3 triangle bb/nb/nn,
// 4 four cells over all six corners; any other mode copies bb.
void InterpolateCorners(const HCECornerSet& set, float a, float b);

// x clamped to [0, 1], y to [0, x]; r := y / x (0 when x is 0):
// destination := Interpolate(Interpolate(P, Q, x), Interpolate(P, R, x), r).
void InterpolateTriangle(ZtHarlixPatch& destination, float x, float y, const ZtHarlixPatch& P, const ZtHarlixPatch& Q,
                         const ZtHarlixPatch& R, ZtBlendMemo* memo = nullptr);

// x and y clamped to [0, 1]:
// destination := Interpolate(Interpolate(P, Q, x), Interpolate(R, S, x), y).
void InterpolateBilinear(ZtHarlixPatch& destination, float x, float y, const ZtHarlixPatch& P, const ZtHarlixPatch& Q,
                         const ZtHarlixPatch& R, const ZtHarlixPatch& S, ZtBlendMemo* memo = nullptr);

// Weight of one corner in the blend of mode for coordinates a and b (0 for
// corners the mode does not use; bb weighs 1 in an unknown mode).
float CornerWeight(int32_t mode, int corner, float a, float b);

#endif
