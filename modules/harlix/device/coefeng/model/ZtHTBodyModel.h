// Body definition (user mode, inside the editor's JVM): six parameter sets
// measured with the two pickups at bridge, middle and neck combinations, how
// to blend them, and the default placement of the bridge, middle and neck
// pickups; read from the editor's 17483-byte definition stream.
//
// Threads: none of its own.
#ifndef ZT_HTBODYMODEL_H
#define ZT_HTBODYMODEL_H

#include <cstddef>
#include <cstdint>

#include "HCECornerSet.h"
#include "HCEHarlixPatch.h"
#include "Persistance.h"

// Where a pickup sits: position along the string and angle (the units the
// editor uses), and a per-string offset.
struct ZtHTPickupPlacement {
    float position;
    float angle;
    float offsets[6];
};

class ZtHTBodyModel : public IPersistanceObject {
public:
    static constexpr size_t kSerialBytes = 17483;

    // The six sets at their defaults; mode, placements and has_middle zero
    // until the stream supplies them (mode 0: bb alone).
    ZtHTBodyModel();
    ~ZtHTBodyModel() = default;

    void Persist(Persistance& p) override;

    // Coordinate 0 (at or before the bridge pickup) to 1 (at or beyond the
    // neck pickup); with a middle pickup the middle sits at 0.5.
    float NormalizePosition(float x) const;
    // Per-string offsets at coordinate u, blended between the two nearest
    // placements.
    void InterpolateOffsets(float u, float out[6]) const;
    // destination := the body's sets blended for coordinates a and b; memo,
    // when given, serves the geometric blends (HCECornerSet.h).
    void InterpolateParameters(ZtHarlixPatch& destination, float a, float b, ZtBlendMemo* memo = nullptr) const;
    // CornerWeight with this body's mode.
    float GetCornerWeight(int corner, float a, float b) const;

    HCEHarlixPatch bb, mb, nb, mm, nm, nn;  // corners 0 to 5
    int32_t mode = 0;
    ZtHTPickupPlacement bridge{};
    ZtHTPickupPlacement middle{};
    ZtHTPickupPlacement neck{};
    bool has_middle = false;
};

#endif
