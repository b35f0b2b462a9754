#!/usr/bin/env python3
"""Checks what a host JNI library exports: nm -D --defined-only must list every
native of the Java class that declares them and, where the library has them,
the JVM's hooks JNI_OnLoad and JNI_OnUnload; nothing else. Anything more would
let a caller (a test, another library) reach the library's internals."""
import argparse
import os
import re
import subprocess
import sys

sys.dont_write_bytecode = True  # Leave no cache beside the scripts.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import check_dll  # noqa: E402

JVM_HOOKS = {"JNI_OnLoad", "JNI_OnUnload"}


def natives(java_file):
    """The host names of the class's natives (no stdcall decoration)."""
    return {re.sub(r"^_(.*)@\d+$", r"\1", symbol)
            for symbol in check_dll.expected_exports(java_file).values()}


def defined_symbols(nm_output):
    """Symbol names of nm -D --defined-only ("<value> <type> <name>[@version]")."""
    names = set()
    for line in nm_output.splitlines():
        parts = line.split()
        if len(parts) >= 3:
            names.add(parts[2].split("@")[0])
    return names


def export_failures(exported, wanted):
    """One failure text per symbol that is neither a native nor a JVM hook,
    and per native that is missing."""
    failures = ["exports %s, which is not a native" % name for name in sorted(exported - wanted - JVM_HOOKS)]
    failures += ["missing native %s" % name for name in sorted(wanted - exported)]
    return failures


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--nm", default="nm")
    ap.add_argument("--lib", required=True)
    ap.add_argument("--java", required=True)
    args = ap.parse_args()

    dump = subprocess.run([args.nm, "-D", "--defined-only", args.lib], check=True,
                          capture_output=True, text=True).stdout
    exported = defined_symbols(dump)
    wanted = natives(args.java)
    failures = export_failures(exported, wanted)
    if failures:
        print("%s:" % args.lib)
        for f in failures:
            print("  FAIL " + f)
        return 1
    print("%s: exports %d natives%s" % (args.lib, len(wanted),
          "".join(" and " + h for h in sorted(exported & JVM_HOOKS))))
    return 0


if __name__ == "__main__":
    sys.exit(main())
