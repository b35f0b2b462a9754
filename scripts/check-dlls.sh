#!/usr/bin/env bash
# Checks the DLLs of one windows build tree: check-dlls.sh <build dir> <Tessamir export name>
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="$1"
python3 "$root/scripts/check_dll.py" --dll "$dir/bin/Tessamir.dll" --export-name "$2" --count 27 \
  --java "$root/java/cmn/ztjava/midi/Tessamir/Tessamir.java"
python3 "$root/scripts/check_dll.py" --dll "$dir/bin/Kestrimo.dll" --export-name "Kestrimo.dll" --count 6 \
  --java "$root/java/modules/harlix/device/coefeng/Kestrimo.java"
