#!/bin/bash
# After Ctrl-Y the terminal is the shell's again: its modes are exactly as
# before the start (line editing and echo back on), the last screen stays as
# it was drawn, colours included, and the cursor waits on the line below it.
# The window has a row to spare, so nothing needs to scroll.
# Usage: after_exit_test.sh BUILD_DIR SOURCE_DIR
. "$(dirname "$0")/e2e_lib.sh"

rows=26 start s 1
wait_row s 21 '^KVX switch N0CALL - H for help$' "start" || e2e_finish
tm send-keys -t s -l "not sent"
wait_row s 23 '^not sent$' "typed text on the input line" || e2e_finish
snap s
cp "$work/s.text" "$work/before.text"
cp "$work/s.colours" "$work/before.colours"
keys s C-y
wait_exit s "Ctrl-Y" || e2e_finish
[ "$rc" = 0 ] || fail "exit code $rc, expected the final SetPortFlags result 0"
cmp -s "$work/s/modes.before" "$work/s/modes.after" ||
    fail "the terminal's modes differ from before the start: $(cat "$work/s/modes.before") / $(cat "$work/s/modes.after")"
for mode in icanon echo isig icrnl opost; do
    grep -Eq "(^| )$mode( |$)" "$work/s/stty.after" || fail "stty shows no '$mode' after the end"
done
snap s
# The clock may have ticked in the header since the snap before the end.
for f in text colours; do
    head -25 "$work/s.$f" | sed '1s/.\{18\}$//' >"$work/after.cut"
    head -25 "$work/before.$f" | sed '1s/.\{18\}$//' >"$work/before.cut"
    cmp -s "$work/before.cut" "$work/after.cut" ||
        fail "the last screen's $f changed at the end: $(diff "$work/before.cut" "$work/after.cut" | head -6)"
done
[ "$(cursor s)" = "25,0" ] || fail "cursor at $(cursor s) after the end, expected the line below the screen"
e2e_finish
