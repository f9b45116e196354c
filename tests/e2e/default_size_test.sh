#!/bin/bash
# moltterm in tmux's default window of 80x24, one row short of its screen:
# every row of text shows, the header's rule is left out, no size hint;
# grown to 80x25 the whole screen is there, and shrunk again it folds back
# with nothing lost. F9 shows the help there too.
# Usage: default_size_test.sh BUILD_DIR SOURCE_DIR
. "$(dirname "$0")/e2e_lib.sh"

rule=$(printf '═%.0s' $(seq 80))
status_text='    ESC=DISC  F1=MON-OFF  F2=MCOM-ON   F3=MMASK-FFFF      LAST 00:00 THIS 00:00'
title='^ZELKA PACKET SYSTEM {43}[0-3][0-9]/[01][0-9]/[0-9]{2}  [0-2][0-9]:[0-5][0-9]:[0-5][0-9]$'

# check_folded NAME WHEN: the screen as a window of 80x24 shows it.
check_folded() {
    snap "$1"
    snap_row "$1" 0 | grep -Eq "$title" || fail "$2: title row is '$(snap_row "$1" 0)'"
    [ "$(snap_row "$1" 21)" = "$rule" ] || fail "$2: row 21 is '$(snap_row "$1" 21)', not the rule over the input line"
    [ "$(snap_row "$1" 23)" = "$status_text" ] || fail "$2: status line is '$(snap_row "$1" 23)'"
    grep -q 'Window is' "$work/$1.text" && fail "$2: a size hint at 80x24"
    [ "$(cursor "$1")" = "22,0" ] || fail "$2: cursor at $(cursor "$1"), not on the input line"
    expect_colour "$1" 0 0 80 r "$2: header row"
    expect_colour "$1" 21 0 80 r "$2: rule"
    expect_colour "$1" 23 0 58 r "$2: status line up to the timer field"
}

rows=24 start small 1
wait_row small 20 '^KVX switch N0CALL - H for help$' "80x24: greeting on the session window's last row"
wait_row small 23 'LAST 00:00 THIS 00:00$' "80x24: status line on the last row"
check_folded small "80x24"
type_line small "P"
wait_for small '^  3  14\.105 MHz' "80x24: port list"
wait_row small 22 '^$' "80x24: the input line is empty again"

tm resize-window -t small -x 80 -y 25
wait_row small 24 'LAST 00:00 THIS 00:00$' "80x25: status line after growing"
snap small
[ "$(snap_row small 1)" = "$rule" ] || fail "80x25: row 1 is not the rule under the header"
[ "$(snap_row small 22)" = "$rule" ] || fail "80x25: row 22 is not the rule over the input line"
grep -q '^  3  14\.105 MHz' "$work/small.text" || fail "80x25: the port list is gone"
[ "$(cursor small)" = "23,0" ] || fail "80x25: cursor at $(cursor small)"
whole=$(sed -n '3,22p' "$work/small.text")

tm resize-window -t small -x 80 -y 24
wait_row small 23 'LAST 00:00 THIS 00:00$' "80x24 again: status line"
check_folded small "80x24 again"
[ "$(sed -n '2,21p' "$work/small.text")" = "$whole" ] || fail "80x24 again: the session window differs from 80x25's"

# F9: the help over the session window, gone at the next key.
keys small F9
wait_row small 1 '^┌─ moltterm keys ─' "80x24: the help's frame on the session window's top row"
wait_for small '^│  Ctrl-Y      end moltterm' "80x24: the help says how to leave"
[ "$(row small 23)" = "$status_text" ] || fail "80x24: the status line changed under the help"
keys small F9
wait_row small 20 '^  3  14\.105 MHz' "80x24: the session window back at the next key"
screen small | grep -q 'moltterm keys' && fail "80x24: the help is still on the screen"

keys small C-y
wait_exit small "80x24: Ctrl-Y" && { [ "$rc" = 0 ] || fail "80x24: exit code $rc"; }
e2e_finish
