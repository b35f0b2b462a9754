#!/usr/bin/env python3
"""Checks the x64 kernel driver image ztoc.sys with objdump.

Usage: check_driver.py <path to ztoc.sys>

The image must be PE32+ for x86-64, subsystem NT native (1), have an entry
point, and import only from ntoskrnl.exe, hal.dll and usbd.sys (a C or C++
runtime import would mean the image cannot load in the kernel). It must be
an executable image, not a DLL (a service manager that checks the image type
refuses to start a DLL as a kernel service), export nothing, and be
relocatable (dynamic base) with no-execute data (NX compatible).
"""
import re
import shutil
import struct
import subprocess
import sys

ALLOWED = {"ntoskrnl.exe", "hal.dll", "usbd.sys"}

IMAGE_FILE_DLL = 0x2000
IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE = 0x0040
IMAGE_DLLCHARACTERISTICS_NX_COMPAT = 0x0100


def objdump_tool():
    for name in ("x86_64-w64-mingw32-objdump", "objdump"):
        if shutil.which(name):
            return name
    sys.exit("check_driver: no objdump found")


def header_failures(image):
    """Checks read from the PE headers themselves: the DLL flag, the export
    directory, dynamic base and NX compatibility."""
    with open(image, "rb") as f:
        data = f.read()
    if len(data) < 0x40 or data[:2] != b"MZ":
        return ["no MZ header"]
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if pe + 24 > len(data) or data[pe:pe + 4] != b"PE\0\0":
        return ["no PE signature"]
    characteristics = struct.unpack_from("<H", data, pe + 22)[0]
    optional = pe + 24
    if optional + 120 > len(data) or struct.unpack_from("<H", data, optional)[0] != 0x20B:
        return ["no PE32+ optional header"]
    dll_characteristics = struct.unpack_from("<H", data, optional + 70)[0]
    directories = struct.unpack_from("<I", data, optional + 108)[0]
    export_rva, export_size = struct.unpack_from("<II", data, optional + 112) if directories > 0 else (0, 0)
    failures = []
    if characteristics & IMAGE_FILE_DLL:
        failures.append("linked as a DLL (Characteristics 0x%04x has IMAGE_FILE_DLL)" % characteristics)
    if export_rva or export_size:
        failures.append("has an export table (RVA 0x%x, %d bytes)" % (export_rva, export_size))
    if not dll_characteristics & IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE:
        failures.append("not relocatable (no DYNAMIC_BASE)")
    if not dll_characteristics & IMAGE_DLLCHARACTERISTICS_NX_COMPAT:
        failures.append("not NX compatible")
    return failures


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    image = sys.argv[1]
    out = subprocess.run([objdump_tool(), "-p", image], check=True, capture_output=True, text=True).stdout
    failures = header_failures(image)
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
    print("check_driver: %s: PE32+ x86-64 executable image, native subsystem, no exports, "
          "dynamic base, NX, imports %s" % (image, ", ".join(dlls)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
