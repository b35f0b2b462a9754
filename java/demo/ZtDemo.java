package demo;

import cmn.ztjava.midi.Tessamir.Tessamir;
import java.io.ByteArrayInputStream;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import modules.harlix.device.coefeng.Kestrimo;
import modules.harlix.device.coefeng.PatchDescription;
import modules.harlix.device.coefeng.PickupDefaults;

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

    private static boolean load(Path file, boolean body, int id) throws IOException {
        ByteArrayInputStream in = new ByteArrayInputStream(Files.readAllBytes(file));
        return body ? Kestrimo.nativeLoadBodyDef(in, id) : Kestrimo.nativeLoadPickupDef(in, id);
    }

    /** Loads the sample definitions from dir and builds one hardware patch image. */
    private static void buildPatch(String dir) {
        if (dir == null) {
            System.out.println("Hardware patch: no definitions (set -Dcoefeng.data)");
            return;
        }
        final int body = 0x3100003;
        final int humbucker = 0x200;
        final int singleCoil = 0x201;
        try {
            Path d = Path.of(dir);
            System.out.println("Definitions loaded: "
                + load(d.resolve("solid_three_pickup.body.bin"), true, body) + " "
                + load(d.resolve("humbucker_hot.pickup.bin"), false, humbucker) + " "
                + load(d.resolve("single_coil_bright.pickup.bin"), false, singleCoil));
        } catch (IOException e) {
            System.out.println("Hardware patch: cannot read definitions: " + e);
            return;
        }
        PickupDefaults defaults = new PickupDefaults();
        if (!Kestrimo.nativeGetPickupDefaults(body, defaults)) {
            System.out.println("Hardware patch: body not loaded");
            return;
        }
        PatchDescription p = new PatchDescription();
        p.m_body_modelID = body;
        p.m_pickup1_enabled = true;
        p.m_pickup1_modelID = humbucker;
        p.m_pickup1_position = defaults.m_bridge_pos;
        p.m_pickup1_angle = defaults.m_bridge_angle;
        p.m_pickup2_enabled = true;
        p.m_pickup2_modelID = singleCoil;
        p.m_pickup2_position = defaults.m_neck_pos;
        p.m_pickup2_angle = defaults.m_neck_angle;
        byte[] image = new byte[3276];
        Kestrimo.nativeCreateHWPatch(image, p);
        int mask = ((image[3] & 0xFF) << 16) | ((image[4] & 0xFF) << 8) | (image[5] & 0xFF);
        int sum = ((image[3273] & 0xFF) << 16) | ((image[3274] & 0xFF) << 8) | (image[3275] & 0xFF);
        System.out.println(String.format("Hardware patch: %d bytes, block mask 0x%06X, checksum 0x%06X",
            image.length, mask, sum));
        Kestrimo.nativeClearAllDefs();
    }

    /**
     * With -Dzt.simulated, sets the simulated machine up first through the
     * test-only class zttest.Machine (the guitar's USB interface with the
     * guitar behind it, a MIDI port pair); it is looked up by name so the
     * demo carries no dependency on test code.
     */
    private static void setUpSimulatedMachine() {
        if (System.getProperty("zt.simulated") == null) {
            return;
        }
        try {
            Class.forName("zttest.Machine").getMethod("setUpDemo").invoke(null);
            System.out.println("Simulated machine: guitar USB interface and one MIDI port pair plugged in");
        } catch (ReflectiveOperationException | LinkageError e) {
            System.out.println("Simulated machine: not available (" + e + ")");
        }
    }

    /** Index of the first direct device with this USB product id, or -1. */
    private static int indexOf(int[] ids, int productId) {
        for (int i = 0; ids != null && i < ids.length; i++) {
            if (ids[i] == productId) {
                return i;
            }
        }
        return -1;
    }

    private static String version(int packed) {
        if (packed == 0 || packed == -1) {
            return "(none)";
        }
        int letter = packed & 0xFF;
        return String.format("%d.%d%d%s", (packed >>> 24) & 0xFF, (packed >>> 20) & 0xF, (packed >>> 16) & 0xF,
            letter >= 'a' && letter <= 'z' ? String.valueOf((char) letter) : "");
    }

    public static void main(String[] args) {
        setUpSimulatedMachine();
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
        int iface = indexOf(ids, 0x534D);
        if (iface >= 0) {
            System.out.println("Direct MIDI on device [" + iface + "]: "
                + (Tessamir.native_OpenZtHW(engine, iface) ? "open" : "refused"));
        }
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
        int version = Tessamir.native_GetCurDeviceVersion(engine);
        System.out.println(String.format("Current device: 0x%08X firmware version 0x%08X %s",
            Tessamir.native_GetCurDeviceID(engine), version, version(version)));
        System.out.println("Guitar connected: " + Tessamir.native_SpecailCheckHarlixConnection(engine));
        System.out.println("Documents folder: " + Tessamir.native_GetUserDocsPath());
        Tessamir.native_Close(engine);
        Tessamir.native_DestroyInstance(engine);

        System.out.println("Coefficient engine for model 0x70005: " + Kestrimo.nativeInitForDevice(0x70005));
        buildPatch(System.getProperty("coefeng.data"));

        Tessamir.native_StaticDestroy();
        System.out.println("done");
    }
}
