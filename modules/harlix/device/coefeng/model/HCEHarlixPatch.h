// The persistable parameter set (user mode, inside the editor's JVM): a
// ZtHarlixPatch that visits its parameters with a Persistance, in the order
// and under the keys of the definition streams. A parameter set takes 2897
// bytes in the serial form; SaveXML and LoadXML give it a keyed form as an
// XML element tree.
//
// Threads: none of its own.
#ifndef ZT_HCEHARLIXPATCH_H
#define ZT_HCEHARLIXPATCH_H

#include <cstddef>

#include "Persistance.h"
#include "ZtHarlixPatch.h"

class XMLElement;

class HCEHarlixPatch : public ZtHarlixPatch, public IPersistanceObject {
public:
    static constexpr size_t kSerialBytes = 2897;

    // Every parameter at its default (pitch shift zero).
    HCEHarlixPatch() { SetDefaults(); }
    virtual ~HCEHarlixPatch() = default;

    // Visits every parameter; in read mode SetDefaults runs first, so a
    // section the persistence skips keeps its defaults.
    void Persist(Persistance& p) override;

    // The keyed form: every parameter as a child of element, one child per
    // section, as XMLPersistance writes them.
    virtual void SaveXML(XMLElement* element);
    // Reads what SaveXML wrote: Persist in read mode over element, so every
    // parameter but pitch shift is set to its default first and then to
    // the value found for it. A missing element (null) changes nothing.
    virtual void LoadXML(XMLElement* element);

    // Persist through an XMLPersistance over element (borrowed for the call).
    void PersistXML(XMLElement* element, Persistance::Mode mode);
};

#endif
