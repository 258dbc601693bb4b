#!/usr/bin/env bash
# Builds the DLL and the firmware-update benchmark if needed, then runs it
# inside the test rig: a 1 MB and a 50 MB image, time and peak memory.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${KRO_BENCH_BUILD:-build/fw}
if [ ! -f "$build/build.ninja" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target fw_bench KROLib
KRO_RIG_ROOT=$PWD/$build/rig KRO_RIG_TIMEOUT=${KRO_RIG_TIMEOUT:-900} tests/rig/wine-run.sh "$build/bin/fw_bench.exe"
