#!/usr/bin/env bash
# The desktop application on a real X server: harborline, started in a session with a tray (Xvfb,
# trayer and a private session bus), shows its icon in the tray; a click on the icon opens the
# panel; a second launch ends at once and brings the panel of the first forward. Pictures of the
# screen are left in the screenshot folder for people to look at.
#
# Usage: tray_panel_test.sh HARBORLINE SCREENSHOT_FOLDER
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

start_tray tray_pid
pids+=("$tray_pid")

"$harborline" >"$XDG_RUNTIME_DIR/harborline.log" 2>&1 &
harborline_pid=$!
pids+=("$harborline_pid")

wait_for 150 has_icon || fail "harborline's icon did not appear in the tray"
icon=$(find_icon)
read -r icon_x icon_y icon_w icon_h < <(geometry "$icon")
echo "tray icon at ${icon_x},${icon_y}, ${icon_w}x${icon_h}"
sleep 0.5
import -window root "$screenshots/x11-tray.png"
region_has_content "$screenshots/x11-tray.png" "$icon_w" "$icon_h" "$icon_x" "$icon_y" ||
    fail "the tray icon is blank"

# A click on the icon opens the panel.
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
wait_for 50 no_panel || fail "Escape did not close the panel"
second_status=0
timeout 20 "$harborline" >/dev/null 2>&1 || second_status=$?
[ "$second_status" -eq 0 ] || fail "the second launch did not end by itself (status $second_status)"
wait_for 100 has_panel || fail "the second launch did not bring the panel forward"
kill -0 "$harborline_pid" || fail "the first instance ended"
import -window root "$screenshots/x11-second-launch.png"
echo "PASSED: tray icon, panel on click, single instance"
