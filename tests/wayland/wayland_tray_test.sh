#!/usr/bin/env bash
# harborline in a Wayland session with a tray: weston's headless compositor (pixman, no GPU), a
# private session bus, and a stand-in StatusNotifierItem host (harborline-sni-host) such as KDE
# Plasma's panel or GNOME's AppIndicator extension provide. harborline runs natively on Wayland,
# shows its icon through the host; activating the icon as a panel does opens the panel as a window
# the compositor places (Wayland has no popups at a global position and no parentless popups), a
# second activation closes it; Settings and History open from the panel, the folder chooser from
# Settings. Every step is
# checked on weston's screen through weston-screenshooter, and its picture is left in the
# screenshot folder (wayland-*.png).
#
# Usage: wayland_tray_test.sh --harborline PROGRAM --host PROGRAM --tool PROGRAM
#                             --plugins FOLDER --screenshots FOLDER
# Exits 77 (skipped) when weston, Qt's Wayland plugin or a tool is missing.
set -euo pipefail

if [ "${1:-}" = "--in-session" ]; then
    shift
    in_session=1
else
    in_session=0
fi
arguments=("$@")
while [ $# -gt 0 ]; do
    case "$1" in
    --harborline) harborline=$2 ;;
    --host) host=$2 ;;
    --tool) tool=$2 ;;
    --plugins) plugins=$2 ;;
    --screenshots) shots=$2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
    esac
    shift 2
done

if [ "$in_session" -eq 0 ]; then
    missing=()
    for program in weston weston-screenshooter dbus-run-session compare identify; do
        command -v "$program" >/dev/null 2>&1 || missing+=("$program")
    done
    if ! dpkg-query -W -f='${Status}' qt6-wayland 2>/dev/null | grep -q 'ok installed'; then
        missing+=(qt6-wayland)
    fi
    if [ ${#missing[@]} -gt 0 ]; then
        echo "SKIPPED: the Wayland test needs ${missing[*]} (scripts/install-deps.sh installs" \
            "weston, dbus, imagemagick and qt6-wayland)"
        exit 77
    fi
    # A private session bus: only the stand-in host and harborline are on it.
    exec dbus-run-session -- bash "$0" --in-session "${arguments[@]}"
fi

work=$(mktemp -d)
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAILED: $*" >&2
    if [ -n "${harborline_pid:-}" ] && ! kill -0 "$harborline_pid" 2>/dev/null; then
        wait "$harborline_pid" || echo "harborline ended with status $?" >&2
    fi
    shot failed 2>/dev/null || true
    if [ -S "$work/probe" ]; then
        echo "Widgets on the screen:" >&2
        "$tool" widgets "$work/probe" 2>/dev/null | jq -c '{class, name, window, popup, text}' \
            2>/dev/null | head -40 >&2 || true
    fi
    for log in weston host harborline; do
        if [ -s "$work/$log.log" ]; then
            echo "$log said:" >&2
            tail -20 "$work/$log.log" | sed 's/^/  /' >&2
        fi
    done
    exit 1
}

wait_for() {
    local tenths=$1
    shift
    for _ in $(seq "$tenths"); do
        if "$@" >/dev/null 2>&1; then return 0; fi
        sleep 0.1
    done
    return 1
}

# A session of our own: no X server to fall back to, runtime and home folders that are the test's.
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM XDG_CURRENT_DESKTOP XDG_SESSION_TYPE
export XDG_RUNTIME_DIR="$work/runtime" HOME="$work/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share"
mkdir -m 0700 "$XDG_RUNTIME_DIR"
mkdir -p "$HOME" "$shots"
rm -f "$shots"/wayland-*.png

weston --backend=headless-backend.so --use-pixman --width=1024 --height=768 \
    --socket=wayland-harborline --idle-time=0 --debug >"$work/weston.log" 2>&1 &
pids+=($!)
wait_for 100 test -S "$XDG_RUNTIME_DIR/wayland-harborline" || fail "weston did not start"
export WAYLAND_DISPLAY=wayland-harborline

# Takes weston's screen into wayland-NAME.png.
shot() {
    local name=$1 folder="$work/shot"
    rm -rf "$folder" && mkdir -p "$folder"
    (cd "$folder" && weston-screenshooter) >"$work/screenshooter.log" 2>&1 ||
        { cat "$work/screenshooter.log" >&2; return 1; }
    mv "$folder"/*.png "$shots/wayland-$name.png"
}

# The pixels that differ between two screenshots.
changed_pixels() {
    # compare ends with 1 when the pictures differ, which is what is asked here.
    { compare -metric AE "$shots/wayland-$1.png" "$shots/wayland-$2.png" null: 2>&1 || true; } |
        cut -d' ' -f1
}

# The tray host, talked to through a pair of pipes.
mkfifo "$work/host.in"
"$host" <"$work/host.in" >"$work/host.log" 2>&1 &
pids+=($!)
exec 7>"$work/host.in"
wait_for 50 grep -qx ready "$work/host.log" || fail "the tray host did not start"
host_says() { grep -q "$1" "$work/host.log"; }
activations() { grep -c '^activated' "$work/host.log" || true; }
more_activations_than() { [ "$(activations)" -gt "$1" ]; }
# Activates the icon as a click in a bottom-right tray does.
activate() {
    local before
    before=$(activations)
    echo "activate 1000 760" >&7
    wait_for 50 more_activations_than "$before" || fail "the tray icon did not answer Activate"
}

widgets() { "$tool" widgets "$work/probe"; }
# Succeeds when a window whose object name matches $1 is on screen (as harborline sees it).
window_shown() {
    widgets | jq -c --arg name "$1" 'select(.window | test($name; "i"))' | grep -q .
}
window_hidden() { ! window_shown "$1"; }
click() {
    local answer
    answer=$("$tool" click "$work/probe" "$1")
    [ "$answer" = "clicked" ] || fail "could not press $1: $answer"
}

# weston's headless backend has no seat (no keyboard, no pointer); Qt 6.4's Wayland text input
# dereferences the missing seat once a text field is drawn with a cursor. A desktop always has a
# seat; here the compose input method stands in for Wayland's text input.
QT_IM_MODULE=compose QT_QPA_PLATFORM=wayland QT_PLUGIN_PATH="$plugins" \
    QT_QPA_GENERIC_PLUGINS="harborlineprobe:$work/probe" \
    "$harborline" >"$work/harborline.log" 2>&1 &
harborline_pid=$!
pids+=($harborline_pid)
wait_for 100 host_says '^registered ' || fail "harborline's icon never registered with the tray"
wait_for 50 host_says '^icon ' || fail "the tray host could not read the icon"
read -r _ size _ < <(grep '^icon ' "$work/host.log" | tail -1)
[ "${size%x*}" -ge 16 ] || fail "the tray icon has no picture ($size)"
wait_for 100 test -S "$work/probe" || fail "harborline did not start"
grep -q 'qt.qpa.plugin\|xcb' "$work/harborline.log" && fail "harborline did not run on Wayland"
sleep 1
window_shown harborlinePanel && fail "the panel is open before the icon was activated"
shot 1-tray

# The panel opens from the icon, as a window of its own, and is drawn.
activate
wait_for 50 window_shown harborlinePanel || fail "activating the icon did not open the panel"
popup=$(widgets | jq -r 'select(.window == "harborlinePanel") | .popup' | head -1)
[ "$popup" = "false" ] || fail "the panel is a parentless popup, which Wayland does not place"
sleep 1
shot 2-panel
changed=$(changed_pixels 1-tray 2-panel)
[ "$changed" -gt 20000 ] || fail "the panel is not on weston's screen ($changed pixels changed)"

# A second activation closes it.
activate
wait_for 50 window_hidden harborlinePanel || fail "activating the icon again did not close the panel"

# Every window opens from the panel and is drawn.
previous=1-tray
step=3
# (Preview Changes… needs a connected drive; its window is made like these two.)
for window in settings:Settings history:History; do
    button=${window%%:*}Button
    pattern=${window#*:}
    activate
    wait_for 50 window_shown harborlinePanel || fail "the panel did not open again"
    click "$button"
    wait_for 50 window_shown "$pattern" || fail "$button did not open the $pattern window"
    sleep 1
    shot "$step-${window%%:*}"
    changed=$(changed_pixels "$previous" "$step-${window%%:*}")
    [ "$changed" -gt 20000 ] || fail "the $pattern window is not on screen ($changed pixels)"
    previous="$step-${window%%:*}"
    step=$((step + 1))
done

# The folder chooser is a modal dialog over the Settings window.
click chooseBackupFolder
dialog_shown() { widgets | jq -c 'select(.class == "QFileDialog")' | grep -q .; }
wait_for 50 dialog_shown || fail "Choose… did not open the folder chooser"
sleep 1
shot "$step-folder-chooser"
changed=$(changed_pixels "$previous" "$step-folder-chooser")
[ "$changed" -gt 20000 ] || fail "the folder chooser is not on screen ($changed pixels)"

grep -i 'wayland.*\(error\|failed\)\|popup' "$work/harborline.log" &&
    fail "Qt's Wayland plugin complained"
echo "PASSED: tray icon, panel and windows on Wayland (screenshots in $shots/wayland-*.png)"
