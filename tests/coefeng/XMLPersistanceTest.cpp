// Keyed persistence over the XML element tree: the elements and text forms
// it writes, what reading takes from a tree and what it leaves, and a
// persistence over no element (host only).
#include "XMLPersistance.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

std::string Attr(const XMLElement* e, const char* name)
{
    if (!e)
        return "(no element)";
    const NullableString v = e->GetAttribute(name);
    return v.IsNull() ? "(null)" : v.CString();
}

// Attribute names in order, "type,value".
std::string AttrNames(const XMLElement* e)
{
    std::string names;
    for (size_t i = 0; e && i < e->GetAttributeCount(); ++i)
        names += (i ? "," : "") + std::string(e->GetAttributeAt(i).name.CString());
    return names;
}

TEST(XMLPersistanceTest, Write_ScalarsAsTypedChildren)
{
    XMLElement root("root");
    XMLPersistance w(&root, Persistance::kWrite);
    int32_t gain = 3, negative = INT32_MIN;
    float half = 0.5f, third = 1.0f / 3.0f;
    double halfD = 0.5, big = 1.0e20;
    bool yes = true, no = false;
    ASSERT_TRUE(w.BeginObject("volume"));
    w.PersistInt("analogGain", &gain);
    w.PersistInt("low", &negative);
    w.PersistFloat("half", &half);
    w.PersistFloat("third", &third);
    w.PersistDouble("halfD", &halfD);
    w.PersistDouble("big", &big);
    w.PersistBool("yes", &yes);
    w.PersistBool("no", &no);
    w.EndObject();

    ASSERT_EQ(root.GetChildCount(), 1u);
    const XMLElement* volume = root.GetChildAt(0);
    EXPECT_STREQ(volume->GetName().CString(), "volume");
    EXPECT_EQ(volume->GetAttributeCount(), 0u);  // BeginObject adds no type
    struct Case {
        const char* path;
        const char* type;
        const char* value;
    } const cases[] = {
        {"volume.analogGain", "int", "3"},    {"volume.low", "int", "-2147483648"},
        {"volume.half", "float", "0.500000"}, {"volume.third", "float", "0.333333"},
        {"volume.halfD", "double", "0.5"},    {"volume.big", "double", "1e+20"},
        {"volume.yes", "bool", "true"},       {"volume.no", "bool", "false"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const XMLElement* e = XMLElement::FindByPath(&root, c.path);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(AttrNames(e), "type,value");
        EXPECT_EQ(Attr(e, "type"), c.type);
        EXPECT_EQ(Attr(e, "value"), c.value);
        EXPECT_EQ(e->GetChildCount(), 0u);
    }
    EXPECT_EQ(volume->GetChildCount(), std::size(cases));
}

TEST(XMLPersistanceTest, Write_ArraysHoldOneElementChildEach)
{
    XMLElement root("root");
    XMLPersistance w(&root, Persistance::kWrite);
    int32_t ints[3] = {1, -2, 3};
    float floats[2] = {0.25f, 100.0f};
    double doubles[2] = {0.1, 2.5};
    bool bools[2] = {true, false};
    w.PersistIntArray("i", ints, 3);
    w.PersistFloatArray("f", floats, 2);
    w.PersistDoubleArray("d", doubles, 2);
    w.PersistBoolArray("b", bools, 2);
    w.PersistIntArray("none", nullptr, 0);
    struct Case {
        const char* name;
        const char* type;
        std::vector<std::string> values;
    } const cases[] = {
        {"i", "int_array", {"1", "-2", "3"}},
        {"f", "float_array", {"0.250000", "100.000000"}},
        {"d", "double_array", {"0.1", "2.5"}},
        {"b", "bool_array", {"true", "false"}},
        {"none", "int_array", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const XMLElement* e = root.FindChild(c.name);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(AttrNames(e), "type");
        EXPECT_EQ(Attr(e, "type"), c.type);
        ASSERT_EQ(e->GetChildCount(), c.values.size());
        for (size_t i = 0; i < c.values.size(); ++i) {
            EXPECT_STREQ(e->GetChildAt(i)->GetName().CString(), "array_element");
            EXPECT_EQ(AttrNames(e->GetChildAt(i)), "value");
            EXPECT_EQ(Attr(e->GetChildAt(i), "value"), c.values[i]);
        }
    }
}

// A small persistable object: one int, one object holding a float array.
struct Inner : IPersistanceObject {
    float values[3] = {};
    void Persist(Persistance& p) override { p.PersistFloatArray("values", values, 3); }
};
struct Outer : IPersistanceObject {
    int32_t count = 0;
    Inner inner;
    void Persist(Persistance& p) override
    {
        p.PersistInt("count", &count);
        p.PersistObject("inner", &inner);
    }
};

TEST(XMLPersistanceTest, PersistObject_WritesTypedObjectAndReadsItBack)
{
    Outer written;
    written.count = -7;
    written.inner.values[0] = 1.5f;
    written.inner.values[1] = -0.125f;
    written.inner.values[2] = 42.0f;
    XMLElement root("root");
    XMLPersistance w(&root, Persistance::kWrite);
    w.PersistObject("outer", &written);
    EXPECT_EQ(Attr(root.FindChild("outer"), "type"), "object");
    EXPECT_EQ(Attr(XMLElement::FindByPath(&root, "outer.inner"), "type"), "object");
    EXPECT_EQ(XMLElement::FindByPath(&root, "outer.inner.values")->GetChildCount(), 3u);

    Outer read;
    XMLPersistance r(&root, Persistance::kRead);
    r.PersistObject("outer", &read);
    EXPECT_EQ(read.count, -7);
    EXPECT_EQ(read.inner.values[0], 1.5f);
    EXPECT_EQ(read.inner.values[1], -0.125f);
    EXPECT_EQ(read.inner.values[2], 42.0f);

    // The object named by a path below the current element.
    Inner alone;
    XMLPersistance byPath(&root, Persistance::kRead);
    byPath.PersistObject("outer.inner", &alone);
    EXPECT_EQ(alone.values[2], 42.0f);
}

TEST(XMLPersistanceTest, BeginObject_ReadFollowsDottedPathOrSkips)
{
    XMLElement root("root");
    XMLElement* b = root.AddChild(XMLElement("a"))->AddChild(XMLElement("b"));
    b->AddChild(XMLElement("n"))->AddAttribute("value", "5");
    for (const char* path : {"a.b", "a.x", "x.b", "b"}) {
        SCOPED_TRACE(path);
        XMLPersistance r(&root, Persistance::kRead);
        int32_t n = -1;
        const bool entered = r.BeginObject(path);
        EXPECT_EQ(entered, std::string(path) == "a.b");
        r.PersistInt("n", &n);  // below root when nothing was entered
        EXPECT_EQ(n, entered ? 5 : -1);
    }
}

// What a read takes from an element's "value", and when it leaves the
// member as it was: no element, no value, or text that does not convert
// (an int outside the int32 range among them).
TEST(XMLPersistanceTest, Read_ConvertsValueTextOrLeavesMember)
{
    struct Case {
        const char* type;  // int, float, double, bool
        const char* text;  // the "value"; null: no value attribute
        double want;       // the member after the read (before: 77, 77, 77, true)
    } const cases[] = {
        {"int", "3", 3},
        {"int", "-2147483648", INT32_MIN},
        {"int", "2147483647", INT32_MAX},
        {"int", " +12abc", 12},  // as "%d": leading blanks and a sign, up to a non-digit
        {"int", "2147483648", 77},
        {"int", "-2147483649", 77},
        {"int", "99999999999", 77},
        {"int", "abc", 77},
        {"int", "", 77},
        {"int", nullptr, 77},
        {"float", "0.500000", 0.5},
        {"float", "-1e3", -1000},
        {"float", "x", 77},
        {"float", nullptr, 77},
        {"double", "0.1", 0.1},
        {"double", "2.5e-300", 2.5e-300},
        {"double", "-", 77},
        {"bool", "true", 1},
        {"bool", "false", 0},
        {"bool", "TRUE", 0},  // true only for exactly "true"
        {"bool", "1", 0},
        {"bool", nullptr, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + (c.text ? '"' + std::string(c.text) + '"' : "(null)"));
        XMLElement root("root");
        XMLElement* e = root.AddChild(XMLElement("m"));
        if (c.text)
            e->AddAttribute("value", c.text);
        XMLPersistance r(&root, Persistance::kRead);
        const std::string type = c.type;
        if (type == "int") {
            int32_t v = 77;
            r.PersistInt("m", &v);
            EXPECT_EQ(v, int32_t(c.want));
        } else if (type == "float") {
            float v = 77;
            r.PersistFloat("m", &v);
            EXPECT_EQ(v, float(c.want));
        } else if (type == "double") {
            double v = 77;
            r.PersistDouble("m", &v);
            EXPECT_EQ(v, c.want);
        } else {
            bool v = true;
            r.PersistBool("m", &v);
            EXPECT_EQ(v, c.want != 0);
        }
    }
}

TEST(XMLPersistanceTest, Read_MissingElementLeavesMember)
{
    XMLElement root("root");
    XMLPersistance r(&root, Persistance::kRead);
    int32_t i = 9;
    float f[2] = {1, 2};
    r.PersistInt("missing", &i);
    r.PersistFloatArray("missing", f, 2);
    EXPECT_EQ(i, 9);
    EXPECT_EQ(f[0], 1.0f);
    EXPECT_EQ(f[1], 2.0f);
}

// Child i fills element i, whatever its name; a child without a value, or
// with text that does not convert, leaves its element and the following
// children still fill the following elements.
TEST(XMLPersistanceTest, Read_ArrayTakesChildrenInOrder)
{
    struct Case {
        const char* what;
        std::vector<const char*> children;  // values; null: no value attribute
        std::vector<int32_t> want;          // six elements, before: all -1
    } const cases[] = {
        {"four of six", {"1", "2", "3", "4"}, {1, 2, 3, 4, -1, -1}},
        {"eight of six", {"1", "2", "3", "4", "5", "6", "7", "8"}, {1, 2, 3, 4, 5, 6}},
        {"a gap", {"1", nullptr, "3"}, {1, -1, 3, -1, -1, -1}},
        {"bad text", {"1", "x", "3"}, {1, -1, 3, -1, -1, -1}},
        {"none", {}, {-1, -1, -1, -1, -1, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        XMLElement root("root");
        XMLElement* array = root.AddChild(XMLElement("a"));
        int n = 0;
        for (const char* v : c.children) {
            // Any names: the children are taken by position.
            XMLElement* child = array->AddChild(XMLElement(n++ % 2 ? "array_element" : "other"));
            if (v)
                child->AddAttribute("value", v);
        }
        XMLPersistance r(&root, Persistance::kRead);
        std::vector<int32_t> got(6, -1);
        r.PersistIntArray("a", got.data(), 6);
        EXPECT_EQ(got, c.want);
    }
}

TEST(XMLPersistanceTest, OverNoElement_NothingHappens)
{
    for (Persistance::Mode mode : {Persistance::kRead, Persistance::kWrite}) {
        XMLPersistance p(nullptr, mode);
        int32_t i = 4;
        bool b = true;
        float f[2] = {1, 2};
        EXPECT_FALSE(p.BeginObject("a"));
        p.PersistInt("i", &i);
        p.PersistBool("b", &b);
        p.PersistFloatArray("f", f, 2);
        Outer o;
        o.count = 5;
        p.PersistObject("o", &o);
        p.EndObject();
        p.EndObject();  // an empty stack stays empty
        EXPECT_EQ(i, 4);
        EXPECT_TRUE(b);
        EXPECT_EQ(f[1], 2.0f);
        EXPECT_EQ(o.count, 5);
    }
}

// EndObject past the element the persistence was made over leaves nothing
// to write into or read from; later calls do nothing.
TEST(XMLPersistanceTest, EndObjectPastTheBottom_LaterCallsDoNothing)
{
    XMLElement root("root");
    XMLPersistance w(&root, Persistance::kWrite);
    w.EndObject();
    w.EndObject();
    int32_t i = 1;
    w.PersistInt("i", &i);
    EXPECT_FALSE(w.BeginObject("a"));
    EXPECT_EQ(root.GetChildCount(), 0u);
}

}  // namespace
