// The keyed form of the parameter set: the element tree SaveXML writes, the
// round trip of every section through LoadXML, and what a malformed tree
// loads (host only).
#include "HCEHarlixPatch.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "PersistPaths.h"
#include "XMLElement.h"

namespace {

const char* const kSections[] = {"bodyReso",    "lowCut",     "stringEQ",       "twelveStringEQ", "stringTone",
                                 "globalDecay", "sumToMono",  "volume",         "reverb",         "drone",
                                 "sitarBuzz",   "pitchShift", "pickupResponse", "pickupPosition", "pickFilter",
                                 "compressor",  "micPosition"};

// A float as the keyed form keeps it: its "%f" text read back.
float ThroughText(float f)
{
    char text[512];
    std::snprintf(text, sizeof(text), "%f", double(f));
    return std::strtof(text, nullptr);
}

double MemberValue(const PersistedMember& m, uint32_t k)
{
    switch (m.kind) {
    case 'b':
        return static_cast<const bool*>(m.data)[k] ? 1 : 0;
    case 'i':
        return static_cast<const int32_t*>(m.data)[k];
    case 'f':
        return static_cast<const float*>(m.data)[k];
    default:
        return static_cast<const double*>(m.data)[k];
    }
}

// Where a member's expected value comes from after a load.
struct Expect {
    std::string selector;  // a path ("volume.Curve"), a path with an index
                           // ("volume.Curve[2]") or a prefix ending in "."
    char from;             // 's' the saved set, 'd' the default, 'p' the set
                           // before the load, 'v' the number below
    double value = 0;
};

bool Selects(const std::string& selector, const std::string& path, uint32_t k)
{
    if (selector.empty())
        return true;
    if (selector.back() == '.')
        return path.compare(0, selector.size(), selector) == 0;
    return selector == path || selector == path + "[" + std::to_string(k) + "]";
}

// Compares every member of got, path by path, with what expects names
// (first match; the saved set's value when none matches).
void ExpectMembers(HCEHarlixPatch& got, HCEHarlixPatch& saved, HCEHarlixPatch& before,
                   const std::vector<Expect>& expects)
{
    auto defaults = std::make_unique<HCEHarlixPatch>();
    PersistPaths g, s, p, d;
    got.Persist(g);
    saved.Persist(s);
    before.Persist(p);
    defaults->Persist(d);
    ASSERT_EQ(g.order.size(), s.order.size());
    for (const std::string& path : g.order) {
        const PersistedMember& m = g.members[path];
        for (uint32_t k = 0; k < m.count; ++k) {
            char from = 's';
            double value = 0;
            for (const Expect& e : expects) {
                if (Selects(e.selector, path, k)) {
                    from = e.from;
                    value = e.value;
                    break;
                }
            }
            switch (from) {
            case 's':
                value = MemberValue(s.members[path], k);
                if (m.kind == 'f')
                    value = ThroughText(float(value));
                break;
            case 'd':
                value = MemberValue(d.members[path], k);
                break;
            case 'p':
                value = MemberValue(p.members[path], k);
                break;
            }
            EXPECT_EQ(MemberValue(m, k), value) << path << "[" << k << "] from " << from;
        }
    }
}

class HCEHarlixPatchXMLTest : public testing::Test {
protected:
    void SetUp() override
    {
        Scramble(*saved, 7);
        Scramble(*before, 11);
        saved->SaveXML(&tree);
    }

    // Loads tree into a set that held before's values.
    std::unique_ptr<HCEHarlixPatch> Load(XMLElement* element)
    {
        auto loaded = std::make_unique<HCEHarlixPatch>();
        PersistPaths from, to;
        before->Persist(from);
        loaded->Persist(to);
        for (const std::string& path : from.order) {
            const PersistedMember& m = from.members[path];
            const size_t size = m.kind == 'b' ? sizeof(bool) : m.kind == 'd' ? 8 : 4;
            std::memcpy(to.members[path].data, m.data, size * m.count);
        }
        loaded->LoadXML(element);
        return loaded;
    }

    std::unique_ptr<HCEHarlixPatch> saved = std::make_unique<HCEHarlixPatch>();
    std::unique_ptr<HCEHarlixPatch> before = std::make_unique<HCEHarlixPatch>();
    XMLElement tree{"harlixPatch"};
};

TEST_F(HCEHarlixPatchXMLTest, SaveXML_OneTypedChildPerSectionAndMember)
{
    ASSERT_EQ(tree.GetChildCount(), std::size(kSections));
    for (size_t i = 0; i < std::size(kSections); ++i) {
        EXPECT_STREQ(tree.GetChildAt(i)->GetName().CString(), kSections[i]);
        EXPECT_EQ(tree.GetChildAt(i)->GetAttributeCount(), 0u);
    }
    // Every visited member has its element at its key path, with the type
    // word of its kind and one child per array element.
    PersistPaths paths;
    saved->Persist(paths);
    for (const std::string& path : paths.order) {
        const PersistedMember& m = paths.members[path];
        const XMLElement* e = XMLElement::FindByPath(&tree, path.c_str());
        ASSERT_NE(e, nullptr) << path;
        const std::string base = m.kind == 'b' ? "bool" : m.kind == 'i' ? "int" : "float";
        const bool array = m.count > 1;  // every array has more than one element
        EXPECT_STREQ(e->GetAttribute("type").CString(), (array ? base + "_array" : base).c_str()) << path;
        EXPECT_EQ(e->GetChildCount(), array ? m.count : 0u) << path;
    }
    const XMLElement* gain = XMLElement::FindByPath(&tree, "volume.analogGain");
    EXPECT_STREQ(gain->GetAttribute("type").CString(), "int");
    EXPECT_EQ(XMLElement::FindByPath(&tree, "stringEQ.string_6.type")->GetChildCount(), 6u);
    EXPECT_STREQ(
        XMLElement::FindByPath(&tree, "pickupPosition.coil_4.PoleReversePhase_6")->GetAttribute("type").CString(),
        "bool");
}

// Ints and bools come back exactly, floats as their "%f" text reads; the
// pitch-shift section too, though the defaults leave it alone.
TEST_F(HCEHarlixPatchXMLTest, SaveThenLoad_EveryMemberOfEverySection)
{
    auto loaded = Load(&tree);
    ExpectMembers(*loaded, *saved, *before, {});

    // Values whose text is exact come back bit for bit.
    auto exact = std::make_unique<HCEHarlixPatch>();
    exact->volume.analogGain = INT32_MIN;
    exact->drone.NumDroneStrings = INT32_MAX;
    exact->reverb.PreDelay = -1234.5f;
    exact->volume.Curve[8] = 0.000001f * 3;
    exact->pickupPosition.PoleReversePhase[5][3] = true;
    XMLElement t("t");
    exact->SaveXML(&t);
    auto back = Load(&t);
    EXPECT_EQ(back->volume.analogGain, INT32_MIN);
    EXPECT_EQ(back->drone.NumDroneStrings, INT32_MAX);
    EXPECT_EQ(back->reverb.PreDelay, -1234.5f);
    EXPECT_EQ(back->volume.Curve[8], 0.000003f);
    EXPECT_TRUE(back->pickupPosition.PoleReversePhase[5][3]);
}

// A tree holding one section loads that section; every other one is set to
// its default (pitch shift keeps what the set held).
TEST_F(HCEHarlixPatchXMLTest, EachSectionAlone_LoadsOnlyThatSection)
{
    for (size_t i = 0; i < std::size(kSections); ++i) {
        SCOPED_TRACE(kSections[i]);
        XMLElement one("one");
        one.AddChild(*tree.GetChildAt(i));
        auto loaded = Load(&one);
        ExpectMembers(*loaded, *saved, *before,
                      {{std::string(kSections[i]) + ".", 's'}, {"pitchShift.", 'p'}, {"", 'd'}});
    }
}

// A copy of element in which the element at path (dotted; "[i]" picks a
// child by position) is replaced by what edit appends to its parent
// (appending nothing removes it).
using Edit = std::function<void(XMLElement& parent, const XMLElement& old)>;

XMLElement Edited(const XMLElement& element, const std::string& path, const Edit& edit, const std::string& at = "")
{
    XMLElement copy(element.GetName());
    for (size_t i = 0; i < element.GetAttributeCount(); ++i)
        copy.AddAttribute(element.GetAttributeAt(i).name, element.GetAttributeAt(i).value);
    for (size_t i = 0; i < element.GetChildCount(); ++i) {
        const XMLElement& child = *element.GetChildAt(i);
        const std::string prefix = at.empty() ? "" : at + ".";
        const std::string byName = prefix + child.GetName().CString();
        const std::string byIndex = at + "[" + std::to_string(i) + "]";
        if (path == byName || path == byIndex)
            edit(copy, child);
        else
            copy.AddChild(Edited(child, path, edit, byName));
    }
    return copy;
}

Edit Removed()
{
    return [](XMLElement&, const XMLElement&) {};
}

// The element with its "type" but no "value".
Edit WithoutValue()
{
    return [](XMLElement& parent, const XMLElement& old) {
        XMLElement e(old.GetName());
        if (!old.GetAttribute("type").IsNull())
            e.AddAttribute("type", old.GetAttribute("type"));
        parent.AddChild(e);
    };
}

// The element with a further "value" (the last one counts).
Edit WithValue(const char* text)
{
    return [text](XMLElement& parent, const XMLElement& old) { parent.AddChild(old)->AddAttribute("value", text); };
}

// An array element with its first n children, or those and copies of its
// last child up to n.
Edit WithChildren(size_t n)
{
    return [n](XMLElement& parent, const XMLElement& old) {
        XMLElement e(old.GetName());
        e.AddAttribute("type", old.GetAttribute("type"));
        for (size_t i = 0; i < n; ++i)
            e.AddChild(*old.GetChildAt(i < old.GetChildCount() ? i : old.GetChildCount() - 1));
        parent.AddChild(e);
    };
}

// Malformed trees: each fault costs only the members it touches, which
// keep the default that loading starts from; everything else in the tree is
// loaded. (A missing pitch-shift value keeps the value held before.)
TEST_F(HCEHarlixPatchXMLTest, MalformedTree_LoadsEverythingElse)
{
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, Edit>> edits;
        std::vector<Expect> expects;
    } const cases[] = {
        {"a section missing", {{"lowCut", Removed()}}, {{"lowCut.", 'd'}}},
        {"the pitch-shift section missing", {{"pitchShift", Removed()}}, {{"pitchShift.", 'p'}}},
        {"a per-string object missing", {{"stringEQ.string_3", Removed()}}, {{"stringEQ.string_3.", 'd'}}},
        {"a per-coil value missing",
         {{"pickupPosition.coil_2.PolePosition_5", Removed()}},
         {{"pickupPosition.coil_2.PolePosition_5", 'd'}}},
        {"a scalar without value", {{"volume.analogGain", WithoutValue()}}, {{"volume.analogGain", 'd'}}},
        {"a pitch-shift value without value", {{"pitchShift.tune[2]", WithoutValue()}}, {{"pitchShift.tune[2]", 'p'}}},
        {"an int that is no number",
         {{"reverb.TankFeedbackControlSource", WithValue("one")}},
         {{"reverb.TankFeedbackControlSource", 'd'}}},
        {"an int beyond int32", {{"drone.NumDroneStrings", WithValue("4294967302")}}, {{"drone.NumDroneStrings", 'd'}}},
        {"an int with a fraction", {{"volume.analogGain", WithValue("2.75")}}, {{"volume.analogGain", 'v', 2}}},
        {"a float that is no number", {{"reverb.PreDelay", WithValue("")}}, {{"reverb.PreDelay", 'd'}}},
        {"a bool that is not \"true\"", {{"lowCut.enabled", WithValue("TRUE")}}, {{"lowCut.enabled", 'v', 0}}},
        {"a later value", {{"compressor.AttackTime", WithValue("0.75")}}, {{"compressor.AttackTime", 'v', 0.75}}},
        {"an array short of children",
         {{"volume.Curve", WithChildren(4)}},
         {{"volume.Curve[4]", 'd'},
          {"volume.Curve[5]", 'd'},
          {"volume.Curve[6]", 'd'},
          {"volume.Curve[7]", 'd'},
          {"volume.Curve[8]", 'd'}}},
        {"an array with extra children", {{"reverb.TankDecayTable", WithChildren(14)}}, {}},
        {"an array child without value",
         {{"stringTone.string_1.ResoFreq[2]", WithoutValue()}},
         {{"stringTone.string_1.ResoFreq[2]", 'd'}}},
        {"an array child that is no number",
         {{"stringEQ.string_6.type[5]", WithValue("x")}},
         {{"stringEQ.string_6.type[5]", 'd'}}},
        {"an array without children",
         {{"micPosition.MicPositionTable", WithChildren(0)}},
         {{"micPosition.MicPositionTable", 'd'}}},
        {"several faults at once",
         {{"bodyReso", Removed()}, {"sumToMono.StringLevel[0]", WithValue("?")}, {"pickFilter.Q", WithoutValue()}},
         {{"bodyReso.", 'd'}, {"sumToMono.StringLevel[0]", 'd'}, {"pickFilter.Q", 'd'}}},
        {"nothing of a parameter set",
         {{"bodyReso", Removed()},
          {"lowCut", Removed()},
          {"stringEQ", Removed()},
          {"twelveStringEQ", Removed()},
          {"stringTone", Removed()},
          {"globalDecay", Removed()},
          {"sumToMono", Removed()},
          {"volume", Removed()},
          {"reverb", Removed()},
          {"drone", Removed()},
          {"sitarBuzz", Removed()},
          {"pitchShift", Removed()},
          {"pickupResponse", Removed()},
          {"pickupPosition", Removed()},
          {"pickFilter", Removed()},
          {"compressor", Removed()},
          {"micPosition", Removed()}},
         {{"pitchShift.", 'p'}, {"", 'd'}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        XMLElement malformed = tree;
        for (const auto& edit : c.edits)
            malformed = Edited(malformed, edit.first, edit.second);
        auto loaded = Load(&malformed);
        ExpectMembers(*loaded, *saved, *before, c.expects);
    }
}

// Loading from no element changes nothing: the set keeps every value it
// held, rather than falling back to its defaults.
TEST_F(HCEHarlixPatchXMLTest, LoadXML_NoElementKeepsTheSet)
{
    auto loaded = Load(nullptr);
    ExpectMembers(*loaded, *saved, *before, {{"", 'p'}});
}

}  // namespace
