// ZtMIDISys_MME against the simulated machine's MIDI ports (host only):
// listing, the Vista name clean-up, opening by name, the maker-port test
// and port flags.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "MidiTestSupport.h"
#include "mme/ZtMIDISys_MME.h"
#include "ztmodels.h"

namespace {

using zttest::MachineTest;

std::vector<std::string> Strings(ZtArray<ZtStringEx>& names)
{
    std::vector<std::string> out;
    for (ZtUINT32 i = 0; i < names.GetCount(); ++i)
        out.push_back(names[i].GetUTF8());
    return out;
}

// True when text is well-formed UTF-8 of characters up to U+FFFF without
// NUL: what NewStringUTF accepts as modified UTF-8 unchanged.
bool IsModifiedUtf8(const std::string& text)
{
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = text[i];
        size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 0;
        if (c == 0 || n == 0 || i + n > text.size())
            return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        i += n;
    }
    return true;
}

class ZtMIDISysMME : public MachineTest {
protected:
    IZtMIDISys* sys = GetMIDISys();
};

TEST_F(ZtMIDISysMME, ListsNamesInDeviceOrderCleanedFromVistaOn)
{
    Ports().AddPortPair(Info("MIDI (2- Alpha Port)"), nullptr);
    Ports().AddOutputPort(Info("3- Beta Synth", 2), nullptr);
    Ports().AddInputPort(Info("Gamma In"));

    struct Case {
        uint32_t major, minor;
        std::vector<std::string> out, in;
    };
    const Case cases[] = {
        {6, 0, {"Alpha Port", "Beta Synth"}, {"Alpha Port", "Gamma In"}},  // Vista
        {10, 0, {"Alpha Port", "Beta Synth"}, {"Alpha Port", "Gamma In"}},
        {5, 1, {"MIDI (2- Alpha Port)", "3- Beta Synth"}, {"MIDI (2- Alpha Port)", "Gamma In"}},  // XP
    };
    for (const Case& c : cases) {
        ztm::OsVersion os;
        os.major = c.major;
        os.minor = c.minor;
        ztm::Machine::Get().SetOsVersion(os);
        ZtArray<ZtStringEx> names(8, 8);
        names.Append(ZtStringEx("stale"));  // replaced, not appended to
        sys->GetOutNames(names);
        EXPECT_EQ(Strings(names), c.out) << c.major << "." << c.minor;
        sys->GetInNames(names);
        EXPECT_EQ(Strings(names), c.in) << c.major << "." << c.minor;
    }
}

TEST_F(ZtMIDISysMME, NoPortsGiveEmptyListsAndNoPort)
{
    ZtArray<ZtStringEx> names(8, 8);
    sys->GetOutNames(names);
    EXPECT_EQ(names.GetCount(), 0u);
    sys->GetInNames(names);
    EXPECT_EQ(names.GetCount(), 0u);
    EXPECT_EQ(sys->OpenOutDevice(ZtStringEx("Anything")), nullptr);
    EXPECT_EQ(sys->OpenInDevice(ZtStringEx("")), nullptr);
}

TEST_F(ZtMIDISysMME, OpensTheLowestNumberedPortIgnoringCase)
{
    // Two outputs of one name: a synthesizer first (flag bit 0 clear), then
    // a MIDI port. The open must take the first.
    Ports().AddOutputPort(Info("Twin Port", 2), nullptr);
    Ports().AddOutputPort(Info("Twin Port", 1), nullptr);
    Ports().AddInputPort(Info("MIDI (4- Keys In)"));

    IZtMIDIDevOut* out = sys->OpenOutDevice(ZtStringEx("tWIN pORT"));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::string(out->GetName().GetUTF8()), "Twin Port");
    EXPECT_EQ(out->GetFlags(), 0u);
    EXPECT_FALSE(out->IsOpen());  // returned closed

    // Opened by the cleaned name; the raw capabilities name is not a name.
    IZtMIDIDevIn* in = sys->OpenInDevice(ZtStringEx("keys in"));
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(sys->OpenInDevice(ZtStringEx("MIDI (4- Keys In)")), nullptr);
    EXPECT_EQ(sys->OpenOutDevice(ZtStringEx("Twin")), nullptr);  // whole names only

    sys->CloseOutDevice(out);
    sys->CloseInDevice(in);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(in, nullptr);
    sys->CloseOutDevice(out);  // null: nothing
    sys->CloseInDevice(in);
}

TEST_F(ZtMIDISysMME, MakerPortNamesMatchWholeAndCaseSensitive)
{
    const std::string maker = GetMIDIPortNameForPID(0x4141, 0).GetUTF8();
    const std::string plain = GetMIDIPortNameForPID(0x4750, 0).GetUTF8();  // no "Zantro " prefix
    ASSERT_FALSE(maker.empty());
    ASSERT_FALSE(plain.empty());
    std::string lower = maker;
    for (char& c : lower)
        c = char(tolower(c));
    struct Case {
        std::string name;
        bool maker;
    };
    const Case cases[] = {
        {maker, true},
        {plain, true},
        {GetMIDIPortNameForPID(0x414B, 0).GetUTF8(), true},  // last in the list
        {lower, false},
        {maker + " 2", false},
        {"1- " + maker, false},
        {GetMIDIPortNameForPID(0x534D, 0).GetUTF8(), false},  // not one of the 19
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZtMIDISys_MME::IsZtPortName(ZtStringEx(c.name.c_str())), c.maker) << c.name;
}

TEST_F(ZtMIDISysMME, PortFlagsByTechnologyAndName)
{
    const std::string maker = GetMIDIPortNameForPID(0x4142, 0).GetUTF8();
    struct Case {
        std::string name;
        uint16_t technology;
        uint32_t outFlags, inFlags;
    };
    const Case cases[] = {
        {"Plain Port", 1, 1, 1},
        {"Soft Synth", 2, 0, 1},  // a synthesizer is not a hardware port
        {"Yoke 3", 1, 0, 0},      // virtual cables, both directions
        {"My Maple Midi Out", 1, 0, 0},
        {"yoke lowercase", 1, 1, 1},  // the test is case-sensitive
        {maker, 1, 3, 3},
    };
    for (const Case& c : cases) {
        ztm::Machine::Get().Reset();
        Ports().AddPortPair(Info(c.name, c.technology), nullptr);
        std::unique_ptr<IZtMIDIDevOut> out(sys->OpenOutDevice(ZtStringEx(c.name.c_str())));
        std::unique_ptr<IZtMIDIDevIn> in(sys->OpenInDevice(ZtStringEx(c.name.c_str())));
        ASSERT_TRUE(out && in) << c.name;
        EXPECT_EQ(out->GetFlags(), c.outFlags) << c.name;
        EXPECT_EQ(in->GetFlags(), c.inFlags) << c.name;
    }
}

TEST_F(ZtMIDISysMME, NonAsciiNamesBecomeUtf8AndOpenByThatName)
{
    // The A capabilities carry the ANSI code page's bytes (0xE4 for "ä");
    // a character the code page lacks arrives as '?'.
    Ports().AddPortPair(Info("Ger\u00e4t \u00dc"), nullptr);
    Ports().AddOutputPort(Info("\u65e5\u672c Port"), nullptr);

    ZtArray<ZtStringEx> names(8, 8);
    sys->GetOutNames(names);
    const std::vector<std::string> out = Strings(names);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], "Ger\u00e4t \u00dc");
    EXPECT_EQ(out[1], "?? Port");
    for (const std::string& name : out)
        EXPECT_TRUE(IsModifiedUtf8(name)) << name;

    std::unique_ptr<IZtMIDIDevIn> in(sys->OpenInDevice(ZtStringEx("GER\u00c4T \u00fc")));
    ASSERT_NE(in, nullptr);  // case folding reaches the accented letters
    EXPECT_EQ(std::string(in->GetName().GetUTF8()), "Ger\u00e4t \u00dc");
}

TEST_F(ZtMIDISysMME, TheSystemIsOneGlobalObject)
{
    IZtMIDISys* a = GetMIDISys();
    IZtMIDISys* b = GetMIDISys();
    EXPECT_EQ(a, b);
    ReleaseMIDISys(a);
    EXPECT_EQ(a, nullptr);
    EXPECT_NE(GetMIDISys(), nullptr);
}

}  // namespace
