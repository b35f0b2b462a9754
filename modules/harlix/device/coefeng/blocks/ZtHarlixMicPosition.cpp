// ZtHarlixMicPosition: scaled positions and image words of the mic position
// block (both builds).

#include "ZtHarlixMicPosition.h"

#include "ZtFloatMath.h"

namespace {

// ZtQuotient divides and ZtFiniteFloat rounds the result to a finite float; for example, a
// position of 12.5 over 25 gives 0.5.
float Scaled(float position, float divisor)
{
    return ZtFiniteFloat(ZtQuotient(position, divisor));
}

}  // namespace

// The divisor is fixed at 25 here and no setter changes it.
ZtHarlixMicPosition::ZtHarlixMicPosition() : fPositionDivisor(kPositionDivisor)
{
    for (unsigned i = 0; i < kTableLen; ++i) {
        fNotchDepth[i] = 0.0f;
        fMicPosition[i] = 0.0f;
        fRandomLevel[i] = 0.0f;
        fScaledPosition[i] = 0.0f;
    }
}

void ZtHarlixMicPosition::SetNotchDepth(unsigned i, float v)
{
    if (i < kTableLen) {
        fNotchDepth[i] = v;
    }
}

void ZtHarlixMicPosition::SetMicPosition(unsigned i, float v)
{
    if (i < kTableLen) {
        fMicPosition[i] = v;
        // The scaled value is kept in step with the raw one, so WriteToPatch can run without a
        // prior Update.
        fScaledPosition[i] = Scaled(v, fPositionDivisor);
    }
}

void ZtHarlixMicPosition::SetRandomLevel(unsigned i, float v)
{
    if (i < kTableLen) {
        fRandomLevel[i] = v;
    }
}

// Update rebuilds every scaled position from the stored raw positions, including entries that were
// never set (0 gives 0).
void ZtHarlixMicPosition::Update()
{
    for (unsigned i = 0; i < kTableLen; ++i) {
        fScaledPosition[i] = Scaled(fMicPosition[i], fPositionDivisor);
    }
}

void ZtHarlixMicPosition::WriteToPatch(ZtHarlixHWPatch& image)
{
    image.SetBlockEnabled(kMaskBit, fEnabled);
    // Each table is written whole, all nine entries, in the order notch, position, random.
    image.WriteMicNotchTable(fNotchDepth);
    image.WriteMicPositionTable(fScaledPosition);
    image.WriteMicRandomTable(fRandomLevel);
}
