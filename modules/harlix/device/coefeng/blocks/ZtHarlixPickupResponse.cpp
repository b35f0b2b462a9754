// ZtHarlixPickupResponse: the block's tables, coefficients and image words
// (both builds). The electrical model is in ZtHarlixPickupResponseModel.cpp.

#include "ZtHarlixPickupResponse.h"

#include <cmath>
#include <cstring>

#include "ZtFilterDesign.h"
#include "ZtFloatMath.h"

namespace {

// Holds the pickup response block's nine-entry tables and turns them into image words. The
// frequency setters store a frequency and derive its coefficient at once. Update re-derives every
// coefficient from the stored frequencies. The other setters only store values. WriteToPatch
// writes the enable bit and the low-pass coefficients. It then writes each pair table after
// ZtFiniteFloat, the tone-off gains scaled by the scalar, and the tone knob's position and
// function.
constexpr uint32_t kN = ZtHarlixPickupResponse::kTableLen;

void CopyTable(float dst[kN], const float src[kN])
{
    std::memcpy(dst, src, sizeof(float) * kN);
}

// The values as they may reach a DSP float pair: NaN as 0, infinities and
// overflowing products saturated at ±FLT_MAX.
void FiniteTable(float dst[kN], const float src[kN])
{
    for (uint32_t i = 0; i < kN; ++i) {
        dst[i] = ZtFiniteFloat(src[i]);
    }
}

}  // namespace

ZtHarlixPickupResponse::ZtHarlixPickupResponse()
    : fTonePosition(0.0f),
      fSaveTone(false),
      fToneFunction(1),
      fLowpassFreq(),
      fTone2Gain(),
      fTone2Q(),
      fTone2Freq(0.0f),
      fTone1Gain(),
      fToneOffGain(),
      fToneOffQ(),
      fToneOffFreq(),
      fToneOffGainScalar(0.0f),
      fLowpassCoef(),
      fTone2Coef(0.0f),
      fToneOffCoef(),
      fEvaluations(0)
{}

// exp(-2π·hz/fs): hz = 0 gives exactly 1, and the value falls towards 0 as hz rises.
float ZtHarlixPickupResponse::LowpassCoef(double hz) const
{
    return ZtFiniteFloat(std::exp(ZtQuotient(static_cast<double>(kZtMinusTwoPiF) * hz, fSampleRate)));
}

// 1 / tan(π·hz/fs). For example, hz = fs/4 gives tan(π/4) = 1, so the result is 1. hz = 0 gives
// 1/0, which ZtFiniteFloat saturates to FLT_MAX.
float ZtHarlixPickupResponse::TuningCoef(double hz) const
{
    const double k = std::tan(ZtQuotient(static_cast<double>(kZtPiF) * hz, fSampleRate));
    return ZtFiniteFloat(ZtQuotient(1.0, k));
}

// Only the coefficients derive from other members; the gain and Q tables are written as stored.
void ZtHarlixPickupResponse::Update()
{
    for (uint32_t i = 0; i < kTableLen; ++i) {
        fLowpassCoef[i] = LowpassCoef(fLowpassFreq[i]);
        fToneOffCoef[i] = TuningCoef(fToneOffFreq[i]);
    }
    fTone2Coef = TuningCoef(fTone2Freq);
}

// The coefficient uses the sample rate current at this call, so it is stale after a rate change
// until Update runs.
void ZtHarlixPickupResponse::SetLowpassFreq(uint32_t i, float hz)
{
    if (i >= kTableLen)
        return;
    fLowpassFreq[i] = hz;
    fLowpassCoef[i] = LowpassCoef(hz);
}

void ZtHarlixPickupResponse::SetTone2Gain(uint32_t i, float v)
{
    if (i < kTableLen)
        fTone2Gain[i] = v;
}

void ZtHarlixPickupResponse::SetTone2Q(uint32_t i, float v)
{
    if (i < kTableLen)
        fTone2Q[i] = v;
}

void ZtHarlixPickupResponse::SetTone1Gain(uint32_t i, float v)
{
    if (i < kTableLen)
        fTone1Gain[i] = v;
}

void ZtHarlixPickupResponse::SetToneOffGain(uint32_t i, float v)
{
    if (i < kTableLen)
        fToneOffGain[i] = v;
}

void ZtHarlixPickupResponse::SetToneOffQ(uint32_t i, float v)
{
    if (i < kTableLen)
        fToneOffQ[i] = v;
}

void ZtHarlixPickupResponse::SetToneOffFreq(uint32_t i, float hz)
{
    if (i >= kTableLen)
        return;
    fToneOffFreq[i] = hz;
    fToneOffCoef[i] = TuningCoef(hz);
}

// Goes through the per-entry setter so that each coefficient follows its new frequency, unlike the
// plain table copies below.
void ZtHarlixPickupResponse::SetLowpassFreqTable(const float v[kTableLen])
{
    for (uint32_t i = 0; i < kTableLen; ++i)
        SetLowpassFreq(i, v[i]);
}

void ZtHarlixPickupResponse::SetTone2GainTable(const float v[kTableLen])
{
    // Values are copied unchecked; NaN or infinity stays stored and is only made finite when
    // WriteToPatch builds the pairs.
    CopyTable(fTone2Gain, v);
}

void ZtHarlixPickupResponse::SetTone2QTable(const float v[kTableLen])
{
    CopyTable(fTone2Q, v);
}

void ZtHarlixPickupResponse::SetTone1GainTable(const float v[kTableLen])
{
    CopyTable(fTone1Gain, v);
}

void ZtHarlixPickupResponse::SetToneOffGainTable(const float v[kTableLen])
{
    CopyTable(fToneOffGain, v);
}

void ZtHarlixPickupResponse::SetToneOffQTable(const float v[kTableLen])
{
    CopyTable(fToneOffQ, v);
}

void ZtHarlixPickupResponse::SetToneOffFreqTable(const float v[kTableLen])
{
    for (uint32_t i = 0; i < kTableLen; ++i)
        SetToneOffFreq(i, v[i]);
}

// Tone2 has one frequency and one coefficient, not a table.
void ZtHarlixPickupResponse::SetTone2Freq(float hz)
{
    fTone2Freq = hz;
    fTone2Coef = TuningCoef(hz);
}

void ZtHarlixPickupResponse::WriteToPatch(ZtHarlixHWPatch& image)
{
    // A scratch table reused for each pair table, so the stored tables keep their raw values.
    float pairs[kTableLen];

    image.SetBlockEnabled(kEnableBit, fEnabled);
    image.WriteResponseTable(fLowpassCoef);  // ToFix24 clamps and maps NaN to 0
    FiniteTable(pairs, fTone2Gain);
    image.WriteResponsePairTable6(pairs);
    FiniteTable(pairs, fTone2Q);
    image.WriteResponsePairTable5(pairs);
    image.WriteResponsePair(ZtFiniteFloat(fTone2Coef));
    FiniteTable(pairs, fTone1Gain);
    image.WriteResponsePairTable4(pairs);
    // For example, gain 2 with scalar 0.5 writes 1. 1e30 × 1e30 in double is 1e60, which saturates
    // to FLT_MAX instead of becoming infinity.
    for (uint32_t i = 0; i < kTableLen; ++i) {
        // The product of two floats is exact in double; rounding it once to
        // float is the float product, saturated instead of overflowing.
        pairs[i] = ZtFiniteFloat(static_cast<double>(fToneOffGain[i]) * fToneOffGainScalar);
    }
    image.WriteResponsePairTable3(pairs);
    FiniteTable(pairs, fToneOffQ);
    image.WriteResponsePairTable1(pairs);
    FiniteTable(pairs, fToneOffCoef);
    image.WriteResponsePairTable2(pairs);
    image.WriteToneKnob(fTonePosition, fSaveTone);
    image.WriteToneFunction(static_cast<uint32_t>(fToneFunction));
}
