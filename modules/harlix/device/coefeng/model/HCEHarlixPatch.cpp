// Persistence of the parameter set (user mode, inside the editor's JVM). The
// visiting order below is the byte layout of the serial form: seventeen
// sections of 181, 6, 745, 241, 541, 73, 24, 45, 101, 105, 121, 97, 261,
// 153, 49, 45 and 109 bytes.
#include "HCEHarlixPatch.h"

#include <cstdio>
#include <type_traits>

#include "XMLPersistance.h"

namespace {

// Keys of the per-string and per-coil objects: "string_1", "coil_1"...
struct IndexedKey {
    // 32 bytes holds the longest key built here, "PoleReversePhase_6". snprintf cuts anything
    // longer and always terminates the text.
    char text[32];
    // The object is a temporary, so its text stays valid only until the end of the full expression
    // that passes it.
    IndexedKey(const char* format, int i) { std::snprintf(text, sizeof(text), format, i); }
};

// One object per string, "string_1".."string_6", each filled by persistOne(i).
template <class Fn>
void PersistPerString(Persistance& p, Fn persistOne)
{
    // Indices run from 0 and keys from 1, so string 0 is stored under "string_1".
    for (int i = 0; i < kZtNumStrings; ++i) {
        // When BeginObject returns false, persistOne is skipped and EndObject is not called. That
        // string then keeps its current values, which in read mode are the defaults.
        if (p.BeginObject(IndexedKey("string_%d", i + 1).text)) {
            persistOne(i);
            p.EndObject();
        }
    }
}

// String i's bands of an equaliser section (stringEQ, twelveStringEQ).
template <class EQ>
void PersistBands(Persistance& p, EQ& s, int i)
{
    // The band count comes from the second extent of the type array, so one template serves every
    // equaliser section whatever its band count. Row i of each array is string i.
    constexpr int kBands = int(std::extent<decltype(EQ::type), 1>::value);
    // The five band arrays are visited in this fixed order for each string.
    p.PersistIntArray("type", s.type[i], kBands);
    p.PersistFloatArray("freq", s.freq[i], kBands);
    p.PersistFloatArray("Q", s.Q[i], kBands);
    p.PersistFloatArray("gain", s.gain[i], kBands);
    p.PersistFloatArray("mix", s.mix[i], kBands);
}

}  // namespace

void HCEHarlixPatch::Persist(Persistance& p)
{
    // When writing, nothing is reset and the object is only read. When reading, every key that is
    // not found keeps the default set here.
    if (!p.IsWriting())
        SetDefaults();

    if (p.BeginObject("bodyReso")) {
        ZtBodyResoParams& s = bodyReso;
        p.PersistBool("enabled", &s.enabled);
        // The four resonance arrays are parallel: index k of each describes the same resonance.
        p.PersistBoolArray("resoEnabled", s.resoEnabled, kZtNumBodyResonances);
        p.PersistFloatArray("resoFreq", s.resoFreq, kZtNumBodyResonances);
        p.PersistFloatArray("resoQ", s.resoQ, kZtNumBodyResonances);
        p.PersistFloatArray("resoGain", s.resoGain, kZtNumBodyResonances);
        p.PersistFloat("trebleFreq", &s.trebleFreq);
        p.PersistFloat("rolloffFreq", &s.rolloffFreq);
        p.PersistFloat("master", &s.master);
        p.PersistFloat("bodyMix", &s.bodyMix);
        p.PersistFloat("midMix", &s.midMix);
        p.PersistFloat("trebleMix", &s.trebleMix);
        p.EndObject();
    }

    if (p.BeginObject("lowCut")) {
        p.PersistBool("enabled", &lowCut.enabled);
        p.PersistFloat("freq", &lowCut.freq);
        p.PersistBool("is4thOrder", &lowCut.is4thOrder);
        p.EndObject();
    }

    if (p.BeginObject("stringEQ")) {
        ZtStringEQParams& s = stringEQ;
        p.PersistBool("enabled", &s.enabled);
        // The lambda refers to p and s and runs once inside each string's object. The string's
        // level is visited before its bands.
        PersistPerString(p, [&](int i) {
            p.PersistFloat("stringLevel", &s.stringLevel[i]);
            PersistBands(p, s, i);
        });
        p.EndObject();
    }

    if (p.BeginObject("twelveStringEQ")) {
        ZtTwelveStringEQParams& s = twelveStringEQ;
        p.PersistBool("enabled", &s.enabled);
        // This equaliser has bands only and no per-string level.
        PersistPerString(p, [&](int i) { PersistBands(p, s, i); });
        p.EndObject();
    }

    if (p.BeginObject("stringTone")) {
        ZtStringToneParams& s = stringTone;
        // From this section on, most keys begin with a capital letter. Each key has to be spelled
        // exactly as it is here for a read to find the value a write stored.
        p.PersistBool("Enabled", &s.Enabled);
        PersistPerString(p, [&](int i) {
            p.PersistFloat("Master", &s.Master[i]);
            p.PersistFloat("HoldOff", &s.HoldOff[i]);
            p.PersistFloat("Decay", &s.Decay[i]);
            // ResoEnabled[i] and the three arrays after it are string i's rows of
            // kZtNumStringResonances entries each.
            p.PersistBoolArray("ResoEnabled", s.ResoEnabled[i], kZtNumStringResonances);
            p.PersistFloatArray("ResoFreq", s.ResoFreq[i], kZtNumStringResonances);
            p.PersistFloatArray("ResoQ", s.ResoQ[i], kZtNumStringResonances);
            p.PersistFloatArray("ResoGain", s.ResoGain[i], kZtNumStringResonances);
        });
        p.EndObject();
    }

    if (p.BeginObject("globalDecay")) {
        p.PersistBool("Enabled", &globalDecay.Enabled);
        // These per-string values are flat arrays of kZtNumStrings entries rather than string_n
        // objects.
        p.PersistFloatArray("HoldOff", globalDecay.HoldOff, kZtNumStrings);
        p.PersistFloatArray("Decay", globalDecay.Decay, kZtNumStrings);
        p.PersistFloatArray("Minimum", globalDecay.Minimum, kZtNumStrings);
        p.EndObject();
    }

    if (p.BeginObject("sumToMono")) {
        p.PersistFloatArray("StringLevel", sumToMono.StringLevel, kZtNumStrings);
        p.EndObject();
    }

    if (p.BeginObject("volume")) {
        p.PersistBool("Enabled", &volume.Enabled);
        // The curve always has kZtTableLen entries, and analogGain is visited as an integer.
        p.PersistFloatArray("Curve", volume.Curve, kZtTableLen);
        p.PersistInt("analogGain", &volume.analogGain);
        p.PersistFloat("continuousGain", &volume.continuousGain);
        p.EndObject();
    }

    if (p.BeginObject("reverb")) {
        ZtReverbParams& s = reverb;
        p.PersistBool("Enabled", &s.Enabled);
        // The four delays use separate numbered keys rather than an array: "AllpassDelay1" is
        // index 0.
        p.PersistFloat("AllpassDelay1", &s.AllpassDelay[0]);
        p.PersistFloat("AllpassDelay2", &s.AllpassDelay[1]);
        p.PersistFloat("AllpassDelay3", &s.AllpassDelay[2]);
        p.PersistFloat("AllpassDelay4", &s.AllpassDelay[3]);
        p.PersistFloatArray("AllpassDensityTable", s.AllpassDensityTable, kZtTableLen);
        p.PersistFloatArray("TankDecayTable", s.TankDecayTable, kZtTableLen);
        p.PersistFloat("PreDelay", &s.PreDelay);
        // Both control sources are visited as integers.
        p.PersistInt("AllpassDensityControlSource", &s.AllpassDensityControlSource);
        p.PersistInt("TankFeedbackControlSource", &s.TankFeedbackControlSource);
        p.EndObject();
    }

    if (p.BeginObject("drone")) {
        p.PersistBool("Enabled", &drone.Enabled);
        // The count is stored, but Freq and Feedback are always visited at their full
        // kZtNumDroneStrings length, whatever the count holds.
        p.PersistInt("NumDroneStrings", &drone.NumDroneStrings);
        p.PersistFloat("Level", &drone.Level);
        p.PersistFloatArray("Freq", drone.Freq, kZtNumDroneStrings);
        p.PersistFloatArray("Feedback", drone.Feedback, kZtNumDroneStrings);
        p.EndObject();
    }

    if (p.BeginObject("sitarBuzz")) {
        ZtSitarBuzzParams& s = sitarBuzz;
        p.PersistBool("Enabled", &s.Enabled);
        p.PersistFloatArray("decay", s.decay, kZtNumStrings);
        p.PersistFloatArray("startFreq", s.startFreq, kZtNumStrings);
        p.PersistFloatArray("stopFreq", s.stopFreq, kZtNumStrings);
        p.PersistFloatArray("Q", s.Q, kZtNumStrings);
        p.PersistFloatArray("mix", s.mix, kZtNumStrings);
        p.EndObject();
    }

    if (p.BeginObject("pitchShift")) {
        ZtPitchShiftParams& s = pitchShift;
        p.PersistBool("Enabled", &s.Enabled);
        p.PersistFloatArray("tune", s.tune, kZtNumStrings);
        p.PersistFloatArray("delay", s.delay, kZtNumStrings);
        p.PersistFloatArray("mix", s.mix, kZtNumStrings);
        p.PersistFloatArray("level", s.level, kZtNumStrings);
        p.EndObject();
    }

    if (p.BeginObject("pickupResponse")) {
        ZtPickupResponseParams& s = pickupResponse;
        p.PersistBool("Enabled", &s.Enabled);
        p.PersistFloatArray("LowpassFreqTable", s.LowpassFreqTable, kZtTableLen);
        p.PersistFloatArray("Tone2GainTable", s.Tone2GainTable, kZtTableLen);
        p.PersistFloatArray("Tone2QTable", s.Tone2QTable, kZtTableLen);
        p.PersistFloatArray("Tone1GainTable", s.Tone1GainTable, kZtTableLen);
        p.PersistFloatArray("ToneOffFreqTable", s.ToneOffFreqTable, kZtTableLen);
        p.PersistFloatArray("ToneOffQTable", s.ToneOffQTable, kZtTableLen);
        p.PersistFloatArray("ToneOffGainTable", s.ToneOffGainTable, kZtTableLen);
        p.PersistFloat("ToneOffGainScalar", &s.ToneOffGainScalar);
        p.PersistFloat("Tone2Freq", &s.Tone2Freq);
        p.EndObject();
    }

    if (p.BeginObject("pickupPosition")) {
        ZtPickupPositionParams& s = pickupPosition;
        p.PersistBool("Enabled", &s.Enabled);
        p.PersistFloat("ScaleLength", &s.ScaleLength);
        // NumCoils is stored, but the loop below visits all kZtNumCoils coil objects regardless of
        // it.
        p.PersistInt("NumCoils", &s.NumCoils);
        p.PersistIntArray("MagneticAperture", s.MagneticAperture, kZtNumStrings);
        // The coil object is the outer level and the string the inner one, while PolePosition and
        // PoleReversePhase are indexed [string][coil]. Each coil's object therefore holds one
        // column: all its pole positions first, then all its phase flags.
        for (int c = 0; c < kZtNumCoils; ++c) {
            if (p.BeginObject(IndexedKey("coil_%d", c + 1).text)) {
                for (int i = 0; i < kZtNumStrings; ++i) {
                    p.PersistFloat(IndexedKey("PolePosition_%d", i + 1).text, &s.PolePosition[i][c]);
                }
                for (int i = 0; i < kZtNumStrings; ++i) {
                    p.PersistBool(IndexedKey("PoleReversePhase_%d", i + 1).text, &s.PoleReversePhase[i][c]);
                }
                p.EndObject();
            }
        }
        p.EndObject();
    }

    if (p.BeginObject("pickFilter")) {
        p.PersistBool("Enabled", &pickFilter.Enabled);
        p.PersistFloat("Freq", &pickFilter.Freq);
        p.PersistFloat("Q", &pickFilter.Q);
        p.PersistFloat("Decay", &pickFilter.Decay);
        // GainTable always has kZtTableLen entries, like the other tables.
        p.PersistFloatArray("GainTable", pickFilter.GainTable, kZtTableLen);
        p.EndObject();
    }

    if (p.BeginObject("compressor")) {
        p.PersistBool("Enabled", &compressor.Enabled);
        p.PersistFloat("AttackTime", &compressor.AttackTime);
        p.PersistFloat("ReleaseTime", &compressor.ReleaseTime);
        p.PersistFloatArray("PostGainTable", compressor.PostGainTable, kZtTableLen);
        p.EndObject();
    }

    if (p.BeginObject("micPosition")) {
        p.PersistBool("Enabled", &micPosition.Enabled);
        p.PersistFloatArray("NotchDepthTable", micPosition.NotchDepthTable, kZtTableLen);
        p.PersistFloatArray("MicPositionTable", micPosition.MicPositionTable, kZtTableLen);
        // micPosition is the last section visited.
        p.PersistFloatArray("RandomLevelTable", micPosition.RandomLevelTable, kZtTableLen);
        p.EndObject();
    }
}

void HCEHarlixPatch::PersistXML(XMLElement* element, Persistance::Mode mode)
{
    // Over no element there is nothing to write or read; reading would
    // still reset the parameters to their defaults and lose them.
    if (!element)
        return;
    // The mode decides whether Persist reads into the fields or writes them out under element.
    XMLPersistance xml(element, mode);
    Persist(xml);
}

void HCEHarlixPatch::SaveXML(XMLElement* element)
{
    PersistXML(element, Persistance::kWrite);
}

void HCEHarlixPatch::LoadXML(XMLElement* element)
{
    // Each section missing under element comes back at its default rather than its previous value.
    PersistXML(element, Persistance::kRead);
}
