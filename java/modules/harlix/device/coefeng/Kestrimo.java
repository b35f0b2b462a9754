package modules.harlix.device.coefeng;

import java.io.InputStream;

/** The editor's view of the native coefficient engine (libKestrimo / Kestrimo.dll). */
public class Kestrimo {
    public static native boolean nativeInitForDevice(int deviceModel);
    public static native boolean nativeLoadBodyDef(InputStream in, int bodyModelID);
    public static native boolean nativeLoadPickupDef(InputStream in, int pickupModelID);
    public static native void nativeClearAllDefs();
    public static native boolean nativeGetPickupDefaults(int bodyModelID, Object out);
    public static native void nativeCreateHWPatch(byte[] out, Object description);
}
