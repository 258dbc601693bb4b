#!/usr/bin/env bash
# Installs what the tests need, builds everything and runs every test:
# the native wire-format tests under ASan/UBSan, then the DLL's tests under
# Wine (each in its own rig of private prefix, socat pair and Xvfb).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=Debug
cmake --build build/native -j "$jobs"
(cd build/native && ctest --output-on-failure -j "$jobs")

cmake -S . -B build/win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release
cmake --build build/win -j "$jobs"
# Wine programs measure waits of a few hundred ms: a few at a time keeps a
# small machine from stretching them.
wine_jobs=$(( jobs < 4 ? jobs : 4 ))
(cd build/win && ctest --output-on-failure -j "$wine_jobs")
