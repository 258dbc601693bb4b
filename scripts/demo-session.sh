#!/usr/bin/env bash
# The demo's session, run inside the rig (tests/rig/wine-run.sh), which gives
# KRO_HOST_PORT and KRO_SIM_PORT: kro-sim serves the reader's side, kro runs
# one command after another against it.
# Usage: demo-session.sh BIN_DIR SAMPLE_IMAGE
set -euo pipefail
bin=$1
image=$2

work=$(mktemp -d)
sim_log=$work/kro-sim.log
typed=$work/typed  # kro-sim's standard input: each line is a key ID presented
mkfifo "$typed"
sim=""
stop() {
    exec 3>&- 2>/dev/null || true
    if [ -n "$sim" ]; then kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap stop EXIT

wine "$bin/kro-sim.exe" --port "$KRO_SIM_PORT" --trace <"$typed" >"$sim_log" 2>&1 &
sim=$!
exec 3>"$typed"
for _ in $(seq 100); do grep -q serving "$sim_log" && break; sleep 0.1; done
grep -q serving "$sim_log" || { echo "demo: kro-sim did not start" >&2; cat "$sim_log" >&2; exit 1; }

step() { printf '\n== %s\n' "$1"; }
kro() {
    printf '$ kro --port %s %s\n' "$KRO_HOST_PORT" "$*"
    wine "$bin/kro.exe" --port "$KRO_HOST_PORT" "$@"
}

echo "kro-sim serves the reader's side on $KRO_SIM_PORT; kro talks to it on $KRO_HOST_PORT."
step "find the reader: every COM port that opens, asked at 115200 baud"
printf '$ kro find --baud 115200\n'
wine "$bin/kro.exe" find --baud 115200
step "the reader's versions"
kro info
step "its settings as a profile"
kro config dump
step "the status byte, set and read back"
kro status set 0x41
kro status get
step "the ID code, set and checked"
kro idcode set 0x12 0x34
kro idcode check 0x12 0x34
step "a key ID, asked for"
kro read-id
step "the PostAmble string, set and read back"
kro affix set post '\r\n'
kro affix get post
step "a key ID the reader sends by itself (typed into kro-sim), collected by listen"
(sleep 1; echo 'CAFE0042' >&3) &
kro listen --count 1 --timeout 10
wait $!
step "a firmware update with the sample image ($(wc -l <"$image") lines)"
kro fw-update "Z:$image"
kro --json info

step "what kro-sim printed (--trace: every frame, decoded, with its answer)"
sleep 0.3
cat "$sim_log"
printf '\n== done: every step succeeded\n'
