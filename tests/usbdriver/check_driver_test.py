#!/usr/bin/env python3
"""check_driver.py on small driver images linked here with the x64 cross
compiler: a good native image passes; a -shared link (DLL flag and every
symbol exported), an executable that exports its symbols, and a good image
with only the DLL flag bit set are each rejected for their own reason.

Usage: check_driver_test.py <path to scripts/check_driver.py> [image]
An optional built ztoc.sys is also checked, and a copy of it with the DLL
flag set must fail.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

CC = "x86_64-w64-mingw32-gcc"
SOURCE = """
__declspec(dllimport) void* IoGetCurrentProcess(void);
long DriverEntry(void* driver, void* registryPath)
{
    (void)driver;
    (void)registryPath;
    return IoGetCurrentProcess() ? 0 : 1;
}
"""
NATIVE = ["-nostdlib", "-Wl,--subsystem,native", "-Wl,--entry,DriverEntry"]
GOOD = NATIVE + ["-Wl,--dynamicbase", "-Wl,--nxcompat", "-Wl,--exclude-all-symbols"]


def run_check(script, image):
    r = subprocess.run([sys.executable, script, image], capture_output=True, text=True)
    return r.returncode, r.stdout + r.stderr


def set_dll_flag(src, dst):
    shutil.copyfile(src, dst)
    with open(dst, "r+b") as f:
        data = bytearray(f.read())
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        flags = struct.unpack_from("<H", data, pe + 22)[0]
        struct.pack_into("<H", data, pe + 22, flags | 0x2000)
        f.seek(0)
        f.write(data)


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    script = sys.argv[1]
    failures = []

    def expect(name, image, ok, reasons=()):
        rc, out = run_check(script, image)
        if ok and rc != 0:
            failures.append("%s: rejected:\n%s" % (name, out))
        if not ok and rc == 0:
            failures.append("%s: accepted:\n%s" % (name, out))
        for reason in reasons:
            if reason not in out:
                failures.append("%s: no '%s' in:\n%s" % (name, reason, out))

    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "entry.c")
        with open(src, "w") as f:
            f.write(SOURCE)

        def link(name, flags):
            out = os.path.join(tmp, name)
            subprocess.run([CC, "-O2", "-ffreestanding", src, "-o", out] + flags + ["-lntoskrnl"], check=True)
            return out

        good = link("good.sys", GOOD)
        expect("native image", good, True)
        expect("-shared link", link("shared.sys", ["-shared"] + NATIVE), False,
               ["linked as a DLL", "has an export table"])
        exporting = link("exporting.sys", NATIVE + ["-Wl,--dynamicbase", "-Wl,--nxcompat",
                                                    "-Wl,--export-all-symbols"])
        expect("exporting executable", exporting, False, ["has an export table"])
        flagged = os.path.join(tmp, "flagged.sys")
        set_dll_flag(good, flagged)
        expect("DLL flag only", flagged, False, ["linked as a DLL"])
        plain = link("plain.sys", NATIVE + ["-Wl,--exclude-all-symbols", "-Wl,--disable-dynamicbase",
                                            "-Wl,--disable-nxcompat"])
        expect("no NX, fixed base", plain, False, ["not NX compatible", "not relocatable"])

        if len(sys.argv) == 3:
            expect("built driver", sys.argv[2], True)
            flagged_driver = os.path.join(tmp, "ztoc-flagged.sys")
            set_dll_flag(sys.argv[2], flagged_driver)
            expect("built driver with the DLL flag", flagged_driver, False, ["linked as a DLL"])

    for f in failures:
        print("check_driver_test: " + f, file=sys.stderr)
    if not failures:
        print("check_driver_test: good image accepted, DLL-flagged and exporting images rejected")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
