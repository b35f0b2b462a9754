// HCEPatchDescription: what the editor asks the guitar to sound like, as the
// natives read it from the Java patch description object and hand it to
// HCEEngine::BuildHWPatch (user mode, inside the editor's JVM; both builds).
//
// One member per Java field, named as the field without its "m_" prefix;
// each starts at the value the builder uses when the Java class lacks the
// field. Resistances in ohms, capacitances in farads, positions and angles
// in the body definitions' units, levels and trim in dB, tunes in semitones
// (strings) or hertz (drones), delays in milliseconds.
//
// Threads: a plain value; copied freely.
#ifndef HCE_PATCHDESCRIPTION_H
#define HCE_PATCHDESCRIPTION_H

#include <cstdint>

struct HCEPatchDescription {
    static constexpr int kNumStrings = 6;
    static constexpr int kNumDrones = 5;

    bool is_acoustic = false;
    bool use_existing_12str = false;
    int32_t body_modelID = -1;
    bool pickup1_enabled = false;
    bool pickup2_enabled = false;
    int32_t pickup1_modelID = -1;
    int32_t pickup2_modelID = -1;
    int32_t alt_pickup_sweepID = -1;  // -3 and -7 also select a built-in sweep
    float pickup1_position = 0.0f;
    float pickup2_position = 0.0f;
    float pickup1_angle = 0.0f;
    float pickup2_angle = 0.0f;
    float pickup1_level = 0.0f;
    float pickup2_level = 0.0f;
    bool pickup1_phasereverse = false;
    bool pickup2_phasereverse = false;
    bool series_pickups = false;
    int32_t vol_knob_taper = 0;  // not 0: logarithmic
    float vol_knob_resistance = 500000.0f;
    float tone_knob_resistance = 500000.0f;
    float tone_knob_capacitance = 1e-6f;
    float load_r = 1e6f;
    float load_c = 3.5e-10f;
    bool alt_tune_enable = false;
    float string_tune[kNumStrings] = {};   // m_string1_tune .. m_string6_tune
    float string_mix[kNumStrings] = {};    // m_string1_mix .. m_string6_mix
    float string_delay[kNumStrings] = {};  // m_string1_delay .. m_string6_delay
    float tone_knob_position = 1.0f;
    bool save_tone_knob = false;
    int32_t tone_knob_function = 1;
    bool force_sitar = false;
    float drone_tune[kNumDrones] = {220.0f, 220.0f, 220.0f, 220.0f, 220.0f};  // m_drone1_tune ..
    float trim = 0.0f;
};

#endif  // HCE_PATCHDESCRIPTION_H
