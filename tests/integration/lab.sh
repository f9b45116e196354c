# The radio lab for the integration tests, sourced by the *_test.sh scripts:
# a simulated channel (radio_relay) and three Direwolf instances on it,
# reached only on 127.0.0.1. Instance 1 is the station under test (W1AAA),
# instance 2 the far station (W2BBB), instance 3 a digipeater (W3DIG).
# Fast channel access and 9600 baud keep a frame to a fifth of a second;
# the near and far stations use AX.25 v2.0 with each other so that the
# monitor decodes their link's frames.
#
#   lab_require BUILD SOURCE  skip (exit 77) without direwolf; build the lab programs
#   lab_start                 start the relay and the three instances
#   lab_restart_near          kill instance 1 and start it again (needs only LAB_DIR)
#   lab_stop                  end everything lab_start started (also on exit)
#   lab_listen_port           a port for a program of ours to listen on
#   LAB_AGW1, LAB_AGW2        the AGW ports of the near and far instances

# Every process started is recorded in LAB_DIR/NAME.pid, so that a restart
# made from another shell (the driver's restart command) is ended too.

lab_require() {
    LAB_BUILD=$(cd "$1" && pwd)
    LAB_SOURCE=$(cd "$2" && pwd)
    if ! command -v direwolf >/dev/null 2>&1; then
        echo "SKIP: direwolf is not installed (apt-get install direwolf)"
        exit 77
    fi
    LAB_DIR=$(mktemp -d /tmp/molt-radio-lab.XXXXXX)
    trap 'lab_stop; rm -rf "$LAB_DIR"' EXIT
    LAB_RELAY=$(lab_program radio_relay) || exit 1
    LAB_DRIVER=$(lab_program agw_lab) || exit 1
}

# The lab's programs are built with the rest (tests/CMakeLists.txt).
lab_program() {  # NAME: its path, or a failure naming what is missing
    local program="$LAB_BUILD/radio-lab/$1"
    [ -x "$program" ] || { echo "FAIL: $program was not built (ninja -C $LAB_BUILD $1)" >&2; return 1; }
    echo "$program"
}

lab_config() {  # N CALL BASE extra lines...
    local n=$1 call=$2 base=$3
    shift 3
    {
        # Relative: the engine cuts an output device name at 29 characters.
        echo "ADEVICE UDP:$((base + 10 * n + 2)) file:FILE=audio$n.fifo"
        echo "ARATE 48000"
        echo "ACHANNELS 1"
        echo "CHANNEL 0"
        echo "MYCALL $call"
        echo "MODEM 9600"
        echo "TXDELAY 10"
        echo "TXTAIL 2"
        echo "SLOTTIME 1"
        echo "PERSIST 255"
        echo "AGWPORT $((base + 10 * n))"
        echo "KISSPORT $((base + 10 * n + 1))"
        for line in "$@"; do echo "$line"; done
    } >"$LAB_DIR/tnc$n.conf"
}

lab_start_instance() {  # N
    local n=$1
    : >"$LAB_DIR/tnc$n.log"
    (cd "$LAB_DIR" && exec direwolf -c "tnc$n.conf" -t 0 -q hd </dev/null >>"tnc$n.log" 2>&1) &
    local pid=$!
    echo $pid >"$LAB_DIR/tnc$n.pid"
    # Ready once both its servers listen: the engine announces AGW even when
    # the KISS port is taken (then only "Bind failed"), and would leave
    # clients of the KISS port to whatever holds it. 30 s for a loaded machine.
    local i log="$LAB_DIR/tnc$n.log"
    for i in $(seq 600); do
        grep -q "Ready to accept KISS TCP client" "$log" && grep -q "Ready to accept AGW client" "$log" && return 0
        grep -q "Bind failed\|Couldn't bind\|Pointless to continue" "$log" && break
        kill -0 $pid 2>/dev/null || break
        sleep 0.05
    done
    return 1
}

lab_port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# Bases below the kernel's ephemeral ports (which any connection's own end
# or a bind to port 0 may hold at any moment) and below 49152, the TNC's
# highest port; radio_lab.py keeps below 20000.
lab_base_count() {
    local low top
    read -r low _ </proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || low=32768
    top=$((low < 49152 ? low : 49152))
    echo $(((top - 20000 - 40) / 10))
}

# A port for the switch to listen on: above the kernel's ephemeral ports
# and so clear of those and of the lab's. A test started at the same time
# may draw the same one: the caller starts again when the switch cannot
# listen there.
lab_listen_port() {
    local high
    read -r _ high </proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || high=60999
    [ "$high" -le 65000 ] || { echo "FAIL: no room for a listening port above the ephemeral ones" >&2; return 1; }
    local port i
    for i in $(seq 100); do
        port=$((high + 1 + RANDOM % (65535 - high)))
        lab_port_free $port && { echo $port; return 0; }
    done
    echo "FAIL: no free port above the ephemeral ones" >&2
    return 1
}

lab_start() {
    local attempt base count
    count=$(lab_base_count)
    [ "$count" -ge 100 ] || { echo "FAIL: no room for the lab's ports below the ephemeral ones"; exit 1; }
    for attempt in 1 2 3 4 5; do
        base=$((20000 + (RANDOM % count) * 10))
        lab_port_free $((base + 10)) && lab_port_free $((base + 11)) && lab_port_free $((base + 20)) &&
            lab_port_free $((base + 21)) && lab_port_free $((base + 30)) && lab_port_free $((base + 31)) || continue
        lab_config 1 W1AAA $base "V20 W2BBB"
        lab_config 2 W2BBB $base "V20 W1AAA"
        lab_config 3 W3DIG $base "CDIGIPEAT 0 0"
        rm -f "$LAB_DIR"/audio*.fifo
        # The relay first: a TNC blocks opening a FIFO that has no reader.
        "$LAB_RELAY" --rate 48000 --seconds 900 "$LAB_DIR/audio1.fifo:$((base + 12))" \
            "$LAB_DIR/audio2.fifo:$((base + 22))" "$LAB_DIR/audio3.fifo:$((base + 32))" \
            2>"$LAB_DIR/relay.log" &
        echo $! >"$LAB_DIR/relay.pid"
        local i
        for i in $(seq 50); do [ -p "$LAB_DIR/audio3.fifo" ] && break; sleep 0.02; done
        if lab_start_instance 1 && lab_start_instance 2 && lab_start_instance 3; then
            LAB_AGW1=$((base + 10))
            LAB_AGW2=$((base + 20))
            return 0
        fi
        echo "lab: instances did not start on ports from $base, trying others"
        lab_stop
    done
    echo "FAIL: the radio lab did not start"
    lab_show_logs
    exit 1
}

lab_restart_near() {
    lab_end_process "$LAB_DIR/tnc1.pid"
    sleep 0.5
    lab_start_instance 1
}

# lab_start_peer: the far station's driver on the second TNC, told what to
# do with `peer WORDS` through a FIFO this shell holds open (descriptor 7).
lab_start_peer() {
    mkfifo "$LAB_DIR/peer.in"
    exec 7<>"$LAB_DIR/peer.in"
    "$LAB_DRIVER" peer --far "$LAB_AGW2" <"$LAB_DIR/peer.in" >"$LAB_DIR/peer.log" 2>&1 &
    echo $! >"$LAB_DIR/peer.pid"
}
peer() { echo "$*" >&7; }

lab_show_logs() {
    local f
    for f in "$LAB_DIR"/*.log; do
        [ -f "$f" ] || continue
        echo "--- $(basename "$f")"
        tail -n 20 "$f"
    done
}

lab_end_process() {  # PIDFILE
    [ -f "$1" ] || return 0
    local pid i
    pid=$(cat "$1")
    rm -f "$1"
    kill -TERM "$pid" 2>/dev/null || return 0
    for i in $(seq 100); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.02; done
    kill -KILL "$pid" 2>/dev/null
}

lab_stop() {
    local f
    for f in "$LAB_DIR"/*.pid; do lab_end_process "$f"; done
}
