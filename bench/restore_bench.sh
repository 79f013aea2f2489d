#!/usr/bin/env bash
# Restore benchmark: harborline-sync's way back against `find` and `cp -a`, side by side in one run:
#   (a) listing the versions of a pair of 100,000 files whose archive holds 100 stamps with 1,000
#       archived files each (100,000 in all): `harborline-sync versions BACKUP PAIR --json`
#       against `find` over the same folders, once printing only the names (find's cheapest
#       walk: no lstat at all) and once printing what the listing tells (kind, size, time: one
#       lstat per entry, as the listing needs); every output goes to /dev/null;
#   (b) restoring a 2 GB folder (2,048 files of 1 MB in 64 folders): `harborline-sync restore`
#       against `cp -a` of the same folder, each into a fresh folder.
# Trees come from bench/make_tree; the bars are (a) at most 1.5 times find and (b) at most 1.1
# times cp -a.
#
# Usage: bench/restore_bench.sh [--work DIR] [--runs N] [--big-runs N] [--no-build] [--listing-only]
# (--listing-only times (a) alone.)
# Caches are warm (the trees are read once before timing); `sync` runs before every timed command
# so that nobody pays for another tool's writes.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
work=${TMPDIR:-/tmp}/harborline-restorebench
runs=5
bigRuns=3
build=1
listingOnly=0
while [ $# -gt 0 ]; do
    case $1 in
        --work) work=$2; shift 2 ;;
        --runs) runs=$2; shift 2 ;;
        --big-runs) bigRuns=$2; shift 2 ;;
        --no-build) build=0; shift ;;
        --listing-only) listingOnly=1; shift ;;
        *) echo "usage: $0 [--work DIR] [--runs N] [--big-runs N] [--no-build] [--listing-only]" >&2; exit 2 ;;
    esac
done

if [ $build = 1 ]; then
    (cd "$here" && cmake --preset release >/dev/null &&
        cmake --build --preset release --target harborline-sync make_tree >/dev/null)
fi
bin=$here/build/release
harborline=$bin/cli/harborline-sync
makeTree=$bin/bench/make_tree
if [ ! -x "$harborline" ] || [ ! -x "$makeTree" ]; then
    echo "harborline-sync or make_tree not built under $bin" >&2
    exit 1
fi

backup=$work/Backup
archive=$backup/.Harborline-Archive
description="files=100000 stamps=100 archived=1000-per-stamp big=2048x1MB v1"

# The backup folder: the pair "docs" (100,000 files), 100 stamps of 1,000 archived files of it,
# and the pair "big" holding the 2 GB folder "data". Made once; a note says from what.
if [ ! -f "$work/made" ] || [ "$(cat "$work/made")" != "$description" ]; then
    rm -rf "$work"
    mkdir -p "$archive"
    "$makeTree" "$backup/docs" --files 100000 --folders 10000 --depth 6 --min-size 0 \
        --max-size 1024 --seed 7 >/dev/null
    for ((i = 0; i < 100; i++)); do
        stamp=$(date -u -d "@$((1700000000 + i * 86400))" +%Y-%m-%d_%H%M%S)
        mkdir -p "$archive/$stamp"
        "$makeTree" "$archive/$stamp/docs" --files 1000 --folders 100 --depth 4 --min-size 0 \
            --max-size 1024 --seed $((100 + i)) >/dev/null
    done
    mkdir -p "$backup/big"
    "$makeTree" "$backup/big/data" --files 2048 --folders 64 --depth 2 --min-size 1048576 \
        --max-size 1048576 --seed 11 >/dev/null
    echo "$description" >"$work/made"
fi

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

# Runs a command after flushing earlier writes; appends its wall time in seconds to $timesFile.
# What it prints goes to $out: /dev/null for the listings (their outputs differ in size, and
# writing them to a file would time the page cache rather than the listing).
out=$work/out
timed() {
    sync
    local start end
    start=$EPOCHREALTIME
    "$@" >"$out" 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
    end=$EPOCHREALTIME
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f\n", b - a }' >>"$timesFile"
}

declare -A result
report() {
    local which=$1 tool=$2
    timesFile=$work/times.$which.$tool
    result[$which.$tool]=$(median <"$timesFile")
    printf '  %-22s median %8.3f s   runs: %s\n' "$tool" "${result[$which.$tool]}" \
        "$(tr '\n' ' ' <"$timesFile")"
}

echo "== Harborline restore benchmark, $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg), kernel $(uname -r)"
echo "work folder: $work on $(findmnt -n -o FSTYPE -T "$work")"
echo "backup folder: $(find "$backup/docs" -mindepth 1 | wc -l) entries in the pair, $(find "$archive" -mindepth 3 | wc -l) below its 100 stamps; big: $(du -sb "$backup/big/data" | cut -f1) bytes"
tar -cf - -C "$work" Backup >/dev/null  # warm the caches

folders=("$backup/docs")
for stamp in "$archive"/*; do folders+=("$stamp/docs"); done

echo
echo "(a) listing the versions of the pair ($runs runs)"
for tool in harborline find find-printf; do : >"$work/times.a.$tool"; done
out=/dev/null
for ((i = 0; i < runs; i++)); do
    timesFile=$work/times.a.harborline
    timed "$harborline" versions "$backup" docs --json
    timesFile=$work/times.a.find
    timed find "${folders[@]}"
    timesFile=$work/times.a.find-printf
    timed find "${folders[@]}" -printf '%y %s %T@ %P\n'
done
out=$work/out
items=$("$harborline" versions "$backup" docs --json | grep -o '"path":' | wc -l)
echo "  harborline-sync listed $items items"
for tool in harborline find find-printf; do report a $tool; done

if [ $listingOnly = 0 ]; then
    echo
    echo "(b) restoring the 2 GB folder into a fresh folder ($bigRuns runs)"
    : >"$work/times.b.harborline"
    : >"$work/times.b.cp"
    for ((i = 0; i < bigRuns; i++)); do
        rm -rf "$work/to-harborline" "$work/to-cp"
        mkdir -p "$work/to-harborline" "$work/to-cp"
        timesFile=$work/times.b.harborline
        timed "$harborline" restore "$backup" big data --to "$work/to-harborline"
        timesFile=$work/times.b.cp
        timed cp -a "$backup/big/data" "$work/to-cp/"
    done
    differences=$(rsync -a -c --dry-run --itemize-changes "$backup/big/data/" "$work/to-harborline/data/" | grep -v '^\.d' | wc -l || true)
    echo "  check: files that differ between the drive's folder and the restored one: $differences"
    rm -rf "$work/to-harborline" "$work/to-cp"
    for tool in harborline cp; do report b $tool; done
fi

echo
echo "== ratios (harborline / peer; bars: listing <= 1.5 x find, restore <= 1.1 x cp -a)"
echo "  listing / find:            $(ratio "${result[a.harborline]}" "${result[a.find]}")"
echo "  listing / find -printf:    $(ratio "${result[a.harborline]}" "${result[a.find-printf]}")"
if [ $listingOnly = 0 ]; then
    echo "  restore / cp -a:           $(ratio "${result[b.harborline]}" "${result[b.cp]}")"
fi
