#!/usr/bin/env bash
# Builds the DLL and the benchmark programs, then runs each inside the test
# rig (private Wine prefix, socat pair, Xvfb where needed) and prints results.
# A benchmark that finds a figure out of bounds fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset win >/dev/null
cmake --build --preset win -j "${KRO_JOBS:-$(nproc)}"
export KRO_RIG_ROOT=$PWD/build/win/rig
# The soak's 1500 exchanges take minutes of fixed reply waits.
export KRO_RIG_TIMEOUT=${KRO_RIG_TIMEOUT:-900}
for bench in build/win/bin/*_bench.exe; do
    case $(basename "$bench") in
        ps2_bench.exe) KRO_NEEDS_X=1 tests/rig/wine-run.sh "$bench" ;;
        *) tests/rig/wine-run.sh "$bench" ;;
    esac
done
# The native exchange's overhead, beside the Windows one above.
cmake --preset native >/dev/null
cmake --build --preset native -j "${KRO_JOBS:-$(nproc)}" --target serial_bench_native
build/native/tests/native/serial_bench_native
# The latency kro-spy adds to a frame in the line, timed from the Linux side.
tests/rig/wine-run.sh tests/bench/spy_latency.sh "$PWD/build/win/bin/kro-spy.exe"
