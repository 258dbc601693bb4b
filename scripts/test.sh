#!/usr/bin/env bash
# Installs what the tests need, builds everything and runs every test: the
# native tests of the pure code under ASan/UBSan, a few seconds of each fuzz
# target from its seed corpus, then the DLL's tests under Wine (each in its
# own rig of private prefix, socat pair and Xvfb). The configurations are
# the presets of CMakePresets.json; KRO_JOBS bounds the build's parallelism.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=${KRO_JOBS:-$(nproc)}
for preset in native fuzz win; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    ctest --preset "$preset"
done
