#!/usr/bin/env bash
# Builds the benchmarks and prints every performance figure of the terminal
# in one run, each beside its baseline (measured the same way, on the same
# machine, in the same run) or, where no baseline exists, its target.
#
#   bench/run.sh            the busy session for memory lasts 60 s
#   bench/run.sh --long     the busy session lasts 10 minutes
#   bench/run.sh --moltmon  only moltmon against tshark and the frame loop, on
#                           the easy mix and the varied corpus
#     --cores 1,2,5         moltmon's core counts (default 1,2,5, as many as there are)
#     --frames 1000000,10000000  moltmon's capture sizes (default these two)
#     --rounds 3            moltmon's rounds, of which the medians are taken
#   bench/run.sh --terminal only the terminal's latencies and, five times,
#                           the terminal at a steady rate of records, with
#                           and without the monitor pane
#   bench/run.sh --link [OPTIONS]
#                           only the link benchmark (bench/link_bench.py, its
#                           OPTIONS passed on): 20,000 bytes over connected
#                           links on the radio lab's channel, software TNC
#                           against TNC and our switch against a TNC; needs
#                           direwolf; the 9600 bit/s cells take about two
#                           minutes, the 1200 bit/s ones about five more;
#                           our switch hands its TNC a whole window at once
#                           unless --tx-queue-ms says otherwise
#   bench/run.sh --web      only the station page in headless Chromium: first
#                           paint, monitor line latency, the switch's CPU
#   bench/run.sh --fanout   only the resident switch's and the KISS server's
#                           fan-out: in-process clients, and terminals of their
#                           own on real sockets
#     --terminals 1,64      the real-socket counts (e.g. 1,2,4,8,16,32,64)
#
# MOLT_BENCH_BASELINE=DIR names a Release build of an earlier version (its
# moltmon and bench/molt_bench_driver): those are measured beside this one,
# in the same run, as "before".
#
# Needs the build packages and the bench group of scripts/packages
# (libbenchmark-dev, tshark, GNU time, python3-pyte); as root it installs what
# is missing. Takes about four minutes (thirteen with --long), and moltmon at 10 M
# frames some ten minutes more (--frames 1000000 to leave that out).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${MOLT_BENCH_BUILD:-$top/build-bench}
busy_seconds=60
only_moltmon=false
only_terminal=false
only_fanout=false
fanout_counts=1,64
moltmon_cores=""
moltmon_frames=1000000,10000000
moltmon_rounds=3
while [ $# -gt 0 ]; do
  case "$1" in
    --long) busy_seconds=600 ;;
    --moltmon) only_moltmon=true ;;
    --terminal) only_terminal=true ;;
    --fanout) only_fanout=true ;;
    --link)
      shift
      "$top/scripts/ensure-packages" build test
      cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMOLT_BENCH=ON >/dev/null
      ninja -C "$build" kvxswitch radio_relay >/dev/null
      relay=$build/radio-lab/radio_relay  # built by the tests, or by bench/ without them
      [ -x "$relay" ] || relay=$build/bench/radio_relay
      exec /usr/bin/python3 "$top/bench/link_bench.py" --relay "$relay" --kvxswitch "$build/kvxswitch" "$@" ;;
    --web)
      "$top/scripts/ensure-packages" build bench
      cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMOLT_BENCH=ON >/dev/null
      ninja -C "$build" kvxswitch >/dev/null
      exec /usr/bin/python3 "$top/bench/web.py" "$build" ;;
    --cores | --frames | --rounds | --terminals)
      [ $# -ge 2 ] || { echo "bench/run.sh: $1 needs a value" >&2; exit 2; }
      case "$1" in
        --cores) moltmon_cores=$2 ;;
        --frames) moltmon_frames=$2 ;;
        --rounds) moltmon_rounds=$2 ;;
        --terminals) fanout_counts=$2 ;;
      esac
      shift ;;
    *) echo "usage: bench/run.sh [--long | --moltmon | --terminal | --web | --fanout] [--cores 1,2,5] [--frames N,N] [--rounds N] [--terminals N,N]" >&2
       echo "       bench/run.sh --link [--rates 9600,1200] [--jobs N] [--only TEXT] [--keep DIR] [--seed N] [--tx-queue-ms window|default|MS]" >&2
       exit 2 ;;
  esac
  shift
done
if [ -z "$moltmon_cores" ]; then
  moltmon_cores=1
  for c in 2 5; do (( c <= $(nproc) )) && moltmon_cores+=",$c"; done
fi

say() { printf '\n== %s\n' "$*"; }

# --- packages --------------------------------------------------------------
"$top/scripts/ensure-packages" build
missing=()
read -r -a bench_packages <<<"$(grep -E '^bench[[:space:]]' "$top/scripts/packages")"
for p in "${bench_packages[@]:1}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
    echo "Installing: ${missing[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    # tshark asks whether ordinary users may capture; they need not.
    echo "wireshark-common wireshark-common/install-setuid boolean false" | debconf-set-selections
    apt-get update -qq </dev/null
    apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null >/dev/null
  else
    echo "These Debian packages are missing: ${missing[*]}" >&2
    echo "Install them with: sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
fi

# --- build -----------------------------------------------------------------
say "Building (Release) in $build"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMOLT_BENCH=ON >/dev/null
ninja -C "$build" moltterm moltmon kvxcfg molt_bench_monitor molt_bench_driver molt_bench_pty \
  molt_bench_capture molt_bench_resident molt_bench_resident_sockets molt_bench_switchd molt_bench_frame_loop molt_bench_kiss_server >/dev/null
bench=$build/bench
baseline=${MOLT_BENCH_BASELINE:-}
if [ -n "$baseline" ]; then
  [ -x "$baseline/moltmon" ] || { echo "bench: MOLT_BENCH_BASELINE=$baseline holds no moltmon" >&2; exit 1; }
  baseline=$(cd "$baseline" && pwd)
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/molt-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$build/kvxcfg" --interrupt 0x7F -o "$work/KVXCFG.BIN" >/dev/null
# The simulator with no traffic of its own: nothing happens but the clock.
cat >"$work/kvxswitch.toml" <<'EOF'
interrupt = 0x7F
backend = "sim"
callsign = "N0CALL"

[sim]
monitor_rate = 0
EOF
figures=$work/figures.txt
: >"$figures"
record() { { grep '^FIGURE ' || true; } | sed 's/^FIGURE //' | tee -a "$figures"; }

if $only_fanout; then
  say "The resident switch: 2,000 monitor records a second to each of 8 terminals"
  "$bench/molt_bench_resident" 2000 8 10 2>/dev/null | tee /dev/stderr | record
  say "The same fan-out to terminals of their own on real sockets ($fanout_counts), 1,000 records a second"
  bash "$top/bench/resident_sockets.sh" "$bench" "$baseline" 3 5 "$fanout_counts" | tee /dev/stderr | record
  say "The KISS server: 100 frames a second heard, to each of 16 KISS clients on loopback"
  "$bench/molt_bench_kiss_server" 100 16 10 2>/dev/null | tee /dev/stderr | record
  say "Summary, fan-out only ($(nproc) cores, $(uname -r))"
  cat "$figures"
  exit 0
fi

# One core for the single-threaded measurements: the last one, usually the
# least busy.
core=$(( $(nproc) - 1 ))
pin=()
command -v taskset >/dev/null && pin=(taskset -c "$core")

# --- 1. monitor decoding -----------------------------------------------------
if ! $only_moltmon && ! $only_terminal; then
say "1. Monitor decoding: monitorStep into the session window, logging on, one core"
# Five repetitions; the best of them is the machine's own speed, the others
# are what else was running.
"${pin[@]}" "$bench/molt_bench_monitor" --benchmark_min_time=0.3 --benchmark_repetitions=5 \
    --benchmark_format=csv 2>/dev/null \
  | awk -F, '
      NR == 1 { for (i = 1; i <= NF; i++) col[$i] = i; next }
      {
        name = $1; gsub(/"/, "", name)
        if (name ~ /_(mean|median|stddev|cv)$/) next
        rate = $(col["items_per_second"]) != "" ? $(col["items_per_second"]) : $(col["bytes_per_second"])
        if (!(name in best)) order[++n] = name
        if (rate > best[name]) best[name] = rate
      }
      END {
        for (i = 1; i <= n; i++) {
          name = order[i]; rate = best[name]
          split(name, field, "/")
          if (field[1] == "monitorStep") {
            line = sprintf("monitor %-12s %6.2f M frames/s (%s)", field[2], rate / 1e6, field[3])
            if (field[2] == "I_text" || field[2] == "UI")
              line = line sprintf("; %.2f x the target of 1 M/s %s", rate / 1e6, (rate >= 1e6 ? "met" : "NOT MET"))
          } else {
            line = sprintf("receiveStep  %-12s %6.1f MB/s of text (%s), no terminal", field[2], rate / 1e6, field[3])
          }
          print "FIGURE " line
        }
      }' | record
fi

# --- 2. moltmon against tshark ------------------------------------------------
if ! $only_terminal; then
say "2. moltmon against tshark -r and the frame loop: the easy mix and the varied corpus ($moltmon_frames frames, on $moltmon_cores cores)"
bash "$top/bench/moltmon_bench.sh" "$build" "$work" "$moltmon_cores" "$moltmon_frames" "$moltmon_rounds" "$baseline" | record
fi

if $only_moltmon; then
  say "Summary, moltmon only ($(nproc) cores, $(uname -r))"
  cat "$figures"
  exit 0
fi

# --- 3. to 6. on a pseudo-terminal ---------------------------------------------
if ! $only_terminal; then
say "3. Received text through receiveStep and the screen painter into a pseudo-terminal, against cat"
"$bench/molt_bench_pty" text "$bench/molt_bench_driver" "$work" 8000000 3 | record

say "4. Idle: moltterm on the quiet simulator for 30 s"
"$bench/molt_bench_pty" idle "$build/moltterm" "$work" 30 | record

fi

say "5. Latency: key to echo, and monitor record to its line on the screen"
"$bench/molt_bench_pty" latency "$bench/molt_bench_driver" "$work" 1000 500 | record

if ! $only_terminal; then
say "6. Start-up, and resident memory in a busy session of $busy_seconds s (--long: 600 s)"
"$bench/molt_bench_pty" startup "$build/moltterm" "$work" 20 | record
"$bench/molt_bench_pty" rss "$bench/molt_bench_driver" "$work" "$busy_seconds" | record

say "7. The resident switch: 2,000 monitor records a second to each of 8 terminals"
"$bench/molt_bench_resident" 2000 8 10 2>/dev/null | tee /dev/stderr | record

say "7. The same fan-out to 1 and 64 terminals of their own on real sockets, 1,000 records a second"
bash "$top/bench/resident_sockets.sh" "$bench" "$baseline" 3 5 | tee /dev/stderr | record

say "7. The KISS server: 100 frames a second heard, to each of 16 KISS clients on loopback"
"$bench/molt_bench_kiss_server" 100 16 10 2>/dev/null | tee /dev/stderr | record

say "7. Record to screen through the resident switch's daemon into moltterm, beside in-process"
"$bench/molt_bench_pty" resident "$bench/molt_bench_driver" "$build/moltterm" "$bench/molt_bench_switchd" "$work" 500 | record

fi

say "7. The terminal at 1,000 monitor records a second for 10 s, against the bare relay"
# Prints the figures of one driver: CPU %, bytes/s, latency median and p99
# (ms), records shown, records sent; then cells changed, bytes, bytes a cell.
# Mode "pane" is the terminal in a window of 120x40, the records in the
# monitor pane.
steady() {
  local driver=$1 mode=$2 line cells size=()
  [ "$mode" = pane ] && size=(120 40)
  line=$("$bench/molt_bench_pty" rate "$driver" "$work" 1000 10 "$mode" "$work/rate.out" | grep '^RATE ') || {
    echo "bench: the steady rate run of $driver failed" >&2; exit 1; }
  cells=$(/usr/bin/python3 "$top/bench/cells_changed.py" "$work/rate.out" "${size[@]}")
  echo "${line#RATE $mode } $cells"
}
# With --terminal, five rounds, each side by side with the relay and the
# baseline: the machine's load moves the figures from one round to the next.
rounds=1
$only_terminal && rounds=5
cpus=()
relay_cpus=()
pane_cpus=()
for ((round = 1; round <= rounds; round++)); do
read -r r_cpu r_bps r_med r_p99 r_shown r_sent r_cells r_bytes r_ratio < <(steady "$bench/molt_bench_driver" records)
# The monitor pane beside the shared session window, in the same round.
read -r p_cpu p_bps p_med p_p99 p_shown p_sent _ _ p_ratio < <(steady "$bench/molt_bench_driver" pane)
read -r l_cpu l_bps l_med l_p99 l_shown l_sent _ _ _ < <(steady "$bench/molt_bench_driver" relay)
cpus+=("$r_cpu")
relay_cpus+=("$l_cpu")
pane_cpus+=("$p_cpu")
before="none"
if [ -n "$baseline" ] && [ -x "$baseline/bench/molt_bench_driver" ]; then
  before=$(steady "$baseline/bench/molt_bench_driver" records)
fi
awk -v cpu="$r_cpu" -v bps="$r_bps" -v med="$r_med" -v p99="$r_p99" -v shown="$r_shown" -v sent="$r_sent" \
    -v cells="$r_cells" -v bytes="$r_bytes" -v ratio="$r_ratio" -v lcpu="$l_cpu" -v lmed="$l_med" \
    -v lp99="$l_p99" -v before="$before" 'BEGIN {
  hasb = before != "none"
  if (hasb) split(before, b, " ")
  printf "FIGURE terminal CPU            %6.2f %% of a core at 1,000 records/s (target < 3 %%) %s; relay %.2f %%%s\n",
    cpu, (cpu < 3 ? "met" : "NOT MET"), lcpu, hasb ? sprintf("; before %.2f %%", b[1]) : ""
  printf "FIGURE terminal output         %6.1f KB/s, %.2f bytes for each cell that changed (%d cells, counted by pyte) (target <= 3) %s%s\n",
    bps / 1000, ratio, cells, (ratio <= 3 ? "met" : "NOT MET"),
    hasb ? sprintf("; before %.1f KB/s, %.2f a cell", b[2] / 1000, b[9]) : ""
  printf "FIGURE record to screen        median %.3f ms, p99 %.3f ms at 1,000/s (%d of %d found); relay median %.3f ms, p99 %.3f ms; %.2f x (target <= 1.5) %s%s\n",
    med, p99, shown, sent, lmed, lp99, med / (lmed > 0 ? lmed : 1e-6), (med <= 1.5 * lmed ? "met" : "NOT MET"),
    hasb ? sprintf("; before median %.3f ms, p99 %.3f ms", b[3], b[4]) : ""
}' | record
awk -v cpu="$p_cpu" -v without="$r_cpu" -v bps="$p_bps" -v med="$p_med" -v p99="$p_p99" -v shown="$p_shown" \
    -v sent="$p_sent" -v ratio="$p_ratio" 'BEGIN {
  d = cpu - without
  printf "FIGURE terminal CPU, pane      %6.2f %% of a core at 1,000 records/s in 120x40 with the monitor pane; %.2f %% without it, %+.2f points (target at most +0.5) %s; %.1f KB/s, %.2f bytes a cell; record to screen median %.3f ms, p99 %.3f ms (%d of %d found)\n",
    cpu, without, d, (d <= 0.5 ? "met" : "NOT MET"), bps / 1000, ratio, med, p99, shown, sent
}' | record
done
if ((rounds > 1)); then
  # The machine's load moves single rounds by a tenth or more either way.
  median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
  cpu=$(median "${cpus[@]}")
  relay_cpu=$(median "${relay_cpus[@]}")
  pane_cpu=$(median "${pane_cpus[@]}")
  awk -v cpu="$cpu" -v relay="$relay_cpu" -v rounds="$rounds" -v all="${cpus[*]}" 'BEGIN {
    printf "FIGURE terminal CPU, median    %6.2f %% of a core over %d rounds (target < 3 %%) %s; relay median %.2f %%; rounds: %s\n",
      cpu, rounds, (cpu < 3 ? "met" : "NOT MET"), relay, all
  }' | record
  awk -v pane="$pane_cpu" -v cpu="$cpu" -v rounds="$rounds" -v all="${pane_cpus[*]}" 'BEGIN {
    d = pane - cpu
    printf "FIGURE terminal CPU, pane, median %4.2f %% with the monitor pane over %d rounds, %.2f %% without, %+.2f points (target at most +0.5) %s; rounds: %s\n",
      pane, rounds, cpu, d, (d <= 0.5 ? "met" : "NOT MET"), all
  }' | record
fi
if [ -n "$baseline" ] && [ -x "$baseline/bench/molt_bench_driver" ]; then
  say "7b. Key to echo and record to screen, one at a time, of the baseline's driver"
  "$bench/molt_bench_pty" latency "$baseline/bench/molt_bench_driver" "$work" 1000 500 | sed 's/^FIGURE /FIGURE before: /' | record
fi

say "Summary ($(nproc) cores, $(uname -r))"
cat "$figures"
