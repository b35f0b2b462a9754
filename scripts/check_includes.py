#!/usr/bin/env python3
"""Checks that no product file reaches into another library's private folder.

A library sees another only through that library's public `include/` folder,
which the other's CMake target publishes. Two ways around that are refused:

- in the sources, an include path that climbs out of the including file's own
  library (`../../shared/x.h`), or that names a folder of the tree or a private
  source folder (`usbdriver/source/x.h`, `source/x.h`);
- in the build (compile_commands.json), an include directory of another
  library's private folders on the command line of a file compiled for a
  product target (for example the driver's `source/` on the device manager's
  include path).

Usage: check_includes.py SOURCE_DIR [COMPILE_COMMANDS_JSON]
"""
import json
import os
import re
import shlex
import sys

# Each library's folder, relative to the source tree. Its own folder is
# private to it, except its `include/` folder.
LIBRARIES = [
    "mccore",
    "ztdevmgr",
    "lib/javamidi",
    "modules/harlix/device/coefeng",
    "usbdriver",
    "platform/win32",
    "platform/wdm",
    "platform/machine",
    "platform/shared",
    "platform/jni",
]

# Folders a library may use beyond its own and the public `include/` folders:
# the two platform libraries share the helpers in platform/shared; the 32-bit
# JNI header is a folder of its own.
EXTRA_ALLOWED = {
    "platform/win32": ["platform/shared"],
    "platform/wdm": ["platform/shared"],
}
PUBLIC_FOLDERS = ["platform/jni"]

# Product code (the deliverables) never sees the simulated machine.
PRODUCT_LIBRARIES = ["mccore", "ztdevmgr", "lib/javamidi", "modules/harlix/device/coefeng", "usbdriver"]
MACHINE_INCLUDE = "platform/machine/include"

SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp")
INCLUDE_RE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')
TOP_FOLDERS = {"mccore", "ztdevmgr", "lib", "modules", "usbdriver", "platform", "tests", "bench", "java"}


def _inside(path, folder):
    return path == folder or path.startswith(folder + "/")


def library_of(rel_path):
    """The library folder that holds rel_path (relative, '/'-separated), or None."""
    best = None
    for lib in LIBRARIES:
        if _inside(rel_path, lib) and (best is None or len(lib) > len(best)):
            best = lib
    return best


def check_source(root, rel_path, text):
    """Errors for the include lines of one product file."""
    errors = []
    lib = library_of(rel_path)
    here = os.path.dirname(rel_path)
    for number, line in enumerate(text.splitlines(), 1):
        match = INCLUDE_RE.match(line)
        if not match:
            continue
        quote, name = match.groups()
        parts = name.split("/")
        where = "%s:%d: #include %s" % (rel_path, number, name)
        resolved = os.path.normpath(os.path.join(here, name)).replace(os.sep, "/")
        if quote == '"' and os.path.isfile(os.path.join(root, resolved)):
            # Found beside the including file: it must stay in its library.
            if not _inside(resolved, lib):
                errors.append("%s reaches outside %s (to %s)" % (where, lib, resolved))
            continue
        if ".." in parts:
            errors.append("%s climbs out of an include folder" % where)
        elif parts[0] in TOP_FOLDERS or "source" in parts[:-1]:
            errors.append("%s names a folder of the source tree" % where)
    return errors


def check_tree(root):
    errors = []
    for lib in LIBRARIES:
        top = os.path.join(root, lib)
        for folder, dirs, files in os.walk(top):
            dirs.sort()
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(folder, name)
                rel = os.path.relpath(path, root).replace(os.sep, "/")
                if library_of(rel) != lib:
                    continue  # A nested library's file, checked with it.
                with open(path, encoding="utf-8", errors="replace") as f:
                    errors.extend(check_source(root, rel, f.read()))
    return errors


def include_dirs(command_args):
    """The include directories of one compiler command line."""
    dirs = []
    args = iter(command_args)
    for arg in args:
        for flag in ("-I", "-isystem", "-iquote", "-idirafter"):
            if arg == flag:
                dirs.append(next(args, ""))
                break
            if arg.startswith(flag) and flag == "-I":
                dirs.append(arg[2:])
                break
    return dirs


def output_of(command_args):
    """The object file of one compiler command line ("" if none)."""
    for i, arg in enumerate(command_args):
        if arg == "-o" and i + 1 < len(command_args):
            return command_args[i + 1]
    return ""


def allowed_dir(lib, rel_dir):
    if _inside(rel_dir, lib):
        return True
    if lib in PRODUCT_LIBRARIES and _inside(rel_dir, MACHINE_INCLUDE):
        return False
    if any(_inside(rel_dir, other + "/include") for other in LIBRARIES):
        return True
    return any(_inside(rel_dir, folder) for folder in PUBLIC_FOLDERS + EXTRA_ALLOWED.get(lib, []))


def check_commands(root, build_dir, entries):
    """Errors for the include directories of files compiled for product targets.

    A product target's objects sit under the build folder that mirrors its
    library's folder; tests that compile product files into themselves are
    not product targets."""
    errors = []
    root = os.path.realpath(root)
    for entry in entries:
        directory = entry.get("directory", build_dir)
        args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
        output = entry.get("output") or output_of(args)
        output_rel = os.path.relpath(os.path.realpath(os.path.join(directory, output)),
                                     os.path.realpath(build_dir)).replace(os.sep, "/")
        target_lib = library_of(output_rel)
        source = os.path.realpath(os.path.join(directory, entry["file"]))
        source_rel = os.path.relpath(source, root).replace(os.sep, "/")
        if target_lib is None or library_of(source_rel) is None:
            continue
        for d in include_dirs(args):
            full = os.path.realpath(os.path.join(directory, d))
            rel = os.path.relpath(full, root).replace(os.sep, "/")
            if rel.startswith("../") or rel == ".." or _inside(full, os.path.realpath(build_dir)):
                continue  # System, JDK or generated headers.
            if not allowed_dir(target_lib, rel):
                errors.append("%s (built for %s) has %s on its include path" % (source_rel, target_lib, rel))
    return sorted(set(errors))


def main(argv):
    if len(argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        return 2
    root = os.path.abspath(argv[1])
    errors = check_tree(root)
    if len(argv) == 3:
        with open(argv[2], encoding="utf-8") as f:
            entries = json.load(f)
        errors.extend(check_commands(root, os.path.dirname(os.path.abspath(argv[2])), entries))
    for error in errors:
        print(error)
    if errors:
        print("%d include(s) reach into another library's private folder" % len(errors))
        return 1
    print("includes ok")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
