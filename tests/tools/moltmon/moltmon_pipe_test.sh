#!/bin/bash
# moltmon decodes on its workers a pipe (KISS and plain pcap read ahead into
# chunks and cut into pieces, at FENDs or of whole records) and a mapped
# capture (KISS, pcap or pcapng, cut into pieces the same way), which the
# workers read for themselves: the text and the reasons given are those of
# one core reading the file, whatever the cores and however the pipe
# delivers (in one stream, or in odd-sized pieces with pauses between, so
# that what has come is shown mid-stream), for clean captures and a KISS one
# damaged (bad escapes, a run without a FEND longer than a chunk, cut
# inside its last frame); and a capture cut short, or with a packet too long
# or a broken block, has its word for that packet after the reasons of the
# pieces before it. Memory from a pipe stays bounded, no larger for a
# stream ten times as long.
# Usage: moltmon_pipe_test.sh BUILD_DIR SOURCE_DIR
set -u
export TZ=UTC0 LC_ALL=C.UTF-8
build=$(cd "$1" && pwd)
mon=$build/moltmon
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
[ -x "$mon" ] || { echo "FAIL: moltmon is not built at $mon" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "SKIP: GNU time (package time) is not installed"; exit 77; }
mapfile -t cpus < <(taskset -cp $$ | sed 's/.*: //' | tr ',' '\n' |
  awk -F- '{ if (NF == 2) for (i = $1; i <= $2; i++) print i; else print $1 }')
[ "${#cpus[@]}" -ge 2 ] || { echo "SKIP: one CPU only: no workers to compare with one core"; exit 77; }
one=${cpus[0]}
several=$(IFS=,; echo "${cpus[*]:0:4}")

# Frames of every kind, seeded: any control byte, 0 to 7 digipeaters (and
# now and then 8, or no address end: reported, not shown), text of every
# byte value and every length to the longest, NET/ROM and IP; some too
# short or too long (reported). The same frames as KISS, as pcap and as
# pcapng (now and then marked as sent), and the KISS stream damaged.
python3 - "$tmp" <<'PY'
import random, struct, sys
out = sys.argv[1]
rng = random.Random(28)
calls = ["N0CALL", "W1BBS", "K1ABC", "KB1FOX", "VE3TOR", "G4ABC", "DL1XYZ", "NODES", "CQ", "ID"]
def address(call, ssid, top, last):
    b = bytes((ord(c) << 1) for c in call.ljust(6)[:6])
    return b + bytes([0x60 | ssid << 1 | (0x80 if top else 0) | (1 if last else 0)])
def frame():
    r = rng.random()
    if r < 0.01:
        return bytes(rng.randrange(256) for _ in range(rng.randrange(1, 15)))  # too short
    if r < 0.02:
        return bytes(rng.randrange(256) for _ in range(rng.randrange(332, 400)))  # too long
    digis = rng.choice([0, 0, 0, 1, 1, 2, 3, 4, 5, 6, 7, 8]) if rng.random() > 0.01 else 9
    f = address(rng.choice(calls), rng.randrange(16), rng.random() < 0.5, False)
    f += address(rng.choice(calls), rng.randrange(16), rng.random() < 0.5, digis == 0)
    for k in range(min(digis, 8)):
        f += address(rng.choice(calls), rng.randrange(16), rng.random() < 0.3, k == digis - 1)
    control = rng.randrange(256) if rng.random() < 0.4 else rng.choice([0x00, 0x22, 0x03, 0x13])
    f += bytes([control])
    if control & 1 == 0 or control & 0xEF == 0x03:
        pid = rng.choice([0xF0, 0xF0, 0xCF, 0xCC])
        f += bytes([pid])
        if pid == 0xCF and rng.random() < 0.3:
            f += b"\xff" + b"NODE1 " + bytes(rng.randrange(256) for _ in range(21 * rng.randrange(12)))
        else:
            n = rng.randrange(331 - len(f) + 1)
            f += bytes(rng.randrange(256) if rng.random() < 0.4 else rng.randrange(0x20, 0x7F) for _ in range(n))
    return f[:340]
frames = [frame() for _ in range(20000)]
def block(kind, body):
    return struct.pack("<II", kind, len(body) + 12) + body + struct.pack("<I", len(body) + 12)
with open(out + "/frames.kiss", "wb") as k, open(out + "/frames.pcap", "wb") as p, open(out + "/frames.pcapng", "wb") as g:
    p.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 202))
    g.write(block(0x0A0D0D0A, struct.pack("<IHHq", 0x1A2B3C4D, 1, 0, -1)) + block(1, struct.pack("<HHI", 202, 0, 65535)))
    for i, f in enumerate(frames):
        port = i % 3
        k.write(b"\xc0" + bytes([port << 4]) + f.replace(b"\xdb", b"\xdb\xdd").replace(b"\xc0", b"\xdb\xdc") + b"\xc0")
        data = bytes([port << 4]) + f
        p.write(struct.pack("<IIII", 1766318400 + i // 100, i % 100 * 10000, len(data), len(data)) + data)
        stamp = (1766318400 + i // 100) * 1000000 + i % 100 * 10000
        body = struct.pack("<IIIII", 0, stamp >> 32, stamp & 0xFFFFFFFF, len(data), len(data)) + data
        body += bytes(-len(body) % 4)
        if i % 5 == 0:
            body += struct.pack("<HHI", 2, 4, 2 if i % 10 == 0 else 1) + bytes(4)  # flags: outbound or inbound
        g.write(block(6, body))
stream = bytearray(open(out + "/frames.kiss", "rb").read())
for _ in range(40):
    stream.insert(rng.randrange(len(stream)), 0xDB)  # a bad escape, or FESC FEND
middle = len(stream) // 2
stream[middle:middle] = bytes(0x41 + i % 20 for i in range(1300000))  # longer than a read-ahead chunk
open(out + "/damaged.kiss", "wb").write(stream[:-30])
PY

# The pieces: odd sizes, from one byte to more than a pipe holds, with a
# pause now and then long enough for moltmon to show what it has.
cat >"$tmp/pieces.py" <<'PY'
import os, sys, time
data = open(sys.argv[1], "rb").read()
sizes = [1, 7, 4093, 3, 65537, 12, 997, 131071, 2, 333]
at = i = 0
while at < len(data):
    n = sizes[i % len(sizes)]
    os.write(1, data[at:at + n])
    at += n
    i += 1
    if i % 7 == 0:
        time.sleep(0.01)
PY

for format in kiss pcap pcapng damaged; do
    capture=$tmp/frames.$format
    [ "$format" = damaged ] && capture=$tmp/damaged.kiss
    taskset -c "$one" "$mon" --clock 10:00:00 "$capture" >"$tmp/want.out" 2>"$tmp/want.err"
    want_rc=$?
    [ "$want_rc" -eq 1 ] || fail "$format file: exit code $want_rc, expected 1 (frames reported)"
    grep -q 'not shown' "$tmp/want.err" || fail "$format file: no frame reported as not shown"
    [ "$(wc -l <"$tmp/want.out")" -gt 40000 ] || fail "$format file: too little text: $(wc -l <"$tmp/want.out") lines"
    taskset -c "$several" "$mon" --clock 10:00:00 "$capture" >"$tmp/got.out" 2>"$tmp/got.err"
    cmp -s "$tmp/want.out" "$tmp/got.out" && cmp -s "$tmp/want.err" "$tmp/got.err" ||
        fail "$format file: on several cores otherwise than on one: $(diff "$tmp/want.err" "$tmp/got.err" | head -4)"
    #  name        | cores      | how the pipe is fed
    cases=(
        "one core    | $one       | cat"
        "several     | $several   | cat"
        "pieces, one | $one       | python3 $tmp/pieces.py"
        "pieces      | $several   | python3 $tmp/pieces.py"
    )
    for c in "${cases[@]}"; do
        IFS='|' read -r name cores feed <<<"$c"
        name=$(echo $name) cores=$(echo $cores)
        # shellcheck disable=SC2086
        $feed "$capture" | taskset -c "$cores" "$mon" --clock 10:00:00 - >"$tmp/got.out" 2>"$tmp/got.err"
        rc=$?
        [ "$rc" -eq "$want_rc" ] || fail "$format pipe, $name: exit code $rc, expected $want_rc"
        cmp -s "$tmp/want.out" "$tmp/got.out" ||
            fail "$format pipe, $name: the text differs from the file's: $(diff "$tmp/want.out" "$tmp/got.out" | head -4)"
        # The reasons name the same places; only the input's name differs.
        sed "s|$capture|standard input|" "$tmp/want.err" | cmp -s - "$tmp/got.err" ||
            fail "$format pipe, $name: the reasons differ: $(sed "s|$capture|standard input|" "$tmp/want.err" | diff - "$tmp/got.err" | head -4)"
    done
done

# A capture cut inside its 41st packet, one whose 41st packet is longer
# than its snapshot length, and a pcapng one whose 41st block's two lengths
# differ: the reasons of the 40 before it (read on the workers), then the
# word for the 41st, in that order, from the file (libpcap's) and from a
# pipe (the stream's own, or libpcap's).
python3 - "$tmp/frames.pcap" "$tmp/frames.pcapng" "$tmp" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
at = 24
for _ in range(40):
    at += 16 + struct.unpack_from("<I", data, at + 8)[0]
open(sys.argv[3] + "/cut.pcap", "wb").write(data[:at + 20])
big = struct.pack("<IIII", 1766318400, 0, 70000, 70000) + bytes(70000)
open(sys.argv[3] + "/long.pcap", "wb").write(data[:at] + big + data[at:at + 5000])
ng = bytearray(open(sys.argv[2], "rb").read())
at = 0
for _ in range(42):  # the section and interface blocks, then 40 packets
    at += struct.unpack_from("<I", ng, at + 4)[0]
end = at + struct.unpack_from("<I", ng, at + 4)[0]
ng[end - 4] ^= 0x04
open(sys.argv[3] + "/broken.pcapng", "wb").write(ng)
PY
#  capture       | read  | the word for packet 41
ends=(
    "cut.pcap      | file  | packet 41: truncated dump file"
    "cut.pcap      | pipe  | packet 41: the stream ends inside this packet"
    "long.pcap     | pipe  | packet 41: packet longer than the capture's snapshot length"
    "broken.pcapng | file  | packet 41: block total length in header"
    "broken.pcapng | pipe  | packet 41: block total length in header"
)
for e in "${ends[@]}"; do
    IFS='|' read -r capture how word <<<"$e"
    capture=$(echo $capture) how=$(echo $how) word=$(echo $word)
    for cores in "$one" "$several"; do
        if [ "$how" = file ]; then
            taskset -c "$cores" "$mon" "$tmp/$capture" >"$tmp/end.out" 2>"$tmp/end.err"
        else
            cat "$tmp/$capture" | taskset -c "$cores" "$mon" - >"$tmp/end.out" 2>"$tmp/end.err"
        fi
        [ "$cores" = "$one" ] && cp "$tmp/end.out" "$tmp/end1.out"
        name="$capture $how on $cores"
        grep -o 'packet [0-9][0-9]*' "$tmp/end.err" | awk '{ print $2 }' >"$tmp/end.order"
        [ "$(tail -n 1 "$tmp/end.order")" = 41 ] || fail "$name: the last reason is not packet 41's: $(tail -n 2 "$tmp/end.err")"
        grep -qF "$word" "$tmp/end.err" || fail "$name: no '$word': $(tail -n 2 "$tmp/end.err")"
        sort -n -c "$tmp/end.order" 2>/dev/null || fail "$name: reasons out of order: $(tr '\n' ' ' <"$tmp/end.order")"
        [ "$(wc -l <"$tmp/end.order")" -ge 3 ] || fail "$name: too few reasons to tell their order"
        cmp -s "$tmp/end1.out" "$tmp/end.out" || fail "$name: the text differs from one core's"
    done
done

# Where the reasons point, told apart from any reading of pieces: plain
# frames with bad escapes written at known places far into the stream (in
# later pieces and read-ahead chunks), and one left open at its end.
python3 - "$tmp" <<'PY'
import sys
call = lambda c, last: bytes(ord(x) << 1 for x in c.ljust(6)) + bytes([0x61 if last else 0x60])
frame = b"\xc0\x00" + call("N0CALL", False) + call("W1BBS", True) + b"\x03\xf0" + b"plain text 73" * 5 + b"\xc0"
stream = bytearray(frame * 30000)
wanted = []
for n in (7001, 15013, 22027):
    at = n * len(frame) + 20
    stream[at] = 0xDB  # FESC before a letter
    wanted.append("byte %d: bad KISS escape: FESC before 0x%02X" % (at, stream[at + 1]))
stream += frame[:30]
wanted.append("byte %d: KISS frame not ended by FEND at the end of the input" % (len(stream) - 29))
open(sys.argv[1] + "/escapes.kiss", "wb").write(stream)
open(sys.argv[1] + "/escapes.want", "w").write("\n".join(wanted) + "\n")
PY
for how in file pipe; do
    for cores in "$one" "$several"; do
        if [ "$how" = file ]; then
            taskset -c "$cores" "$mon" "$tmp/escapes.kiss" >/dev/null 2>"$tmp/escapes.err"
        else
            cat "$tmp/escapes.kiss" | taskset -c "$cores" "$mon" - >/dev/null 2>"$tmp/escapes.err"
        fi
        grep -o 'byte [0-9]*: .*' "$tmp/escapes.err" | sed 's/; skipped$//' | cmp -s - "$tmp/escapes.want" ||
            fail "KISS $how on $cores: the reasons point elsewhere: $(grep -o 'byte [0-9]*: .*' "$tmp/escapes.err" | diff "$tmp/escapes.want" - | head -4)"
    done
done

# Memory: the KISS capture ten times over (200,000 frames) takes no more
# than once, and stays that of a small process.
limit_kb=32768
readelf -d "$mon" 2>/dev/null | grep -q libasan && limit_kb=393216
peak() {  # TIMES: the peak of moltmon over the capture that many times, on several cores
    local times=$1
    /usr/bin/time -f '%M' -o "$tmp/peak" sh -c \
        "for i in \$(seq $times); do cat '$tmp/frames.kiss'; done | taskset -c '$several' '$mon' --clock 10:00:00 - >/dev/null 2>&1"
    tail -n 1 "$tmp/peak"
}
short=$(peak 1)
long=$(peak 10)
echo "peak from a pipe: $short KB once, $long KB ten times"
[ "$long" -lt "$limit_kb" ] || fail "memory: $long KB from a pipe, more than $limit_kb KB"
[ "$long" -le $((short + short / 4 + 4096)) ] || fail "memory: $short KB for the capture once, $long KB ten times over"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "moltmon_pipe_test: all checks passed"
