package zttest;

import cmn.ztjava.midi.Tessamir.Tessamir;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * Lists the bridge's direct-MIDI devices over and over on a thread of its
 * own, as an editor's device view does while devices come and go, and
 * checks every listing against the one taken at the start: the names, the
 * product ids and the model ids stay as they were (no entry is added,
 * lost or moved), every controller flag is 0 or 1, and the entries named
 * steady keep theirs at 1.
 */
public final class DeviceListReader implements Runnable {
    private static final int MAX_ERRORS = 20;

    private final String[] names;
    private final int[] ids;
    private final int[] expectedIds;
    private final int[] steady;
    private final Thread thread;
    private final Object lock = new Object();
    private long passes;  // Guarded by lock.
    private boolean stop;  // Guarded by lock.
    private final List<String> errors = new ArrayList<>();  // Guarded by lock.

    private DeviceListReader(int[] steady) {
        this.names = Tessamir.native_GetZtHWDeviceNames();
        this.ids = Tessamir.native_GetZtHWDeviceIDs();
        this.expectedIds = Tessamir.native_GetZtHWDeviceExpectedIDs();
        this.steady = steady.clone();
        this.thread = new Thread(this, "zttest device list reader");
    }

    /** Takes the first listing and starts reading. */
    public static DeviceListReader start(int[] steady) {
        DeviceListReader reader = new DeviceListReader(steady);
        reader.thread.start();
        return reader;
    }

    @Override
    public void run() {
        for (;;) {
            synchronized (lock) {
                if (stop) {
                    return;
                }
            }
            String problem = check();
            synchronized (lock) {
                if (problem != null && errors.size() < MAX_ERRORS) {
                    errors.add("pass " + passes + ": " + problem);
                }
                ++passes;
                lock.notifyAll();
            }
        }
    }

    private String check() {
        String[] n = Tessamir.native_GetZtHWDeviceNames();
        int[] i = Tessamir.native_GetZtHWDeviceIDs();
        int[] e = Tessamir.native_GetZtHWDeviceExpectedIDs();
        int[] p = Tessamir.native_GetZtHWDeviceProperties();
        if (n == null || i == null || e == null || p == null) {
            return "a list native returned null";
        }
        if (!Arrays.equals(n, names)) {
            return "names " + Arrays.toString(n) + ", were " + Arrays.toString(names);
        }
        if (!Arrays.equals(i, ids) || !Arrays.equals(e, expectedIds)) {
            return "ids " + Arrays.toString(i) + " / " + Arrays.toString(e) + ", were " + Arrays.toString(ids) + " / "
                    + Arrays.toString(expectedIds);
        }
        if (p.length != names.length) {
            return p.length + " controller flags for " + names.length + " entries";
        }
        for (int flag : p) {
            if (flag != 0 && flag != 1) {
                return "controller flag " + flag;
            }
        }
        for (int index : steady) {
            if (p[index] != 1) {
                return "steady entry " + index + " lost its controller";
            }
        }
        return null;
    }

    /** Listings completed so far. */
    public long passes() {
        synchronized (lock) {
            return passes;
        }
    }

    /** Waits until count listings are complete. */
    public void awaitPasses(long count) throws InterruptedException {
        synchronized (lock) {
            while (passes < count) {
                lock.wait();
            }
        }
    }

    /** Stops the thread and waits for it; the problems it found (the first few). */
    public String[] stop() throws InterruptedException {
        synchronized (lock) {
            stop = true;
        }
        thread.join();
        synchronized (lock) {
            return errors.toArray(new String[0]);
        }
    }
}
