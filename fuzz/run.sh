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
TARGETS=${TARGETS:-decode scan control tags}

declare -A MAX_LEN=([decode]=16384 [scan]=16384 [control]=16384 [tags]=16384)

cd "$ROOT"
[[ -f $BUILD/build.ninja || -f $BUILD/Makefile ]] || cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j4 >/dev/null
python3 "$ROOT/fuzz/make_corpus.py" --out "$BUILD/corpus"

STAMP=$(date +%Y%m%d-%H%M%S)
# The run uses its own copy of the binaries, so the tree can be rebuilt while it goes on.
BIN=$BUILD/run-bin/$STAMP
mkdir -p "$BUILD/logs" "$BIN"
for t in $TARGETS; do cp "$BUILD/fuzz/${t}_fuzzer" "$BIN/"; done

findings_of() {
    find "$BUILD/artifacts/$1" -maxdepth 1 -type f \
        \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | sort
}

# Fuzzes one target until its time is used up. One process stops at a finding (saved in
# artifacts/) and is started again for the time left; with JOBS > 1, fork mode runs JOBS
# processes and goes on by itself. Writes "executions seconds" to logs/<target>-STAMP.result.
run_target() {
    local t=$1 start end now left log execs=0 part last n
    start=$(date +%s)
    end=$((start + SECONDS_EACH))
    local common=(-max_total_time=0 -print_final_stats=1 -timeout=10 -rss_limit_mb=2048
        -max_len="${MAX_LEN[$t]}" -dict="$ROOT/fuzz/mpa.dict" -artifact_prefix="$BUILD/artifacts/$t/")
    for part in $(seq 1 1000); do
        now=$(date +%s)
        left=$((end - now))
        ((left > 0)) || break
        log=$BUILD/logs/$t-$STAMP-$part.log
        common[0]=-max_total_time=$left
        if ((JOBS > 1)); then
            "$BIN/${t}_fuzzer" -fork="$JOBS" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
                "${common[@]}" "$BUILD/corpus/$t" >"$log" 2>&1 || true
            last=$(grep -E '^#[0-9]+: cov:' "$log" | tail -1 || true)
            n=$(sed -nE 's/^#([0-9]+):.*/\1/p' <<<"$last")
        else
            "$BIN/${t}_fuzzer" "${common[@]}" "$BUILD/corpus/$t" >"$log" 2>&1 || true
            n=$(sed -nE 's/^stat::number_of_executed_units: ([0-9]+)/\1/p' "$log" | tail -1)
            [[ -n $n ]] || n=$(grep -E '^#[0-9]+' "$log" | tail -1 | sed -nE 's/^#([0-9]+).*/\1/p' || true)
        fi
        execs=$((execs + ${n:-0}))
        # A finding right at start-up would repeat on every restart: leave it to be fixed.
        if (($(date +%s) - now < 5)) && ((left > 5)); then
            echo "$t: stopped early, see $log" >&2
            break
        fi
    done
    echo "$execs $(($(date +%s) - start))" >"$BUILD/logs/$t-$STAMP.result"
}

for t in $TARGETS; do mkdir -p "$BUILD/artifacts/$t" "$BUILD/corpus/$t"; done
before=$(for t in $TARGETS; do findings_of "$t"; done | wc -l)
pids=()
for t in $TARGETS; do
    run_target "$t" &
    pids+=($!)
done
for p in "${pids[@]}"; do wait "$p"; done

HISTORY=$BUILD/history.tsv
[[ -f $HISTORY ]] || printf 'stamp\ttarget\tseconds\texecutions\tcov\tft\tcorpus\tfindings\n' >"$HISTORY"
printf '\n%-8s %9s %12s %8s %8s %7s %8s %9s\n' target seconds executions exec/s corpus cov ft findings
for t in $TARGETS; do
    read -r execs secs <"$BUILD/logs/$t-$STAMP.result"
    # Coverage of the whole corpus as it stands now, measured the same way for every target.
    inited=$("$BIN/${t}_fuzzer" -runs=0 -max_len="${MAX_LEN[$t]}" "$BUILD/corpus/$t" 2>&1 | grep -E 'INITED' | tail -1 || true)
    cov=$(sed -nE 's/.*cov: ([0-9]+).*/\1/p' <<<"$inited")
    ft=$(sed -nE 's/.*ft: ([0-9]+).*/\1/p' <<<"$inited")
    corpus=$(find "$BUILD/corpus/$t" -type f | wc -l)
    found=$(findings_of "$t" | wc -l)
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$STAMP" "$t" "$secs" "$execs" "${cov:-0}" "${ft:-0}" "$corpus" "$found" >>"$HISTORY"
    printf '%-8s %9s %12s %8s %8s %7s %8s %9s\n' "$t" "$secs" "$execs" "$((execs / (secs > 0 ? secs : 1)))" \
        "$corpus" "${cov:-0}" "${ft:-0}" "$found"
done

echo
echo "totals over every run recorded in $HISTORY:"
awk -F'\t' 'NR > 1 { s[$2] += $3; e[$2] += $4 } END {
    for (t in s) printf "  %-8s %7d s  %12d executions  %7d exec/s\n", t, s[t], e[t], e[t] / (s[t] > 0 ? s[t] : 1) }' "$HISTORY"
after=0
for t in $TARGETS; do
    for f in $(findings_of "$t"); do
        echo "finding: $t: $f"
        after=$((after + 1))
    done
done
# Findings (new or still lying in artifacts/) make the run fail; fixed ones are deleted by hand.
((after == 0)) || { echo "$((after - before)) new finding(s), $after in all" >&2; exit 1; }
