#!/usr/bin/env python3
"""Tests of scripts/check_dll.py's import check: reading the import tables of
objdump -p and rejecting every import that is not on the list of functions the
oldest supported Windows (XP SP3) has."""
import os
import sys
import unittest

sys.dont_write_bytecode = True  # Leave no cache beside the scripts.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import check_dll  # noqa: E402

# The import part of objdump -p for a small DLL, as the mingw objdump prints it.
DUMP = """\
The Import Tables (interpreted .idata section contents)
 vma:            Hint    Time      Forward  DLL       First
                 Table   Stamp     Chain    Name      Thunk
 000a0000\t000a00b4 00000000 00000000 000a114c 000a037c

\tDLL Name: KERNEL32.dll
\tvma:  Hint/Ord Member-Name Bound-To
\ta0676\t   23  CloseHandle
\ta0686\t  136  CancelIoEx
\ta0694\t  192  Sleep

 000a0014\t000a00c4 00000000 00000000 000a1270 000a038c

\tDLL Name: msvcrt.dll
\tvma:  Hint/Ord Member-Name Bound-To
\ta0700\t  501  malloc
\t80000010\t   16 

 000a0028\t00000000 00000000 00000000 00000000 00000000

The Export Tables (interpreted .edata section contents)

Export Flags \t\t\t0
[   0] +base[   1] 0001 _Java_x@8
"""


class ParseImports(unittest.TestCase):
    def test_reads_each_dlls_functions(self):
        self.assertEqual(check_dll.parse_imports(DUMP), {
            "kernel32.dll": {"CloseHandle", "CancelIoEx", "Sleep"},
            "msvcrt.dll": {"malloc", "#16"},
        })


class ImportFailures(unittest.TestCase):
    def test_listed_imports_pass(self):
        imports = {dll: set(names) for dll, names in check_dll.ALLOWED_IMPORTS.items()}
        self.assertEqual(check_dll.import_failures(imports), [])

    def test_rejects_what_is_not_listed(self):
        cases = [
            # Functions Windows XP SP3 lacks (Vista and later).
            ({"kernel32.dll": {"CloseHandle", "CancelIoEx"}}, ["kernel32.dll!CancelIoEx"]),
            ({"kernel32.dll": {"GetTickCount64"}}, ["kernel32.dll!GetTickCount64"]),
            ({"kernel32.dll": {"InitializeCriticalSectionEx"}}, ["kernel32.dll!InitializeCriticalSectionEx"]),
            ({"kernel32.dll": {"CreateEventExW", "Sleep"}}, ["kernel32.dll!CreateEventExW"]),
            # A DLL not on the list at all, an import by ordinal.
            ({"libgcc_s_dw2-1.dll": {"__udivdi3"}}, ["libgcc_s_dw2-1.dll"]),
            ({"msvcrt.dll": {"malloc", "#16"}}, ["msvcrt.dll!#16"]),
        ]
        for imports, expected in cases:
            failures = check_dll.import_failures(imports)
            self.assertEqual(len(failures), len(expected), (imports, failures))
            for failure, name in zip(failures, expected):
                self.assertIn(name, failure)

    def test_the_synthetic_dump_fails_on_its_vista_import(self):
        failures = check_dll.import_failures(check_dll.parse_imports(DUMP))
        self.assertEqual(len(failures), 2, failures)
        self.assertIn("kernel32.dll!CancelIoEx", failures[0])
        self.assertIn("msvcrt.dll!#16", failures[1])


if __name__ == "__main__":
    unittest.main()
