// The hardware patch image: the 1092 coefficient words the guitar's signal
// processor loads, their two number encodings, the block-enable word, the
// checksum and the 3276-byte serial form (user mode, inside the editor's JVM).
//
// Threads: none of its own; an image belongs to the one build that fills it.
#ifndef ZT_HARLIXHWPATCH_H
#define ZT_HARLIXHWPATCH_H

#include <cstddef>
#include <cstdint>

class ZtHarlixHWPatch {
public:
    static constexpr size_t kNumWords = 1092;
    static constexpr size_t kImageBytes = kNumWords * 3;  // 3276
    static constexpr size_t kTableLen = 9;                // every nine-value table

    static constexpr size_t kMaskWord = 1;
    static constexpr size_t kChecksumWord = 1091;

    // Block-enable word: bits the mask operations always set (0x80 sum to
    // mono and 0x800 volume are always on) and the bits SetBlockMask keeps.
    static constexpr uint32_t kMaskAlwaysOn = 0x883;
    static constexpr uint32_t kMaskKeep = 0xFFF77C;
    static constexpr uint32_t kWordBits = 0xFFFFFF;   // what reaches the image
    static constexpr uint32_t kFlagBit23 = 0x800000;  // reversed pole, continuous gain

    // Words start cleared.
    ZtHarlixHWPatch() { Clear(); }

    // ---- Whole-image operations -------------------------------------------

    void Clear();
    uint32_t Word(size_t i) const { return fWords[i]; }
    void SetWord(size_t i, uint32_t w) { fWords[i] = w; }
    const uint32_t* Words() const { return fWords; }

    // word 1 := (m AND 0xFFF77C) OR 0x883.
    void SetBlockMask(uint32_t m);
    uint32_t GetBlockMask() const { return fWords[kMaskWord]; }
    // Clears bits (within 24 bits), sets them again when on, then ORs 0x883.
    void SetBlockEnabled(uint32_t bits, bool on);

    // word 1091 := sum of words 0..1090 (as 32-bit values) AND 0xFFFFFF.
    void UpdateChecksum();
    // UpdateChecksum, then every word as three bytes, most significant first.
    // out must hold kImageBytes bytes.
    void Serialize(uint8_t out[kImageBytes]);

    // Fixed-point fraction: x clamped to [-1, 1]; x >= 0 gives
    // trunc(x * 8388607 + 0.5), x < 0 gives 0x1000000 - trunc(-x * 8388607 - 0.5).
    // NaN gives 0. Result in 0..0x1000000.
    static uint32_t ToFix24(float x);
    // DSP float pair of one single: (biased exponent + 1, signed mantissa word).
    static void ToDspFloatPair(float x, uint32_t& first, uint32_t& second);
    // Nine floats into nine pairs, the first word of each pair first.
    static void ToDspFloatPairs(const float in[kTableLen], uint32_t out[2 * kTableLen]);

    // ---- Writers (fix = ToFix24 after the named prescale, rounded to float) --

    // Pickup position.
    void WriteScale(float x);                            // 2-3 := pair(x)
    void WriteNumCoils(int32_t n);                       // 4 := n
    void WritePole(uint32_t i, float x, bool reversed);  // 5+i := fix(x) | 0x800000 when reversed
    void WriteAperture(uint32_t i, int32_t n);           // 29+i := n
    void WriteCoilGain(uint32_t i, float x);             // 771+i := fix(x) for i <= 3, else nothing

    // Mic position (over the pickup position's words when enabled).
    void WriteMicNotchTable(const float v[kTableLen]);     // 2-10
    void WriteMicPositionTable(const float v[kTableLen]);  // 11-19
    void WriteMicRandomTable(const float v[kTableLen]);    // 20-28

    // Pickup response.
    void WriteToneKnob(float position, bool saved);  // 36 low 12 bits: trunc(pos*255), saturated to 0..0xFFF, or 0x1FF
    void WriteToneFunction(uint32_t f);              // 36 bits 16-31 := f
    void WriteResponsePair(float x);                 // 37-38 := pair(x)
    void WriteResponseTable(const float v[kTableLen]);       // 39-47 := fix
    void WriteResponsePairTable1(const float v[kTableLen]);  // pairs from 48
    void WriteResponsePairTable2(const float v[kTableLen]);  // pairs from 66
    void WriteResponsePairTable3(const float v[kTableLen]);  // pairs from 84
    void WriteResponsePairTable4(const float v[kTableLen]);  // pairs from 102
    void WriteResponsePairTable5(const float v[kTableLen]);  // pairs from 120
    void WriteResponsePairTable6(const float v[kTableLen]);  // pairs from 138

    // Pick filter (over the response words when enabled).
    void WritePickFilter(float a, float b, float c);      // 37 := fix(b/4), 38 := fix(a/4), 48 := fix(c), 49 := 0
    void WritePickFilterGains(const float v[kTableLen]);  // 39-47 := fix(v/4)

    // Compressor.
    void WriteCompressorGains(const float v[kTableLen]);  // 50-58 := fix
    void WriteCompressorTimes(float a, float b);          // 59 := fix(a), 60 := fix(b)

    // Body resonance and low cut.
    void WriteBodyMix(float a, float b);                               // 156, 157 := fix
    void WriteBodyShelving(float a, float b, float c, float d);        // 159, 160, 162, 163 := fix(x/2)
    void WriteBodyResoCount(int32_t n);                                // 164 := n
    void WriteBodyResoSection(uint32_t i, float a, float b, float c);  // 165+3i: fix(a/2), fix(c/2), fix(b/2)
    void WriteLoCutOrder(bool fourthOrder);                            // 201 := 1 or 0
    void WriteLoCut(float a, float b);                                 // 202 := fix(b/2), 203 := fix(a/2)

    // String tone, global decay, sum to mono.
    void WriteStringToneString(uint32_t s, int32_t n, float a, float b);  // 204+s := n, 318+s, 324+s := fix
    void WriteStringToneResonance(uint32_t s, uint32_t r, float a, float b, float c);
    // 210+18s+3r: fix(c/2), fix(a/2), fix(b/2)
    void WriteGlobalDecay(uint32_t s, float a, float b, float c);  // 330+s, 336+s, 342+s := fix
    void WriteSumToMonoLevel(uint32_t s, float x);                 // 540+s := fix(x)

    // String EQ and 12-string EQ: five words c3, c4, c5, c1, c2, each fix(c/4).
    void WriteStringEQLevel(uint32_t s, float x);                                              // 348+s := fix(x)
    void WriteStringEQActiveBands(uint32_t s, int32_t n);                                      // 354+s := n
    void WriteStringEQBiquad(uint32_t i, float c1, float c2, float c3, float c4, float c5);    // 360+5i
    void Write12StringEQBiquad(uint32_t i, float c1, float c2, float c3, float c4, float c5);  // 692+5i

    // Volume.
    void WriteVolumeCurve(const float v[kTableLen]);  // 546-554 := fix
    void WriteVolumeAnalogGain(int32_t n);            // 555 := n
    void WriteVolumeContinuousGain(float x);          // 555 := fix(x) | 0x800000

    // Sitar buzz and drone.
    void WriteSitarBuzz(uint32_t s, float a, float b, float c, float d, float e);  // 556+s .. 580+s step 6
    void WriteDroneLevel(float x);                                                 // 586 := fix(x)
    void WriteDroneCount(int32_t n);                                               // 587 := n
    void WriteDroneString(uint32_t i, int32_t n, float x);                         // 588+i := n, 600+i := fix(x)

    // Reverb.
    void WriteReverbDelay(uint32_t i, int32_t n);                 // 628+i := n
    void WriteReverbDensityTable(const float v[kTableLen]);       // 632-640 := fix
    void WriteReverbSources(int32_t a, int32_t b);                // 641 := a, 679 := b
    void WriteReverbWord(int32_t n);                              // 642 := n
    void WriteReverbTable(uint32_t t, const float v[kTableLen]);  // 643+9t .. 651+9t := fix

    // Pitch shift.
    void WritePitchShiftVoice(uint32_t v, float x, int32_t n);  // 680+v := fix(x), 686+v := n
    void WritePitchShiftGains(uint32_t v, float a, float b);    // 752+v := fix(b), 758+v := fix(a)

private:
    // Stores w at word i; an index past the image is ignored rather than
    // written out of bounds (the engine reports no errors).
    void Put(size_t i, uint32_t w);
    void PutFix(size_t i, float x) { Put(i, ToFix24(x)); }
    void PutPair(size_t i, float x);
    void PutFixTable(size_t first, const float v[kTableLen]);
    void PutPairTable(size_t first, const float v[kTableLen]);

    uint32_t fWords[kNumWords];
};

#endif
