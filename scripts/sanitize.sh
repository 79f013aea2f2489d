#!/usr/bin/env bash
# Installs what is missing, then runs the slower checks, in this order:
#   1. the test suite under AddressSanitizer and UndefinedBehaviorSanitizer (asan preset);
#   2. the suites whose code runs threads under ThreadSanitizer (tsan preset, without the desktop
#      application: the threads live below it);
#   3. every fuzz target for a bounded time on its seed corpus (fuzz/run.sh).
# A failing stage does not stop the later ones; the run fails when any stage failed.
#
#     scripts/sanitize.sh         # everything: the whole suite, x11 and end-to-end included,
#                                 # four suites under ThreadSanitizer, a minute per fuzz target
#     scripts/sanitize.sh --ci    # what CI runs after scripts/test.sh, in a few minutes: the unit
#                                 # suites (platform, engine, app, ui, cli) under ASan and UBSan,
#                                 # the engine and application suites under ThreadSanitizer, and
#                                 # ten seconds per fuzz target
#
# The x11 and end-to-end suites drive a whole desktop under Xvfb for minutes; CI already runs them
# once in scripts/test.sh, so its sanitizer round leaves them out.
set -euo pipefail
cd "$(dirname "$0")/.."

case "${1:-}" in
    "") asan=asan tsan=tsan fuzz_seconds=60 ;;
    --ci) asan=asan-ci tsan=tsan-ci fuzz_seconds=10 ;;
    *)
        echo "usage: $0 [--ci]" >&2
        exit 2
        ;;
esac

scripts/install-deps.sh

failed=()

# Runs a test preset of the build in $dir with its output in a file; shows the summary, and
# everything on failure. The suites run as gtest shards, so the count of tests is gtest's.
run_suite() {
    local preset=$1 dir=$2
    shift 2
    local log="$dir/ctest.log"
    if "$@" ctest --preset "$preset" >"$log" 2>&1; then
        grep -E 'tests passed|Total Test time' "$log"
        awk '/^\[==========\] [0-9]+ tests? from .* ran/ { total += $2 }
             /^\[  PASSED  \] [0-9]+ tests?\./ { passed += $4 }
             /^\[  SKIPPED \] [0-9]+ tests?, listed below/ { skipped += $4 }
             END { printf "gtest: %d of %d tests passed, %d skipped\n", passed, total, skipped }' \
            "$dir/Testing/Temporary/LastTest.log"
    else
        cat "$log"
        return 1
    fi
}

stage() {
    local name=$1
    shift
    echo "=== $name"
    local start=$SECONDS
    if "$@"; then
        echo "=== $name: passed in $((SECONDS - start)) s"
    else
        echo "=== $name: FAILED after $((SECONDS - start)) s"
        failed+=("$name")
    fi
}

asan_stage() {
    cmake --preset asan >/dev/null &&
        cmake --build --preset "$asan" &&
        run_suite "$asan" build/asan \
            env ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1
}

tsan_stage() {
    # GCC's ThreadSanitizer cannot map its shadow memory under the widest address-space
    # randomisation some kernels use; without randomisation it always can.
    cmake --preset tsan >/dev/null &&
        cmake --build --preset "$tsan" &&
        run_suite "$tsan" build/tsan env TSAN_OPTIONS=second_deadlock_stack=1 \
            setarch "$(uname -m)" --addr-no-randomize
}

stage "AddressSanitizer and UndefinedBehaviorSanitizer" asan_stage
stage "ThreadSanitizer" tsan_stage
stage "Fuzzing" fuzz/run.sh "$fuzz_seconds"

if [ ${#failed[@]} -gt 0 ]; then
    echo "Failed: ${failed[*]}" >&2
    exit 1
fi
