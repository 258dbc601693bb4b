#!/usr/bin/env bash
# Runs one cross-built test program under Wine inside its own rig:
#   - a private copy of a template WINEPREFIX (the template is made once;
#     its system folders shared as hard links),
#   - with KRO_RIG_OWN_FOLDER=1, a private folder for the program (below),
#   - a socat pseudo-terminal pair mapped to COM11 (the library's side) and
#     COM12 (the reader simulator's side), COM13 linked to /dev/null
#     (opens, but its line settings cannot be read); COM14 is never mapped,
#     COM17 is linked to a file that even root cannot open for writing (a
#     read-only sysfs entry), so it is refused with access denied as a port
#     that another program holds is on Windows,
#   - a second pair for a program in the line between the two (kro-spy):
#     COM15 (its reader side) and COM16 (the reader simulator's side),
#   - with KRO_NEEDS_X=1, an Xvfb server on a free display.
# Everything it starts is stopped on the way out, and the run is bounded
# (KRO_RIG_TIMEOUT seconds, 240 unless set).
# Usage: wine-run.sh PROGRAM.exe|SCRIPT.sh [ARGS...]
set -uo pipefail

program=$1; shift
root=${KRO_RIG_ROOT:-${TMPDIR:-/tmp}/kro-rig}
limit=${KRO_RIG_TIMEOUT:-240}
mkdir -p "$root"

export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml="

# A program that crashes gets no crash dialog: under Xvfb nobody would
# close it, and the debugger behind it holds the program's inherited
# handles (a test's pipes to it) open for as long as it waits. The
# debugger prints its backtrace on the program's standard error instead.
template=$root/template-prefix
ready=$template/.ready-no-crash-dialog
(
    flock 9
    if [ ! -f "$ready" ]; then
        rm -rf "$template"
        WINEPREFIX=$template wineboot -i >/dev/null 2>&1
        WINEPREFIX=$template wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
        WINEPREFIX=$template wineserver -w
        touch "$ready"
    fi
) 9>"$root/template.lock"

run=$(mktemp -d "$root/run.XXXXXX")
pids=()
cleanup() {
    # The server is found by the prefix folder's inode, which the next run
    # may get once this folder is gone: wait for this server to end first.
    WINEPREFIX=$run/prefix wineserver -k >/dev/null 2>&1
    WINEPREFIX=$run/prefix timeout 30 wineserver -w >/dev/null 2>&1
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
    for pidfile in "$run"/pair-*.pid; do [ -e "$pidfile" ] && kill "$(cat "$pidfile")" 2>/dev/null; done
    rm -rf "$run"
}
trap cleanup EXIT

# The prefix's system folders (nine tenths of its 1.3 GB) are hard links to
# the template's: Wine only reads them once the prefix is made. The rest
# (the registry, the users' folders, the device links) is copied, since
# Wine writes there.
mkdir -p "$run/prefix/drive_c/windows"
for shared in system32 syswow64 winsxs; do
    [ -d "$template/drive_c/windows/$shared" ] && cp -al "$template/drive_c/windows/$shared" "$run/prefix/drive_c/windows/"
done
cp -a -n "$template/." "$run/prefix/"
export WINEPREFIX=$run/prefix

# With KRO_RIG_OWN_FOLDER=1 the program runs from a folder of its own that
# holds hard links to the programs and DLLs beside it, so that runs of the
# same program side by side never share the files it writes next to
# itself; the folders beside its own (the stand-in libraries' fixtures) are
# seen through links.
if [ "${KRO_RIG_OWN_FOLDER:-0}" = 1 ]; then
    home=$(cd "$(dirname "$program")" && pwd)
    mkdir -p "$run/tree/${home##*/}"
    for entry in "${home%/*}"/*; do [ "$entry" = "$home" ] || ln -s "$entry" "$run/tree/"; done
    for file in "$home"/*.exe "$home"/*.dll; do [ -f "$file" ] && ln "$file" "$run/tree/${home##*/}/"; done
    program=$run/tree/${home##*/}/${program##*/}
fi

# start_pair NAME END_A END_B: a socat pair whose pid is kept in pair-NAME.pid.
start_pair() {
    rm -f "$run/$2" "$run/$3"
    socat pty,raw,echo=0,link="$run/$2" pty,raw,echo=0,link="$run/$3" 2>>"$run/socat.log" &
    echo $! >"$run/pair-$1.pid"
    for _ in $(seq 100); do [ -e "$run/$2" ] && [ -e "$run/$3" ] && return 0; sleep 0.05; done
    echo "wine-run: socat gave no pty pair" >&2; cat "$run/socat.log" >&2; return 1
}
start_pair main host sim || exit 1
start_pair spy spyreader spysim || exit 1
ln -sfn "$run/host" "$WINEPREFIX/dosdevices/com11"
ln -sfn "$run/sim" "$WINEPREFIX/dosdevices/com12"
ln -sfn /dev/null "$WINEPREFIX/dosdevices/com13"
rm -f "$WINEPREFIX/dosdevices/com14"
denied=/sys/kernel/uevent_seqnum
if [ -e "$denied" ]; then ln -sfn "$denied" "$WINEPREFIX/dosdevices/com17"; export KRO_DENIED_PORT=COM17; fi
ln -sfn "$run/spyreader" "$WINEPREFIX/dosdevices/com15"
ln -sfn "$run/spysim" "$WINEPREFIX/dosdevices/com16"
export KRO_HOST_PORT=COM11 KRO_SIM_PORT=COM12 KRO_NULL_PORT=COM13 KRO_MISSING_PORT=COM14
export KRO_SPY_READER_PORT=COM15 KRO_SPY_SIM_PORT=COM16
export KRO_HOST_TTY=$run/host

if [ "${KRO_NEEDS_X:-0}" = 1 ]; then
    exec 8<> "$run/display"
    Xvfb -displayfd 8 -screen 0 1024x768x24 -nolisten tcp >"$run/xvfb.log" 2>&1 &
    pids+=($!)
    display=""
    for _ in $(seq 100); do display=$(head -n1 "$run/display" 2>/dev/null); [ -n "$display" ] && break; sleep 0.05; done
    if [ -z "$display" ]; then echo "wine-run: Xvfb did not start" >&2; cat "$run/xvfb.log" >&2; exit 1; fi
    export DISPLAY=:$display
fi

# A shell script runs inside the rig as it is, starting its Wine programs itself.
case $program in
    *.sh) runner=(bash) ;;
    *) runner=(wine) ;;
esac
timeout --kill-after=10 "$limit" "${runner[@]}" "$program" "$@"
