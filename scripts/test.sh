#!/usr/bin/env bash
# Every test: set up, build the host tree with sanitizers and run its tests,
# cross-build the Windows DLLs and check what they export and import, and
# run the Windows binaries under Wine.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"

# Every test of this run works in a simulated machine of its own (named
# objects, registry, files), so a second run on this machine, or the demo,
# never meets it; the resource locks of the test tree serialise the cases
# within the run. Removed when the run ends, however it ends.
machine_dir="$(mktemp -d "${TMPDIR:-/tmp}/zt-machine-run-XXXXXX")"
trap 'rm -rf "$machine_dir"' EXIT
export ZT_MACHINE_DIR="$machine_dir"

"$root/scripts/build.sh" host-asan
ctest --test-dir "$root/build/host-asan" --output-on-failure -j"$(nproc)"
# The same host tree built with clang, to keep it building there (its tests
# are those above, not run again).
"$root/scripts/build.sh" host-clang

# The threaded tests again under ThreadSanitizer: the core library, the
# user-mode platform (threads, waits, locks, semaphores, MIDI callbacks),
# the device manager and the MIDI bridge.
"$root/scripts/build.sh" host-tsan
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
"$root/build/host-tsan/bin/mccore_tests"
"$root/build/host-tsan/bin/platform_tests"
# The device manager's thread layer, locks, descriptions and callbacks.
"$root/build/host-tsan/bin/ztdevmgr_tests"
# The kernel stand-in (DPC, timer and worker threads) and the ztoc driver on it.
"$root/build/host-tsan/bin/wdm_tests"
"$root/build/host-tsan/bin/usbdriver_tests"
# The MIDI bridge: its ports, device I/O and engine on the winmm stand-in's
# callback and wire threads, and its direct USB ports on the ztoc driver.
"$root/build/host-tsan/bin/javamidi_unit_tests"
"$root/build/host-tsan/bin/javamidi_hw_tests"
# The bridge's natives through a JVM embedded in the instrumented test
# process (the second suite also starts an instrumented child process).
# libjvm is not instrumented; what running it under ThreadSanitizer takes:
# - Signals: the JVM faults on purpose (at start-up it reads address 0 once
#   while probing the processor; later safepoint polls and implicit null
#   checks in compiled code), so its handlers, not the sanitizer's crash
#   reporter, must take SIGSEGV and SIGBUS: handle_segv=0, handle_sigbus=0.
# - Memory layout: nothing to do. With compressed pointers the Java heap,
#   class space and class-data archive sit below 32 GiB, inside the
#   sanitizer's low application range (its shadow starts at 512 GiB), and
#   the JVM's other mappings go where mmap puts them.
# - Threads: the JVM's are plain pthreads, which the sanitizer follows.
# - One suppression, for libjvm's own uninstrumented code only: its threads
#   order their memory with atomics the sanitizer cannot see, so the
#   interceptors it calls (memset, memcpy, its pthread mutexes) would be
#   reported against each other (tests/support/tsan-jvm.supp says why).
jvm_tsan="$TSAN_OPTIONS handle_segv=0 handle_sigbus=0 suppressions=$root/tests/support/tsan-jvm.supp"
TSAN_OPTIONS="$jvm_tsan" "$root/build/host-tsan/bin/javamidi_tests"
TSAN_OPTIONS="$jvm_tsan" "$root/build/host-tsan/bin/javamidi_zthw_jvm_tests"
TSAN_OPTIONS="$jvm_tsan" "$root/build/host-tsan/bin/javamidi_modeller_jvm_tests"
# Direct MIDI of each controller family, and the hot-plug storm.
TSAN_OPTIONS="$jvm_tsan" "$root/build/host-tsan/bin/javamidi_direct_midi_jvm_tests"
# Random natives racing restarts, and the interface's hot-plug storm.
TSAN_OPTIONS="$jvm_tsan" "$root/build/host-tsan/bin/javamidi_stress_jvm_tests" \
  --gtest_filter='TessamirStress.RandomNatives*:ZtHWHotPlugStorm.*'
# The Kestrimo natives on several threads (a fake JNI environment, no JVM).
"$root/build/host-tsan/bin/kestrimo_threads_tests"

"$root/scripts/build.sh" win-debug
"$root/scripts/build.sh" win-release
"$root/scripts/build.sh" win-driver
python3 "$root/scripts/check_driver.py" "$root/build/win-driver/bin/ztoc.sys"
python3 "$root/tests/usbdriver/check_driver_test.py" "$root/scripts/check_driver.py" "$root/build/win-driver/bin/ztoc.sys"
"$root/scripts/check-dlls.sh" "$root/build/win-debug" "Tessamir.jnilib_db.win"
"$root/scripts/check-dlls.sh" "$root/build/win-release" "Tessamir.jnilib.win"
# The Windows binaries run under Wine (scripts/wine-check.sh says what).
"$root/scripts/wine-check.sh"
echo "All tests passed."
