#!/bin/bash
# kvxcfg writes KVXCFG.BIN: 128 bytes, the switch's interrupt at byte 70,
# from --interrupt or from the settings file the switch itself would read.
# Usage: kvxcfg_test.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
tool=$build/kvxcfg
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset KVX_SWITCH_CONFIG
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The file must be 128 bytes, all 0 but byte 70.
expect_file() {  # name file interrupt-in-hex
    local expected
    expected=$(printf '%0140d%s%0114d' 0 "$3" 0)
    local actual
    actual=$(od -An -v -tx1 "$2" 2>/dev/null | tr -d ' \n')
    [ "$actual" = "$expected" ] || fail "$1: got ${actual:-no file}"
}

# case: name, expected exit code, expected text on stderr (a prefix; empty: none), arguments
run() {
    local name=$1 code=$2 message=$3
    shift 3
    (cd "$work" && "$tool" "$@" >"$work/out" 2>"$work/err")
    local got=$?
    [ "$got" = "$code" ] || fail "$name: exit code $got, expected $code"
    if [ -n "$message" ]; then
        grep -q -F -- "$message" "$work/err" || fail "$name: stderr was: $(cat "$work/err")"
    else
        [ -s "$work/err" ] && fail "$name: unexpected stderr: $(cat "$work/err")"
    fi
}

run "help" 0 "" --help
grep -q "^Usage: kvxcfg" "$work/out" || fail "help: no usage on stdout"

run "defaults" 0 ""
expect_file "defaults" "$work/KVXCFG.BIN" 7f

for given in "0x60 60" "\$61 61" "98 62" "0 00" "255 ff"; do
    set -- $given
    run "interrupt $1" 0 "" --interrupt "$1" -o "$work/given.bin"
    expect_file "interrupt $1" "$work/given.bin" "$2"
done

printf 'interrupt = 0x42\n' >"$work/kvxswitch.toml"
run "settings in the current directory" 0 "" -o from-cwd.bin
expect_file "settings in the current directory" "$work/from-cwd.bin" 42

printf 'interrupt = 0x43\n' >"$work/named.toml"
KVX_SWITCH_CONFIG=$work/named.toml run "settings named by the environment" 0 "" -o from-env.bin
expect_file "settings named by the environment" "$work/from-env.bin" 43
run "an option before the settings" 0 "" --interrupt 0x44 -o option.bin
expect_file "an option before the settings" "$work/option.bin" 44

printf 'backend = "sim"\ninterrupt = 999\n' >"$work/kvxswitch.toml"
run "bad settings" 1 "kvxcfg: kvxswitch.toml:2: \"interrupt\" must be from 0 to 255" -o bad.bin
[ -e "$work/bad.bin" ] && fail "bad settings: a file was written"
rm "$work/kvxswitch.toml"

run "interrupt out of range" 1 'kvxcfg: interrupt "256" is not a number from 0 to 255' --interrupt 256
run "interrupt not a number" 1 'kvxcfg: interrupt "x" is not' --interrupt x
run "interrupt without a value" 1 "kvxcfg: --interrupt needs a value" --interrupt
run "unknown argument" 1 'kvxcfg: unknown argument "-x"' -x
run "unwritable output" 1 "kvxcfg: $work/none/KVXCFG.BIN: cannot be written" -o "$work/none/KVXCFG.BIN"

# The demo's file is what the tool makes from the demo's settings.
KVX_SWITCH_CONFIG=$source/demo/kvxswitch.toml run "demo" 0 "" -o demo.bin
cmp -s "$work/demo.bin" "$source/demo/KVXCFG.BIN" || fail "demo/KVXCFG.BIN differs from what kvxcfg makes"
expect_file "demo" "$source/demo/KVXCFG.BIN" 7f

[ "$failures" = 0 ] && echo "kvxcfg: all cases pass"
exit $((failures != 0))
