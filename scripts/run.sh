#!/usr/bin/env bash
# Installs what is missing, builds an optimised Harborline and starts the desktop application. In
# a shell without a graphical session it says so and shows the command-line tool instead.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    sync=build/release/cli/harborline-sync
    echo "Harborline is a desktop application that lives in the tray of a graphical session" \
        "(neither DISPLAY nor WAYLAND_DISPLAY is set here), so use harborline-sync instead:"
    echo
    echo "  $sync preview ~/Documents /media/\$USER/Backup/Harborline   # what a sync would do"
    echo "  $sync run ~/Documents /media/\$USER/Backup/Harborline       # sync Documents into .../Documents"
    echo "  $sync prune /media/\$USER/Backup/Harborline --days 30       # drop archives older than 30 days"
    echo "  $sync --help                                                 # every option"
    exit 0
fi

exec build/release/ui/harborline "$@"
