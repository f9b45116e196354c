#!/bin/bash
# moltterm with backend = "resident": the presence check is the switch's
# hello. With no switch it refuses with "Switch not found" and says on
# standard error which socket it tried and how to start the switch; with a
# refused host port it says why; kvxswitch itself refuses settings it cannot
# serve, and a second switch at a live socket.
# Usage: resident_start_test.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "$1" && pwd)
work=$(mktemp -d)
daemon=
cleanup() {
    [ -n "$daemon" ] && kill -KILL "$daemon" 2>/dev/null && wait "$daemon" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
unset KVX_SWITCH_CONFIG
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cat >"$work/kvxswitch.toml" <<'TOML'
backend = "resident"
[resident]
socket = "sw/7F"
[sim]
monitor_rate = 0
TOML
(cd "$work" && "$build/kvxcfg") || fail "kvxcfg"

# case: name, expected exit, expected stdout, text stderr must hold, command...
run() {
    local name=$1 code=$2 out=$3 err=$4
    shift 4
    (cd "$work" && "$@" >"$work/out" 2>"$work/err" </dev/null)
    local got=$?
    [ "$got" = "$code" ] || fail "$name: exit $got, expected $code"
    local shown
    shown=$(tr -d '\r' <"$work/out")
    [ -z "$out" ] || [ "$shown" = "$out" ] || fail "$name: stdout '$shown', expected '$out'"
    [ -z "$err" ] || grep -qF -- "$err" "$work/err" || fail "$name: stderr lacks '$err': $(cat "$work/err")"
}

run "no switch" 1 "Switch not found" "no resident switch answers at $work/sw/7F" "$build/moltterm" 1
run "no switch: how to start it" 1 "Switch not found" 'Start it with `kvxswitch` in the folder with the settings' \
    "$build/moltterm" 1
run "status without a switch" 1 "" "no switch answers at $work/sw/7F" "$build/kvxswitch" --status

(cd "$work" && exec "$build/kvxswitch" 2>"$work/switch.log") &
daemon=$!
for _ in $(seq 100); do [ -S "$work/sw/7F" ] && break; sleep 0.05; done
[ -S "$work/sw/7F" ] || fail "the switch made no socket: $(cat "$work/switch.log")"
mode=$(stat -c %a "$work/sw")
[ "$mode" = 700 ] || fail "the socket's folder has mode $mode, not 700"
mode=$(stat -c %a "$work/sw/7F")
[ "$mode" = 600 ] || fail "the socket has mode $mode, not 600"

run "a second switch" 1 "" "a switch is already running at $work/sw/7F" "$build/kvxswitch"
run "status" 0 "" "" "$build/kvxswitch" --status
grep -q "no host port in use" "$work/out" || fail "status: $(cat "$work/out")"
run "port 65" 1 "Port specified is invalid" "" "$build/moltterm" 65

# A switch killed leaves its socket; the next one replaces it.
kill -KILL "$daemon"
wait "$daemon" 2>/dev/null
(cd "$work" && exec "$build/kvxswitch" 2>"$work/switch.log") &
daemon=$!
for _ in $(seq 100); do grep -q "host ports 1-64" "$work/switch.log" 2>/dev/null && break; sleep 0.05; done
grep -q "replaced the socket a stopped switch left" "$work/switch.log" || fail "stale socket: $(cat "$work/switch.log")"
kill -TERM "$daemon"
wait "$daemon"
code=$?
daemon=
[ "$code" = 0 ] || fail "SIGTERM: exit $code"
[ -e "$work/sw/7F" ] && fail "SIGTERM left the socket behind"

# Settings the switch cannot serve.
printf 'backend = "resident"\n[resident]\nbackend = "resident"\n' >"$work/kvxswitch.toml"
run "the switch cannot run itself" 1 "" '"backend" must be "sim", "agw" or "kiss"' "$build/kvxswitch"
printf 'backend = "sim"\n[resident]\nallow_users = ["no-such-user-here"]\n' >"$work/kvxswitch.toml"
run "unknown user" 1 "" 'no user named "no-such-user-here"' "$build/kvxswitch"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "resident_start_test: all checks passed"
