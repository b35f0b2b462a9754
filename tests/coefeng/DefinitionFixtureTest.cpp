// The checked-in definition streams under data/, made by tools/make_defs.py
// from the parameter files beside them, load back to the values those files
// give (host only).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "MemoryStreamX.h"
#include "PersistPaths.h"
#include "SerialPersistance.h"
#include "ZtHTBodyModel.h"
#include "ZtHTPickupModel.h"

namespace {

std::string DataPath(const std::string& name)
{
    // Every fixture path goes through here: the name is joined with '/' to the directory that
    // COEFENG_TEST_DATA names.
    return std::string(COEFENG_TEST_DATA) + "/" + name;
}

std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened yields an empty vector rather than an error; the tests' size
    // assertions catch that before anything loads.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The parameter file format of make_defs.py: "key = values", "[prefix]"
// headers, "#" comments.
std::map<std::string, std::vector<std::string>> ReadParams(const std::string& path)
{
    std::map<std::string, std::vector<std::string>> out;
    std::ifstream in(path);
    std::string line, prefix;
    while (std::getline(in, line)) {
        // Everything from the first '#' goes; with no '#', find gives npos and substr keeps the
        // whole line.
        line = line.substr(0, line.find('#'));
        const size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos)
            continue;
        // Trims trailing blanks too; find_last_not_of cannot be npos here because a non-blank
        // character was found above.
        line = line.substr(first, line.find_last_not_of(" \t\r") + 1 - first);
        // A "[pickup]" header makes later keys read "pickup.<key>"; an empty "[]" returns to keys
        // without a prefix.
        if (line.front() == '[' && line.back() == ']') {
            prefix = line.substr(1, line.size() - 2);
            if (!prefix.empty())
                prefix += ".";
            continue;
        }
        const size_t eq = line.find('=');
        std::string key = line.substr(0, eq);
        key = key.substr(0, key.find_last_not_of(" \t") + 1);
        // Example: "gain = 1.5 2" under [pickup] stores key "pickup.gain" with tokens {"1.5",
        // "2"}; the key loses its trailing blanks.
        std::istringstream values(line.substr(eq + 1));
        std::vector<std::string> tokens;
        for (std::string t; values >> t;)
            tokens.push_back(t);
        // A key given twice keeps only its last line.
        out[prefix + key] = tokens;
    }
    return out;
}

// Compares every value a parameter file names with the loaded object.
void ExpectMatchesParams(IPersistanceObject& object, const std::string& paramsFile)
{
    PersistPaths paths;
    // Persisting into PersistPaths fills paths.members by dotted name, with each member's kind,
    // element count and address, which the keys read from the file are looked up against.
    object.Persist(paths);
    const auto params = ReadParams(DataPath(paramsFile));
    // An empty map means the file was missing or held no keys; the assertion stops the check from
    // passing with nothing compared.
    ASSERT_FALSE(params.empty()) << paramsFile;
    for (const auto& [key, tokens] : params) {
        const auto it = paths.members.find(key);
        // Each key in the file must name a member, but members the file leaves out are not checked
        // here.
        ASSERT_NE(it, paths.members.end()) << paramsFile << ": " << key;
        const PersistedMember& m = it->second;
        // A single token applies to every element: "gains = 0" over a nine-element array expects
        // all nine to be 0.
        ASSERT_TRUE(tokens.size() == m.count || tokens.size() == 1) << key;
        for (uint32_t k = 0; k < m.count; ++k) {
            const std::string& t = tokens.size() == 1 ? tokens[0] : tokens[k];
            // Python rounds the decimal to a double, then to a single.
            const double v = std::strtod(t.c_str(), nullptr);
            // A kind other than f, d, i or b is skipped without a check.
            switch (m.kind) {
            case 'f':
                // Rounding the parsed double to float reproduces the generator's
                // double-then-single rounding, so exact equality is expected.
                EXPECT_EQ(static_cast<float*>(m.data)[k], static_cast<float>(v)) << key << "[" << k << "]";
                break;
            case 'd':
                EXPECT_EQ(static_cast<double*>(m.data)[k], v) << key;
                break;
            case 'i':
                // Base 0 lets the file write integers in decimal, hex ("0x10") or octal.
                EXPECT_EQ(static_cast<int32_t*>(m.data)[k], std::strtol(t.c_str(), nullptr, 0)) << key;
                break;
            case 'b':
                // Only "true" or "1" expect true; any other token expects false.
                EXPECT_EQ(static_cast<bool*>(m.data)[k], t == "true" || t == "1") << key << "[" << k << "]";
                break;
            }
        }
    }
}

template <class T>
std::vector<uint8_t> Serial(T& object)
{
    MemoryStreamX s;
    SerialPersistance p(s, Persistance::kWrite);
    // Writes the object into a memory stream; the bytes are compared with the fixtures to prove
    // the round trip.
    object.Persist(p);
    return s.Bytes();
}

// Loads a stream; the whole stream is consumed and nothing is missing.
template <class T>
void Load(T& object, const std::vector<uint8_t>& bytes)
{
    MemoryStreamX in(bytes);
    SerialPersistance p(in, Persistance::kRead);
    object.Persist(p);
    // Both a short stream (incomplete read) and leftover bytes (position before length) fail the
    // load.
    EXPECT_FALSE(p.ReadIncomplete());
    EXPECT_EQ(in.Position(), in.Length());
}

TEST(DefinitionFixtureTest, BodiesLoadToTheirParameters)
{
    for (const char* name : {"solid_three_pickup", "hollow_two_pickup"}) {
        SCOPED_TRACE(name);
        const auto bytes = ReadFile(DataPath(std::string(name) + ".body.bin"));
        // Checking the size first also catches a missing file, which reads as empty.
        ASSERT_EQ(bytes.size(), ZtHTBodyModel::kSerialBytes);
        auto body = std::make_unique<ZtHTBodyModel>();
        Load(*body, bytes);
        ExpectMatchesParams(*body, std::string(name) + ".body.txt");
        EXPECT_EQ(Serial(*body), bytes);  // and writes back to the same stream
    }
}

TEST(DefinitionFixtureTest, PickupsLoadToTheirParameters)
{
    for (const char* name : {"single_coil_bright", "humbucker_hot"}) {
        SCOPED_TRACE(name);
        const auto bytes = ReadFile(DataPath(std::string(name) + ".pickup.bin"));
        ASSERT_EQ(bytes.size(), ZtHTPickupModel::kSerialBytes);
        ZtHTPickupModel pickup;
        Load(pickup, bytes);
        ExpectMatchesParams(pickup, std::string(name) + ".pickup.txt");
        EXPECT_EQ(Serial(pickup), bytes);
    }
}

TEST(DefinitionFixtureTest, GeneratorDefaultsAreTheEngineDefaults)
{
    // The hollow body names nothing for its mb, mm and nm sets: the
    // generator's defaults must be the engine's, byte for byte.
    auto body = std::make_unique<ZtHTBodyModel>();
    Load(*body, ReadFile(DataPath("hollow_two_pickup.body.bin")));
    auto defaults = std::make_unique<HCEHarlixPatch>();
    const auto want = Serial(*defaults);
    // The three sets must serialise exactly as a default-constructed HCEHarlixPatch does.
    EXPECT_EQ(Serial(body->mb), want);
    EXPECT_EQ(Serial(body->mm), want);
    EXPECT_EQ(Serial(body->nm), want);
}

TEST(DefinitionFixtureTest, TruncatedBodyIsReported)
{
    auto bytes = ReadFile(DataPath("solid_three_pickup.body.bin"));
    // One byte short of a full body stream.
    bytes.resize(ZtHTBodyModel::kSerialBytes - 1);
    auto body = std::make_unique<ZtHTBodyModel>();
    MemoryStreamX in(bytes);
    // Load is not used because it expects a complete read; here the incomplete flag must be set.
    SerialPersistance p(in, Persistance::kRead);
    body->Persist(p);
    EXPECT_TRUE(p.ReadIncomplete());
}

}  // namespace
