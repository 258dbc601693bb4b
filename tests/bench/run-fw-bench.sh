#!/usr/bin/env bash
# Builds the DLL and the firmware-update benchmark if needed, then runs it
# inside the test rig: a 1 MB and a 50 MB image, time and peak memory.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${KRO_BENCH_BUILD:-build/fw}
[ -f "$build/build.ninja" ] || cmake --preset win -B "$build" >/dev/null
cmake --build "$build" --target fw_bench KROLib
KRO_RIG_ROOT=$PWD/$build/rig KRO_RIG_TIMEOUT=${KRO_RIG_TIMEOUT:-900} tests/rig/wine-run.sh "$build/bin/fw_bench.exe"
