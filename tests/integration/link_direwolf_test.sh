# Our switch's links with a software TNC station, either side calling, the
# TNC at its defaults or set to AX.25 v2.0 for us, our v20 and noxid lists,
# a far switch that refuses v2.2, clean and with single frames lost: a text
# each way, byte for byte (link_direwolf_lab.py).
#   bash link_direwolf_test.sh BUILD_DIR SOURCE_DIR
set -u
. "$2/tests/integration/lab.sh"
lab_require "$1" "$2"
[ -x /usr/bin/python3 ] || { echo "SKIP: /usr/bin/python3 is not installed (apt-get install python3)"; exit 77; }
[ -x "$LAB_BUILD/kvxswitch" ] || { echo "FAIL: $LAB_BUILD/kvxswitch was not built"; exit 1; }
/usr/bin/python3 "$LAB_SOURCE/tests/integration/link_direwolf_lab.py" --relay "$LAB_RELAY" \
    --kvxswitch "$LAB_BUILD/kvxswitch" --folder "$LAB_DIR"
