# AXUDP against Debian's ax25ipd (ax25-apps), run in user space in a network
# namespace of its own, where loopback is the only interface (ax25ipd
# listens on every address): ax25ipd in TNC mode between our AXUDP port and
# a pseudo-terminal in KISS, where another of our stations listens, and a
# QSO across it (see ax25ipd_lab.cpp). Skips (77) without ax25ipd or a
# namespace to run it in.
#   bash ax25ipd_test.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "$1" && pwd)
lab="$build/radio-lab/ax25ipd_lab"
command -v ax25ipd >/dev/null 2>&1 || { echo "SKIP: ax25ipd is not installed (apt-get install ax25-apps)"; exit 77; }
[ -x "$lab" ] || { echo "FAIL: $lab was not built (ninja -C $build ax25ipd_lab)"; exit 1; }
if [ "${MOLT_IN_NETNS:-}" != 1 ]; then
    # As root a namespace of its own; otherwise in a user namespace, where
    # the system allows them.
    for how in "--net" "--map-root-user --net"; do
        # shellcheck disable=SC2086
        unshare $how true 2>/dev/null && exec env MOLT_IN_NETNS=1 unshare $how bash "$0" "$@"
    done
    echo "SKIP: no network namespace to run ax25ipd in (run as root, or allow user namespaces)"
    exit 77
fi
ip link set lo up || { echo "FAIL: loopback of the namespace would not come up"; exit 1; }

tmp=$(mktemp -d /tmp/molt-ax25ipd.XXXXXX)
ipd_pid=
trap '[ -n "$ipd_pid" ] && kill "$ipd_pid" 2>/dev/null; rm -rf "$tmp"' EXIT
# The namespace is ours alone: fixed ports cannot meet anyone else's.
cat >"$tmp/ax25ipd.conf" <<CONF
socket udp 10093
mode tnc
device /dev/ptmx
speed 9600
loglevel 2
route W1AAA 127.0.0.1 udp 10094
CONF
ax25ipd -f -c "$tmp/ax25ipd.conf" >"$tmp/ax25ipd.out" 2>"$tmp/ax25ipd.err" &
ipd_pid=$!
pty=
for _ in $(seq 100); do
    pty=$(grep -o '/dev/pts/[0-9]*' "$tmp/ax25ipd.out" | head -n 1)
    [ -n "$pty" ] && break
    kill -0 "$ipd_pid" 2>/dev/null || break
    sleep 0.05
done
if [ -z "$pty" ]; then
    echo "FAIL: ax25ipd did not name its pseudo-terminal"
    cat "$tmp/ax25ipd.out" "$tmp/ax25ipd.err"
    exit 1
fi
echo "ax25ipd holds $pty"
if ! timeout 200 "$lab" --pty "$pty" --ax25ipd 10093 --listen 10094; then
    echo "--- ax25ipd said:"
    cat "$tmp/ax25ipd.out" "$tmp/ax25ipd.err"
    exit 1
fi
echo "PASS: a QSO through ax25ipd"
