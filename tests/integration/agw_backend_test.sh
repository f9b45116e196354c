# The AGW backend, in process, against Direwolf on the simulated channel:
# a session with echoes and both kinds of disconnection, a link through a
# digipeater, an incoming link, frames of the far station in the monitor
# (compared byte for byte with the offline decoder's reading of the same
# records), two host ports of one backend linked to two far stations at
# once, and the near TNC killed and restarted under an open link.
#   bash agw_backend_test.sh BUILD_DIR SOURCE_DIR
set -u
. "$2/tests/integration/lab.sh"
lab_require "$1" "$2"
MOLTMON="$LAB_BUILD/moltmon"
lab_start

failures=0
run() {  # SCENARIO [extra options]
    local name=$1
    shift
    echo "=== $name"
    if ! "$LAB_DRIVER" "$name" --near "$LAB_AGW1" --far "$LAB_AGW2" --records "$LAB_DIR/$name.records" \
        --monitor "$LAB_DIR/$name.monitor" "$@"; then
        failures=$((failures + 1))
        lab_show_logs
        return 1
    fi
}

run session
run digipeater
run incoming
if run monitor; then
    # The monitor showed each record as the offline decoder shows it.
    if [ ! -x "$MOLTMON" ]; then
        echo "FAIL: $MOLTMON was not built"
        failures=$((failures + 1))
    elif ! "$MOLTMON" --records --raw --clock 12:00:00 "$LAB_DIR/monitor.records" >"$LAB_DIR/monitor.decoded"; then
        echo "FAIL: moltmon could not decode every record"
        failures=$((failures + 1))
    elif ! cmp "$LAB_DIR/monitor.monitor" "$LAB_DIR/monitor.decoded"; then
        echo "FAIL: the monitor and moltmon differ"
        diff <(tr '\r' '\n' <"$LAB_DIR/monitor.monitor") <(tr '\r' '\n' <"$LAB_DIR/monitor.decoded")
        failures=$((failures + 1))
    else
        echo "ok: the monitor shows what moltmon decodes ($(wc -l <"$LAB_DIR/monitor.records") records)"
    fi
fi
run twoports
run restart --restart-command "bash -c '. \"$LAB_SOURCE/tests/integration/lab.sh\"; LAB_DIR=\"$LAB_DIR\"; lab_restart_near'"

if [ $failures -ne 0 ]; then
    echo "FAIL: $failures scenario(s) failed"
    exit 1
fi
echo "PASS: every scenario"
