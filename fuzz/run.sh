#!/usr/bin/env bash
# Runs the fuzz targets side by side for SECONDS each and prints, per target, the executions,
# exec/s, corpus size, coverage (cov/ft over the final corpus) and findings.
#
#   fuzz/run.sh SECONDS [JOBS]        JOBS: fuzzing processes per target (default 1)
#   TARGETS="decode scan" fuzz/run.sh 600
#
# Builds the fuzz preset and the seed corpora first. Everything lives in build/fuzz/: the corpora
# in corpus/<target>/ (seeds plus what the fuzzer added, kept from run to run), the findings in
# artifacts/<target>/, the logs in logs/, and one line per run and target in history.tsv, from
# which the totals are summed.
set -euo pipefail

if [[ $# -lt 1 || ! "$1" =~ ^[0-9]+$ ]]; then
    echo "usage: $0 SECONDS [JOBS]" >&2
    exit 2
fi
SECONDS_EACH=$1
JOBS=${2:-1}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$ROOT/build/fuzz
TARGETS=${TARGETS:-decode scan control}

declare -A MAX_LEN=([decode]=16384 [scan]=16384 [control]=16384)

cd "$ROOT"
[[ -f $BUILD/build.ninja || -f $BUILD/Makefile ]] || cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j4 >/dev/null
python3 "$ROOT/fuzz/make_corpus.py" --out "$BUILD/corpus"

STAMP=$(date +%Y%m%d-%H%M%S)
# The run uses its own copy of the binaries (fork mode starts them again and again), so the tree
# can be rebuilt while it goes on.
BIN=$BUILD/run-bin/$STAMP
mkdir -p "$BUILD/logs" "$BIN"
for t in $TARGETS; do cp "$BUILD/fuzz/${t}_fuzzer" "$BIN/"; done
pids=()
for t in $TARGETS; do
    mkdir -p "$BUILD/artifacts/$t" "$BUILD/corpus/$t"
    # Fork mode keeps fuzzing after a finding, so that the whole time is spent; each finding
    # is saved in artifacts/ and counted below.
    "$BIN/${t}_fuzzer" -fork="$JOBS" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
        -max_total_time="$SECONDS_EACH" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 \
        -max_len="${MAX_LEN[$t]}" -dict="$ROOT/fuzz/mpa.dict" \
        -artifact_prefix="$BUILD/artifacts/$t/" "$BUILD/corpus/$t" \
        >"$BUILD/logs/$t-$STAMP.log" 2>&1 &
    pids+=($!)
done
status=0
for p in "${pids[@]}"; do wait "$p" || status=$?; done

findings_of() {
    find "$BUILD/artifacts/$1" -maxdepth 1 -type f \
        \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l
}

HISTORY=$BUILD/history.tsv
[[ -f $HISTORY ]] || printf 'stamp\ttarget\tseconds\texecutions\tcov\tft\tcorpus\tfindings\n' >"$HISTORY"
printf '\n%-8s %9s %12s %8s %8s %7s %8s %9s\n' target seconds executions exec/s corpus cov ft findings
for t in $TARGETS; do
    log=$BUILD/logs/$t-$STAMP.log
    last=$(grep -E '^#[0-9]+: cov:' "$log" | tail -1 || true)
    execs=$(sed -E 's/^#([0-9]+):.*/\1/' <<<"${last:-#0:}")
    secs=$(sed -nE 's/.* time: ([0-9]+)s.*/\1/p' <<<"$last")
    secs=${secs:-$SECONDS_EACH}
    # Coverage of the whole corpus as it stands now, measured the same way for every target.
    inited=$("$BIN/${t}_fuzzer" -runs=0 -max_len="${MAX_LEN[$t]}" "$BUILD/corpus/$t" 2>&1 | grep -E 'INITED' | tail -1 || true)
    cov=$(sed -nE 's/.*cov: ([0-9]+).*/\1/p' <<<"$inited")
    ft=$(sed -nE 's/.*ft: ([0-9]+).*/\1/p' <<<"$inited")
    corpus=$(find "$BUILD/corpus/$t" -type f | wc -l)
    found=$(findings_of "$t")
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$STAMP" "$t" "$secs" "$execs" "${cov:-0}" "${ft:-0}" "$corpus" "$found" >>"$HISTORY"
    printf '%-8s %9s %12s %8s %8s %7s %8s %9s\n' "$t" "$secs" "$execs" "$((execs / (secs > 0 ? secs : 1)))" \
        "$corpus" "${cov:-0}" "${ft:-0}" "$found"
done

echo
echo "totals over every run recorded in $HISTORY:"
awk -F'\t' 'NR > 1 { s[$2] += $3; e[$2] += $4 } END {
    for (t in s) printf "  %-8s %7d s  %12d executions  %7d exec/s\n", t, s[t], e[t], e[t] / (s[t] > 0 ? s[t] : 1) }' "$HISTORY"
for t in $TARGETS; do
    for f in $(find "$BUILD/artifacts/$t" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | sort); do
        echo "finding: $t: $f"
    done
done
exit $status
