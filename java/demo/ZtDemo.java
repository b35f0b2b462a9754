package demo;

import cmn.ztjava.midi.Tessamir.Tessamir;
import modules.harlix.device.coefeng.Kestrimo;

/**
 * Main job: loads the native libraries the way the editor does and prints
 * what the system sees.
 */
public final class ZtDemo {
    private ZtDemo() {}

    private static String list(String[] names) {
        if (names == null) {
            return "(unavailable)";
        }
        if (names.length == 0) {
            return "(none)";
        }
        StringBuilder sb = new StringBuilder();
        for (String n : names) {
            sb.append("\n    ").append(n);
        }
        return sb.toString();
    }

    public static void main(String[] args) {
        System.loadLibrary("Tessamir");
        System.loadLibrary("Kestrimo");

        Tessamir.setDeviceChangeListener((index, hasController) ->
            System.out.println("hot-plug: device " + index + " controller " + hasController));
        Tessamir.native_StaticInit(1);

        System.out.println("MIDI output ports: " + list(Tessamir.native_GetOutNames()));
        System.out.println("MIDI input ports:  " + list(Tessamir.native_GetInNames()));

        String[] devices = Tessamir.native_GetZtHWDeviceNames();
        int[] ids = Tessamir.native_GetZtHWDeviceIDs();
        int[] props = Tessamir.native_GetZtHWDeviceProperties();
        System.out.println("Maker's USB devices: " + (devices == null ? "(unavailable)" : devices.length));
        for (int i = 0; devices != null && i < devices.length; i++) {
            String pid = (ids != null && i < ids.length) ? String.format("0x%04X", ids[i]) : "?";
            String ctl = (props != null && i < props.length) ? Integer.toString(props[i]) : "?";
            System.out.println("    [" + i + "] " + devices[i] + " pid " + pid + " controller " + ctl);
        }

        int engine = Tessamir.native_CreateInstance();
        System.out.println("Engine handle: " + engine);
        int[] detected = Tessamir.native_GetDetectedDeviceIDs(engine, 500);
        System.out.print("Detected devices:");
        if (detected == null || detected.length == 0) {
            System.out.print(" (none)");
        } else {
            for (int id : detected) {
                System.out.print(String.format(" 0x%08X", id));
            }
        }
        System.out.println();
        System.out.println(String.format("Current device: 0x%08X version 0x%08X",
            Tessamir.native_GetCurDeviceID(engine), Tessamir.native_GetCurDeviceVersion(engine)));
        System.out.println("Guitar connected: " + Tessamir.native_SpecailCheckHarlixConnection(engine));
        System.out.println("Documents folder: " + Tessamir.native_GetUserDocsPath());
        Tessamir.native_DestroyInstance(engine);

        System.out.println("Coefficient engine for model 0x70005: " + Kestrimo.nativeInitForDevice(0x70005));

        Tessamir.native_StaticDestroy();
        System.out.println("done");
    }
}
