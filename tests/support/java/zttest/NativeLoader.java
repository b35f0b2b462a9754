package zttest;

/**
 * Loads a native library for the editor's classes. System.load binds a
 * library to its caller's class loader, so the C++ test harness calls it
 * through this class (on the application class path) rather than with no
 * Java caller at all.
 */
public final class NativeLoader {
    private NativeLoader() {}

    public static void load(String path) {
        System.load(path);
    }
}
