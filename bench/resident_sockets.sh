#!/usr/bin/env bash
# The resident switch's fan-out to terminals on real sockets, each in a
# process of its own (molt_bench_resident_sockets): 1 and 64 terminals at
# 1,000 monitor records a second, ROUNDS rounds, each round this build and
# then, when BASELINE holds the same program, the baseline's, one after the
# other. Prints each round and, as FIGUREs, the medians over the rounds: the
# switch's CPU for each terminal beyond the first, a record; its share of a
# core with 64; record to fetch, median and p99; records lost.
#   bash bench/resident_sockets.sh BENCH_DIR [BASELINE_DIR] [ROUNDS] [SECONDS]
set -euo pipefail
bench=$1
baseline=${2:-}
rounds=${3:-3}
seconds=${4:-5}
rate=1000

# run PROGRAM TERMINALS: "share perRecordUs median p99 lost" of one run.
run() {
  local line
  line=$("$1" "$rate" "$2" "$seconds" 2>/dev/null | grep '^SOCKETS ') || {
    echo "resident_sockets: $1 with $2 terminals failed" >&2; exit 1; }
  echo "$line" | sed -E 's/.*median ([0-9.]+) ms p99 ([0-9.]+) ms, .* ([0-9]+) lost .*switch ([0-9.]+)% of a core, ([0-9.]+) us a record heard/\4 \5 \1 \2 \3/'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

sides=(after)
declare -A program=([after]="$bench/molt_bench_resident_sockets")
if [ -n "$baseline" ] && [ -x "$baseline/bench/molt_bench_resident_sockets" ]; then
  sides+=(before)
  program[before]="$baseline/bench/molt_bench_resident_sockets"
fi
declare -A further share p50 p99 lost
for round in $(seq 1 "$rounds"); do
  for side in "${sides[@]}"; do
    read -r _ one _ _ _ <<<"$(run "${program[$side]}" 1)"
    read -r s many m p l <<<"$(run "${program[$side]}" 64)"
    f=$(awk -v a="$many" -v b="$one" 'BEGIN { printf "%.2f", (a - b) / 63 }')
    echo "round $round $side: 1 terminal ${one} us a record; 64 terminals ${many} us a record, ${s}% of a core," \
         "${f} us for each further terminal; record to fetch median ${m} ms, p99 ${p} ms; ${l} lost"
    further[$side]+="$f "; share[$side]+="$s "; p50[$side]+="$m "; p99[$side]+="$p "; lost[$side]+="$l "
  done
done
for side in "${sides[@]}"; do
  pick() { tr ' ' '\n' <<<"$1" | grep . | median; }
  f=$(pick "${further[$side]}"); s=$(pick "${share[$side]}"); m=$(pick "${p50[$side]}"); p=$(pick "${p99[$side]}")
  l=$(tr ' ' '\n' <<<"${lost[$side]}" | grep . | awk '{ t += $1 } END { print t }')
  met=$(awk -v f="$f" -v s="$s" -v p="$p" -v l="$l" 'BEGIN { print (f <= 1.5 && s < 12 && p < 1 && l == 0) ? "met" : "NOT MET" }')
  label=""; [ "$side" = before ] && label="before: "
  echo "FIGURE ${label}resident fan-out on real sockets, 64 terminals x ${rate} records/s (medians of $rounds rounds," \
       "load $(cut -d' ' -f1 /proc/loadavg)): ${f} us of switch CPU a record for each further terminal, ${s}% of a core," \
       "record to fetch median ${m} ms, p99 ${p} ms, ${l} lost (target <= 1.5 us, < 12%, p99 < 1 ms, none lost) ${met}"
done
