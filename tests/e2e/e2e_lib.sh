# The end-to-end harness, sourced by the tests in this folder: moltterm runs
# in the panes of a private tmux server (one per test, so tests run side by
# side), each in a folder of its own holding the switch's files; keys go in
# with send-keys and the screen comes back with capture-pane, as text and as
# a colour letter per cell (cells.py). Every wait polls the screen or a file
# until what is expected is there, or its time runs out.
#
# Usage: . e2e_lib.sh BUILD_DIR SOURCE_DIR

set -u
e2e_build=$(cd "$1" && pwd)
e2e_source=$(cd "$2" && pwd)
e2e_here=$e2e_source/tests/e2e
moltterm=$e2e_build/moltterm
export LANG=C.UTF-8 LC_ALL=C.UTF-8
unset KVX_SWITCH_CONFIG TMUX
work=$(mktemp -d)
socket=molt-e2e-$$-$RANDOM
failures=0
wait_seconds=10

# Fast far stations and a quiet channel unless a test says otherwise.
sim_settings='interrupt = 0x7F
backend = "sim"
callsign = "N0CALL"
[sim]
seed = 1
reply_delay_ms = 100
reply_jitter_ms = 0
monitor_rate = 0'

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

tm() { tmux -L "$socket" -f "$work/tmux.conf" "$@"; }

e2e_cleanup() {
    tm kill-server 2>/dev/null
    local pidfile pid
    for pidfile in "$work"/*/pid; do
        [ -f "$pidfile" ] || continue
        pid=$(cat "$pidfile")
        [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && kill -KILL "$pid"
    done
    # A pane runner may still be writing down how moltterm ended.
    local try
    for try in 1 2 3 4 5 6 7 8 9 10; do
        rm -rf "$work" 2>/dev/null && return
        sleep 0.1
    done
}
trap e2e_cleanup EXIT

e2e_finish() {
    [ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
    echo "$(basename "$0" .sh): all checks passed"
    exit 0
}

[ -x "$moltterm" ] || { echo "FAIL: moltterm is not built at $moltterm" >&2; exit 1; }
command -v tmux >/dev/null || { echo "SKIP: tmux is not installed" >&2; exit 77; }
# The system's own Python: a version manager's shim in front of it costs a
# tenth of a second a call.
python=/usr/bin/python3
[ -x "$python" ] || python=$(command -v python3) || { echo "SKIP: python3 is not installed" >&2; exit 77; }
cat >"$work/tmux.conf" <<'EOF'
set -g status off
set -g remain-on-exit on
set -g remain-on-exit-format ""
set -g default-terminal tmux-256color
set -g history-limit 500
EOF

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# poll_until COMMAND...: runs the command every 50 ms until it succeeds;
# fails when it has not within wait_seconds.
poll_until() {
    local deadline=$(($(now_ms) + wait_seconds * 1000))
    until "$@"; do
        [ "$(now_ms)" -lt "$deadline" ] || return 1
        sleep 0.05
    done
}

# wait_file_line FILE TEXT DESCRIPTION: waits for TEXT to appear in FILE (a
# log the test's programs write), or fails with DESCRIPTION.
wait_file_line() {
    poll_until grep -qF -- "$2" "$1" && return 0
    fail "$3: no \"$2\" in $(basename "$1") within ${wait_seconds}s"
    return 1
}

# --- stations ----------------------------------------------------------------

# station NAME: the folder a station runs in, with KVXCFG.BIN and the
# switch's settings ($sim_settings); made on first use.
station() {
    local dir=$work/$1
    if [ ! -d "$dir" ]; then
        mkdir -p "$dir"
        cp "$e2e_source/demo/KVXCFG.BIN" "$dir/"
        printf '%s\n' "$sim_settings" >"$dir/kvxswitch.toml"
    fi
    echo "$dir"
}

# start NAME [ARGUMENTS...]: moltterm with those arguments in a pane of
# ${cols:-80} x ${rows:-25}, in the station's folder. Environment for the
# pane runner (E2E_HOLD) comes from $pane_env.
start() {
    local name=$1
    shift
    local dir
    dir=$(station "$name")
    local env_args=() v
    for v in ${pane_env:-}; do env_args+=(-e "$v"); done
    tm new-session -d -s "$name" -x "${cols:-80}" -y "${rows:-25}" "${env_args[@]}" \
        bash "$e2e_here/pane_run.sh" "$dir" "$moltterm" "$@"
}

keys() {
    local name=$1
    shift
    tm send-keys -t "$name" "$@"
}
# type NAME TEXT: the text as typed, then Enter.
type_line() {
    tm send-keys -t "$1" -l "$2"
    tm send-keys -t "$1" Enter
}

pid_of() { cat "$work/$1/pid" 2>/dev/null; }

# --- reading the screen ------------------------------------------------------

screen() { tm capture-pane -p -t "$1"; }
# with_history NAME: the screen, with the lines scrolled off its top above it.
with_history() { tm capture-pane -p -S - -t "$1"; }
# row NAME N: row N (from 0) of the screen, trailing blanks removed.
row() { screen "$1" | sed -n "$(($2 + 1))p"; }
# colours NAME: one line a row, one letter a cell (see cells.py).
colours() { tm capture-pane -p -e -N -t "$1" | "$python" "$e2e_here/cells.py"; }
cursor() { tm display -p -t "$1" '#{cursor_y},#{cursor_x}'; }

dump() {
    echo "--- screen of $1:" >&2
    screen "$1" | sed 's/^/| /' >&2
}

# wait_for NAME REGEX DESCRIPTION: polls the screen until a line matches.
screen_matches() { screen "$1" | grep -Eq -- "$2"; }
wait_for() {
    poll_until screen_matches "$1" "$2" && return 0
    fail "$3: no line matching /$2/ within ${wait_seconds}s"
    dump "$1"
    return 1
}

# wait_row NAME N REGEX DESCRIPTION: polls until row N matches.
row_matches() { row "$1" "$2" | grep -Eq -- "$3"; }
wait_row() {
    poll_until row_matches "$1" "$2" "$3" && return 0
    fail "$4: row $2 does not match /$3/ within ${wait_seconds}s: '$(row "$1" "$2")'"
    dump "$1"
    return 1
}

# snap NAME: the screen's text and colours, taken once for the checks
# below; take it once the screen has settled.
snap() {
    screen "$1" >"$work/$1.text"
    colours "$1" >"$work/$1.colours"
}
snap_row() { sed -n "$(($2 + 1))p" "$work/$1.text"; }
snap_colours() { sed -n "$(($2 + 1))p" "$work/$1.colours" | cut -c"$(($3 + 1))-$(($3 + $4))"; }

# expect_colour NAME ROW COLUMN COUNT LETTER DESCRIPTION: in the last snap,
# the cells have that colour.
expect_colour() {
    local want got
    want=$(printf "%$4s" '' | tr ' ' "$5")
    got=$(snap_colours "$1" "$2" "$3" "$4")
    [ "$got" = "$want" ] && return 0
    fail "$6: row $2 columns $3-$(($3 + $4 - 1)) are '$got', not all '$5'"
    return 1
}

# wait_colour NAME ROW COLUMN COUNT LETTER DESCRIPTION: snaps until the
# cells have that colour.
wait_colour() {
    local want deadline=$(($(now_ms) + wait_seconds * 1000))
    want=$(printf "%$4s" '' | tr ' ' "$5")
    while :; do
        snap "$1"
        [ "$(snap_colours "$1" "$2" "$3" "$4")" = "$want" ] && return 0
        [ "$(now_ms)" -lt "$deadline" ] || break
        sleep 0.05
    done
    expect_colour "$@"
}

# wait_file PATH DESCRIPTION: polls until the file exists.
wait_file() {
    poll_until test -e "$1" && return 0
    fail "$2: $1 did not appear within ${wait_seconds}s"
    return 1
}

# wait_exit NAME DESCRIPTION: waits for moltterm to end; leaves its exit
# code in $rc.
wait_exit() {
    rc=
    wait_file "$work/$1/rc" "$2" || return 1
    rc=$(cat "$work/$1/rc")
}

# The first screen is up once the status line is drawn.
wait_started() { wait_row "$1" 24 'LAST 00:00 THIS 00:00' "$2"; }
