// The XML element tree: attribute and child lookup, dotted paths, deep
// copies (host only).
#include "XMLElement.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A new element's value is an empty string, not a null one; flag 0 starts at 0 and flag 1 at 1.
TEST(XMLElementTest, NewElement_EmptyValueFlagsZeroAndOne)
{
    const XMLElement e("a");
    EXPECT_STREQ(e.GetName().CString(), "a");
    EXPECT_FALSE(e.GetValue().IsNull());
    EXPECT_STREQ(e.GetValue().CString(), "");
    EXPECT_EQ(e.GetFlag(0), 0);
    EXPECT_EQ(e.GetFlag(1), 1);
    EXPECT_EQ(e.GetChildCount(), 0u);
    EXPECT_EQ(e.GetAttributeCount(), 0u);
}

TEST(XMLElementTest, GetAttribute_LastOfTheNameOrNull)
{
    XMLElement e("a");
    e.AddAttribute("value", "1");
    e.AddAttribute("type", "int");
    e.AddAttribute("value", "2");
    e.AddAttribute("empty", "");
    // A repeated name is appended rather than replacing the earlier attribute, and the lookup
    // returns the last one added.
    EXPECT_EQ(e.GetAttributeCount(), 4u);  // duplicates kept
    EXPECT_STREQ(e.GetAttribute("value").CString(), "2");
    EXPECT_STREQ(e.GetAttribute("type").CString(), "int");
    EXPECT_STREQ(e.GetAttribute("empty").CString(), "");
    // A missing name and a null name both give a null string, which stays distinct from the empty
    // value of "empty".
    EXPECT_TRUE(e.GetAttribute("missing").IsNull());
    EXPECT_TRUE(e.GetAttribute(nullptr).IsNull());
}

TEST(XMLElementTest, FindChild_FirstMatchAtOrAfterStart)
{
    XMLElement e("root");
    XMLElement* first = e.AddChild(XMLElement("x"));
    e.AddChild(XMLElement("y"));
    XMLElement* second = e.AddChild(XMLElement("x"));
    // The second argument is the child index where the search begins; 3 equals the child count, so
    // that search and the one from 99 find nothing.
    EXPECT_EQ(e.FindChild("x", 0), first);
    EXPECT_EQ(e.FindChild("x", 1), second);
    EXPECT_EQ(e.FindChild("x", 3), nullptr);
    EXPECT_EQ(e.FindChild("x", 99), nullptr);
    EXPECT_EQ(e.FindChild("z", 0), nullptr);
    // Children stay where they are while more are added.
    for (int i = 0; i < 100; ++i)
        e.AddChild(XMLElement("filler"));
    // Pointers returned by AddChild stay valid while the child list grows.
    EXPECT_EQ(e.FindChild("x", 0), first);
    EXPECT_STREQ(first->GetName().CString(), "x");
}

TEST(XMLElementTest, FindByPath_StepsThroughChildren)
{
    XMLElement root("root");
    XMLElement* a = root.AddChild(XMLElement("a"));
    XMLElement* b = a->AddChild(XMLElement("b"));
    XMLElement* c = b->AddChild(XMLElement("c"));
    root.AddChild(XMLElement("b"));
    struct Case {
        const char* path;
        const XMLElement* found;
    } const cases[] = {
        {"a", a},         {"a.b", b},       {"a.b.c", c},         {"b", root.FindChild("b", 1)},
        {"a.c", nullptr}, {"x.b", nullptr}, {"a.b.c.d", nullptr}, {"", nullptr},
        {"a.", nullptr},  {".a", nullptr},  {nullptr, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.path ? k.path : "(null)");
        EXPECT_EQ(XMLElement::FindByPath(&root, k.path), k.found);
    }
    EXPECT_EQ(XMLElement::FindByPath(nullptr, "a"), nullptr);
}

TEST(XMLElementTest, Copy_IsDeepAndIndependent)
{
    XMLElement root("root");
    root.AddAttribute("k", "v");
    root.AddChild(XMLElement("a"))->AddChild(XMLElement("b"))->AddAttribute("value", "1");

    // The copy duplicates the whole tree, so changes below it never reach root.
    XMLElement copy(root);
    XMLElement::FindByPath(&copy, "a.b")->AddAttribute("value", "2");
    copy.AddChild(XMLElement("extra"));
    EXPECT_STREQ(XMLElement::FindByPath(&root, "a.b")->GetAttribute("value").CString(), "1");
    EXPECT_STREQ(XMLElement::FindByPath(&copy, "a.b")->GetAttribute("value").CString(), "2");
    EXPECT_EQ(root.GetChildCount(), 1u);
    EXPECT_STREQ(copy.GetAttribute("k").CString(), "v");

    // An element appended to itself, or assigned its own child, is copied
    // before anything changes.
    root.AddChild(root);
    // The appended child copies root as it was before the call: it holds a.b but no copy of
    // itself.
    EXPECT_NE(XMLElement::FindByPath(&root, "root.a.b"), nullptr);
    EXPECT_EQ(XMLElement::FindByPath(&root, "root.root"), nullptr);
    XMLElement parent("p");
    parent.AddChild(XMLElement("q"))->AddAttribute("n", "1");
    // The child's name, attribute and empty child list come through whole, so they are taken
    // before the parent's own children are released.
    parent = *parent.GetChildAt(0);
    EXPECT_STREQ(parent.GetName().CString(), "q");
    EXPECT_STREQ(parent.GetAttribute("n").CString(), "1");
    EXPECT_EQ(parent.GetChildCount(), 0u);
}

}  // namespace
