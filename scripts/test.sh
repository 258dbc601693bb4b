#!/usr/bin/env bash
# The test command: installs what the tests need, then runs the "test"
# workflow preset, which builds every configuration of CMakePresets.json
# (native, fuzz, win64, win, tsan) and runs their suites side by side: the
# native tests under ASan/UBSan, the tools' threads under TSan, a few
# seconds of each fuzz target from its seed corpus, and the DLL's tests
# under Wine in both widths (each program in its own rig of private prefix,
# socat pair and Xvfb). KRO_JOBS bounds each build's parallelism. The build
# prints each configuration's time, CTest each suite's.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

started=$SECONDS
status=0
cmake --workflow --preset test || status=$?
printf 'test command: %d s\n' $((SECONDS - started))
exit $status
