package cmn.ztjava.midi.Tessamir;

/**
 * The editor's view of the native MIDI bridge (libTessamir / Tessamir.dll).
 * Every native is static; an engine is known only by its int handle.
 */
public class Tessamir {
    public static native void native_StaticInit(int appId);
    public static native void native_StaticDestroy();
    public static native int native_CreateInstance();
    public static native void native_DestroyInstance(int id);
    public static native void native_SetSendWaitMode(int mode);
    public static native String[] native_GetOutNames();
    public static native String[] native_GetInNames();
    public static native String[] native_GetZtHWDeviceNames();
    public static native int[] native_GetZtHWDeviceProperties();
    public static native int[] native_GetZtHWDeviceIDs();
    public static native int[] native_GetZtHWDeviceExpectedIDs();
    public static native boolean native_Open(int id, String outName, String inName);
    public static native boolean native_OpenZtHW(int id, int hwIndex);
    public static native void native_Close(int id);
    public static native byte[] native_WaitForMIDI(int id, int timeoutMs);
    public static native int native_GetCurDeviceID(int id);
    public static native int native_GetCurDeviceVersion(int id);
    public static native int[] native_GetDetectedDeviceIDs(int id, int timeoutMs);
    public static native void native_SetCurrentDevice(int id, int index);
    public static native void native_SendCC(int id, byte controller, byte value);
    public static native void native_SendPC(int id, byte program);
    public static native void native_SendSysex(int id, byte[] data);
    public static native void native_SetMIDIChannel(int id, int channel);
    public static native void native_SetSysexChunkSize(int id, int size);
    public static native boolean native_SpecailCheckHarlixConnection(int id);
    public static native String native_GetUserDocsPath();
    public static native boolean native_IsZtAppRunning();

    /** Hot-plug listener the editor installs; called for arrivals and removals. */
    public interface DeviceChangeListener {
        void onDeviceChange(int hwIndex, int hasController);
    }

    private static volatile DeviceChangeListener sListener;

    public static void setDeviceChangeListener(DeviceChangeListener listener) {
        sListener = listener;
    }

    /** Called by the native library on its hot-plug thread. */
    public static void ZtHWDeviceChangeCallback(int hwIndex, int hasController) {
        DeviceChangeListener l = sListener;
        if (l != null) {
            l.onDeviceChange(hwIndex, hasController);
        }
    }
}
