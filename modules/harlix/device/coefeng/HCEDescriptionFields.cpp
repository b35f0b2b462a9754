// The Java field tables of the patch description and pickup-defaults
// objects (user mode, inside the editor's JVM; both builds).
#include "HCEDescriptionFields.h"

#include <cstring>
#include <type_traits>

// offsetof is only guaranteed for standard-layout types, so this stops the build before the table
// below could hold unreliable offsets if HCEPatchDescription stops being standard layout.
static_assert(std::is_standard_layout<HCEPatchDescription>::value, "offsetof needs a standard layout");

// Builds one table entry whose offset is the member's byte position in HCEPatchDescription, so the
// store and load functions reach any member through a char pointer without naming it.
#define HCE_FIELD(java, sig, member)                     \
    {                                                    \
        java, sig, offsetof(HCEPatchDescription, member) \
    }
// Entry for element k of a float array member: the array's offset plus k floats. For example,
// m_string3_tune (k = 2) lands 8 bytes past the start of string_tune. Nothing checks k against the
// array's length.
#define HCE_ELEMENT(java, sig, member, k)                                      \
    {                                                                          \
        java, sig, offsetof(HCEPatchDescription, member) + (k) * sizeof(float) \
    }

// The order in which nativeCreateHWPatch looks the fields up.
const HCEDescriptionField kHCEDescriptionFields[kHCENumDescriptionFields] = {
    HCE_FIELD("m_body_modelID", 'I', body_modelID),
    HCE_FIELD("m_is_acoustic", 'Z', is_acoustic),
    HCE_FIELD("m_use_existing_12str", 'Z', use_existing_12str),
    HCE_FIELD("m_pickup1_enabled", 'Z', pickup1_enabled),
    HCE_FIELD("m_pickup2_enabled", 'Z', pickup2_enabled),
    HCE_FIELD("m_pickup1_modelID", 'I', pickup1_modelID),
    HCE_FIELD("m_pickup2_modelID", 'I', pickup2_modelID),
    HCE_FIELD("m_alt_pickup_sweepID", 'I', alt_pickup_sweepID),
    HCE_FIELD("m_pickup1_position", 'F', pickup1_position),
    HCE_FIELD("m_pickup2_position", 'F', pickup2_position),
    HCE_FIELD("m_pickup1_angle", 'F', pickup1_angle),
    HCE_FIELD("m_pickup2_angle", 'F', pickup2_angle),
    HCE_FIELD("m_pickup1_level", 'F', pickup1_level),
    HCE_FIELD("m_pickup2_level", 'F', pickup2_level),
    HCE_FIELD("m_pickup1_phasereverse", 'Z', pickup1_phasereverse),
    HCE_FIELD("m_pickup2_phasereverse", 'Z', pickup2_phasereverse),
    HCE_FIELD("m_vol_knob_resistance", 'F', vol_knob_resistance),
    HCE_FIELD("m_vol_knob_taper", 'I', vol_knob_taper),
    HCE_FIELD("m_series_pickups", 'Z', series_pickups),
    HCE_FIELD("m_load_r", 'F', load_r),
    HCE_FIELD("m_load_c", 'F', load_c),
    HCE_FIELD("m_tone_knob_resistance", 'F', tone_knob_resistance),
    HCE_FIELD("m_tone_knob_capacitance", 'F', tone_knob_capacitance),
    HCE_FIELD("m_alt_tune_enable", 'Z', alt_tune_enable),
    HCE_ELEMENT("m_string1_tune", 'F', string_tune, 0),
    HCE_ELEMENT("m_string2_tune", 'F', string_tune, 1),
    HCE_ELEMENT("m_string3_tune", 'F', string_tune, 2),
    HCE_ELEMENT("m_string4_tune", 'F', string_tune, 3),
    HCE_ELEMENT("m_string5_tune", 'F', string_tune, 4),
    HCE_ELEMENT("m_string6_tune", 'F', string_tune, 5),
    HCE_ELEMENT("m_string1_mix", 'F', string_mix, 0),
    HCE_ELEMENT("m_string2_mix", 'F', string_mix, 1),
    HCE_ELEMENT("m_string3_mix", 'F', string_mix, 2),
    HCE_ELEMENT("m_string4_mix", 'F', string_mix, 3),
    HCE_ELEMENT("m_string5_mix", 'F', string_mix, 4),
    HCE_ELEMENT("m_string6_mix", 'F', string_mix, 5),
    HCE_ELEMENT("m_string1_delay", 'F', string_delay, 0),
    HCE_ELEMENT("m_string2_delay", 'F', string_delay, 1),
    HCE_ELEMENT("m_string3_delay", 'F', string_delay, 2),
    HCE_ELEMENT("m_string4_delay", 'F', string_delay, 3),
    HCE_ELEMENT("m_string5_delay", 'F', string_delay, 4),
    HCE_ELEMENT("m_string6_delay", 'F', string_delay, 5),
    HCE_FIELD("m_tone_knob_position", 'F', tone_knob_position),
    HCE_FIELD("m_save_tone_knob", 'Z', save_tone_knob),
    HCE_FIELD("m_tone_knob_function", 'I', tone_knob_function),
    HCE_FIELD("m_force_sitar", 'Z', force_sitar),
    HCE_ELEMENT("m_drone1_tune", 'F', drone_tune, 0),
    HCE_ELEMENT("m_drone2_tune", 'F', drone_tune, 1),
    HCE_ELEMENT("m_drone3_tune", 'F', drone_tune, 2),
    HCE_ELEMENT("m_drone4_tune", 'F', drone_tune, 3),
    HCE_ELEMENT("m_drone5_tune", 'F', drone_tune, 4),
    HCE_FIELD("m_trim", 'F', trim),
    {"m_block_mask", 'I', HCEDescriptionField::kNotInRecord},
};

#undef HCE_FIELD
#undef HCE_ELEMENT

namespace {

// Returns the number of bytes a field's value occupies: a bool's size for 'Z', and 4 for 'I' and
// 'F' (int32_t and float). Any other signature character also gets 4.
size_t ValueBytes(char sig)
{
    return sig == 'Z' ? sizeof(bool) : 4;
}

}  // namespace

void HCEStoreDescriptionField(HCEPatchDescription& d, const HCEDescriptionField& f, const void* v)
{
    // The m_block_mask entry carries kNotInRecord (SIZE_MAX) rather than an offset, so its value
    // is dropped here instead of being written that far past d.
    if (f.offset == HCEDescriptionField::kNotInRecord)
        return;
    // A byte copy stands in for a typed assignment because the member's type is known only from
    // the signature. v must point to at least ValueBytes(f.sig) bytes holding that type.
    std::memcpy(reinterpret_cast<char*>(&d) + f.offset, v, ValueBytes(f.sig));
}

bool HCELoadDescriptionField(const HCEPatchDescription& d, const HCEDescriptionField& f, void* out)
{
    // Returning false tells the caller that m_block_mask has no member to read; out is left
    // untouched.
    if (f.offset == HCEDescriptionField::kNotInRecord)
        return false;
    // Copies exactly the member's width, so out must have room for a bool ('Z') or 4 bytes ('I',
    // 'F').
    std::memcpy(out, reinterpret_cast<const char*>(&d) + f.offset, ValueBytes(f.sig));
    return true;
}

// Indexed by HCEPickupDefaultsField, so these entries must stay in the enum's order: the three
// presence flags, then the three positions, then the three angles.
const HCEPickupDefaultsFieldName kHCEPickupDefaultsFields[kHCENumPickupDefaultsFields] = {
    {"m_has_bridge", "Z"},   {"m_has_middle", "Z"},   {"m_has_neck", "Z"},
    {"m_bridge_pos", "F"},   {"m_middle_pos", "F"},   {"m_neck_pos", "F"},
    {"m_bridge_angle", "F"}, {"m_middle_angle", "F"}, {"m_neck_angle", "F"},
};
