#!/bin/bash
# Two terminals on one resident switch: kvxswitch on the simulator, moltterm
# on host port 1 connecting to the board while one on host port 2 connects
# to the echo station; each monitor shows both links; terminal 1 ends with
# Ctrl-Y while connected, the board's reply comes meanwhile, and terminal 1
# started again finds the link up and the text there; a third terminal's
# claim of host port 1 is refused; the switch killed, both terminals say so
# and keep running, and attach again when it is started again.
# Usage: resident_test.sh BUILD_DIR SOURCE_DIR
. "$(dirname "$0")/e2e_lib.sh"

kvxswitch=$e2e_build/kvxswitch
[ -x "$kvxswitch" ] || { echo "FAIL: kvxswitch is not built at $kvxswitch" >&2; exit 1; }
sock=$work/sw/7F
daemon=
trap '[ -n "$daemon" ] && kill -KILL "$daemon" 2>/dev/null; e2e_cleanup' EXIT

switch_dir=$(station switch)
printf '%s\nreply_delay_ms = 1000\n[resident]\nsocket = "%s"\n' \
    "$(printf '%s\n' "$sim_settings" | grep -v '^reply_delay_ms')" "$sock" >"$switch_dir/kvxswitch.toml"
start_switch() {
    (cd "$switch_dir" && exec "$kvxswitch" 2>>"$switch_dir/switch.log") &
    daemon=$!
    local deadline=$(($(now_ms) + wait_seconds * 1000))
    while [ ! -S "$sock" ] && [ "$(now_ms)" -lt "$deadline" ]; do sleep 0.05; done
    [ -S "$sock" ] || { fail "the switch did not start: $(cat "$switch_dir/switch.log")"; e2e_finish; }
}
for t in t1 t2 t3; do
    dir=$(station $t)
    printf 'backend = "resident"\n[resident]\nsocket = "%s"\n' "$sock" >"$dir/kvxswitch.toml"
done

start_switch
start t1 1
start t2 2
wait_for t1 '^KVX switch N0CALL - H for help' "terminal 1 greeted" || e2e_finish
wait_for t2 '^KVX switch N0CALL - H for help' "terminal 2 greeted" || e2e_finish
keys t1 F1
keys t2 F1
type_line t1 "C W1BBS"
type_line t2 "C W1ECHO"
wait_for t1 '^\*\*\* CONNECTED to W1BBS' "terminal 1 connects to the board"
wait_for t2 '^\*\*\* CONNECTED to W1ECHO' "terminal 2 connects to the echo station at the same time"
wait_for t1 'W1ECHO' "terminal 1's monitor shows the echo station's link"
wait_for t2 'W1BBS' "terminal 2's monitor shows the board's link"
keys t1 F1
wait_for t1 '^5 messages\. L list' "board greeting"

# A second claim of host port 1 is refused; the holder runs on.
start t3 1
wait_file "$work/t3/rc" "the second claim of host port 1 ends"
[ "$(cat "$work/t3/rc" 2>/dev/null)" = 1 ] || fail "the second claim of host port 1: exit $(cat "$work/t3/rc" 2>/dev/null)"
screen t3 | grep -q 'refused: host port 1 is in use' || fail "the second claim of host port 1 shows no refusal: $(screen t3)"
screen t3 | grep -q 'Switch not found' && fail "the refused claim is also told the switch was not found: $(screen t3)"
grep -q 'host port 1 is in use by moltterm' "$switch_dir/switch.log" || fail "the switch logged no refused claim"

# Ctrl-Y while connected; the board answers the list after it.
type_line t1 "L"
keys t1 C-y
wait_file "$work/t1/rc" "terminal 1 ends with Ctrl-Y"
screen t1 | grep -q '^Msg# Size To' && fail "the list came before Ctrl-Y: the test shows nothing kept"
sleep 1.5
tm kill-session -t t1
rm -f "$work/t1/rc"
start t1 1
wait_for t1 '^Msg# Size To     From   Date   Subject' "terminal 1 again finds the text kept meanwhile"
wait_row t1 0 'W1BBS' "terminal 1 again finds the link up in its header"

# The switch killed: both say so once, report the open links, run on.
kill -KILL "$daemon"
wait "$daemon" 2>/dev/null
daemon=
wait_for t1 '^\*\*\* Switch lost' "terminal 1 tells the switch is lost"
wait_for t2 '^\*\*\* Switch lost' "terminal 2 tells the switch is lost"
wait_for t2 '^\*\*\* DISCONNECTED - Bytes Sent/RXed = ' "terminal 2 reports its link ended"
[ -f "$work/t1/rc" ] && fail "terminal 1 ended with its switch"
start_switch
wait_for t1 '^\*\*\* Switch found again' "terminal 1 attaches again"
wait_for t2 '^\*\*\* Switch found again' "terminal 2 attaches again"
type_line t2 "C W1ECHO"
wait_for t2 '^W1ECHO echo station: every line comes back' "terminal 2 connects through the new switch"

kill -TERM "$daemon"
wait "$daemon"
code=$?
daemon=
[ "$code" = 0 ] || fail "the switch's stop: exit $code"
[ -e "$sock" ] && fail "the switch's stop left its socket"
e2e_finish
