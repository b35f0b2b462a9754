#!/usr/bin/env bash
# Configures and builds one build tree: host, host-asan, win-debug or win-release.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
kind="$1"
dir="$root/build/$kind"
case "$kind" in
  host)        args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  host-asan)   args=(-DCMAKE_BUILD_TYPE=Debug -DZT_SANITIZE=ON) ;;
  win-debug)   args=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-i686.cmake") ;;
  win-release) args=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-i686.cmake") ;;
  *) echo "unknown build kind: $kind" >&2; exit 2 ;;
esac
cmake -S "$root" -B "$dir" -G Ninja "${args[@]}" >/dev/null
cmake --build "$dir"
