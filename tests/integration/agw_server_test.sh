# The resident switch's AGW server against clients written from the
# protocol (agw_server_lab.py), with the switch on the KISS port of the near
# software TNC of the simulated channel and W2BBB an AGW client of the far
# one: R, G, g; X and x, a callsign refused to a second client, the
# station's own and a field that is no callsign refused; requests that come
# in pieces; C, D, Y, y and d; 700 bytes through a link; a client that goes
# away with its link up; a connect under another client's callsign; a call
# in to a registered callsign; v through the digipeater; M, V and K seen on
# the air from the far side; m and k monitoring and their toggles.
#   bash agw_server_test.sh BUILD_DIR SOURCE_DIR
set -u
. "$2/tests/integration/lab.sh"
lab_require "$1" "$2"
. "$LAB_SOURCE/tests/integration/agw_server_lab.sh"
lab_start
agw_server_start

failures=0
/usr/bin/python3 "$LAB_SOURCE/tests/integration/agw_server_lab.py" requests --server "$AGW_SERVER" --far "$LAB_AGW2" ||
    failures=$((failures + 1))
agw_server_stop || failures=$((failures + 1))
if [ $failures -ne 0 ]; then
    lab_show_logs
    echo "FAIL: the AGW server's requests"
    exit 1
fi
echo "PASS: the AGW server's requests"
