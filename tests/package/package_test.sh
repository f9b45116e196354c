#!/usr/bin/env bash
# The Debian package as an operator gets it: cpack builds it from the build
# directory, it is unpacked into a scratch root (nothing is installed on the
# system), and everything is used from there. The package declares the
# libraries it needs and carries the version the program reports; the
# installed moltmon decodes a real capture as the built one does, and the
# installed moltlog shows the session's log; every
# shipped example settings file is accepted by the installed moltterm; the
# installed kvxcfg and moltterm start a session on the simulator in tmux
# and log it; and man finds and renders each page without a warning, the
# settings page naming every key the settings reader takes.
# Usage: package_test.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
tmp=$(mktemp -d)
socket=molt-package-$$
trap 'tmux -L "$socket" kill-server 2>/dev/null; rm -rf "$tmp"' EXIT
unset KVX_SWITCH_CONFIG TMUX
export LANG=C.UTF-8 LC_ALL=C.UTF-8
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

[ -f "$build/CPackConfig.cmake" ] ||
    { echo "FAIL: $build has no CPackConfig.cmake: the top CMakeLists.txt must end with include(cmake/install.cmake)" >&2; exit 1; }
for tool in cpack dpkg-deb man tmux; do
    command -v "$tool" >/dev/null ||
        { echo "SKIP: $tool is not installed (./scripts/ensure-packages build test installs it)" >&2; exit 77; }
done

# --- Build and unpack the package.
cpack --config "$build/CPackConfig.cmake" -B "$tmp/out" >"$tmp/cpack.log" 2>&1 ||
    { cat "$tmp/cpack.log" >&2; echo "FAIL: cpack could not build the package" >&2; exit 1; }
debs=("$tmp"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "FAIL: cpack made no single .deb: ${debs[*]}" >&2; exit 1; }
deb=${debs[0]}
root=$tmp/root
dpkg-deb -x "$deb" "$root" || { echo "FAIL: dpkg-deb cannot unpack $deb" >&2; exit 1; }
bin=$root/usr/bin
man_dir=$root/usr/share/man

# --- Control fields: every shared library the installed programs load comes
# from a package that Depends names; and the version moltterm reports.
depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | awk '{print $1}')
needed=$(for f in "$bin"/*; do readelf -d "$f" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p'; done | sort -u)
grep -Fxq libncursesw.so.6 <<<"$needed" || fail "readelf finds no libncursesw.so.6 among the programs' libraries: $needed"
for lib in $needed; do
    owners=$(dpkg -S "*/$lib" 2>/dev/null | sed 's/: \/.*//' | tr ',' '\n' | sed 's/^ *//; s/:.*//' | sort -u)
    [ -n "$owners" ] || { fail "no installed package provides $lib"; continue; }
    grep -Fxq -f <(echo "$owners") <<<"$depends" ||
        fail "Depends names no package that provides $lib ($(echo $owners)): $(dpkg-deb -f "$deb" Depends)"
done
version=$(dpkg-deb -f "$deb" Version)
reported=$("$bin/moltterm" --version 2>&1)
[ "$reported" = "moltterm $version" ] || fail "installed moltterm --version says '$reported', the package is $version"

# --- Where things go.
for f in usr/bin/moltterm usr/bin/moltmon usr/bin/moltlog usr/bin/kvxcfg usr/bin/kvxswitch; do
    [ -x "$root/$f" ] || fail "$f is not in the package, or not executable"
done
unit=$root/usr/lib/systemd/system/kvxswitch.service
[ -f "$unit" ] || unit=$root/lib/systemd/system/kvxswitch.service
if [ -f "$unit" ]; then
    grep -Fxq "ExecStart=/usr/bin/kvxswitch" "$unit" ||
        fail "the unit's ExecStart is not the packaged program: $(grep ExecStart "$unit")"
else
    fail "the systemd unit kvxswitch.service is not in the package"
fi
# An install under another prefix names the program where it put it.
cmake --install "$build" --prefix "$tmp/prefix" >/dev/null 2>&1 || fail "cmake --install under a prefix failed"
grep -Fxq "ExecStart=$tmp/prefix/bin/kvxswitch" "$tmp/prefix/lib/systemd/system/kvxswitch.service" 2>/dev/null ||
    fail "a prefix install's unit does not start $tmp/prefix/bin/kvxswitch: $(grep ExecStart "$tmp/prefix/lib/systemd/system/kvxswitch.service" 2>&1)"
# The package makes the service's user and folder, and starts nothing.
dpkg-deb -e "$deb" "$tmp/control" || fail "dpkg-deb cannot extract the control files"
for script in postinst postrm; do
    sh -n "$tmp/control/$script" 2>/dev/null || fail "$script is missing or no shell script"
done
grep -q "adduser --system --group --home /etc/kvxswitch" "$tmp/control/postinst" 2>/dev/null ||
    fail "postinst does not make the kvxswitch user"
grep -q "kvxswitch-resident.toml" "$tmp/control/postinst" 2>/dev/null ||
    fail "postinst does not put settings in /etc/kvxswitch"
cat "$tmp/control/postinst" "$tmp/control/postrm" 2>/dev/null | grep -v '^ *#' | grep -Eq "systemctl (start|enable|restart)" &&
    fail "the maintainer scripts start the service on install"
grep -Fxq adduser <<<"$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | awk '{print $1}')" ||
    fail "Depends does not name adduser, which postinst runs"
examples=$root/usr/share/doc/moltterm/examples
for b in sim agw kiss-tcp kiss-serial resident; do
    [ -f "$examples/kvxswitch-$b.toml" ] || fail "example kvxswitch-$b.toml is not in the package"
done

# --- moltmon from the package decodes the real capture, as the built one does.
capture=$source/tests/tools/moltmon/data/live-node.kiss
"$bin/moltmon" --clock 10:00:00 "$capture" >"$tmp/mon.out" 2>"$tmp/mon.err"
rc=$?
[ "$rc" -eq 0 ] || fail "installed moltmon: exit code $rc: $(head -c 300 "$tmp/mon.err")"
[ -s "$tmp/mon.err" ] && fail "installed moltmon: unexpected messages: $(head -c 300 "$tmp/mon.err")"
grep -Fxq "10:00:00R K4DBZ-1>NODES Port=1 <UI C> NODES broadcast from DAVID1" "$tmp/mon.out" ||
    fail "installed moltmon: the NODES broadcast line is missing"
frames=$(grep -Ec '^[0-9]{2}:[0-9]{2}:[0-9]{2}[RT] ' "$tmp/mon.out")
[ "$frames" -eq 58 ] || fail "installed moltmon: $frames frame lines, expected 58"
"$build/moltmon" --clock 10:00:00 "$capture" >"$tmp/mon.built" 2>/dev/null
cmp -s "$tmp/mon.out" "$tmp/mon.built" || fail "installed moltmon decodes differently from the built one"

# --- Every example is accepted: the settings and the backend's table are read
# before KVXCFG.BIN is looked for, so a good file ends at that refusal alone
# (and its cause on standard error).
mkdir "$tmp/empty"
for example in "$examples"/kvxswitch-*.toml; do
    name=$(basename "$example")
    (cd "$tmp/empty" && KVX_SWITCH_CONFIG=$example "$bin/moltterm" 1 </dev/null >"$tmp/ex.out" 2>"$tmp/ex.err")
    [ "$(cat "$tmp/ex.out")" = $'Configuration file KVXCFG.BIN not found\r' ] &&
        [ "$(cat "$tmp/ex.err")" = "moltterm: KVXCFG.BIN: No such file or directory: run kvxcfg in this folder to write it, or start moltterm in the folder that has it" ] ||
        fail "$name is not accepted: $(cat "$tmp/ex.err" "$tmp/ex.out" | head -c 300)"
done

# --- A session from the package: kvxcfg writes KVXCFG.BIN from the simulator
# example, moltterm starts on it, lists the radio ports with logging on, and
# Ctrl-Y leaves them in the log.
station=$tmp/station
mkdir "$station"
cp "$examples/kvxswitch-sim.toml" "$station/kvxswitch.toml"
(cd "$station" && "$bin/kvxcfg") || fail "installed kvxcfg failed"
[ "$(od -An -v -tx1 -j70 -N1 "$station/KVXCFG.BIN" 2>/dev/null | tr -d ' ')" = 7f ] &&
    [ "$(stat -c %s "$station/KVXCFG.BIN" 2>/dev/null)" = 128 ] ||
    fail "installed kvxcfg: KVXCFG.BIN is not 128 bytes with 7F at byte 70"
printf 'set -g status off\nset -g default-terminal tmux-256color\n' >"$tmp/tmux.conf"
tm() { tmux -L "$socket" -f "$tmp/tmux.conf" "$@"; }
wait_for() {  # text: polls the screen for up to 10 s
    local i
    for i in $(seq 100); do
        tm capture-pane -p -t pkg 2>/dev/null | grep -Fq -- "$1" && return 0
        sleep 0.1
    done
    return 1
}
tm new-session -d -s pkg -x 80 -y 25 -c "$station" "$bin/moltterm 1; echo exit=\$? >'$station/ended'; sleep 600"
if wait_for "KVX switch N0CALL - H for help"; then
    tm send-keys -t pkg C-l
    tm send-keys -t pkg -l P
    tm send-keys -t pkg Enter
    wait_for "430.675 MHz" || fail "session: no answer to P: $(tm capture-pane -p -t pkg)"
    tm send-keys -t pkg C-y
    for i in $(seq 100); do [ -f "$station/ended" ] && break; sleep 0.1; done
    [ "$(cat "$station/ended" 2>/dev/null)" = "exit=0" ] || fail "session: Ctrl-Y did not end moltterm with 0"
    log=$station/MOLTLOG.1
    tr -d '\r' <"$log" >"$tmp/log.txt" 2>/dev/null
    grep -Eq '^[0-9]{2}/[0-9]{2}/[0-9]{2}  [0-9]{2}:[0-9]{2}:[0-9]{2}$' "$tmp/log.txt" || fail "session: MOLTLOG.1 has no start stamp"
    grep -Fxq "Radio ports:" "$tmp/log.txt" && grep -q "14.105 MHz" "$tmp/log.txt" ||
        fail "session: the port list is not in MOLTLOG.1: $(head -c 300 "$tmp/log.txt")"
    # The installed moltlog shows the same lines.
    "$bin/moltlog" "$log" >"$tmp/log.shown" 2>"$tmp/log.err" && grep -Fxq "Radio ports:" "$tmp/log.shown" ||
        fail "session: the installed moltlog does not show MOLTLOG.1: $(head -c 300 "$tmp/log.err" "$tmp/log.shown")"
else
    fail "session: the installed moltterm showed no greeting: $(tm capture-pane -p -t pkg)"
fi

# --- Manual pages: man finds each where the package put it, and renders it
# with every warning on and none given.
for page in 1:moltterm 1:moltmon 1:moltlog 1:kvxcfg 5:kvxswitch.toml 8:kvxswitch; do
    section=${page%%:*} name=${page#*:}
    file=$(man -M "$man_dir" -w "$section" "$name" 2>/dev/null)
    [ "$file" = "$man_dir/man$section/$name.$section" ] || { fail "man does not find $name($section) in the package"; continue; }
    MANWIDTH=80 man --warnings=w -l "$file" >"$tmp/page.txt" 2>"$tmp/page.err"
    [ -s "$tmp/page.err" ] && fail "$name($section) renders with warnings: $(head -c 300 "$tmp/page.err")"
    grep -q '^NAME' "$tmp/page.txt" && grep -Eq -- "^ *$name +- " "$tmp/page.txt" ||
        fail "$name($section) has no NAME section naming it"
done

# The settings page names every key the settings reader takes.
MANWIDTH=200 man -l "$man_dir/man5/kvxswitch.toml.5" 2>/dev/null >"$tmp/settings.txt"
keys=$(find "$source/src/switch" -name '*.cpp' -exec cat {} + | tr -d '\n' |
    grep -o 'onlyKeys({[^}]*})' | grep -o '"[a-z_0-9]*"' | tr -d '"' | sort -u)
[ -n "$keys" ] || fail "no settings keys found in src/switch/ to check the page against"
for key in $keys; do
    grep -qw -- "$key" "$tmp/settings.txt" || fail "kvxswitch.toml(5) does not describe the key $key"
done

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "package_test: all checks passed"
