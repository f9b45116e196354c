#!/bin/bash
# The window's title, as tmux shows it for the pane, with TERM as tmux sets
# it (its status line in the description) and as xterm (its title
# controls): "moltterm 1" from the start, the far station while linked,
# and the pane's own title back once moltterm has ended. A second
# moltterm on another port is told apart by its title.
# Usage: window_title_test.sh BUILD_DIR SOURCE_DIR
. "$(dirname "$0")/e2e_lib.sh"

title() { tm display -p -t "$1" '#{pane_title}'; }
title_is() { [ "$(title "$1")" = "$2" ]; }
wait_title() {
    poll_until title_is "$1" "$2" && return 0
    fail "$3: the title is '$(title "$1")', not '$2'"
    return 1
}

rows=24
for term in "" xterm-256color; do
    name=t${term:+x}
    dir=$(station "$name")
    mkfifo "$dir/go"
    pane_env="E2E_HOLD=1${term:+ E2E_TERM=$term}" start "$name" 1
    tm select-pane -t "$name" -T "the shell's own"
    wait_title "$name" "the shell's own" "$name: before moltterm"
    echo go >"$dir/go"
    wait_title "$name" "moltterm 1" "$name: at the start"
    type_line "$name" "C W1BBS"
    wait_for "$name" '^\*\*\* CONNECTED to W1BBS' "$name: connect to the board"
    wait_title "$name" "moltterm 1 W1BBS" "$name: linked"
    type_line "$name" "B"
    wait_for "$name" '^\*\*\* DISCONNECTED - Bytes' "$name: the board's disconnect"
    wait_title "$name" "moltterm 1" "$name: after the link"
    keys "$name" C-y
    wait_exit "$name" "$name: Ctrl-Y" && { [ "$rc" = 0 ] || fail "$name: exit code $rc"; }
    wait_title "$name" "the shell's own" "$name: after the end"
done

start second 12
wait_title second "moltterm 12" "second: host port 12"
keys second C-y
wait_exit second "second: Ctrl-Y"
e2e_finish
