// The engine and its hardware-patch builder without a JVM (host only): the
// description table against golden images and the image invariants, and
// the builder steps whose words the text makes computable.
//
// Golden images: data/golden/<case>.img, made once with
// COEFENG_WRITE_GOLDEN=1 and reviewed; any later change to a word fails
// GoldenImages with the word's index.
#include "HCEEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "EngineCases.h"
#include "MemoryStreamX.h"
#include "PersistPaths.h"
#include "SerialPersistance.h"

namespace {

using enginecases::Case;
using Image = std::vector<uint8_t>;

constexpr size_t kBytes = ZtHarlixHWPatch::kImageBytes;

uint32_t WordAt(const Image& img, size_t i)
{
    return (uint32_t(img[3 * i]) << 16) | (uint32_t(img[3 * i + 1]) << 8) | img[3 * i + 2];
}

std::unique_ptr<HCEEngine> LoadedEngine()
{
    auto e = std::make_unique<HCEEngine>();
    for (const auto& def : enginecases::Definitions()) {
        MemoryStreamX s(def.bytes);
        EXPECT_TRUE(def.body ? e->LoadBodyDef(s, def.id) : e->LoadPickupDef(s, def.id)) << def.id;
    }
    return e;
}

Image Build(HCEEngine& e, const HCEPatchDescription& d, bool device = false, int32_t mask = -1)
{
    e.InitForDevice(device ? HCEEngine::kDeviceModel : 0);
    e.SetBlockMaskFilter(mask);
    ZtHarlixHWPatch image;
    e.BuildHWPatch(image, d);
    Image out(kBytes);
    image.Serialize(out.data());
    return out;
}

// The four pickup coil gains are set only by builds with that many coils
// and kept by the others, so every table build follows the same primer
// build, which sets all four.
Image BuildCase(HCEEngine& e, const Case& c)
{
    Build(e, enginecases::Cases()[2].d);  // humbuckers_series
    return Build(e, c.d, c.device, c.blockMask);
}

std::string GoldenPath(const Case& c)
{
    return std::string(COEFENG_TEST_DATA) + "/golden/" + c.name + ".img";
}

// The image invariants every build keeps.
void ExpectInvariants(const Image& img, const char* name)
{
    ASSERT_EQ(img.size(), kBytes);
    uint32_t sum = 0;
    for (size_t i = 0; i < ZtHarlixHWPatch::kChecksumWord; ++i)
        sum += WordAt(img, i);
    EXPECT_EQ(sum & 0xFFFFFF, WordAt(img, ZtHarlixHWPatch::kChecksumWord)) << name;
    EXPECT_EQ(WordAt(img, 1) & 0x883, 0x883u) << name;
    std::vector<size_t> zero = {0, 35, 158, 161};
    for (size_t i = 612; i <= 627; ++i)
        zero.push_back(i);
    for (size_t i = 764; i <= 770; ++i)
        zero.push_back(i);
    for (size_t i = 775; i <= 1090; ++i)
        zero.push_back(i);
    for (size_t i : zero)
        EXPECT_EQ(WordAt(img, i), 0u) << name << " word " << i;
}

TEST(HCEEngineBuild, GoldenImages)
{
    auto e = LoadedEngine();
    const bool write = std::getenv("COEFENG_WRITE_GOLDEN") != nullptr;
    for (const Case& c : enginecases::Cases()) {
        const Image img = BuildCase(*e, c);
        if (write) {
            std::ofstream(GoldenPath(c), std::ios::binary).write(reinterpret_cast<const char*>(img.data()), kBytes);
            continue;
        }
        const Image golden = enginecases::ReadDataFile(std::string("golden/") + c.name + ".img");
        ASSERT_EQ(golden.size(), kBytes) << c.name;
        for (size_t i = 0; i < ZtHarlixHWPatch::kNumWords; ++i) {
            EXPECT_EQ(WordAt(img, i), WordAt(golden, i)) << c.name << " word " << i;
        }
    }
}

TEST(HCEEngineBuild, EveryImageKeepsTheInvariantsAndRepeats)
{
    auto e = LoadedEngine();
    for (const Case& c : enginecases::Cases()) {
        const Image first = BuildCase(*e, c);
        ExpectInvariants(first, c.name);
        EXPECT_EQ(BuildCase(*e, c), first) << c.name;
    }
}

// ---- Block-enable word --------------------------------------------------

TEST(HCEEngineBuild, BlockEnableWordForAcousticAndFilter)
{
    auto e = LoadedEngine();
    const auto cases = enginecases::Cases();
    // Acoustic at coordinate 0: the solid body's bb set (body resonance, low
    // cut, string EQ, pickup response, pickup position, volume) plus the
    // fixed bits and 0x10000 for an ordinary build.
    EXPECT_EQ(WordAt(Build(*e, cases[0].d), 1), 0x11BA7u);
    // The filter is ANDed in last; SetBlockMask keeps its fixed bits.
    EXPECT_EQ(WordAt(Build(*e, cases[0].d, false, ~0x200), 1), 0x119A7u);
    EXPECT_EQ(WordAt(Build(*e, cases[0].d, false, 0), 1), 0x883u);
}

TEST(HCEEngineBuild, AlternateVoiceAndStandardBits)
{
    auto e = LoadedEngine();
    const HCEPatchDescription plain = enginecases::Cases()[1].d;
    const HCEPatchDescription alt = enginecases::AltTuning(plain);
    HCEPatchDescription sitar = plain;
    sitar.force_sitar = true;
    const struct {
        const char* what;
        const HCEPatchDescription& d;
        bool device;
        uint32_t expect;  // bits 0x8000 | 0x10000
    } rows[] = {
        {"ordinary", plain, false, 0x10000},   {"alt tuning", alt, false, 0x8000},
        {"sitar", sitar, false, 0x18000},      {"ordinary on device", plain, true, 0x10000},
        {"alt on device", alt, true, 0x18000},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(WordAt(Build(*e, r.d, r.device), 1) & 0x18000, r.expect) << r.what;
    }
}

TEST(HCEEngineBuild, AlternateTuningOffDeviceFreesTheProcessor)
{
    auto e = LoadedEngine();
    // Two pickups: n > 1, so low cut and global decay go as well; the bb set
    // enables the pickup response, so reverb goes too.
    const Image img = Build(*e, enginecases::AltTuning(enginecases::TwoPickups(enginecases::kSingleCoil, false)));
    const uint32_t mask = WordAt(img, 1);
    for (uint32_t bit : {0x4u, 0x8u, 0x4000u, 0x400u, 0x1000u, 0x40u})
        EXPECT_EQ(mask & bit, 0u) << bit;
    EXPECT_NE(mask & 0x10u, 0u);     // pitch shift
    EXPECT_NE(mask & 0x80000u, 0u);  // 12-string EQ
    // On the device nothing is given up.
    const Image dev = Build(*e, enginecases::AltTuning(enginecases::TwoPickups(enginecases::kSingleCoil, false)), true);
    EXPECT_NE(WordAt(dev, 1) & 0x1000u, 0u);
    EXPECT_NE(WordAt(dev, 1) & 0x4u, 0u);
}

// ---- Words the text makes computable ------------------------------------

TEST(HCEEngineBuild, ToneWord)
{
    auto e = LoadedEngine();
    HCEPatchDescription d = enginecases::Cases()[1].d;  // position 0.5, saved, function 2
    EXPECT_EQ(WordAt(Build(*e, d), 36), 0x2007Fu);      // trunc(0.5 × 255) | 2 << 16
    d.save_tone_knob = false;
    d.tone_knob_function = 1;
    EXPECT_EQ(WordAt(Build(*e, d), 36), 0x101FFu);
}

TEST(HCEEngineBuild, VolumeCurveFollowsTaper)
{
    auto e = LoadedEngine();
    HCEPatchDescription d = enginecases::Cases()[1].d;
    for (int32_t taper : {0, 1, 7}) {
        d.vol_knob_taper = taper;
        const Image img = Build(*e, d);
        for (size_t i = 0; i < 9; ++i) {
            const float v = taper != 0 ? 1.0f : static_cast<float>(i) * 0.125f;
            EXPECT_EQ(WordAt(img, 546 + i), ZtHarlixHWPatch::ToFix24(v)) << taper << " " << i;
        }
    }
}

// The continuous gain word a volume block writes for y dB.
uint32_t GainWord(float y)
{
    ZtHarlixVolume v;
    v.SetContinuousGain(y);
    v.SetUseContinuousGain(true);
    ZtHarlixHWPatch img;
    v.WriteToPatch(img);
    return img.Word(555);
}

// The coil-gain word a pickup position block writes for dB.
uint32_t CoilGainWord(float dB)
{
    ZtHarlixPickupPosition p;
    p.SetCoilGain(0, dB);
    ZtHarlixHWPatch img;
    p.WriteToPatch(img);
    return img.Word(771);
}

// The pole word of a position p (double), rounded once to float as the
// builder hands it on, over scale 25; a negative position is written as its
// magnitude with bit 23 set, like a reversed pole.
uint32_t PoleWord(double p)
{
    const float v = static_cast<float>(static_cast<double>(static_cast<float>(p)) / 25.0);
    return v < 0.0f ? (ZtHarlixHWPatch::ToFix24(-v) | 0x800000u) : ZtHarlixHWPatch::ToFix24(v);
}

TEST(HCEEngineBuild, SinglePickupPolesLevelAndGain)
{
    auto e = LoadedEngine();
    // Bridge pickup at or below the bridge (coordinate 0): the solid body's
    // bridge offsets; single-coil pole offsets; scale 25. Each pole is the
    // double sum rounded once; at 1.1 with angles 8, -2.5 and 5.1 one string
    // each lands a step away when every float operation rounds.
    const float off[6] = {0, 0.01f, 0.02f, 0.03f, 0.04f, 0.05f};
    const float pole[6] = {0, 0.02f, 0.04f, 0.04f, 0.02f, 0};
    const struct {
        float position, angle;
    } rows[] = {{1.625f, 0.0f}, {1.625f, 8.0f}, {1.1f, 8.0f}, {1.1f, -2.5f}, {1.1f, 5.1f}};
    for (const auto& r : rows) {
        const float angle = r.angle;
        HCEPatchDescription d = enginecases::Cases()[1].d;
        d.pickup1_position = r.position;
        d.pickup1_angle = angle;
        const Image img = Build(*e, d);
        EXPECT_EQ(WordAt(img, 4), 1u);
        for (int i = 0; i < 6; ++i) {
            const double slant = 2.0 * i / 5.0 - 1.0;
            const double p = static_cast<double>(pole[i]) + r.position + slant * angle + off[i];
            EXPECT_EQ(WordAt(img, 5 + i), PoleWord(p)) << r.position << " angle " << angle << " string " << i;
        }
        // L1 = 0, no pickup 2: K = 0, W = -1.5, Y = 0 - 10.5 + 0.
        EXPECT_EQ(WordAt(img, 771), CoilGainWord(-1.5f));
        EXPECT_EQ(WordAt(img, 555), GainWord(-10.5f));
    }
}

TEST(HCEEngineBuild, AcousticLevelComesFromTheAnalogGainStep)
{
    auto e = LoadedEngine();
    // bb's analogGain is 2: offset 0, Y = -2 + (0 - 10.5) + 0.
    HCEPatchDescription d = enginecases::Cases()[0].d;
    EXPECT_EQ(WordAt(Build(*e, d), 555), GainWord(-12.5f));
    d.trim = 40.0f;  // a positive Y is cut to 0 dB
    EXPECT_EQ(WordAt(Build(*e, d), 555), GainWord(0.0f));
}

// Pickup models written through the serial persistence.
std::vector<uint8_t> PickupBytes(float volumeOffset, bool humbucker)
{
    ZtHTPickupModel m;
    m.R_dc = 6000;
    m.R_magnetic = 100000;
    m.L = 3;
    m.C = 1e-10;
    m.volume_offset = volumeOffset;
    m.is_humbucker = humbucker;
    for (float& s : m.coil_spacing)
        s = 0.5f;
    MemoryStreamX s;
    SerialPersistance p(s, Persistance::kWrite);
    m.Persist(p);
    return s.Bytes();
}

TEST(HCEEngineBuild, PickupLevelsAndTheirSwap)
{
    auto e = LoadedEngine();
    MemoryStreamX a(PickupBytes(3.0f, false)), b(PickupBytes(1.0f, false));
    ASSERT_TRUE(e->LoadPickupDef(a, 31));
    ASSERT_TRUE(e->LoadPickupDef(b, 32));
    HCEPatchDescription d = enginecases::TwoPickups(31, false);
    d.pickup2_modelID = 32;
    d.pickup1_level = d.pickup2_level = 0.0f;
    // x1 = 0 < x2: K = 3, W = 0, X = -2, swapped: coil 0 gets X, coil 1 W.
    Image img = Build(*e, d);
    EXPECT_EQ(WordAt(img, 4), 2u);
    EXPECT_EQ(WordAt(img, 555), GainWord(-7.5f));
    EXPECT_EQ(WordAt(img, 771), CoilGainWord(-2.0f));
    EXPECT_EQ(WordAt(img, 772), CoilGainWord(0.0f));
    // Pickup 1 above pickup 2 on the body: no swap.
    std::swap(d.pickup1_position, d.pickup2_position);
    img = Build(*e, d);
    EXPECT_EQ(WordAt(img, 771), CoilGainWord(0.0f));
    EXPECT_EQ(WordAt(img, 772), CoilGainWord(-2.0f));
    // A trim that makes Y positive moves into both coils.
    d.trim = 10.0f;
    img = Build(*e, d);
    EXPECT_EQ(WordAt(img, 555), GainWord(0.0f));
    EXPECT_EQ(WordAt(img, 771), CoilGainWord(2.5f));
    EXPECT_EQ(WordAt(img, 772), CoilGainWord(0.5f));
}

TEST(HCEEngineBuild, CoilCountsAndTheSingleCoilRule)
{
    auto e = LoadedEngine();
    const HCEPatchDescription two = enginecases::TwoPickups(enginecases::kHumbucker, false);
    const HCEPatchDescription alt = enginecases::AltTuning(two);
    HCEPatchDescription oneHum = alt;
    oneHum.pickup2_enabled = false;
    const struct {
        const char* what;
        const HCEPatchDescription& d;
        bool device;
        uint32_t coils;
    } rows[] = {
        {"two humbuckers", two, false, 4},
        {"single-coil rule off the device", alt, false, 2},
        {"device keeps both coils", alt, true, 4},
        {"rule needs a second pickup", oneHum, false, 2},
    };
    for (const auto& r : rows)
        EXPECT_EQ(WordAt(Build(*e, r.d, r.device), 4), r.coils) << r.what;

    // Acoustic: the pickup position block keeps the parameter set's count
    // (at coordinate 0 the blend of bb, one coil, with mb, two, takes the
    // larger count).
    EXPECT_EQ(WordAt(Build(*e, enginecases::Cases()[0].d), 4), 2u);
    // No pickup on a body: no coils.
    HCEPatchDescription none = two;
    none.pickup1_enabled = none.pickup2_enabled = false;
    EXPECT_EQ(WordAt(Build(*e, none), 4), 0u);
}

TEST(HCEEngineBuild, HumbuckerSecondCoilSitsAtTheSpacing)
{
    auto e = LoadedEngine();
    HCEPatchDescription d = enginecases::TwoPickups(enginecases::kHumbucker, false);
    d.pickup2_enabled = false;
    d.pickup1_angle = 0.0f;
    const Image img = Build(*e, d);
    ASSERT_EQ(WordAt(img, 4), 2u);
    // String 0: pole offset 0.01, body offset 0, position 1.625; the second
    // coil 0.5 further. Larger |position| first.
    const double p = static_cast<double>(0.01f) + 1.625 + (-1.0) * 0.0 + 0.0;
    EXPECT_EQ(WordAt(img, 5), PoleWord(p + 0.5));
    EXPECT_EQ(WordAt(img, 6), PoleWord(p));
}

TEST(HCEEngineBuild, VoicesTakeStringsInReverseAndStringOneDelayDecides)
{
    auto e = LoadedEngine();
    HCEPatchDescription d = enginecases::AltTuning(enginecases::Cases()[1].d);
    Image img = Build(*e, d);
    // Voice 6 - k takes string k: voice 4 is string 2 (delay 2 ms = 78
    // samples), voice 5 is string 1 (delay 0: 1 sample).
    EXPECT_EQ(WordAt(img, 686 + 4), 78u);
    EXPECT_EQ(WordAt(img, 686 + 5), 1u);
    EXPECT_EQ(WordAt(img, 686 + 0), 390u);  // string 6: 10 ms
    d.string_delay[0] = -1.0f;              // every voice keeps the set's delay (0)
    img = Build(*e, d);
    for (size_t v = 0; v < 6; ++v)
        EXPECT_EQ(WordAt(img, 686 + v), 1u) << v;
}

TEST(HCEEngineBuild, SitarSetsTheDrones)
{
    auto e = LoadedEngine();
    const Case sitar = enginecases::Cases()[6];
    const Image img = Build(*e, sitar.d);
    EXPECT_NE(WordAt(img, 1) & 0x2000u, 0u);  // sitar buzz
    EXPECT_NE(WordAt(img, 1) & 0x4000u, 0u);  // drone
    EXPECT_EQ(WordAt(img, 1) & 0x10u, 0u);    // pitch shift off the device
    EXPECT_EQ(WordAt(img, 1) & 0x80000u, 0u);
    EXPECT_EQ(WordAt(img, 587), 5u);
    EXPECT_EQ(WordAt(img, 586), ZtHarlixHWPatch::ToFix24(0.08f));
    EXPECT_EQ(int32_t(WordAt(img, 588)), ZtHarlixDrone::DelayForFrequency(kZtHarlixSampleRate, 146.83f));
    EXPECT_EQ(WordAt(img, 600), ZtHarlixHWPatch::ToFix24(0.997f));
    EXPECT_EQ(WordAt(img, 604), ZtHarlixHWPatch::ToFix24(0.995f));
    // On the device the pitch shift and 12-string EQ stay on.
    const Image dev = Build(*e, sitar.d, true);
    EXPECT_NE(WordAt(dev, 1) & 0x10u, 0u);
    EXPECT_NE(WordAt(dev, 1) & 0x80000u, 0u);
}

TEST(HCEEngineBuild, ExistingTwelveStringOnTheDeviceKeepsTheSet)
{
    auto e = LoadedEngine();
    HCEPatchDescription d = enginecases::TwoPickups(enginecases::kSingleCoil, false);
    const Image before = Build(*e, d, true);
    d.use_existing_12str = true;
    for (float& t : d.string_tune)
        t = 12.0f;  // ignored: no voices are set
    const Image img = Build(*e, d, true);
    EXPECT_NE(WordAt(img, 1) & 0x80000u, 0u);
    EXPECT_NE(WordAt(img, 1) & 0x10u, 0u);
    for (size_t w = 680; w <= 763; ++w)
        EXPECT_EQ(WordAt(img, w), WordAt(before, w)) << w;
}

TEST(HCEEngineBuild, BuiltInSweepsNeedTheirControls)
{
    auto e = LoadedEngine();
    HCEPatchDescription d = enginecases::Cases()[4].d;  // sweep -3
    const struct {
        float toneC;
        bool applies;
    } rows[] = {{22.0e-9f, true}, {22.5e-9f, true}, {23.5e-9f, false}, {2.2e-9f, false}};
    for (const auto& r : rows) {
        d.tone_knob_capacitance = r.toneC;
        Build(*e, d);
        EXPECT_EQ(e->PickupResponse().GetTone2Freq() == 541.0f, r.applies) << r.toneC;
    }
    d.tone_knob_capacitance = 22.0e-9f;
    d.vol_knob_resistance = 1e6f + 150.0f;
    Build(*e, d);
    EXPECT_NE(e->PickupResponse().GetTone2Freq(), 541.0f);
    // Sweep -7 applies without any pickup.
    HCEPatchDescription bare;
    bare.body_modelID = enginecases::kSolidBody;
    bare.alt_pickup_sweepID = -7;
    bare.vol_knob_resistance = bare.tone_knob_resistance = 5e5f;
    bare.tone_knob_capacitance = 4.7e-8f;
    Build(*e, bare);
    EXPECT_EQ(e->PickupResponse().GetTone2Freq(), 328.0f);
    EXPECT_EQ(e->PickupResponse().GetToneOffFreqTable()[8], 3601.0f);
}

TEST(HCEEngineBuild, ElectricalRecordsAreClamped)
{
    auto e = LoadedEngine();
    ZtHTPickupModel wild;
    wild.R_dc = 0;
    wild.R_magnetic = 5e7;
    wild.L = 250;
    wild.C = 1.0;
    MemoryStreamX s;
    SerialPersistance p(s, Persistance::kWrite);
    wild.Persist(p);
    MemoryStreamX in(s.Bytes());
    ASSERT_TRUE(e->LoadPickupDef(in, 40));
    HCEPatchDescription d = enginecases::Cases()[1].d;
    d.pickup1_modelID = 40;
    d.tone_knob_resistance = 0.0f;
    d.vol_knob_resistance = 1e9f;
    d.tone_knob_capacitance = -1.0f;
    d.load_c = 0.0f;
    const Image img = Build(*e, d);
    ExpectInvariants(img, "clamped");
    EXPECT_EQ(e->LastPickup1().R_dc, 1.0);
    EXPECT_EQ(e->LastPickup1().R_magnetic, 1e6);
    EXPECT_EQ(e->LastPickup1().L, 100.0);
    EXPECT_EQ(e->LastPickup1().C, 0.005);
    EXPECT_EQ(e->LastCircuit().tone_R, 100.0);
    EXPECT_EQ(e->LastCircuit().vol_R, 1e7);
    EXPECT_EQ(e->LastCircuit().tone_C, -0.1);  // magnitude clamped, sign kept
    EXPECT_EQ(e->LastCircuit().load_c, 0.0);
    d.tone_knob_capacitance = 1e-20f;
    Build(*e, d);
    EXPECT_EQ(e->LastCircuit().tone_C, 1e-15);

    // The alternate pickup replaces pickup 1 unclamped and zeroes pickup 2.
    HCEPatchDescription alt = enginecases::TwoPickups(enginecases::kHumbucker, false);
    alt.alt_pickup_sweepID = 40;
    Build(*e, alt);
    EXPECT_EQ(e->LastPickup1().R_dc, 0.0);
    EXPECT_EQ(e->LastPickup1().L, 250.0);
    EXPECT_EQ(e->LastPickup2().L, 0.0);
}

TEST(HCEEngineBuild, CoilGainsCarryOverIntoAcousticBuilds)
{
    auto e = LoadedEngine();
    const auto cases = enginecases::Cases();
    Build(*e, cases[1].d);
    const Image afterSingle = Build(*e, cases[0].d);
    Build(*e, cases[2].d);
    const Image afterHumbuckers = Build(*e, cases[0].d);
    for (size_t i = 0; i < 1091; ++i) {
        if (i >= 771 && i <= 774)
            continue;
        EXPECT_EQ(WordAt(afterSingle, i), WordAt(afterHumbuckers, i)) << i;
    }
    EXPECT_NE(WordAt(afterSingle, 772), WordAt(afterHumbuckers, 772));
}

// ---- Definitions --------------------------------------------------------

TEST(HCEEngineDefinitions, ShortStreamIsRefusedAndKeepsTheGoodModel)
{
    auto e = LoadedEngine();
    const std::vector<uint8_t> good = PickupBytes(2.0f, true);
    MemoryStreamX first(good);
    ASSERT_TRUE(e->LoadPickupDef(first, 50));
    MemoryStreamX shortStream(std::vector<uint8_t>(good.begin(), good.begin() + 84));
    EXPECT_FALSE(e->LoadPickupDef(shortStream, 50));
    ASSERT_NE(e->FindPickup(50), nullptr);
    EXPECT_EQ(e->FindPickup(50)->volume_offset, 2.0f);
    EXPECT_TRUE(e->FindPickup(50)->is_humbucker);

    const std::vector<uint8_t> body = enginecases::ReadDataFile("hollow_two_pickup.body.bin");
    MemoryStreamX shortBody(std::vector<uint8_t>(body.begin(), body.end() - 1));
    EXPECT_FALSE(e->LoadBodyDef(shortBody, 51));
    EXPECT_EQ(e->FindBody(51), nullptr);
}

// A definition read from its bytes, written out again with one float or
// double member element replaced.
template <class Model>
class NumberEditor {
public:
    explicit NumberEditor(const std::vector<uint8_t>& bytes) : fModel(std::make_unique<Model>())
    {
        MemoryStreamX in(bytes);
        SerialPersistance reader(in, Persistance::kRead);
        fModel->Persist(reader);
        fModel->Persist(fPaths);
    }

    // Every float and double element, in visiting order.
    std::vector<std::pair<std::string, uint32_t>> Elements()
    {
        std::vector<std::pair<std::string, uint32_t>> out;
        for (const std::string& path : fPaths.order) {
            const PersistedMember& m = fPaths.members[path];
            if (m.kind == 'f' || m.kind == 'd')
                for (uint32_t k = 0; k < m.count; ++k)
                    out.emplace_back(path, k);
        }
        return out;
    }

    std::vector<uint8_t> With(const std::string& path, uint32_t index, double value)
    {
        const PersistedMember& m = fPaths.members.at(path);
        auto* f = static_cast<float*>(m.data) + index;
        auto* d = static_cast<double*>(m.data) + index;
        const double kept = m.kind == 'f' ? *f : *d;
        if (m.kind == 'f')
            *f = static_cast<float>(value);
        else
            *d = value;
        MemoryStreamX out;
        SerialPersistance writer(out, Persistance::kWrite);
        fModel->Persist(writer);
        if (m.kind == 'f')
            *f = static_cast<float>(kept);
        else
            *d = kept;
        return out.Bytes();
    }

private:
    std::unique_ptr<Model> fModel;
    PersistPaths fPaths;
};

// NaN anywhere in a body or pickup stream makes it corrupt: the load fails
// as for a short stream and the model loaded before under the id stays.
TEST(HCEEngineDefinitions, NaNInAnyNumberIsRefused)
{
    auto e = LoadedEngine();
    NumberEditor<ZtHTBodyModel> body(enginecases::ReadDataFile("solid_three_pickup.body.bin"));
    NumberEditor<ZtHTPickupModel> pickup(enginecases::ReadDataFile("humbucker_hot.pickup.bin"));
    const ZtHTBodyModel* bodyBefore = e->FindBody(enginecases::kSolidBody);
    const ZtHTPickupModel* pickupBefore = e->FindPickup(enginecases::kHumbucker);
    size_t visited = 0;
    for (const auto& element : body.Elements()) {
        // Every number of the placements and of the first parameter set;
        // of the other five, every 50th (the sets are read alike).
        const bool first = element.first.compare(0, 22, "interpolation_data.bb.") == 0 ||
                           element.first.compare(0, 11, "pickup_defs") == 0;
        if (!first && visited++ % 50 != 0)
            continue;
        MemoryStreamX s(body.With(element.first, element.second, std::nan("")));
        EXPECT_FALSE(e->LoadBodyDef(s, enginecases::kSolidBody)) << element.first << "[" << element.second << "]";
    }
    EXPECT_GT(visited, 5u * 600u);  // the other sets' numbers were reached too
    for (const auto& element : pickup.Elements()) {
        MemoryStreamX s(pickup.With(element.first, element.second, std::nan("")));
        EXPECT_FALSE(e->LoadPickupDef(s, enginecases::kHumbucker)) << element.first << "[" << element.second << "]";
    }
    EXPECT_EQ(e->FindBody(enginecases::kSolidBody), bodyBefore);
    EXPECT_EQ(e->FindPickup(enginecases::kHumbucker), pickupBefore);
}

// The members whose non-finite values reached the image unchecked: with NaN
// or either infinity the load fails and builds keep the earlier model's
// image word for word (NaN muted a string: word 540 became 0).
TEST(HCEEngineDefinitions, NonFiniteLevelsMixesAndTablesNeverReachTheImage)
{
    const struct {
        const char* path;  // in the first parameter set (bb) of the body
        uint32_t index;
        bool sitar;  // built with the sitar description, else a plain one
    } rows[] = {
        // The description whose build reads the member.
        {"interpolation_data.bb.bodyReso.bodyMix", 0, false},
        {"interpolation_data.bb.bodyReso.trebleMix", 0, false},
        {"interpolation_data.bb.compressor.PostGainTable", 3, false},
        {"interpolation_data.bb.drone.Level", 0, true},
        {"interpolation_data.bb.drone.Feedback", 1, true},
        {"interpolation_data.bb.globalDecay.Decay", 2, false},
        {"interpolation_data.bb.micPosition.NotchDepthTable", 4, false},
        {"interpolation_data.bb.pickFilter.GainTable", 5, false},
        {"interpolation_data.bb.reverb.AllpassDensityTable", 6, false},
        {"interpolation_data.bb.sitarBuzz.mix", 3, true},
        {"interpolation_data.bb.sumToMono.StringLevel", 0, false},
        {"interpolation_data.bb.volume.Curve", 7, false},
        {"interpolation_data.bb.volume.continuousGain", 0, false},
    };
    const double values[] = {std::nan(""), HUGE_VAL, -HUGE_VAL};
    auto e = LoadedEngine();
    // Every compared build follows the same primer build (see BuildCase).
    auto build = [&e](const HCEPatchDescription& d) {
        Build(*e, enginecases::Cases()[2].d);
        return Build(*e, d);
    };
    NumberEditor<ZtHTBodyModel> body(enginecases::ReadDataFile("solid_three_pickup.body.bin"));
    const HCEPatchDescription plain = enginecases::Cases()[1].d;
    const HCEPatchDescription sitar = enginecases::Cases()[6].d;
    const Image plainBefore = build(plain);
    const Image sitarBefore = build(sitar);
    for (const auto& r : rows) {
        for (double v : values) {
            MemoryStreamX s(body.With(r.path, r.index, v));
            EXPECT_FALSE(e->LoadBodyDef(s, enginecases::kSolidBody)) << r.path << " = " << v;
        }
        // NaN, the value that muted a string, against the image.
        MemoryStreamX s(body.With(r.path, r.index, std::nan("")));
        e->LoadBodyDef(s, enginecases::kSolidBody);
        const Image after = build(r.sitar ? sitar : plain);
        const Image& before = r.sitar ? sitarBefore : plainBefore;
        EXPECT_EQ(WordAt(after, 540), WordAt(before, 540)) << r.path;
        EXPECT_TRUE(after == before) << r.path;
    }
    // The pickup's own numbers, with the humbuckers that use them.
    const HCEPatchDescription humbuckers = enginecases::TwoPickups(enginecases::kHumbucker, false);
    const Image humBefore = build(humbuckers);
    NumberEditor<ZtHTPickupModel> pickup(enginecases::ReadDataFile("humbucker_hot.pickup.bin"));
    for (const char* path : {"volume_offset", "pole_offsets", "coil_spacing", "electrical_properties.L"}) {
        for (double v : values) {
            MemoryStreamX s(pickup.With(path, 0, v));
            EXPECT_FALSE(e->LoadPickupDef(s, enginecases::kHumbucker)) << path << " = " << v;
        }
        EXPECT_TRUE(build(humbuckers) == humBefore) << path;
    }
}

TEST(HCEEngineDefinitions, NewestLoadWinsUntilCleared)
{
    auto e = LoadedEngine();
    MemoryStreamX a(PickupBytes(1.0f, false)), b(PickupBytes(4.0f, false));
    ASSERT_TRUE(e->LoadPickupDef(a, 60));
    ASSERT_TRUE(e->LoadPickupDef(b, 60));
    EXPECT_EQ(e->FindPickup(60)->volume_offset, 4.0f);
    e->ClearAllDefs();
    EXPECT_EQ(e->FindPickup(60), nullptr);
    EXPECT_EQ(e->FindBody(enginecases::kSolidBody), nullptr);
}

TEST(HCEEngineDefinitions, BuildWithoutAnyBodyUsesDefaults)
{
    HCEEngine e;
    const Image img = Build(e, enginecases::Cases()[1].d);
    ExpectInvariants(img, "no body");
    // The default set's analogGain 0: offset 10.5, Y = 0.
    EXPECT_EQ(WordAt(img, 555), GainWord(0.0f));
    EXPECT_EQ(Build(e, enginecases::Cases()[1].d), img);
}

TEST(HCEEngineDefinitions, UnknownBodyFallsBackToTheDefaultBody)
{
    auto e = LoadedEngine();
    const auto cases = enginecases::Cases();
    HCEPatchDescription d = cases[1].d;
    const Image expected = Build(*e, d);
    d.body_modelID = 0x7777;
    EXPECT_EQ(Build(*e, d), expected);
}

TEST(HCEEngineDefinitions, DeviceFlagOnlyForModel70005)
{
    HCEEngine e;
    EXPECT_FALSE(e.IsDevice());
    EXPECT_TRUE(e.InitForDevice(0x70005));
    for (int32_t m : {0x70004, -1, 0, 0x170005}) {
        EXPECT_FALSE(e.InitForDevice(m)) << m;
        EXPECT_FALSE(e.IsDevice());
    }
}

}  // namespace
