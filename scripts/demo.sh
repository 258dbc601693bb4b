#!/usr/bin/env bash
# The demo: installs what it needs, builds everything, then runs kro against
# kro-sim (the virtual reader) on a socat pty pair in a private Wine prefix,
# and stops everything it started. KRO_BUILD_DIR picks the build directory
# (default build/win, the one scripts/test.sh uses).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
build=${KRO_BUILD_DIR:-build/win}
echo "== building into $build"
cmake --preset win -B "$build" >/dev/null
cmake --build "$build" -j "${KRO_JOBS:-$(nproc)}" >/dev/null

# The rig makes the private prefix and the pty pair (COM11 for kro, COM12
# for kro-sim) and removes them again on the way out.
KRO_RIG_ROOT=$PWD/$build/rig exec bash tests/rig/wine-run.sh scripts/demo-session.sh \
    "$PWD/$build/bin" "$PWD/tools/samples/sample-firmware.hex"
