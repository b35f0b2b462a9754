#!/usr/bin/env bash
# Configures and builds one build tree: host, host-asan, win-debug, win-release
# or win-driver (only the x64 kernel driver ztoc.sys).
# host-tsan builds only the threaded test executables, with ThreadSanitizer.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
kind="$1"
dir="$root/build/$kind"
targets=()
case "$kind" in
  host)        args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DZT_BUILD_TESTS=OFF) ;;
  host-asan)   args=(-DCMAKE_BUILD_TYPE=Debug -DZT_SANITIZE=ON) ;;
  host-tsan)   args=(-DCMAKE_BUILD_TYPE=Debug -DZT_TSAN=ON -DZT_BUILD_BENCH=OFF); targets=(--target mccore_tests platform_tests ztdevmgr_tests wdm_tests usbdriver_tests javamidi_unit_tests javamidi_hw_tests javamidi_tests javamidi_zthw_jvm_tests javamidi_zthw_child kestrimo_threads_tests) ;;
  win-debug)   args=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-i686.cmake") ;;
  win-release) args=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-i686.cmake") ;;
  win-driver)  args=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-x86_64.cmake"); targets=(--target ztoc_sys) ;;
  *) echo "unknown build kind: $kind" >&2; exit 2 ;;
esac
cmake -S "$root" -B "$dir" -G Ninja "${args[@]}" >/dev/null
cmake --build "$dir" ${targets[@]+"${targets[@]}"}
