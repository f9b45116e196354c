#!/bin/bash
# The refusals at start-up in a real terminal: each writes exactly its one
# message (and on standard error its cause and what to do) and nothing else (no escape sequence: the screen is never touched),
# ends with its exit code, and leaves the terminal's modes as they were.
# Usage: refusals_test.sh BUILD_DIR SOURCE_DIR
. "$(dirname "$0")/e2e_lib.sh"

# The switch answers at another interrupt than the one KVXCFG.BIN names.
other_interrupt() { printf '\140' | dd of=KVXCFG.BIN bs=1 seek=70 conv=notrunc status=none; }

# What the terminal receives: the line discipline turns the LF of each CR LF
# into CR LF, so a message's line end arrives as CR CR LF; the cause of a
# configuration file refusal follows on standard error.
# A terminal that cannot place the cursor is refused on standard error,
# which in the pane is the terminal too.
dumb='moltterm: TERM=dumb cannot place the cursor, which drawing the screen needs: run moltterm in a terminal window and set TERM to its type, e.g. xterm-256color\r\n'
# name | how the folder is changed | arguments | bytes on the terminal | exit code | TERM
# A refused port is followed by its range and the usage line on standard error.
range=": give one from 1 to 64, decimal or hexadecimal after \$ (1, 12, '\$1F')\r\nusage: moltterm PORT [M]   (moltterm --help tells more)\r\n"
cases=(
    "no_parameters   |                           |   |Port specified is invalid\r\r\nmoltterm: no host port given$range|1|"
    "port_65         |                           |65 |Port specified is invalid\r\r\nmoltterm: \"65\" is not a host port$range|1|"
    "no_config       |rm KVXCFG.BIN              |1  |Configuration file KVXCFG.BIN not found\r\r\nmoltterm: KVXCFG.BIN: No such file or directory: run kvxcfg in this folder to write it, or start moltterm in the folder that has it\r\n|1|"
    "short_config    |truncate -s 127 KVXCFG.BIN |1  |Configuration file read error\r\r\nmoltterm: KVXCFG.BIN: Holds 127 bytes; the first 128 are needed\r\n|1|"
    "other_interrupt |other_interrupt            |1  |Switch not found                             |1|"
    "term_dumb       |                           |1  |$dumb|1|dumb"
)
for case in "${cases[@]}"; do
    IFS='|' read -r name change arguments bytes code term <<<"$case"
    read -r name <<<"$name"
    bytes=${bytes%"${bytes##*[! ]}"}
    dir=$(station "$name")
    (cd "$dir" && eval "$change")
    mkfifo "$dir/go"
    # shellcheck disable=SC2086
    pane_env="E2E_HOLD=1${term:+ E2E_TERM=$term}" start "$name" $arguments
    tm pipe-pane -o -t "$name" "cat >'$dir/tty.out'"
    echo go >"$dir/go"
    printf "$bytes" >"$dir/expected"
    wait_exit "$name" "$name" || continue
    [ "$rc" = "$code" ] || fail "$name: exit code $rc, expected $code"
    # The pane's output reaches the recording a moment after the exit.
    want=$(wc -c <"$dir/expected")
    deadline=$(($(now_ms) + wait_seconds * 1000))
    while [ "$(stat -c %s "$dir/tty.out" 2>/dev/null || echo 0)" -lt "$want" ] && [ "$(now_ms)" -lt "$deadline" ]; do
        sleep 0.05
    done
    cmp -s "$dir/expected" "$dir/tty.out" ||
        fail "$name: the terminal got '$(od -An -c "$dir/tty.out" | tr -s ' \n' ' ')', expected '$(od -An -c "$dir/expected" | tr -s ' \n' ' ')'"
    cmp -s "$dir/modes.before" "$dir/modes.after" || fail "$name: the terminal's modes changed"
done
e2e_finish
