#!/usr/bin/env bash
# The desktop application on a real X server: harborline, started in a session with a tray (Xvfb,
# trayer and a private session bus), shows its icon in the tray; a click on the icon opens the
# panel; a second launch ends at once and brings the panel of the first forward. Pictures of the
# screen are left in the screenshot folder for people to look at.
#
# Usage: tray_panel_test.sh HARBORLINE SCREENSHOT_FOLDER
# Exits 77 (skipped) when a tool of the X session is missing.
set -euo pipefail

if [ "${1:-}" = "--in-session" ]; then
    shift
    in_session=1
else
    in_session=0
fi
harborline=$1
screenshots=$2

fail() {
    echo "FAILED: $*" >&2
    if [ -n "${DISPLAY:-}" ]; then
        echo "Windows on the screen:" >&2
        xdotool search --onlyvisible --name '' 2>/dev/null | while read -r window; do
            echo "  $window [$(xdotool getwindowname "$window" 2>/dev/null)] $(geometry "$window")" >&2
        done
    fi
    if [ -n "${XDG_RUNTIME_DIR:-}" ] && [ -s "$XDG_RUNTIME_DIR/harborline.log" ]; then
        echo "harborline said:" >&2
        sed 's/^/  /' "$XDG_RUNTIME_DIR/harborline.log" >&2
    fi
    exit 1
}

# Waits up to $1 tenths of a second for the command that follows to succeed.
wait_for() {
    local tenths=$1
    shift
    for _ in $(seq "$tenths"); do
        if "$@" >/dev/null 2>&1; then
            return 0
        fi
        sleep 0.1
    done
    return 1
}

# Prints "X Y WIDTH HEIGHT" of window $1.
geometry() {
    xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
        /Width:/ {w=$NF} /Height:/ {h=$NF} END {print x, y, w, h}'
}

# Succeeds when the region "W H X Y" of picture $1 is not of one colour.
region_has_content() {
    local picture=$1 w=$2 h=$3 x=$4 y=$5
    local deviation
    deviation=$(identify -format '%[fx:standard_deviation]' "${picture}[${w}x${h}+${x}+${y}]")
    awk -v d="$deviation" 'BEGIN { exit !(d > 0.02) }'
}

visible_panel() {
    xdotool search --onlyvisible --classname '^harborline$' 2>/dev/null |
        while read -r window; do
            read -r _ _ w h < <(geometry "$window")
            # The panel, not the tray icon's own window.
            if [ "$w" -ge 200 ] && [ "$h" -ge 200 ]; then
                echo "$window"
                return 0
            fi
        done
}

if [ "$in_session" -eq 0 ]; then
    missing=()
    for tool in Xvfb trayer xdotool xwininfo import identify dbus-run-session; do
        command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "SKIPPED: the X session test needs ${missing[*]} (Debian packages xvfb, trayer," \
            "xdotool, x11-utils, imagemagick, dbus)."
        exit 77
    fi

    work=$(mktemp -d)
    xvfb_pid=
    cleanup() {
        if [ -n "$xvfb_pid" ]; then
            kill "$xvfb_pid" 2>/dev/null || true
            wait "$xvfb_pid" 2>/dev/null || true
        fi
        rm -rf "$work"
    }
    trap cleanup EXIT

    # A home of its own: the user's settings, history and autostart entries are never touched.
    mkdir -p "$work/home" "$work/run"
    chmod 700 "$work/run"
    export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
    export XDG_DATA_HOME="$work/home/.local/share" XDG_RUNTIME_DIR="$work/run"
    unset WAYLAND_DISPLAY

    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
    xvfb_pid=$!
    wait_for 100 test -s "$work/display" || fail "the X server did not start"
    export DISPLAY=":$(cat "$work/display")"
    mkdir -p "$screenshots"
    status=0
    dbus-run-session -- "$BASH" "$0" --in-session "$harborline" "$screenshots" || status=$?
    exit "$status"
fi

# --- inside the session: a tray, then harborline -----------------------------------------------
pids=()
stop_all() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
}
trap stop_all EXIT

trayer --edge top --align right --widthtype request --height 32 --SetDockType true \
    --transparent false >/dev/null 2>&1 &
pids+=($!)
wait_for 100 xdotool search --onlyvisible --classname '^panel$' ||
    fail "the tray (trayer) did not appear"

"$harborline" >"$XDG_RUNTIME_DIR/harborline.log" 2>&1 &
harborline_pid=$!
pids+=("$harborline_pid")

# The tray icon: harborline's small window embedded in the tray.
find_icon() {
    xdotool search --onlyvisible --classname '^harborline$' 2>/dev/null | while read -r window; do
        read -r _ _ w h < <(geometry "$window")
        if [ "$w" -le 64 ] && [ "$h" -le 64 ]; then
            echo "$window"
            return 0
        fi
    done
}
has_icon() { [ -n "$(find_icon)" ]; }
wait_for 150 has_icon || fail "harborline's icon did not appear in the tray"
icon=$(find_icon)
read -r icon_x icon_y icon_w icon_h < <(geometry "$icon")
echo "tray icon at ${icon_x},${icon_y}, ${icon_w}x${icon_h}"
sleep 0.5
import -window root "$screenshots/x11-tray.png"
region_has_content "$screenshots/x11-tray.png" "$icon_w" "$icon_h" "$icon_x" "$icon_y" ||
    fail "the tray icon is blank"

# A click on the icon opens the panel.
has_panel() { [ -n "$(visible_panel)" ]; }
has_panel && fail "the panel was open before the click"
xdotool mousemove --sync $((icon_x + icon_w / 2)) $((icon_y + icon_h / 2)) click 1
wait_for 100 has_panel || fail "the panel did not open on a click on the icon"
panel=$(visible_panel)
read -r panel_x panel_y panel_w panel_h < <(geometry "$panel")
echo "panel at ${panel_x},${panel_y}, ${panel_w}x${panel_h}"
sleep 0.5
import -window root "$screenshots/x11-panel.png"
region_has_content "$screenshots/x11-panel.png" "$panel_w" "$panel_h" "$panel_x" "$panel_y" ||
    fail "the panel is blank"
# Beside the icon: below the top panel and overlapping it horizontally.
[ "$panel_y" -ge $((icon_y + icon_h)) ] || fail "the panel covers the tray"
[ "$panel_x" -le $((icon_x + icon_w)) ] && [ $((panel_x + panel_w)) -ge "$icon_x" ] ||
    fail "the panel is not beside the icon"

# Escape closes the panel; a second launch ends at once and brings it back.
xdotool key Escape
no_panel() { ! has_panel; }
wait_for 50 no_panel || fail "Escape did not close the panel"
second_status=0
timeout 20 "$harborline" >/dev/null 2>&1 || second_status=$?
[ "$second_status" -eq 0 ] || fail "the second launch did not end by itself (status $second_status)"
wait_for 100 has_panel || fail "the second launch did not bring the panel forward"
kill -0 "$harborline_pid" || fail "the first instance ended"
import -window root "$screenshots/x11-second-launch.png"
echo "PASSED: tray icon, panel on click, single instance"
