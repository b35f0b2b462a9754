// HCEEngine: the coefficient engine of the library Kestrimo (user mode,
// inside the editor's JVM; both builds). It embeds the seventeen DSP blocks
// whose words make up the hardware patch image, the body and pickup
// definition maps and the device flag, and builds the image for a patch
// description (BuildHWPatch): pick the definitions, blend the body's
// measured parameter sets for the pickup positions, push the blend into the
// blocks, override blocks for the pickup circuit, the built-in tone sweeps,
// levels and coils, alternate tunings, the 12-string voice and the sitar,
// then write every block into the image.
//
// The library holds one engine from load to unload. There is no reset
// between builds: a value only a later build step sets (the pickup coil
// gains, what the electrical model derives) keeps the previous build's value
// when a build skips that step.
//
// Threads: none of its own and no lock; one call at a time. The Kestrimo
// natives serialise their calls on their library-wide lock.
#ifndef HCE_ENGINE_H
#define HCE_ENGINE_H

#include <cstdint>
#include <memory>

#include "HCECircuit.h"
#include "HCEModelMap.h"
#include "HCEPatchDescription.h"
#include "HCEPickupElectrical.h"
#include "IStreamX.h"
#include "ZtBlendMemo.h"
#include "ZtHTBodyModel.h"
#include "ZtHTPickupModel.h"
#include "ZtHarlix12StringEQ.h"
#include "ZtHarlixBodyResonance.h"
#include "ZtHarlixCompressor.h"
#include "ZtHarlixDrone.h"
#include "ZtHarlixGlobalDecay.h"
#include "ZtHarlixHWPatch.h"
#include "ZtHarlixLoCut.h"
#include "ZtHarlixMicPosition.h"
#include "ZtHarlixPatch.h"
#include "ZtHarlixPickFilter.h"
#include "ZtHarlixPickupPosition.h"
#include "ZtHarlixPickupResponse.h"
#include "ZtHarlixPitchShift.h"
#include "ZtHarlixReverb.h"
#include "ZtHarlixSitarBuzz.h"
#include "ZtHarlixStringEQ.h"
#include "ZtHarlixStringTone.h"
#include "ZtHarlixSumToMono.h"
#include "ZtHarlixVolume.h"

class HCEEngine {
public:
    // The body used when the description's body is not loaded.
    static constexpr int32_t kDefaultBodyID = 0x3100003;
    // The device whose model id switches the device-specific steps on.
    static constexpr int32_t kDeviceModel = 0x70005;
    static constexpr int32_t kMapBuckets = 16;
    // Built-in tone sweeps selected by the alternate pickup id.
    static constexpr int32_t kSweepMinus3 = -3;
    static constexpr int32_t kSweepMinus7 = -7;
    // Block-enable bits the builder sets itself.
    static constexpr uint32_t kAltVoiceBit = 0x8000;   // alternate tuning, 12-string or sitar
    static constexpr uint32_t kStandardBit = 0x10000;  // on the device, or no alternate voice

    // The seventeen blocks in engine order, both maps with 16 buckets, every
    // block at 39062.5 Hz, device flag false, block-mask filter -1.
    HCEEngine();
    // Deletes every pickup definition, then every body definition, then the
    // blocks in reverse engine order (members are declared for that order).
    ~HCEEngine() = default;
    HCEEngine(const HCEEngine&) = delete;
    HCEEngine& operator=(const HCEEngine&) = delete;

    // SetSampleRate on every block in engine order, except that the last
    // three go to compressor, mic position, pick filter.
    void SetSampleRate(float rate);
    // Pushes every section of the set into its block.
    void ApplyParameterSet(const ZtHarlixPatch& set);
    // The fourteen fixed blocks whether enabled or not, then pick filter,
    // compressor and mic position only when enabled (their words lie over
    // the pickup position's and response's).
    void WriteBlocks(ZtHarlixHWPatch& image);
    // Builds the image for d. The caller clears the image first.
    void BuildHWPatch(ZtHarlixHWPatch& image, const HCEPatchDescription& d);

    // ---- Definitions ------------------------------------------------------

    // Reads one definition from stream and adds it under id (an earlier one
    // under the same id stays, shadowed). False, with the maps unchanged,
    // when the stream ended early or failed (a Java exception stays pending
    // on a Java stream) or the model could not be allocated.
    bool LoadBodyDef(IStreamX& stream, int32_t id);
    bool LoadPickupDef(IStreamX& stream, int32_t id);
    // Deletes every body definition, then every pickup definition.
    void ClearAllDefs();
    // Borrowed; valid until ClearAllDefs or the engine's end. Null when none.
    const ZtHTBodyModel* FindBody(int32_t id) const { return fBodies.Find(id); }
    const ZtHTPickupModel* FindPickup(int32_t id) const { return fPickups.Find(id); }

    // ---- Device flag and block-mask filter --------------------------------

    // Device flag := (model == 0x70005); returns the new flag.
    bool InitForDevice(int32_t model);
    bool IsDevice() const { return fDevice; }
    // ANDed into the block-enable word as the last build step.
    void SetBlockMaskFilter(int32_t filter) { fBlockMaskFilter = filter; }
    int32_t GetBlockMaskFilter() const { return fBlockMaskFilter; }

    // ---- The blocks, for the natives' callers and tests -------------------

    const ZtHarlixBodyResonance& BodyResonance() const { return fBodyResonance; }
    const ZtHarlixLoCut& LoCut() const { return fLoCut; }
    const ZtHarlixStringEQ& StringEQ() const { return fStringEQ; }
    const ZtHarlixStringTone& StringTone() const { return fStringTone; }
    const ZtHarlixGlobalDecay& GlobalDecay() const { return fGlobalDecay; }
    const ZtHarlixSumToMono& SumToMono() const { return fSumToMono; }
    const ZtHarlixReverb& Reverb() const { return fReverb; }
    const ZtHarlixVolume& Volume() const { return fVolume; }
    const ZtHarlix12StringEQ& TwelveStringEQ() const { return f12StringEQ; }
    const ZtHarlixSitarBuzz& SitarBuzz() const { return fSitarBuzz; }
    const ZtHarlixPitchShift& PitchShift() const { return fPitchShift; }
    const ZtHarlixDrone& Drone() const { return fDrone; }
    const ZtHarlixPickupResponse& PickupResponse() const { return fPickupResponse; }
    const ZtHarlixPickupPosition& PickupPosition() const { return fPickupPosition; }
    const ZtHarlixPickFilter& PickFilter() const { return fPickFilter; }
    const ZtHarlixCompressor& Compressor() const { return fCompressor; }
    const ZtHarlixMicPosition& MicPosition() const { return fMicPosition; }

    // The electrical records of the last build (for tests): the clamped
    // pickup values and the circuit.
    const HCEPickupElectrical& LastPickup1() const { return fLastPickup1; }
    const HCEPickupElectrical& LastPickup2() const { return fLastPickup2; }
    const HCECircuit& LastCircuit() const { return fLastCircuit; }

private:
    // What the first steps of a build hand on to the later ones.
    struct BuildState {
        const ZtHTBodyModel* body = nullptr;  // the description's, else the default body
        // Null when disabled, unknown or in an acoustic description.
        const ZtHTPickupModel* pickup1 = nullptr;
        const ZtHTPickupModel* pickup2 = nullptr;
        const ZtHTPickupModel* altPickup = nullptr;
        // The pickup positions normalised along the body; 0 without a body.
        float pickup1Coord = 0.0f;
        float pickup2Coord = 0.0f;
        std::unique_ptr<ZtHarlixPatch> params;  // the blended parameter set
    };
    // Each pickup's level in dB, for its coil gains.
    struct PickupLevels {
        double pickup1 = 0.0;
        double pickup2 = 0.0;
    };

    // The steps of BuildHWPatch, in build order.
    // Finds the body (else the default body), the pickups and the alternate pickup.
    void SelectDefinitions(const HCEPatchDescription& d, BuildState& build) const;
    // Blends the body's parameter sets for the pickup positions and pushes the blend into the blocks.
    void BlendBodyParameters(const HCEPatchDescription& d, BuildState& build);
    // Clamps the pickups' and knobs' electrical values and runs the pickup response's circuit model.
    void ModelPickupCircuit(const HCEPatchDescription& d, const BuildState& build);
    // Loads a built-in tone sweep's tables when the description selects one and its knobs match.
    void ApplyMatchingBuiltInSweep(const HCEPatchDescription& d);
    // Volume curve for the volume knob's taper.
    void SetVolumeCurve(const HCEPatchDescription& d);
    // Output gain of an acoustic description (or one without a body) from the analog gain and trim.
    void SetAcousticLevel(const HCEPatchDescription& d, const ZtHarlixPatch& params);
    // Output gain from the pickups' volume offsets and trim; returns each pickup's level.
    PickupLevels SetPickupOutputLevel(const HCEPatchDescription& d, const BuildState& build);
    // Places each pickup's pole positions and coil gains; returns the number of coils placed.
    unsigned PlacePickupCoils(const HCEPatchDescription& d, const BuildState& build, const PickupLevels& levels);
    // Pitch shifter and 12-string EQ for an alternate tuning or the 12-string voice, or both off.
    void SetAlternateVoice(const HCEPatchDescription& d, unsigned coils);
    // Sitar buzz and its five drone strings, when the description asks for the sitar.
    void SetSitarAndDrone(const HCEPatchDescription& d);
    // The tone knob's position, save flag and function.
    void SetToneKnob(const HCEPatchDescription& d);
    // Writes the blocks, then the alternate-voice and standard bits, then applies the block-mask filter.
    void WriteImage(ZtHarlixHWPatch& image, const HCEPatchDescription& d);

    void ApplyBuiltInSweep(int32_t sweep);

    // Blocks in engine order.
    ZtHarlixBodyResonance fBodyResonance;
    ZtHarlixLoCut fLoCut;
    ZtHarlixStringEQ fStringEQ;
    ZtHarlixStringTone fStringTone;
    ZtHarlixGlobalDecay fGlobalDecay;
    ZtHarlixSumToMono fSumToMono;
    ZtHarlixReverb fReverb;
    ZtHarlixVolume fVolume;
    ZtHarlix12StringEQ f12StringEQ;
    ZtHarlixSitarBuzz fSitarBuzz;
    ZtHarlixPitchShift fPitchShift;
    ZtHarlixDrone fDrone;
    ZtHarlixPickupResponse fPickupResponse;
    ZtHarlixPickupPosition fPickupPosition;
    ZtHarlixPickFilter fPickFilter;
    ZtHarlixCompressor fCompressor;
    ZtHarlixMicPosition fMicPosition;

    // Declared after the blocks so that they are destroyed first, pickups
    // before bodies. Own their models.
    HCEModelMap<ZtHTBodyModel> fBodies;
    HCEModelMap<ZtHTPickupModel> fPickups;

    bool fDevice = false;
    int32_t fBlockMaskFilter = -1;

    HCEPickupElectrical fLastPickup1;
    HCEPickupElectrical fLastPickup2;
    HCECircuit fLastCircuit;

    // The body blends' logarithms and exponentials, kept from build to build
    // (the corners' values recur on every build).
    std::unique_ptr<ZtBlendMemo> fBlendMemo = std::make_unique<ZtBlendMemo>();
};

#endif  // HCE_ENGINE_H
