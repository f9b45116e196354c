#!/bin/bash
# Faults around the terminal: a log that is a FIFO or a link never holds the
# start and is never written through; a log that fails every write (at a
# file-size limit) is reported to the operator while the session goes on; and a
# window made smaller than 80x24 says so on its top row, and made whole
# again shows exactly what a terminal that was never resized shows.
# Usage: faults_test.sh BUILD_DIR SOURCE_DIR
. "$(dirname "$0")/e2e_lib.sh"

# --- A log that is a FIFO without a reader, or a link: neither holds the
# start (the terminal would already be raw, Ctrl-Y and Ctrl-C dead), the
# session goes on without a log and the window says so.
for kind in fifo link; do
    dir=$(station "log_$kind")
    case $kind in
        fifo) mkfifo "$dir/MOLTLOG.1" ;;
        link) echo "not the log" >"$dir/other" && ln -s other "$dir/MOLTLOG.1" ;;
    esac
    start "log_$kind" 1
    wait_for "log_$kind" '^\*\*\* Log file MOLTLOG\.1 cannot be opened: running without a log' \
        "log_$kind: the start goes on without a log" || continue
    keys "log_$kind" C-l
    type_line "log_$kind" "P"
    wait_for "log_$kind" '^  3  14\.105 MHz' "log_$kind: the session goes on"
    keys "log_$kind" C-y
    wait_exit "log_$kind" "log_$kind: Ctrl-Y" && { [ "$rc" = 0 ] || fail "log_$kind: exit code $rc"; }
done
[ "$(cat "$(station log_link)/other")" = "not the log" ] || fail "log_link: the link's target was written to"

# --- A log that cannot be written: a file-size limit it has reached.
dir=$(station full)
head -c 1024 /dev/zero >"$dir/MOLTLOG.1"
pane_env="E2E_FSIZE=1" start full 1
wait_for full '^\*\*\* Log file MOLTLOG\.1 cannot be written' "full: the operator is told the log fails"
keys full C-l
type_line full "P"
wait_for full '^  3  14\.105 MHz' "full: the session goes on"
keys full C-y
wait_exit full "full: Ctrl-Y" && { [ "$rc" = 0 ] || fail "full: exit code $rc"; }
[ "$(wc -c <"$dir/MOLTLOG.1")" = 1024 ] || fail "full: the log grew past its limit"

# --- Resized below 80x24 and back, against a twin that never was. Both get
# the same keys at the same moments, and the simulator answers both alike.
start twin 1
start resized 1
for s in twin resized; do wait_row "$s" 21 '^KVX switch N0CALL' "$s: start"; done
for s in twin resized; do type_line "$s" "P"; done
for s in twin resized; do wait_for "$s" '^  3  14\.105 MHz' "$s: port list"; done
tm resize-window -t resized -x 60 -y 15
for s in twin resized; do type_line "$s" "H"; done
wait_for twin '^H or \?  +this help' "twin: help"
# While small, the help arrives in rows the window does not show, and the
# top row says why.
deadline=$(($(now_ms) + wait_seconds * 1000))
until [ "$(tm display -p -t resized '#{pane_width}x#{pane_height}')" = 60x15 ] || [ "$(now_ms)" -ge "$deadline" ]; do
    sleep 0.05
done
wait_row resized 0 '^Window is 60x15: moltterm needs 80x24$' "resized: the hint while too small"
tm resize-window -t resized -x 80 -y 25
wait_for resized '^H or \?  +this help' "resized: help after the resize"
wait_row resized 24 'LAST 00:00 THIS 00:00$' "resized: status line after the resize"
snap twin
snap resized
# The clock may tick between the two snaps.
for f in text colours; do
    sed -i '1s/.\{18\}$//' "$work/twin.$f" "$work/resized.$f"
    cmp -s "$work/twin.$f" "$work/resized.$f" ||
        fail "resized: the screen's $f differ from the twin's: $(diff "$work/twin.$f" "$work/resized.$f" | head -6)"
done
e2e_finish
