#!/usr/bin/env bash
# Builds the fuzz targets (the fuzz preset: clang, libFuzzer, ASan, UBSan) and
# runs each for SECONDS (default 60), one after another. Each starts from its
# checked-in seeds (tests/fuzz/corpus/NAME, only read) and what earlier runs
# found (build/fuzz/found/NAME). An input that breaks a target is kept in
# build/fuzz/crashes/ and fails the script.
# Usage: fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

bash scripts/install-deps.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${KRO_JOBS:-$(nproc)}"

crashes=$PWD/build/fuzz/crashes
mkdir -p "$crashes"
failed=()
for seeds in tests/fuzz/corpus/*/; do
    name=$(basename "$seeds")
    found=build/fuzz/found/$name
    mkdir -p "$found"
    echo "== $name: $seconds s"
    if ! "build/fuzz/tests/fuzz/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
            -artifact_prefix="$crashes/$name-" -print_final_stats=1 "$found" "$seeds"; then
        failed+=("$name")
    fi
done
if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz: inputs that break ${failed[*]} are in $crashes" >&2
    exit 1
fi
echo "fuzz: every target ran $seconds s without a fault"
