// Hardware patch image: encodings, block-enable word, checksum, serial form
// and the word each writer fills (host only).
#include "ZtHarlixHWPatch.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <vector>

namespace {

TEST(ZtHarlixHWPatchTest, ToFix24_WorkedValues)
{
    const struct {
        float x;
        uint32_t word;
    } cases[] = {
        {1.0f, 0x7FFFFF},
        {2.0f, 0x7FFFFF},
        {0.5f, 0x400000},
        {0.0f, 0},
        {-1.0f, 0x800002},
        {-3.0f, 0x800002},
        {-0.5f, 0xC00001},
        {-1e-9f, 0x1000000},
        {-0.25f, 0xE00001},  // the global-decay minimum: 0x1000000 - trunc(0.25 * 8388607 - 0.5)
        {std::numeric_limits<float>::infinity(), 0x7FFFFF},
        {-std::numeric_limits<float>::infinity(), 0x800002},
        {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    // A tiny negative such as -1e-9 gives 0x1000000: the 0x1000000 - trunc(|x| · 8388607 - 0.5)
    // rule yields a value whose low 24 bits are all zero.
    for (const auto& c : cases) {
        EXPECT_EQ(ZtHarlixHWPatch::ToFix24(c.x), c.word) << "x = " << c.x;
    }
}

TEST(ZtHarlixHWPatchTest, DspFloatPair_WorkedValues)
{
    const struct {
        float x;
        uint32_t first, second;
    } cases[] = {
        {1.0f, 128, 0x400000},
        {0.75f, 127, 0x600000},
        {-1.0f, 128, 0xBFFFFF},
        {0.0f, 1, 0x400000},
        {-0.75f, 127, 0x800000 | 0x1FFFFF},  // inverted mantissa 0x3FFFFF >> 1 with bit 22 clear
        {2.0f, 129, 0x400000},
    };
    for (const auto& c : cases) {
        uint32_t first = 0, second = 0;
        // The first word rises by one each time the value doubles (0.75 gives 127, 1.0 gives 128,
        // 2.0 gives 129), while the second word holds the fraction: 0x400000 for 1.0 and 2.0, and
        // 0x600000 for 0.75.
        ZtHarlixHWPatch::ToDspFloatPair(c.x, first, second);
        EXPECT_EQ(first, c.first) << c.x;
        EXPECT_EQ(second, c.second) << c.x;
    }
    // Nine inputs cycle through the six cases, so ToDspFloatPairs must fill 18 words as first,
    // second, first, second in input order.
    float nine[9];
    for (int i = 0; i < 9; ++i)
        nine[i] = cases[i % 6].x;
    uint32_t pairs[18];
    ZtHarlixHWPatch::ToDspFloatPairs(nine, pairs);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(pairs[2 * i], cases[i % 6].first);
        EXPECT_EQ(pairs[2 * i + 1], cases[i % 6].second);
    }
}

TEST(ZtHarlixHWPatchTest, BlockMask_Algebra)
{
    auto p = std::make_unique<ZtHarlixHWPatch>();
    const struct {
        uint32_t mask;
        uint32_t word;
    } setCases[] = {
        {0, 0x883},           {0xFFFFFFFF, 0xFFFFFF},      {0x8000, 0x8883},
        {0x10000, 0x10883},   {0x800 | 0x80 | 0x3, 0x883},  // the always-on bits cannot be asked off
        {0x1000000, 0x883},                                 // bits above 24 are dropped
        {0x200 | 0x4, 0xA87},
    };
    // In these cases SetBlockMask keeps only the low 24 bits and always ORs in 0x883; for example,
    // 0x204 becomes 0xA87.
    for (const auto& c : setCases) {
        p->SetBlockMask(c.mask);
        EXPECT_EQ(p->GetBlockMask(), c.word) << std::hex << c.mask;
    }

    const struct {
        uint32_t start, bits;
        bool on;
        uint32_t word;
    } enableCases[] = {
        {0xFFFFFF, 0x200, false, 0xFFFDFF},  {0x883, 0x200, true, 0xA83},
        {0xFFFFFF, 0x883, false, 0xFFFFFF},   // always-on bits come back
        {0xFF000883, 0x4, true, 0x887},       // bits above 24 are dropped
        {0x883, 0x8000, true, 0x8883},        // the builder sets its own bits this way
        {0x883, 0x1000000, true, 0x1000883},  // a high bit asked for is kept as asked
    };
    for (const auto& c : enableCases) {
        // SetWord stores the mask word raw, so the start value can carry bits above 24 or lack the
        // always-on bits, and SetBlockEnabled must handle both.
        p->SetWord(ZtHarlixHWPatch::kMaskWord, c.start);
        p->SetBlockEnabled(c.bits, c.on);
        EXPECT_EQ(p->GetBlockMask(), c.word) << std::hex << c.start << " " << c.bits << " " << c.on;
    }
}

TEST(ZtHarlixHWPatchTest, Serialize_ClearedImageIsAllZero)
{
    auto p = std::make_unique<ZtHarlixHWPatch>();
    std::vector<uint8_t> out(ZtHarlixHWPatch::kImageBytes, 0xAA);
    // The buffer is prefilled with 0xAA, so an all-zero result shows that Serialize wrote every
    // byte, and that a fresh patch has neither the always-on bits nor a nonzero checksum.
    p->Serialize(out.data());
    EXPECT_EQ(out, std::vector<uint8_t>(ZtHarlixHWPatch::kImageBytes, 0));
}

TEST(ZtHarlixHWPatchTest, Serialize_MaskOnlyImageLayout)
{
    auto p = std::make_unique<ZtHarlixHWPatch>();
    p->SetBlockMask(0);
    std::vector<uint8_t> out(ZtHarlixHWPatch::kImageBytes, 0xAA);
    p->Serialize(out.data());
    std::vector<uint8_t> want(ZtHarlixHWPatch::kImageBytes, 0);
    // Each word takes three big-endian bytes: word 1, the mask, sits at bytes 3–5. The checksum
    // word 1091, at bytes 3273–3275, equals the mask because it is the only nonzero word.
    want[3] = 0x00, want[4] = 0x08, want[5] = 0x83;
    want[3273] = 0x00, want[3274] = 0x08, want[3275] = 0x83;
    EXPECT_EQ(out, want);
}

TEST(ZtHarlixHWPatchTest, Serialize_BigEndianLow24BitsAndChecksum)
{
    auto p = std::make_unique<ZtHarlixHWPatch>();
    p->SetWord(0, 0xAB123456);  // top byte dropped
    p->SetWord(7, 0x1000000);   // ToFix24 of a tiny negative: contributes nothing
    p->SetWord(1090, 0xFFFFFF);
    p->SetWord(1091, 0x555555);  // replaced by the checksum
    uint8_t out[ZtHarlixHWPatch::kImageBytes];
    // Serialize recomputes the checksum over words 0–1090 before writing. The old 0x555555 in word
    // 1091 is not part of the sum, and the new value stays in the patch.
    p->Serialize(out);
    EXPECT_EQ(out[0], 0x12);
    EXPECT_EQ(out[1], 0x34);
    EXPECT_EQ(out[2], 0x56);
    // Word 7 is at bytes 21–23; its 0x1000000 has nothing in the low 24 bits.
    EXPECT_EQ(out[21], 0);
    EXPECT_EQ(out[22], 0);
    EXPECT_EQ(out[23], 0);
    EXPECT_EQ(out[3270], 0xFF);
    // (0xAB123456 + 0x1000000 + 0xFFFFFF) mod 2^24 = 0x123455
    const uint32_t sum = (0xAB123456u + 0x1000000u + 0xFFFFFFu) & 0xFFFFFF;
    EXPECT_EQ(sum, 0x123455u);
    EXPECT_EQ(p->Word(1091), sum);
    EXPECT_EQ(out[3273], 0x12);
    EXPECT_EQ(out[3274], 0x34);
    EXPECT_EQ(out[3275], 0x55);
}

TEST(ZtHarlixHWPatchTest, UpdateChecksum_WrapsAt24BitsOverAllWords)
{
    auto p = std::make_unique<ZtHarlixHWPatch>();
    for (size_t i = 0; i < ZtHarlixHWPatch::kChecksumWord; ++i)
        p->SetWord(i, 0xFFFFFF);
    // Each of the 1091 words is 0xFFFFFF, which is -1 modulo 2^24, so the wrapped sum is -1091
    // modulo 2^24.
    p->UpdateChecksum();
    EXPECT_EQ(p->Word(1091), (1091u * 0xFFFFFFu) & 0xFFFFFF);  // = 0x1000000 - 1091
    EXPECT_EQ(p->Word(1091), 0x1000000u - 1091u);
}

// ---- Writers: the words each fills, and no other --------------------------

struct WriterCase {
    // The name labels the failures in the writer test.
    const char* name;
    // The callable runs one writer on a cleared patch.
    std::function<void(ZtHarlixHWPatch&)> write;
    // Each word index maps to its expected value; any index not listed must read zero.
    std::map<size_t, uint32_t> words;
};

// F is shorthand for ToFix24, so expected words read as the fraction they encode.
uint32_t F(float x)
{
    return ZtHarlixHWPatch::ToFix24(x);
}

// Nine distinct values make a misplaced or swapped table entry show up as a wrong word.
const float kNine[9] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f};

// FixTable builds the nine consecutive words from first, each ToFix24(kNine[k] · scale); the
// pick-filter gains use a scale of 0.25.
std::map<size_t, uint32_t> FixTable(size_t first, float scale = 1.0f)
{
    std::map<size_t, uint32_t> m;
    for (size_t k = 0; k < 9; ++k)
        m[first + k] = F(kNine[k] * scale);
    return m;
}

// PairTable builds 18 consecutive words from first, holding the two words of each pair in order.
std::map<size_t, uint32_t> PairTable(size_t first)
{
    std::map<size_t, uint32_t> m;
    for (size_t k = 0; k < 9; ++k) {
        uint32_t a, b;
        ZtHarlixHWPatch::ToDspFloatPair(kNine[k], a, b);
        m[first + 2 * k] = a;
        m[first + 2 * k + 1] = b;
    }
    return m;
}

std::vector<WriterCase> WriterCases()
{
    using P = ZtHarlixHWPatch;
    // The expected words encode each writer's placement and scaling. Pole 2 lands in word 7 and
    // pole 23 in word 28, with reversal adding bit 23. WritePickFilter stores 0.4 as F(0.2),
    // WriteBodyShelving halves each of its four values, and WriteCoilGain(4) expects no word at
    // all.
    std::vector<WriterCase> c = {
        {"WriteScale", [](P& p) { p.WriteScale(1.0f); }, {{2, 128}, {3, 0x400000}}},
        {"WriteNumCoils", [](P& p) { p.WriteNumCoils(3); }, {{4, 3}}},
        {"WritePole", [](P& p) { p.WritePole(2, 0.5f, false); }, {{7, 0x400000}}},
        {"WritePoleReversed", [](P& p) { p.WritePole(23, 0.25f, true); }, {{28, 0x200000 | 0x800000}}},
        {"WriteAperture", [](P& p) { p.WriteAperture(5, 12); }, {{34, 12}}},
        {"WriteCoilGain", [](P& p) { p.WriteCoilGain(3, 0.5f); }, {{774, 0x400000}}},
        {"WriteCoilGainIndex4", [](P& p) { p.WriteCoilGain(4, 0.5f); }, {}},
        {"WriteMicNotchTable", [](P& p) { p.WriteMicNotchTable(kNine); }, FixTable(2)},
        {"WriteMicPositionTable", [](P& p) { p.WriteMicPositionTable(kNine); }, FixTable(11)},
        {"WriteMicRandomTable", [](P& p) { p.WriteMicRandomTable(kNine); }, FixTable(20)},
        {"WriteToneKnobSaved", [](P& p) { p.WriteToneKnob(0.5f, true); }, {{36, 127}}},
        {"WriteToneKnobNotSaved", [](P& p) { p.WriteToneKnob(0.5f, false); }, {{36, 0x1FF}}},
        {"WriteToneFunction", [](P& p) { p.WriteToneFunction(5); }, {{36, 5u << 16}}},
        {"WriteResponsePair", [](P& p) { p.WriteResponsePair(-1.0f); }, {{37, 128}, {38, 0xBFFFFF}}},
        {"WriteResponseTable", [](P& p) { p.WriteResponseTable(kNine); }, FixTable(39)},
        {"WriteResponsePairTable1", [](P& p) { p.WriteResponsePairTable1(kNine); }, PairTable(48)},
        {"WriteResponsePairTable2", [](P& p) { p.WriteResponsePairTable2(kNine); }, PairTable(66)},
        {"WriteResponsePairTable3", [](P& p) { p.WriteResponsePairTable3(kNine); }, PairTable(84)},
        {"WriteResponsePairTable4", [](P& p) { p.WriteResponsePairTable4(kNine); }, PairTable(102)},
        {"WriteResponsePairTable5", [](P& p) { p.WriteResponsePairTable5(kNine); }, PairTable(120)},
        {"WriteResponsePairTable6", [](P& p) { p.WriteResponsePairTable6(kNine); }, PairTable(138)},
        {"WritePickFilter",
         [](P& p) { p.WritePickFilter(0.4f, 0.8f, 0.5f); },
         {{37, F(0.2f)}, {38, F(0.1f)}, {48, 0x400000}}},  // 49 := 0
        {"WritePickFilterGains", [](P& p) { p.WritePickFilterGains(kNine); }, FixTable(39, 0.25f)},
        {"WriteCompressorGains", [](P& p) { p.WriteCompressorGains(kNine); }, FixTable(50)},
        {"WriteCompressorTimes", [](P& p) { p.WriteCompressorTimes(0.1f, 0.2f); }, {{59, F(0.1f)}, {60, F(0.2f)}}},
        {"WriteBodyMix", [](P& p) { p.WriteBodyMix(0.1f, 0.2f); }, {{156, F(0.1f)}, {157, F(0.2f)}}},
        {"WriteBodyShelving",
         [](P& p) { p.WriteBodyShelving(0.2f, 0.4f, 0.6f, 0.8f); },
         {{159, F(0.1f)}, {160, F(0.2f)}, {162, F(0.3f)}, {163, F(0.4f)}}},
        {"WriteBodyResoCount", [](P& p) { p.WriteBodyResoCount(12); }, {{164, 12}}},
        {"WriteBodyResoSection",
         [](P& p) { p.WriteBodyResoSection(11, 0.2f, 0.4f, 0.6f); },
         {{198, F(0.1f)}, {199, F(0.3f)}, {200, F(0.2f)}}},
        {"WriteLoCutOrder", [](P& p) { p.WriteLoCutOrder(true); }, {{201, 1}}},
        {"WriteLoCut", [](P& p) { p.WriteLoCut(0.2f, 0.4f); }, {{202, F(0.2f)}, {203, F(0.1f)}}},
        {"WriteStringToneString",
         [](P& p) { p.WriteStringToneString(5, 7, 0.1f, 0.2f); },
         {{209, 7}, {323, F(0.1f)}, {329, F(0.2f)}}},
        {"WriteStringToneResonance",
         [](P& p) { p.WriteStringToneResonance(5, 5, 0.2f, 0.4f, 0.6f); },
         {{315, F(0.3f)}, {316, F(0.1f)}, {317, F(0.2f)}}},
        {"WriteGlobalDecay",
         [](P& p) { p.WriteGlobalDecay(1, 0.1f, 0.2f, -0.25f); },
         {{331, F(0.1f)}, {337, F(0.2f)}, {343, 0xE00001}}},
        {"WriteSumToMonoLevel", [](P& p) { p.WriteSumToMonoLevel(5, 0.5f); }, {{545, 0x400000}}},
        {"WriteStringEQLevel", [](P& p) { p.WriteStringEQLevel(0, 0.5f); }, {{348, 0x400000}}},
        {"WriteStringEQActiveBands", [](P& p) { p.WriteStringEQActiveBands(5, 6); }, {{359, 6}}},
        {"WriteStringEQBiquad",
         [](P& p) { p.WriteStringEQBiquad(35, 0.4f, 0.8f, 1.2f, 1.6f, 2.0f); },
         {{535, F(0.3f)}, {536, F(0.4f)}, {537, F(0.5f)}, {538, F(0.1f)}, {539, F(0.2f)}}},
        {"Write12StringEQBiquad",
         [](P& p) { p.Write12StringEQBiquad(11, 0.4f, 0.8f, 1.2f, 1.6f, 2.0f); },
         {{747, F(0.3f)}, {748, F(0.4f)}, {749, F(0.5f)}, {750, F(0.1f)}, {751, F(0.2f)}}},
        {"WriteVolumeCurve", [](P& p) { p.WriteVolumeCurve(kNine); }, FixTable(546)},
        {"WriteVolumeAnalogGain", [](P& p) { p.WriteVolumeAnalogGain(3); }, {{555, 3}}},
        {"WriteVolumeContinuousGain", [](P& p) { p.WriteVolumeContinuousGain(0.5f); }, {{555, 0xC00000}}},
        {"WriteSitarBuzz",
         [](P& p) { p.WriteSitarBuzz(2, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f); },
         {{558, F(0.1f)}, {564, F(0.2f)}, {570, F(0.3f)}, {576, F(0.4f)}, {582, F(0.5f)}}},
        {"WriteDroneLevel", [](P& p) { p.WriteDroneLevel(0.5f); }, {{586, 0x400000}}},
        {"WriteDroneCount", [](P& p) { p.WriteDroneCount(3); }, {{587, 3}}},
        {"WriteDroneString", [](P& p) { p.WriteDroneString(11, 1454545, 0.5f); }, {{599, 1454545}, {611, 0x400000}}},
        {"WriteReverbDelay", [](P& p) { p.WriteReverbDelay(1, 390); }, {{629, 390}}},
        {"WriteReverbDensityTable", [](P& p) { p.WriteReverbDensityTable(kNine); }, FixTable(632)},
        {"WriteReverbSources", [](P& p) { p.WriteReverbSources(2, 3); }, {{641, 2}, {679, 3}}},
        {"WriteReverbWord", [](P& p) { p.WriteReverbWord(9); }, {{642, 9}}},
        {"WriteReverbTable3", [](P& p) { p.WriteReverbTable(3, kNine); }, FixTable(670)},
        {"WritePitchShiftVoice", [](P& p) { p.WritePitchShiftVoice(5, 0.5f, 4); }, {{685, 0x400000}, {691, 4}}},
        {"WritePitchShiftGains", [](P& p) { p.WritePitchShiftGains(5, 0.1f, 0.2f); }, {{757, F(0.2f)}, {763, F(0.1f)}}},
    };
    return c;
}

TEST(ZtHarlixHWPatchTest, Writers_FillTheirWordsOnly)
{
    auto p = std::make_unique<ZtHarlixHWPatch>();
    for (const WriterCase& c : WriterCases()) {
        // Clearing first keeps one writer's words from counting for the next, and every word of
        // the image is checked, so a write outside the listed words fails.
        p->Clear();
        c.write(*p);
        for (size_t i = 0; i < ZtHarlixHWPatch::kNumWords; ++i) {
            const auto it = c.words.find(i);
            const uint32_t want = it == c.words.end() ? 0 : it->second;
            EXPECT_EQ(p->Word(i), want) << c.name << ": word " << i;
        }
    }
}

TEST(ZtHarlixHWPatchTest, ToneWord_KnobAndFunctionShareWord36)
{
    auto p = std::make_unique<ZtHarlixHWPatch>();
    // Word 36 holds two fields: the function from bit 16 up and the knob in the low twelve bits.
    // Each writer replaces only its own field.
    p->WriteToneFunction(3);
    // A saved knob scales to 255 at 1.0 and 127 at 0.5, as in the writer table.
    p->WriteToneKnob(1.0f, true);  // low bits 255; function bits kept
    EXPECT_EQ(p->Word(36), (3u << 16) | 255u);
    p->WriteToneKnob(0.0f, false);  // 0x1FF replaces the low twelve bits
    EXPECT_EQ(p->Word(36), (3u << 16) | 0x1FFu);
    p->WriteToneFunction(1);  // bits 16 and up replaced, low bits kept
    EXPECT_EQ(p->Word(36), (1u << 16) | 0x1FFu);
}

TEST(ZtHarlixHWPatchTest, Writers_PickFilterReplacesResponseWords)
{
    // The optional blocks write after the fixed ones, into the same words.
    auto p = std::make_unique<ZtHarlixHWPatch>();
    // The order of writes matters: the pick filter writes after the response pair and pair table
    // 1, overwriting words 37, 38, 48 and 49 that they filled.
    p->WriteResponsePair(1.0f);
    p->WriteResponsePairTable1(kNine);
    p->WritePickFilter(0.4f, 0.8f, 0.5f);
    EXPECT_EQ(p->Word(37), F(0.2f));
    EXPECT_EQ(p->Word(38), F(0.1f));
    EXPECT_EQ(p->Word(48), 0x400000u);
    // Pair table 1 put the second word of kNine[0]'s pair in word 49; the pick filter sets it to
    // zero.
    EXPECT_EQ(p->Word(49), 0u);
    uint32_t first, second;
    ZtHarlixHWPatch::ToDspFloatPair(kNine[1], first, second);
    // Word 50 is the first word of pair 1 of the table that starts at 48, so the pick filter stops
    // before it.
    EXPECT_EQ(p->Word(50), first);  // the rest of the pair table stays
}

}  // namespace
