#!/usr/bin/env python3
"""Tests of check_so_exports.py: reading nm -D --defined-only and rejecting
every exported symbol that is not a native or a JVM hook."""
import os
import sys
import unittest

sys.dont_write_bytecode = True  # Leave no cache beside the scripts.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_so_exports  # noqa: E402

# nm -D --defined-only of a small library that leaks two symbols.
DUMP = """\
0000000000001139 T Java_a_B_native_1Open
0000000000001150 T JNI_OnLoad
0000000000001160 W _ZNSt6vectorIjSaIjEE17_M_realloc_insertIJRKjEEEvN9__gnu_cxx17__normal_iteratorIPjS1_EEDpOT_
0000000000004010 B gCounter@@V1
"""
NATIVES = {"Java_a_B_native_1Open", "Java_a_B_native_1Close"}


class ExportCheck(unittest.TestCase):
    def test_reads_the_names(self):
        self.assertEqual(check_so_exports.defined_symbols(DUMP), {
            "Java_a_B_native_1Open", "JNI_OnLoad", "gCounter",
            "_ZNSt6vectorIjSaIjEE17_M_realloc_insertIJRKjEEEvN9__gnu_cxx17__normal_iteratorIPjS1_EEDpOT_"})

    def test_natives_and_hooks_pass(self):
        exported = NATIVES | {"JNI_OnLoad", "JNI_OnUnload"}
        self.assertEqual(check_so_exports.export_failures(exported, NATIVES), [])
        self.assertEqual(check_so_exports.export_failures(set(NATIVES), NATIVES), [])

    def test_rejects_every_other_symbol_and_a_missing_native(self):
        failures = check_so_exports.export_failures(check_so_exports.defined_symbols(DUMP), NATIVES)
        self.assertEqual(len(failures), 3)
        self.assertIn("exports gCounter, which is not a native", failures)
        self.assertTrue(any(f.startswith("exports _ZNSt6vector") for f in failures))
        self.assertIn("missing native Java_a_B_native_1Close", failures)

    def test_reads_the_natives_of_a_java_class(self):
        java = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                            "java", "modules", "harlix", "device", "coefeng", "Kestrimo.java")
        names = check_so_exports.natives(java)
        self.assertEqual(len(names), 6)
        self.assertIn("Java_modules_harlix_device_coefeng_Kestrimo_nativeCreateHWPatch", names)


if __name__ == "__main__":
    unittest.main()
