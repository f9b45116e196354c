# The resident switch as an AGW server, for the *_test.sh scripts, sourced
# after lab.sh: kvxswitch runs the KISS backend on the near software TNC's
# KISS port and serves AGW on a loopback port of lab_listen_port.
#
#   agw_server_start [LINE...]  start it; the lines go into [agw_server]
#   agw_server_stop             SIGTERM, and a failure unless it ends with 0
#   AGW_SERVER                  the port it serves AGW on
#   SWITCH_DIR, SWITCH_LOG      its folder and its standard error

# The clients are Python programs of the standard library alone.
if [ ! -x /usr/bin/python3 ]; then
    echo "SKIP: /usr/bin/python3 is not installed (apt-get install python3)"
    exit 77
fi

agw_server_start() {
    local kvxswitch="$LAB_BUILD/kvxswitch"
    [ -x "$kvxswitch" ] || { echo "FAIL: $kvxswitch was not built"; exit 1; }
    SWITCH_DIR="$LAB_DIR/switch"
    SWITCH_LOG="$LAB_DIR/kvxswitch.log"
    mkdir -p "$SWITCH_DIR"
    local attempt
    for attempt in 1 2 3 4 5; do
        AGW_SERVER=$(lab_listen_port) || exit 1
        agw_server_try "$kvxswitch" "$@" && return 0
        # Another test's listener took the port first: another port.
        grep -q "cannot listen at 127.0.0.1:$AGW_SERVER" "$SWITCH_LOG" || break
        echo "lab: the switch could not listen on $AGW_SERVER, trying another port"
    done
    echo "FAIL: the switch does not serve AGW on 127.0.0.1:$AGW_SERVER"
    lab_show_logs
    exit 1
}

agw_server_try() {  # KVXSWITCH [LINE...]: started and serving, or ended
    local kvxswitch=$1
    shift
    {
        echo 'interrupt = 0x7F'
        echo 'backend = "kiss"'
        echo 'callsign = "W1AAA"'
        echo '[kiss]'
        echo 'version = "2.0"'  # the monitors' texts are checked for v2.0 frames
        echo '[[kiss.port]]'
        echo "tcp = \"127.0.0.1:$((LAB_AGW1 + 1))\""  # the near TNC's KISS port, beside its AGW port
        echo '[resident]'
        echo "socket = \"$SWITCH_DIR/run/7F\""
        echo '[agw_server]'
        echo "listen = \"127.0.0.1:$AGW_SERVER\""
        local line
        for line in "$@"; do echo "$line"; done
    } >"$SWITCH_DIR/kvxswitch.toml"
    : >"$SWITCH_LOG"
    (cd "$SWITCH_DIR" && exec "$kvxswitch" </dev/null 2>>"$SWITCH_LOG") &
    local pid=$!
    echo $pid >"$LAB_DIR/kvxswitch.pid"
    # Its own line, not a connection, which whoever holds the port would take.
    # Up to 20 s: a sanitized build on a loaded machine starts slowly.
    local i
    for i in $(seq 400); do
        grep -q "AGW server at 127.0.0.1 port $AGW_SERVER[ ,]" "$SWITCH_LOG" && return 0
        kill -0 $pid 2>/dev/null || break
        sleep 0.05
    done
    lab_end_process "$LAB_DIR/kvxswitch.pid"
    wait $pid 2>/dev/null
    return 1
}

agw_server_pid() { cat "$LAB_DIR/kvxswitch.pid"; }

agw_server_stop() {
    local pid code
    pid=$(agw_server_pid)
    rm -f "$LAB_DIR/kvxswitch.pid"
    kill -TERM "$pid" 2>/dev/null || { echo "FAIL: the switch had ended before its stop"; return 1; }
    wait "$pid"
    code=$?
    [ "$code" = 0 ] && return 0
    echo "FAIL: the switch's stop: exit $code"
    return 1
}
