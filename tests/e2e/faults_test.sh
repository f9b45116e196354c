#!/bin/bash
# Faults around the terminal: a second stop signal ends a stop that is
# stuck (here on a log that cannot take more), at once and with the
# terminal's modes put back; a log that fails every write (linked to
# /dev/full) is reported to the operator while the session goes on; and a
# window made smaller than 80x24 says so on its top row, and made whole
# again shows exactly what a terminal that was never resized shows.
# Usage: faults_test.sh BUILD_DIR SOURCE_DIR
. "$(dirname "$0")/e2e_lib.sh"

# --- A stop stuck in a blocked log write. The log is a FIFO that this
# script holds open and fills, so moltterm's next log write blocks: the
# last line written at the end.
dir=$(station stuck)
mkfifo "$dir/MOLTLOG.1"
exec 7<>"$dir/MOLTLOG.1"
start stuck 1
if wait_row stuck 21 '^KVX switch N0CALL' "stuck: start"; then
    dd if=/dev/zero of="$dir/MOLTLOG.1" bs=4096 count=16 oflag=nonblock status=none 2>/dev/null
    dd if=/dev/zero of="$dir/MOLTLOG.1" bs=1 count=4096 oflag=nonblock status=none 2>/dev/null
    keys stuck C-l
    wait_row stuck 0 '^.{60}L' "stuck: logging on"
    pid=$(pid_of stuck)
    # Blocked in a pipe write: the kernel names the wait pipe_write (or
    # anon_pipe_write).
    in_pipe_write() { case $(cat "/proc/$pid/wchan" 2>/dev/null) in *pipe_write) return 0 ;; esac; return 1; }
    kill -TERM "$pid"
    if poll_until in_pipe_write; then
        kill -TERM "$pid"
        if wait_exit stuck "stuck: the second SIGTERM"; then
            [ "$rc" = 143 ] || fail "stuck: exit code $rc after the second SIGTERM, expected 143 (128 + 15)"
            cmp -s "$dir/modes.before" "$dir/modes.after" || fail "stuck: the terminal's modes were not put back"
        fi
    else
        fail "stuck: the first SIGTERM did not reach the final log write (wchan $(cat "/proc/$pid/wchan" 2>/dev/null))"
    fi
fi
exec 7>&-

# --- A log that cannot be written.
dir=$(station full)
ln -s /dev/full "$dir/MOLTLOG.1"
start full 1
wait_for full '^\*\*\* Log file MOLTLOG\.1 ' "full: the operator is told the log fails"
keys full C-l
type_line full "P"
wait_for full '^  3  14\.105 MHz' "full: the session goes on"
keys full C-y
wait_exit full "full: Ctrl-Y" && { [ "$rc" = 0 ] || fail "full: exit code $rc"; }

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
