#!/usr/bin/env bash
# Runs inside the test rig (tests/rig/wine-run.sh): the latency kro-spy adds
# to a frame, timed from the Linux side. The same 7-byte frame goes from the
# host's pty to the reader's directly (COM11 to COM12, one pair), then
# through kro-spy (COM11 to COM12, the spy, COM15 to COM16). Prints the
# median and p95 of what the spy adds to a frame (its time through the spy
# less the direct median); fails when the median reaches 1 ms.
# Usage: spy_latency.sh KRO-SPY.EXE
set -euo pipefail
spy=$1
here=$(dirname "$0")
run=$(dirname "$KRO_HOST_TTY")
rounds=200
direct=$(python3 "$here/spy_latency.py" "$run/host" "$run/sim" "$rounds")
log=$run/spy.log
wine "$spy" --host "$KRO_SIM_PORT" --reader "$KRO_SPY_READER_PORT" >"$log" 2>&1 &
spy_pid=$!
trap 'kill $spy_pid 2>/dev/null; wait $spy_pid 2>/dev/null' EXIT
for _ in $(seq 300); do grep -q "watching the line" "$log" && break; sleep 0.05; done
grep -q "watching the line" "$log" || { echo "kro-spy did not start" >&2; cat "$log" >&2; exit 1; }
through=$(python3 "$here/spy_latency.py" "$run/host" "$run/spysim" "$rounds")
python3 - "$direct" "$through" <<'PY'
import statistics, sys
direct = sorted(float(x) for x in sys.argv[1].split())
through = sorted(float(x) for x in sys.argv[2].split())
# What the spy adds to each frame: its time through the spy less the direct path's median.
added = [t - statistics.median(direct) for t in through]
def p95(values):
    return values[min(len(values) - 1, int(round(0.95 * (len(values) - 1))))]
print("kro-spy added latency (%d frames of 7 bytes): median %.3f ms, p95 %.3f ms "
      "(direct: median %.3f, p95 %.3f; through the spy: median %.3f, p95 %.3f)"
      % (len(through), statistics.median(added), p95(added), statistics.median(direct), p95(direct),
         statistics.median(through), p95(through)))
sys.exit(0 if statistics.median(added) < 1.0 else "kro-spy adds 1 ms or more to a frame (median)")
PY
