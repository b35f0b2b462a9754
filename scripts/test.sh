#!/usr/bin/env bash
# Every test: set up, build the host tree with sanitizers and run its tests,
# cross-build the Windows DLLs and check what they export and import.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"

"$root/scripts/build.sh" host-asan
ctest --test-dir "$root/build/host-asan" --output-on-failure -j"$(nproc)"

# The threaded tests again under ThreadSanitizer: the core library, the
# user-mode platform (threads, waits, locks, semaphores, MIDI callbacks) and
# the device manager.
"$root/scripts/build.sh" host-tsan
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
"$root/build/host-tsan/bin/mccore_tests"
"$root/build/host-tsan/bin/platform_tests"
# The device manager's thread layer, locks, descriptions and callbacks.
"$root/build/host-tsan/bin/ztdevmgr_tests"
# The Kestrimo natives on several threads (a fake JNI environment, no JVM).
"$root/build/host-tsan/bin/kestrimo_threads_tests"

"$root/scripts/build.sh" win-debug
"$root/scripts/build.sh" win-release
"$root/scripts/build.sh" win-driver
python3 "$root/scripts/check_driver.py" "$root/build/win-driver/bin/ztoc.sys"
"$root/scripts/check-dlls.sh" "$root/build/win-debug" "Tessamir.jnilib_db.win"
"$root/scripts/check-dlls.sh" "$root/build/win-release" "Tessamir.jnilib.win"
echo "All tests passed."
