# The KISS backend in the resident switch: the real kvxswitch on the KISS
# TCP port of the near software TNC of the simulated channel, its host ports
# played by the lab driver's terminals. Two host ports each hold a link to
# a far station at the same time; and a far station that calls while the
# terminal on the port stands still (as in F3) is answered at once; with no
# host port attached the switch still hears the channel and answers.
#   bash kiss_resident_test.sh BUILD_DIR SOURCE_DIR
set -u
. "$2/tests/integration/lab.sh"
lab_require "$1" "$2"
KVXSWITCH="$LAB_BUILD/kvxswitch"
[ -x "$KVXSWITCH" ] || { echo "FAIL: $KVXSWITCH was not built"; exit 1; }

RESIDENT_DRIVER=$(lab_program kiss_resident_lab) || exit 1
lab_start
KISS1=$((LAB_AGW1 + 1))  # the near TNC's KISS port, beside its AGW port

SWITCH_DIR="$LAB_DIR/switch"
SOCKET="$SWITCH_DIR/run/7F"
mkdir -p "$SWITCH_DIR"
cat >"$SWITCH_DIR/kvxswitch.toml" <<TOML
interrupt = 0x7F
backend = "kiss"
callsign = "W1AAA"

[kiss]
[[kiss.port]]
tcp = "127.0.0.1:$KISS1"

[resident]
socket = "$SOCKET"
TOML

start_switch() {
    (cd "$SWITCH_DIR" && exec "$KVXSWITCH" </dev/null 2>>"$LAB_DIR/kvxswitch.log") &
    echo $! >"$LAB_DIR/kvxswitch.pid"
    local i
    for i in $(seq 100); do
        [ -S "$SOCKET" ] && return 0
        kill -0 "$(cat "$LAB_DIR/kvxswitch.pid")" 2>/dev/null || break
        sleep 0.05
    done
    echo "FAIL: the resident switch did not start"
    lab_show_logs
    exit 1
}
start_switch

failures=0
run() {  # SCENARIO
    echo "=== $1"
    if ! "$RESIDENT_DRIVER" "$1" --socket "$SOCKET" --far "$LAB_AGW2"; then
        failures=$((failures + 1))
        lab_show_logs
    fi
}
# "heard N sent M" of radio port 1, from --status.
radio_counts() {
    (cd "$SWITCH_DIR" && "$KVXSWITCH" --status) | sed -n 's/^radio port 1  heard \([0-9]*\) frames  sent \([0-9]*\) frames$/\1 \2/p'
}

run two-links
run blocked
read -r heard sent <<<"$(radio_counts)"
echo "radio port 1: heard ${heard:-?} frames, sent ${sent:-?} frames"
if [ -z "${heard:-}" ] || [ "$heard" -lt 1 ] || [ "$sent" -lt 1 ]; then
    echo "FAIL: --status shows no frames heard and sent on radio port 1"
    failures=$((failures + 1))
    heard=0 sent=0
fi
run unattached
read -r heard2 sent2 <<<"$(radio_counts)"
echo "radio port 1 after a call with no host port attached: heard ${heard2:-?}, sent ${sent2:-?}"
if [ -z "${heard2:-}" ] || [ "$heard2" -le "$heard" ] || [ "$sent2" -le "$sent" ]; then
    echo "FAIL: with no host port attached the switch did not hear the call, or did not answer it"
    failures=$((failures + 1))
fi
pid=$(cat "$LAB_DIR/kvxswitch.pid")
rm -f "$LAB_DIR/kvxswitch.pid"
kill -TERM "$pid"
wait "$pid"
code=$?
if [ "$code" != 0 ]; then
    echo "FAIL: the switch's stop: exit $code"
    failures=$((failures + 1))
fi

if [ $failures -ne 0 ]; then
    echo "FAIL: $failures check(s) failed"
    exit 1
fi
echo "PASS: every scenario"
