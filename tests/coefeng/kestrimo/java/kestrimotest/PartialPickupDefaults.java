package kestrimotest;

/** A pickup-defaults class without m_has_middle and m_neck_angle, and with m_bridge_pos a double. */
public class PartialPickupDefaults {
    public boolean m_has_bridge;
    public boolean m_has_neck;
    public double m_bridge_pos = -1.0;
    public float m_middle_pos = -1f;
    public float m_neck_pos = -1f;
    public float m_bridge_angle = -1f;
    public float m_middle_angle = -1f;
}
