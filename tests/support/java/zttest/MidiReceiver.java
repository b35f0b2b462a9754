package zttest;

import cmn.ztjava.midi.Tessamir.Tessamir;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * Receives on an open engine on a thread of its own, as an editor's input
 * thread does, until the end marker arrives or the engine is destroyed;
 * keeps what came before.
 */
public final class MidiReceiver implements Runnable {
    private static final int WAIT_MS = 3600 * 1000;

    private final int engine;
    private final byte[] endMarker;
    private final List<byte[]> received = new ArrayList<>();  // The receiving thread's until joined.
    private final Thread thread;

    private MidiReceiver(int engine, byte[] endMarker) {
        this.engine = engine;
        this.endMarker = endMarker.clone();
        this.thread = new Thread(this, "zttest MIDI receiver");
    }

    public static MidiReceiver start(int engine, byte[] endMarker) {
        MidiReceiver receiver = new MidiReceiver(engine, endMarker);
        receiver.thread.start();
        return receiver;
    }

    @Override
    public void run() {
        for (;;) {
            byte[] message = Tessamir.native_WaitForMIDI(engine, WAIT_MS);
            if (message == null) {
                return;  // The engine is gone (or an hour passed).
            }
            if (Arrays.equals(message, endMarker)) {
                return;
            }
            received.add(message);
        }
    }

    /** Waits for the end; the messages before it, in order. */
    public byte[][] await() throws InterruptedException {
        thread.join();
        return received.toArray(new byte[0][]);
    }
}
