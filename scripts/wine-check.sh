#!/usr/bin/env bash
# Runs the Windows binaries under Wine, a second Windows beside the host
# stand-in, and fails on any difference from what they must do:
#  - Kestrimo.dll against all golden images, at its preferred base and
#    relocated, twice with nativeClearAllDefs between (tests/wine);
#  - Tessamir.dll start-up, lists, an engine, shut-down and unload, twice;
#  - the portable GoogleTest suites built for Windows (tests/wine);
#  - ztoc.sys started and stopped as a demand-start kernel service, every
#    pool block it allocated freed by its unload.
# The i686 programs (the shipped DLLs, debug and release) need a kernel
# that runs 32-bit x86 code; where it does not, they are reported as not
# run and x64 builds of the same sources run instead: a debug tree of its
# own, build/win64-debug (debug, as the host tests, so that assertion
# reports are made). Expects the Windows trees built (scripts/build.sh
# win-debug, win-release, win-driver).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
started=$(date +%s)

wine64="$(command -v wine64 || true)"
[ -x /usr/lib/wine/wine64 ] && wine64=/usr/lib/wine/wine64
if [ -z "$wine64" ]; then
  echo "wine-check: wine64 is not installed (scripts/setup.sh installs it)" >&2
  exit 1
fi
wine32=""
if [ -x /usr/lib/wine/wine ] && /usr/lib/wine/wine --version >/dev/null 2>&1; then
  wine32=/usr/lib/wine/wine
fi

# The x64 test programs and the x64 builds of the DLLs.
x64="$root/build/win64-debug"
cmake -S "$root" -B "$x64" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-x86_64.cmake" >/dev/null
cmake --build "$x64" --target Kestrimo Tessamir kestrimo_loader tessamir_loader wine_gtest_suites

# A throw-away prefix: no Mono or Gecko installers, no debugger started on
# a crash (the program ends at once instead of waiting in it), no debug
# channels, the null graphics driver (windows are created headless). Its
# wineserver is ended, and the prefix removed, however the run ends.
mkdir -p "$root/build"
prefix="$(mktemp -d "$root/build/wine-prefix.XXXXXX")"
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d" WINEARCH=win64
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  rm -rf "$prefix"
}
trap cleanup EXIT
"$wine64" wineboot -i >/dev/null 2>&1
"$wine64" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
# The desktop process wineboot left running started with the default
# driver: a new server starts it again with the null one.
wineserver -k >/dev/null 2>&1 || true
wineserver -w
echo "wine-check: prefix ready after $(( $(date +%s) - started )) s ($("$wine64" --version))"

failures=0
# run NAME COMMAND...: one program; its output shown, its exit code counted.
# (Wine's sound driver finds no card here and says so: those lines are
# left out.)
run() {
  local name="$1" rc=0; shift
  echo "--- $name"
  "$@" >"$prefix/run.log" 2>&1 || rc=$?
  grep -v '^ALSA lib' "$prefix/run.log" || true
  if [ "$rc" -ne 0 ]; then
    echo "FAILED: $name (exit $rc)"
    failures=$((failures + 1))
  fi
}

for kind in win-debug win-release; do
  dir="$root/build/$kind/bin"
  if [ -n "$wine32" ]; then
    run "i686 $kind Kestrimo.dll" "$wine32" "$dir/kestrimo_loader.exe" "$dir/Kestrimo.dll"
    run "i686 $kind Tessamir.dll" "$wine32" "$dir/tessamir_loader.exe" "$dir/Tessamir.dll"
  else
    echo "--- i686 $kind: not run: this machine's kernel runs no 32-bit x86 code"
  fi
done
run "x64 Kestrimo.dll" "$wine64" "$x64/bin/kestrimo_loader.exe" "$x64/bin/Kestrimo.dll"
run "x64 Tessamir.dll" "$wine64" "$x64/bin/tessamir_loader.exe" "$x64/bin/Tessamir.dll"
while read -r suite args; do
  [ -n "$suite" ] || continue
  # shellcheck disable=SC2086  # the suite's arguments, as tests/wine lists them
  run "x64 $suite" "$wine64" "$x64/bin/$suite.exe" --gtest_brief=1 $args
done < "$x64/tests/wine/gtest_suites.txt"

# ztoc.sys as a demand-start kernel service. The trace: Wine's kernel
# reports the driver's entry and unload on its relay channel, and the relay
# of the two pool functions shows every block the driver (tag 'Wdm ')
# allocated and freed. The channel must be on when the service manager
# starts, so the prefix's server is restarted with it.
echo "--- x64 ztoc.sys as a kernel service"
drivers="$prefix/drive_c/windows/system32/drivers"
cp "$root/build/win-driver/bin/ztoc.sys" "$drivers/ztoc.sys"
"$wine64" reg add 'HKCU\Software\Wine\Debug' /v RelayInclude \
  /d 'ntoskrnl.exe.ExAllocatePoolWithTag;ntoskrnl.exe.ExFreePoolWithTag' /f >/dev/null 2>&1
"$wine64" sc create ztoc type= kernel start= demand binPath= 'C:\windows\system32\drivers\ztoc.sys' >/dev/null
wineserver -k >/dev/null 2>&1 || true
wineserver -w
trace="$prefix/ztoc-trace.log"
service_ok=1
WINEDEBUG=-all,+relay "$wine64" sc start ztoc >"$prefix/sc-start.txt" 2>"$trace" || service_ok=0
grep -q 'RUNNING' "$prefix/sc-start.txt" || service_ok=0
"$wine64" sc stop ztoc >"$prefix/sc-stop.txt" 2>/dev/null || service_ok=0
grep -q 'STOPPED' "$prefix/sc-stop.txt" || service_ok=0
"$wine64" sc delete ztoc >/dev/null 2>&1 || service_ok=0
wineserver -k >/dev/null 2>&1 || true
wineserver -w
if [ "$service_ok" -ne 1 ]; then
  cat "$prefix/sc-start.txt" "$prefix/sc-stop.txt"
  echo "FAILED: sc create/start/stop/delete of ztoc"
  failures=$((failures + 1))
fi
if ! python3 - "$trace" <<'EOF'
import re, sys
lines = open(sys.argv[1], errors="replace").read().splitlines()
tag = "57646d20"  # 'Wdm '
entry = [l for l in lines if "driver init" in l and "Services\\\\ztoc" in l]
unload = [l for l in lines if "driver unload" in l]
# Per thread: the pending allocation call with the driver's tag.
pending, live, allocated, freed = {}, set(), 0, 0
for l in lines:
    m = re.match(r"([0-9a-f]{4}):Call ntoskrnl\.exe\.ExAllocatePoolWithTag\([0-9a-f]+,[0-9a-f]+,([0-9a-f]+)\)", l)
    if m:
        pending[m.group(1)] = m.group(2) == tag
        continue
    m = re.match(r"([0-9a-f]{4}):Ret  ntoskrnl\.exe\.ExAllocatePoolWithTag\(\) retval=([0-9a-f]+)", l)
    if m and pending.pop(m.group(1), False):
        live.add(int(m.group(2), 16))
        allocated += 1
        continue
    m = re.match(r"[0-9a-f]{4}:Call ntoskrnl\.exe\.ExFreePoolWithTag\(([0-9a-f]+),([0-9a-f]+)\)", l)
    if m and m.group(2) == tag:
        block = int(m.group(1), 16)
        if block not in live:
            print("ztoc: freed a block it did not allocate: %x" % block)
            sys.exit(1)
        live.discard(block)
        freed += 1
ok = True
def check(cond, what):
    global ok
    print(("ztoc: " if cond else "FAIL: ztoc: ") + what)
    ok = ok and cond
check(any(l.rstrip().endswith("retval=00000000") and "Ret  driver init" in l for l in entry),
      "DriverEntry ran in Wine's kernel and returned STATUS_SUCCESS")
check(any("Call driver unload" in l for l in unload) and any("Ret  driver unload" in l for l in unload),
      "DriverUnload ran at sc stop")
check(allocated > 0 and not live,
      "unload freed every pool block the driver allocated (%d allocated, %d freed)" % (allocated, freed))
sys.exit(0 if ok else 1)
EOF
then
  echo "FAILED: ztoc.sys kernel service trace"
  failures=$((failures + 1))
fi

echo "wine-check: $(( $(date +%s) - started )) s"
if [ "$failures" -ne 0 ]; then
  echo "wine-check: $failures failed" >&2
  exit 1
fi
echo "wine-check: all passed"
