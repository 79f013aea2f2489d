#!/usr/bin/env bash
# How long a run takes to end once it is asked to stop in the middle of copying one large file to
# a slow drive: the time from SIGTERM (what Ctrl+C, Quit, Pause and an eject amount to) to the
# end of `harborline-sync run`. The drive is an ext4 image loop-mounted with `-o sync`, so that
# every write reaches the image before it returns, as on a slow USB stick. The signal is sent once
# the temporary copy holds a quarter of the file. Each program given is measured in turn on the
# same drive and file (for instance the build before a change and the one after it), and so is
# `cp` stopped the same way, as the peer.
#
# Usage (as root, for the loop mount):
#   bench/stop_latency.sh [--size MB] [--runs N] [--work DIR] HARBORLINE_SYNC...
set -euo pipefail

size=600
runs=3
work=${TMPDIR:-/tmp}/harborline-stoplatency
programs=()
while [ $# -gt 0 ]; do
    case $1 in
        --size) size=$2; shift 2 ;;
        --runs) runs=$2; shift 2 ;;
        --work) work=$2; shift 2 ;;
        -*) echo "usage: $0 [--size MB] [--runs N] [--work DIR] HARBORLINE_SYNC..." >&2; exit 2 ;;
        *) programs+=("$1"); shift ;;
    esac
done
if [ ${#programs[@]} -eq 0 ]; then
    echo "usage: $0 [--size MB] [--runs N] [--work DIR] HARBORLINE_SYNC..." >&2
    exit 2
fi

rm -rf "$work"
mkdir -p "$work/source" "$work/drive"
cleanup() {
    umount "$work/drive" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
truncate -s $((size + 200))M "$work/drive.img"
mkfs.ext4 -q -F "$work/drive.img"
mount -o loop,sync "$work/drive.img" "$work/drive"
head -c "${size}M" /dev/urandom > "$work/source/film.bin"
quarter=$((size * 1024 * 1024 / 4))

now() { date +%s.%N; }

# The size of the first file below the drive whose name matches $1, or 0.
partSize() {
    local found
    found=$(find "$work/drive" -name "$1" -type f -printf '%s\n' 2>/dev/null | head -n 1)
    echo "${found:-0}"
}

# Starts "$@" in the background, waits for the file matching $1 (shifted off) to hold a quarter
# of the source, sends SIGTERM and prints the seconds until the command ended and its exit status.
stopOnce() {
    local pattern=$1
    shift
    rm -rf "${work:?}/drive/"* "$work/drive/".[!.]* 2>/dev/null || true
    mkdir -p "$work/drive/Backups"
    sync
    "$@" > /dev/null 2>&1 &
    local pid=$!
    while [ "$(partSize "$pattern")" -lt "$quarter" ]; do
        if ! kill -0 "$pid" 2>/dev/null; then
            echo "the copy ended before a quarter of it was seen; use a larger --size" >&2
            exit 1
        fi
        sleep 0.01
    done
    local start end status=0
    start=$(now)
    kill -TERM "$pid"
    wait "$pid" || status=$?
    end=$(now)
    awk -v start="$start" -v end="$end" -v status="$status" \
        'BEGIN { printf "%.2f s (exit %d)", end - start, status }'
}

echo "Stopping a ${size} MB copy to an ext4 drive mounted with -o sync, after a quarter of it"
for program in "${programs[@]}"; do
    printf '%-60s' "$program:"
    for _ in $(seq "$runs"); do
        printf '  %s' "$(stopOnce '.harborline-tmp-*' "$program" run "$work/source" "$work/drive/Backups")"
    done
    echo
done
printf '%-60s' "cp (peer):"
for _ in $(seq "$runs"); do
    printf '  %s' "$(stopOnce 'film.bin' cp "$work/source/film.bin" "$work/drive/Backups/film.bin")"
done
echo
