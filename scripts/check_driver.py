#!/usr/bin/env python3
"""Checks the x64 kernel driver image ztoc.sys with objdump.

Usage: check_driver.py <path to ztoc.sys>

The image must be PE32+ for x86-64, subsystem NT native (1), have an entry
point, and import only from ntoskrnl.exe, hal.dll and usbd.sys (a C or C++
runtime import would mean the image cannot load in the kernel).
"""
import re
import shutil
import subprocess
import sys

ALLOWED = {"ntoskrnl.exe", "hal.dll", "usbd.sys"}


def objdump_tool():
    for name in ("x86_64-w64-mingw32-objdump", "objdump"):
        if shutil.which(name):
            return name
    sys.exit("check_driver: no objdump found")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    image = sys.argv[1]
    out = subprocess.run([objdump_tool(), "-p", image], check=True, capture_output=True, text=True).stdout
    failures = []
    if "file format pei-x86-64" not in out:
        failures.append("not a PE image for x86-64")
    magic = re.search(r"^Magic\s+([0-9a-fA-F]+)", out, re.M)
    if not magic or magic.group(1).lower() != "020b":
        failures.append("not PE32+ (Magic %s)" % (magic.group(1) if magic else "missing"))
    subsystem = re.search(r"^Subsystem\s+([0-9a-fA-F]+)", out, re.M)
    if not subsystem or int(subsystem.group(1), 16) != 1:
        failures.append("subsystem is not NT native (1): %s" % (subsystem.group(1) if subsystem else "missing"))
    entry = re.search(r"^AddressOfEntryPoint\s+([0-9a-fA-F]+)", out, re.M)
    if not entry or int(entry.group(1), 16) == 0:
        failures.append("no entry point")
    dlls = [d.strip() for d in re.findall(r"DLL Name:\s*(\S+)", out)]
    unexpected = sorted({d for d in dlls if d.lower() not in ALLOWED})
    if unexpected:
        failures.append("imports from outside the kernel: " + ", ".join(unexpected))
    if "ntoskrnl.exe" not in {d.lower() for d in dlls}:
        failures.append("does not import ntoskrnl.exe")
    if failures:
        for f in failures:
            print("check_driver: %s: %s" % (image, f), file=sys.stderr)
        return 1
    print("check_driver: %s: PE32+ x86-64, native subsystem, imports %s" % (image, ", ".join(dlls)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
