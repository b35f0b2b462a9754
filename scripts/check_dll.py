#!/usr/bin/env python3
"""Checks a cross-built JNI DLL against the Java class that declares its natives.

Every native method of the class must be exported under the name the 32-bit
JVM looks up first: "_" + JNI name + "@" + stdcall argument bytes (8 for the
environment and class or object, 4 for each Java argument on this build, 8 for
long and double). The module's export name must match, and the DLL may import
only from the system's own DLLs.
"""
import argparse
import re
import subprocess
import sys

SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "winmm.dll", "setupapi.dll", "advapi32.dll",
               "version.dll", "shell32.dll", "msvcrt.dll", "ole32.dll", "gdi32.dll"}


def jni_mangle(text):
    out = []
    for ch in text:
        if ch == "_":
            out.append("_1")
        elif ch == ".":
            out.append("_")
        elif ch.isalnum() and ord(ch) < 128:
            out.append(ch)
        else:
            out.append("_0%04x" % ord(ch))
    return "".join(out)


def expected_exports(java_file):
    src = open(java_file, encoding="utf-8").read()
    package = re.search(r"^\s*package\s+([\w.]+)\s*;", src, re.M).group(1)
    cls = re.search(r"public\s+class\s+(\w+)", src).group(1)
    names = {}
    for m in re.finditer(r"\bnative\s+[\w\[\]]+\s+(\w+)\s*\(([^)]*)\)\s*;", src):
        name, params = m.group(1), m.group(2).strip()
        size = 8
        for p in filter(None, (x.strip() for x in params.split(","))):
            size += 8 if p.split()[0] in ("long", "double") else 4
        mangled = "Java_" + jni_mangle(package + "." + cls) + "_" + jni_mangle(name)
        names[name] = "_%s@%d" % (mangled, size)
    return names


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--objdump", default="i686-w64-mingw32-objdump")
    ap.add_argument("--dll", required=True)
    ap.add_argument("--java", required=True)
    ap.add_argument("--export-name", required=True)
    ap.add_argument("--count", type=int, required=True, help="natives the class must declare")
    args = ap.parse_args()

    dump = subprocess.run([args.objdump, "-p", args.dll], check=True,
                          capture_output=True, text=True).stdout
    failures = []

    m = re.search(r"^Name\s+[0-9a-fA-F]+\s+(\S+)", dump, re.M)
    if not m or m.group(1) != args.export_name:
        failures.append("export name is %r, want %r" % (m.group(1) if m else None, args.export_name))

    exported = set(re.findall(r"^\s*\[\s*\d+\]\s+(\S+)", dump, re.M))
    wanted = expected_exports(args.java)
    if len(wanted) != args.count:
        failures.append("%s declares %d natives, want %d" % (args.java, len(wanted), args.count))
    for name, symbol in sorted(wanted.items()):
        if symbol not in exported:
            failures.append("missing export %s (%s)" % (symbol, name))

    imports = {d.lower() for d in re.findall(r"DLL Name:\s+(\S+)", dump)}
    for dll in sorted(imports - SYSTEM_DLLS):
        failures.append("imports non-system DLL %s" % dll)

    machine = re.search(r"^architecture:\s+([^,\s]+)", subprocess.run(
        [args.objdump, "-f", args.dll], check=True, capture_output=True, text=True).stdout, re.M)
    if not machine or machine.group(1) != "i386":
        failures.append("architecture %s, want i386" % (machine.group(1) if machine else None))

    if failures:
        print("%s:" % args.dll)
        for f in failures:
            print("  FAIL " + f)
        return 1
    print("%s: %d natives exported, export name %s, imports %s" % (
        args.dll, len(wanted), args.export_name, ", ".join(sorted(imports))))
    return 0


if __name__ == "__main__":
    sys.exit(main())
