// The persistable parameter set (user mode, inside the editor's JVM): a
// ZtHarlixPatch that visits its parameters with a Persistance, in the order
// and under the keys of the definition streams. A parameter set takes 2897
// bytes in the serial form.
//
// Threads: none of its own.
#ifndef ZT_HCEHARLIXPATCH_H
#define ZT_HCEHARLIXPATCH_H

#include <cstddef>

#include "Persistance.h"
#include "ZtHarlixPatch.h"

class HCEHarlixPatch : public ZtHarlixPatch, public IPersistanceObject {
public:
    static constexpr size_t kSerialBytes = 2897;

    // Every parameter at its default (pitch shift zero).
    HCEHarlixPatch() { SetDefaults(); }
    virtual ~HCEHarlixPatch() = default;

    // Visits every parameter; in read mode SetDefaults runs first, so a
    // section the persistence skips keeps its defaults.
    void Persist(Persistance& p) override;
};

#endif
