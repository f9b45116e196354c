#!/usr/bin/env bash
# The resident switch's fan-out to terminals on real sockets, each in a
# process of its own (molt_bench_resident_sockets): COUNTS terminals (by
# default 1 and 64) at 1,000 monitor records a second, ROUNDS rounds, each
# round this build and then, when BASELINE holds the same program, the
# baseline's, one after the other. Prints each run and, as FIGUREs, the
# medians over the rounds: the switch's CPU for each terminal beyond the
# first, a record (from the fewest and the most terminals); its share of a
# core with the most; record to fetch, median and p99; records lost. With
# more than two counts, a SCALING line a count and side gives the medians.
#   bash bench/resident_sockets.sh BENCH_DIR [BASELINE_DIR] [ROUNDS] [SECONDS] [COUNTS]
# COUNTS is a comma-separated list, e.g. 1,2,4,8,16,32,64.
set -euo pipefail
bench=$1
baseline=${2:-}
rounds=${3:-3}
seconds=${4:-5}
IFS=, read -r -a counts <<<"${5:-1,64}"
rate=1000
fewest=${counts[0]}
most=${counts[${#counts[@]} - 1]}

# run PROGRAM TERMINALS: "share perRecordUs median p99 lost" of one run.
run() {
  local line
  line=$("$1" "$rate" "$2" "$seconds" 2>/dev/null | grep '^SOCKETS ') || {
    echo "resident_sockets: $1 with $2 terminals failed" >&2; exit 1; }
  echo "$line" | sed -E 's/.*median ([0-9.]+) ms p99 ([0-9.]+) ms, .* ([0-9]+) lost .*switch ([0-9.]+)% of a core, ([0-9.]+) us a record heard.*/\4 \5 \1 \2 \3/'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
pick() { tr ' ' '\n' <<<"$1" | grep . | median; }

sides=(after)
declare -A program=([after]="$bench/molt_bench_resident_sockets")
if [ -n "$baseline" ] && [ -x "$baseline/bench/molt_bench_resident_sockets" ]; then
  sides+=(before)
  program[before]="$baseline/bench/molt_bench_resident_sockets"
fi
# Keyed by side and count.
declare -A cshare cus cp50 cp99 clost further last
for round in $(seq 1 "$rounds"); do
  for side in "${sides[@]}"; do
    for n in "${counts[@]}"; do
      read -r s us m p l <<<"$(run "${program[$side]}" "$n")"
      echo "round $round $side: $n terminal(s) ${us} us a record, ${s}% of a core;" \
           "record to fetch median ${m} ms, p99 ${p} ms; ${l} lost"
      cshare[$side,$n]+="$s "; cus[$side,$n]+="$us "; cp50[$side,$n]+="$m "; cp99[$side,$n]+="$p "; clost[$side,$n]+="$l "
      last[$n]=$us
    done
    if [ "$most" != "$fewest" ]; then
      f=$(awk -v a="${last[$most]}" -v b="${last[$fewest]}" -v n="$most" -v o="$fewest" 'BEGIN { printf "%.2f", (a - b) / (n - o) }')
      echo "round $round $side: ${f} us for each further terminal"
      further[$side]+="$f "
    fi
  done
done
sum() { tr ' ' '\n' <<<"$1" | grep . | awk '{ t += $1 } END { print t }'; }
for side in "${sides[@]}"; do
  label=""; [ "$side" = before ] && label="before: "
  if [ ${#counts[@]} -gt 2 ]; then
    for n in "${counts[@]}"; do
      echo "SCALING ${label}$n terminal(s): $(pick "${cus[$side,$n]}") us a record, $(pick "${cshare[$side,$n]}")% of a core," \
           "record to fetch median $(pick "${cp50[$side,$n]}") ms, p99 $(pick "${cp99[$side,$n]}") ms, $(sum "${clost[$side,$n]}") lost"
    done
  fi
  [ "$most" != "$fewest" ] || continue
  f=$(pick "${further[$side]}"); s=$(pick "${cshare[$side,$most]}"); m=$(pick "${cp50[$side,$most]}"); p=$(pick "${cp99[$side,$most]}")
  l=$(sum "${clost[$side,$most]}")
  met=$(awk -v f="$f" -v s="$s" -v p="$p" -v l="$l" 'BEGIN { print (f <= 1.5 && s < 12 && p < 1 && l == 0) ? "met" : "NOT MET" }')
  echo "FIGURE ${label}resident fan-out on real sockets, ${most} terminals x ${rate} records/s (medians of $rounds rounds," \
       "load $(cut -d' ' -f1 /proc/loadavg)): ${f} us of switch CPU a record for each further terminal, ${s}% of a core," \
       "record to fetch median ${m} ms, p99 ${p} ms, ${l} lost (target <= 1.5 us, < 12%, p99 < 1 ms, none lost) ${met}"
done
