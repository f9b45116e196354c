#!/usr/bin/env bash
# moltmon end to end: a node's real KISS capture decodes without a skipped
# frame; the same frames as pcap (with and without the KISS byte) decode to
# the same text; malformed input is reported with its position and skipped;
# records, raw output, options and exit codes; bytes from the radio come out
# as glyphs, never as controls; frames the monitor cannot show are reported;
# a stream is decoded as it arrives.
# Usage: moltmon_test.sh BUILD_DIR SOURCE_DIR
set -u
export TZ=UTC0  # pcap stamps are read on the local clock
build=$1
source=$2
mon=$build/moltmon
data=$source/tests/tools/moltmon/data
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
[ -x "$mon" ] || { echo "FAIL: moltmon is not built at $mon" >&2; exit 1; }

# Runs moltmon; leaves the exit code in $rc, the output in $tmp/out and $tmp/err.
run() { "$mon" "$@" >"$tmp/out" 2>"$tmp/err"; rc=$?; }
expect_rc() { [ "$rc" -eq "$1" ] || fail "$2: exit code $rc, expected $1 ($(head -c 300 "$tmp/err"))"; }
expect_line() { grep -Fxq -- "$1" "$tmp/out" || fail "$2: no line '$1'"; }
expect_err() { grep -Eq -- "$1" "$tmp/err" || fail "$2: standard error lacks /$1/: $(head -c 300 "$tmp/err")"; }
frame_lines() { grep -Ec '^[0-9]{2}:[0-9]{2}:[0-9]{2}[RT] ' "$tmp/out"; }
expect_frames() { [ "$(frame_lines)" -eq "$1" ] || fail "$2: $(frame_lines) frame lines, expected $1"; }

hex_of() { od -An -v -tx1 "$1" | tr -s ' \n' '  '; }
hex2bin() { printf '%b' "$(tr -d ' \n' | sed 's/../\\x&/g')"; }

# --- The real capture: 20 parameter frames, 58 data frames.
run --clock 10:00:00 "$data/live-node.kiss"
expect_rc 0 "live capture"
[ -s "$tmp/err" ] && fail "live capture: unexpected messages: $(cat "$tmp/err")"
expect_frames 58 "live capture"
expect_line "10:00:00R K4DBZ-1>NODES Port=1 <UI C> NODES broadcast from DAVID1" "live capture"
expect_line "10:00:00R K4DBZ-9>K4DBZ-1 Port=1 <C C P>" "live capture"
expect_line "  FELCTY:K4DBZ-5 via K4DBZ-2 qlty=98" "live capture"
expect_line "  K4DBZ-1 to K4DBZ-9 ttl=7 cct=0183 <CON REQ> w=2 K4DBZ at K4DBZ-1 t/o=180" "live capture"
expect_line "  K4DBZ-9 to K4DBZ-1 ttl=7 cct=0183 <INFO S3 R2>B:" "live capture"
[ "$(grep -c '<INFO S' "$tmp/out")" -eq 11 ] || fail "live capture: INFO frames"
[ "$(grep -c '<INFO S[0-9]* R[0-9]*>B:' "$tmp/out")" -eq 4 ] || fail "live capture: choked INFO frames"
[ "$(grep -c '<INFO ACK' "$tmp/out")" -eq 7 ] || fail "live capture: INFO ACK frames"
cp "$tmp/out" "$tmp/kiss.txt"

run --clock 10:00:00 - <"$data/live-node.kiss"
expect_rc 0 "standard input"
cmp -s "$tmp/out" "$tmp/kiss.txt" || fail "standard input decodes differently from the file"

# --- The clock given is the one shown, to the end of an hour and of the day.
for clock in 10:59:59 23:59:55 23:59:59; do
    run --clock "$clock" "$data/live-node.kiss"
    expect_line "${clock}R K4DBZ-9>K4DBZ-1 Port=1 <C C P>" "--clock $clock"
done

# --- The same frames as pcap, stamped 10:00:00: link 202 keeps every KISS
# frame (parameter frames included), link 3 only the data frames' AX.25 bytes.
kiss_to_pcap() {  # link
    hex_of "$data/live-node.kiss" | awk -v link="$1" '
        function le32(v,   s, i) { s = ""; for (i = 0; i < 4; i++) { s = s sprintf("%02x", v % 256); v = int(v / 256) } return s }
        function flush(   n, i, start) {
            if (count == 0) return
            if (link == 3) { if (bytes[0] % 16 != 0) { count = 0; return } start = 1 } else start = 0
            n = count - start
            printf "%s%s%s%s", le32(36000), le32(0), le32(n), le32(n)
            for (i = start; i < count; i++) printf "%s", bytes[i]
            count = 0
        }
        BEGIN { printf "d4c3b2a1020004000000000000000000ffff0000%s", le32(link) }
        {
            for (f = 1; f <= NF; f++) {
                b = $f
                if (b == "c0") { flush(); escaped = 0; continue }
                if (escaped) { b = (b == "dc") ? "c0" : "db"; escaped = 0 }
                else if (b == "db") { escaped = 1; continue }
                bytes[count++] = b
            }
        }
        END { flush(); print "" }' | hex2bin
}
kiss_to_pcap 202 >"$tmp/kiss202.pcap"
kiss_to_pcap 3 >"$tmp/ax25.pcap"
for capture in kiss202 ax25; do
    run "$tmp/$capture.pcap"
    expect_rc 0 "pcap $capture"
    cmp -s "$tmp/out" "$tmp/kiss.txt" || fail "pcap $capture decodes differently: $(diff "$tmp/kiss.txt" "$tmp/out" | head -5)"
done

# --- Malformed input: reported with the position, skipped, the rest decoded.
size=$(wc -c <"$tmp/ax25.pcap")
head -c $((size - 3)) "$tmp/ax25.pcap" >"$tmp/cut.pcap"
run "$tmp/cut.pcap"
expect_rc 1 "truncated pcap"
expect_err "cut\.pcap: packet 58: truncated dump file" "truncated pcap"
expect_frames 57 "truncated pcap"
printf 'not a capture at all' >"$tmp/text.pcap"
run --format pcap "$tmp/text.pcap"
expect_rc 2 "unreadable pcap"
expect_err "text\.pcap: unknown file format" "unreadable pcap"

ui_frame="c0 00 9c 9e 88 8a a6 40 e0 96 68 88 84 b4 40 63 03 f0 48 69 0d c0"
{ printf 'c0 00 '; printf '41 %.0s' $(seq 600); printf 'c0 '; echo "$ui_frame"; } | hex2bin >"$tmp/long.kiss"
run --clock 08:00:00 "$tmp/long.kiss"
expect_rc 1 "overlong KISS frame"
expect_err "long\.kiss: byte 1: KISS frame of 600 bytes is longer" "overlong KISS frame"
expect_line "08:00:00R K4DBZ-1>NODES Port=1 <UI C>:" "overlong KISS frame"
expect_line "Hi" "overlong KISS frame"

plain=$(echo "$ui_frame" | sed 's/^c0 00 //; s/ c0$//')
printf '%s\n%s\n%s\n' "$plain" "9c 9e zz" "$plain" >"$tmp/frames.txt"
run --clock 08:00:00 --port 3 "$tmp/frames.txt"
expect_rc 1 "bad hex line"
expect_err "frames\.txt: line 2: bad hex line" "bad hex line"
expect_frames 2 "bad hex line"
expect_line "08:00:00R K4DBZ-1>NODES Port=3 <UI C>:" "bad hex line"

printf '%s\n' "9c 9e 88" >"$tmp/short.txt"
run "$tmp/short.txt"
expect_rc 1 "frame too short"
expect_err "short\.txt: line 1: frame of 3 bytes is shorter" "frame too short"

# --- A record exactly as the switch delivers it: a NET/ROM INFO frame, tick
# stamp 1820 at offset 336, the rest padded with zeros.
{
    printf '0000 01 3300 '
    echo "9c 72 9c 8a b0 a8 e0  9c 60 86 82 98 98 61  64 cf"
    echo "9c 6e 9e a4 92 8e 60  9c 70 88 8a a6 a8 60  19 12 34 05 03 25"
    printf '%s' "Data line" | od -An -tx1
    printf '0d '
    printf '00 %.0s' $(seq 51 335)
    echo "1c 07"
} | tr -d '\n' >"$tmp/records.txt"
echo >>"$tmp/records.txt"
run --records --raw --clock 12:00:00 "$tmp/records.txt"
expect_rc 0 "records"
printf '12:01:40R N0CALL>N9NEXT Port=1 <I C S2 R3> NET/ROM\r  N7ORIG to N8DEST ttl=25 cct=1234 <INFO S5 R3>M:\rData line\r' >"$tmp/want"
cmp -s "$tmp/out" "$tmp/want" || fail "records: raw output differs: $(od -c "$tmp/out" | head -5)"

# --- Options.
run --clock 10:00:00 --no-commands "$data/live-node.kiss"
expect_rc 0 "--no-commands"
expect_frames 27 "--no-commands"  # 21 I and 6 UI frames
run --clock 10:00:00 --mask 0002 "$data/live-node.kiss"
expect_frames 0 "--mask 0002 hides port 1"
run --clock 10:00:00 --mask 0002 --port 2 "$data/live-node.kiss"
expect_frames 58 "--port 2 with --mask 0002"
expect_line "10:00:00R K4DBZ-9>K4DBZ-1 Port=2 <C C P>" "--port 2"

run --help
expect_rc 0 "--help"
grep -q "^usage: moltmon" "$tmp/out" || fail "--help prints no usage"
tr '\n' ' ' <"$tmp/out" | tr -s ' ' | grep -q "raw output is not safe to show in a terminal" ||
    fail "--help does not warn that raw output is not safe in a terminal"
tr '\n' ' ' <"$source/man/moltmon.1" | grep -q "Raw output is not safe to show in a terminal" ||
    fail "the manual page does not warn that raw output is not safe in a terminal"
for bad in "--bogus" "--clock 25:00:00" "--mask 12345" "--port 0" "--port 17" "--port 127" "--records $data/live-node.kiss"; do
    # shellcheck disable=SC2086
    run $bad
    expect_rc 2 "usage error '$bad'"
done
run "$tmp/missing.kiss"
expect_rc 2 "missing file"
expect_err "missing\.kiss" "missing file"

# --- Bytes from the radio that a terminal would obey: an ESC sequence in the
# source address (each byte shifted left, as on the air) and 8-bit controls
# in the text. By default each is the glyph the screen shows (UTF-8) or its
# ASCII stand-in (C locale); --raw keeps the bytes.
esc_call="36 ba 60 f0 b0 8e 63"  # ESC ] 0 x X G, SSID 1: formatted as "\e]0xXG-1"
printf '%s\n' "86 a2 40 40 40 40 e0 $esc_call 03 f0 41 9b 9d 42 0d" >"$tmp/controls.txt"
#   locale  | options | bytes of the source callsign | bytes of the text line
control_cases=(
    "C.UTF-8 | -     | e2 86 90 5d 30 78 58 47 2d 31 | 41 c2 a2 c2 a5 42 0a"
    "C       | -     | 3c 5d 30 78 58 47 2d 31       | 41 63 59 42 0a"
    "C.UTF-8 | --raw | 1b 5d 30 78 58 47 2d 31       | 41 9b 9d 42 0d"
    "C       | --raw | 1b 5d 30 78 58 47 2d 31       | 41 9b 9d 42 0d"
)
for c in "${control_cases[@]}"; do
    IFS='|' read -r locale option want_call want_text <<<"$c"
    locale=$(echo $locale) option=$(echo $option) want_call=" $(echo $want_call)" want_text=" $(echo $want_text)"
    args=(--clock 08:00:00 "$tmp/controls.txt")
    [ "$option" = - ] || args=("$option" "${args[@]}")
    LC_ALL=$locale "$mon" "${args[@]}" >"$tmp/out" 2>"$tmp/err"
    rc=$?
    expect_rc 0 "controls, $locale $option"
    got=$(hex_of "$tmp/out")
    [[ "$got" == *"$want_call 3e 43 51 "* ]] || fail "controls, $locale $option: the source reads '$got', wanted '$want_call' before >CQ"
    [[ "$got" == *"$want_text " ]] || fail "controls, $locale $option: the text ends '$got', wanted '$want_text'"
    if [ "$option" = - ]; then
        # Nothing below 0x20 but the newlines; in C, nothing above 0x7E.
        LC_ALL=C grep -q $'[\x01-\x09\x0b-\x1f\x7f]' "$tmp/out" && fail "controls, $locale: a control byte is in the output"
        [ "$locale" = C ] && LC_ALL=C grep -q $'[\x80-\xff]' "$tmp/out" && fail "controls, C: a byte above 0x7F is in the output"
    fi
done

# --- Frames the monitor cannot show are reported, with exit status 1: eight
# digipeaters (legal AX.25, but more than a monitor record's seven), an
# address field without an end, a pcapng-like port beyond the mask's 16
# (given as a record), while the frame between them is shown.
dest="86 a2 40 40 40 40 e0" src="96 68 88 84 b4 40 62" via="a6 a8 a6 40 40 40 60" last="a6 a8 a6 40 40 40 61"
{
    echo "$dest $src $via $via $via $via $via $via $via $last 03 f0 41"
    echo "$dest $src $via $via $via $via $via $via $via $via 03 f0 41"
    echo "$dest 96 68 88 84 b4 40 63 03 f0 48 69 0d"
} >"$tmp/unshown.txt"
run --clock 08:00:00 "$tmp/unshown.txt"
expect_rc 1 "frames not shown"
expect_err "line 1: .*8 digipeaters" "eight digipeaters"
expect_err "line 2: .*address field has no end" "no end bit"
expect_err "2 frames or pieces of the input not shown" "count of frames not shown"
expect_frames 1 "frames not shown"
printf '0000 11 1c00 %s %s 03 f0 41\n' "$dest" "96 68 88 84 b4 40 63" >"$tmp/port17.txt"
run --records --clock 08:00:00 "$tmp/port17.txt"
expect_rc 1 "record of port 17"
expect_err "line 1: .*radio port 17 has no bit" "record of port 17"

# A flood of them: the first reasons and the count, not a line each.
for i in $(seq 30); do echo "$dest $src $via $via $via $via $via $via $via $via 03 f0 41"; done >"$tmp/flood.txt"
run "$tmp/flood.txt"
expect_rc 1 "many frames not shown"
[ "$(grep -c 'skipped$' "$tmp/err")" -lt 30 ] || fail "many frames not shown: a line for each"
expect_err "30 frames or pieces of the input not shown" "many frames not shown"

# --- A stream is decoded as it comes: a frame written into a FIFO is shown
# while the writer still holds it open, and the next one after it.
mkfifo "$tmp/live"
"$mon" --clock 08:00:00 - <"$tmp/live" >"$tmp/live.out" 2>"$tmp/live.err" &
reader=$!
exec 3>"$tmp/live"
wait_lines() {  # count: up to 10 s for that many frame lines
    local i
    for i in $(seq 100); do
        [ "$(grep -Ec '^[0-9]{2}:[0-9]{2}:[0-9]{2}[RT] ' "$tmp/live.out")" -ge "$1" ] && return 0
        sleep 0.1
    done
    return 1
}
echo "$ui_frame" | hex2bin >&3
wait_lines 1 || fail "stream: the first frame is not shown while the writer is open: $(cat "$tmp/live.out" "$tmp/live.err")"
printf '\xc0\x00' >&3  # the next frame's start, then the rest later
sleep 0.2
echo "$ui_frame" | sed 's/^c0 00 //' | hex2bin >&3
wait_lines 2 || fail "stream: the second frame is not shown"
exec 3>&-
wait "$reader"
rc=$?
expect_rc 0 "stream"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "moltmon: all checks passed"
