#!/usr/bin/env bash
# Builds the fuzz targets (clang++ with libFuzzer, the address and
# undefined-behaviour sanitizers) and runs them side by side, each for
# SECONDS (default 60) from its seed corpus in fuzz/corpus/TARGET. Fails on
# any finding: the input that caused it is kept as BUILD/findings/TARGET-*.
# Inputs the fuzzer finds new are kept in BUILD/corpus/TARGET for the next
# run; the seeds in the repository are not changed.
# Usage: fuzz/run.sh [SECONDS] [TARGET...]   (FUZZ_BUILD_DIR: the build
# folder, default build-fuzz at the top of the tree)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
build=${FUZZ_BUILD_DIR:-$top/build-fuzz}

if grep -q '^fuzz[[:space:]]' "$top/scripts/packages" 2>/dev/null; then
    "$top/scripts/ensure-packages" build fuzz
fi
command -v clang++ >/dev/null || { echo "fuzz: clang++ is not installed (Debian: clang)" >&2; exit 1; }
echo 'int main() {}' | clang++ -x c++ -fsanitize=fuzzer-no-link,address -o /dev/null - 2>/dev/null ||
    { echo "fuzz: clang++ cannot build with libFuzzer (Debian: libclang-rt-14-dev)" >&2; exit 1; }

cmake -S "$top/fuzz" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DMOLT_WERROR="${MOLT_WERROR:-OFF}" >/dev/null
ninja -C "$build" >/dev/null

targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(monitor_step receive_step capture_readers settings agw_frames kiss_link resident_switch agw_server kiss_server http_request)
mkdir -p "$build/findings" "$build/logs"
pids=()
for t in "${targets[@]}"; do
    [ -x "$build/$t" ] || { echo "fuzz: no target $t" >&2; exit 1; }
    mkdir -p "$build/corpus/$t"
    dict=()
    [ -f "$top/fuzz/$t.dict" ] && dict=(-dict="$top/fuzz/$t.dict")
    "$build/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$build/findings/$t-" "${dict[@]}" "$build/corpus/$t" "$top/fuzz/corpus/$t" \
        >"$build/logs/$t.log" 2>&1 &
    pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
    t=${targets[$i]}
    if wait "${pids[$i]}"; then status=ok; else status=FINDING; failed=$((failed + 1)); fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/logs/$t.log")
    cov=$(grep -Eo 'cov: [0-9]+ ft: [0-9]+' "$build/logs/$t.log" | tail -1)
    corpus=$(find "$build/corpus/$t" -type f | wc -l)
    printf '%-16s %-8s %12s runs  %-22s %6s inputs in the corpus\n' "$t" "$status" "${runs:-?}" "${cov:-cov: ?}" "$corpus"
    if [ "$status" != ok ]; then
        grep -E '^==[0-9]+==|SUMMARY|runtime error|Test unit written' "$build/logs/$t.log" | head -20 >&2 || true
    fi
done
[ "$failed" -eq 0 ] || { echo "fuzz: $failed target(s) found a fault; see $build/logs" >&2; exit 1; }
echo "fuzz: ${#targets[@]} targets, ${seconds}s each, no finding"
