#!/usr/bin/env bash
# Runs inside the test rig (tests/rig/wine-run.sh): the latency kro-spy adds
# to a 7-byte frame in each of its output modes, against a minimal relay
# (min_relay.exe) in the same place, measured in the same run. Each relay
# in turn sits between COM12 (the other end of the host's pair) and COM15
# (the reader's pair); frames are timed from the Linux side, from the
# host's pty to the reader's and back. The modes: --quiet; the decoded
# lines on the console of a real terminal (a tmux pane); all three files at
# once. The modes take turns with the floor, in blocks, so that a change in
# the machine's load meets them all alike.
# Bounds, per direction: the spy's median at most 0.3 ms and its p95 at
# most 1 ms above the floor's.
# Usage: spy_latency.sh KRO-SPY.EXE MIN_RELAY.EXE
set -euo pipefail
[ -n "${KRO_TRACE_SCRIPT:-}" ] && set -x
spy=$1 floor=$2
here=$(dirname "$0")
run=$(dirname "$KRO_HOST_TTY")
out=$run/latency
mkdir -p "$out"
rounds=${KRO_SPY_ROUNDS:-100}
blocks=${KRO_SPY_BLOCKS:-3}
sock=$run/tmux.sock
pid=""
stop() {
    if [ -n "$pid" ]; then kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true; fi
    pid=""
    tmux -S "$sock" kill-server 2>/dev/null || true
}
trap stop EXIT

# wait_for FILE TEXT: until FILE holds TEXT (10 s at most).
wait_for() {
    for _ in $(seq 200); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.05; done
    echo "spy_latency: '$2' did not show in $1" >&2; cat "$1" >&2; return 1
}

# start MODE: the relay of MODE between the two pairs, ready to pass bytes.
start() {
    local log=$out/$1.log
    local spy_args=(--host "$KRO_SIM_PORT" --reader "$KRO_SPY_READER_PORT")
    case $1 in
        floor) wine "$floor" "$KRO_SIM_PORT" "$KRO_SPY_READER_PORT" >"$log" 2>&1 & pid=$!; wait_for "$log" relaying ;;
        quiet) wine "$spy" "${spy_args[@]}" --quiet >"$log" 2>&1 & pid=$!; wait_for "$log" "watching the line" ;;
        files) wine "$spy" "${spy_args[@]}" --quiet --trace "Z:$out/t.txt" --jsonl "Z:$out/e.jsonl" --pcap "Z:$out/c.pcapng" >"$log" 2>&1 &
               pid=$!; wait_for "$log" "watching the line" ;;
        console)
            tmux -S "$sock" new-session -d -x 160 -y 40 "wine '$spy' ${spy_args[*]} 2>'$log'"
            for _ in $(seq 200); do tmux -S "$sock" capture-pane -p | grep -q "watching the line" && return 0; sleep 0.05; done
            echo "spy_latency: kro-spy did not start in the tmux pane" >&2; tmux -S "$sock" capture-pane -p >&2; cat "$log" >&2; return 1 ;;
    esac
}

modes=(floor quiet console files)
for block in $(seq "$blocks"); do
    for mode in "${modes[@]}"; do
        start "$mode"
        python3 "$here/spy_latency.py" "$run/host" "$run/spysim" "$rounds" >>"$out/$mode.to-reader"
        python3 "$here/spy_latency.py" "$run/spysim" "$run/host" "$rounds" >>"$out/$mode.to-host"
        stop
    done
done
if ! grep -q "status get" "$out/t.txt"; then
    echo "spy_latency: the files mode decoded nothing" >&2; exit 1
fi
python3 - "$out" "${modes[@]}" <<'PY'
import os, statistics, sys
out, modes = sys.argv[1], sys.argv[2:]
def p95(values):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(0.95 * (len(values) - 1))))]
def times(mode, direction):
    with open(os.path.join(out, "%s.%s" % (mode, direction))) as lines:
        return [float(x) for x in lines.read().split()]
failed = []
for direction in ("to-reader", "to-host"):
    floor = times("floor", direction)
    floor_median, floor_p95 = statistics.median(floor), p95(floor)
    print("%-9s floor (minimal relay): median %.3f ms, p95 %.3f ms (%d frames)"
          % (direction, floor_median, floor_p95, len(floor)))
    for mode in modes[1:]:
        t = times(mode, direction)
        median_added, p95_added = statistics.median(t) - floor_median, p95(t) - floor_p95
        ok = median_added <= 0.3 and p95_added <= 1.0
        print("%-9s kro-spy %-7s: median %.3f ms, p95 %.3f ms; above the floor: median %+.3f ms, p95 %+.3f ms  %s"
              % (direction, mode, statistics.median(t), p95(t), median_added, p95_added, "ok" if ok else "OUT OF BOUNDS"))
        if not ok:
            failed.append("%s %s" % (mode, direction))
if failed:
    sys.exit("kro-spy adds more than 0.3 ms (median) or 1 ms (p95) above the minimal relay: " + ", ".join(failed))
PY
