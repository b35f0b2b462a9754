// ZtModelsTest.cpp (host only): the product-id and model-name tables, the
// scrambled names, the expected MIDI port names and the 64-bit platform
// tests on machines of each Windows version and bitness.
#include <gtest/gtest.h>

#include <ztmodels.h>
#include <ztmachine/Machine.h>

#include <cstdlib>
#include <cstring>
#include <future>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

struct PidCase {
    uint16_t productId;
    uint32_t modelId;      // ModelIdFromPID
    uint32_t productCode;  // GetProductCodeFromPID
};

// Every listed product, and the neighbours that are not listed.
const PidCase kPidCases[] = {
    {0x4141, 0x80002, 0x80002},
    {0x4142, 0x80003, 0x80003},
    {0x4143, 0x80004, 0x80004},
    {0x4144, 0x80005, 0x80005},
    {0x4145, 0x80006, 0x80006},
    {0x4146, 0xFFFFFFF0, 0xFFFFFFF0},
    {0x4147, 0x80008, 0x80008},
    {0x4148, 0x80007, 0x80007},
    {0x4149, 0x80009, 0x80009},
    {0x414A, 0xC0000, 0xC0000},
    {0x414B, 0xC0001, 0xC0001},
    {0x414C, 0xC0002, 0xC0002},
    {0x414D, 0x140002, 0x140002},
    {0x4150, 0x8000A, 0x8000A},
    {0x4151, 0x8000B, 0x8000B},
    {0x4152, 0x8000C, 0x8000C},
    {0x4153, 0x8000D, 0x8000D},
    {0x4155, 0x8000E, 0x8000E},
    {0x4156, 0x140003, 0x140003},
    {0x4157, 0x140004, 0x140004},
    {0x4250, 0x30006, 0x30006},
    {0x4252, 0x30007, 0x30007},
    {0x4642, 0x3000B, 0x3000B},
    {0x4650, 0x3000A, 0x3000A},
    {0x4750, 0x80001, 0x80001},
    {0x5036, 0x100000, 0x100000},
    {0x5044, 0x30002, 0x30002},
    {0x5050, 0x30005, 0x30005},
    {0x5057, 0x140000, 0x140000},
    {0x5058, 0x140001, 0x140001},
    {0x5059, 0x160000, 0x160000},
    {0x534D, 0x70000, 0x700001},     // the guitar's interface: guitar vs. interface model
    {0x5741, 0x190000, 0xFFFFFFFF},  // absent from the port-name copy
    {0xFFFE, 0x80000001, 0x80000001},
    // Not listed.
    {0x4140, 0xFFFFFFFF, 0xFFFFFFFF},
    {0x4154, 0xFFFFFFFF, 0xFFFFFFFF},
    {0x4158, 0xFFFFFFFF, 0xFFFFFFFF},
    {0x1234, 0xFFFFFFFF, 0xFFFFFFFF},
    {0x0000, 0xFFFFFFFF, 0xFFFFFFFF},
    {0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
};

TEST(ZtModels, ProductIdTables)
{
    for (const PidCase& c : kPidCases) {
        EXPECT_EQ(c.modelId, ModelIdFromPID(c.productId)) << std::hex << c.productId;
        EXPECT_EQ(c.productCode, GetProductCodeFromPID(c.productId)) << std::hex << c.productId;
    }
}

// The 78 model ids with a display name.
std::vector<uint32_t> NamedIds()
{
    std::vector<uint32_t> ids = {0,       0x100,   0x200,    0x300,    0x400,    0x500,    0x600,     0x20000,
                                 0x20001, 0x40000, 0x50000,  0x60000,  0x70000,  0x70001,  0x70002,   0x70004,
                                 0x70005, 0x70006, 0x100000, 0x130001, 0x160000, 0x700001, 0x80000001};
    auto range = [&ids](uint32_t first, uint32_t last) {
        for (uint32_t id = first; id <= last; ++id)
            ids.push_back(id);
    };
    range(0x30000, 0x3000B);
    range(0x80000, 0x8000E);
    range(0xC0000, 0xC0002);
    range(0xE0000, 0xE0002);
    range(0x110000, 0x110002);
    range(0x120000, 0x120008);
    range(0x140000, 0x140004);
    range(0x150000, 0x150004);
    return ids;
}

bool IsPrintableAscii(const char* text)
{
    for (const char* p = text; *p; ++p) {
        if (*p < 0x20 || *p > 0x7E)
            return false;
    }
    return true;
}

TEST(ZtModels, EveryNamedIdHasItsOwnPlainText)
{
    const std::vector<uint32_t> ids = NamedIds();
    ASSERT_EQ(78u, ids.size());
    std::set<std::string> texts;
    for (uint32_t id : ids) {
        const char* name = ModelNameFromId(id);
        ASSERT_NE(nullptr, name);
        EXPECT_STRNE(kZtUnknownModelName, name) << std::hex << id;
        EXPECT_GT(strlen(name), 1u) << std::hex << id;
        EXPECT_TRUE(IsPrintableAscii(name)) << std::hex << id;
        // No name repeats the maker prefix the port-name lookup adds.
        EXPECT_NE(0, strncmp(name, "Zantro ", 7)) << name;
        texts.insert(name);
    }
    EXPECT_EQ(77u, texts.size());  // 0x80000 and 0x80001 share one text
    EXPECT_STREQ(ModelNameFromId(0x80000), ModelNameFromId(0x80001));
}

TEST(ZtModels, UnlistedIdsGiveDefaultText)
{
    const uint32_t unlisted[] = {0x70003, 0x190000, 0x3000C, 0x80000002, 0xFFFFFFFF, 0xFFFFFFF0, 0x130000, 0x700000, 1};
    for (uint32_t id : unlisted)
        EXPECT_STREQ("Unknown Zantro Device", ModelNameFromId(id)) << std::hex << id;
}

TEST(ZtModels, ScrambledEntriesReadTheSameEveryTime)
{
    const uint32_t scrambled[] = {0x70005,  0xE0002,  0x140000, 0x140001, 0x140002, 0x140003, 0x140004,
                                  0x150000, 0x150001, 0x150002, 0x150003, 0x150004, 0x160000};
    for (uint32_t id : scrambled) {
        const std::string first = ModelNameFromId(id);
        EXPECT_TRUE(IsPrintableAscii(first.c_str())) << std::hex << id;
        EXPECT_LE(first.size(), 12u);  // 3 to 13 stored bytes, key included
        EXPECT_GE(first.size(), 2u);
        EXPECT_EQ(first, ModelNameFromId(id));
    }
}

// The first look-ups of the process, on eight threads released together
// (as the editor's thread and the monitor thread may both be first): each
// reads every scrambled entry; exits 0 when all threads read the same
// plain texts. exit, not _exit: a sanitizer's exit code for what it
// reported (ThreadSanitizer's 66) replaces the given one at exit.
void FirstLookUpsOnManyThreadsAndExit()
{
    const uint32_t scrambled[] = {0x70005,  0xE0002,  0x140000, 0x140001, 0x140002, 0x140003, 0x140004,
                                  0x150000, 0x150001, 0x150002, 0x150003, 0x150004, 0x160000};
    std::promise<void> start;
    std::shared_future<void> started = start.get_future().share();
    const size_t n = std::size(scrambled);
    std::vector<std::vector<std::string>> seen(8, std::vector<std::string>(n));
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&, i] {
            started.wait();
            // Each thread starts at another entry, so they race on each one.
            for (size_t k = 0; k < n; ++k)
                seen[i][(i + k) % n] = ModelNameFromId(scrambled[(i + k) % n]);
        });
    }
    start.set_value();
    for (std::thread& t : threads)
        t.join();
    bool agree = true;
    for (const std::vector<std::string>& texts : seen)
        agree = agree && texts == seen[0];
    for (const std::string& text : seen[0])
        agree = agree && IsPrintableAscii(text.c_str()) && text.size() >= 2;
    exit(agree ? 0 : 1);
}

// Unscrambling happens once even when the first look-ups race. Run in a
// process of its own, where they are the first: in this one earlier cases
// have unscrambled the names already. Under ThreadSanitizer a race in the
// child fails it.
TEST(ZtModels, FirstLookUpsOnManyThreadsAgree)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(FirstLookUpsOnManyThreadsAndExit(), ::testing::ExitedWithCode(0), "");
}

TEST(ZtModels, UnscrambleName)
{
    // Scrambling "Ab" with key 0x90: A^key, then b^key^('A'|0x80).
    const uint8_t key = 0x90;
    uint8_t text[] = {uint8_t('A' ^ key), uint8_t('b' ^ key ^ ('A' | 0x80)), key};
    EXPECT_EQ(text, UnscrambleName(text, sizeof(text)));
    EXPECT_STREQ("Ab", reinterpret_cast<char*>(text));
    // A second call sees bit 7 clear and changes nothing.
    UnscrambleName(text, sizeof(text));
    EXPECT_STREQ("Ab", reinterpret_cast<char*>(text));

    uint8_t plain[] = "Plain";
    UnscrambleName(plain, sizeof(plain));
    EXPECT_STREQ("Plain", reinterpret_cast<char*>(plain));

    // Bad input is handed back untouched.
    EXPECT_EQ(nullptr, UnscrambleName(nullptr, 4));
    uint8_t one[] = {0xC1};
    EXPECT_EQ(one, UnscrambleName(one, 0));
    EXPECT_EQ(0xC1, one[0]);
    // Length 1: only the key, which becomes the terminator.
    UnscrambleName(one, 1);
    EXPECT_EQ(0, one[0]);
}

TEST(ZtModels, ModelIdFromName)
{
    for (uint32_t id : NamedIds()) {
        const uint32_t found = ModelIdFromName(ModelNameFromId(id));
        switch (id) {
        case 0x200:
        case 0x300:
            EXPECT_EQ(0xFFFFFFFFu, found);  // left out of the search
            break;
        case 0x80000:
            EXPECT_EQ(0x80001u, found);  // its text is found as 0x80001
            break;
        default:
            EXPECT_EQ(id, found) << ModelNameFromId(id);
        }
    }
    EXPECT_EQ(0xFFFFFFFFu, ModelIdFromName("Unknown Zantro Device"));
    EXPECT_EQ(0xFFFFFFFFu, ModelIdFromName(""));
    EXPECT_EQ(0xFFFFFFFFu, ModelIdFromName(nullptr));
    std::string upper = ModelNameFromId(0x70001);
    for (char& c : upper)
        c = char(toupper(c));
    EXPECT_EQ(0xFFFFFFFFu, ModelIdFromName(upper.c_str()));  // case-sensitive
}

struct PortNameCase {
    uint16_t productId;
    int32_t kind;
    std::string expected;
};

TEST(ZtModels, GetMIDIPortNameForPID)
{
    const std::string unit = ModelNameFromId(0x30006);
    const std::string link = ModelNameFromId(0x80001);
    const PortNameCase cases[] = {
        {0x4250, 0, "Zantro " + unit},
        {0x4250, 1, "Zantro " + unit},
        {0x4250, 2, "ASIO " + unit},
        {0x4250, 3, unit},
        {0x4250, -1, unit},
        {0x4750, 0, link},
        {0x4750, 1, link},
        {0x4750, 2, "ASIO " + link},
        {0x534D, 0, ModelNameFromId(0x700001)},  // the interface, not the guitar
        {0x534D, 2, std::string("ASIO ") + ModelNameFromId(0x700001)},
        {0x5036, 0, ""},
        {0x5036, 2, ""},
        {0xFFFE, 1, ""},
        {0x1234, 0, "Zantro Unknown Zantro Device"},
        {0x5741, 0, "Zantro Unknown Zantro Device"},                      // no row in the port-name copy
        {0x5059, 0, std::string("Zantro ") + ModelNameFromId(0x160000)},  // scrambled entry
    };
    for (const PortNameCase& c : cases) {
        ZtStringEx name = GetMIDIPortNameForPID(c.productId, c.kind);
        EXPECT_EQ(c.expected, std::string(name.GetUTF8())) << std::hex << c.productId << " kind " << std::dec << c.kind;
    }
}

// Every version class of GetOSVersion and the values around them: only the
// NT family is accepted.
TEST(ZtModels, IsSupportedOSVersion_AcceptsTheNTFamily)
{
    const struct {
        int32_t version;
        bool accepted;
    } cases[] = {
        {-1, false}, {0, false}, {1, false}, {2, true},  {3, true},   {4, false},
        {5, false},  {6, false}, {7, false}, {8, true},  {9, true},   {10, true},
        {11, true},  {12, true}, {13, true}, {14, true}, {15, false}, {0x7FFFFFFF, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsSupportedOSVersion(c.version), c.accepted) << c.version;
}

// The host library stands for the 32-bit one.
TEST(ZtModels, Is64BitBuild_FalseInThe32BitLibrary)
{
    EXPECT_FALSE(Is64BitBuild());
}

// Is64BitOS and Is64BitPlatform on machines of each kind: the Windows
// version (its class), whether it is 64-bit, and whether kernel32 has
// IsWow64Process at all.
TEST(ZtModels, Is64BitPlatform_ByVersionAndBitness)
{
    struct Case {
        const char* what;
        uint32_t platformId, major, minor, build;
        bool is64BitOs;
        bool hasIsWow64Process;
        bool os64;      // Is64BitOS
        bool platform;  // Is64BitPlatform
        uint32_t kind;
    };
    const Case cases[] = {
        {"Windows 7, 32-bit", 2, 6, 1, 7601, false, true, false, false, kZtPlatform32BitOS},
        {"Windows 7, 64-bit", 2, 6, 1, 7601, true, true, true, true, kZtPlatformWow64},
        {"Windows 8, 64-bit", 2, 6, 2, 9200, true, true, true, true, kZtPlatformWow64},
        {"Windows 2000 (no IsWow64Process)", 2, 5, 0, 2195, false, false, false, false, kZtPlatform32BitOS},
        {"64-bit, export missing", 2, 6, 1, 7601, true, false, false, false, kZtPlatform32BitOS},
        {"NT 4, 32-bit", 2, 4, 0, 1381, false, false, false, false, kZtPlatform32BitOS},
        {"NT 3.51", 2, 3, 51, 1057, false, false, false, false, kZtPlatform32BitOS},
        {"Windows 95", 1, 4, 0, 950, false, false, false, false, kZtPlatformUnsupported},
        {"Windows 98", 1, 4, 10, 1998, false, false, false, false, kZtPlatformUnsupported},
        {"Windows 98 SE", 1, 4, 10, 2222, false, false, false, false, kZtPlatformUnsupported},
        {"Windows Me", 1, 4, 90, 3000, false, false, false, false, kZtPlatformUnsupported},
        {"Windows Me on a 64-bit machine", 1, 4, 90, 3000, true, true, true, false, kZtPlatformUnsupported},
        {"Win32s", 0, 3, 10, 0, false, false, false, false, kZtPlatformUnsupported},
    };
    ztm::Machine& machine = ztm::Machine::Get();
    for (const Case& c : cases) {
        machine.Reset();
        ztm::OsVersion v;
        v.platformId = c.platformId;
        v.major = c.major;
        v.minor = c.minor;
        v.build = c.build;
        machine.SetOsVersion(v);
        machine.SetIs64BitOs(c.is64BitOs);
        machine.SetExportMissing("kernel32", "IsWow64Process", !c.hasIsWow64Process);
        EXPECT_EQ(Is64BitOS(), c.os64) << c.what;
        uint32_t kind = 0xDEAD;
        EXPECT_EQ(Is64BitPlatform(&kind), c.platform) << c.what;
        EXPECT_EQ(kind, c.kind) << c.what;
        EXPECT_EQ(Is64BitPlatform(nullptr), c.platform) << c.what;  // Kind optional.
    }
    machine.Reset();
}

}  // namespace
