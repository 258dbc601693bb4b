#!/usr/bin/env bash
# kro in a real terminal, as a user runs it: in tmux panes of 50 and 120
# columns the firmware update's bar stays one line that fits the pane, and
# the result follows on a line of its own; through a pipe the progress is
# plain lines, one per tenth; `kro run -` at the terminal runs each line as
# it is typed, after its prompt, and Ctrl-C ends it with exit code 130.
# Runs inside the rig (tests/rig/wine-run.sh): kro on KRO_HOST_PORT,
# kro-sim on KRO_SIM_PORT.
# Usage: terminal_test.sh BIN_DIR IMAGE
set -uo pipefail

bin=$1
image=$2
work=$(mktemp -d)
sock=$work/tmux.sock
export TERM=${TERM:-xterm}
failures=0
sim_pid=""

finish() {
    tmux -S "$sock" kill-server 2>/dev/null
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
    rm -rf "$work"
}
trap finish EXIT

fail() {
    echo "FAIL: $1" >&2
    [ $# -gt 1 ] && printf '%s\n' "$2" | sed 's/^/    | /' >&2
    failures=$((failures + 1))
}

# wait_for SECONDS COMMAND...: true once the command succeeds.
wait_for() {
    local limit=$(( $1 * 10 )); shift
    for _ in $(seq "$limit"); do "$@" && return 0; sleep 0.1; done
    return 1
}

pane() { tmux -S "$sock" capture-pane -p -t "$1"; }
pane_has() { pane "$1" | grep -qF -- "$2"; }
# What a failed step of `run -` shows: the pane, whether kro has ended,
# and the frames kro-sim got and answered.
run_state() {
    pane run
    echo "-- kro: $(cat "$work/run.exit" 2>/dev/null || echo 'still running')"
    echo "-- kro-sim, last lines:"
    tail -n 8 "$work/sim.log"
}

wine "$bin/kro-sim.exe" --port "$KRO_SIM_PORT" --trace >"$work/sim.log" 2>&1 &
sim_pid=$!
wait_for 20 grep -q serving "$work/sim.log" || { echo "kro-sim did not start" >&2; cat "$work/sim.log" >&2; exit 1; }

# The bar in a pane of each width.
for width in 50 120; do
    tmux -S "$sock" new-session -d -s "bar$width" -x "$width" -y 20 \
        "wine '$bin/kro.exe' --port $KRO_HOST_PORT fw-update '$image'; echo \"exit \$?\" >'$work/bar$width.exit'; sleep 600"
    if ! wait_for 120 test -s "$work/bar$width.exit"; then
        fail "fw-update in $width columns did not end" "$(pane "bar$width")"
        continue
    fi
    # The result line may reach the pane after the exit file (the checks
    # below say what is missing when it never comes).
    wait_for 10 pane_has "bar$width" "fw-update: done in "
    screen=$(pane "bar$width" | sed '/^$/d')
    [ "$(cat "$work/bar$width.exit")" = "exit 0" ] || fail "fw-update in $width columns: $(cat "$work/bar$width.exit")" "$screen"
    bars=$(printf '%s\n' "$screen" | grep -c ' bytes  [0-9.]* s')
    [ "$bars" = 1 ] || fail "$width columns: the bar took $bars lines, not one" "$screen"
    bar=$(printf '%s\n' "$screen" | grep ' bytes  [0-9.]* s')
    [ "${#bar}" = $((width - 1)) ] || fail "$width columns: the bar is ${#bar} columns wide" "$screen"
    case $bar in "["*"] 100%  5773 of 5773 bytes  "*" s") ;; *) fail "$width columns: the bar ends as '$bar'" "$screen" ;; esac
    after=$(printf '%s\n' "$screen" | grep -A1 ' bytes  [0-9.]* s' | tail -n1)
    case $after in "fw-update: done in "*) ;; *) fail "$width columns: the line after the bar is '$after'" "$screen" ;; esac
done

# Through a pipe, standard error and output together.
wine "$bin/kro.exe" --port "$KRO_HOST_PORT" fw-update "$image" 2>&1 | tr -d '\r' >"$work/pipe.txt"
progress=$(grep -c '^fw-update: [ 0-9]*%  [0-9]* of 5773 bytes  [0-9.]* s$' "$work/pipe.txt")
{ [ "$progress" -ge 2 ] && [ "$progress" -le 11 ]; } || fail "through a pipe: $progress progress lines" "$(cat "$work/pipe.txt")"
grep -q '^fw-update: 100%  5773 of 5773 bytes' "$work/pipe.txt" || fail "through a pipe: no 100% line" "$(cat "$work/pipe.txt")"
grep -q '^fw-update: done in ' "$work/pipe.txt" || fail "through a pipe: the result is not on a line of its own" "$(cat "$work/pipe.txt")"
[ "$(grep -c '\[' "$work/pipe.txt")" = 0 ] || fail "through a pipe: a bar was drawn" "$(cat "$work/pipe.txt")"

# run - at the terminal: each line runs as it is typed.
tmux -S "$sock" new-session -d -s run -x 120 -y 20 \
    "wine '$bin/kro.exe' --port $KRO_HOST_PORT run -; echo \"exit \$?\" >'$work/run.exit'; sleep 600"
wait_for 20 pane_has run "kro>" || fail "run -: no prompt" "$(run_state)"
tmux -S "$sock" send-keys -t run "status set 0x21" Enter
wait_for 10 pane_has run "status set to 0x21" || fail "run -: the first line did not run as typed" "$(run_state)"
tmux -S "$sock" send-keys -t run "status get" Enter
wait_for 10 pane_has run "status: 0x21" || fail "run -: the second line did not run as typed" "$(run_state)"
tmux -S "$sock" send-keys -t run "status set 300" Enter
wait_for 10 pane_has run "see 'kro help status'" || fail "run -: a bad line did not get its one line" "$(run_state)"
wait_for 10 sh -c "[ \$(tmux -S '$sock' capture-pane -p -t run | grep -c '^kro>') -ge 4 ]" || fail "run -: no prompt after the bad line" "$(run_state)"
tmux -S "$sock" send-keys -t run C-c
wait_for 10 test -s "$work/run.exit" || fail "run -: Ctrl-C did not end it" "$(run_state)"
[ "$(cat "$work/run.exit" 2>/dev/null)" = "exit 130" ] || fail "run -: Ctrl-C gave '$(cat "$work/run.exit" 2>/dev/null)'" "$(run_state)"
# kro's last words reach the pane after its exit file may: tmux reads the
# terminal in its own time.
wait_for 10 pane_has run "kro: run: stopped by Ctrl-C; 2 commands ran" || fail "run -: Ctrl-C did not say how many commands ran" "$(run_state)"

if [ "$failures" -gt 0 ]; then
    echo "$failures failure(s)" >&2
    exit 1
fi
echo "terminal_test: all passed"
