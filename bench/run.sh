#!/usr/bin/env bash
# Builds the benchmarks and prints every performance figure of the terminal
# in one run, each beside its baseline (measured the same way, on the same
# machine, in the same run) or, where no baseline exists, its target.
#
#   bench/run.sh           the busy session for memory lasts 60 s
#   bench/run.sh --long    the busy session lasts 10 minutes
#
# Needs the build packages, libbenchmark-dev, tshark and GNU time; as root it
# installs what is missing. Takes about three minutes (twelve with --long).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${MOLT_BENCH_BUILD:-$top/build-bench}
busy_seconds=60
case "${1:-}" in
  --long) busy_seconds=600 ;;
  "") ;;
  *) echo "usage: bench/run.sh [--long]" >&2; exit 2 ;;
esac

say() { printf '\n== %s\n' "$*"; }

# --- packages --------------------------------------------------------------
"$top/scripts/ensure-packages" build
missing=()
for p in libbenchmark-dev tshark time; do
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
  molt_bench_capture molt_bench_resident >/dev/null
bench=$build/bench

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

# One core for the single-threaded measurements: the last one, usually the
# least busy.
core=$(( $(nproc) - 1 ))
pin=()
command -v taskset >/dev/null && pin=(taskset -c "$core")

# --- 1. monitor decoding -----------------------------------------------------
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

# --- 2. moltmon against tshark ------------------------------------------------
say "2. moltmon against tshark over one million mixed frames"
"$bench/molt_bench_capture" 1000000 "$work/mixed.kiss" "$work/mixed.pcap" 202
# Prints "seconds kilobytes" of the best of three runs of the command.
best_of_three() {
  local best="" t kb
  for _ in 1 2 3; do
    /usr/bin/time -f '%e %M' -o "$work/time.txt" "$@" >/dev/null 2>"$work/stderr.txt" || {
      echo "bench: $* failed:" >&2; cat "$work/stderr.txt" >&2; exit 1; }
    read -r t kb <"$work/time.txt"
    if [ -z "$best" ] || awk -v a="$t" -v b="${best%% *}" 'BEGIN { exit !(a < b) }'; then best="$t $kb"; fi
  done
  echo "$best"
}
read -r mm_s mm_kb < <(best_of_three "$build/moltmon" "$work/mixed.pcap")
read -r mk_s mk_kb < <(best_of_three "$build/moltmon" "$work/mixed.kiss")
read -r ts_s ts_kb < <(best_of_three tshark -r "$work/mixed.pcap")
awk -v m="$mm_s" -v mk="$mm_kb" -v k="$mk_s" -v kk="$mk_kb" -v t="$ts_s" -v tk="$ts_kb" 'BEGIN {
  if (m < 0.01) m = 0.01
  printf "FIGURE moltmon pcap       %6.2f s, %7d KiB peak; tshark -r %6.2f s, %7d KiB peak; %.1f x faster (target >= 20) %s\n",
    m, mk, t, tk, t / m, (t / m >= 20 ? "met" : "NOT MET")
  printf "FIGURE moltmon KISS       %6.2f s, %7d KiB peak (the same frames as a KISS stream)\n", k, kk
}' | record

# --- 3. to 6. on a pseudo-terminal ---------------------------------------------
say "3. Received text through receiveStep and ncurses into a pseudo-terminal, against cat"
"$bench/molt_bench_pty" text "$bench/molt_bench_driver" "$work" 8000000 3 | record

say "4. Idle: moltterm on the quiet simulator for 30 s"
"$bench/molt_bench_pty" idle "$build/moltterm" "$work" 30 | record

say "5. Latency: key to echo, and monitor record to its line on the screen"
"$bench/molt_bench_pty" latency "$bench/molt_bench_driver" "$work" 1000 500 | record

say "6. Start-up, and resident memory in a busy session of $busy_seconds s (--long: 600 s)"
"$bench/molt_bench_pty" startup "$build/moltterm" "$work" 20 | record
"$bench/molt_bench_pty" rss "$bench/molt_bench_driver" "$work" "$busy_seconds" | record

say "7. The resident switch: 2,000 monitor records a second to each of 8 terminals"
"$bench/molt_bench_resident" 2000 8 10 2>/dev/null | tee /dev/stderr | record

say "Summary ($(nproc) cores, $(uname -r))"
cat "$figures"
