#!/usr/bin/env bash
# End-to-end benchmark: `harborline-sync run` against `rsync -a --delete` and `cp -a`, side by
# side in one run, on trees from bench/make_tree:
#   (a) first copy of a 100,000-file tree, each tool into its own fresh destination;
#   (b) a no-op re-run of it (peak memory of Harborline's run is measured here too);
#   (c) a re-run after 1% of the files changed (the same source for every tool, changed once per
#       repetition, then each tool re-run);
#   (d) a verified first copy of 2 GB in 20 files: `harborline-sync run --verify` against
#       `cp -a` followed by `sha256sum` of both sides.
# Optional cases, each asked for by a flag:
#   --million   (e) a million entries (1,000,000 small files in 20,000 folders; making the tree
#               takes about a minute and 2 GB, and each copy as much again): a first copy and
#               no-op re-runs against rsync, with every run's peak memory;
#   --share     (f) a network share: sshfs mounting a folder of this machine over ssh to
#               localhost, from an sshd of its own (private port, throwaway keys, stopped
#               afterwards): a first copy of 20,000 small files and no-op re-runs, against rsync
#               writing to the same mount. Needs the Debian packages openssh-server and sshfs, and
#               /dev/fuse; skipped with a message otherwise;
#   --idle-app  (g) the desktop application idle with its tray icon up and no window open (Xvfb,
#               trayer and a private session bus; a configured backup folder and three sources):
#               its resident memory and CPU use. Needs xvfb, trayer, xdotool and dbus.
# --no-basic leaves out (a) to (d).
# cp has no incremental mode matching (b) and (c); there it runs as `cp -a -u` (copies what is
# newer, deletes nothing), shown for reference only.
#
# Usage: bench/sync_bench.sh [--work DIR] [--files N] [--folders N] [--runs N] [--big-runs N]
#                            [--no-build] [--no-basic] [--million] [--share] [--idle-app]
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
basic=1
million=0
share=0
idleApp=0
while [ $# -gt 0 ]; do
    case $1 in
        --work) work=$2; shift 2 ;;
        --files) files=$2; shift 2 ;;
        --folders) folders=$2; shift 2 ;;
        --runs) runs=$2; shift 2 ;;
        --big-runs) bigRuns=$2; shift 2 ;;
        --no-build) build=0; shift ;;
        --no-basic) basic=0; shift ;;
        --million) million=1; shift ;;
        --share) share=1; shift ;;
        --idle-app) idleApp=1; shift ;;
        *) echo "usage: $0 [--work DIR] [--files N] [--folders N] [--runs N] [--big-runs N] [--no-build]" \
                "[--no-basic] [--million] [--share] [--idle-app]" >&2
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

hb=$work/dest-harborline
rs=$work/dest-rsync
cpd=$work/dest-cp
timesFile=$work/times

# Prints one ratio with its bar and whether it is met.
check() {  # label, value, bar
    local verdict=ok
    awk -v v="$2" -v b="$3" 'BEGIN { exit !(v <= b) }' || verdict="OVER the bar"
    printf '  %-52s %7s  (bar %s: %s)\n' "$1" "$2" "$3" "$verdict"
}
# Bytes per entry of a peak resident set in KB.
bytesPerEntry() { awk -v k="$1" -v n="$2" 'BEGIN { printf "%.0f", k * 1024 / n }'; }
# The largest of the numbers in a file.
largest() { sort -g "$1" | tail -1; }

# (a) to (d): the 100,000-file tree and the 2 GB one.
basicCases() {
    makeTreeOnce "$tree" "$treeDescription"
    makeTreeOnce "$big" "$bigDescription"
    entries=$(find "$tree" -mindepth 1 | wc -l)
    echo "tree: $tree ($treeDescription): $entries entries, $(du -sb "$tree" | cut -f1) bytes"
    echo "big:  $big ($bigDescription): $(du -sb "$big" | cut -f1) bytes"
    # Warm the caches: every entry's metadata and every file's content once.
    tar -cf - -C "$work" tree big >/dev/null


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

}

basicRatios() {
    check "(a) first copy / rsync" "$(ratio "${result[a.harborline]}" "${result[a.rsync]}")" 1.0
    printf '  %-52s %7s\n' "(a) first copy / cp -a" "$(ratio "${result[a.harborline]}" "${result[a.cp]}")"
    check "(b) no-op re-run / rsync" "$(ratio "${result[b.harborline]}" "${result[b.rsync]}")" 0.15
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
}

# (e) A million entries: 1,000,000 small files in 20,000 folders. Each tool makes one first copy
# into a fresh destination, then re-runs it; every run's peak memory is kept beside its time.
millionTree=$work/million
millionDescription="--files 1000000 --folders 20000 --depth 6 --min-size 0 --max-size 4096 --seed 7"
millionCase() {
    echo
    echo "(e) a million entries: first copy (1 run each), then no-op re-runs ($runs runs)"
    makeTreeOnce "$millionTree" "$millionDescription"
    millionEntries=$(find "$millionTree" -mindepth 1 | wc -l)
    echo "  tree: $millionTree ($millionDescription): $millionEntries entries"
    tar -cf - -C "$work" million >/dev/null
    rm -rf "$hb" "$rs"
    mkdir -p "$hb" "$rs"
    for tool in harborline rsync; do
        : >"$work/times.e1.$tool"; : >"$work/rss.e1.$tool"
        : >"$work/times.e2.$tool"; : >"$work/rss.e2.$tool"
    done
    timesFile=$work/times.e1.harborline; harborlineRun "$millionTree" "$hb"
    echo "$lastRss" >>"$work/rss.e1.harborline"
    timesFile=$work/times.e1.rsync; rsyncRun "$millionTree" "$rs"
    echo "$lastRss" >>"$work/rss.e1.rsync"
    for ((i = 0; i < runs; i++)); do
        timesFile=$work/times.e2.harborline; harborlineRun "$millionTree" "$hb"
        echo "$lastRss" >>"$work/rss.e2.harborline"
        timesFile=$work/times.e2.rsync; rsyncRun "$millionTree" "$rs"
        echo "$lastRss" >>"$work/rss.e2.rsync"
    done
    echo "  first copy:"
    for tool in harborline rsync; do
        timesFile=$work/times.e1.$tool; report e1 "$tool"
        echo "               peak $(largest "$work/rss.e1.$tool") KB"
    done
    echo "  no-op re-run:"
    for tool in harborline rsync; do
        timesFile=$work/times.e2.$tool; report e2 "$tool"
        echo "               peak $(largest "$work/rss.e2.$tool") KB (largest of the runs)"
    done
    differences=$(rsync -a -c --delete --dry-run --itemize-changes "$millionTree/" \
        "$hb/million/" | grep -v '^\.d' | wc -l || true)
    echo "  check: entries that differ between the source and Harborline's copy: $differences"
    rm -rf "$hb" "$rs"
}

millionRatios() {
    check "(e) no-op re-run, a million entries / rsync" \
        "$(ratio "${result[e2.harborline]}" "${result[e2.rsync]}")" 0.15
    if [ -n "$timeTool" ]; then
        local kb
        for which in e1 e2; do
            kb=$(largest "$work/rss.$which.harborline")
            local name="first copy"
            [ $which = e2 ] && name="no-op re-run"
            check "(e) peak bytes per entry, $name" "$(bytesPerEntry "$kb" "$millionEntries")" 250
            printf '  %-52s %7s\n' "    rsync's, $name" \
                "$(bytesPerEntry "$(largest "$work/rss.$which.rsync")" "$millionEntries")"
        done
    fi
}

# (f) A network share: sshfs mounting $work/share-export over ssh to this machine, served by an
# sshd of its own on a private port with throwaway keys; both stop when the benchmark ends.
shareExport=$work/share-export
shareMount=$work/share-mount
sshdPid=""
shareMounted=0
stopShare() {
    if [ $shareMounted = 1 ]; then
        fusermount3 -u "$shareMount" 2>/dev/null || fusermount -u "$shareMount" 2>/dev/null ||
            umount "$shareMount" 2>/dev/null || true
        shareMounted=0
    fi
    if [ -n "$sshdPid" ]; then
        kill "$sshdPid" 2>/dev/null || true
        wait "$sshdPid" 2>/dev/null || true
        sshdPid=""
    fi
}
# Starts sshd and mounts the share; prints why and fails when it cannot.
startShare() {
    local missing=() tool
    for tool in /usr/sbin/sshd ssh ssh-keygen sshfs; do
        command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "  SKIPPED: ${missing[*]} missing (Debian packages openssh-server, openssh-client, sshfs)"
        return 1
    fi
    if [ ! -c /dev/fuse ]; then
        echo "  SKIPPED: /dev/fuse is missing, so nothing can be mounted with sshfs"
        return 1
    fi
    local keys=$work/share-keys port
    rm -rf "$keys"
    mkdir -p "$keys" "$shareExport" "$shareMount"
    chmod 700 "$keys"
    ssh-keygen -q -t ed25519 -N '' -f "$keys/host" >/dev/null
    ssh-keygen -q -t ed25519 -N '' -f "$keys/client" >/dev/null
    cp "$keys/client.pub" "$keys/authorized"
    # A port nobody listens on, from the private range.
    for port in $(seq 42022 42122); do
        ss -ltnH "sport = :$port" 2>/dev/null | grep -q . || break
    done
    cat >"$keys/sshd_config" <<EOF
Port $port
ListenAddress 127.0.0.1
HostKey $keys/host
PidFile $keys/sshd.pid
AuthorizedKeysFile $keys/authorized
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
PermitRootLogin prohibit-password
Subsystem sftp internal-sftp
EOF
    # sshd run by root wants its privilege-separation folder.
    [ "$(id -u)" != 0 ] || mkdir -p /run/sshd
    /usr/sbin/sshd -D -e -f "$keys/sshd_config" 2>"$keys/sshd.log" &
    sshdPid=$!
    local sshOptions=(-p "$port" -i "$keys/client" -o BatchMode=yes -o StrictHostKeyChecking=no
        -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR)
    local user
    user=$(id -un)
    for _ in $(seq 50); do
        ssh "${sshOptions[@]}" "$user@127.0.0.1" true 2>/dev/null && break
        sleep 0.2
    done
    if ! ssh "${sshOptions[@]}" "$user@127.0.0.1" true 2>"$keys/ssh.log"; then
        echo "  SKIPPED: the private sshd did not answer on port $port: $(head -1 "$keys/sshd.log" "$keys/ssh.log" | tr '\n' ' ')"
        stopShare
        return 1
    fi
    if ! sshfs "$user@127.0.0.1:$shareExport" "$shareMount" -p "$port" -o "IdentityFile=$keys/client" \
        -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null \
        -o LogLevel=ERROR 2>"$keys/sshfs.log"; then
        echo "  SKIPPED: sshfs could not mount the share: $(head -1 "$keys/sshfs.log")"
        stopShare
        return 1
    fi
    shareMounted=1
    echo "  share: $user@127.0.0.1:$shareExport (sshd on port $port) mounted at $shareMount" \
        "($(findmnt -n -o FSTYPE -T "$shareMount"))"
}

smallTree=$work/small
smallDescription="--files 20000 --folders 1000 --depth 4 --min-size 0 --max-size 4096 --seed 13"
shareRan=0
shareCase() {
    echo
    echo "(f) network share: first copy of 20,000 small files onto an sshfs mount of this machine" \
        "(1 run each), then no-op re-runs ($runs runs)"
    startShare || return 0
    # Every call on the share is a round trip through sshfs, which needs processor time of its
    # own: on a busy machine both tools slow down, unevenly. The load is shown beside the figures.
    echo "  load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
    makeTreeOnce "$smallTree" "$smallDescription"
    tar -cf - -C "$work" small >/dev/null
    rm -rf "${shareExport:?}"/*
    mkdir -p "$shareMount/harborline" "$shareMount/rsync"
    for tool in harborline rsync; do : >"$work/times.f1.$tool"; : >"$work/times.f2.$tool"; done
    timesFile=$work/times.f1.harborline; harborlineRun "$smallTree" "$shareMount/harborline"
    timesFile=$work/times.f1.rsync; rsyncRun "$smallTree" "$shareMount/rsync"
    for ((i = 0; i < runs; i++)); do
        timesFile=$work/times.f2.harborline; harborlineRun "$smallTree" "$shareMount/harborline"
        timesFile=$work/times.f2.rsync; rsyncRun "$smallTree" "$shareMount/rsync"
    done
    echo "  load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
    echo "  first copy:"
    for tool in harborline rsync; do timesFile=$work/times.f1.$tool; report f1 "$tool"; done
    echo "  no-op re-run:"
    for tool in harborline rsync; do timesFile=$work/times.f2.$tool; report f2 "$tool"; done
    # Compared on the exported folder itself: the same files, without the round trips.
    differences=$(rsync -a -c --delete --dry-run --itemize-changes "$smallTree/" \
        "$shareExport/harborline/small/" | grep -v '^\.d' | wc -l || true)
    echo "  check: entries that differ between the source and Harborline's copy: $differences"
    stopShare
    rm -rf "${shareExport:?}"/*
    shareRan=1
}

shareRatios() {
    [ $shareRan = 1 ] || { echo "  (f) network share: not measured (see above)"; return; }
    check "(f) first copy onto the share / rsync" "$(ratio "${result[f1.harborline]}" "${result[f1.rsync]}")" 0.5
    check "(f) no-op re-run on the share / rsync" "$(ratio "${result[f2.harborline]}" "${result[f2.rsync]}")" 0.3
}

# (g) The desktop application idle: started in an X session of its own (Xvfb, trayer, a private
# session bus and a home of its own) with a backup folder and three sources configured; once its
# first runs are over and it has settled, its resident memory and the CPU it uses over a minute
# (clock ticks of the whole process from /proc, before and after). The backup folder is on a
# drive of its own where the benchmark may mount one (root, a loop device, mkfs.ext4), so that
# the drive is connected as the application knows drives; elsewhere it is a plain folder.
idleWindow=60
idleRss=""
idleCpu=""
idleCase() {
    echo
    echo "(g) the desktop application, idle: tray icon up, no window open"
    local app=$bin/ui/harborline settingsTool=$bin/bench/idle_settings tool missing=()
    for tool in Xvfb trayer xdotool dbus-daemon; do
        command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "  SKIPPED: ${missing[*]} missing (Debian packages xvfb, trayer, xdotool, dbus)"
        return 0
    fi
    if [ ! -x "$app" ] || [ ! -x "$settingsTool" ]; then
        echo "  SKIPPED: the application or bench/idle_settings is not built under $bin"
        return 0
    fi
    local idle=$work/idle
    umount "$idle/drive" 2>/dev/null || true
    rm -rf "$idle"
    mkdir -p "$idle/home/.config/Harborline" "$idle/run" "$idle/drive"
    chmod 700 "$idle/run"
    local backup=$idle/drive/backup driveMounted=0
    if [ "$(id -u)" = 0 ] && [ -e /dev/loop-control ] && command -v mkfs.ext4 >/dev/null 2>&1; then
        truncate -s 64M "$idle/drive.img"
        if mkfs.ext4 -q -L HarborDrive "$idle/drive.img" 2>/dev/null &&
            mount -o loop "$idle/drive.img" "$idle/drive" 2>/dev/null; then
            driveMounted=1
        fi
    fi
    mkdir -p "$backup"
    if [ $driveMounted = 1 ]; then
        echo "  backup folder on a loop-mounted ext4 drive: $backup"
    else
        echo "  backup folder in a plain folder (no drive could be mounted): $backup"
    fi
    for i in 1 2 3; do
        "$makeTree" "$idle/source-$i" --files 300 --folders 20 --depth 3 --seed "$i" >/dev/null
    done
    if ! "$settingsTool" "$idle/home/.config/Harborline" "$backup" \
        "$idle/source-1" "$idle/source-2" "$idle/source-3"; then
        echo "  (the backup folder's volume has no identity here: the application sees no drive)"
    fi
    (
        export HOME=$idle/home XDG_CONFIG_HOME=$idle/home/.config
        export XDG_DATA_HOME=$idle/home/.local/share XDG_RUNTIME_DIR=$idle/run
        unset WAYLAND_DISPLAY
        local pids=()
        stopIdle() {
            for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
            [ $driveMounted = 0 ] || umount "$idle/drive" 2>/dev/null || true
        }
        trap stopIdle EXIT
        Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$idle/display" 2>"$idle/xvfb.log" &
        pids+=($!)
        for _ in $(seq 100); do [ -s "$idle/display" ] && break; sleep 0.1; done
        export DISPLAY=":$(cat "$idle/display")"
        dbus-daemon --session --fork --nopidfile --address="unix:path=$idle/run/bus" \
            --print-pid=3 3>"$idle/bus.pid" >/dev/null
        pids+=("$(cat "$idle/bus.pid")")
        export DBUS_SESSION_BUS_ADDRESS="unix:path=$idle/run/bus"
        trayer --edge top --align right --widthtype request --height 32 --SetDockType true \
            --transparent false >/dev/null 2>&1 &
        pids+=($!)
        "$app" >"$idle/harborline.log" 2>&1 &
        local appPid=$!
        pids+=("$appPid")
        local icon=""
        for _ in $(seq 150); do
            icon=$(xdotool search --onlyvisible --classname '^harborline$' 2>/dev/null | head -1)
            [ -n "$icon" ] && break
            sleep 0.1
        done
        [ -n "$icon" ] || { echo "  the tray icon did not appear; the application said:"; sed 's/^/    /' "$idle/harborline.log"; exit 1; }
        # Its first runs of the three pairs (at most a minute), then half a minute to settle:
        # threads that served the runs leave when they have been idle that long.
        local copied=0
        for _ in $(seq 60); do
            copied=$(find "$backup" -type f -name '*.dat' | wc -l)
            [ "$copied" -ge 900 ] && break
            sleep 1
        done
        sleep 35
        local ticks before after
        ticks=$(getconf CLK_TCK)
        before=$(awk '{ print $14 + $15 }' "/proc/$appPid/stat")
        sleep $idleWindow
        after=$(awk '{ print $14 + $15 }' "/proc/$appPid/stat")
        local rss
        rss=$(awk '/^VmRSS/ { print $2 }' "/proc/$appPid/status")
        copied=$(find "$backup" -type f -name '*.dat' | wc -l)
        echo "  resident: $rss KB; CPU over $idleWindow s: $((after - before)) ticks of 1/$ticks s" \
            "($(awk -v t=$((after - before)) -v hz="$ticks" -v w=$idleWindow 'BEGIN { printf "%.2f", 100 * t / hz / w }') %);" \
            "files in the backup folder: $copied of 900"
        echo "$rss $((after - before)) $ticks" >"$idle/result"
    ) || { echo "  the idle application could not be measured"; return 0; }
    read -r idleRss idleTicks idleHz <"$idle/result"
    idleCpu=$(awk -v t="$idleTicks" -v hz="$idleHz" -v w=$idleWindow 'BEGIN { printf "%.1f", 100 * t / hz / w }')
}

idleRatios() {
    [ -n "$idleRss" ] || { echo "  (g) idle application: not measured (see above)"; return; }
    check "(g) idle application, resident MB" "$(awk -v k="$idleRss" 'BEGIN { printf "%.1f", k / 1024 }')" 50
    check "(g) idle application, CPU %" "$idleCpu" 0
}
trap stopShare EXIT

if [ $basic = 1 ]; then
    basicCases
fi
[ $million = 1 ] && millionCase
[ $share = 1 ] && shareCase
[ $idleApp = 1 ] && idleCase
echo
echo "== ratios (Harborline / peer; medians)"
if [ $basic = 1 ]; then
    basicRatios
fi
[ $million = 1 ] && millionRatios
[ $share = 1 ] && shareRatios
[ $idleApp = 1 ] && idleRatios
exit 0
