#!/usr/bin/env bash
# Harborline end to end: the real harborline on a desktop of its own, used as a person uses it —
# the tray icon and its panel, the settings window and its folder dialogs, the history, preview
# and restore windows — with a backup drive made from an ext4 image that is plugged in and out by mounting it.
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
# The large folder whose sync the drive is pulled out of: enough that the sync takes a while.
# Many files rather than large ones: a drive mounted `sync` makes each file's own writes wait,
# and copies of large files written side by side are done in a moment.
readonly BIG_FILES=4000 BIG_FILE_SIZE=25000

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

# The status line shows the sync of `pair` with at least `done` items done.
# The status counts items ("Syncing Documents: 30 of 400"), or bytes once there are enough of
# them ("Syncing Documents: 8.1 of 100 MB, about 40 s left"); `$2` is read as items of 400.
status_shows_progress() {
    local line
    line=$(status_line)
    if [[ "$line" =~ ^"Syncing $1: "([0-9]+)" of "[0-9]+$ ]]; then
        [ "${BASH_REMATCH[1]}" -ge "$2" ]
    elif [[ "$line" =~ ^"Syncing $1: "([0-9.]+)" of "([0-9.]+)" " ]]; then
        awk -v done="${BASH_REMATCH[1]}" -v total="${BASH_REMATCH[2]}" -v items="$2" \
            'BEGIN { exit !(done * 400 >= total * items) }'
    else
        return 1
    fi
}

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
# With no folder pair yet, the sync that choosing asks for backs up nothing, and says nothing
# of a completion: the panel asks for the folders instead.
wait_status "Not set up yet"
sleep 3
! has_notification_after 0 "Backup complete" ||
    fail "a sync with nothing to back up was announced as complete"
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
step 05-drive-unplugged "unplug the drive: the status says it is not connected"
unmount_drive
wait_status "Backup drive not connected"
[ "$(find_widget '.name == "syncNowButton"' | jq -r '.enabled')" = false ] ||
    fail "Sync Now is offered without the drive"
[ "$(widget_text '.name == "driveName"')" = "$DRIVE_NAME" ] || fail "the panel does not name the drive"
step_done

# ---------------------------------------------------------------------------------------------
step 06-drive-plugged-in-elsewhere "change files while the drive is away, then plug it in at another mount point"
make_file "$DOCUMENTS/report.txt" 4000
make_file "$PICTURES/new-photo.jpg" 2000
sleep 3  # past the watcher's latency: with the drive away, no sync may start
[ "$(history_count)" -eq 2 ] || fail "a sync ran while the drive was away"
notified=$(notification_count)
mount_drive "$E2E_WORK/mnt/usb-disk-2"
body=$(wait_notification "$notified" "Backup drive connected" 20) || fail "no connected notification"
[ "$body" = "Syncing to $DRIVE_NAME…" ] || fail "the connected notification says \"$body\""
body=$(wait_notification "$notified" "Backup complete" 60) || fail "no completion notification"
[ "$body" = "2 files copied (6 KB), 0 archived." ] || fail "the completion says \"$body\""
check_pair_copied "$DOCUMENTS" Documents
check_pair_copied "$PICTURES" Pictures
[ "$(history_count)" -eq 4 ] || fail "the history holds $(history_count) entries, not 4"
wait_status "Up to date"
step_done

# ---------------------------------------------------------------------------------------------
step 07-edited-on-drive "a copy edited on the drive is archived before the source's new version replaces it"
printf 'a line added on the drive\n' >>"$(backup)/Documents/notes/todo.txt"
cp "$(backup)/Documents/notes/todo.txt" "$E2E_WORK/edited-on-drive"
entries=$(history_count)
notified=$(notification_count)
make_file "$DOCUMENTS/notes/todo.txt" 1500
wait_for 30 "the sync after the source changed" history_has_at_least $((entries + 2))
shopt -s nullglob
archived=("$(backup)"/.Harborline-Archive/*/Documents/notes/todo.txt)
shopt -u nullglob
[ ${#archived[@]} -eq 1 ] || fail "the archive holds ${#archived[@]} copies of notes/todo.txt"
[[ "${archived[0]}" =~ /\.Harborline-Archive/[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{6}/Documents/ ]] ||
    fail "the archived copy is at ${archived[0]}"
same_file "$E2E_WORK/edited-on-drive" "${archived[0]}" "the archived copy"
same_file "$DOCUMENTS/notes/todo.txt" "$(backup)/Documents/notes/todo.txt" "the new copy"
[ "$(history_query '.[0:2][] | select(.pairName == "Documents") | .report.archived')" = 1 ] ||
    fail "the history does not count the archived copy"
has_notification_after "$notified" "Backup complete" &&
    fail "a sync started by a source change announced its completion"
step_done

# ---------------------------------------------------------------------------------------------
step 08-quiet-period "a change in a source leads to one sync, about 7 seconds later"
entries=$(history_count)
changed_at=$(date +%s.%N)
make_file "$PICTURES/harbor.jpg" 3000
wait_for 30 "the sync after the change" history_has_at_least $((entries + 2))
started=$(history_query "[.[0:2][].report.started] | min + $E2E_REFERENCE_DATE")
delay=$(awk -v a="$started" -v b="$changed_at" 'BEGIN { printf "%.1f", a - b }')
log "the sync started $delay s after the change"
awk -v d="$delay" 'BEGIN { exit !(d >= 6.0 && d <= 9.5) }' ||
    fail "the sync started $delay s after the change, not about 7 s (2 s latency, 5 s quiet period)"
same_file "$PICTURES/harbor.jpg" "$(backup)/Pictures/harbor.jpg" "the changed file"
# One sync only: nothing more follows within twice the quiet period.
sleep_until=$(awk -v c="$changed_at" 'BEGIN { printf "%d", c + 17 }')
while [ "$(date +%s)" -lt "$sleep_until" ]; do sleep 0.5; done
[ "$(history_count)" -eq $((entries + 2)) ] ||
    fail "the change led to $(( ($(history_count) - entries) / 2 )) syncs, not one"
step_done

# ---------------------------------------------------------------------------------------------
step 09-unplugged-during-sync "pull the drive out during a large sync; the next connection completes it"
unmount_drive
wait_status "Backup drive not connected"
mkdir -p "$DOCUMENTS/large"
head -c $((BIG_FILES * BIG_FILE_SIZE)) /dev/urandom |
    split -b "$BIG_FILE_SIZE" -a 4 -d --additional-suffix=.bin - "$DOCUMENTS/large/part-" ||
    fail "cannot write the large folder"
sleep 3  # past the watcher's latency, so that only the drive's arrival starts a sync
entries=$(history_count)
notified=$(notification_count)
# A slow drive, like a USB stick: every write goes through to the device before it returns.
mount_drive "$E2E_WORK/media/$DRIVE_NAME" sync
wait_notification "$notified" "Backup drive connected" 20 >/dev/null || fail "no connected notification"
open_panel
wait_for 60 "the sync to be well into the large folder" status_shows_progress Documents 25
screenshot "$E2E_STEP-syncing"
yank_drive
wait_status "Backup drive not connected"
screenshot "$E2E_STEP-pulled"
sleep 1  # a completion would come right after the run ends
has_notification_after "$notified" "Backup complete" &&
    fail "a sync cut short by the unplugged drive announced its completion"
[ "$(history_count)" -eq $((entries + 1)) ] ||
    fail "the cut-short run left $(( $(history_count) - entries )) history entries, not 1"
outcome=$(history_query '.[0].report.outcome')
log "the cut-short run is recorded as $outcome"
[ "$outcome" = interrupted ] || [ "$outcome" = cancelled ] ||
    fail "the cut-short run is recorded as $outcome"
# On the drive, each large file is either absent or complete: nothing partial under its own name.
with_drive_peek 'cd "$PEEK/Backups/Documents/large" 2>/dev/null &&
    find . -maxdepth 1 -type f ! -name ".harborline-tmp-*" -exec sha256sum {} +' \
    >"$E2E_WORK/large-on-drive" || fail "cannot look at the drive"
arrived=$(wc -l <"$E2E_WORK/large-on-drive")
log "$arrived of $BIG_FILES large files had arrived when the drive was pulled"
[ "$arrived" -gt 0 ] && [ "$arrived" -lt "$BIG_FILES" ] ||
    fail "$arrived of $BIG_FILES files arrived: the drive was not pulled during the sync"
(cd "$DOCUMENTS/large" && sha256sum -c --quiet "$E2E_WORK/large-on-drive") ||
    fail "a file on the drive differs from its source: a partial copy under a final name"
notified=$(notification_count)
mount_drive "$E2E_WORK/media/$DRIVE_NAME"
body=$(wait_notification "$notified" "Backup complete" 120) || fail "no completion notification"
remaining=$((BIG_FILES - arrived))
expected_files="$remaining files"
[ $remaining -eq 1 ] && expected_files="1 file"
[[ "$body" =~ ^"$expected_files copied ("[0-9.]+" "(KB|MB)"), 0 archived."$ ]] ||
    fail "the completion says \"$body\", not that the $remaining missing files were copied"
check_pair_copied "$DOCUMENTS" Documents
step_done

# ---------------------------------------------------------------------------------------------
step 10-pause "pause: a change waits; the preview window lists what the next sync will do"
open_panel
click_widget '.name == "pauseButton" and .text == "Pause Syncing"'
wait_status "Paused"
screenshot "$E2E_STEP-panel"
[ "$(widget_text '.name == "pauseButton"')" = "Resume Syncing" ] || fail "the button does not offer to resume"
[ "$(find_widget '.name == "syncNowButton"' | jq -r '.enabled')" = false ] ||
    fail "Sync Now is offered while paused"
entries=$(history_count)
make_file "$DOCUMENTS/while-paused.txt" 500
sleep 8.5  # past the watcher's latency and the quiet period
[ "$(history_count)" -eq "$entries" ] || fail "a sync ran while paused"
[ ! -e "$(backup)/Documents/while-paused.txt" ] || fail "a file was copied while paused"
click_widget '.name == "previewButton"'
wait_widget '.window == "preview" and .class == "item" and .text == "while-paused.txt"' 30 \
    >/dev/null || fail "the preview does not list the new file"
[ "$(count_widgets '.window == "preview" and .class == "item" and .text == "1 to copy (500 bytes), 0 to archive"')" -eq 1 ] ||
    fail "the preview does not sum up one file to copy"
[ "$(count_widgets '.window == "preview" and .class == "item" and .text == "Up to date. Nothing to do."')" -eq 1 ] ||
    fail "the preview does not show Pictures as up to date"
step_done

# ---------------------------------------------------------------------------------------------
step 11-resume "resume: the waiting change is synced"
notified=$(notification_count)
open_panel
click_widget '.name == "pauseButton" and .text == "Resume Syncing"'
body=$(wait_notification "$notified" "Backup complete" 30) || fail "no completion notification"
[ "$body" = "1 file copied (500 bytes), 0 archived." ] || fail "the completion says \"$body\""
same_file "$DOCUMENTS/while-paused.txt" "$(backup)/Documents/while-paused.txt" "the copy"
wait_status "Up to date"
step_done

# ---------------------------------------------------------------------------------------------
step 12-restore-deleted-file "delete a file, sync, and get it back from the Restore window"
cp "$DOCUMENTS/notes/ideas.md" "$E2E_WORK/ideas-before-deletion"
entries=$(history_count)
rm "$DOCUMENTS/notes/ideas.md"
wait_for 30 "the sync after the deletion" history_has_at_least $((entries + 2))
shopt -s nullglob
archived=("$(backup)"/.Harborline-Archive/*/Documents/notes/ideas.md)
shopt -u nullglob
[ ${#archived[@]} -eq 1 ] || fail "the archive holds ${#archived[@]} copies of notes/ideas.md"
notified=$(notification_count)
open_panel
click_widget '.name == "restoreFilesButton"'
wait_widget '.window == "restore" and .name == "pairChoice" and .text == "Documents"' 20 \
    >/dev/null || fail "the Restore window does not show the Documents pair"
wait_widget '.window == "restore" and .class == "item" and .name == "itemTree" and
    (.text | startswith("notes\t"))' 30 >/dev/null || fail "the Restore window lists no notes folder"
type_into '.window == "restore" and .name == "searchField"' "ideas"
row='.window == "restore" and .class == "item" and .name == "itemTree" and
    (.text | startswith("notes/ideas.md\tDeleted, archived "))'
wait_widget "$row" >/dev/null || fail "the search does not find the deleted file, marked deleted"
click_widget "$row"
wait_widget '.window == "restore" and .class == "item" and .name == "versionList"' >/dev/null ||
    fail "the deleted file shows no versions"
[ "$(count_widgets '.window == "restore" and .class == "item" and .name == "versionList"')" -eq 1 ] ||
    fail "the deleted file does not show exactly its one archived version"
screenshot "$E2E_STEP-window"
click_widget '.window == "restore" and .name == "restoreButton"'
body=$(wait_notification "$notified" "Restore complete" 30) || fail "no restore notification"
log "the restore says: $body"
same_file "$E2E_WORK/ideas-before-deletion" "$DOCUMENTS/notes/ideas.md" "the restored file"
[ "$(history_query '.[0].restore.path')" = notes/ideas.md ] ||
    fail "the history does not record the restore first"
[ "$(history_query '.[0].restore.restoredAs')" = "$DOCUMENTS/notes/ideas.md" ] ||
    fail "the history does not say where the file went"
wait_widget '.window == "restore" and .name == "resultText" and (.text | contains("ideas.md"))' \
    >/dev/null || fail "the Restore window does not show the result"
step_done

# ---------------------------------------------------------------------------------------------
step 99-quit "Quit Harborline ends the program"
open_panel
click_widget '.name == "quitButton"'
wait_harborline_ended 10
step_done

log "every step passed; screenshots in $E2E_SHOTS"
