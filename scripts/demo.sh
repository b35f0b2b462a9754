#!/usr/bin/env bash
# Main job: set up, build the host libraries and run the demo in a JVM.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh" host
exec java -Djava.library.path="$root/build/host/lib" -Dcoefeng.data="$root/tests/coefeng/data" -cp "$root/build/host/java/tavren.jar" demo.ZtDemo
