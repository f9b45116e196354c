#!/bin/bash
# The files a start reads, each pointed at a folder, a FIFO, /dev/zero, a
# file past its bound and a regular file: the settings file, the AGW
# password file, the simulator's replay capture and KVXCFG.BIN; and the log,
# which is never reached through a link and is opened before the terminal
# is taken (so its refusal shows before the refusal of a start without one). A refusal
# comes at once (a FIFO never holds the start, /dev/zero never fills
# memory), with exit code 1 and one line naming the file and its cause; an
# accepted file lets the start go on to its next check. Also: a password
# file others may read is refused with the command that mends it, and a
# capture pointed at the settings file refuses the start and keeps the file.
# Usage: named_files_test.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "$1" && pwd)
moltterm=$build/moltterm
kvxcfg=$build/kvxcfg
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset KVX_SWITCH_CONFIG
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

for tool in "$moltterm" "$kvxcfg"; do
    [ -x "$tool" ] || { echo "FAIL: $tool is not built"; exit 1; }
done
# A start that read /dev/zero without bound would take the machine's memory:
# it is held to 1 GiB here (not under the address sanitizer, which maps far
# more than that at once).
memory_limit='ulimit -v 1048576'
readelf -d "$moltterm" 2>/dev/null | grep -q 'libasan' && memory_limit=:

# What an accepted start ends on without a terminal, once every file passed.
no_terminal='moltterm: standard input and output must be a terminal'

# Each case runs in a folder of its own: $d, with a good KVXCFG.BIN, and
# $target, the path the case points a file at.
make_kind() {  # kind path bound: a folder, FIFO, /dev/zero, a file one byte past the bound, or a small file
    case $1 in
        folder) mkdir "$2" ;;
        fifo) mkfifo "$2" ;;
        zero) ln -s /dev/zero "$2" ;;
        link) echo "not the log" >"$2.other" && ln -s "$(basename "$2").other" "$2" ;;
        oversize) truncate -s $(($3 + 1)) "$2" ;;
    esac
}

# The settings' AGW table logs in with a password from $target; nothing
# listens on port 1 of the loopback, so an accepted file ends at the presence check.
agw_settings() {
    printf 'backend = "agw"\n[agw]\nhost = "127.0.0.1"\nport = 1\nuser = "op"\npassword_file = "%s"\n' "$1"
}

# A KISS stream of one data frame, for a replay that is accepted.
kiss_frame() { printf '\300\000%s\300' "$(printf 'W1ABCDE0N0CALL0\003\360hello')"; }

# case: name | file | kind | exit code | stdout | stderr ("*": anything that
# does not name the file, such as the AGW backend's word that no server is there)
# File: settings (named in $KVX_SWITCH_CONFIG), password, replay, kvxcfg.
cases=(
    "settings folder   |settings|folder  |1||moltterm: \$target: cannot be read (Is a directory, not a regular file): check the file, or name another in \$KVX_SWITCH_CONFIG"
    "settings FIFO     |settings|fifo    |1||moltterm: \$target: cannot be read (Is a named pipe (FIFO), not a regular file): check the file, or name another in \$KVX_SWITCH_CONFIG"
    "settings zero     |settings|zero    |1||moltterm: \$target: cannot be read (Is a character device, not a regular file): check the file, or name another in \$KVX_SWITCH_CONFIG"
    "settings oversize |settings|oversize|1||moltterm: \$target: cannot be read (Is larger than 1048576 bytes): check the file, or name another in \$KVX_SWITCH_CONFIG"
    "settings regular  |settings|regular |1||$no_terminal"
    "password folder   |password|folder  |1||moltterm: \$d/agw.toml:6: \"password_file\" names a file that cannot be read: \"\$target\" (Is a directory, not a regular file)"
    "password FIFO     |password|fifo    |1||moltterm: \$d/agw.toml:6: \"password_file\" names a file that cannot be read: \"\$target\" (Is a named pipe (FIFO), not a regular file)"
    "password zero     |password|zero    |1||moltterm: \$d/agw.toml:6: \"password_file\" names a file that cannot be read: \"\$target\" (Is a character device, not a regular file)"
    "password oversize |password|oversize|1||moltterm: \$d/agw.toml:6: \"password_file\" names a file that cannot be read: \"\$target\" (Is larger than 4096 bytes)"
    "password regular  |password|regular |1|Switch not found|*"
    "password 0644     |password|0644    |1||moltterm: \$d/agw.toml:6: \"password_file\" names a file that others may open: \"\$target\" (mode 0644); keep it private with: chmod 600 \$target"
    "password 0640     |password|0640    |1||moltterm: \$d/agw.toml:6: \"password_file\" names a file that others may open: \"\$target\" (mode 0640); keep it private with: chmod 600 \$target"
    "replay folder     |replay  |folder  |1||moltterm: \$target: the replay capture cannot be read (Is a directory, not a regular file): check replay in the [sim] table"
    "replay FIFO       |replay  |fifo    |1||moltterm: \$target: the replay capture cannot be read (Is a named pipe (FIFO), not a regular file): check replay in the [sim] table"
    "replay zero       |replay  |zero    |1||moltterm: \$target: the replay capture cannot be read (Is a character device, not a regular file): check replay in the [sim] table"
    "replay oversize   |replay  |oversize|1||moltterm: \$target: the replay capture cannot be read (Is larger than 67108864 bytes): check replay in the [sim] table"
    "replay regular    |replay  |regular |1||$no_terminal"
    "kvxcfg folder     |kvxcfg  |folder  |1|Configuration file KVXCFG.BIN not found\r\n|moltterm: KVXCFG.BIN: Is a directory, not a regular file"
    "kvxcfg FIFO       |kvxcfg  |fifo    |1|Configuration file KVXCFG.BIN not found\r\n|moltterm: KVXCFG.BIN: Is a named pipe (FIFO), not a regular file"
    "kvxcfg zero       |kvxcfg  |zero    |1|Configuration file KVXCFG.BIN not found\r\n|moltterm: KVXCFG.BIN: Is a character device, not a regular file"
    "kvxcfg longer     |kvxcfg  |longer  |1||$no_terminal"
    "kvxcfg regular    |kvxcfg  |regular |1||$no_terminal"
    "log folder        |log     |folder  |1||moltterm: MOLTLOG.1: the log file cannot be opened (Is a directory, not a regular file): running without a log; the log must be a regular file of yours: move that one away, or start moltterm in a folder you can write in\n$no_terminal"
    "log FIFO          |log     |fifo    |1||moltterm: MOLTLOG.1: the log file cannot be opened (Is a named pipe (FIFO), not a regular file): running without a log; the log must be a regular file of yours: move that one away, or start moltterm in a folder you can write in\n$no_terminal"
    "log zero          |log     |zero    |1||moltterm: MOLTLOG.1: the log file cannot be opened (Is a symbolic link, which is never followed): running without a log; the log must be a regular file of yours: move that one away, or start moltterm in a folder you can write in\n$no_terminal"
    "log link          |log     |link    |1||moltterm: MOLTLOG.1: the log file cannot be opened (Is a symbolic link, which is never followed): running without a log; the log must be a regular file of yours: move that one away, or start moltterm in a folder you can write in\n$no_terminal"
    "log regular       |log     |regular |1||$no_terminal"
)
for row in "${cases[@]}"; do
    IFS='|' read -r name file kind code out err <<<"$row"
    name=${name%"${name##*[! ]}"}
    read -r file <<<"$file"
    read -r kind <<<"$kind"
    d=$work/${name// /_}
    mkdir "$d"
    (cd "$d" && "$kvxcfg" --interrupt 0x7F) || { fail "$name: kvxcfg failed"; continue; }
    envs=()
    case $file in
        settings)
            target=$d/kvxswitch.toml
            envs=(KVX_SWITCH_CONFIG="$target")
            make_kind "$kind" "$target" 1048576
            [ "$kind" = regular ] && printf 'backend = "sim"\n' >"$target"
            ;;
        password)
            target=$d/agw.pw
            agw_settings "$target" >"$d/agw.toml"
            envs=(KVX_SWITCH_CONFIG="$d/agw.toml")
            make_kind "$kind" "$target" 4096
            [ "$kind" = oversize ] && chmod 600 "$target"
            case $kind in
                regular) (umask 077 && echo s3cret >"$target") ;;
                06*) echo s3cret >"$target" && chmod "$kind" "$target" ;;
            esac
            ;;
        replay)
            target=$d/channel.kiss
            printf '[sim]\nreplay = "%s"\n' "$target" >"$d/sim.toml"
            envs=(KVX_SWITCH_CONFIG="$d/sim.toml")
            make_kind "$kind" "$target" 67108864
            [ "$kind" = regular ] && kiss_frame >"$target"
            ;;
        log)
            target=$d/MOLTLOG.1
            make_kind "$kind" "$target" 0
            [ "$kind" = regular ] && echo "an earlier run" >"$target"
            ;;
        kvxcfg)
            target=$d/KVXCFG.BIN
            case $kind in
                regular) ;;
                longer) head -c 1000 /dev/zero >>"$target" ;;  # only the first 128 bytes count
                *) rm "$target" && make_kind "$kind" "$target" 128 ;;
            esac
            ;;
    esac
    (cd "$d" && eval "$memory_limit" && exec env "${envs[@]}" timeout -k 5 10 "$moltterm" 1 </dev/null >"$d/out" 2>"$d/err")
    rc=$?
    [ "$rc" = "$code" ] || fail "$name: exit code $rc, expected $code"
    printf "$out" >"$d/out.expected"
    cmp -s "$d/out" "$d/out.expected" || fail "$name: stdout was '$(od -An -c "$d/out" | tr -s ' \n' ' ')'"
    expected=${err//'$target'/$target}
    expected=${expected//'$d'/$d}
    expected=${expected//'\n'/$'\n'}
    actual=$(cat "$d/err")
    if [ "$kind" = link ]; then
        [ "$(cat "$target.other")" = "not the log" ] || fail "$name: the link's target was written to"
    fi
    if [ "$err" = "*" ]; then
        [[ $actual != *"$target"* ]] || fail "$name: stderr names the file: '$actual'"
    else
        [ "$actual" = "$expected" ] || fail "$name: stderr was '$actual', expected '$expected'"
    fi
done

# A capture named after the settings file: the start is refused and the
# settings survive byte for byte.
d=$work/capture_settings
mkdir "$d"
(cd "$d" && "$kvxcfg" --interrupt 0x7F && printf 'backend = "sim"\ncapture = "kvxswitch.toml"\n' >kvxswitch.toml &&
    cp kvxswitch.toml before.toml)
(cd "$d" && timeout -k 5 10 "$moltterm" 1 </dev/null >"$d/out" 2>"$d/err")
rc=$?
[ "$rc" = 1 ] || fail "capture on the settings file: exit code $rc, expected 1"
cmp -s "$d/kvxswitch.toml" "$d/before.toml" || fail "capture on the settings file: the settings file was changed"
expected='moltterm: kvxswitch.toml: refused as the capture file (Is not a pcapng or pcap capture); it is left as it is: name another file in "capture" of kvxswitch.toml, or move this one away'
[ "$(cat "$d/err")" = "$expected" ] || fail "capture on the settings file: stderr was '$(cat "$d/err")'"
[ -s "$d/out" ] && fail "capture on the settings file: stdout was '$(cat "$d/out")'"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "named_files_test: all checks passed"
