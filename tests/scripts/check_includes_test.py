#!/usr/bin/env python3
"""Tests of scripts/check_includes.py: include lines that climb out of their
library or name a private folder, and product targets' include directories
that reach another library's private folders, are refused; the public
include folders and a library's own folders are not."""
import os
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # Leave no cache beside the scripts.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import check_includes  # noqa: E402

# Files of a small tree: the headers the include lines below may find.
TREE = [
    "platform/shared/ztutf.h",
    "usbdriver/kit/KitUsb.h",
    "usbdriver/source/ZtOCDevice.h",
    "ztdevmgr/source/win/manager/ztdevicemanagerwin.h",
]

# (including file, include line, refused)
SOURCE_CASES = [
    ("platform/win32/kernel32/string.cpp", '#include "../../shared/ztutf.h"', True),
    ("platform/win32/kernel32/string.cpp", '#include "ztutf.h"', False),
    ("usbdriver/source/ZtOCDevice.h", '#include "../kit/KitUsb.h"', False),
    ("lib/javamidi/ZtMIDIHW/x.cpp", '#include "../../../ztdevmgr/source/win/manager/ztdevicemanagerwin.h"', True),
    ("ztdevmgr/source/win/services/x.cpp", '#include "usbdriver/source/ZtOCDevice.h"', True),
    ("lib/javamidi/x.cpp", '#include "source/win/manager/ztdevicemanagerwin.h"', True),
    ("lib/javamidi/x.cpp", '#include <../source/ZtOCDevice.h>', True),
    ("lib/javamidi/x.cpp", '#  include "ztdevicemgrbase.h"', False),
    ("lib/javamidi/x.cpp", "#include <windows.h>", False),
]

# (object, source, include directory, refused): objects under a product
# library's build folder are that library's; a test's object is not checked.
COMMAND_CASES = [
    ("ztdevmgr/CMakeFiles/ztdevmgr.dir/a.cpp.o", "ztdevmgr/source/win/services/a.cpp", "usbdriver/source", True),
    ("ztdevmgr/CMakeFiles/ztdevmgr.dir/a.cpp.o", "ztdevmgr/source/win/services/a.cpp", "usbdriver/include", False),
    ("ztdevmgr/CMakeFiles/ztdevmgr.dir/a.cpp.o", "ztdevmgr/source/win/services/a.cpp", "ztdevmgr/source/win/link", False),
    ("lib/javamidi/CMakeFiles/Tessamir.dir/a.cpp.o", "lib/javamidi/a.cpp", "ztdevmgr/source/win/manager", True),
    ("lib/javamidi/CMakeFiles/Tessamir.dir/a.cpp.o", "lib/javamidi/a.cpp", "ztdevmgr/include", False),
    ("lib/javamidi/CMakeFiles/Tessamir.dir/a.cpp.o", "lib/javamidi/a.cpp", "platform/machine/include", True),
    ("lib/javamidi/CMakeFiles/Tessamir.dir/a.cpp.o", "lib/javamidi/a.cpp", "tests/support", True),
    ("lib/javamidi/CMakeFiles/Tessamir.dir/a.cpp.o", "lib/javamidi/a.cpp", "platform/jni", False),
    ("platform/win32/CMakeFiles/platform_win32.dir/a.cpp.o", "platform/win32/kernel32/a.cpp", "platform/shared", False),
    ("platform/win32/CMakeFiles/platform_win32.dir/a.cpp.o", "platform/win32/kernel32/a.cpp", "platform/machine/include", False),
    ("platform/win32/CMakeFiles/platform_win32.dir/a.cpp.o", "platform/win32/kernel32/a.cpp", "platform/wdm", True),
    ("tests/javamidi/CMakeFiles/t.dir/a.cpp.o", "lib/javamidi/a.cpp", "ztdevmgr/source/win/manager", False),
]


class CheckIncludesTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name
        for path in TREE:
            os.makedirs(os.path.join(self.root, os.path.dirname(path)), exist_ok=True)
            open(os.path.join(self.root, path), "w").close()

    def tearDown(self):
        self.tmp.cleanup()

    def test_include_lines(self):
        for path, line, refused in SOURCE_CASES:
            with self.subTest(path=path, line=line):
                errors = check_includes.check_source(self.root, path, "// x\n" + line + "\n")
                self.assertEqual(bool(errors), refused, errors)
                if refused:
                    self.assertIn(path + ":2:", errors[0])

    def test_tree_walk_reads_every_library_file(self):
        path = os.path.join(self.root, "platform/wdm/rtl/string.cpp")
        os.makedirs(os.path.dirname(path))
        with open(path, "w") as f:
            f.write('#include "../../shared/ztutf.h"\n')
        errors = check_includes.check_tree(self.root)
        self.assertEqual(len(errors), 1, errors)
        self.assertIn("platform/wdm/rtl/string.cpp:1:", errors[0])

    def test_include_directories(self):
        build = os.path.join(self.root, "build")
        for output, source, directory, refused in COMMAND_CASES:
            with self.subTest(output=output, directory=directory):
                # As CMake writes it: the object only in the command line.
                entry = {
                    "directory": build,
                    "file": os.path.join(self.root, source),
                    "command": "g++ -I%s -isystem /usr/include -I %s/gen -o %s -c a.cpp"
                               % (os.path.join(self.root, directory), build, output),
                }
                errors = check_includes.check_commands(self.root, build, [entry])
                self.assertEqual(bool(errors), refused, errors)


if __name__ == "__main__":
    unittest.main()
