#!/bin/bash
# A far station calls while the real moltterm waits in its F3 mask entry:
# kvxswitch runs the KISS backend on the near software TNC of the simulated
# channel, moltterm holds host port 1 of it in a tmux pane and stands in F3
# (its loop does not run while it waits for the mask's keys), and W2BBB
# calls W1AAA. The switch answers the first SABM at once (the far station
# is linked within a second, the switch heard one frame), while moltterm's
# screen has not moved; once the entry is finished the mask shows the keys
# typed into it, the header the link and the session window its news, and
# the link carries an echo.
#   bash resident_call_in_f3_test.sh BUILD_DIR SOURCE_DIR
. "$(dirname "$0")/../e2e/e2e_lib.sh"
. "$e2e_source/tests/integration/lab.sh"
lab_require "$e2e_build" "$e2e_source"
kvxswitch=$e2e_build/kvxswitch
[ -x "$kvxswitch" ] || { echo "FAIL: kvxswitch is not built at $kvxswitch" >&2; exit 1; }
trap 'e2e_cleanup; lab_stop; rm -rf "$LAB_DIR"' EXIT
# Whether moltterm waits in the F3 entry is read from the system call it sleeps in.
cat "/proc/$$/syscall" >/dev/null 2>&1 || { echo "SKIP: /proc/PID/syscall cannot be read here"; exit 77; }
# Generous for every set-up step on a busy machine: only the answer is timed.
wait_seconds=30
answer_bound_ms=1000
lab_start
kiss_port=$((LAB_AGW1 + 1))  # the near TNC's KISS port, beside its AGW port

switch_dir=$LAB_DIR/switch
sock=$switch_dir/run/7F
mkdir -p "$switch_dir"
cat >"$switch_dir/kvxswitch.toml" <<TOML
interrupt = 0x7F
backend = "kiss"
callsign = "W1AAA"

[kiss]
[[kiss.port]]
tcp = "127.0.0.1:$kiss_port"

[resident]
socket = "$sock"
TOML
(cd "$switch_dir" && exec "$kvxswitch" </dev/null 2>>"$LAB_DIR/kvxswitch.log") &
echo $! >"$LAB_DIR/kvxswitch.pid"
wait_file "$sock" "the resident switch starts" || { lab_show_logs; e2e_finish; }

# "heard N sent M" of radio port 1, from --status.
radio_counts() {
    (cd "$switch_dir" && "$kvxswitch" --status) |
        sed -n 's/^radio port 1  heard \([0-9]*\) frames  sent \([0-9]*\) frames$/\1 \2/p'
}

# The far station; it says "peer ready" in peer.log once it can be told.
lab_start_peer
wait_file_line "$LAB_DIR/peer.log" "peer ready" "the far station starts" || { lab_show_logs; e2e_finish; }

dir=$(station near)
printf 'backend = "resident"\n[resident]\nsocket = "%s"\n' "$sock" >"$dir/kvxswitch.toml"
start near 1
# Where moltterm stands when it never drew its greeting: its state, the
# system call it sleeps in, and every process of the pane's session (the
# pane runner's, when moltterm never started).
show_moltterm() {
    local pid pane
    pid=$(pid_of near)
    echo "moltterm: pid ${pid:-none}, exit code $(cat "$work/near/rc" 2>/dev/null || echo none)," \
        "$(grep '^State' "/proc/${pid:-0}/status" 2>/dev/null || echo 'not running')," \
        "waiting in $(cat "/proc/${pid:-0}/wchan" 2>/dev/null || echo '?')," \
        "system call $(cat "/proc/${pid:-0}/syscall" 2>/dev/null || echo '?')" >&2
    pane=$(tm display -p -t near '#{pane_pid}' 2>/dev/null)
    echo "the pane: pid ${pane:-none}, dead $(tm display -p -t near '#{pane_dead}' 2>/dev/null)" >&2
    [ -n "$pane" ] && ps -o pid,stat,wchan:32,args -s "$pane" >&2
}
wait_for near '^KVX switch W1AAA - H for help' "moltterm greeted by the switch" ||
    { show_moltterm; lab_show_logs; e2e_finish; }
wait_row near 24 'F3=MMASK-FFFF' "the mask before F3" || e2e_finish
read -r heard_before sent_before <<<"$(radio_counts)"
[ -n "${heard_before:-}" ] || { fail "--status shows no radio port 1: $(cd "$switch_dir" && "$kvxswitch" --status 2>&1)"; e2e_finish; }

# F3, and moltterm takes it. The pane's input queue is empty before tmux
# has written the key as well as after moltterm has read it, so the sign
# that the entry waits is moltterm itself: the mask entry's wait for a key
# is the only one with no timeout (poll with -1, or ppoll with no time),
# while the loop always sleeps to the next second at most.
keys near F3
pane_tty=$(tm display -p -t near '#{pane_tty}')
input_queued() {
    "$python" -c 'import fcntl, os, struct, sys, termios
fd = os.open(sys.argv[1], os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
print(struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0\0\0\0"))[0])' "$pane_tty"
}
waits_without_timeout() {
    local nr args timeout
    read -r nr _ _ timeout args <"/proc/$(pid_of near)/syscall" 2>/dev/null || return 1
    case "$nr" in
        7) [ "$timeout" = 0xffffffff ] ;;  # poll on x86-64
        271 | 73) [ "$timeout" = 0x0 ] ;;  # ppoll on x86-64 and arm64
        *) return 1 ;;
    esac
}
waits_in_f3() { [ "$(input_queued)" = 0 ] && waits_without_timeout; }
poll_until waits_in_f3 || {
    fail "moltterm did not wait in the F3 entry within ${wait_seconds}s: input queued $(input_queued)," \
        "system call $(cat "/proc/$(pid_of near)/syscall" 2>/dev/null || echo unknown)"
    e2e_finish
}

# The call, and the time until the far station is linked.
asked=$(now_ms)
peer connect W1AAA
linked=
while [ "$(($(now_ms) - asked))" -lt $((wait_seconds * 1000)) ]; do
    if grep -qF "peer W2BBB: linked with W1AAA" "$LAB_DIR/peer.log"; then
        linked=$(now_ms)
        break
    fi
    sleep 0.01
done
if [ -z "$linked" ]; then
    fail "the far station was not linked within ${wait_seconds}s while moltterm waits in F3"
    lab_show_logs
    dump near
    e2e_finish
fi
took=$((linked - asked))
echo "the far station was linked $took ms after its call"
[ "$took" -le "$answer_bound_ms" ] || fail "the UA took $took ms, more than $answer_bound_ms"
read -r heard_after sent_after <<<"$(radio_counts)"
heard=$((${heard_after:-0} - heard_before)) sent=$((${sent_after:-0} - sent_before))
echo "radio port 1 meanwhile: heard $heard frames, sent $sent"
[ "$heard" = 1 ] || fail "the switch heard $heard frames for the link, not one SABM: the first call was not answered"
[ "$sent" -ge 1 ] || fail "the switch sent no frame, yet the far station is linked"
# Still in F3: the loop has not run, so the screen has not caught up.
row near 0 | grep -q W2BBB && fail "moltterm's header shows the link while it should wait in F3: F3 did not wait"
screen near | grep -q 'CONNECTED' && fail "moltterm showed the link while it should wait in F3: F3 did not wait"
[ -f "$work/near/rc" ] && fail "moltterm ended: $(cat "$work/near/rc")"

# The entry finished, moltterm goes on and finds the link that came.
keys near 1 Enter
wait_row near 24 'F3=MMASK-0001' "the keys typed went to the F3 entry"
wait_row near 0 'W2BBB' "moltterm's header shows the link"
wait_for near '^\*\*\* CONNECTED to W2BBB' "the session window shows the link's news"
type_line near "ping"
wait_for near '^echo: ping' "the link carries an echo"
keys near Escape
wait_for near '^\*\*\* DISCONNECTED' "ESC ends the link"
wait_file_line "$LAB_DIR/peer.log" "peer W2BBB: link with W1AAA ended" "the far station sees the link end"

keys near C-y
wait_exit near "moltterm ends with Ctrl-Y" && [ "$rc" != 0 ] && fail "moltterm's exit code $rc after Ctrl-Y"
pid=$(cat "$LAB_DIR/kvxswitch.pid")
rm -f "$LAB_DIR/kvxswitch.pid"
kill -TERM "$pid"
wait "$pid"
code=$?
[ "$code" = 0 ] || fail "the switch's stop: exit $code"
[ "$failures" -eq 0 ] || lab_show_logs
e2e_finish
