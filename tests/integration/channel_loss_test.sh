# The lab's channel loses single frames inside a burst, each on its own
# chance, at 1200 and at 9600 bit/s (channel_loss_lab.py).
#   bash channel_loss_test.sh BUILD_DIR SOURCE_DIR
set -u
. "$2/tests/integration/lab.sh"
lab_require "$1" "$2"
[ -x /usr/bin/python3 ] || { echo "SKIP: /usr/bin/python3 is not installed (apt-get install python3)"; exit 77; }
/usr/bin/python3 "$LAB_SOURCE/tests/integration/channel_loss_lab.py" --relay "$LAB_RELAY" --folder "$LAB_DIR"
