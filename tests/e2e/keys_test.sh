#!/bin/bash
# The keys as an operator uses them: paging the history with PgUp, PgDn and
# End (which lines each view shows, yellow for history and cyan for the
# live view drawn whole), F10 repainting the window, and F1, F2 and F3
# changing the monitor settings on the status line, with F1 bringing the
# monitored frames to the window.
# Usage: keys_test.sh BUILD_DIR SOURCE_DIR
. "$(dirname "$0")/e2e_lib.sh"

start pages 1
monitor_settings=${sim_settings/monitor_rate = 0/monitor_rate = 20}
sim_settings=$monitor_settings start monitor 1

# --- Paging. Each unknown command gives its echo and one reply, always in
# that order, so the history is known line by line: the newest line (179)
# is the reply to X40, line 178 the echo "X40", 177 the reply to X39...
wait_started pages "pages: start" || e2e_finish
for i in $(seq -w 1 40); do type_line pages "X$i"; done
wait_row pages 21 '^Unknown command X40, H for help$' "pages: the last reply" || e2e_finish
line_text() {  # scrollback line number -> its text
    local back=$((179 - $1))
    if [ $((back % 2)) -eq 0 ]; then
        echo "Unknown command X$(printf %02d $((40 - back / 2))), H for help"
    else
        echo "X$(printf %02d $((40 - (back - 1) / 2)))"
    fi
}
# expect_view NAME VIEW_TOP COLOUR WHAT: rows 2-21 show lines VIEW_TOP on,
# all in that colour.
expect_view() {
    local r
    wait_row "$1" 21 "^$(line_text $(($2 + 19)))\$" "$4" || return
    wait_colour "$1" 2 0 80 "$3" "$4" || return
    for r in $(seq 0 19); do line_text $(($2 + r)); done >"$work/want"
    sed -n '3,22p' "$work/$1.text" | cmp -s - "$work/want" ||
        fail "$4: the window shows other lines: $(sed -n '3,22p' "$work/$1.text" | diff "$work/want" - | head -4)"
    printf "%80s\n" '' | tr ' ' "$3" | sed 'p;p;p;p;p;p;p;p;p;p;p;p;p;p;p;p;p;p;p' >"$work/want"
    sed -n '3,22p' "$work/$1.colours" | cmp -s - "$work/want" || fail "$4: the window is not all '$3'"
}
keys pages PPage
expect_view pages 145 y "PgUp"
keys pages PPage
expect_view pages 130 y "PgUp twice"
keys pages NPage
expect_view pages 145 y "PgDn"
keys pages F10
expect_view pages 145 c "F10 in the history"
keys pages End
expect_view pages 160 c "End"
keys pages PPage
expect_view pages 145 y "PgUp from the live view"
keys pages NPage
expect_view pages 160 c "PgDn to the live view"

# --- The monitor settings on the status line.
status_fields() { row monitor 24 | cut -c1-58; }
expect_status() {  # fields description
    local deadline=$(($(now_ms) + wait_seconds * 1000))
    until [ "$(status_fields)" = "$1" ] || [ "$(now_ms)" -ge "$deadline" ]; do sleep 0.05; done
    [ "$(status_fields)" = "$1" ] || fail "$2: status line reads '$(status_fields)'"
}
frame_line='^[0-2][0-9]:[0-5][0-9]:[0-5][0-9][RT] [A-Z0-9-]+>[A-Z0-9-]+.* Port=[1-3] <'
wait_started monitor "monitor: start" || e2e_finish
keys monitor F1
expect_status "    ESC=DISC  F1=MON-ON   F2=MCOM-ON   F3=MMASK-FFFF      " "F1"
wait_for monitor "$frame_line" "F1 shows monitored frames"
keys monitor F2
expect_status "    ESC=DISC  F1=MON-ON   F2=MCOM-OFF  F3=MMASK-FFFF      " "F2"
keys monitor F3 1 2 Enter
expect_status "    ESC=DISC  F1=MON-ON   F2=MCOM-OFF  F3=MMASK-0012      " "F3 12"
keys monitor F3 a b c d Enter
expect_status "    ESC=DISC  F1=MON-ON   F2=MCOM-OFF  F3=MMASK-ABCD      " "F3 abcd"
keys monitor F1 F2
expect_status "    ESC=DISC  F1=MON-OFF  F2=MCOM-ON   F3=MMASK-ABCD      " "F1 and F2 again"
e2e_finish
