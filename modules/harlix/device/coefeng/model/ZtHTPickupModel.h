// Pickup definition (user mode, inside the editor's JVM): a pickup's
// electrical values and geometry, read from the editor's 85-byte definition
// stream.
//
// Threads: none of its own.
#ifndef ZT_HTPICKUPMODEL_H
#define ZT_HTPICKUPMODEL_H

#include <cstddef>

#include "Persistance.h"

class ZtHTPickupModel : public IPersistanceObject {
public:
    static constexpr size_t kSerialBytes = 85;
    static constexpr int kNumStrings = 6;

    // Every member 0 or false.
    ZtHTPickupModel() = default;
    virtual ~ZtHTPickupModel() = default;

    void Persist(Persistance& p) override;

    double R_dc = 0;                       // ohms
    double R_magnetic = 0;                 // ohms
    double L = 0;                          // henries
    double C = 0;                          // farads
    float volume_offset = 0;               // decibels
    float pole_offsets[kNumStrings] = {};  // per string
    bool is_humbucker = false;
    float coil_spacing[kNumStrings] = {};  // second coil's distance from the first
};

#endif
