#!/usr/bin/env bash
# Compiler launcher of the ZT_FUZZ build: compiles the few sources clang
# cannot build yet with g++ (no instrumentation; they hold no reader of
# outside input) and everything else with the compiler given.
#   ztassert.cpp: sums label lengths in a constant expression clang refuses;
#   procaddr.cpp: two instantiations for functions differing only in
#                 noreturn get one mangled name under clang.
compiler="$1"
shift
for arg in "$@"; do
  case "$arg" in
    */mccore/source/win32/ztassert.cpp | */platform/win32/kernel32/procaddr.cpp)
      args=()
      for a in "$@"; do
        case "$a" in -fsanitize=* | -fno-sanitize-recover=*) ;; *) args+=("$a") ;; esac
      done
      exec g++ "${args[@]}"
      ;;
  esac
done
if command -v ccache >/dev/null && [ -n "${CCACHE_DIR:-}" ]; then
  exec ccache "$compiler" "$@"
fi
exec "$compiler" "$@"
