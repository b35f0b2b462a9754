// The in-memory XML element tree of the keyed persistence (user mode, inside
// the editor's JVM): an element has a name, a value, two flags, children and
// attributes, each sequence in insertion order. The tree is the whole
// interface: nothing here parses or prints XML text.
//
// Threads: none of its own; one caller at a time per tree.
#ifndef ZT_XMLELEMENT_H
#define ZT_XMLELEMENT_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "NullableString.h"
#include "XMLAttribute.h"

class XMLElement {
public:
    // The value is "" (not null); the flags 0 and 1.
    explicit XMLElement(const NullableString& name = NullableString());
    // Deep: names, values, flags, children and attributes.
    XMLElement(const XMLElement& other);
    XMLElement& operator=(const XMLElement& other);
    ~XMLElement();

    const NullableString& GetName() const { return fName; }
    const NullableString& GetValue() const { return fValue; }
    void SetValue(const NullableString& value) { fValue = value; }
    uint8_t GetFlag(int which) const { return which == 0 ? fFlag0 : fFlag1; }

    // Appends an attribute; duplicates are kept.
    void AddAttribute(const NullableString& name, const NullableString& value);
    // The value of the last attribute of that name, or a null string.
    NullableString GetAttribute(const char* name) const;
    size_t GetAttributeCount() const { return fAttributes.size(); }
    const XMLAttribute& GetAttributeAt(size_t i) const { return fAttributes[i]; }

    // Appends a copy of child and returns it (owned by this; it stays where
    // it is while further children are added).
    XMLElement* AddChild(const XMLElement& child);
    // The first child at or after start whose name equals name, or null.
    XMLElement* FindChild(const char* name, size_t start = 0) const;
    size_t GetChildCount() const { return fChildren.size(); }
    XMLElement* GetChildAt(size_t i) const { return fChildren[i].get(); }

    // Follows a dotted path ("a.b": the child b of the child a) from
    // element, each step with FindChild(step, 0). Null when element or path
    // is null or a step is not found.
    static XMLElement* FindByPath(const XMLElement* element, const char* path);

private:
    NullableString fName;
    NullableString fValue;
    uint8_t fFlag0 = 0;
    uint8_t fFlag1 = 1;
    std::vector<std::unique_ptr<XMLElement>> fChildren;  // Owned.
    std::vector<XMLAttribute> fAttributes;
};

#endif
