package zttest;

/**
 * The simulated machine, set up from Java (tests and the demo only): the
 * natives live in the test-only library zttestmachine, which wires the
 * ztoc driver into the process's simulated kernel and plugs simulated
 * devices in. Never part of the editor.
 */
public final class Machine {
    static {
        System.loadLibrary("zttestmachine");
    }

    private Machine() {}

    /**
     * Plugs the guitar's USB interface in (driven by ztoc) with the guitar
     * behind it; firmware word 0x1040 (1.04). False when the driver did not
     * start it.
     */
    public static native boolean plugGuitarInterface();

    /** Pulls the guitar out of the interface, or plugs it in again. */
    public static native void setGuitarPlugged(boolean plugged);

    /**
     * Adds a MIDI port pair of that name with a device of the maker behind
     * it that answers identity requests as product code 0x30008.
     */
    public static native void addMidiPortPair(String name);

    /** Everything the demo needs: the interface, the guitar, one port pair. */
    public static void setUpDemo() {
        plugGuitarInterface();
        addMidiPortPair("Zantro Pellar MIDI 1");
    }
}
