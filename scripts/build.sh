#!/usr/bin/env bash
# Configures and builds one build tree: host, host-asan, host-clang (the host
# tree with clang), win-debug, win-release or win-driver (only the x64 kernel
# driver ztoc.sys).
# host-tsan builds only the threaded test executables, with ThreadSanitizer.
# host-fuzz builds only the fuzz targets, with clang and libFuzzer.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
kind="$1"
dir="$root/build/$kind"
# The kinds and their settings are the configure presets of
# CMakePresets.json; this script adds which targets a kind builds.
targets=()
case "$kind" in
  host|host-asan|host-clang|win-debug|win-release) ;;
  host-tsan)   targets=(--target mccore_tests platform_tests ztdevmgr_tests wdm_tests usbdriver_tests javamidi_unit_tests javamidi_hw_tests javamidi_tests javamidi_zthw_jvm_tests javamidi_zthw_child javamidi_modeller_jvm_tests javamidi_direct_midi_jvm_tests javamidi_stress_jvm_tests kestrimo_threads_tests) ;;
  win-driver)  targets=(--target ztoc_sys) ;;
  host-fuzz)   targets=(--target ztdevmgr_drvmsg_fuzz ztdevmgr_rawbytes_fuzz ztdevmgr_midiparser_fuzz javamidi_sysex_fuzz mccore_stringex_fuzz usbdriver_ioctl_fuzz coefeng_persist_fuzz) ;;
  *) echo "unknown build kind: $kind" >&2; exit 2 ;;
esac
(cd "$root" && cmake --preset "$kind" >/dev/null)
cmake --build "$dir" ${targets[@]+"${targets[@]}"}
