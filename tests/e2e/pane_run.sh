#!/bin/bash
# Runs moltterm in a tmux pane for the end-to-end tests and leaves in its
# folder what they read once it has ended: its pid, the terminal modes
# before and after (stty -g), the CPU time it used (the second line of
# `times`) and, written last, its exit code.
# Usage: pane_run.sh DIR MOLTTERM [ARGUMENTS...]
#   E2E_HOLD=1        start only when a line is written to the FIFO DIR/go,
#                     so that a test can first record the pane's output
#   E2E_TERM=TYPE     run moltterm with TERM=TYPE (tmux sets TERM itself)
#   E2E_FSIZE=KB      run moltterm under that file-size limit (ulimit -f)
dir=$1
shift
cd "$dir" || exit 1
ulimit -c 0  # a test that ends moltterm by a fault signal wants no core file
stty -g >modes.before
[ "${E2E_HOLD:-}" = 1 ] && read -r _ <go
# A trap with a command is reset to the default in moltterm, and lets this
# shell outlive the terminal's hangup to write down how moltterm ended.
trap ':' HUP
[ -n "${E2E_TERM:-}" ] && export TERM=$E2E_TERM
[ -n "${E2E_FSIZE:-}" ] && ulimit -f "$E2E_FSIZE"
sh -c 'echo $$ >pid; exec "$0" "$@"' "$@"
rc=$?
times >times
stty -g >modes.after 2>/dev/null
stty -a >stty.after 2>/dev/null
echo "$rc" >rc
