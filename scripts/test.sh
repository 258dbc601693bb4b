#!/usr/bin/env bash
# Installs what the tests need, builds everything and runs every test: the
# native tests of the pure code under ASan/UBSan, a few seconds of each fuzz
# target from its seed corpus, then the whole suite of the DLL's tests under
# Wine for the 64-bit and for the 32-bit DLL at the same time (each program
# in its own rig of private prefix, socat pair and Xvfb). The configurations
# are the presets of CMakePresets.json; KRO_JOBS bounds the build's
# parallelism. Prints how long each phase took.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=${KRO_JOBS:-$(nproc)}
started=$SECONDS
phase_start=$SECONDS
timings=()
phase_done() {
    timings+=("$(printf '%-28s %4d s' "$1" $((SECONDS - phase_start)))")
    phase_start=$SECONDS
}

# The 64-bit build before the 32-bit one: the 32-bit build's SDK ZIP holds both widths.
for preset in native fuzz win64 win; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
done
phase_done "build"

for preset in native fuzz; do
    ctest --preset "$preset"
    phase_done "tests: $preset"
done

# Both widths' Wine suites side by side, each one's output shown once it ends.
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
declare -A suite
for preset in win64 win; do
    ctest --preset "$preset" >"$logs/$preset.log" 2>&1 &
    suite[$preset]=$!
done
failed=()
for preset in win64 win; do
    if ! wait "${suite[$preset]}"; then failed+=("$preset"); fi
    echo "=== ctest --preset $preset"
    cat "$logs/$preset.log"
done
phase_done "tests: win64 and win at once"

echo "=== time"
printf '%s\n' "${timings[@]}"
printf '%-28s %4d s\n' "total" $((SECONDS - started))
if [ ${#failed[@]} -gt 0 ]; then
    echo "failed: ${failed[*]}" >&2
    exit 1
fi
