# The integration tests' AGW client (agw_client.py) puts each field where
# the protocol has it, and reads AX.25 frames as the air carries them.
#   bash agw_client_test.sh BUILD_DIR SOURCE_DIR
[ -x /usr/bin/python3 ] || { echo "SKIP: /usr/bin/python3 is not installed"; exit 77; }
exec /usr/bin/python3 "$2/tests/integration/agw_client.py"
