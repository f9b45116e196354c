#!/bin/bash
# kvxswitch's start: KVXCFG.BIN is read only when it is a regular file (a
# FIFO never holds the start, /dev/zero is not interrupt 0), a second switch
# at a live socket refuses before it opens its TNC (which the first one
# holds: here a KISS TNC on the loopback that counts its connections), and a
# settings value of 900 KB is not echoed whole to standard error.
# Usage: daemon_start_test.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "$1" && pwd)
kvxswitch=$build/kvxswitch
work=$(mktemp -d)
daemon=
tnc=
cleanup() {
    [ -n "$daemon" ] && kill -KILL "$daemon" 2>/dev/null && wait "$daemon" 2>/dev/null
    [ -n "$tnc" ] && kill -KILL "$tnc" 2>/dev/null && wait "$tnc" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
unset KVX_SWITCH_CONFIG
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
[ -x "$kvxswitch" ] || { echo "FAIL: $kvxswitch is not built"; exit 1; }

# --- KVXCFG.BIN of every kind: name | how it is made | what stderr holds
cases=(
    "FIFO   |mkfifo KVXCFG.BIN               |KVXCFG.BIN: cannot be read (Is a named pipe (FIFO), not a regular file): remove it, or make it again with kvxcfg"
    "zero   |ln -s /dev/zero KVXCFG.BIN      |KVXCFG.BIN: cannot be read (Is a character device, not a regular file): remove it, or make it again with kvxcfg"
    "folder |mkdir KVXCFG.BIN                |KVXCFG.BIN: cannot be read (Is a directory, not a regular file): remove it, or make it again with kvxcfg"
    "short  |head -c 100 /dev/zero >KVXCFG.BIN|KVXCFG.BIN: shorter than its 128 bytes; make it again with kvxcfg"
)
for row in "${cases[@]}"; do
    IFS='|' read -r name make want <<<"$row"
    read -r name <<<"$name"
    d=$work/cfg_$name
    mkdir "$d"
    printf 'backend = "sim"\n' >"$d/kvxswitch.toml"
    (cd "$d" && eval "$make")
    (cd "$d" && exec timeout -k 5 10 "$kvxswitch" --socket "$d/7F" </dev/null >"$d/out" 2>"$d/err")
    rc=$?
    [ "$rc" = 1 ] || fail "KVXCFG.BIN $name: exit code $rc, expected 1 (124: the start was held)"
    grep -qF -- "$want" "$d/err" || fail "KVXCFG.BIN $name: stderr was '$(cat "$d/err")'"
    [ -e "$d/7F" ] && fail "KVXCFG.BIN $name: a socket was made"
done

# --- A second switch beside a live one never opens the first one's TNC.
python3 - "$work/tnc.port" "$work/tnc.count" <<'PY' &
import socket, sys
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(8)
with open(sys.argv[1] + ".tmp", "w") as f:
    f.write(str(server.getsockname()[1]))
import os
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
held, count = [], 0
while True:
    conn, _ = server.accept()
    held.append(conn)
    count += 1
    with open(sys.argv[2] + ".tmp", "w") as f:
        f.write(str(count))
    os.rename(sys.argv[2] + ".tmp", sys.argv[2])
PY
tnc=$!
for _ in $(seq 100); do [ -s "$work/tnc.port" ] && break; sleep 0.05; done
port=$(cat "$work/tnc.port" 2>/dev/null)
[ -n "$port" ] || { fail "the TNC did not start"; exit 1; }
d=$work/kiss
mkdir "$d"
printf 'backend = "kiss"\n[[kiss.port]]\ntcp = "127.0.0.1:%s"\n' "$port" >"$d/kvxswitch.toml"
(cd "$d" && exec "$kvxswitch" --socket "$d/7F" 2>"$d/first.err") &
daemon=$!
for _ in $(seq 100); do [ -S "$d/7F" ] && break; sleep 0.05; done
[ -S "$d/7F" ] || fail "the first switch made no socket: $(cat "$d/first.err")"
[ "$(cat "$work/tnc.count" 2>/dev/null)" = 1 ] || fail "the first switch did not open the TNC once"
(cd "$d" && exec timeout -k 5 10 "$kvxswitch" --socket "$d/7F" </dev/null >"$d/out" 2>"$d/err")
rc=$?
[ "$rc" = 1 ] || fail "second switch: exit code $rc, expected 1"
grep -qF "a switch is already running at $d/7F" "$d/err" || fail "second switch: stderr was '$(cat "$d/err")'"
# A connection the second made would be in the TNC's queue by now; it is
# given a moment to be taken.
for _ in $(seq 20); do [ "$(cat "$work/tnc.count")" = 1 ] || break; sleep 0.05; done
[ "$(cat "$work/tnc.count")" = 1 ] || fail "the second switch opened the TNC ($(cat "$work/tnc.count") connections)"
kill -TERM "$daemon"
wait "$daemon"
daemon=

# --- A value of 900 KB in the settings.
d=$work/big
mkdir "$d"
{ printf 'callsign = "'; head -c 900000 /dev/zero | tr '\0' A; printf '"\n'; } >"$d/kvxswitch.toml"
(cd "$d" && exec timeout -k 5 10 "$kvxswitch" --socket "$d/7F" </dev/null >"$d/out" 2>"$d/err")
rc=$?
[ "$rc" = 1 ] || fail "900 KB value: exit code $rc, expected 1"
size=$(wc -c <"$d/err")
[ "$size" -lt 400 ] || fail "900 KB value: $size bytes on standard error"
grep -qF '"callsign" must be a callsign such as W1ABC or W1ABC-7, not "AAAA' "$d/err" ||
    fail "900 KB value: stderr was '$(head -c 300 "$d/err")'"
grep -qF '..." (900000 bytes)' "$d/err" || fail "900 KB value: the cut is not said: '$(head -c 300 "$d/err")'"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "daemon_start_test: all checks passed"
