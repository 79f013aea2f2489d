#!/usr/bin/env bash
# A tray that appears after harborline, on a real X server (Xvfb, a private session bus, trayer
# started a few seconds late). Started at login (the autostart entry's --autostart), harborline
# shows no window while there is no tray and puts its icon into the tray once it comes. Started by
# the user without a tray, it opens its panel as a window, a second launch keeps it forward, and
# the tray that comes later takes the icon and the panel. Pictures of the screen are left in the
# screenshot folder.
#
# Usage: late_tray_test.sh HARBORLINE SCREENSHOT_FOLDER
# Exits 77 (skipped) when a tool of the X session is missing.
set -euo pipefail

# shellcheck source=x11_session.sh
source "$(dirname "$0")/x11_session.sh"
if [ "${1:-}" != "--in-session" ]; then
    mkdir -p "$2"
    run_in_x_session "$0" "$@"
fi
shift
harborline=$1
screenshots=$2

# --- inside the session: harborline first, the tray later --------------------------------------
pids=()
stop() {
    kill "$@" 2>/dev/null || true
    for pid in "$@"; do
        wait "$pid" 2>/dev/null || true
    done
}
trap 'stop "${pids[@]}"' EXIT

# Nothing of harborline's on the screen at all: neither a panel nor an icon window.
nothing_shown() { [ -z "$(xdotool search --onlyvisible --classname '^harborline$' 2>/dev/null)" ]; }

# 1. Started at login before the tray host: nothing pops up, then the icon goes into the tray.
"$harborline" --autostart >"$XDG_RUNTIME_DIR/harborline.log" 2>&1 &
login_pid=$!
pids+=("$login_pid")
sleep 3
kill -0 "$login_pid" || fail "harborline started at login ended by itself"
nothing_shown || fail "harborline started at login showed a window without a tray"
import -window root "$screenshots/x11-login-no-tray.png"

start_tray tray_pid
pids+=("$tray_pid")
wait_for 150 has_icon || fail "the icon did not go into the tray that came after harborline"
no_panel || fail "the panel opened by itself when the tray came"
# The icon may be embedded more than once while the tray settles: click the window that stays.
icon=$(find_icon)
for _ in $(seq 1 20); do
    sleep 0.5
    settled=$(find_icon)
    [ "$settled" = "$icon" ] && break
    icon=$settled
done
read -r icon_x icon_y icon_w icon_h < <(geometry "$icon")
sleep 0.5
import -window root "$screenshots/x11-late-tray.png"
region_has_content "$screenshots/x11-late-tray.png" "$icon_w" "$icon_h" "$icon_x" "$icon_y" ||
    fail "the tray icon is blank"
xdotool mousemove --sync $((icon_x + icon_w / 2)) $((icon_y + icon_h / 2)) click 1
wait_for 100 has_panel || fail "the panel did not open on a click on the late tray's icon"
xdotool key Escape
wait_for 50 no_panel || fail "Escape did not close the panel"
echo "login start: no window without a tray, icon in the tray that came ${icon_w}x${icon_h}"
stop "$login_pid" "$tray_pid"
pids=()

# 2. Started by the user without a tray: the panel as a window, brought forward by a second
#    launch, until the tray comes and takes the icon and the panel.
wait_for 50 nothing_shown || fail "the first harborline left a window behind"
"$harborline" >>"$XDG_RUNTIME_DIR/harborline.log" 2>&1 &
user_pid=$!
pids+=("$user_pid")
wait_for 150 has_panel || fail "without a tray, the panel did not open as a window"
has_icon && fail "an icon showed without a tray"
second_status=0
timeout 20 "$harborline" >/dev/null 2>&1 || second_status=$?
[ "$second_status" -eq 0 ] || fail "the second launch did not end by itself (status $second_status)"
wait_for 50 has_panel || fail "the second launch did not keep the panel forward"
import -window root "$screenshots/x11-no-tray-window.png"

start_tray tray_pid
pids+=("$tray_pid")
wait_for 150 has_icon || fail "the icon did not go into the tray that came later"
wait_for 50 no_panel || fail "the panel stayed a window once the tray was there"
kill -0 "$user_pid" || fail "harborline ended when the tray came"
echo "PASSED: no window at login without a tray, icon in a tray that comes later"
