// Test helper (host only): the definition fixtures under data/ with the ids
// the engine tests load them under, and the table of patch descriptions the
// builder tests, the JVM tests, the golden images and the benchmark share.
#ifndef COEFENG_TEST_ENGINECASES_H
#define COEFENG_TEST_ENGINECASES_H

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "HCEPatchDescription.h"

namespace enginecases {

// Body ids. The solid body is the engine's default body.
constexpr int32_t kSolidBody = 0x3100003;    // three pickups, mode 4
constexpr int32_t kHollowBody = 0x3100001;   // bridge and neck, mode 3
constexpr int32_t kHollowMode0 = 0x3100010;  // the hollow body's stream with mode 0, 1, 2
constexpr int32_t kHollowMode1 = 0x3100011;
constexpr int32_t kHollowMode2 = 0x3100012;
// Pickup ids; the single coil also stands as the alternate pickup of sweep
// -7 (sweep -3 has no pickup behind it).
constexpr int32_t kHumbucker = 0x200;
constexpr int32_t kSingleCoil = 0x201;
constexpr int32_t kAltPickupSweep7 = -7;

struct Definition {
    bool body;
    int32_t id;
    std::vector<uint8_t> bytes;
};

inline std::vector<uint8_t> ReadDataFile(const std::string& name)
{
    std::ifstream in(std::string(COEFENG_TEST_DATA) + "/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The hollow body's stream with its interpolation mode (int32 at offset 97)
// replaced.
inline std::vector<uint8_t> WithMode(std::vector<uint8_t> body, int32_t mode)
{
    if (body.size() >= 101) {
        for (int k = 0; k < 4; ++k)
            body[97 + k] = static_cast<uint8_t>(static_cast<uint32_t>(mode) >> (24 - 8 * k));
    }
    return body;
}

// Every definition the engine tests load, in load order.
inline std::vector<Definition> Definitions()
{
    const std::vector<uint8_t> hollow = ReadDataFile("hollow_two_pickup.body.bin");
    const std::vector<uint8_t> single = ReadDataFile("single_coil_bright.pickup.bin");
    return {
        {true, kSolidBody, ReadDataFile("solid_three_pickup.body.bin")},
        {true, kHollowBody, hollow},
        {true, kHollowMode0, WithMode(hollow, 0)},
        {true, kHollowMode1, WithMode(hollow, 1)},
        {true, kHollowMode2, WithMode(hollow, 2)},
        {false, kHumbucker, ReadDataFile("humbucker_hot.pickup.bin")},
        {false, kSingleCoil, single},
        {false, kAltPickupSweep7, single},
    };
}

struct Case {
    const char* name;   // also the golden image's file name: golden/<name>.img
    bool device;        // nativeInitForDevice(0x70005) before the build
    int32_t blockMask;  // m_block_mask
    HCEPatchDescription d;
};

// Both pickups of the solid body: pickup 1 at the bridge, pickup 2 near
// the neck, the given model on both.
inline HCEPatchDescription TwoPickups(int32_t model, bool series)
{
    HCEPatchDescription d;
    d.body_modelID = kSolidBody;
    d.pickup1_enabled = d.pickup2_enabled = true;
    d.pickup1_modelID = d.pickup2_modelID = model;
    d.pickup1_position = 1.625f;
    d.pickup1_angle = 8.0f;
    d.pickup2_position = 5.5f;
    d.pickup2_angle = -2.5f;
    d.pickup1_level = -1.0f;
    d.pickup2_level = 0.5f;
    d.series_pickups = series;
    return d;
}

inline HCEPatchDescription AltTuning(HCEPatchDescription d)
{
    d.alt_tune_enable = true;
    const float tunes[6] = {-12, -12, -5, 0, 7, 12};
    for (int s = 0; s < 6; ++s) {
        d.string_tune[s] = tunes[s];
        d.string_mix[s] = 0.25f + 0.1f * static_cast<float>(s);
        d.string_delay[s] = 2.0f * static_cast<float>(s);
    }
    return d;
}

inline std::vector<Case> Cases()
{
    std::vector<Case> out;
    auto add = [&](const char* name, bool device, int32_t mask, const HCEPatchDescription& d) {
        out.push_back({name, device, mask, d});
    };

    HCEPatchDescription acoustic = TwoPickups(kHumbucker, false);
    acoustic.is_acoustic = true;
    acoustic.alt_pickup_sweepID = kAltPickupSweep7;
    acoustic.trim = -2.0f;
    acoustic.pickup1_position = acoustic.pickup2_position = 0.0f;
    add("acoustic", false, -1, acoustic);

    HCEPatchDescription single;
    single.body_modelID = kSolidBody;
    single.pickup1_enabled = true;
    single.pickup1_modelID = kSingleCoil;
    single.pickup1_position = 1.625f;
    single.pickup1_level = -1.5f;
    single.tone_knob_position = 0.5f;
    single.save_tone_knob = true;
    single.tone_knob_function = 2;
    add("single_pickup", false, -1, single);

    add("humbuckers_series", false, -1, TwoPickups(kHumbucker, true));
    HCEPatchDescription parallel = TwoPickups(kHumbucker, false);
    parallel.vol_knob_taper = 1;
    add("humbuckers_parallel", false, -1, parallel);

    HCEPatchDescription sweep3 = single;
    sweep3.alt_pickup_sweepID = -3;
    sweep3.vol_knob_resistance = 1e6f;
    sweep3.tone_knob_resistance = 1e6f;
    sweep3.tone_knob_capacitance = 22.5e-9f;
    add("alt_sweep3", false, -1, sweep3);

    HCEPatchDescription sweep7 = TwoPickups(kHumbucker, false);
    sweep7.alt_pickup_sweepID = kAltPickupSweep7;
    sweep7.vol_knob_resistance = 5e5f;
    sweep7.tone_knob_resistance = 5e5f;
    sweep7.tone_knob_capacitance = 4.7e-8f;
    add("alt_sweep7", false, -1, sweep7);

    HCEPatchDescription sitar = AltTuning(TwoPickups(kHumbucker, false));
    sitar.force_sitar = true;
    const float drones[5] = {146.83f, 220.0f, 293.66f, 110.0f, 55.0f};
    for (int k = 0; k < 5; ++k)
        sitar.drone_tune[k] = drones[k];
    add("sitar_alt_tune", false, -1, sitar);
    add("sitar_alt_tune_device", true, -1, sitar);

    HCEPatchDescription twelve = TwoPickups(kSingleCoil, false);
    twelve.use_existing_12str = true;
    add("existing_12str", false, -1, twelve);
    add("existing_12str_device", true, -1, twelve);

    HCEPatchDescription nodelay = AltTuning(single);
    nodelay.string_delay[0] = -1.0f;
    add("alt_tune_no_delay", false, -1, nodelay);

    // The interpolation modes: both pickups between the body's placements.
    const struct {
        const char* name;
        int32_t body;
    } modes[] = {{"mode0", kHollowMode0},
                 {"mode1", kHollowMode1},
                 {"mode2", kHollowMode2},
                 {"mode3", kHollowBody},
                 {"mode4", kSolidBody}};
    for (const auto& m : modes) {
        HCEPatchDescription d = TwoPickups(kSingleCoil, false);
        d.body_modelID = m.body;
        d.pickup1_position = 3.0f;
        d.pickup2_position = 4.5f;
        add(m.name, false, -1, d);
    }

    HCEPatchDescription unknownBody = single;
    unknownBody.body_modelID = 0x7777;
    add("unknown_body", false, 0x7FFDFF, unknownBody);
    return out;
}

// Descriptions for builds running on several threads at once, off the
// device: two humbuckers give four coils and the electrical model runs, so
// no word depends on which build came before (the coil gains and the
// electrical words are all set by each of them). Each differs from the
// others in some word. Their images are the golden ones where a golden case
// is the same description (the first two), else a serial build's.
inline std::vector<Case> HistoryFreeCases()
{
    std::vector<Case> out;
    auto add = [&](const char* name, int32_t mask, const HCEPatchDescription& d) {
        out.push_back({name, false, mask, d});
    };
    add("humbuckers_series", -1, TwoPickups(kHumbucker, true));
    HCEPatchDescription d = TwoPickups(kHumbucker, false);
    d.vol_knob_taper = 1;
    add("humbuckers_parallel", -1, d);

    d = TwoPickups(kHumbucker, false);
    d.pickup1_position = 3.0f;
    d.pickup2_position = 4.5f;
    add("humbuckers_middle", -1, d);
    d.pickup1_position = 2.0f;
    d.pickup2_position = 6.0f;
    d.pickup1_angle = -4.0f;
    add("humbuckers_wide", -1, d);
    d = TwoPickups(kHumbucker, false);
    d.trim = -3.5f;
    d.pickup1_level = -6.0f;
    add("humbuckers_trimmed", -1, d);
    d = TwoPickups(kHumbucker, true);
    d.tone_knob_position = 0.25f;
    d.save_tone_knob = true;
    d.tone_knob_function = 3;
    add("humbuckers_tone", 0x7FFDFF, d);
    d = TwoPickups(kHumbucker, false);
    d.body_modelID = kHollowBody;
    d.pickup1_position = 3.0f;
    d.pickup2_position = 4.5f;
    add("humbuckers_hollow", -1, d);
    d = TwoPickups(kHumbucker, false);
    d.pickup1_phasereverse = true;
    d.load_c = 1e-9f;
    add("humbuckers_reversed", -1, d);
    return out;
}

}  // namespace enginecases

#endif
