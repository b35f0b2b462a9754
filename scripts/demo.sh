#!/usr/bin/env bash
# Main job: set up, build the host libraries and run the demo in a JVM.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh" host
# -Dzt.simulated: the demo first sets up the simulated machine through the
# test-only class zttest.Machine (tavren-tests.jar, libzttestmachine.so).
exec java -Djava.library.path="$root/build/host/lib" -Dcoefeng.data="$root/tests/coefeng/data" \
  -Dzt.simulated=1 -cp "$root/build/host/java/tavren.jar:$root/build/host/java/tavren-tests.jar" demo.ZtDemo
