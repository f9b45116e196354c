# The real moltterm, in a pseudo-terminal (tmux), as a station on the
# simulated channel through Direwolf's AGW interface: links with echoes,
# THIS and LAST, ESC and far-side disconnections with their byte counts, an
# incoming link, a digipeated link, the monitor showing the far station's
# frames as the offline decoder shows them and the station's own as T
# lines, and the TNC killed and restarted under an open link.
#   bash moltterm_radio_test.sh BUILD_DIR SOURCE_DIR
set -u
. "$2/tests/integration/lab.sh"
lab_require "$1" "$2"
MOLTTERM="$LAB_BUILD/moltterm"
MOLTMON="$LAB_BUILD/moltmon"
for program in "$MOLTTERM" "$MOLTMON"; do
    [ -x "$program" ] || { echo "FAIL: $program was not built"; exit 1; }
done
command -v tmux >/dev/null || { echo "SKIP: tmux is not installed"; exit 77; }
lab_start

# The far station; it says "peer ready" in peer.log once it can be told.
lab_start_peer
for i in $(seq 100); do grep -q "peer ready" "$LAB_DIR/peer.log" && break; sleep 0.05; done
grep -q "peer ready" "$LAB_DIR/peer.log" || { echo "FAIL: the far station did not start"; lab_show_logs; exit 1; }

# The station: its switch settings and configuration file in its own folder.
STATION="$LAB_DIR/station"
mkdir -p "$STATION"
head -c 128 /dev/zero >"$STATION/KVXCFG.BIN"
printf '\x7f' | dd of="$STATION/KVXCFG.BIN" bs=1 seek=70 conv=notrunc status=none
printf 'backend = "agw"\ncallsign = "W1AAA"\n[agw]\nport = %s\n' "$LAB_AGW1" >"$STATION/kvxswitch.toml"

TMUX_SOCKET="molt-radio-lab-$$"
tm() { tmux -L "$TMUX_SOCKET" "$@"; }
tm new-session -d -x 80 -y 25 -s station \
    "cd '$STATION' && '$MOLTTERM' 1 2>'$LAB_DIR/moltterm.err'; echo \$? >'$LAB_DIR/moltterm.exit'; sleep 60"
trap 'tm kill-server 2>/dev/null; lab_stop; rm -rf "$LAB_DIR"' EXIT

failures=0
screen() { tm capture-pane -p -t station; }
# Waits until the screen shows the text (a fixed string), at most 15 s.
expect() {
    local i
    for i in $(seq 150); do
        screen | grep -qF -- "$1" && { echo "ok: $1"; return 0; }
        sleep 0.1
    done
    echo "FAIL: the screen never showed: $1"
    screen
    failures=$((failures + 1))
    return 1
}
# The same for the header row: a link's state shows there afresh, where
# the session window may still show the texts of an earlier link.
expect_header() {
    local i
    for i in $(seq 150); do
        screen | head -1 | grep -qF -- "$1" && { echo "ok: header $1"; return 0; }
        sleep 0.1
    done
    echo "FAIL: the header never showed: $1"
    screen
    failures=$((failures + 1))
    return 1
}
# Waits until a line showing the second text follows one showing the first.
expect_below() {
    local i
    for i in $(seq 150); do
        screen | awk -v a="$1" -v b="$2" 'seen && index($0, b) { found = 1 } index($0, a) { seen = 1 } END { exit !found }' &&
            { echo "ok: $2 below $1"; return 0; }
        sleep 0.1
    done
    echo "FAIL: the screen never showed \"$2\" below \"$1\""
    screen
    failures=$((failures + 1))
    return 1
}
type_line() { tm send-keys -t station -l "$1"; tm send-keys -t station Enter; }

expect "KVX switch W1AAA - H for help"

echo "=== a link with echoes, THIS and LAST, ended by ESC"
type_line "C W2BBB"
expect_header "W2BBB     01 02 00 00 01"
expect "*** CONNECTED to W2BBB"
type_line "hello lab"
expect "echo: hello lab"
type_line "wait 2"
expect "echo: wait 2"
expect "LAST 00:00 THIS 00:02"
type_line "quick"
expect "echo: quick"
expect "LAST 00:02 THIS 00:00"
tm send-keys -t station Escape
expect "*** DISCONNECTED from W2BBB"
# Sent: "C W2BBB", "hello lab", "wait 2", "quick", each with its CR. Received:
# the greeting, the connect line, three echoes, the disconnect line.
expect "*** DISCONNECTED - Bytes Sent/RXed = 31/122"

echo "=== ended by the far station"
type_line "C W2BBB"
expect_header "W2BBB     01 02 00 00 01"
type_line "bye"
expect "*** DISCONNECTED - Bytes Sent/RXed = 12/51"

echo "=== an incoming link"
peer connect W1AAA
expect "*** CONNECTED to W2BBB"
expect_header "W2BBB     01 02 00 00 01"
type_line "ping"
expect "echo: ping"
tm send-keys -t station Escape
expect "*** DISCONNECTED - Bytes Sent/RXed = 5/62"

echo "=== through the digipeater"
type_line "C W2BBB VIA W3DIG"
expect_header "W2BBB     01 02 00 01 01"
tm send-keys -t station Escape
expect "*** DISCONNECTED - Bytes Sent/RXed = 18/51"

echo "=== the monitor"
tm send-keys -t station F1
expect "F1=MON-ON"
peer ui hello from W2BBB
peer nodes
peer netrom
type_line "U hello from W1AAA"
expect_below "T W1AAA>CQ Port=1 <UI>:" "hello from W1AAA"
expect "NET/ROM"
# Every line the offline decoder makes of the same frames is on the screen,
# but for the time stamps.
"$LAB_DRIVER" frames >"$LAB_DIR/frames.hex"
"$MOLTMON" --clock 12:00:00 "$LAB_DIR/frames.hex" | sed 's/^[0-9][0-9]:[0-9][0-9]:[0-9][0-9]//' >"$LAB_DIR/decoded"
screen | sed 's/^[0-9][0-9]:[0-9][0-9]:[0-9][0-9]//; s/ *$//' >"$LAB_DIR/shown"
missing=$(grep -vxF -f "$LAB_DIR/shown" "$LAB_DIR/decoded")
if [ -n "$missing" ] || [ ! -s "$LAB_DIR/decoded" ]; then
    echo "FAIL: decoded lines not shown by the monitor:"
    echo "$missing"
    screen
    failures=$((failures + 1))
else
    echo "ok: the monitor shows what moltmon decodes ($(wc -l <"$LAB_DIR/decoded") lines)"
fi

echo "=== the TNC killed and restarted under an open link"
type_line "C W2BBB"
expect_header "W2BBB     01 02 00 00 01"
lab_restart_near
expect_below "*** DISCONNECTED from W2BBB" "*** DISCONNECTED - Bytes Sent/RXed = "
expect "*** AGW server connected again"
peer ui after the restart
expect_below "R W2BBB>CQ Port=1 <UI>:" "after the restart"

echo "=== Ctrl-Y"
tm send-keys -t station C-y
for i in $(seq 50); do [ -f "$LAB_DIR/moltterm.exit" ] && break; sleep 0.1; done
if [ "$(cat "$LAB_DIR/moltterm.exit" 2>/dev/null)" != "0" ]; then
    echo "FAIL: moltterm did not end with exit code 0"
    cat "$LAB_DIR/moltterm.err"
    failures=$((failures + 1))
fi

if [ $failures -ne 0 ]; then
    lab_show_logs
    echo "FAIL: $failures expectation(s) failed"
    exit 1
fi
echo "PASS: moltterm on the radio lab"
