// ZtHarlixPickupPosition: pole ordering and image words of the pickup
// position block (both builds).

#include "ZtHarlixPickupPosition.h"

#include <cmath>

#include "ZtFilterDesign.h"
#include "ZtFloatMath.h"

namespace {

// Coil gains reach the image divided by 16, so 0 dB is 1/16 and gains up
// to about 24.08 dB fit the fraction.
constexpr double kCoilGainScale = 0.0625;

}  // namespace

// The default scale length is 25 with no coils in use; all gains, positions, phases and apertures
// start at zero.
ZtHarlixPickupPosition::ZtHarlixPickupPosition() : fScaleLength(25.0f), fNumCoils(0)
{
    for (unsigned c = 0; c < kMaxCoils; ++c) {
        fCoilGain[c] = 0.0f;
        for (unsigned s = 0; s < kNumStrings; ++s) {
            fPolePosition[c][s] = 0.0f;
            fReversePhase[c][s] = false;
        }
    }
    for (unsigned s = 0; s < kNumStrings; ++s) {
        fAperture[s] = 0;
    }
}

void ZtHarlixPickupPosition::SetScaleLength(float length)
{
    fScaleLength = length;
}

void ZtHarlixPickupPosition::SetNumCoils(unsigned n)
{
    fNumCoils = n > kMaxCoils ? kMaxCoils : n;
}

void ZtHarlixPickupPosition::SetCoilGain(unsigned coil, float dB)
{
    if (coil < kMaxCoils) {
        fCoilGain[coil] = dB;
    }
}

void ZtHarlixPickupPosition::SetPole(unsigned string, unsigned coil, float position, bool reversePhase)
{
    if (coil < kMaxCoils && string < kNumStrings) {
        fPolePosition[coil][string] = position;
        fReversePhase[coil][string] = reversePhase;
    }
}

void ZtHarlixPickupPosition::SetAperture(unsigned string, unsigned n)
{
    if (string < kNumStrings) {
        // Apertures above kMaxAperture are stored as kMaxAperture.
        fAperture[string] = n > kMaxAperture ? kMaxAperture : n;
    }
}

void ZtHarlixPickupPosition::WriteToPatch(ZtHarlixHWPatch& image)
{
    image.SetBlockEnabled(kMaskBit, fEnabled);
    image.WriteScale(ZtFiniteFloat(fScaleLength));
    image.WriteNumCoils(static_cast<int32_t>(fNumCoils));
    for (unsigned s = 0; s < kNumStrings; ++s) {
        image.WriteAperture(s, static_cast<int32_t>(fAperture[s]));
    }
    for (unsigned c = 0; c < kMaxCoils; ++c) {
        // The decibel value becomes a linear gain in double before scaling; for example, 20 dB
        // gives 10, written as 0.625. Every coil slot is written, including those beyond
        // fNumCoils.
        const double gain = std::pow(10.0, static_cast<double>(fCoilGain[c]) / 20.0);
        image.WriteCoilGain(c, ZtFiniteFloat(gain * kCoilGainScale));
    }

    // slot runs across all strings, so each string's fNumCoils poles are packed one after another
    // with no gaps; with 2 coils, string 0 uses slots 0-1 and string 1 uses slots 2-3.
    unsigned slot = 0;
    for (unsigned s = 0; s < kNumStrings; ++s) {
        float value[kMaxCoils];
        for (unsigned c = 0; c < fNumCoils; ++c) {
            // Position over scale, rounded to float; NaN (0 / 0) becomes 0
            // and a division by a scale of 0 saturates.
            float v = ZtFiniteFloat(ZtQuotient(fPolePosition[c][s], fScaleLength));
            // Reversed phase is carried as the sign, so the sort sees signed values and the write
            // below splits each one back into a magnitude and a flag.
            value[c] = fReversePhase[c][s] ? -v : v;
        }
        SortPoles(value, fNumCoils, true, true);
        for (unsigned c = 0; c < fNumCoils; ++c) {
            image.WritePole(slot, std::fabs(value[c]), value[c] < 0.0f);
            ++slot;
        }
    }
    // Slots after the last used one are cleared to position 0 with normal phase, so poles written
    // earlier for a larger coil count do not remain.
    for (; slot < kNumPoleSlots; ++slot) {
        image.WritePole(slot, 0.0f, false);
    }
}
