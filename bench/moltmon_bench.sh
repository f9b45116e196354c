#!/usr/bin/env bash
# moltmon's figures for bench/run.sh: the easy mix and the varied corpus
# (bench/varied_frames.h), at each number of frames and on each number of
# cores asked for, every figure beside its anchors (tshark -r on the same
# cores, and the frame loop on one) measured in the same rounds; from a pipe
# beside the mapped file; peak memory at each size. Prints FIGURE lines.
#
#   moltmon_bench.sh BUILD WORK CORES FRAMES ROUNDS [BASELINE_BUILD]
#     CORES   core counts, e.g. 1,2,5: each run is pinned (taskset) to that
#             many of the cores least busy when its corpus and size began
#     FRAMES  frame counts, e.g. 1000000,10000000
#     ROUNDS  every command once a round; the figures are medians
set -euo pipefail
build=$1 work=$2 cores_arg=$3 frames_arg=$4 rounds=$5 baseline=${6:-}
bench=$build/bench
IFS=, read -r -a core_counts <<<"$cores_arg"
IFS=, read -r -a frame_counts <<<"$frames_arg"
most=0
for c in "${core_counts[@]}"; do
  [[ "$c" =~ ^[1-9][0-9]*$ ]] || { echo "bench: --cores takes counts such as 1,2,5, not '$cores_arg'" >&2; exit 2; }
  ((c > most)) && most=$c
done
for n in "${frame_counts[@]}"; do
  [[ "$n" =~ ^[1-9][0-9]*$ ]] || { echo "bench: --frames takes counts such as 1000000, not '$frames_arg'" >&2; exit 2; }
done
command -v taskset >/dev/null || { echo "bench: taskset (util-linux) is needed to pin moltmon to its cores" >&2; exit 1; }
allowed=$(nproc)
((most <= allowed)) || { echo "bench: $most cores asked for, $allowed available" >&2; exit 2; }

# The cores least busy over one second, the idlest first, among those this
# shell may use: the other users of a shared machine keep theirs.
cpu_times() { awk '/^cpu[0-9]/ { id = substr($1, 4); print id, $5 + $6, $2 + $3 + $4 + $5 + $6 + $7 + $8 + $9 }' /proc/stat; }
mapfile -t usable < <(taskset -cp $$ | sed 's/.*: //' | tr ',' '\n' |
  awk -F- '{ if (NF == 2) for (i = $1; i <= $2; i++) print i; else print $1 }')
# Chosen again for each corpus and size: over a long run the others move.
choose_cores() {
  local before_times
  before_times=$(cpu_times)
  sleep 1
  ranked=$(join <(echo "$before_times" | sort -k1,1) <(cpu_times | sort -k1,1) |
    awk -v usable=" ${usable[*]} " 'index(usable, " " $1 " ") {
      total = $5 - $3; busy = total > 0 ? 100 * (1 - ($4 - $2) / total) : 0; printf "%s %.0f\n", $1, busy }' |
    sort -k2,2n -k1,1n | head -n "$most")
  mapfile -t chosen < <(echo "$ranked" | awk '{ print $1 }')
}
cores_for() { local IFS=,; echo "${chosen[*]:0:$1}"; }
load_before=$(cut -d' ' -f1-3 /proc/loadavg)

times=$work/moltmon_times.txt
: >"$times"
# once LABEL COMMAND...: appends "LABEL seconds peak-KiB".
once() {
  local label=$1 t0 t1
  shift
  t0=$EPOCHREALTIME
  /usr/bin/time -f '%M' -o "$work/peak.txt" "$@" >/dev/null 2>"$work/stderr.txt" || {
    echo "bench: $* failed:" >&2; cat "$work/stderr.txt" >&2; exit 1; }
  t1=$EPOCHREALTIME
  echo "$label $(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }') $(tail -n 1 "$work/peak.txt")" >>"$times"
}
# "seconds peak" of the label's median run (by time).
median() {
  awk -v label="$1" '$1 == label { print $2, $3 }' "$times" | sort -g |
    awk '{ line[NR] = $0 } END { if (NR == 0) print "0 0"; else print line[int((NR + 1) / 2)] }'
}
size_name() { awk -v n="$1" 'BEGIN { if (n % 1000000 == 0) print n / 1000000 "M"; else if (n % 1000 == 0) print n / 1000 "k"; else print n }'; }

memory_rows=()
for frames in "${frame_counts[@]}"; do
  for corpus in mixed varied; do
    capture=$work/$corpus.pcap
    if [ "$corpus" = varied ]; then
      "$bench/molt_bench_capture" --varied 1 "$frames" "$work/$corpus.kiss" "$capture" 202
    else
      "$bench/molt_bench_capture" "$frames" "$work/$corpus.kiss" "$capture" 202
    fi
    tag="$corpus.$frames"
    # The same frames as pcapng (editcap comes with tshark).
    editcap -F pcapng "$capture" "$work/$corpus.pcapng"
    choose_cores
    for ((round = 1; round <= rounds; round++)); do
      once "$tag.loop" taskset -c "$(cores_for 1)" "$bench/molt_bench_frame_loop" "$capture"
      for c in "${core_counts[@]}"; do
        cpus=$(cores_for "$c")
        once "$tag.tshark.$c" taskset -c "$cpus" tshark -r "$capture"
        once "$tag.file.$c" taskset -c "$cpus" "$build/moltmon" "$capture"
        # cat and moltmon both on those cores.
        once "$tag.pipe.$c" taskset -c "$cpus" sh -c 'cat "$2" | "$1" -' sh "$build/moltmon" "$capture"
        if [ -n "$baseline" ]; then once "$tag.before.$c" taskset -c "$cpus" "$baseline/moltmon" "$capture"; fi
        # The same frames as KISS and as pcapng, mapped and from a pipe, and
        # every way with the baseline's moltmon too.
        for way in pcap.before kiss pcapng; do
          for bin in "$build" "$baseline"; do
            [ -n "$bin" ] || continue
            fmt=${way%.before} suffix=$([ "$bin" = "$build" ] || echo .before)
            input=$work/$corpus.$fmt
            [ "$way" = pcap.before ] && { [ "$bin" = "$baseline" ] || continue; }
            [ "$way" = pcap.before ] || once "$tag.$fmt.file$suffix.$c" taskset -c "$cpus" "$bin/moltmon" "$input"
            once "$tag.$fmt.pipe$suffix.$c" taskset -c "$cpus" sh -c 'cat "$2" | "$1" -' sh "$bin/moltmon" "$input"
          done
        done
      done
      once "$tag.kiss" taskset -c "$(cores_for "$most")" "$build/moltmon" "$work/$corpus.kiss"
    done
    name="$corpus $(size_name "$frames")"
    capture_kb=$(( $(stat -c %s "$capture") / 1024 ))
    read -r loop_s _ < <(median "$tag.loop")
    for c in "${core_counts[@]}"; do
      read -r file_s file_kb < <(median "$tag.file.$c")
      read -r pipe_s pipe_kb < <(median "$tag.pipe.$c")
      read -r ts_s _ < <(median "$tag.tshark.$c")
      read -r before_s _ < <(median "$tag.before.$c")
      # The targets: 15 and 25 x tshark on the varied corpus, 10 and 20 x on
      # the easy mix (the round before), on one and two cores.
      target=0
      [ "$c" = 1 ] && target=$([ "$corpus" = varied ] && echo 15 || echo 10)
      [ "$c" = 2 ] && target=$([ "$corpus" = varied ] && echo 25 || echo 20)
      awk -v name="$name" -v c="$c" -v f="$file_s" -v t="$ts_s" -v p="$pipe_s" -v loop="$loop_s" -v n="$frames" \
          -v target="$target" -v b="$before_s" -v hasb="${baseline:+1}" 'BEGIN {
        cores = (c == 1 ? "1 core " : c " cores")
        printf "FIGURE moltmon %-11s %s %7.3f s, %5.0f ns a frame; tshark -r %7.2f s: %5.1f x%s%s\n",
          name ",", cores, f, 1e9 * f / n, t, t / f,
          (target > 0 ? sprintf(" (target >= %d) %s", target, (t / f >= target ? "met" : "NOT MET")) : ""),
          (hasb ? sprintf("; before %.3f s, %.1f x", b, t / b) : "")
        if (c == 1)
          printf "FIGURE moltmon %-11s 1 core  against the frame loop: %.3f s against %.3f s, %3.0f %% of its speed (target >= 100 %%) %s\n",
            name ",", f, loop, 100 * loop / f, (loop / f >= 1 ? "met" : "NOT MET")
        printf "FIGURE moltmon %-11s %s from a pipe %7.3f s against %.3f s mapped, %3.0f %% of its speed (target >= 80 %%) %s\n",
          name ",", cores, p, f, 100 * f / p, (f / p >= 0.8 ? "met" : "NOT MET")
      }'
      # Each format mapped and from a pipe, beside the baseline's.
      for fmt in pcap kiss pcapng; do
        ftag=$tag.$fmt.file ptag=$tag.$fmt.pipe bf_tag=$tag.$fmt.file.before
        # the pcap's own figures are those above
        [ "$fmt" = pcap ] && ftag=$tag.file ptag=$tag.pipe bf_tag=$tag.before
        read -r f_s f_kb < <(median "$ftag.$c")
        read -r p_s p_kb < <(median "$ptag.$c")
        read -r bf_s _ < <(median "$bf_tag.$c")
        read -r bp_s bp_kb < <(median "$tag.$fmt.pipe.before.$c")
        awk -v name="$name" -v c="$c" -v fmt="$fmt" -v f="$f_s" -v p="$p_s" -v bf="$bf_s" -v bp="$bp_s" \
            -v pkb="$p_kb" -v bpkb="$bp_kb" -v hasb="${baseline:+1}" 'BEGIN {
          cores = (c == 1 ? "1 core " : c " cores")
          printf "FIGURE moltmon %-11s %s %-6s mapped %6.3f s, pipe %6.3f s (%3.0f %% of mapped, target >= 80 %%) %s, pipe peak %d KiB%s\n",
            name ",", cores, fmt, f, p, 100 * f / p, (f / p >= 0.8 ? "met" : "NOT MET"), pkb,
            (hasb ? sprintf("; before: mapped %6.3f s, pipe %6.3f s (%3.0f %%), pipe peak %d KiB", bf, bp, 100 * bf / bp, bpkb) : "")
        }'
      done
    done
    read -r file_s file_kb < <(median "$tag.file.$most")
    read -r pipe_s pipe_kb < <(median "$tag.pipe.$most")
    read -r kiss_s kiss_kb < <(median "$tag.kiss")
    awk -v name="$name" -v c="$most" -v fkb="$file_kb" -v pkb="$pipe_kb" -v cap="$capture_kb" -v k="$kiss_s" \
        -v kkb="$kiss_kb" 'BEGIN {
      printf "FIGURE moltmon %-11s peak on %d cores: mapped %d KiB, %d above the %d KiB capture (target < 32768) %s; pipe %d KiB in all (target < 32768) %s\n",
        name ",", c, fkb, fkb - cap, cap, (fkb - cap < 32768 ? "met" : "NOT MET"), pkb, (pkb < 32768 ? "met" : "NOT MET")
      printf "FIGURE moltmon %-11s KISS on %d cores %.3f s, %d KiB peak (the same frames as a KISS stream)\n", name ",", c, k, kkb
    }'
    echo "FIGURE moltmon $(printf '%-11s' "$name,") pinned to cores $(cores_for "$most") (busy % over 1 s when chosen: $(echo "$ranked" | awk '{ printf "%s%s:%s", (NR > 1 ? " " : ""), $1, $2 }')), load average $(cut -d' ' -f1-3 /proc/loadavg) after"
    memory_rows+=("$corpus $frames $((file_kb - capture_kb)) $pipe_kb")
    rm -f "$capture" "$work/$corpus.kiss" "$work/$corpus.pcapng"
  done
done

# Memory of moltmon's own from the smallest to the largest size: flat is
# within a tenth and a MiB of the smallest.
if ((${#frame_counts[@]} > 1)); then
  printf '%s\n' "${memory_rows[@]}" | awk '
    { if (!($1 in first) || $2 < n0[$1]) { n0[$1] = $2; m0[$1] = $3; p0[$1] = $4; first[$1] = 1 }
      if (!($1 in n1) || $2 > n1[$1]) { n1[$1] = $2; m1[$1] = $3; p1[$1] = $4 } }
    END {
      for (c in first) {
        flat = p1[c] <= 1.1 * p0[c] + 1024 && m1[c] <= 1.1 * m0[c] + 1024
        printf "FIGURE moltmon %-7s memory of its own from %d to %d frames: pipe %d -> %d KiB, mapped above the capture %d -> %d KiB (flat: within 10 %% + 1 MiB) %s\n",
          c, n0[c], n1[c], p0[c], p1[c], m0[c], m1[c], (flat ? "met" : "NOT MET")
      }
    }' | sort
fi
echo "FIGURE moltmon load: load average $load_before at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end"
