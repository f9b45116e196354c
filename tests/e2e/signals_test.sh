#!/bin/bash
# Ending the terminal from outside ends it as Ctrl-Y does: SIGTERM, SIGHUP,
# the terminal window closing (SIGHUP from the shell, and the input gone),
# the input going alone, SIGTERM while the F3 entry waits for keys, and the
# other signals whose default would end it (SIGQUIT, SIGUSR1, SIGUSR2,
# SIGALRM). A fault signal ends it by that signal, with the modes restored.
# Each run logs the same session, so each log must read as Ctrl-Y's; the
# exit code is the final SetPortFlags result (0 from the simulator), the
# terminal's modes are restored where the terminal still exists, and a
# terminal whose input has gone is left without spinning.
# Usage: signals_test.sh BUILD_DIR SOURCE_DIR
. "$(dirname "$0")/e2e_lib.sh"

# name | how it ends
cases=(
    "ctrl_y        |keys ctrl_y C-y"
    "sigterm       |kill -TERM \$(pid_of sigterm)"
    "sighup        |kill -HUP \$(pid_of sighup)"
    "window_closed |kill -HUP \$(pid_of window_closed); tm kill-session -t window_closed"
    "input_gone    |tm kill-session -t input_gone"
    "f3_then_term  |keys f3_then_term F3; kill -TERM \$(pid_of f3_then_term)"
    "sigquit       |kill -QUIT \$(pid_of sigquit)"
    "sigusr1       |kill -USR1 \$(pid_of sigusr1)"
    "sigusr2       |kill -USR2 \$(pid_of sigusr2)"
    "sigalrm       |kill -ALRM \$(pid_of sigalrm)"
    "sigsegv       |kill -SEGV \$(pid_of sigsegv)"
    "sigabrt       |kill -ABRT \$(pid_of sigabrt)"
)
# A fault ends the program by its signal, without the shutdown: only the
# terminal's modes are put back. Under AddressSanitizer a SIGSEGV is the
# sanitizer's to report, and it ends the program its own way (exit code 1,
# or SIGABRT): then any failing exit code will do.
sanitized=
grep -aq __asan_init "$moltterm" && sanitized=1
crash_exit() {
    case $1 in
    sigsegv) if [ -n "$sanitized" ]; then echo any; else echo $((128 + 11)); fi ;;
    sigabrt) echo $((128 + 6)) ;;
    *) echo "" ;;
    esac
}

# The same session in each: logging on, the node's port list, then the end.
for case in "${cases[@]}"; do
    IFS='|' read -r name ending <<<"$case"
    read -r name <<<"$name"
    start "$name" 1
done
for case in "${cases[@]}"; do
    IFS='|' read -r name ending <<<"$case"
    read -r name <<<"$name"
    wait_started "$name" "$name: start" || continue
    keys "$name" C-l
    wait_row "$name" 0 '^.{60}L' "$name: logging on" || continue
    type_line "$name" "P"
    wait_for "$name" '^  3  14\.105 MHz' "$name: port list" || continue
    eval "$ending"
done

for case in "${cases[@]}"; do
    IFS='|' read -r name ending <<<"$case"
    read -r name <<<"$name"
    dir=$work/$name
    wait_exit "$name" "$name: the end" || continue
    crashed=$(crash_exit "$name")
    if [ -n "$crashed" ]; then
        if [ "$crashed" = any ]; then
            [ "$rc" != 0 ] || fail "$name: exit code 0 after a fault"
        else
            [ "$rc" = "$crashed" ] || fail "$name: exit code $rc, expected $crashed (ended by the signal)"
        fi
        cmp -s "$dir/modes.before" "$dir/modes.after" || fail "$name: the terminal's modes were not restored"
        continue
    fi
    [ "$rc" = 0 ] || fail "$name: exit code $rc, expected the final SetPortFlags result 0"
    tail -c +21 "$dir/MOLTLOG.1" >"$dir/log.text"
    if [ "$name" = ctrl_y ]; then
        grep -q '^Radio ports:' "$dir/log.text" || fail "ctrl_y: the log lacks the port list: $(cat -v "$dir/log.text")"
    else
        cmp -s "$work/ctrl_y/log.text" "$dir/log.text" ||
            fail "$name: the log differs from Ctrl-Y's: $(diff <(cat -v "$work/ctrl_y/log.text") <(cat -v "$dir/log.text"))"
    fi
    if tm has-session -t "$name" 2>/dev/null; then
        cmp -s "$dir/modes.before" "$dir/modes.after" || fail "$name: the terminal's modes were not restored"
        # The line end after the screen scrolls the title row into the history.
        with_history "$name" | grep -q '^ZELKA PACKET SYSTEM' || fail "$name: the last screen is gone"
    fi
    # The second line of `times`: moltterm's user and system time.
    cpu=$(sed -n 2p "$dir/times" | sed 's/m/ /g; s/s//g' | awk '{ print ($1 + $3) * 60 + $2 + $4 }')
    awk -v t="$cpu" 'BEGIN { exit !(t < 1.0) }' || fail "$name: moltterm used ${cpu}s of processor time"
done
e2e_finish
