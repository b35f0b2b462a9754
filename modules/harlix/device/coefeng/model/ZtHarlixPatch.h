// The parameter set of the seventeen DSP blocks, its defaults and the blend
// of two sets (user mode, inside the editor's JVM). Body definitions carry
// six measured sets; the builder blends them for the pickup positions and
// pushes the result into the blocks.
//
// Threads: none of its own; a set belongs to the build that uses it.
#ifndef ZT_HARLIXPATCH_H
#define ZT_HARLIXPATCH_H

#include <cstddef>
#include <cstdint>

// Sizes shared by the sections.
constexpr int kZtNumStrings = 6;
constexpr int kZtNumBodyResonances = 12;
constexpr int kZtNumStringEQBands = 6;
constexpr int kZtNum12StringEQBands = 2;
constexpr int kZtNumStringResonances = 6;
constexpr int kZtNumCoils = 4;
constexpr int kZtNumDroneStrings = 12;
constexpr int kZtTableLen = 9;

class ZtBlendMemo;

// Multi-dimensional arrays are indexed string first: [string][band],
// [string][resonance], [string][coil]. Frequencies in hertz; levels, gains
// and times as each block uses them.
struct ZtBodyResoParams {
    bool enabled;
    bool resoEnabled[kZtNumBodyResonances];
    float resoFreq[kZtNumBodyResonances];
    float resoQ[kZtNumBodyResonances];
    float resoGain[kZtNumBodyResonances];
    float trebleFreq;
    float rolloffFreq;
    float master;
    float bodyMix;
    float midMix;
    float trebleMix;
};

struct ZtLowCutParams {
    bool enabled;
    float freq;
    bool is4thOrder;
};

struct ZtStringEQParams {
    bool enabled;
    int32_t type[kZtNumStrings][kZtNumStringEQBands];  // 0: band off
    float freq[kZtNumStrings][kZtNumStringEQBands];
    float Q[kZtNumStrings][kZtNumStringEQBands];
    float gain[kZtNumStrings][kZtNumStringEQBands];
    float stringLevel[kZtNumStrings];
    float mix[kZtNumStrings][kZtNumStringEQBands];
};

struct ZtTwelveStringEQParams {
    bool enabled;
    int32_t type[kZtNumStrings][kZtNum12StringEQBands];  // 0: band off
    float freq[kZtNumStrings][kZtNum12StringEQBands];
    float Q[kZtNumStrings][kZtNum12StringEQBands];
    float gain[kZtNumStrings][kZtNum12StringEQBands];
    float mix[kZtNumStrings][kZtNum12StringEQBands];
};

struct ZtPitchShiftParams {
    bool Enabled;
    float tune[kZtNumStrings];
    float delay[kZtNumStrings];
    float mix[kZtNumStrings];
    float level[kZtNumStrings];
};

struct ZtSitarBuzzParams {
    bool Enabled;
    float decay[kZtNumStrings];
    float startFreq[kZtNumStrings];
    float stopFreq[kZtNumStrings];
    float Q[kZtNumStrings];
    float mix[kZtNumStrings];
};

struct ZtStringToneParams {
    bool Enabled;
    bool ResoEnabled[kZtNumStrings][kZtNumStringResonances];
    float ResoFreq[kZtNumStrings][kZtNumStringResonances];
    float ResoQ[kZtNumStrings][kZtNumStringResonances];
    float ResoGain[kZtNumStrings][kZtNumStringResonances];
    float Master[kZtNumStrings];
    float HoldOff[kZtNumStrings];
    float Decay[kZtNumStrings];
};

struct ZtGlobalDecayParams {
    bool Enabled;
    float HoldOff[kZtNumStrings];
    float Decay[kZtNumStrings];
    float Minimum[kZtNumStrings];
};

struct ZtSumToMonoParams {
    float StringLevel[kZtNumStrings];
};

struct ZtVolumeParams {
    bool Enabled;
    float Curve[kZtTableLen];
    int32_t analogGain;
    float continuousGain;
};

struct ZtReverbParams {
    bool Enabled;
    float AllpassDelay[4];  // AllpassDelay1 .. AllpassDelay4
    float AllpassDensityTable[kZtTableLen];
    float TankDecayTable[kZtTableLen];
    float PreDelay;
    int32_t AllpassDensityControlSource;
    int32_t TankFeedbackControlSource;
};

struct ZtDroneParams {
    bool Enabled;
    int32_t NumDroneStrings;
    float Level;
    float Freq[kZtNumDroneStrings];
    float Feedback[kZtNumDroneStrings];
};

struct ZtPickupResponseParams {
    bool Enabled;
    float LowpassFreqTable[kZtTableLen];
    float Tone2GainTable[kZtTableLen];
    float Tone2QTable[kZtTableLen];
    float Tone1GainTable[kZtTableLen];
    float ToneOffFreqTable[kZtTableLen];
    float ToneOffQTable[kZtTableLen];
    float ToneOffGainTable[kZtTableLen];
    float ToneOffGainScalar;
    float Tone2Freq;
};

struct ZtPickupPositionParams {
    bool Enabled;
    float ScaleLength;
    int32_t NumCoils;
    int32_t MagneticAperture[kZtNumStrings];
    float PolePosition[kZtNumStrings][kZtNumCoils];
    bool PoleReversePhase[kZtNumStrings][kZtNumCoils];
};

struct ZtPickFilterParams {
    bool Enabled;
    float Freq;
    float Q;
    float Decay;
    float GainTable[kZtTableLen];
};

struct ZtCompressorParams {
    bool Enabled;
    float AttackTime;
    float ReleaseTime;
    float PostGainTable[kZtTableLen];
};

struct ZtMicPositionParams {
    bool Enabled;
    float NotchDepthTable[kZtTableLen];
    float MicPositionTable[kZtTableLen];
    float RandomLevelTable[kZtTableLen];
};

// The whole parameter block, copied as one unit.
struct ZtHarlixParameters {
    ZtBodyResoParams bodyReso;
    ZtLowCutParams lowCut;
    ZtStringEQParams stringEQ;
    ZtTwelveStringEQParams twelveStringEQ;
    ZtPitchShiftParams pitchShift;
    ZtSitarBuzzParams sitarBuzz;
    ZtStringToneParams stringTone;
    ZtGlobalDecayParams globalDecay;
    ZtSumToMonoParams sumToMono;
    ZtVolumeParams volume;
    ZtReverbParams reverb;
    ZtDroneParams drone;
    ZtPickupResponseParams pickupResponse;
    ZtPickupPositionParams pickupPosition;
    ZtPickFilterParams pickFilter;
    ZtCompressorParams compressor;
    ZtMicPositionParams micPosition;
};

class ZtHarlixPatch : public ZtHarlixParameters {
public:
    static constexpr size_t kNameLen = 256;  // up to 255 characters and a zero

    // Every parameter starts at zero (pitch shift included, which SetDefaults
    // leaves alone), the name empty.
    ZtHarlixPatch();

    // Every parameter := its default, except the pitch shift section, which
    // keeps what it holds.
    void SetDefaults();
    // Copies the parameter block and up to 255 characters of the name.
    void CopyFrom(const ZtHarlixPatch& source);
    // this := the blend of a and b at t (0 gives a, 1 gives b). The flag and
    // the name are not touched. a or b may be this. The geometric blends take
    // their library results from memo when there is one (the same values).
    void Interpolate(const ZtHarlixPatch& a, const ZtHarlixPatch& b, float t, ZtBlendMemo* memo = nullptr);

    const ZtHarlixParameters& Parameters() const { return *this; }
    const char* Name() const { return fName; }
    void SetName(const char* name);  // keeps up to 255 characters

    // Blend rules shared with the tests; each evaluated in double and
    // rounded once to float (ZtFloatMath.h), except where noted.
    // Linear: a + t * (b - a).
    static float BlendLinear(float a, float b, float t);
    // Geometric: exp((1 - t) * ln a + t * ln b), each logarithm and the sum
    // rounded to float before the exponential. A value that is not positive
    // has no logarithm; the pair then blends linearly. With a memo, the
    // logarithms and the exponential come from it (the same values).
    static float BlendGeometric(float a, float b, float t, ZtBlendMemo* memo = nullptr);
    // Truncated: the linear blend of the two integers, truncated toward zero.
    static int32_t BlendTruncated(int32_t a, int32_t b, float t);

private:
    uint8_t fFlag = 0;  // read by nothing; kept for the record's layout
    char fName[kNameLen];
};

#endif
