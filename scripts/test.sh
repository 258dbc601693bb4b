#!/usr/bin/env bash
# Installs what the tests need, builds everything and runs every test: the
# native tests of the pure code under ASan/UBSan, a few seconds of each fuzz
# target from its seed corpus, then the whole suite of the DLL's tests under
# Wine for the 64-bit and for the 32-bit DLL (each program in its own rig of
# private prefix, socat pair and Xvfb). The configurations are the presets
# of CMakePresets.json; KRO_JOBS bounds the build's parallelism.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=${KRO_JOBS:-$(nproc)}
# The 64-bit build before the 32-bit one: the 32-bit build's SDK ZIP holds both widths.
for preset in native fuzz win64 win; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    ctest --preset "$preset"
done
