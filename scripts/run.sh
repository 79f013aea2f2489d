#!/usr/bin/env bash
# Installs what is missing, builds an optimised Harborline and starts the desktop application. In
# a shell without a graphical session it says so and shows the command-line tool instead.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset release >/dev/null
# The two programs only: the tests and benchmarks are built by scripts/test.sh.
cmake --build --preset release --target harborline harborline-sync

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    sync=build/release/cli/harborline-sync
    echo "Harborline is a desktop application that lives in the tray of a graphical session" \
        "(neither DISPLAY nor WAYLAND_DISPLAY is set here), so use harborline-sync instead:"
    echo
    media="/media/\$USER/Backup/Harborline"
    printf '  # %s\n  %s\n' \
        "What a sync of Documents into the backup folder would do:" \
        "$sync preview ~/Documents $media" \
        "Do it (the copy lands in $media/Documents):" \
        "$sync run ~/Documents $media" \
        "Drop archived files older than 30 days:" \
        "$sync prune $media --days 30" \
        "Every option:" \
        "$sync --help"
    exit 0
fi

exec build/release/ui/harborline "$@"
