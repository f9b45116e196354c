#!/usr/bin/env bash
# moltlog end to end: a log holding what a hostile far station sent (an OSC
# title sequence, a CSI, 8-bit controls) is shown as glyphs in UTF-8 and as
# ASCII stand-ins in the C locale, never as a control; CR LF ends lines, a
# raw record shows its number and bytes; --follow shows lines appended
# later, as they come, and a log cut short again from its start; the file
# itself is left as it was.
# Usage: moltlog_test.sh BUILD_DIR SOURCE_DIR
set -u
build=$1
log_tool=$build/moltlog
tmp=$(mktemp -d)
follower=
trap '[ -n "$follower" ] && kill "$follower" 2>/dev/null; rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
[ -x "$log_tool" ] || { echo "FAIL: moltlog is not built at $log_tool" >&2; exit 1; }
hex_of() { od -An -v -tx1 "$1" | tr -s ' \n' '  '; }

# A start stamp, a line with ESC ] 0 ; X BEL (which retitles an xterm), a
# line with ESC [ 2 J and the 8-bit CSI and OSC (0x9B, 0x9D), a raw record
# (number 0x1234) and a last line.
log=$tmp/MOLTLOG.1
{
    printf '21/12/26  10:00:00\r\n'
    printf 'a\x1b]0;X\x07b\r\n'
    printf 'c\x1b[2J\x9b\x9dd\r\n'
    printf '\xaa\xaa\x34\x12\x01\x02'
    head -c 194 /dev/zero
    printf 'end\r\n'
} >"$log"
cp "$log" "$tmp/original"

#   locale  | line 2 as shown                       | line 3 as shown
cases=(
    "C.UTF-8 | 61 e2 86 90 5d 30 3b 58 e2 80 a2 62 0a | 63 e2 86 90 5b 32 4a c2 a2 c2 a5 64 0a"
    "C       | 61 3c 5d 30 3b 58 2e 62 0a             | 63 3c 5b 32 4a 63 59 64 0a"
)
for c in "${cases[@]}"; do
    IFS='|' read -r locale line2 line3 <<<"$c"
    locale=$(echo $locale) line2=$(echo $line2) line3=$(echo $line3)
    LC_ALL=$locale "$log_tool" "$log" >"$tmp/out" 2>"$tmp/err"
    rc=$?
    [ "$rc" -eq 0 ] || fail "$locale: exit code $rc: $(cat "$tmp/err")"
    got=$(hex_of "$tmp/out")
    [[ "$got" == *" $line2 $line3 "* ]] || fail "$locale: the lines read '$got', wanted '$line2 $line3'"
    LC_ALL=C grep -q $'[\x01-\x09\x0b-\x1f\x7f]' "$tmp/out" && fail "$locale: a control byte is in the output"
    [ "$locale" = C ] && LC_ALL=C grep -q $'[\x80-\xff]' "$tmp/out" && fail "C: a byte above 0x7F is in the output"
    grep -Fxq "21/12/26  10:00:00" "$tmp/out" || fail "$locale: no start stamp line"
    grep -Fxq "raw record 1234:" "$tmp/out" || fail "$locale: no raw record heading"
    grep -Fxq "  000  AA AA 34 12 01 02" "$tmp/out" || fail "$locale: the record's bytes are not shown"
    grep -Fxq "  bytes 6 to 199 are zero" "$tmp/out" || fail "$locale: the record's zeros are not named"
    grep -Fxq "end" "$tmp/out" || fail "$locale: the line after the record is not its own"
done
cmp -s "$log" "$tmp/original" || fail "moltlog changed the log"

# --- Following: lines appended later appear while moltlog waits, without
# its being restarted; a log cut short is shown again from its start.
LC_ALL=C.UTF-8 "$log_tool" --follow "$log" >"$tmp/follow.out" 2>"$tmp/follow.err" &
follower=$!
wait_for() {  # text: up to 10 s for that line in the output
    local i
    for i in $(seq 100); do
        grep -Fxq -- "$1" "$tmp/follow.out" && return 0
        sleep 0.1
    done
    return 1
}
wait_for "end" || fail "follow: the log so far is not shown: $(cat "$tmp/follow.err")"
printf 'first \x1b[31mred\r\n' >>"$log"
wait_for "first ←[31mred" || fail "follow: an appended line is not shown: $(tail -c 200 "$tmp/follow.out")"
printf 'half ' >>"$log"
sleep 0.3
printf 'and half\r\n' >>"$log"
wait_for "half and half" || fail "follow: a line written in two pieces is not one line"
printf 'new log\r\n' >"$log"
wait_for "new log" || fail "follow: a log cut short is not shown again from its start"
grep -q "cut short" "$tmp/follow.err" || fail "follow: no word on standard error that the log was cut short"
kill -0 "$follower" 2>/dev/null || fail "follow: moltlog ended by itself"
kill "$follower"
wait "$follower" 2>/dev/null
follower=

# --- Usage and unreadable logs.
"$log_tool" >/dev/null 2>"$tmp/err"
[ $? -eq 2 ] && grep -q "name the log" "$tmp/err" || fail "no FILE: not refused"
"$log_tool" "$tmp/missing" >/dev/null 2>"$tmp/err"
[ $? -eq 2 ] && grep -q "missing" "$tmp/err" || fail "a missing log: not refused with its name"
"$log_tool" "$tmp" >/dev/null 2>"$tmp/err"
[ $? -eq 2 ] && grep -q "folder" "$tmp/err" || fail "a folder: not refused"
"$log_tool" --help >"$tmp/out" && grep -q "^usage: moltlog" "$tmp/out" || fail "--help prints no usage"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "moltlog: all checks passed"
