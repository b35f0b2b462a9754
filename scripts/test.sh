#!/usr/bin/env bash
# Every test: set up, build the host tree with sanitizers and run its tests,
# cross-build the Windows DLLs and check what they export and import.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"

"$root/scripts/build.sh" host-asan
ctest --test-dir "$root/build/host-asan" --output-on-failure -j"$(nproc)"

"$root/scripts/build.sh" win-debug
"$root/scripts/build.sh" win-release
"$root/scripts/check-dlls.sh" "$root/build/win-debug" "Tessamir.jnilib_db.win"
"$root/scripts/check-dlls.sh" "$root/build/win-release" "Tessamir.jnilib.win"
echo "All tests passed."
