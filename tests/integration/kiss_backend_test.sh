# The KISS backend, in process, on the KISS TCP port of Direwolf on the
# simulated channel, doing the AX.25 work with its own data link: a session
# with echoes and a long line each way ended by us, one ended by the far
# station, the far station calling in (ended from each side), a link
# through the digipeater. For every scenario the monitor's records are
# decoded by the offline decoder to the same text, and the switch's capture
# file by tshark to the same frames.
#   bash kiss_backend_test.sh BUILD_DIR SOURCE_DIR
set -u
. "$2/tests/integration/lab.sh"
lab_require "$1" "$2"
MOLTMON="$LAB_BUILD/moltmon"

KISS_DRIVER=$(lab_program kiss_lab) || exit 1
have_tshark=1
command -v tshark >/dev/null || { have_tshark=0; echo "note: tshark is not installed; captures are not compared with it"; }
lab_start
KISS1=$((LAB_AGW1 + 1))  # the near TNC's KISS port, beside its AGW port

failures=0
run() {  # SCENARIO
    local name=$1
    echo "=== $name"
    if ! "$KISS_DRIVER" "$name" --kiss "$KISS1" --far "$LAB_AGW2" --capture "$LAB_DIR/$name.pcapng" \
        --records "$LAB_DIR/$name.records" --monitor "$LAB_DIR/$name.monitor"; then
        failures=$((failures + 1))
        lab_show_logs
        return 1
    fi
    # The monitor showed each record as the offline decoder shows it.
    if [ ! -x "$MOLTMON" ]; then
        echo "FAIL: $MOLTMON was not built"
        failures=$((failures + 1))
    elif ! "$MOLTMON" --records --raw --clock 12:00:00 "$LAB_DIR/$name.records" >"$LAB_DIR/$name.decoded"; then
        echo "FAIL: moltmon could not decode every record"
        failures=$((failures + 1))
    elif ! cmp -s "$LAB_DIR/$name.monitor" "$LAB_DIR/$name.decoded"; then
        echo "FAIL: the monitor and moltmon differ"
        diff <(tr '\r' '\n' <"$LAB_DIR/$name.monitor") <(tr '\r' '\n' <"$LAB_DIR/$name.decoded")
        failures=$((failures + 1))
    else
        echo "ok: the monitor shows what moltmon decodes ($(wc -l <"$LAB_DIR/$name.records") records)"
    fi
}

run session
run farend
run incoming
run incoming-ours
run digipeater

if [ $failures -ne 0 ]; then
    echo "FAIL: $failures scenario(s) failed"
    exit 1
fi
if [ $have_tshark -eq 0 ]; then
    echo "SKIP: every scenario passed, but without tshark no capture was compared"
    exit 77
fi
echo "PASS: every scenario"
