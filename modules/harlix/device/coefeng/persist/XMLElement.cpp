// The in-memory XML element tree (user mode, inside the editor's JVM).
#include "XMLElement.h"

#include <cstring>
#include <string>

// The name may be null, but the value starts as "", so GetValue on a fresh element is never null.
XMLElement::XMLElement(const NullableString& name) : fName(name), fValue(std::string()) {}

XMLElement::XMLElement(const XMLElement& other)
    : fName(other.fName),
      fValue(other.fValue),
      fFlag0(other.fFlag0),
      fFlag1(other.fFlag1),
      fAttributes(other.fAttributes)
{
    // Each child is copied through this same constructor, so the whole subtree is duplicated
    // recursively.
    fChildren.reserve(other.fChildren.size());
    for (const auto& child : other.fChildren)
        fChildren.push_back(std::make_unique<XMLElement>(*child));
}

XMLElement& XMLElement::operator=(const XMLElement& other)
{
    if (this != &other) {
        XMLElement copy(other);  // other may be a descendant of this
        fName = copy.fName;
        fValue = copy.fValue;
        fFlag0 = copy.fFlag0;
        fFlag1 = copy.fFlag1;
        // The old children go to copy and are freed when it leaves scope, only after every field
        // of other has been read.
        fChildren.swap(copy.fChildren);
        fAttributes.swap(copy.fAttributes);
    }
    return *this;
}

XMLElement::~XMLElement() = default;

void XMLElement::AddAttribute(const NullableString& name, const NullableString& value)
{
    fAttributes.push_back({name, value});
}

NullableString XMLElement::GetAttribute(const char* name) const
{
    // Searching from the back makes the last duplicate win: after "type"="a" then "type"="b" the
    // result is "b".
    for (size_t i = fAttributes.size(); i-- > 0;) {
        if (fAttributes[i].name.Equals(name))
            return fAttributes[i].value;
    }
    return NullableString();
}

XMLElement* XMLElement::AddChild(const XMLElement& child)
{
    // Copied before it is appended: child may be this or one of its own.
    auto copy = std::make_unique<XMLElement>(child);
    // Children are held through unique_ptr, so the returned pointer stays valid when the vector
    // reallocates on later appends.
    fChildren.push_back(std::move(copy));
    return fChildren.back().get();
}

XMLElement* XMLElement::FindChild(const char* name, size_t start) const
{
    for (size_t i = start; i < fChildren.size(); ++i) {
        if (fChildren[i]->fName.Equals(name))
            return fChildren[i].get();
    }
    return nullptr;
}

XMLElement* XMLElement::FindByPath(const XMLElement* element, const char* path)
{
    if (!element || !path)
        return nullptr;
    for (;;) {
        // For "a.b.c" the loop finds a, then b, then returns FindChild("c"); only the first child
        // of each name is tried, with no fallback to later siblings of the same name.
        const char* dot = std::strchr(path, '.');
        if (!dot)
            return element->FindChild(path, 0);
        // The temporary string lives until the end of the full expression, so its c_str stays
        // valid for the whole FindChild call.
        element = element->FindChild(std::string(path, dot).c_str(), 0);
        if (!element)
            return nullptr;
        path = dot + 1;
    }
}
