#!/usr/bin/env python3
"""Checks a cross-built JNI DLL against the Java class that declares its natives.

Every native method of the class must be exported under the name the 32-bit
JVM looks up first: "_" + JNI name + "@" + stdcall argument bytes (8 for the
environment and class or object, 4 for each Java argument on this build, 8 for
long and double). The module's export name must match, and the DLL may import
only functions listed in ALLOWED_IMPORTS: each one exists in that system DLL on
the oldest Windows the editor supports, Windows XP SP3. A function newer
systems add (CancelIoEx, GetTickCount64, ...) must be looked up at run time
with GetProcAddress instead, or the DLL would not load there at all.
"""
import argparse
import re
import subprocess
import sys

# Per system DLL, the functions Tessamir.dll and Kestrimo.dll may import: what
# they (with the statically linked C and C++ runtimes) import today, each
# checked against its documented minimum Windows version, all at most Windows
# XP SP3. Add a function only after checking the same. The core library's
# shell and registry utilities (none of them called by the DLLs today) add
# their registry W calls, CreateProcessW, GetLongPathNameW,
# GetSystemDirectoryW, GetTempPathW, the shell32 calls and the DDE client
# calls: all on Windows 2000 and later.
ALLOWED_IMPORTS = {
    "advapi32.dll": {
        "RegCloseKey", "RegCreateKeyExW", "RegDeleteKeyW", "RegDeleteValueW", "RegEnumKeyExW", "RegOpenKeyExA",
        "RegOpenKeyExW", "RegQueryValueExA", "RegQueryValueExW", "RegSetValueExW",
    },
    "kernel32.dll": {
        "AllocConsole", "CloseHandle", "CreateEventA", "CreateEventW", "CreateFileA", "CreateFileW",
        "CreateProcessW", "CreateSemaphoreW", "DebugBreak", "DeleteCriticalSection", "DeviceIoControl",
        "EnterCriticalSection", "ExitProcess", "FormatMessageA", "FormatMessageW", "FreeConsole",
        "FreeLibrary", "GetCurrentProcess", "GetCurrentThreadId", "GetFileSizeEx", "GetLastError",
        "GetLongPathNameW",
        "GetModuleFileNameA", "GetModuleFileNameW", "GetModuleHandleA", "GetModuleHandleExA", "GetModuleHandleExW",
        "GetModuleHandleW", "GetProcAddress", "GetStdHandle", "GetSystemDirectoryW", "GetTempPathW",
        "GetTickCount", "GetVersionExA",
        "GetVersionExW", "GetWindowsDirectoryA", "InitializeCriticalSection", "IsBadCodePtr",
        "IsBadReadPtr", "IsBadWritePtr", "IsDBCSLeadByteEx", "IsDebuggerPresent",
        "LeaveCriticalSection", "LoadLibraryA", "LoadLibraryW", "MultiByteToWideChar",
        "OutputDebugStringA", "OutputDebugStringW", "QueryPerformanceCounter",
        "QueryPerformanceFrequency", "ReadFile", "ReleaseSemaphore", "ResetEvent",
        "RtlCaptureStackBackTrace", "SetConsoleTextAttribute", "SetEndOfFile", "SetEvent",
        "SetFilePointerEx", "SetLastError", "SetThreadPriority", "Sleep", "TerminateThread",
        "TlsAlloc", "TlsFree", "TlsGetValue", "TlsSetValue", "TryEnterCriticalSection",
        "VirtualProtect", "VirtualQuery", "WaitForMultipleObjects", "WaitForSingleObject",
        "WideCharToMultiByte",
        "WriteConsoleA", "WriteConsoleW", "WriteFile",
    },
    "msvcrt.dll": {
        "__mb_cur_max", "__setusermatherr", "_amsg_exit", "_beginthreadex", "_close", "_errno",
        "_hypot", "_initterm", "_iob", "_lock", "_read", "_unlock", "abort", "asctime", "atoi",
        "calloc", "fflush", "fputc", "fputs", "free", "fwrite", "getc", "islower", "isspace",
        "isupper", "isxdigit", "localeconv", "localtime", "log10", "malloc", "memchr", "memcmp",
        "memcpy", "memmove", "memset", "realloc", "setlocale", "strchr", "strcmp", "strcpy",
        "strerror", "strlen", "strncmp", "strrchr", "strstr", "strtol", "strtoul", "tan",
        "tolower", "ungetc", "vfprintf", "wcslen",
    },
    "setupapi.dll": {
        "SetupDiDestroyDeviceInfoList", "SetupDiEnumDeviceInfo", "SetupDiEnumDeviceInterfaces",
        "SetupDiGetClassDevsA", "SetupDiGetDeviceInterfaceDetailA",
        "SetupDiGetDeviceInstanceIdA", "SetupDiGetDeviceRegistryPropertyA",
    },
    "shell32.dll": {"FindExecutableW", "SHChangeNotify", "SHGetSpecialFolderPathA", "ShellExecuteW"},
    "user32.dll": {
        "CreateWindowExA", "DdeClientTransaction", "DdeConnect", "DdeCreateStringHandleW", "DdeDisconnect",
        "DdeFreeStringHandle", "DdeGetLastError", "DdeInitializeW", "DdeUninitialize", "DefWindowProcA",
        "DestroyWindow", "DispatchMessageA", "GetActiveWindow",
        "GetMessageA", "GetWindowLongA", "MessageBoxA", "MessageBoxW", "PostMessageA",
        "PostQuitMessage", "RegisterClassA", "RegisterDeviceNotificationA", "SetWindowLongA",
        "TranslateMessage", "UnregisterClassA", "UnregisterDeviceNotification", "wsprintfA",
    },
    "version.dll": {
        "GetFileVersionInfoA", "GetFileVersionInfoSizeA", "GetFileVersionInfoSizeW",
        "GetFileVersionInfoW", "VerQueryValueA", "VerQueryValueW",
    },
    "winmm.dll": {
        "midiInAddBuffer", "midiInClose", "midiInGetDevCapsA", "midiInGetNumDevs", "midiInOpen",
        "midiInPrepareHeader", "midiInReset", "midiInStart", "midiInStop", "midiOutClose",
        "midiOutGetDevCapsA", "midiOutGetNumDevs", "midiOutLongMsg", "midiOutOpen",
        "midiOutPrepareHeader", "midiOutReset", "midiOutShortMsg", "midiOutUnprepareHeader",
        "timeGetTime",
    },
}


def parse_imports(dump):
    """{lower-case DLL name: set of imported function names} from objdump -p."""
    imports = {}
    current = None
    for line in dump.splitlines():
        m = re.match(r"^\s*DLL Name:\s+(\S+)", line)
        if m:
            current = imports.setdefault(m.group(1).lower(), set())
            continue
        if current is None:
            continue
        # "<vma>\t <hint>  <name>" rows follow their DLL's name; an import by
        # ordinal has no name and is kept as "#<ordinal>".
        m = re.match(r"^\t[0-9a-fA-F]+\s+(\d+)\s+(\S+)?\s*$", line)
        if m:
            current.add(m.group(2) or "#" + m.group(1))
        elif re.match(r"^\S", line):
            current = None  # The next section of the dump.
    return imports


def import_failures(imports, allowed=None):
    """One failure text per import that is not on the list of allowed ones."""
    allowed = ALLOWED_IMPORTS if allowed is None else allowed
    failures = []
    for dll in sorted(imports):
        if dll not in allowed:
            failures.append("imports %s, which is not a system DLL of the list" % dll)
            continue
        for name in sorted(imports[dll] - allowed[dll]):
            failures.append("imports %s!%s, not on the list of functions Windows XP SP3 has" % (dll, name))
    return failures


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

    imports = parse_imports(dump)
    if not imports:
        failures.append("no import table found")
    failures.extend(import_failures(imports))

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
        args.dll, len(wanted), args.export_name,
        ", ".join("%s (%d)" % (dll, len(names)) for dll, names in sorted(imports.items()))))
    return 0


if __name__ == "__main__":
    sys.exit(main())
