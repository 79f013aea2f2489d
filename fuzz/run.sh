#!/usr/bin/env bash
# Builds the fuzz targets (the fuzz preset: clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each one on its seed corpus for a bounded time, as many at
# once as there are cores. Fails when any target finds a crash, a broken promise, a leak or a hang.
#
#     fuzz/run.sh               # 10 seconds per target, as CI runs them
#     fuzz/run.sh 300           # 5 minutes per target
#     fuzz/run.sh 60 manifest_fuzzer settings_fuzzer
#
# The checked-in seeds in fuzz/corpus/<target>/ are only read; what a run discovers is kept in
# build/fuzz/corpus/<target>/ for the next run. A failing input is saved in
# build/fuzz/artifacts/<target>/: replay it with `build/fuzz/fuzz/<target> <file>`, and make it a
# test in tests/ once fixed.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-10}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    targets=(manifest_fuzzer history_fuzzer settings_fuzzer bookmarks_fuzzer
             exclusion_matcher_fuzzer volume_identity_fuzzer)
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

dictionary_of() {
    case "$1" in
        manifest_fuzzer | history_fuzzer | settings_fuzzer) echo fuzz/dict/json.dict ;;
        *) echo "fuzz/dict/${1%_fuzzer}.dict" ;;
    esac
}

work=build/fuzz
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

run_one() {
    local target=$1
    mkdir -p "$work/corpus/$target" "$work/artifacts/$target"
    local options=(-max_total_time="$seconds" -timeout=10 -max_len=8192 -print_final_stats=1
                   -artifact_prefix="$work/artifacts/$target/")
    local dictionary
    dictionary=$(dictionary_of "$target")
    if [ -f "$dictionary" ]; then
        options+=(-dict="$dictionary")
    fi
    local status=0
    "$work/fuzz/$target" "${options[@]}" "$work/corpus/$target" "fuzz/corpus/$target" \
        >"$work/$target.log" 2>&1 || status=$?
    echo "$status" >"$work/$target.status"
}

cores=$(nproc)
for target in "${targets[@]}"; do
    rm -f "$work/$target.status"
    while [ "$(jobs -rp | wc -l)" -ge "$cores" ]; do
        wait -n || true
    done
    run_one "$target" &
done
wait

failed=0
for target in "${targets[@]}"; do
    status=$(cat "$work/$target.status" 2>/dev/null || echo 1)
    executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$target.log" | tail -1)
    coverage=$(grep -Eo 'cov: [0-9]+' "$work/$target.log" | tail -1 || true)
    if [ "$status" -eq 0 ]; then
        printf '%-26s %4ss  %10s executions  %s  no failure\n' "$target" "$seconds" \
            "${executions:-?}" "$coverage"
    else
        failed=1
        printf '%-26s FAILED (exit %s); the fuzzer said:\n' "$target" "$status"
        grep -E 'ERROR|promise broken|SUMMARY|Test unit written|runtime error' "$work/$target.log" |
            head -20 | sed 's/^/    /'
    fi
done
exit "$failed"
