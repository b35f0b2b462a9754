package zttest;

import cmn.ztjava.midi.Tessamir.Tessamir;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.TimeUnit;

/**
 * Records the bridge's hot-plug callbacks for tests: installs itself as the
 * editor's device-change listener and hands the notices out in order.
 */
public final class DeviceChanges implements Tessamir.DeviceChangeListener {
    private static final LinkedBlockingQueue<int[]> sNotices = new LinkedBlockingQueue<>();

    private DeviceChanges() {}

    /** Starts recording (and forgets earlier notices). */
    public static void install() {
        sNotices.clear();
        Tessamir.setDeviceChangeListener(new DeviceChanges());
    }

    @Override
    public void onDeviceChange(int hwIndex, int hasController) {
        sNotices.add(new int[] {hwIndex, hasController});
    }

    /** The next notice {hwIndex, hasController}, or null after timeoutMs. */
    public static int[] poll(long timeoutMs) throws InterruptedException {
        return sNotices.poll(timeoutMs, TimeUnit.MILLISECONDS);
    }

    /** Notices waiting to be polled. */
    public static int pending() {
        return sNotices.size();
    }
}
