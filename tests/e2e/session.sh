# The desktop session of the end-to-end suite, sourced by run_e2e.sh: an X server (Xvfb) with a
# tray (trayer), a private session bus with a notification server that records every notification,
# HOME and the XDG folders in a temporary folder, a drive made from an ext4 image mounted through a
# loop device, and the real harborline in that session. Helpers find widgets through the widget
# probe loaded into harborline, click and type with xdotool, read notifications, the history file
# and the drive, and take screenshots.
#
# Needs: E2E_HARBORLINE, E2E_TOOL, E2E_PLUGINS, E2E_SHOTS set by the caller. Every process started
# here is remembered by its id and ended by end_session.

E2E_WORK=""
E2E_PIDS=()
E2E_MOUNTS=()
E2E_APP_PID=""
E2E_STEP="00-harness"
E2E_DISPLAY=""
E2E_MAIN_PID=$BASHPID

# The screen, large enough for the panel and the windows side by side.
readonly E2E_SCREEN=1280x800x24
# Seconds since 1970 at 2001-01-01 00:00:00 UTC: the history file counts from there.
readonly E2E_REFERENCE_DATE=978307200

log() { printf 'e2e: [%3d s] %s\n' "$SECONDS" "$*" >&2; }

# Ends the suite as skipped: the environment cannot run it.
skip() {
    printf 'e2e: skipped: %s\n' "$*"
    end_session
    exit 77
}

# Ends the suite as failed at the current step, with a screenshot of the screen as it is. Inside
# a command substitution it only says why and ends that subshell; the caller then fails.
fail() {
    if [ "$BASHPID" != "$E2E_MAIN_PID" ]; then
        log "$*"
        exit 1
    fi
    local shot="$E2E_SHOTS/$E2E_STEP.png"
    log "step $E2E_STEP failed: $*"
    if [ -n "$E2E_DISPLAY" ] && import -display "$E2E_DISPLAY" -window root "$shot" 2>/dev/null; then
        log "its screenshot: $shot"
    fi
    if [ -n "$E2E_WORK" ]; then
        cp "$E2E_WORK/harborline.log" "$E2E_SHOTS/harborline.log" 2>/dev/null
        cp "$E2E_WORK/notifications.jsonl" "$E2E_SHOTS/notifications.jsonl" 2>/dev/null
        cp "$E2E_WORK/home/.local/share/Harborline/history.json" "$E2E_SHOTS/history.json" \
            2>/dev/null
        cp "$E2E_WORK/home/.config/Harborline/settings.v1" "$E2E_SHOTS/settings.json" 2>/dev/null
        widgets >"$E2E_SHOTS/widgets.jsonl" 2>/dev/null
        log "harborline's output, the notifications, the history, the settings and the widgets" \
            "on screen are beside it"
    fi
    end_session
    exit 1
}

# Starts step NN-name; its screenshot is taken by step_done.
step() {
    E2E_STEP="$1"
    log "step $E2E_STEP: $2"
}

step_done() {
    screenshot "$E2E_STEP"
    log "step $E2E_STEP passed"
}

screenshot() {
    sleep 0.3  # let the last repaint reach the screen
    import -display "$E2E_DISPLAY" -window root "$E2E_SHOTS/$1.png" ||
        fail "could not take the screenshot $1.png"
}

# Runs "$@" until it succeeds or `seconds` pass; fails the step with `what` then.
wait_for() {
    local seconds=$1 what=$2
    shift 2
    local deadline=$((SECONDS + seconds))
    until "$@"; do
        if [ $SECONDS -ge $deadline ]; then
            fail "waited ${seconds} s for: $what"
        fi
        sleep 0.2
    done
}

remember_pid() { E2E_PIDS+=("$1"); }

require_tools() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null 2>&1 ||
            skip "$tool is not installed (scripts/install-deps.sh installs it)"
    done
}

# The temporary folder for HOME, the XDG folders, the sources and the drive image.
make_work_folder() {
    E2E_WORK=$(mktemp -d "${TMPDIR:-/tmp}/harborline-e2e.XXXXXX") || skip "no temporary folder"
    mkdir -p "$E2E_WORK/home/.config" "$E2E_WORK/home/.local/share" "$E2E_WORK/home/.cache" \
        "$E2E_WORK/run" "$E2E_WORK/media"
    chmod 700 "$E2E_WORK/run"
    export HOME="$E2E_WORK/home"
    export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share"
    export XDG_CACHE_HOME="$HOME/.cache" XDG_RUNTIME_DIR="$E2E_WORK/run"
    export LANG=C.UTF-8 LC_ALL=C.UTF-8 TZ=UTC
    unset XDG_CURRENT_DESKTOP DESKTOP_SESSION SESSION_MANAGER
}

start_x() {
    local display_file="$E2E_WORK/display"
    Xvfb -displayfd 3 -screen 0 "$E2E_SCREEN" -nolisten tcp -noreset \
        3>"$display_file" >"$E2E_WORK/xvfb.log" 2>&1 &
    remember_pid $!
    local deadline=$((SECONDS + 15))
    until [ -s "$display_file" ]; do
        kill -0 "${E2E_PIDS[-1]}" 2>/dev/null || skip "no X server: Xvfb did not start"
        [ $SECONDS -lt $deadline ] || skip "no X server: Xvfb gave no display within 15 s"
        sleep 0.1
    done
    E2E_DISPLAY=":$(head -n1 "$display_file")"
    export DISPLAY="$E2E_DISPLAY"
    xdotool getdisplaygeometry >/dev/null 2>&1 || skip "no X server: cannot talk to $DISPLAY"
}

start_bus() {
    cat >"$E2E_WORK/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$E2E_WORK/run</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
    dbus-daemon --config-file="$E2E_WORK/bus.conf" --nofork --print-address=3 \
        3>"$E2E_WORK/bus.address" 2>"$E2E_WORK/bus.log" &
    remember_pid $!
    wait_for 10 "the session bus" test -s "$E2E_WORK/bus.address"
    DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$E2E_WORK/bus.address")
    export DBUS_SESSION_BUS_ADDRESS
}

start_tray() {
    trayer --edge top --align right --widthtype request --height 32 --SetDockType true \
        --transparent false --tint 0xd0d0d0 >"$E2E_WORK/trayer.log" 2>&1 &
    remember_pid $!
    wait_for 10 "the tray" tray_is_up
}

tray_is_up() { xdotool search --classname trayer >/dev/null 2>&1; }

start_notification_server() {
    : >"$E2E_WORK/notifications.jsonl"
    "$E2E_TOOL" notifications "$E2E_WORK/notifications.jsonl" >"$E2E_WORK/listener.out" \
        2>"$E2E_WORK/listener.log" &
    remember_pid $!
    wait_for 10 "the notification server" grep -qx ready "$E2E_WORK/listener.out"
}

start_harborline() {
    QT_QPA_PLATFORM=xcb QT_PLUGIN_PATH="$E2E_PLUGINS" \
        QT_QPA_GENERIC_PLUGINS="harborlineprobe:$E2E_WORK/probe.socket" \
        "$E2E_HARBORLINE" >>"$E2E_WORK/harborline.log" 2>&1 &
    E2E_APP_PID=$!
    wait_for 20 "harborline to show its tray icon" tray_icon_shown
}

# Waits for harborline to end by itself; fails when it does not within `seconds`.
wait_harborline_ended() {
    local seconds=$1 deadline=$((SECONDS + $1))
    while kill -0 "$E2E_APP_PID" 2>/dev/null; do
        [ $SECONDS -lt $deadline ] || fail "harborline still runs ${seconds} s after quitting"
        sleep 0.2
    done
    wait "$E2E_APP_PID"
    local status=$?
    E2E_APP_PID=""
    [ $status -eq 0 ] || fail "harborline ended with exit status $status"
}

end_session() {
    if [ -n "$E2E_APP_PID" ]; then
        kill "$E2E_APP_PID" 2>/dev/null
        wait "$E2E_APP_PID" 2>/dev/null
        E2E_APP_PID=""
    fi
    local i
    for ((i = ${#E2E_PIDS[@]} - 1; i >= 0; i--)); do
        kill "${E2E_PIDS[$i]}" 2>/dev/null
        wait "${E2E_PIDS[$i]}" 2>/dev/null
    done
    E2E_PIDS=()
    for i in "${E2E_MOUNTS[@]}"; do
        if mountpoint -q "$i" 2>/dev/null; then
            umount "$i" 2>/dev/null || umount -l "$i" 2>/dev/null
        fi
    done
    E2E_MOUNTS=()
    if [ -n "$E2E_WORK" ]; then
        detach_image_loops
        rm -rf "$E2E_WORK"
        E2E_WORK=""
    fi
}

# --- the drive -----------------------------------------------------------------------------------

E2E_IMAGE=""
E2E_MOUNT=""

# Makes the drive image (sparse, ext4, labelled) and checks that loop mounts work here.
make_drive() {
    E2E_IMAGE="$E2E_WORK/drive.img"
    truncate -s "$1" "$E2E_IMAGE" || skip "cannot make a drive image"
    mkfs.ext4 -q -F -m 0 -L HarborDrive "$E2E_IMAGE" >/dev/null 2>&1 ||
        skip "mkfs.ext4 cannot format a drive image"
    [ "$(id -u)" -eq 0 ] || skip "mounting the drive image needs root"
    local probe="$E2E_WORK/mount-check"
    mkdir -p "$probe"
    mount -o loop "$E2E_IMAGE" "$probe" 2>"$E2E_WORK/mount.log" ||
        skip "loop mounts are not possible here: $(head -n1 "$E2E_WORK/mount.log")"
    umount "$probe" || skip "cannot unmount the drive image again"
    rmdir "$probe"
    wait_for 10 "the loop device to be released" image_released
}

# Plugs the drive in: mounts the image at `folder`, with the mount options `options` if given.
mount_drive() {
    mkdir -p "$1"
    mount -o "loop${2:+,$2}" "$E2E_IMAGE" "$1" || fail "cannot mount the drive at $1"
    E2E_MOUNTS+=("$1")
    E2E_MOUNT="$1"
}

# Unplugs the drive the way a desktop ejects it: a plain unmount, retried while busy.
unmount_drive() {
    local tries=0
    until umount "$E2E_MOUNT" 2>"$E2E_WORK/umount.log"; do
        tries=$((tries + 1))
        if [ $tries -ge 25 ]; then
            fail "the drive stays busy: $(head -n1 "$E2E_WORK/umount.log")"
        fi
        sleep 0.2
    done
    E2E_MOUNT=""
    wait_for 10 "the loop device to be released" image_released
}

# Pulls the drive out under a running sync: detaches the mount at once, whatever still uses it,
# then waits until the file system is really gone (the last user let go of it).
yank_drive() {
    umount -l "$E2E_MOUNT" || fail "cannot detach the drive at $E2E_MOUNT"
    E2E_MOUNT=""
    wait_for 30 "the drive's file system to be released after the yank" image_released
}

image_released() { [ -z "$(losetup -j "$E2E_IMAGE" 2>/dev/null)" ]; }

detach_image_loops() {
    [ -n "$E2E_IMAGE" ] || return 0
    local device
    for device in $(losetup -j "$E2E_IMAGE" 2>/dev/null | cut -d: -f1); do
        losetup -d "$device" 2>/dev/null
    done
}

# Runs the shell commands `script` with the drive mounted read-only at $PEEK in a mount namespace
# of its own, so that harborline never sees the drive come and go.
with_drive_peek() {
    mkdir -p "$E2E_WORK/peek"
    PEEK="$E2E_WORK/peek" IMAGE="$E2E_IMAGE" unshare --mount --propagation private bash -c '
        mount -o loop,ro "$IMAGE" "$PEEK" || exit 99
        bash -c "$1"
        status=$?
        umount "$PEEK"
        exit $status' peek "$1"
    local status=$?
    wait_for 10 "the loop device of the look at the drive to be released" image_released
    return $status
}

# --- widgets -------------------------------------------------------------------------------------

widgets() { "$E2E_TOOL" widgets "$E2E_WORK/probe.socket" 2>/dev/null; }

# The first widget (JSON) that matches the jq condition, or nothing.
find_widget() { widgets | jq -c "select($1)" 2>/dev/null | head -n1; }

widget_shown() { [ -n "$(find_widget "$1")" ]; }

# Waits for the widget and prints it.
wait_widget() {
    local condition=$1 seconds=${2:-10}
    wait_for "$seconds" "a widget with $condition" widget_shown "$condition"
    find_widget "$condition"
}

widget_text() { find_widget "$1" | jq -r '.text'; }

count_widgets() { widgets | jq -c "select($1)" 2>/dev/null | wc -l; }

# Clicks the middle of the widget with the real pointer, raising its window first (this desktop
# has no window manager to do that).
click_widget() {
    local widget
    widget=$(wait_widget "$1" "${2:-10}") || fail "no widget to click"
    [ "$(jq -r '.enabled' <<<"$widget")" = true ] || fail "the widget $1 is disabled"
    if [ "$(jq -r '.window' <<<"$widget")" != harborlinePanel ] && panel_shown; then
        # The open panel holds the pointer and the keyboard: a click elsewhere would only close it.
        close_panel
        widget=$(wait_widget "$1") || fail "the widget went away"
    fi
    local wid x y
    wid=$(jq -r '.wid' <<<"$widget")
    x=$(jq -r '.x + (.w / 2 | floor)' <<<"$widget")
    y=$(jq -r '.y + (.h / 2 | floor)' <<<"$widget")
    if [ "$(jq -r '.window' <<<"$widget")" != harborlinePanel ]; then
        xdotool windowraise "$wid" 2>/dev/null
    fi
    xdotool mousemove --sync "$x" "$y" click 1
    sleep 0.2
}

# Clicks the widget with Ctrl held, as a person adds an item to the selection.
ctrl_click_widget() {
    xdotool keydown ctrl
    click_widget "$1"
    xdotool keyup ctrl
}

# Clicks into the widget and types text with the keyboard; then closes the list of completions
# that a folder dialog offers while typing, as it would swallow the next click.
type_into() {
    local widget
    widget=$(wait_widget "$1") || fail "nowhere to type"
    xdotool windowfocus "$(jq -r '.wid' <<<"$widget")" 2>/dev/null
    click_widget "$1"
    xdotool type --delay 15 -- "$2"
    sleep 0.5
    if completion_shown; then
        xdotool key Escape
        wait_for 5 "the completion list to close" completion_gone
    fi
}

completion_shown() { widget_shown '.popup and .window != "harborlinePanel"'; }
completion_gone() { ! completion_shown; }

tray_icon_shown() { widget_shown '.class == "QSystemTrayIconSys"'; }
panel_shown() { widget_shown '.name == "statusText"'; }

open_panel() {
    panel_shown && return 0
    click_widget '.class == "QSystemTrayIconSys"'
    wait_for 5 "the panel to open from the tray icon" panel_shown
}

close_panel() {
    panel_shown || return 0
    xdotool key Escape
    wait_for 5 "the panel to close" panel_hidden
}

panel_hidden() { ! panel_shown; }

# The panel's status line, read with the panel open.
status_line() { widget_text '.name == "statusText"'; }

status_is() {
    [ "$(status_line)" = "$1" ]
}

wait_status() {
    open_panel
    wait_for "${2:-10}" "the status line \"$1\" (it reads \"$(status_line)\")" status_is "$1"
}

window_shown() { widget_shown ".window == \"$1\""; }
window_gone() { ! window_shown "$1"; }

# --- notifications, history, files ---------------------------------------------------------------

notification_count() { wc -l <"$E2E_WORK/notifications.jsonl"; }

# The notifications posted after the first `skip` ones, as JSON lines.
notifications_after() { tail -n +"$(($1 + 1))" "$E2E_WORK/notifications.jsonl"; }

has_notification_after() {
    notifications_after "$1" | jq -r '.summary' | grep -qxF -- "$2"
}

# Waits for a notification with this title after the first `skip` ones; prints its body.
wait_notification() {
    local skip=$1 summary=$2 seconds=${3:-30}
    wait_for "$seconds" "the notification \"$summary\"" has_notification_after "$skip" "$summary"
    notifications_after "$skip" | jq -r --arg s "$summary" 'select(.summary == $s) | .body' |
        head -n1
}

history_file() { printf '%s' "$XDG_DATA_HOME/Harborline/history.json"; }

history_count() {
    if [ -f "$(history_file)" ]; then jq 'length' "$(history_file)"; else echo 0; fi
}

history_has_at_least() { [ "$(history_count)" -ge "$1" ]; }

# jq over the history file.
history_query() { jq -r "$1" "$(history_file)"; }

# Fails unless the two files have the same bytes.
same_file() { cmp -s "$1" "$2" || fail "$3: $1 and $2 differ"; }
