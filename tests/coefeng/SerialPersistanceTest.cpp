// Serial persistence and the byte streams under it: big-endian decoding,
// short streams, the parameter set's byte layout and round trips (host only).
#include "SerialPersistance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "HCEHarlixPatch.h"
#include "MemoryStreamX.h"
#include "PersistPaths.h"
#include "ZtHTBodyModel.h"
#include "ZtHTPickupModel.h"

namespace {

std::vector<uint8_t> Bytes(std::initializer_list<int> v)
{
    std::vector<uint8_t> out;
    for (int b : v)
        out.push_back(static_cast<uint8_t>(b));
    return out;
}

// The stream is big-endian, so the first four bytes give 0x00*2^24 + 0x00*2^16 + 0x01*256 + 0x02 =
// 258, and FF FF FF FE read as a signed 32-bit value is -2.
TEST(IStreamXTest, ReadsBigEndianValues)
{
    {
        MemoryStreamX s(Bytes({0x00, 0x00, 0x01, 0x02, 0xFF, 0xFF, 0xFF, 0xFE}));
        int32_t a = 0, b = 0;
        s.ReadInt32(a).ReadInt32(b);
        EXPECT_EQ(a, 258);
        EXPECT_EQ(b, -2);
        // Reading exactly up to the last byte does not count as an incomplete read.
        EXPECT_FALSE(s.ReadIncomplete());
    }
    {
        MemoryStreamX s(Bytes({0x3F, 0x80, 0x00, 0x00, 0xC0, 0x49, 0x0F, 0xDB}));
        float one = 0, minusPi = 0;
        s.ReadFloat(one).ReadFloat(minusPi);
        EXPECT_EQ(one, 1.0f);
        EXPECT_EQ(minusPi, -3.14159274f);
    }
    {
        MemoryStreamX s(Bytes({0x3F, 0xF0, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 1}));
        double one = 0;
        int64_t v = 0;
        s.ReadDouble(one).ReadInt64(v);
        EXPECT_EQ(one, 1.0);
        EXPECT_EQ(v, INT64_MIN + 1);  // the first four bytes are the high half
    }
    {
        MemoryStreamX s(Bytes({0x00, 0x02, 0x01}));
        // a starts true so that the zero byte visibly turns it false, and both 0x02 and 0x01 read
        // as true, so any non-zero byte counts.
        bool a = true, b = false, c = false;
        s.ReadBool(a).ReadBool(b).ReadBool(c);
        EXPECT_FALSE(a);
        EXPECT_TRUE(b);
        EXPECT_TRUE(c);
        EXPECT_FALSE(s.ReadIncomplete());
    }
}

// A string ends at a zero byte or at a byte with its high bit set, and that byte is consumed, so
// the next ReadByte returns the byte after it.
TEST(IStreamXTest, ReadString_StopsAtZeroOrHighByteAndConsumesIt)
{
    const struct {
        std::vector<uint8_t> bytes;
        const char* text;
        int next;  // the byte left unread, -1 at the end
    } cases[] = {
        {Bytes({0x61, 0x62, 0x63, 0x00, 0x64}), "abc", 0x64},
        {Bytes({0x61, 0x80, 0x62}), "a", 0x62},
        {Bytes({0x00, 0x61}), "", 0x61},
    };
    for (const auto& c : cases) {
        MemoryStreamX s(c.bytes);
        // The earlier text "old" must not survive, so ReadString replaces the string rather than
        // appending to it.
        std::string text = "old";
        s.ReadString(text);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(s.ReadByte(), c.next);
    }
    // With no terminator the string takes all remaining bytes and the stream reports that it
    // reached the end of its data.
    MemoryStreamX s(Bytes({0x61, 0x62}));
    std::string text;
    s.ReadString(text);
    EXPECT_EQ(text, "ab");
    EXPECT_TRUE(s.HitEndOfData());
}

TEST(IStreamXTest, WritesReadBackBitIdentically)
{
    MemoryStreamX s;
    // Each write returns the stream so calls chain; a bool takes one byte and a string is written
    // with a zero terminator.
    s.WriteInt32(-2).WriteFloat(-0.0f).WriteDouble(1e-300).WriteInt64(INT64_MIN).WriteBool(true).WriteString("xyz");
    EXPECT_EQ(s.Bytes(), Bytes({0xFF, 0xFF, 0xFF, 0xFE, 0x80, 0, 0, 0, 0x01, 0xA5, 0x6E, 0x1F, 0xC2, 0xF8, 0xF3,
                                0x59, 0x80, 0,    0,    0,    0, 0, 0, 0,    0x01, 'x',  'y',  'z',  0x00}));
    int32_t i;
    float f;
    double d;
    int64_t l;
    bool b;
    std::string t;
    // The same stream then reads from its start, so writing does not move the read position.
    s.ReadInt32(i).ReadFloat(f).ReadDouble(d).ReadInt64(l).ReadBool(b).ReadString(t);
    EXPECT_EQ(i, -2);
    // -0.0f compares equal to 0.0f, so the sign bit is checked to prove the float came back bit
    // for bit.
    EXPECT_TRUE(std::signbit(f));
    EXPECT_EQ(d, 1e-300);
    EXPECT_EQ(l, INT64_MIN);
    EXPECT_TRUE(b);
    EXPECT_EQ(t, "xyz");
    EXPECT_FALSE(s.ReadIncomplete());
}

TEST(IStreamXTest, ShortStream_MissingBytesReadAsZeroAndAreReported)
{
    // Two bytes fill the high half of the int32 and the missing low half reads as zero: 0x12, 0x34
    // become 0x12340000.
    MemoryStreamX s(Bytes({0x12, 0x34}));
    int32_t v = -1;
    s.ReadInt32(v);
    EXPECT_EQ(v, 0x12340000);
    EXPECT_TRUE(s.HitEndOfData());
    EXPECT_TRUE(s.ReadIncomplete());

    double d = 5.0;
    s.ReadDouble(d);  // nothing left at all
    EXPECT_EQ(d, 0.0);
    bool b = false;
    s.ReadBool(b);  // the missing byte reads as -1, so true
    EXPECT_TRUE(b);
}

// Four bytes for a four-byte int read 0x00000001 = 1 with nothing reported missing.
TEST(IStreamXTest, ExactLengthIsNotShort)
{
    MemoryStreamX s(Bytes({0, 0, 0, 1}));
    int32_t v = 0;
    s.ReadInt32(v);
    EXPECT_EQ(v, 1);
    EXPECT_FALSE(s.ReadIncomplete());
}

// ---- SerialPersistance -----------------------------------------------------

// Records the stream position at which each top-level object starts.
class SectionOffsets : public SerialPersistance {
public:
    // The serial base writes through s, and fStream keeps a second reference to it so that its
    // current length can be read.
    explicit SectionOffsets(MemoryStreamX& s) : SerialPersistance(s, kWrite), fStream(s) {}
    bool BeginObject(const char* name) override
    {
        // fDepth counts open objects, so only objects opened at depth 0 are recorded; nested ones
        // only raise and lower the count.
        if (fDepth++ == 0)
            starts.emplace_back(name, fStream.Length());
        return SerialPersistance::BeginObject(name);
    }
    void EndObject() override
    {
        --fDepth;
        SerialPersistance::EndObject();
    }
    std::vector<std::pair<std::string, int>> starts;

private:
    MemoryStreamX& fStream;
    int fDepth = 0;
};

TEST(SerialPersistanceTest, ParameterSet_SectionsAtTheirOffsets)
{
    const struct {
        const char* name;
        int offset;
    } want[] = {
        {"bodyReso", 0},          {"lowCut", 181},          {"stringEQ", 187},    {"twelveStringEQ", 932},
        {"stringTone", 1173},     {"globalDecay", 1714},    {"sumToMono", 1787},  {"volume", 1811},
        {"reverb", 1856},         {"drone", 1957},          {"sitarBuzz", 2062},  {"pitchShift", 2183},
        {"pickupResponse", 2280}, {"pickupPosition", 2541}, {"pickFilter", 2694}, {"compressor", 2743},
        {"micPosition", 2788},
    };
    auto set = std::make_unique<HCEHarlixPatch>();
    MemoryStreamX s;
    SectionOffsets p(s);
    set->Persist(p);
    EXPECT_EQ(s.Bytes().size(), HCEHarlixPatch::kSerialBytes);
    // ASSERT rather than EXPECT, so the loop below never indexes past the recorded sections.
    ASSERT_EQ(p.starts.size(), std::size(want));
    for (size_t i = 0; i < std::size(want); ++i) {
        EXPECT_EQ(p.starts[i].first, want[i].name);
        EXPECT_EQ(p.starts[i].second, want[i].offset) << want[i].name;
    }
}

// Writes the object through a fresh stream in write mode and returns every byte written.
template <class T>
std::vector<uint8_t> Serial(T& object)
{
    MemoryStreamX s;
    SerialPersistance p(s, Persistance::kWrite);
    object.Persist(p);
    return s.Bytes();
}

TEST(SerialPersistanceTest, ParameterSet_WriteThenReadIsBitIdentical)
{
    auto written = std::make_unique<HCEHarlixPatch>();
    // Scramble gives each member a distinct, non-default value with a finite bit pattern, so a
    // member that is skipped or misplaced in the round trip shows up as a difference.
    Scramble(*written, 7);
    const std::vector<uint8_t> bytes = Serial(*written);
    ASSERT_EQ(bytes.size(), HCEHarlixPatch::kSerialBytes);

    auto read = std::make_unique<HCEHarlixPatch>();
    MemoryStreamX in(bytes);
    SerialPersistance p(in, Persistance::kRead);
    read->Persist(p);
    EXPECT_FALSE(p.ReadIncomplete());
    // Position equal to Length means the reader consumed every byte, with none left over.
    EXPECT_EQ(in.Position(), in.Length());
    // Writing the object that was read must give the same bytes again.
    EXPECT_EQ(Serial(*read), bytes);
    // Every member compared, bit for bit, through the visitor's paths.
    PersistPaths a, b;
    written->Persist(a);
    read->Persist(b);
    for (const auto& path : a.order) {
        const PersistedMember& ma = a.members[path];
        const PersistedMember& mb = b.members[path];
        // Bools are compared at sizeof(bool), doubles at 8 bytes, and ints and floats at 4; memcmp
        // compares bit patterns, so it also tells -0.0 from 0.0.
        const size_t size = ma.kind == 'b' ? sizeof(bool) : ma.kind == 'd' ? 8 : 4;
        EXPECT_EQ(std::memcmp(ma.data, mb.data, size * ma.count), 0) << path;
    }
}

TEST(SerialPersistanceTest, Definitions_HaveTheirStreamSizes)
{
    auto body = std::make_unique<ZtHTBodyModel>();
    ZtHTPickupModel pickup;
    EXPECT_EQ(Serial(*body).size(), ZtHTBodyModel::kSerialBytes);
    EXPECT_EQ(Serial(pickup).size(), ZtHTPickupModel::kSerialBytes);
}

TEST(SerialPersistanceTest, PickupStream_FieldsAtTheirOffsets)
{
    // Each double takes 8 bytes and the bool a single byte, so volume_offset starts at 33 and the
    // two six-float arrays start at 37 and 61.
    std::vector<uint8_t> bytes(ZtHTPickupModel::kSerialBytes, 0);
    // Stores the value's bits most significant byte first, as the stream reads them.
    auto put64 = [&](size_t at, double d) {
        uint64_t u;
        std::memcpy(&u, &d, 8);
        for (int i = 0; i < 8; ++i)
            bytes[at + i] = uint8_t(u >> (56 - 8 * i));
    };
    auto put32 = [&](size_t at, float f) {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = uint8_t(u >> (24 - 8 * i));
    };
    put64(0, 6000.0);
    put64(8, 1.5e5);
    put64(16, 2.5);
    put64(24, 1e-10);
    bytes[32] = 7;  // any non-zero byte is true
    put32(33, -1.5f);
    for (int i = 0; i < 6; ++i)
        put32(37 + 4 * i, 0.1f * float(i));
    for (int i = 0; i < 6; ++i)
        put32(61 + 4 * i, 0.5f + float(i));

    ZtHTPickupModel m;
    MemoryStreamX s(bytes);
    SerialPersistance p(s, Persistance::kRead);
    m.Persist(p);
    EXPECT_FALSE(p.ReadIncomplete());
    EXPECT_EQ(m.R_dc, 6000.0);
    EXPECT_EQ(m.R_magnetic, 1.5e5);
    EXPECT_EQ(m.L, 2.5);
    EXPECT_EQ(m.C, 1e-10);
    EXPECT_TRUE(m.is_humbucker);
    EXPECT_EQ(m.volume_offset, -1.5f);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(m.pole_offsets[i], 0.1f * float(i));
        EXPECT_EQ(m.coil_spacing[i], 0.5f + float(i));
    }
}

TEST(SerialPersistanceTest, ShortPickupStream_IsReportedAndZeroFilled)
{
    ZtHTPickupModel full;
    full.R_dc = 1.0;
    full.C = 2.0;
    for (float& v : full.coil_spacing)
        v = 3.0f;
    std::vector<uint8_t> bytes = Serial(full);
    // C occupies bytes 24 to 31, so 30 bytes keep R_dc whole and only six of C's eight bytes.
    bytes.resize(30);  // ends inside C

    ZtHTPickupModel m;
    m.is_humbucker = false;
    MemoryStreamX s(bytes);
    SerialPersistance p(s, Persistance::kRead);
    m.Persist(p);
    EXPECT_TRUE(p.ReadIncomplete());
    EXPECT_EQ(m.R_dc, 1.0);
    // C is rebuilt from those six bytes padded with two zeros, the value a short read must
    // produce.
    double c = 0;  // the six bytes that arrived, then zeros
    std::vector<uint8_t> cBytes(bytes.begin() + 24, bytes.end());
    cBytes.resize(8, 0);
    MemoryStreamX cs(cBytes);
    cs.ReadDouble(c);
    EXPECT_EQ(m.C, c);
    // Fields that lie wholly past the end read as zero, not as the 3.0f that was written.
    for (float v : m.coil_spacing)
        EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(m.volume_offset, 0.0f);
}

// Both persistences share one empty stream; BeginObject returns true in either mode, even with no
// data to read.
TEST(SerialPersistanceTest, BeginObjectNeverSkips)
{
    MemoryStreamX s;
    SerialPersistance w(s, Persistance::kWrite);
    SerialPersistance r(s, Persistance::kRead);
    EXPECT_TRUE(w.BeginObject("anything"));
    EXPECT_TRUE(r.BeginObject("anything"));
    EXPECT_TRUE(s.Bytes().empty());  // and writes nothing
}

}  // namespace
