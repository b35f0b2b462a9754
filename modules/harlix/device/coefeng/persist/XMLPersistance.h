// Keyed persistence over an XML element tree (user mode, inside the editor's
// JVM): the second implementation of the persistence visitor. Writing builds
// one child element per visited member, named after it, with the attributes
// "type" (the type word) and "value" (the text); an object becomes an
// element holding its members. Reading looks each member up by name below
// the current element and leaves a member whose element or value is missing,
// or whose text does not convert, as it is.
//
// Text forms: int "%d", float "%f", double "%g", bool "true"/"false"; arrays
// hold one child "array_element" per element.
//
// Threads: none of its own; one visit at a time per tree.
#ifndef ZT_XMLPERSISTANCE_H
#define ZT_XMLPERSISTANCE_H

#include <vector>

#include "Persistance.h"
#include "XMLElement.h"

class XMLPersistance : public Persistance {
public:
    // Over element (borrowed; outlives this). Over no element every
    // operation does nothing and BeginObject returns false.
    XMLPersistance(XMLElement* element, Mode mode);

    // Read: enters the element at the dotted path name below the current
    // one; false when there is none. Write: appends a child named name and
    // enters it.
    bool BeginObject(const char* name) override;
    // Leaves the current element; an empty stack stays empty.
    void EndObject() override;
    void PersistInt(const char* name, int32_t* v) override;
    void PersistFloat(const char* name, float* v) override;
    void PersistDouble(const char* name, double* v) override;
    void PersistBool(const char* name, bool* v) override;
    void PersistIntArray(const char* name, int32_t* v, uint32_t count) override;
    void PersistFloatArray(const char* name, float* v, uint32_t count) override;
    void PersistDoubleArray(const char* name, double* v, uint32_t count) override;
    void PersistBoolArray(const char* name, bool* v, uint32_t count) override;
    // BeginObject(name); the object's members (an element with "type" =
    // "object" in write mode); EndObject.
    void PersistObject(const char* name, IPersistanceObject* object) override;

private:
    XMLElement* Top() const { return fStack.empty() ? nullptr : fStack.back(); }

    template <class T>
    void PersistScalar(const char* name, T* v);
    template <class T>
    void PersistArray(const char* name, T* v, uint32_t count);

    // Borrowed: the bottom is the element this was created over, the others
    // its descendants, which stay in place while children are appended.
    std::vector<XMLElement*> fStack;
};

#endif
