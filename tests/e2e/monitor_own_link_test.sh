#!/bin/bash
# The frames of the operator's own link in the monitor: shown as before by
# default, and left out with [terminal] monitor_own_link = false once the
# terminal knows of the link (as the connect request goes out), so that each line from the board shows once;
# the log then has it once too.
# Usage: monitor_own_link_test.sh BUILD_DIR SOURCE_DIR
. "$(dirname "$0")/e2e_lib.sh"

greeting='^5 messages\. L list, R n read, B bye, H help'
for name in shown left; do
    dir=$(station "$name")
    [ "$name" = left ] && printf '[terminal]\nmonitor_own_link = false\n' >>"$dir/kvxswitch.toml"
    start "$name" 1
    wait_started "$name" "$name: start"
    keys "$name" F1
    wait_row "$name" 24 'F1=MON-ON ' "$name: monitor on"
    keys "$name" C-l
    type_line "$name" "C W1BBS"
    wait_for "$name" '^\*\*\* CONNECTED to W1BBS' "$name: connect to the board"
    wait_for "$name" "$greeting" "$name: board greeting"
done

# The board's greeting arrives as an I frame: decoded by the monitor too,
# unless the own link is left out.
wait_for shown 'R W1BBS>N0CALL Port=1 <I ' "shown: the board's frames in the monitor"
poll_until [ "$(screen shown | grep -cE "$greeting")" -ge 2 ] ||
    fail "shown: the greeting is not there twice (session and monitor)"
sleep 0.5
screen left | grep -E '(W1BBS>N0CALL|N0CALL>W1BBS) Port=1 <(I|RR|UA|C|D)' &&
    { fail "left: the own link's frames are in the monitor"; dump left; }
[ "$(screen left | grep -cE "$greeting")" = 1 ] || fail "left: the greeting is not there once"
for name in shown left; do
    type_line "$name" "B"
    wait_for "$name" '^\*\*\* DISCONNECTED - Bytes' "$name: the board's disconnect"
    keys "$name" C-y
    wait_exit "$name" "$name: Ctrl-Y"
done
[ "$(grep -cE "$greeting" "$work/left/MOLTLOG.1")" = 1 ] || fail "left: the log has the greeting other than once"
[ "$(grep -cE "$greeting" "$work/shown/MOLTLOG.1")" -ge 2 ] || fail "shown: the log lacks the monitor's copy"
e2e_finish
