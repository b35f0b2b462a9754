package kestrimotest;

/** A pickup-defaults class of its own, fields in another order after an extra one. */
public class OtherPickupDefaults {
    public double m_padding_first = 1.0;
    public float m_neck_angle;
    public float m_middle_angle;
    public float m_bridge_angle;
    public float m_neck_pos;
    public float m_middle_pos;
    public float m_bridge_pos;
    public boolean m_has_neck;
    public boolean m_has_middle;
    public boolean m_has_bridge;
}
