#!/usr/bin/env bash
# End-to-end benchmark: `harborline-sync run` against `rsync -a --delete` and `cp -a`, side by
# side in one run, on trees from bench/make_tree:
#   (a) first copy of a 100,000-file tree, each tool into its own fresh destination;
#   (b) a no-op re-run of it (peak memory of Harborline's run is measured here too);
#   (c) a re-run after 1% of the files changed (the same source for every tool, changed once per
#       repetition, then each tool re-run);
#   (d) a verified first copy of 2 GB in 20 files: `harborline-sync run --verify` against
#       `cp -a` followed by `sha256sum` of both sides.
# cp has no incremental mode matching (b) and (c); there it runs as `cp -a -u` (copies what is
# newer, deletes nothing), shown for reference only.
#
# Usage: bench/sync_bench.sh [--work DIR] [--files N] [--folders N] [--runs N] [--big-runs N]
#                            [--no-build]
# Caches are warm: the trees are read once before timing and caches are not dropped (that needs
# root and is not reliable in a VM). Before each timed command `sync` flushes what earlier
# commands left dirty, so nobody pays for another tool's writes. Harborline's own time includes
# the syncfs it does before saving its manifest; rsync and cp do not flush.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
work=${TMPDIR:-/tmp}/harborline-syncbench
files=100000
folders=10000
runs=5        # repetitions of the cheap cases (b) and (c)
bigRuns=3     # repetitions of (a) and (d)
build=1
while [ $# -gt 0 ]; do
    case $1 in
        --work) work=$2; shift 2 ;;
        --files) files=$2; shift 2 ;;
        --folders) folders=$2; shift 2 ;;
        --runs) runs=$2; shift 2 ;;
        --big-runs) bigRuns=$2; shift 2 ;;
        --no-build) build=0; shift ;;
        *) echo "usage: $0 [--work DIR] [--files N] [--folders N] [--runs N] [--big-runs N] [--no-build]" >&2
           exit 2 ;;
    esac
done

if [ $build = 1 ]; then
    (cd "$here" && cmake --preset release >/dev/null && cmake --build --preset release >/dev/null)
fi
bin=$here/build/release
harborline=$bin/cli/harborline-sync
makeTree=$bin/bench/make_tree
[ -x "$harborline" ] || harborline=$(find "$bin" -name harborline-sync -type f -perm -u+x | head -1)
[ -x "$makeTree" ] || makeTree=$(find "$bin" -name make_tree -type f -perm -u+x | head -1)
if [ ! -x "$harborline" ] || [ ! -x "$makeTree" ]; then
    echo "harborline-sync or make_tree not built under $bin" >&2
    exit 1
fi
timeTool=/usr/bin/time
[ -x $timeTool ] || timeTool=""

mkdir -p "$work"
tree=$work/tree        # the 100,000-file source
big=$work/big          # the 2 GB source
treeDescription="--files $files --folders $folders --depth 6 --min-size 0 --max-size 4096 --seed 7"
bigSize=$((2 * 1024 * 1024 * 1024 / 20))
bigDescription="--files 20 --folders 0 --depth 1 --min-size $bigSize --max-size $bigSize --seed 11"

# Makes a tree unless the note beside it says it was made from the same description.
makeTreeOnce() {
    local root=$1 description=$2
    if [ -f "$root.made" ] && [ "$(cat "$root.made")" = "$description" ]; then
        return
    fi
    rm -rf "$root" "$root.made"
    # shellcheck disable=SC2086
    "$makeTree" "$root" $description >/dev/null
    echo "$description" >"$root.made"
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
seconds() { awk -v s="$1" 'BEGIN { printf "%.3f", s }'; }

# Runs a command (after flushing earlier writes), appends its wall time in seconds to the file
# $timesFile and, when /usr/bin/time exists, its peak resident set in KB to $rssFile. Fails the
# benchmark when the command fails.
lastRss=0
timed() {
    sync
    local start end
    start=$EPOCHREALTIME
    if [ -n "$timeTool" ]; then
        $timeTool -f %M -o "$work/rss" "$@" >"$work/out" 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
        lastRss=$(tail -1 "$work/rss")
    else
        "$@" >"$work/out" 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
    fi
    end=$EPOCHREALTIME
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f\n", b - a }' >>"$timesFile"
}

harborlineRun() { timed "$harborline" run "$1" "$2" "${@:3}"; }
rsyncRun() { timed rsync -a --delete "$1/" "$2/$(basename "$1")/"; }
cpRun() { timed cp -a "$1" "$2/"; }
cpUpdate() { timed cp -a -u "$1/." "$2/$(basename "$1")/"; }
# cp -a, then sha256sum of the source and of the copy, and the two lists compared.
cpVerified() {
    timed bash -c 'cp -a "$1" "$2/" && (cd "$1" && sha256sum -- *) >"$3.a" &&
                   (cd "$2/$(basename "$1")" && sha256sum -- *) >"$3.b" && cmp -s "$3.a" "$3.b"' \
        _ "$1" "$2" "$work/sums"
}

declare -A result
# Prints the times of one tool in one case and stores their median in result[case.tool].
report() {
    local which=$1 tool=$2
    local list
    list=$(tr '\n' ' ' <"$timesFile")
    result[$which.$tool]=$(median <"$timesFile")
    printf '  %-12s median %8s s   runs: %s\n' "$tool" "$(seconds "${result[$which.$tool]}")" "$list"
}

echo "== Harborline sync benchmark, $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "machine: $(nproc) cores, $(awk '/MemTotal/ { printf "%.0f GB", $2 / 1048576 }' /proc/meminfo) memory, kernel $(uname -r)"
echo "work folder: $work on $(findmnt -n -o FSTYPE -T "$work") ($(findmnt -n -o SOURCE -T "$work"))"
echo "tools: $(rsync --version | head -1 | sed 's/  */ /g'); $(cp --version | head -1)"
echo "caches warm (trees read before timing, nothing dropped); sync before every timed command"

makeTreeOnce "$tree" "$treeDescription"
makeTreeOnce "$big" "$bigDescription"
entries=$(find "$tree" -mindepth 1 | wc -l)
echo "tree: $tree ($treeDescription): $entries entries, $(du -sb "$tree" | cut -f1) bytes"
echo "big:  $big ($bigDescription): $(du -sb "$big" | cut -f1) bytes"
# Warm the caches: every entry's metadata and every file's content once.
tar -cf - -C "$work" tree big >/dev/null

hb=$work/dest-harborline
rs=$work/dest-rsync
cpd=$work/dest-cp
timesFile=$work/times

echo
echo "(a) first copy of the $files-file tree, fresh destination each run ($bigRuns runs)"
for tool in harborline rsync cp; do : >"$work/times.a.$tool"; done
for ((i = 0; i < bigRuns; i++)); do
    for tool in harborline rsync cp; do
        rm -rf "$hb" "$rs" "$cpd"
        mkdir -p "$hb" "$rs" "$cpd"
        timesFile=$work/times.a.$tool
        case $tool in
            harborline) harborlineRun "$tree" "$hb" ;;
            rsync) rsyncRun "$tree" "$rs" ;;
            cp) cpRun "$tree" "$cpd" ;;
        esac
    done
done
for tool in harborline rsync cp; do timesFile=$work/times.a.$tool; report a $tool; done

# Leave one copy per tool for the re-runs.
rm -rf "$hb" "$rs" "$cpd"
mkdir -p "$hb" "$rs" "$cpd"
"$harborline" run "$tree" "$hb" >/dev/null
rsync -a --delete "$tree/" "$rs/tree/"
cp -a "$tree" "$cpd/"
# Harborline's copy must hold exactly what rsync's does: compare names, sizes, times, content.
differences=$(rsync -a -c --delete --dry-run --itemize-changes "$tree/" "$hb/tree/" | grep -v '^\.d' | wc -l || true)
echo "  check: entries that differ between the source and Harborline's copy: $differences"

echo
echo "(b) no-op re-run ($runs runs)"
for tool in harborline rsync cp; do : >"$work/times.b.$tool"; done
: >"$work/rss.b"
for ((i = 0; i < runs; i++)); do
    timesFile=$work/times.b.harborline; harborlineRun "$tree" "$hb"; echo "$lastRss" >>"$work/rss.b"
    timesFile=$work/times.b.rsync; rsyncRun "$tree" "$rs"
    timesFile=$work/times.b.cp; cpUpdate "$tree" "$cpd"
done
for tool in harborline rsync cp; do timesFile=$work/times.b.$tool; report b "$tool"; done
rssKb=$(sort -g "$work/rss.b" | tail -1)

echo
echo "(c) re-run after 1% of the files changed ($runs runs; the same files each run, new content and time)"
mapfile -t changing < <(find "$tree" -type f | sort | awk 'NR % 100 == 0')
for tool in harborline rsync cp; do : >"$work/times.c.$tool"; done
for ((i = 0; i < runs; i++)); do
    for f in "${changing[@]}"; do printf 'changed in run %d\n' "$i" >>"$f"; done
    printf '%s\0' "${changing[@]}" | xargs -0 touch -m -d "@$((1750000000 + i * 10))"
    timesFile=$work/times.c.harborline; harborlineRun "$tree" "$hb"
    timesFile=$work/times.c.rsync; rsyncRun "$tree" "$rs"
    timesFile=$work/times.c.cp; cpUpdate "$tree" "$cpd"
done
echo "  ${#changing[@]} files changed per run"
for tool in harborline rsync cp; do timesFile=$work/times.c.$tool; report c "$tool"; done
# The changed tree is not the generator's any more: make it afresh next time.
rm -f "$tree.made"
differences=$(rsync -a -c --delete --dry-run --itemize-changes "$tree/" "$hb/tree/" | grep -v '^\.d' | wc -l || true)
echo "  check: entries that differ between the source and Harborline's copy: $differences"
rm -rf "$hb" "$rs" "$cpd"

echo
echo "(d) verified first copy of 2 GB in 20 files ($bigRuns runs)"
: >"$work/times.d.harborline"
: >"$work/times.d.cp"
for ((i = 0; i < bigRuns; i++)); do
    rm -rf "$hb" "$cpd"; mkdir -p "$hb" "$cpd"
    timesFile=$work/times.d.harborline; harborlineRun "$big" "$hb" --verify
    rm -rf "$hb" "$cpd"; mkdir -p "$hb" "$cpd"
    timesFile=$work/times.d.cp; cpVerified "$big" "$cpd"
done
timesFile=$work/times.d.harborline; report d harborline
timesFile=$work/times.d.cp; report d "cp+sha256sum"
rm -rf "$hb" "$cpd"

echo
echo "== ratios (Harborline / peer; medians)"
check() {  # label, value, bar
    local verdict=ok
    awk -v v="$2" -v b="$3" 'BEGIN { exit !(v <= b) }' || verdict="OVER the bar"
    printf '  %-52s %7s  (bar %s: %s)\n' "$1" "$2" "$3" "$verdict"
}
check "(a) first copy / rsync" "$(ratio "${result[a.harborline]}" "${result[a.rsync]}")" 1.0
printf '  %-52s %7s\n' "(a) first copy / cp -a" "$(ratio "${result[a.harborline]}" "${result[a.cp]}")"
check "(b) no-op re-run / rsync" "$(ratio "${result[b.harborline]}" "${result[b.rsync]}")" 0.5
printf '  %-52s %7s\n' "(b) no-op re-run / cp -a -u" "$(ratio "${result[b.harborline]}" "${result[b.cp]}")"
printf '  %-52s %7s\n' "(c) 1% changed / rsync" "$(ratio "${result[c.harborline]}" "${result[c.rsync]}")"
printf '  %-52s %7s\n' "(c) 1% changed / cp -a -u" "$(ratio "${result[c.harborline]}" "${result[c.cp]}")"
check "(d) verified 2 GB / (cp -a + sha256sum both sides)" \
    "$(ratio "${result[d.harborline]}" "${result[d.cp+sha256sum]}")" 0.6
if [ -n "$timeTool" ]; then
    perEntry=$(awk -v k="$rssKb" -v n="$entries" 'BEGIN { printf "%.0f", k * 1024 / n }')
    echo "  (b) peak memory of the no-op re-run: $rssKb KB for $entries entries = $perEntry bytes per entry (bar 1024: $(
        [ "$perEntry" -le 1024 ] && echo ok || echo OVER the bar))"
else
    echo "  (b) peak memory: /usr/bin/time is missing (Debian package 'time'), not measured"
fi
