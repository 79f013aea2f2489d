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

readonly DRIVE_NAME=HarborDrive
readonly DOCUMENTS="$HOME/Documents" PICTURES="$HOME/Pictures"

# A file of `size` bytes that no other file shares.
make_file() {
    mkdir -p "$(dirname "$1")"
    head -c "$2" /dev/urandom >"$1" || fail "cannot write $1"
}

# The two folders to back up: five files, 12,000 bytes together.
make_file "$DOCUMENTS/report.txt" 4000
make_file "$DOCUMENTS/notes/todo.txt" 1000
make_file "$DOCUMENTS/notes/ideas.md" 1000
make_file "$PICTURES/harbor.jpg" 3000
make_file "$PICTURES/2024/boats.jpg" 3000

# The backup folder on the drive, while it is mounted.
backup() { printf '%s/Backups' "$E2E_MOUNT"; }

# Fails unless every file of the source folder is in the pair's folder on the drive, unchanged.
check_pair_copied() {
    local source=$1 pair=$2 file
    while IFS= read -r -d '' file; do
        same_file "$source/$file" "$(backup)/$pair/$file" "the copy on the drive"
    done < <(cd "$source" && find . -type f -printf '%P\0')
}

# ---------------------------------------------------------------------------------------------
step 01-first-start "harborline starts with nothing set up"
start_harborline
open_panel
wait_status "Not set up yet"
[ "$(count_widgets '.name == "driveName"')" -eq 0 ] || fail "a drive name shows with no drive"
[ "$(history_count)" -eq 0 ] || fail "a fresh start has a history"
step_done

# ---------------------------------------------------------------------------------------------
step 02-choose-backup-folder "choose the backup folder on the drive in the settings window"
mount_drive "$E2E_WORK/media/$DRIVE_NAME"
mkdir -p "$E2E_MOUNT/Backups"
open_panel
click_widget '.name == "settingsButton"'
wait_widget '.window == "Harborline_Settings" and .name == "chooseBackupFolder"' >/dev/null ||
    fail "the settings window did not open"
[ "$(widget_text '.name == "chooseBackupFolder"')" = "Choose…" ] || fail "the button is not Choose…"
[ "$(widget_text '.name == "backupFolderPath"')" = "Not chosen" ] || fail "a folder shows as chosen"
click_widget '.name == "chooseBackupFolder"'
wait_widget '.window == "folderChooser" and .name == "fileNameEdit"' >/dev/null ||
    fail "the folder dialog did not open"
type_into '.window == "folderChooser" and .name == "fileNameEdit"' "$E2E_MOUNT/Backups"
screenshot "$E2E_STEP-dialog"
click_widget '.window == "folderChooser" and .class == "QPushButton" and .text == "Use as Backup Folder"'
wait_for 10 "the folder dialog to close" window_gone folderChooser
[ "$(widget_text '.name == "backupFolderPath"')" = "$E2E_MOUNT/Backups" ] ||
    fail "the settings window does not show the chosen folder"
[ "$(widget_text '.name == "chooseBackupFolder"')" = "Change…" ] || fail "the button is not Change…"
# With no folder pair yet, the sync that choosing asks for finds everything up to date.
body=$(wait_notification 0 "Backup complete" 30) || fail "no completion notification"
[ "$body" = "Everything is up to date." ] || fail "the completion says \"$body\""
wait_status "Not set up yet"
step_done

# ---------------------------------------------------------------------------------------------
step 03-add-source-folders "add two source folders in the settings window; the first sync copies them"
notified=$(notification_count)
click_widget '.window == "Harborline_Settings" and .class == "tab" and .text == "Folders"'
click_widget '.name == "addPairs"'
wait_widget '.window == "folderChooser" and .name == "fileNameEdit"' >/dev/null ||
    fail "the folder dialog did not open"
# The dialog opens in the home folder: pick both folders with Ctrl held.
ctrl_click_widget '.window == "folderChooser" and .class == "item" and .name == "treeView" and
    (.text | startswith("Documents\t"))'
ctrl_click_widget '.window == "folderChooser" and .class == "item" and .name == "treeView" and
    (.text | startswith("Pictures\t"))'
screenshot "$E2E_STEP-dialog"
click_widget '.window == "folderChooser" and .class == "QPushButton" and .text == "Back Up"'
wait_for 10 "the folder dialog to close" window_gone folderChooser
body=$(wait_notification "$notified" "Backup complete" 60) || fail "no completion notification"
[ "$body" = "5 files copied (12 KB), 0 archived." ] || fail "the completion says \"$body\""
check_pair_copied "$DOCUMENTS" Documents
check_pair_copied "$PICTURES" Pictures
[ "$(history_count)" -eq 2 ] || fail "the history holds $(history_count) entries, not 2"
[ "$(history_query '[.[].pairName] | sort | join(",")')" = "Documents,Pictures" ] ||
    fail "the history names other pairs"
[ "$(history_query '[.[].report.outcome] | unique | join(",")')" = completed ] ||
    fail "the first sync did not complete"
[ "$(widgets | jq -r 'select(.name == "pairFolderName") | .text' | sort | paste -sd,)" = \
    "Documents,Pictures" ] || fail "the folders table does not list the two pairs"
wait_status "Up to date"
step_done

# ---------------------------------------------------------------------------------------------
step 04-history-window "the history window lists the two entries of the first sync"
open_panel
click_widget '.name == "historyButton"'
wait_widget '.window == "history" and .name == "historyRow"' >/dev/null ||
    fail "the history window shows no rows"
[ "$(count_widgets '.window == "history" and .name == "historyRow"')" -eq 2 ] ||
    fail "the history window does not list exactly two entries"
[ "$(widgets | jq -r 'select(.window == "history" and .name == "pairName") | .text' | sort |
    paste -sd,)" = "Documents,Pictures" ] || fail "the history rows name other pairs"
step_done

# ---------------------------------------------------------------------------------------------
step 99-quit "Quit Harborline ends the program"
open_panel
click_widget '.name == "quitButton"'
wait_harborline_ended 10
step_done

log "every step passed; screenshots in $E2E_SHOTS"
