#!/bin/bash
# The first screen of a valid start, in colour and in monochrome: the
# title, the double rules, the status line, the cursor on the input line,
# and the colour of every fixed row and of the cleared session window.
# Usage: first_screen_test.sh BUILD_DIR SOURCE_DIR
. "$(dirname "$0")/e2e_lib.sh"

rule=$(printf '═%.0s' $(seq 80))
status_text='    ESC=DISC  F1=MON-OFF  F2=MCOM-ON   F3=MMASK-FFFF      LAST 00:00 THIS 00:00'
title='^ZELKA PACKET SYSTEM {43}[0-3][0-9]/[01][0-9]/[0-9]{2}  [0-2][0-9]:[0-5][0-9]:[0-5][0-9]$'

# name, option argument, colour of the fixed rows, of the cleared window, of live text
cases=(
    "colour|      |r|g|y"
    "mono  |mono  |w|g|W"
)
for case in "${cases[@]}"; do
    IFS='|' read -r name option fixed cleared live <<<"$case"
    name=${name// /}
    # shellcheck disable=SC2086
    start "$name" 1 $option
    # The node's greeting arrives at once and is drawn live on row 21.
    wait_row "$name" 21 '^KVX switch N0CALL - H for help$' "$name: greeting" || continue
    wait_started "$name" "$name: status line"

    snap "$name"
    snap_row "$name" 0 | grep -Eq "$title" || fail "$name: title row is '$(snap_row "$name" 0)'"
    [ "$(snap_row "$name" 1)" = "$rule" ] || fail "$name: row 1 is not the double rule"
    [ "$(snap_row "$name" 22)" = "$rule" ] || fail "$name: row 22 is not the double rule"
    [ "$(snap_row "$name" 23)" = "" ] || fail "$name: input line is not empty"
    [ "$(snap_row "$name" 24)" = "$status_text" ] || fail "$name: status line is '$(snap_row "$name" 24)'"
    blank=$(sed -n '3,21p' "$work/$name.text" | tr -d ' \n')
    [ -z "$blank" ] || fail "$name: session window rows 2-20 are not empty"
    [ "$(cursor "$name")" = "23,0" ] || fail "$name: cursor at $(cursor "$name"), not on the input line"

    expect_colour "$name" 0 0 80 "$fixed" "$name: header row"
    expect_colour "$name" 1 0 80 "$fixed" "$name: rule under the header"
    for r in $(seq 2 20); do expect_colour "$name" "$r" 0 80 "$cleared" "$name: cleared window row $r" || break; done
    expect_colour "$name" 21 0 80 "$live" "$name: live greeting"
    expect_colour "$name" 22 0 80 "$fixed" "$name: rule over the input line"
    expect_colour "$name" 23 0 80 "$fixed" "$name: input line"
    expect_colour "$name" 24 0 79 "$fixed" "$name: status line"
done
e2e_finish
