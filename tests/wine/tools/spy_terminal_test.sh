#!/usr/bin/env bash
# Runs inside the test rig (tests/rig/wine-run.sh): kro-spy as a user runs
# it, from a shell, between kro on COM11 and kro-sim on COM16 (see
# spy_terminal_test.py). Exit 77 when a case cannot run here (no tmpfs).
# Usage: spy_terminal_test.sh BIN_DIR [CASE...]
exec python3 "$(dirname "$0")/spy_terminal_test.py" "$@"
