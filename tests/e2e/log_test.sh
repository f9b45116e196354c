#!/bin/bash
# Ctrl-L and the log file: the L flag in the header, the start stamp, the
# lines committed while logging was on (exactly as the window showed them),
# none of those committed after it was turned off, and a raw record (F4
# asks the simulator for one) written whole with logging off, its tag shown.
# Usage: log_test.sh BUILD_DIR SOURCE_DIR
. "$(dirname "$0")/e2e_lib.sh"

start s 1
wait_row s 21 '^KVX switch N0CALL - H for help$' "greeting" || e2e_finish
date_shown=$(row s 0 | cut -c63-70)
keys s C-l
wait_row s 0 '^ZELKA PACKET SYSTEM {41}L ' "Ctrl-L shows L at column 60"
wait_colour s 0 0 80 r "header after Ctrl-L"
type_line s "P"
wait_for s '^  3  14\.105 MHz' "port list" || e2e_finish
# Committed while logging is on: the greeting, the echo, and every line of
# the reply but its last, which is still the output line when logging ends.
screen s | sed -n '3,22p' | awk '/^KVX switch N0CALL/ { on = 1 } on' | sed '$d' | sed 's/$/\r/' >"$work/expected.lines"
keys s C-l
wait_row s 0 '^ZELKA PACKET SYSTEM {43}[0-9]' "Ctrl-L again clears the flag"
type_line s "X1"
wait_row s 21 '^Unknown command X1, H for help$' "a line with logging off"
keys s F4
wait_row s 21 '^[0-9A-F]{4}$' "the raw record's tag" || e2e_finish
tag=$(row s 21)
keys s C-y
wait_exit s "Ctrl-Y" || e2e_finish

log=$work/s/MOLTLOG.1
head -c 20 "$log" | grep -Eq "^$date_shown  [0-2][0-9]:[0-5][0-9]:[0-5][0-9]"$'\r$' ||
    fail "start stamp is '$(head -c 20 "$log" | cat -v)'"
lines=$(wc -c <"$work/expected.lines")
tail -c +21 "$log" | head -c "$lines" | cmp -s - "$work/expected.lines" ||
    fail "logged lines differ: $(tail -c +21 "$log" | head -c "$lines" | diff <(cat -v "$work/expected.lines") <(cat -v) | head -8)"
size=$(wc -c <"$log")
[ "$size" -eq $((20 + lines + 200)) ] || fail "log is $size bytes, expected the stamp, $lines bytes of lines and one 200-byte record"
record=$(tail -c 200 "$log" | od -An -v -tx1 | tr -d ' \n')
[ "${record:0:4}" = aaaa ] || fail "raw record does not begin AA AA: ${record:0:16}"
[ "${record:6:2}${record:4:2}" = "$(echo "$tag" | tr 'A-F' 'a-f')" ] ||
    fail "tag $tag is not the record's bytes 2-3 (${record:4:4})"
tail -c 196 "$log" | grep -aq '^KVX switch N0CALL, host port 1' || fail "raw record text: $(tail -c 196 "$log" | cat -v | head -c 80)"
e2e_finish
