# The resident switch's KISS server against Direwolf's kissutil, a KISS TCP
# client of its own: kvxswitch on the simulator serves KISS on a free
# loopback port, two kissutil clients each send a UI frame, and each must
# print the other's frame and not its own; a TXDELAY one sends is kept off
# the shared radio, and the switch says so on standard error; --status
# shows the server and its clients.
#   bash kiss_server_kissutil_test.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "$1" && pwd)
kvxswitch="$build/kvxswitch"
if ! command -v kissutil >/dev/null 2>&1; then
    echo "SKIP: kissutil is not installed (apt-get install direwolf)"
    exit 77
fi
if [ ! -x /usr/bin/python3 ]; then
    echo "SKIP: /usr/bin/python3 is not installed (apt-get install python3)"
    exit 77
fi
[ -x "$kvxswitch" ] || { echo "FAIL: $kvxswitch was not built"; exit 1; }
dir=$(mktemp -d /tmp/molt-kiss-server.XXXXXX)
pids=()
cleanup() {
    local p
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    wait 2>/dev/null
    [ -n "${KEEP:-}" ] && cp -r "$dir" /tmp/kiss-keep; rm -rf "$dir"
}
trap cleanup EXIT

. "$2/tests/integration/lab.sh"
start_switch() {  # started and serving on $port, or ended
    cat >"$dir/kvxswitch.toml" <<TOML
interrupt = 0x7F
backend = "sim"
callsign = "W1AAA"
[sim]
monitor_rate = 0
[resident]
socket = "$dir/run/7F"
[kiss_server]
listen = "127.0.0.1:$port"
TOML
    (cd "$dir" && exec "$kvxswitch" </dev/null 2>"$dir/kvxswitch.log") &
    switch=$!
    # Its own line, not a connection, which whoever holds the port would take.
    # Up to 20 s: a sanitized build on a loaded machine starts slowly.
    for _ in $(seq 400); do
        grep -q "KISS server at 127.0.0.1 port $port:" "$dir/kvxswitch.log" && return 0
        kill -0 "$switch" 2>/dev/null || break
        sleep 0.05
    done
    kill "$switch" 2>/dev/null
    wait "$switch" 2>/dev/null
    return 1
}
for _ in 1 2 3 4 5; do
    port=$(lab_listen_port) || exit 1
    start_switch && break
    # Another test's listener took the port first: another port.
    grep -q "cannot listen at 127.0.0.1:$port" "$dir/kvxswitch.log" || break
done
grep -q "KISS server at 127.0.0.1 port $port:" "$dir/kvxswitch.log" || {
    cat "$dir/kvxswitch.log"
    echo "FAIL: the switch does not serve KISS on 127.0.0.1:$port"
    exit 1
}
pids+=("$switch")

# Each client is given its lines on standard input once both are connected
# (the switch's log says so), and stays until the end of the test.
mkfifo "$dir/a.in" "$dir/b.in"
kissutil -h 127.0.0.1 -p "$port" <"$dir/a.in" >"$dir/a.out" 2>&1 &
pids+=($!)
kissutil -h 127.0.0.1 -p "$port" <"$dir/b.in" >"$dir/b.out" 2>&1 &
pids+=($!)
exec 4>"$dir/a.in" 5>"$dir/b.in"
for _ in $(seq 400); do
    [ "$(grep -c 'KISS client .* connected' "$dir/kvxswitch.log")" -ge 2 ] && break
    sleep 0.05
done
failures=0
waitfor() {  # FILE TEXT: within 20 s
    for _ in $(seq 400); do
        grep -q "$2" "$1" && return 0
        sleep 0.05
    done
    echo "FAIL: $(basename "$1") never showed \"$2\""
    failures=$((failures + 1))
}
# kissutil's socket is known to its sender only once its reader thread has
# connected; the switch logs the connection before that, and a line read
# sooner fails with "ERROR writing KISS frame to socket". A frame from a
# third client that both print shows both readers up.
gone=$(grep -c 'KISS client .* went away' "$dir/kvxswitch.log")
/usr/bin/python3 - "$port" <<'PY' || { echo "FAIL: could not send the first frame to the switch"; exit 1; }
import socket, sys
def address(call, last):
    return bytes(ord(c) << 1 for c in call.ljust(6)) + bytes([0x60 | last])
frame = address("APRS", 0) + address("N0RDY", 1) + b"\x03\xf0>both readers up"
with socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=20) as s:
    s.sendall(b"\xc0\x00" + frame + b"\xc0")
PY
waitfor "$dir/a.out" "N0RDY>APRS:>both readers up"
waitfor "$dir/b.out" "N0RDY>APRS:>both readers up"
# The third client gone, so that --status counts the two.
for _ in $(seq 400); do
    [ "$(grep -c 'KISS client .* went away' "$dir/kvxswitch.log")" -gt "$gone" ] && break
    sleep 0.05
done
echo "N1APP>APRS:>hello from kissutil a" >&4
echo "d 30" >&4
echo "N2APP>APRS:>hello from kissutil b" >&5

waitfor "$dir/b.out" "N1APP>APRS:>hello from kissutil a"
waitfor "$dir/a.out" "N2APP>APRS:>hello from kissutil b"
waitfor "$dir/kvxswitch.log" "TNC parameter 1 for radio port 1; the shared radio keeps its own"
status=$(cd "$dir" && "$kvxswitch" --status 2>&1)
if ! grep -q "KISS server on TCP port $port: 2 client(s)" <<<"$status"; then
    echo "FAIL: kvxswitch --status does not show the KISS server and its two clients:"
    echo "$status"
    failures=$((failures + 1))
fi
if grep -q "hello from kissutil a" "$dir/a.out"; then
    echo "FAIL: kissutil a was sent its own frame back"
    failures=$((failures + 1))
fi
if grep -q "hello from kissutil b" "$dir/b.out"; then
    echo "FAIL: kissutil b was sent its own frame back"
    failures=$((failures + 1))
fi
exec 4>&- 5>&-
kill -TERM "$switch"
wait "$switch"
code=$?
[ "$code" = 0 ] || { echo "FAIL: the switch's stop: exit $code"; failures=$((failures + 1)); }
if [ $failures -ne 0 ]; then
    for f in kvxswitch.log a.out b.out; do
        echo "--- $f"
        cat "$dir/$f"
    done
    exit 1
fi
echo "PASS: two kissutil clients share the switch's radio port"
