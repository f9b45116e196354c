#!/bin/bash
# The real moltterm, its AGW backend pointed at the resident switch's AGW
# server (the switch on the KISS port of the near software TNC of the
# simulated channel), which asks for a login: moltterm and the clients of
# agw_server_lab.py log in, and clients that do not are not served. A
# session with an echo through the server to W2BBB (an echo station on the
# far TNC), a call in from it to moltterm's callsign, and UI frames both
# ways. Their frames show in moltterm's monitor, in that of a second AGW
# client that only monitors (agw_server_lab.py watch), as text (m) and raw
# (k), and in that of a moltterm on a host port of the same switch; that
# one's session shows in the AGW side's monitors in turn, and a call to the
# station's own callsign goes to it, not to the AGW side.
#   bash agw_server_moltterm_test.sh BUILD_DIR SOURCE_DIR
. "$(dirname "$0")/../e2e/e2e_lib.sh"
. "$e2e_source/tests/integration/lab.sh"
lab_require "$e2e_build" "$e2e_source"
. "$e2e_source/tests/integration/agw_server_lab.sh"
trap 'e2e_cleanup; lab_stop; rm -rf "$LAB_DIR"' EXIT
wait_seconds=30  # for every step on a busy machine
command -v openssl >/dev/null || { echo "SKIP: openssl is not installed (apt-get install openssl)"; exit 77; }
lab_start
# The server asks for a login: user w1aaa, password "secret".
mkdir -p "$LAB_DIR/switch"
echo "w1aaa:$(openssl passwd -6 secret)" >"$LAB_DIR/switch/agw-users"
chmod 600 "$LAB_DIR/switch/agw-users"
agw_server_start "password_file = \"$LAB_DIR/switch/agw-users\""
"$python" "$e2e_source/tests/integration/agw_server_lab.py" login --server "$AGW_SERVER" ||
    fail "the server serves a client that did not log in as the password file has it"

# wait_line_with FILE DESCRIPTION PIECE...: a line of FILE holds every piece.
wait_line_with() {
    local file=$1 what=$2
    shift 2
    local deadline=$(($(now_ms) + wait_seconds * 1000)) piece lines
    while [ "$(now_ms)" -lt "$deadline" ]; do
        lines=$(cat "$file")
        for piece in "$@"; do lines=$(grep -F -- "$piece" <<<"$lines"); done
        [ -n "$lines" ] && return 0
        sleep 0.05
    done
    fail "$what: no line with all of [$*] in $(basename "$file")"
    return 1
}

# The far station; it says "peer ready" in peer.log once it can be told.
lab_start_peer
wait_file_line "$LAB_DIR/peer.log" "peer ready" "the far station starts" || { lab_show_logs; e2e_finish; }

# The second AGW client, monitoring only.
watch_log=$LAB_DIR/watch.log
"$python" "$e2e_source/tests/integration/agw_server_lab.py" watch --server "$AGW_SERVER" --login w1aaa:secret \
    --out "$watch_log" \
    >"$LAB_DIR/watch.out" 2>&1 &
echo $! >"$LAB_DIR/watch.pid"
wait_file_line "$LAB_DIR/watch.out" "watching" "the monitoring client starts" || { lab_show_logs; e2e_finish; }

# wait_seen NAME TEXT DESCRIPTION: the text (a fixed string) is on the
# screen or has scrolled off its top.
seen() { with_history "$1" | grep -qF -- "$2"; }
wait_seen() {
    poll_until seen "$1" "$2" && return 0
    fail "$3: no \"$2\" on the screen of $1 within ${wait_seconds}s"
    dump "$1"
    return 1
}

# wait_count FILE TEXT N DESCRIPTION: the file has N lines holding the text.
counted() { [ "$(grep -cF -- "$2" "$1")" -ge "$3" ]; }
wait_count() {
    poll_until counted "$1" "$2" "$3" && return 0
    fail "$4: not $3 lines with \"$2\" in $(basename "$1") within ${wait_seconds}s"
    return 1
}
# wait_seen_count NAME TEXT N DESCRIPTION: N lines of the screen, with
# those scrolled off its top, start with the text.
seen_count() {
    [ "$(with_history "$1" | awk -v t="$2" 'index($0, t) == 1 { n++ } END { print n + 0 }')" -ge "$3" ]
}
wait_seen_count() {
    poll_until seen_count "$1" "$2" "$3" && return 0
    fail "$4: not $3 lines \"$2\" on the screen of $1 within ${wait_seconds}s"
    dump "$1"
    return 1
}

# moltterm on the AGW server, and one on a host port of the same switch.
dir=$(station agw)
echo secret >"$dir/agw-password"
chmod 600 "$dir/agw-password"
printf 'backend = "agw"\ncallsign = "W1AAA-4"\n[agw]\nport = %s\nuser = "w1aaa"\npassword_file = "%s"\n' \
    "$AGW_SERVER" "$dir/agw-password" >"$dir/kvxswitch.toml"
dir=$(station host)
printf 'backend = "resident"\n[resident]\nsocket = "%s"\n' "$SWITCH_DIR/run/7F" >"$dir/kvxswitch.toml"
start agw 1
start host 1
wait_for agw '^KVX switch W1AAA-4 - H for help' "moltterm greeted through the AGW server" ||
    { lab_show_logs; e2e_finish; }
wait_for host '^KVX switch W1AAA - H for help' "moltterm greeted on a host port" || { lab_show_logs; e2e_finish; }
for name in agw host; do
    keys $name F1
    wait_row $name 24 'F1=MON-ON' "the monitor on in $name"
done

echo "=== a session through the AGW server"
type_line agw "C W2BBB"
wait_row agw 0 'W2BBB' "moltterm's header shows the link"
wait_for agw '^\*\*\* CONNECTED to W2BBB' "the link through the server"
wait_file_line "$LAB_DIR/peer.log" "peer W2BBB: linked with W1AAA-4" "the far station linked with moltterm's call"
type_line agw "hello through the server"
wait_for agw '^echo: hello through the server' "the echo through the server"
keys agw Escape
wait_for agw '^\*\*\* DISCONNECTED' "ESC ends the link"
wait_file_line "$LAB_DIR/peer.log" "peer W2BBB: link with W1AAA-4 ended" "the far station sees the link end"

echo "=== a call in to moltterm's callsign, through the AGW server"
peer connect W1AAA-4
wait_count "$LAB_DIR/peer.log" "peer W2BBB: linked with W1AAA-4" 2 "the far station linked by its call"
wait_seen_count agw '*** CONNECTED to W2BBB' 2 "the call in reaches moltterm"
type_line agw "ping"
wait_for agw '^echo: ping' "the echo on the call in"
keys agw Escape
wait_count "$LAB_DIR/peer.log" "peer W2BBB: link with W1AAA-4 ended" 2 "the far station sees the call end"
wait_seen_count agw '*** DISCONNECTED from W2BBB' 2 "moltterm sees the call end"

peer ui hello from W2BBB
type_line agw "U hello from W1AAA-4"

# Its frames in its own monitor (the switch's own from the server's T
# text, the far station's raw) and in the host port's.
for name in agw host; do
    for line in 'T W1AAA-4>W2BBB Port=1 <C C P>' 'R W2BBB>W1AAA-4 Port=1 <UA R F>' 'R W2BBB>W1AAA-4 Port=1 <I C' \
        'T W1AAA-4>W2BBB Port=1 <D C P>' 'R W2BBB>CQ Port=1 <UI>:' 'T W1AAA-4>CQ Port=1 <UI'; do
        wait_seen $name "$line" "the monitor of $name shows $line"
    done
done
# And in the watching client's, as text and raw.
wait_line_with "$watch_log" "our SABM as text" 'T W1AAA-4>W2BBB' '<SABM'
wait_line_with "$watch_log" "the far UA as text" 'S W2BBB>W1AAA-4' '<UA'
wait_line_with "$watch_log" "our I frame as text" 'T W1AAA-4>W2BBB' '<I' 'hello through the server'
wait_line_with "$watch_log" "the far I frame as text" 'I W2BBB>W1AAA-4' '<I' 'echo: hello through the server'
wait_line_with "$watch_log" "our DISC as text" 'T W1AAA-4>W2BBB' '<DISC'
wait_line_with "$watch_log" "the far UA raw" 'K W2BBB>W1AAA-4 UA'
wait_line_with "$watch_log" "the far I frame raw" 'K W2BBB>W1AAA-4 I' 'echo: hello through the server'
wait_line_with "$watch_log" "the far UI frame as text" 'U W2BBB>CQ' 'hello from W2BBB'
wait_line_with "$watch_log" "our UI frame as text" 'T W1AAA-4>CQ' 'hello from W1AAA-4'

echo "=== a session of the host port, seen through the AGW server"
type_line host "C W2BBB"
wait_for host '^\*\*\* CONNECTED to W2BBB' "the host port's link"
type_line host "hello from the host port"
wait_for host '^echo: hello from the host port' "the host port's echo"
keys host Escape
wait_for host '^\*\*\* DISCONNECTED' "ESC ends the host port's link"
wait_seen agw 'T W1AAA>W2BBB Port=1 <C C P>' "the AGW terminal's monitor shows the host port's SABM"
wait_seen agw 'R W2BBB>W1AAA Port=1 <UA R F>' "the AGW terminal's monitor shows the far UA"
wait_line_with "$watch_log" "the host port's SABM as text" 'T W1AAA>W2BBB' '<SABM'
wait_line_with "$watch_log" "the host port's I frame as text" 'T W1AAA>W2BBB' '<I' 'hello from the host port'
wait_line_with "$watch_log" "the far I frame to the host port, raw" 'K W2BBB>W1AAA I' 'echo: hello from the host port'

echo "=== a call in to the station's callsign goes to the host port"
peer connect W1AAA
wait_seen_count host '*** CONNECTED to W2BBB' 2 "the call to W1AAA reaches the host port"
type_line host "ping"
wait_for host '^echo: ping' "the echo on the host port's call in"
keys host Escape
wait_seen_count host '*** DISCONNECTED from W2BBB' 2 "the host port's call in ends"
agw_links=$(with_history agw | awk 'index($0, "*** CONNECTED to W2BBB") == 1 { n++ } END { print n + 0 }')
[ "$agw_links" = 2 ] || fail "the AGW terminal saw $agw_links links, not its own two: the call to W1AAA went to it too"
[ "$failures" -eq 0 ] || { echo "--- the watching client saw:"; cat "$watch_log"; }

for name in agw host; do
    keys $name C-y
    wait_exit $name "moltterm ends with Ctrl-Y" && [ "$rc" != 0 ] && fail "$name: moltterm's exit code $rc after Ctrl-Y"
done
lab_end_process "$LAB_DIR/watch.pid"
agw_server_stop || failures=$((failures + 1))
[ "$failures" -eq 0 ] || lab_show_logs
e2e_finish
