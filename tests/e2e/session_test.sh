#!/bin/bash
# A session with the simulated switch, from the connect to the disconnect
# report: the header's callsign and session fields while connected and after,
# the far station's text, and the byte counts of the report, which start
# again from 0 after each report.
# Usage: session_test.sh BUILD_DIR SOURCE_DIR
. "$(dirname "$0")/e2e_lib.sh"

header_fields() { row s 0 | cut -c33-56; }
expect_header() {  # fields description
    local deadline=$(($(now_ms) + wait_seconds * 1000))
    while [ "$(header_fields)" != "$1" ] && [ "$(now_ms)" -lt "$deadline" ]; do sleep 0.05; done
    [ "$(header_fields)" = "$1" ] || fail "$2: header fields are '$(header_fields)', expected '$1'"
}

start s 1
wait_for s '^KVX switch N0CALL - H for help' "node greeting" || e2e_finish

# The board: connect, list, read, bye; the board ends the link itself.
type_line s "C W1BBS"
wait_for s '^\*\*\* CONNECTED to W1BBS' "connect to the board"
wait_for s '^5 messages\. L list, R n read, B bye, H help' "board greeting"
expect_header "W1BBS     01 02 00 00 00" "connected to the board"
type_line s "L"
wait_for s '^   1  105 ALL    W1XYZ  02-Mar Club meeting Thursday$' "message list"
type_line s "R 1"
wait_for s '^\[End of message #1\]$' "message read"
wait_for s '^The radio club meets Thursday at 19:30 in the library annex\.$' "message text"
type_line s "B"
wait_for s '^73 de W1BBS, goodbye N0CALL' "goodbye"
# Sent: "C W1BBS" CR, "L" CR, "R 1" CR, "B" CR.
wait_for s '^\*\*\* DISCONNECTED - Bytes Sent/RXed = 16/[0-9]+$' "disconnect report after the board"
expect_header "          00 00 00 00 00" "after the board's disconnect"
report=$(screen s | grep -E '^\*\*\* DISCONNECTED - Bytes' | tail -1)
received=${report##*/}
# The list and the message alone are more than 500 bytes.
[ "$received" -gt 500 ] || fail "board session: $received bytes received, less than the board sent"

# The echo station, disconnected with ESC. The counts start from the report
# above: every line received here, with its CR, is on the screen.
type_line s "C W1ECHO"
wait_for s '^\*\*\* CONNECTED to W1ECHO' "connect to the echo station"
wait_for s '^W1ECHO echo station: every line comes back$' "echo greeting"
type_line s "hello"
wait_for s '^hello$' "local echo"
deadline=$(($(now_ms) + wait_seconds * 1000))
while [ "$(screen s | grep -c '^hello$')" -lt 2 ] && [ "$(now_ms)" -lt "$deadline" ]; do sleep 0.05; done
[ "$(screen s | grep -c '^hello$')" = 2 ] || fail "echo station: the line did not come back"
keys s Escape
wait_for s '^\*\*\* DISCONNECTED - Bytes Sent/RXed = 15/[0-9]+$' "disconnect report after ESC"
report=$(screen s | grep -E '^\*\*\* DISCONNECTED - Bytes' | tail -1)
# CONNECTED line, greeting, "hello", and the node's own DISCONNECTED line
# unless the report came first.
lines=("*** CONNECTED to W1ECHO" "W1ECHO echo station: every line comes back" "hello")
expected=0
for l in "${lines[@]}"; do expected=$((expected + ${#l} + 1)); done
node_line="*** DISCONNECTED from W1ECHO"
with_node_line=$((expected + ${#node_line} + 1))
case "${report##*/}" in
    "$expected" | "$with_node_line") ;;
    *) fail "echo session: report '$report', expected 15/$expected or 15/$with_node_line" ;;
esac
e2e_finish
