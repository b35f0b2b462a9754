// The hardware patch image: encodings, block-enable word, checksum, serial
// form and the writers the DSP blocks fill it through (user mode, inside the
// editor's JVM).
#include "ZtHarlixHWPatch.h"

#include <cmath>
#include <cstring>

#include "ZtFloatConv.h"

namespace {

// Scale of the fixed-point fraction: 2^23 - 1, so that 1.0 fits in 23 bits.
constexpr double kFix24Scale = 8388607.0;
// 2^24: a negative value is stored as this minus its magnitude code, a 24-bit two's complement.
// For -0.5, -v*scale-0.5 = 4194303, giving 0x1000000-0x3FFFFF = 0xC00001.
constexpr uint32_t kFix24Wrap = 0x1000000;

// Word offsets of the pair tables of the pickup response.
constexpr size_t kResponsePairTableStart[6] = {48, 66, 84, 102, 120, 138};

}  // namespace

// Zeroes every word, the mask word included, so a fresh image lacks the always-on bits 0x883 until
// SetBlockMask or SetBlockEnabled runs.
void ZtHarlixHWPatch::Clear()
{
    std::memset(fWords, 0, sizeof(fWords));
}

void ZtHarlixHWPatch::SetBlockMask(uint32_t m)
{
    // kMaskKeep is exactly the 24-bit complement of kMaskAlwaysOn, so m=0 gives 0x883, m=0xFFFFFF
    // gives 0xFFFFFF, and bits of m above 23 are dropped.
    fWords[kMaskWord] = (m & kMaskKeep) | kMaskAlwaysOn;
}

void ZtHarlixHWPatch::SetBlockEnabled(uint32_t bits, bool on)
{
    // Masking with kWordBits also drops any bits above 23 that a raw SetWord left in the word.
    // Bits in 0x883 cannot be switched off: they are ORed back below.
    uint32_t w = fWords[kMaskWord] & ~bits & kWordBits;
    if (on)
        w |= bits;
    fWords[kMaskWord] = w | kMaskAlwaysOn;
}

void ZtHarlixHWPatch::UpdateChecksum()
{
    uint32_t sum = 0;  // unsigned: wraps modulo 2^32, and 2^24 divides 2^32
    for (size_t i = 0; i < kChecksumWord; ++i)
        sum += fWords[i];
    // The sum adds each word's full 32-bit value, including any bits above 23 that Serialize does
    // not emit; only the stored result is cut to 24 bits.
    fWords[kChecksumWord] = sum & kWordBits;
}

void ZtHarlixHWPatch::Serialize(uint8_t out[kImageBytes])
{
    // The checksum is recomputed on every call, so writes made after an earlier UpdateChecksum are
    // still covered.
    UpdateChecksum();
    for (size_t i = 0; i < kNumWords; ++i) {
        const uint32_t w = fWords[i];
        // Three bytes per word, most significant first: word 0x123456 becomes 0x12, 0x34, 0x56;
        // bits 24 to 31 never reach the output.
        out[3 * i] = static_cast<uint8_t>((w >> 16) & 0xFF);
        out[3 * i + 1] = static_cast<uint8_t>((w >> 8) & 0xFF);
        out[3 * i + 2] = static_cast<uint8_t>(w & 0xFF);
    }
}

// Clamping before scaling caps the positive side at trunc(8388607.5) = 0x7FFFFF; 0.5 gives
// trunc(4194304.0) = 0x400000 and 0 gives 0.
uint32_t ZtHarlixHWPatch::ToFix24(float x)
{
    // NaN fails both clamp comparisons, so without this test it would reach the scaling unclamped.
    if (std::isnan(x))
        return 0;
    if (x < -1.0f)
        x = -1.0f;
    if (x > 1.0f)
        x = 1.0f;
    // The products are exact in double precision (24-bit by 23-bit).
    const double v = static_cast<double>(x);
    if (v >= 0.0)
        return static_cast<uint32_t>(ztconv::TruncToInt32(v * kFix24Scale + 0.5));
    // The negative side rounds one step short of the positive side: -1.0
    // gives 0x800002, and magnitudes below half a step give 0x1000000.
    return kFix24Wrap - static_cast<uint32_t>(ztconv::TruncToInt32(-v * kFix24Scale - 0.5));
}

void ZtHarlixHWPatch::ToDspFloatPair(float x, uint32_t& first, uint32_t& second)
{
    uint32_t b;
    static_assert(sizeof(b) == sizeof(x), "IEEE single expected");
    std::memcpy(&b, &x, sizeof(b));
    // Biased exponent field plus one: 1.0f has bits 0x3F800000, exponent field 127, so first is
    // 128.
    first = ((b >> 23) & 0xFF) + 1;
    if ((b & 0x80000000u) == 0) {
        // Positive: the hidden leading one is restored at bit 23 and the 24-bit mantissa shifted
        // right one, leaving bit 23 clear; 1.0f gives 0x400000.
        second = (0x800000u | (b & 0x7FFFFFu)) >> 1;
    } else {
        // Negative: bit 23 set, with the complement of the upper 22 fraction bits below it; -1.0f
        // (0xBF800000) gives 0xBFFFFF.
        second = 0x800000u | ((~b >> 1) & 0x3FFFFFu);
    }
}

void ZtHarlixHWPatch::ToDspFloatPairs(const float in[kTableLen], uint32_t out[2 * kTableLen])
{
    for (size_t i = 0; i < kTableLen; ++i)
        ToDspFloatPair(in[i], out[2 * i], out[2 * i + 1]);
}

void ZtHarlixHWPatch::Put(size_t i, uint32_t w)
{
    // Every writer below goes through Put, so an index past word 1091 is dropped; SetWord and Word
    // do no such test.
    if (i < kNumWords)
        fWords[i] = w;
}

void ZtHarlixHWPatch::PutPair(size_t i, float x)
{
    uint32_t first, second;
    ToDspFloatPair(x, first, second);
    Put(i, first);
    Put(i + 1, second);
}

void ZtHarlixHWPatch::PutFixTable(size_t first, const float v[kTableLen])
{
    for (size_t k = 0; k < kTableLen; ++k)
        PutFix(first + k, v[k]);
}

void ZtHarlixHWPatch::PutPairTable(size_t first, const float v[kTableLen])
{
    // Each value takes two words, so a nine-value table spans 18 words; the starts 48, 66 ... 138
    // step by 18 and the six tables fill 48 to 155 back to back, ending just before the body mix
    // at 156.
    for (size_t k = 0; k < kTableLen; ++k)
        PutPair(first + 2 * k, v[k]);
}

// ---- Pickup position --------------------------------------------------------

void ZtHarlixHWPatch::WriteScale(float x)
{
    PutPair(2, x);
}
void ZtHarlixHWPatch::WriteNumCoils(int32_t n)
{
    Put(4, static_cast<uint32_t>(n));
}

void ZtHarlixHWPatch::WritePole(uint32_t i, float x, bool reversed)
{
    // Poles sit at 5 to 28, room for 24 before the aperture words begin at 29.
    Put(5 + size_t(i), ToFix24(x) | (reversed ? kFlagBit23 : 0u));
}

void ZtHarlixHWPatch::WriteAperture(uint32_t i, int32_t n)
{
    Put(29 + size_t(i), static_cast<uint32_t>(n));
}

void ZtHarlixHWPatch::WriteCoilGain(uint32_t i, float x)
{
    // Four coil-gain words, 771 to 774; any other index is ignored.
    if (i <= 3)
        PutFix(771 + size_t(i), x);
}

// ---- Mic position -----------------------------------------------------------

void ZtHarlixHWPatch::WriteMicNotchTable(const float v[kTableLen])
{
    // Words 2 to 28 are shared with the scale, coil count and pole writers; whichever block writes
    // last decides their content.
    PutFixTable(2, v);
}
void ZtHarlixHWPatch::WriteMicPositionTable(const float v[kTableLen])
{
    PutFixTable(11, v);
}
void ZtHarlixHWPatch::WriteMicRandomTable(const float v[kTableLen])
{
    PutFixTable(20, v);
}

// ---- Pickup response --------------------------------------------------------

void ZtHarlixHWPatch::WriteToneKnob(float position, bool saved)
{
    // The position owns the low twelve bits only: a code outside 0..0xFFF
    // (a position beyond 16, or below 0) saturates instead of spilling into
    // bits 12-15 and the tone function's bits.
    int32_t code = saved ? ztconv::TruncToInt32(position * 255.0f) : 0x1FF;
    // Examples: position 20 gives 5100, saturated to 0xFFF; -1 gives -255, raised to 0; an unsaved
    // knob writes 0x1FF.
    code = code < 0 ? 0 : (code > 0xFFF ? 0xFFF : code);
    // The mask keeps bits 12 to 23 only, so when this runs after WriteToneFunction any
    // tone-function bits above bit 23 are cleared.
    fWords[36] = (fWords[36] & 0xFFF000u) | static_cast<uint32_t>(code);
}

void ZtHarlixHWPatch::WriteToneFunction(uint32_t f)
{
    // Keeps the low 16 bits (the knob code and bits 12 to 15) and replaces everything from bit 16
    // up; f=3 sets 0x030000 over them.
    fWords[36] = (fWords[36] & 0xFFFFu) | (f << 16);
}

void ZtHarlixHWPatch::WriteResponsePair(float x)
{
    PutPair(37, x);
}
void ZtHarlixHWPatch::WriteResponseTable(const float v[kTableLen])
{
    PutFixTable(39, v);
}
void ZtHarlixHWPatch::WriteResponsePairTable1(const float v[kTableLen])
{
    PutPairTable(kResponsePairTableStart[0], v);
}
void ZtHarlixHWPatch::WriteResponsePairTable2(const float v[kTableLen])
{
    PutPairTable(kResponsePairTableStart[1], v);
}
void ZtHarlixHWPatch::WriteResponsePairTable3(const float v[kTableLen])
{
    PutPairTable(kResponsePairTableStart[2], v);
}
void ZtHarlixHWPatch::WriteResponsePairTable4(const float v[kTableLen])
{
    PutPairTable(kResponsePairTableStart[3], v);
}
void ZtHarlixHWPatch::WriteResponsePairTable5(const float v[kTableLen])
{
    PutPairTable(kResponsePairTableStart[4], v);
}
void ZtHarlixHWPatch::WriteResponsePairTable6(const float v[kTableLen])
{
    PutPairTable(kResponsePairTableStart[5], v);
}

// ---- Pick filter and compressor ---------------------------------------------

void ZtHarlixHWPatch::WritePickFilter(float a, float b, float c)
{
    // These words overlap WriteResponsePair (37, 38), WriteResponseTable (39 to 47) and the first
    // pair table (48, 49). The quarter scale lets values within ±4 fit the ±1 fixed range: b=2 is
    // stored as 0.5, 0x400000.
    PutFix(37, b * 0.25f);
    PutFix(38, a * 0.25f);
    PutFix(48, c);
    // Cleared because 48 and 49 otherwise hold a response pair, whose second word would survive.
    Put(49, 0);
}

void ZtHarlixHWPatch::WritePickFilterGains(const float v[kTableLen])
{
    for (size_t k = 0; k < kTableLen; ++k)
        PutFix(39 + k, v[k] * 0.25f);
}

void ZtHarlixHWPatch::WriteCompressorGains(const float v[kTableLen])
{
    PutFixTable(50, v);
}

void ZtHarlixHWPatch::WriteCompressorTimes(float a, float b)
{
    PutFix(59, a);
    PutFix(60, b);
}

// ---- Body resonance and low cut ---------------------------------------------

void ZtHarlixHWPatch::WriteBodyMix(float a, float b)
{
    PutFix(156, a);
    PutFix(157, b);
}

void ZtHarlixHWPatch::WriteBodyShelving(float a, float b, float c, float d)
{
    // Halving lets values within ±2 fit; words 158 and 161 are not written and keep what they
    // hold.
    PutFix(159, a * 0.5f);
    PutFix(160, b * 0.5f);
    PutFix(162, c * 0.5f);
    PutFix(163, d * 0.5f);
}

void ZtHarlixHWPatch::WriteBodyResoCount(int32_t n)
{
    Put(164, static_cast<uint32_t>(n));
}

void ZtHarlixHWPatch::WriteBodyResoSection(uint32_t i, float a, float b, float c)
{
    // Three words per section in the order a, c, b; sections from 165 leave room for twelve before
    // the low-cut order word at 201.
    const size_t w = 165 + 3 * size_t(i);
    PutFix(w, a * 0.5f);
    PutFix(w + 1, c * 0.5f);
    PutFix(w + 2, b * 0.5f);
}

void ZtHarlixHWPatch::WriteLoCutOrder(bool fourthOrder)
{
    Put(201, fourthOrder ? 1u : 0u);
}

void ZtHarlixHWPatch::WriteLoCut(float a, float b)
{
    PutFix(202, b * 0.5f);
    PutFix(203, a * 0.5f);
}

// ---- String tone, global decay, sum to mono ---------------------------------

void ZtHarlixHWPatch::WriteStringToneString(uint32_t s, int32_t n, float a, float b)
{
    Put(204 + size_t(s), static_cast<uint32_t>(n));
    PutFix(318 + size_t(s), a);
    PutFix(324 + size_t(s), b);
}

void ZtHarlixHWPatch::WriteStringToneResonance(uint32_t s, uint32_t r, float a, float b, float c)
{
    // 18 words per string, six resonances of three words: string 5, resonance 5 is 210+90+15=315,
    // ending at 317 just below the string values at 318.
    const size_t w = 210 + 18 * size_t(s) + 3 * size_t(r);
    PutFix(w, c * 0.5f);
    PutFix(w + 1, a * 0.5f);
    PutFix(w + 2, b * 0.5f);
}

void ZtHarlixHWPatch::WriteGlobalDecay(uint32_t s, float a, float b, float c)
{
    PutFix(330 + size_t(s), a);
    PutFix(336 + size_t(s), b);
    PutFix(342 + size_t(s), c);
}

void ZtHarlixHWPatch::WriteSumToMonoLevel(uint32_t s, float x)
{
    PutFix(540 + size_t(s), x);
}

// ---- String EQ --------------------------------------------------------------

void ZtHarlixHWPatch::WriteStringEQLevel(uint32_t s, float x)
{
    PutFix(348 + size_t(s), x);
}

void ZtHarlixHWPatch::WriteStringEQActiveBands(uint32_t s, int32_t n)
{
    Put(354 + size_t(s), static_cast<uint32_t>(n));
}

namespace {

// A biquad's five coefficients in the order the processor reads them.
void PutBiquad(ZtHarlixHWPatch& p, size_t w, float c1, float c2, float c3, float c4, float c5)
{
    // The processor's order puts c3, c4, c5 ahead of c1, c2. SetWord does no bounds test, so
    // callers check that all five words fit.
    const float order[5] = {c3, c4, c5, c1, c2};
    for (size_t k = 0; k < 5; ++k)
        p.SetWord(w + k, ZtHarlixHWPatch::ToFix24(order[k] * 0.25f));
}

}  // namespace

void ZtHarlixHWPatch::WriteStringEQBiquad(uint32_t i, float c1, float c2, float c3, float c4, float c5)
{
    const size_t w = 360 + 5 * size_t(i);
    // A biquad is written only when its last word, w+4, lies inside the image; otherwise none of
    // its five words is.
    if (w + 4 < kNumWords)
        PutBiquad(*this, w, c1, c2, c3, c4, c5);
}

void ZtHarlixHWPatch::Write12StringEQBiquad(uint32_t i, float c1, float c2, float c3, float c4, float c5)
{
    const size_t w = 692 + 5 * size_t(i);
    if (w + 4 < kNumWords)
        PutBiquad(*this, w, c1, c2, c3, c4, c5);
}

// ---- Volume -----------------------------------------------------------------

void ZtHarlixHWPatch::WriteVolumeCurve(const float v[kTableLen])
{
    PutFixTable(546, v);
}
void ZtHarlixHWPatch::WriteVolumeAnalogGain(int32_t n)
{
    Put(555, static_cast<uint32_t>(n));
}
void ZtHarlixHWPatch::WriteVolumeContinuousGain(float x)
{
    // Shares word 555 with the analog gain: bit 23 marks the continuous form, and whichever writer
    // runs last wins.
    Put(555, ToFix24(x) | kFlagBit23);
}

// ---- Sitar buzz and drone ---------------------------------------------------

void ZtHarlixHWPatch::WriteSitarBuzz(uint32_t s, float a, float b, float c, float d, float e)
{
    const float v[5] = {a, b, c, d, e};
    // Value k of string s lands at 556+6k+s: five runs of six words, 556 to 585, just before the
    // drone level at 586.
    for (size_t k = 0; k < 5; ++k)
        PutFix(556 + 6 * k + size_t(s), v[k]);
}

void ZtHarlixHWPatch::WriteDroneLevel(float x)
{
    PutFix(586, x);
}
void ZtHarlixHWPatch::WriteDroneCount(int32_t n)
{
    Put(587, static_cast<uint32_t>(n));
}

void ZtHarlixHWPatch::WriteDroneString(uint32_t i, int32_t n, float x)
{
    // Counts start at 588 and levels at 600, room for twelve strings in the first run.
    Put(588 + size_t(i), static_cast<uint32_t>(n));
    PutFix(600 + size_t(i), x);
}

// ---- Reverb -----------------------------------------------------------------

void ZtHarlixHWPatch::WriteReverbDelay(uint32_t i, int32_t n)
{
    Put(628 + size_t(i), static_cast<uint32_t>(n));
}
void ZtHarlixHWPatch::WriteReverbDensityTable(const float v[kTableLen])
{
    PutFixTable(632, v);
}

void ZtHarlixHWPatch::WriteReverbSources(int32_t a, int32_t b)
{
    Put(641, static_cast<uint32_t>(a));
    // The second source is not next to the first: it sits at 679, the word after four reverb
    // tables at 643+9t (643 to 678).
    Put(679, static_cast<uint32_t>(b));
}

void ZtHarlixHWPatch::WriteReverbWord(int32_t n)
{
    Put(642, static_cast<uint32_t>(n));
}

void ZtHarlixHWPatch::WriteReverbTable(uint32_t t, const float v[kTableLen])
{
    PutFixTable(643 + kTableLen * size_t(t), v);
}

// ---- Pitch shift ------------------------------------------------------------

void ZtHarlixHWPatch::WritePitchShiftVoice(uint32_t v, float x, int32_t n)
{
    PutFix(680 + size_t(v), x);
    Put(686 + size_t(v), static_cast<uint32_t>(n));
}

void ZtHarlixHWPatch::WritePitchShiftGains(uint32_t v, float a, float b)
{
    // Stored in the opposite order to the arguments: b at 752+v, a at 758+v.
    PutFix(752 + size_t(v), b);
    PutFix(758 + size_t(v), a);
}
