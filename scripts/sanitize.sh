#!/usr/bin/env bash
# Installs what is missing, then runs the slower checks, in this order:
#   1. the whole unit suite under AddressSanitizer and UndefinedBehaviorSanitizer (asan preset);
#   2. the platform, engine, application and harborline-sync suites under ThreadSanitizer (tsan
#      preset, without the desktop application: the threads live below it);
#   3. every fuzz target for a few seconds on its seed corpus (fuzz/run.sh; longer runs by hand).
# A failing stage does not stop the later ones; the run fails when any stage failed.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

failed=()

# Runs a test preset with its output in a file; shows the summary, and everything on failure.
run_suite() {
    local preset=$1
    shift
    local log="build/$preset/ctest.log"
    if "$@" ctest --preset "$preset" >"$log" 2>&1; then
        grep -E 'tests passed|Total Test time' "$log"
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
        cmake --build --preset asan &&
        run_suite asan env ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1
}

tsan_stage() {
    # GCC's ThreadSanitizer cannot map its shadow memory under the widest address-space
    # randomisation some kernels use; without randomisation it always can.
    cmake --preset tsan >/dev/null &&
        cmake --build --preset tsan &&
        run_suite tsan env TSAN_OPTIONS=second_deadlock_stack=1 \
            setarch "$(uname -m)" --addr-no-randomize
}

stage "AddressSanitizer and UndefinedBehaviorSanitizer" asan_stage
stage "ThreadSanitizer" tsan_stage
stage "Fuzzing" fuzz/run.sh 10

if [ ${#failed[@]} -gt 0 ]; then
    echo "Failed: ${failed[*]}" >&2
    exit 1
fi
