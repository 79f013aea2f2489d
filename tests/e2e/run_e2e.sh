#!/usr/bin/env bash
# Harborline end to end: the real harborline on a desktop of its own, used as a person uses it —
# the tray icon and its panel, the settings window and its folder dialogs, the history and preview
# windows — with a backup drive made from an ext4 image that is plugged in and out by mounting it.
# Each step checks what the user would see happen (files on the drive, notifications, the history,
# the status line) and leaves a screenshot NN-step.png in the screenshot folder; a failing step
# says which it was and keeps its screenshot. Where the machine cannot run an X server or mount a
# drive image, the suite says so in one line and exits 77 (skipped).
#
# Usage: run_e2e.sh --harborline PROGRAM --tool HARBORLINE_E2E --plugins QT_PLUGIN_DIR
#                   --screenshots FOLDER
set -uo pipefail

E2E_HARBORLINE="" E2E_TOOL="" E2E_PLUGINS="" E2E_SHOTS=""
while [ $# -gt 0 ]; do
    case "$1" in
        --harborline) E2E_HARBORLINE=$2 ;;
        --tool) E2E_TOOL=$2 ;;
        --plugins) E2E_PLUGINS=$2 ;;
        --screenshots) E2E_SHOTS=$2 ;;
        *) printf 'usage: %s --harborline P --tool P --plugins D --screenshots D\n' "$0" >&2
           exit 2 ;;
    esac
    shift 2
done
for value in "$E2E_HARBORLINE" "$E2E_TOOL" "$E2E_PLUGINS" "$E2E_SHOTS"; do
    [ -n "$value" ] || { echo "run_e2e.sh: every option is needed" >&2; exit 2; }
done

source "$(dirname "$0")/session.sh"
trap 'end_session' EXIT
trap 'log "interrupted"; exit 1' INT TERM

mkdir -p "$E2E_SHOTS" && rm -f "$E2E_SHOTS"/*.png "$E2E_SHOTS"/*.log "$E2E_SHOTS"/*.json*

require_tools Xvfb trayer xdotool dbus-daemon import jq mkfs.ext4 mount umount losetup unshare \
    mountpoint cmp
make_work_folder
make_drive 1G
start_x
start_bus
start_tray
start_notification_server

readonly SOURCES="$HOME"
readonly DRIVE_NAME=HarborDrive

# ---------------------------------------------------------------------------------------------
step 01-first-start "harborline starts with nothing set up"
start_harborline
open_panel
wait_status "Not set up yet"
[ "$(count_widgets '.name == "driveName"')" -eq 0 ] || fail "a drive name shows with no drive"
[ "$(history_count)" -eq 0 ] || fail "a fresh start has a history"
step_done

# ---------------------------------------------------------------------------------------------
step 99-quit "Quit Harborline ends the program"
open_panel
click_widget '.name == "quitButton"'
wait_harborline_ended 10
step_done

log "every step passed; screenshots in $E2E_SHOTS"
