package zttest;

import cmn.ztjava.midi.Tessamir.Tessamir;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.Semaphore;
import java.util.concurrent.TimeUnit;

/**
 * A hot-plug listener as editors write them: synchronized on a lock that
 * other editor threads hold while they call natives. Tells when a notice
 * has reached it (before it waits for the lock), records each notice once
 * it holds the lock, and can call native_StaticDestroy from inside the
 * callback.
 */
public final class LockedListener implements Tessamir.DeviceChangeListener {
    /** The lock the listener synchronises on. */
    public final Object lock = new Object();

    private final Semaphore entered = new Semaphore(0);
    private final LinkedBlockingQueue<int[]> notices = new LinkedBlockingQueue<>();
    private final boolean destroyInside;

    private LockedListener(boolean destroyInside) {
        this.destroyInside = destroyInside;
    }

    /** Installs a new listener as the editor's; destroyInside: it calls native_StaticDestroy under the lock. */
    public static LockedListener install(boolean destroyInside) {
        LockedListener listener = new LockedListener(destroyInside);
        Tessamir.setDeviceChangeListener(listener);
        return listener;
    }

    @Override
    public void onDeviceChange(int hwIndex, int hasController) {
        entered.release();
        synchronized (lock) {
            if (destroyInside) {
                Tessamir.native_StaticDestroy();
            }
            notices.add(new int[] {hwIndex, hasController});
        }
    }

    /** Waits until a notice has reached the listener (it may still wait for the lock). */
    public void awaitEntered() throws InterruptedException {
        entered.acquire();
    }

    /** The next notice {hwIndex, hasController} handled under the lock, or null after timeoutMs. */
    public int[] poll(long timeoutMs) throws InterruptedException {
        return notices.poll(timeoutMs, TimeUnit.MILLISECONDS);
    }

    /** Waits for every live thread of that name to end (the notifier's thread, for one). */
    public static void joinThreadsNamed(String name) throws InterruptedException {
        for (Thread t : Thread.getAllStackTraces().keySet()) {
            if (name.equals(t.getName()) && t != Thread.currentThread()) {
                t.join();
            }
        }
    }
}
