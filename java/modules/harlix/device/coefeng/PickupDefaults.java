package modules.harlix.device.coefeng;

/**
 * A body's default pickup placement, filled by
 * {@link Kestrimo#nativeGetPickupDefaults}: which pickups the body has, and
 * the position and angle of each (in the body definition's units).
 */
public class PickupDefaults {
    public boolean m_has_bridge;
    public boolean m_has_middle;
    public boolean m_has_neck;
    public float m_bridge_pos;
    public float m_middle_pos;
    public float m_neck_pos;
    public float m_bridge_angle;
    public float m_middle_angle;
    public float m_neck_angle;
}
