// Keyed persistence over an XML element tree (user mode, inside the editor's
// JVM).
#include "XMLPersistance.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// The type words and the text forms of one value type. Parse leaves the
// value alone and returns false when the text does not convert.
template <class T>
struct ValueText;

template <>
struct ValueText<int32_t> {
    static constexpr const char* kType = "int";
    static constexpr const char* kArrayType = "int_array";
    static void Write(NullableString& out, int32_t v) { out.Format("%d", int(v)); }
    static bool Parse(const char* text, int32_t& v)
    {
        // As "%d" reads, but a number outside the int32 range does not
        // convert (for "%d" it would be undefined).
        char* end = nullptr;
        errno = 0;
        const long long parsed = std::strtoll(text, &end, 10);
        if (end == text || errno == ERANGE || parsed < INT32_MIN || parsed > INT32_MAX)
            return false;
        v = int32_t(parsed);
        return true;
    }
};

// Reads a float or double as "%f" or "%lg" does (strtof, strtod); false
// when no number starts the text.
template <class T>
bool ParseReal(const char* text, T& v, T (*convert)(const char*, char**))
{
    char* end = nullptr;
    const T parsed = convert(text, &end);
    if (end == text)
        return false;
    v = parsed;
    return true;
}

template <>
struct ValueText<float> {
    static constexpr const char* kType = "float";
    static constexpr const char* kArrayType = "float_array";
    static void Write(NullableString& out, float v) { out.Format("%f", double(v)); }
    static bool Parse(const char* text, float& v) { return ParseReal(text, v, std::strtof); }
};

template <>
struct ValueText<double> {
    static constexpr const char* kType = "double";
    static constexpr const char* kArrayType = "double_array";
    static void Write(NullableString& out, double v) { out.Format("%g", v); }
    static bool Parse(const char* text, double& v) { return ParseReal(text, v, std::strtod); }
};

template <>
struct ValueText<bool> {
    static constexpr const char* kType = "bool";
    static constexpr const char* kArrayType = "bool_array";
    static void Write(NullableString& out, bool v) { out = v ? "true" : "false"; }
    static bool Parse(const char* text, bool& v)
    {
        v = std::strcmp(text, "true") == 0;
        return true;
    }
};

// Converts the element's "value" into v; leaves v when the element or its
// value is missing or the text does not convert.
template <class T>
void ReadValue(const XMLElement* element, T& v)
{
    if (!element)
        return;
    const NullableString text = element->GetAttribute("value");
    if (!text.IsNull())
        ValueText<T>::Parse(text.CString(), v);
}

}  // namespace

XMLPersistance::XMLPersistance(XMLElement* element, Mode mode) : Persistance(mode)
{
    fStack.push_back(element);
}

bool XMLPersistance::BeginObject(const char* name)
{
    XMLElement* top = Top();
    if (!top)
        return false;
    XMLElement* entered = IsWriting() ? top->AddChild(XMLElement(name)) : XMLElement::FindByPath(top, name);
    if (!entered)
        return false;
    fStack.push_back(entered);
    return true;
}

void XMLPersistance::EndObject()
{
    if (!fStack.empty())
        fStack.pop_back();
}

template <class T>
void XMLPersistance::PersistScalar(const char* name, T* v)
{
    XMLElement* top = Top();
    if (!top || !v)
        return;
    if (IsWriting()) {
        XMLElement* element = top->AddChild(XMLElement(name));
        NullableString text;
        ValueText<T>::Write(text, *v);
        element->AddAttribute("type", ValueText<T>::kType);
        element->AddAttribute("value", text);
    } else {
        ReadValue(XMLElement::FindByPath(top, name), *v);
    }
}

template <class T>
void XMLPersistance::PersistArray(const char* name, T* v, uint32_t count)
{
    XMLElement* top = Top();
    if (!top || (!v && count > 0))
        return;
    if (IsWriting()) {
        XMLElement* element = top->AddChild(XMLElement(name));
        element->AddAttribute("type", ValueText<T>::kArrayType);
        for (uint32_t i = 0; i < count; ++i) {
            XMLElement* item = element->AddChild(XMLElement("array_element"));
            NullableString text;
            ValueText<T>::Write(text, v[i]);
            item->AddAttribute("value", text);
        }
        return;
    }
    const XMLElement* element = XMLElement::FindByPath(top, name);
    if (!element)
        return;
    // Child i holds element i, whatever its name; a child without a value
    // leaves its element as it is and the next child still fills the next.
    for (size_t i = 0; i < count && i < element->GetChildCount(); ++i)
        ReadValue(element->GetChildAt(i), v[i]);
}

void XMLPersistance::PersistInt(const char* name, int32_t* v)
{
    PersistScalar(name, v);
}

void XMLPersistance::PersistFloat(const char* name, float* v)
{
    PersistScalar(name, v);
}

void XMLPersistance::PersistDouble(const char* name, double* v)
{
    PersistScalar(name, v);
}

void XMLPersistance::PersistBool(const char* name, bool* v)
{
    PersistScalar(name, v);
}

void XMLPersistance::PersistIntArray(const char* name, int32_t* v, uint32_t count)
{
    PersistArray(name, v, count);
}

void XMLPersistance::PersistFloatArray(const char* name, float* v, uint32_t count)
{
    PersistArray(name, v, count);
}

void XMLPersistance::PersistDoubleArray(const char* name, double* v, uint32_t count)
{
    PersistArray(name, v, count);
}

void XMLPersistance::PersistBoolArray(const char* name, bool* v, uint32_t count)
{
    PersistArray(name, v, count);
}

void XMLPersistance::PersistObject(const char* name, IPersistanceObject* object)
{
    if (!BeginObject(name))
        return;
    if (IsWriting())
        Top()->AddAttribute("type", "object");
    if (object)
        object->Persist(*this);
    EndObject();
}
