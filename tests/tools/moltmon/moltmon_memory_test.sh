#!/bin/bash
# moltmon on inputs that never end, or that run on past their capture: its
# peak memory (GNU time's maximum resident set) stays that of a small
# process, whatever the input's length. Hex text without line ends
# (/dev/zero, a pipe of letters) runs until it is stopped, with each line
# past the longest a frame can be skipped; /dev/zero as pcap is refused at
# once; a pcapng stream is read a block at a time, decoded as the same file
# is, and ends with libpcap's word where zeros follow it.
# Usage: moltmon_memory_test.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "$1" && pwd)
moltmon=$build/moltmon
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
[ -x "$moltmon" ] || { echo "FAIL: $moltmon is not built"; exit 1; }
[ -x /usr/bin/time ] || { echo "SKIP: GNU time (package time) is not installed"; exit 77; }
# The address sanitizer's own tables take more than the whole program does.
limit_kb=65536
readelf -d "$moltmon" 2>/dev/null | grep -q libasan && limit_kb=393216

# peak NAME SECONDS COMMAND: runs the shell command for at most SECONDS
# (then it is killed), and checks its peak memory.
peak() {
    local name=$1 seconds=$2 command=$3
    /usr/bin/time -f '%M' -o "$tmp/peak" timeout -s KILL "$seconds" sh -c "$command" \
        >"$tmp/$name.out" 2>"$tmp/$name.err"
    rc=$?
    local kb
    kb=$(tail -n 1 "$tmp/peak")
    echo "$name: peak $kb KB"
    [ "$kb" -lt "$limit_kb" ] || fail "$name: peak memory $kb KB, more than $limit_kb KB"
}

# Hex text without line ends runs until it is stopped.
peak hex_zero 3 "exec '$moltmon' --format hex /dev/zero"
peak hex_pipe 3 "tr '\\0' A </dev/zero | exec '$moltmon' --format hex -"

peak pcap_zero 10 "exec '$moltmon' --format pcap /dev/zero"
[ "$rc" = 2 ] || fail "pcap /dev/zero: exit code $rc, expected 2"
grep -q '^moltmon: /dev/zero: unknown file format' "$tmp/pcap_zero.err" ||
    fail "pcap /dev/zero: stderr was '$(head -c 300 "$tmp/pcap_zero.err")'"

# A pcapng capture of two radio ports: a UI frame heard on each, one sent.
python3 - "$tmp/two.pcapng" <<'PY'
import struct, sys
def block(kind, body):
    body += b"\0" * (-len(body) % 4)
    n = 12 + len(body)
    return struct.pack("<II", kind, n) + body + struct.pack("<I", n)
ui = bytes.fromhex("9c9e888aa640e096688884b4406303f048690d")
out = block(0x0A0D0D0A, struct.pack("<IHHq", 0x1A2B3C4D, 1, 0, -1))
out += block(1, struct.pack("<HHI", 3, 0, 0)) * 2
for i in range(200):
    stamp = (1700000000 + i) * 1000000
    flags = struct.pack("<HHI", 2, 4, 2 if i % 3 == 0 else 1) + struct.pack("<HH", 0, 0)
    data = ui + b"\0" * (-len(ui) % 4)
    out += block(6, struct.pack("<IIIII", i % 2, stamp >> 32, stamp & 0xFFFFFFFF, len(ui), len(ui)) + data + flags)
open(sys.argv[1], "wb").write(out)
PY
TZ=UTC "$moltmon" "$tmp/two.pcapng" >"$tmp/file.out" 2>"$tmp/file.err" || fail "pcapng file: $(cat "$tmp/file.err")"
grep -q 'Port=2' "$tmp/file.out" || fail "pcapng file: no frame on port 2: $(head -3 "$tmp/file.out")"
peak pcapng_pipe 10 "cat '$tmp/two.pcapng' | TZ=UTC exec '$moltmon' -"
[ "$rc" = 0 ] || fail "pcapng pipe: exit code $rc: $(cat "$tmp/pcapng_pipe.err")"
cmp -s "$tmp/file.out" "$tmp/pcapng_pipe.out" || fail "pcapng pipe: decoded otherwise than the file"
peak pcapng_zeros 10 "cat '$tmp/two.pcapng' /dev/zero | TZ=UTC exec '$moltmon' -"
[ "$rc" = 1 ] || fail "pcapng then zeros: exit code $rc, expected 1"
cmp -s "$tmp/file.out" "$tmp/pcapng_zeros.out" || fail "pcapng then zeros: the capture's frames differ"
grep -q '^moltmon: standard input: packet 201: .*; skipped' "$tmp/pcapng_zeros.err" ||
    fail "pcapng then zeros: stderr was '$(head -c 300 "$tmp/pcapng_zeros.err")'"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "moltmon_memory_test: all checks passed"
