package modules.harlix.device.coefeng;

/**
 * What the editor asks the guitar to sound like: the object handed to
 * {@link Kestrimo#nativeCreateHWPatch}. The native side reads these fields
 * by name and type; each starts at the value the native side uses when a
 * field is missing. Resistances in ohms, capacitances in farads, levels and
 * trim in dB, string tunes in semitones, drone tunes in hertz, delays in
 * milliseconds.
 */
public class PatchDescription {
    public boolean m_is_acoustic = false;
    public boolean m_use_existing_12str = false;
    public int m_body_modelID = -1;
    public boolean m_pickup1_enabled = false;
    public boolean m_pickup2_enabled = false;
    public int m_pickup1_modelID = -1;
    public int m_pickup2_modelID = -1;
    /** A pickup id, or -3 / -7 for a built-in tone sweep. */
    public int m_alt_pickup_sweepID = -1;
    public float m_pickup1_position = 0f;
    public float m_pickup2_position = 0f;
    public float m_pickup1_angle = 0f;
    public float m_pickup2_angle = 0f;
    public float m_pickup1_level = 0f;
    public float m_pickup2_level = 0f;
    public boolean m_pickup1_phasereverse = false;
    public boolean m_pickup2_phasereverse = false;
    public boolean m_series_pickups = false;
    /** Not 0: logarithmic volume pot. */
    public int m_vol_knob_taper = 0;
    public float m_vol_knob_resistance = 500000f;
    public float m_tone_knob_resistance = 500000f;
    public float m_tone_knob_capacitance = 1e-6f;
    public float m_load_r = 1e6f;
    public float m_load_c = 3.5e-10f;
    public boolean m_alt_tune_enable = false;
    public float m_string1_tune = 0f;
    public float m_string2_tune = 0f;
    public float m_string3_tune = 0f;
    public float m_string4_tune = 0f;
    public float m_string5_tune = 0f;
    public float m_string6_tune = 0f;
    public float m_string1_mix = 0f;
    public float m_string2_mix = 0f;
    public float m_string3_mix = 0f;
    public float m_string4_mix = 0f;
    public float m_string5_mix = 0f;
    public float m_string6_mix = 0f;
    /** String 1's delay below 0 leaves every string's delay as it is. */
    public float m_string1_delay = 0f;
    public float m_string2_delay = 0f;
    public float m_string3_delay = 0f;
    public float m_string4_delay = 0f;
    public float m_string5_delay = 0f;
    public float m_string6_delay = 0f;
    public float m_tone_knob_position = 1.0f;
    public boolean m_save_tone_knob = false;
    public int m_tone_knob_function = 1;
    public boolean m_force_sitar = false;
    public float m_drone1_tune = 220f;
    public float m_drone2_tune = 220f;
    public float m_drone3_tune = 220f;
    public float m_drone4_tune = 220f;
    public float m_drone5_tune = 220f;
    public float m_trim = 0f;
    /** ANDed into the image's block-enable word; -1 keeps every block. */
    public int m_block_mask = -1;
}
