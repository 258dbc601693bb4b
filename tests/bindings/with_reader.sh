#!/usr/bin/env bash
# Runs a binding's test program with the reader model served on a pty pair
# (the pty_reader program): the pair's terminal end in KRO_READER_PORT.
# Usage: with_reader.sh PTY_READER COMMAND [ARGS...]; exits with COMMAND's code.
set -uo pipefail
reader=$1; shift
coproc READER { "$reader"; }
if ! read -r port <&"${READER[0]}"; then
    echo "with_reader: the reader gave no pty" >&2
    exit 1
fi
KRO_READER_PORT=$port timeout 120 "$@"
code=$?
eval "exec ${READER[1]}>&-"
wait "$READER_PID" 2>/dev/null
exit $code
