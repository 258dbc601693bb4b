#!/usr/bin/env bash
# Inside the rig (tests/rig/wine-run.sh): each host built by build_hosts.sh
# against kro-sim of the SDK, of the host's width, on the rig's pair. Each
# case runs one program, bounded in time, and checks its exit code and a
# line of its output; a failure shows the program's output and kro-sim's.
# Usage: run_hosts.sh ARCH...   (KRO_SDK_DIR, KRO_HOSTS_DIR, KRO_CONSOLE_HOST from build_hosts.sh)
set -uo pipefail
sdk=$KRO_SDK_DIR hosts=$KRO_HOSTS_DIR
log=$(mktemp -d)
failures=0 sim=""

start_sim() {
    wine "$sdk/$arch/bin/kro-sim.exe" --port "$KRO_SIM_PORT" --trace "$@" >"$log/sim.txt" 2>&1 &
    sim=$!
    for _ in $(seq 200); do grep -q serving "$log/sim.txt" && return 0; sleep 0.05; done
    echo "kro-sim did not start:"; cat "$log/sim.txt"; exit 1
}
stop_sim() { kill "$sim" 2>/dev/null; wait "$sim" 2>/dev/null; sim=""; }
trap 'stop_sim; rm -rf "$log"' EXIT

# expect CODE TEXT PROGRAM ARGS... [< input]: runs PROGRAM with its folder as
# the current one, standard input from $input (empty unless set).
expect() {
    local code=$1 text=$2 program=$3; shift 3
    local got
    (cd "$(dirname "$program")" && timeout 60 wine "$program" "$@" <"${input:-/dev/null}" >"$log/out.txt" 2>&1)
    got=$?
    tr -d '\r' <"$log/out.txt" >"$log/out-lf.txt"
    if [ "$got" = "$code" ] && grep -qF -- "$text" "$log/out-lf.txt"; then
        echo "ok   $arch ${program#"$hosts"/} $*"
    else
        echo "FAIL $arch ${program#"$hosts"/} $*: exit $got (expected $code), output without '$text':"
        cat "$log/out-lf.txt"; echo "--- kro-sim:"; tail -20 "$log/sim.txt"
        failures=$((failures + 1))
    fi
}

port=$KRO_HOST_PORT
for arch in "$@"; do
    h=$hosts/$arch
    start_sim
    for info in "$h/mingw-c/info.exe" "$h/pkg-config/info.exe" "$h/cmake-mingw/info.exe"; do
        expect 0 'firmware version: "' "$info" "$port"
    done
    expect 1 "cannot open $KRO_MISSING_PORT" "$h/mingw-c/info.exe" "$KRO_MISSING_PORT"
    expect 2 "usage: info PORT" "$h/mingw-c/info.exe"
    expect 0 'firmware version: ' "$h/cmake-msvc/msvc_host.exe"
    for report in "$h/mingw-cpp/report.exe" "$h/mingw-cpp/report-static-libs.exe" "$h/cmake-mingw/report.exe"; do
        expect 0 'key at the reader: "0A1B2C3D4E5F"' "$report" "$port"
    done
    expect 1 "report: OpenKROService failed (result 1)" "$h/mingw-cpp/report.exe" "$KRO_MISSING_PORT"

    for settings in "$h/mingw-c/settings.exe" "$h/cmake-mingw/settings.exe"; do
        expect 0 "status: 0x00" "$settings" "$port"
    done
    expect 0 "status: 0x41" "$h/mingw-c/settings.exe" "$port" status 0x41 post '\r\n' idcode 0x12,0x34
    expect 0 "idcode: 0x12,0x34" "$h/cmake-mingw/settings.exe" "$port"
    expect 0 'post: "\x0D\x0A" (0D 0A)' "$h/cmake-mingw/settings.exe" "$port"
    expect 2 "'0x100' is not a valid value" "$h/mingw-c/settings.exe" "$port" status 0x100
    expect 2 "'\q' is not a valid value" "$h/mingw-c/settings.exe" "$port" status 0x42 pre '\q'
    expect 0 "status: 0x41" "$h/mingw-c/settings.exe" "$port"  # the refused lines wrote nothing

    image=$h/cmake-mingw/sample-firmware.hex
    input=$log/no.txt; echo no >"$input"
    expect 1 "not updated: nothing was sent" "$h/mingw-c/fw-update.exe" "$port" "$image"
    input=$log/yes.txt; echo yes >"$input"
    expect 0 "firmware after the update:" "$h/mingw-c/fw-update.exe" "$port" "$image"
    unset input
    expect 0 "firmware after the update:" "$h/cmake-mingw/fw-update.exe" "$port" "$image" --yes
    expect 1 "cannot read the image" "$h/mingw-c/fw-update.exe" "$port" "$image.missing" --yes
    expect 2 "usage: fw-update PORT IMAGE" "$h/mingw-c/fw-update.exe" "$port"
    grep -q "image" "$log/sim.txt" || { echo "FAIL $arch: kro-sim received no image"; failures=$((failures + 1)); }
    stop_sim

    # kro-sim sends its key every second by itself: listen prints two and stops.
    start_sim --auto-id 1
    expect 0 'key: "0A1B2C3D4E5F' "$h/mingw-c/listen.exe" "$port" 2
    expect 0 "2 key(s)" "$h/cmake-mingw/listen.exe" "$port" 2
    # Without a count it listens until Ctrl-C, then closes the session and ends.
    expect 0 " key(s)" "$KRO_CONSOLE_HOST" 2500 "$h/mingw-c/listen.exe" "$port"
    grep -q '^key: "0A1B2C3D4E5F' "$log/out-lf.txt" || { echo "FAIL $arch listen until Ctrl-C printed no key"; failures=$((failures + 1)); }
    stop_sim
done
echo "$failures failed"
[ "$failures" = 0 ]
