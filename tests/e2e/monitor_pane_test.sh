#!/bin/bash
# moltterm in a tall tmux window (120x40): the monitor in a pane of its own
# below the status line, the session window with the connection alone, and
# a prompt the monitor's lines no longer cut, on the screen and in the log.
# Shrunk to 80x25 the monitor shares the session window again with every
# line kept; grown again the pane is back. F7 and F8 page the pane.
# Usage: monitor_pane_test.sh BUILD_DIR SOURCE_DIR
. "$(dirname "$0")/e2e_lib.sh"

monitor_line='^[0-2][0-9]:[0-5][0-9]:[0-5][0-9][RT] '
# session_window_has_monitor NAME: a monitor line in rows 2-21.
session_window_has_monitor() { screen "$1" | sed -n '3,22p' | grep -Eq -- "$monitor_line"; }

cols=120 rows=40 start p 1
wait_started p "120x40: start" || e2e_finish
wait_row p 25 '^═══ MONITOR ═' "120x40: the pane's rule under the status line"
keys p F1
wait_row p 24 'F1=MON-ON ' "120x40: monitor on"
keys p C-l
type_line p "C W1BBS"
wait_for p '^\*\*\* CONNECTED to W1BBS' "120x40: connect to the board"
wait_for p '^W1BBS>$' "120x40: the board's prompt"
type_line p "L"
wait_for p '^W1BBS> L$' "120x40: the prompt and the echo on one line"
wait_for p '^   4   61 SYSOP  K1ABC  11-Mar Forwarding schedule$' "120x40: the message list"
# The own link's frames are decoded in the pane, newest at the bottom.
poll_until sh -c "tmux -L '$socket' -f '$work/tmux.conf' capture-pane -p -t p | sed -n '27,40p' | grep -Eq 'R W1BBS>N0CALL Port=1 <I '" ||
    { fail "120x40: the board's frames are not in the pane"; dump p; }
snap p
session_window_has_monitor p && { fail "120x40: a monitor line in the session window"; dump p; }
[ -n "$(snap_row p 39)" ] || fail "120x40: the pane's last row is empty"
expect_colour p 25 0 80 r "120x40: the pane's rule"
"$python" -c 'import sys; sys.exit(any(len(l.rstrip("\n")) > 80 for l in open(sys.argv[1], encoding="utf-8")))' \
    "$work/p.text" || fail "120x40: text past column 80"

keys p F7
wait_colour p 26 0 80 y "F7: the pane's history in yellow"
keys p F8
wait_colour p 26 0 80 c "F8: the pane live again, in cyan"

tm resize-window -t p -x 80 -y 25
wait_row p 24 'LAST [0-9:]{5} THIS [0-9:]{5}$' "80x25: the status line on the last row"
poll_until session_window_has_monitor p || { fail "80x25: the monitor's lines are not in the session window"; dump p; }
[ "$(screen p | wc -l)" -le 25 ] || fail "80x25: more than 25 rows"

tm resize-window -t p -x 120 -y 40
wait_row p 25 '^═══ MONITOR ═' "120x40 again: the pane's rule"
wait_for p '^   4   61 SYSOP  K1ABC  11-Mar Forwarding schedule$' "120x40 again: the list in the session window"
session_window_has_monitor p && { fail "120x40 again: a monitor line in the session window"; dump p; }
screen p | sed -n '27,40p' | grep -Eq -- "$monitor_line" || { fail "120x40 again: the pane is empty"; dump p; }

type_line p "B"
wait_for p '^\*\*\* DISCONNECTED - Bytes' "the board's disconnect"
keys p C-y
wait_exit p "Ctrl-Y" && { [ "$rc" = 0 ] || fail "exit code $rc"; }
log=$work/p/MOLTLOG.1
grep -q $'^W1BBS> L\r$' "$log" || fail "the log lacks the prompt and the echo as one line"
grep -q $'^   4   61 SYSOP  K1ABC  11-Mar Forwarding schedule\r$' "$log" || fail "the log lacks the list's line whole"
grep -Eq $'^[0-2][0-9]:[0-5][0-9]:[0-5][0-9]R W1BBS>N0CALL Port=1 <I ' "$log" || fail "the log lacks the monitor's lines"
e2e_finish
