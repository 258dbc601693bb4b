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
(cd build/win && ctest --output-on-failure -j "$jobs")
