# Misbehaving clients of the resident switch's AGW server (agw_server_lab.py
# hostile), with the switch on the KISS port of the near software TNC of
# the simulated channel: more clients than max_clients, data lengths far
# beyond any frame, frames whose content cannot be carried out, half a
# header and then silence, a flood of raw frames, a monitoring client that
# stops reading and one that never reads its answers. After each the
# switch still runs, and a client that behaves, connected all along, still
# holds a session with W2BBB on the far TNC. A small client queue makes a
# stalled client reach its end quickly, and a small max_clients a crowd.
#   bash agw_server_hostile_test.sh BUILD_DIR SOURCE_DIR
set -u
. "$2/tests/integration/lab.sh"
lab_require "$1" "$2"
. "$LAB_SOURCE/tests/integration/agw_server_lab.sh"
lab_start
agw_server_start "client_queue_bytes = 4096" "max_clients = 8"

failures=0
/usr/bin/python3 "$LAB_SOURCE/tests/integration/agw_server_lab.py" hostile --server "$AGW_SERVER" --far "$LAB_AGW2" \
    --switch-pid "$(agw_server_pid)" --log "$SWITCH_LOG" --max-clients 8 || failures=$((failures + 1))
agw_server_stop || failures=$((failures + 1))
if [ $failures -ne 0 ]; then
    lab_show_logs
    echo "FAIL: the AGW server and its misbehaving clients"
    exit 1
fi
echo "--- the switch's log"
cat "$SWITCH_LOG"
echo "PASS: the AGW server and its misbehaving clients"
