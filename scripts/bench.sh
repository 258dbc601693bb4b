#!/usr/bin/env bash
# Builds the DLL and the benchmark programs, then runs each inside the test
# rig (private Wine prefix, socat pair, Xvfb where needed) and prints results.
# Every benchmark runs, also after one has failed; the script fails at the
# end, naming each benchmark that found a figure out of bounds.
# To add one: a line in `benchmarks` below, NAME and the command that runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset win >/dev/null
cmake --build --preset win -j "${KRO_JOBS:-$(nproc)}"
export KRO_RIG_ROOT=$PWD/build/win/rig
# The soak's 1500 exchanges take minutes of fixed reply waits.
export KRO_RIG_TIMEOUT=${KRO_RIG_TIMEOUT:-900}
bin=$PWD/build/win/bin
# The native exchange's overhead, beside the Windows one.
cmake --preset native >/dev/null
cmake --build --preset native -j "${KRO_JOBS:-$(nproc)}" --target serial_bench_native

# NAME|COMMAND, one a line.
benchmarks=(
    "serial|tests/rig/wine-run.sh $bin/serial_bench.exe"
    "serial native|build/native/tests/native/serial_bench_native"
    "ps2|env KRO_NEEDS_X=1 tests/rig/wine-run.sh $bin/ps2_bench.exe"
    "fw|tests/rig/wine-run.sh $bin/fw_bench.exe"
    "kro|tests/rig/wine-run.sh $bin/kro_bench.exe"
    "soak|tests/rig/wine-run.sh $bin/soak_bench.exe"
    # The latency kro-spy adds to a frame in the line, against a minimal relay, timed from the Linux side.
    "spy latency|tests/rig/wine-run.sh tests/bench/spy_latency.sh $bin/kro-spy.exe $bin/min_relay.exe"
)

failed=()
for entry in "${benchmarks[@]}"; do
    name=${entry%%|*}
    echo "== $name"
    # shellcheck disable=SC2086  # the command is split into its words on purpose
    if ! ${entry#*|}; then failed+=("$name"); fi
done
if [ ${#failed[@]} -gt 0 ]; then
    printf 'bench.sh: out of bounds or failed: %s\n' "$(IFS=,; echo "${failed[*]}")" >&2
    exit 1
fi
echo "bench.sh: every benchmark within its bounds"
