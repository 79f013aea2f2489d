# Shared by the X session tests (sourced, not run): a private X server (Xvfb) and session bus for
# a test script, and the helpers that find harborline's tray icon and panel on the screen.
#
# A script calls `run_in_x_session "$0" ARGS...` first; that sets up the session and runs the
# script again inside it with "--in-session" before ARGS, and exits with its status. Exits 77
# (skipped) when a tool of the X session is missing.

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

# The panel, not the tray icon's own window: a visible harborline window of some size.
visible_panel() {
    xdotool search --onlyvisible --classname '^harborline$' 2>/dev/null |
        while read -r window; do
            read -r _ _ w h < <(geometry "$window")
            if [ "$w" -ge 200 ] && [ "$h" -ge 200 ]; then
                echo "$window"
                return 0
            fi
        done
}
has_panel() { [ -n "$(visible_panel)" ]; }
no_panel() { ! has_panel; }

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

# Starts the tray host (trayer) in the background and waits for it; its process id goes into
# the variable named $1.
start_tray() {
    trayer --edge top --align right --widthtype request --height 32 --SetDockType true \
        --transparent false >/dev/null 2>&1 &
    printf -v "$1" '%s' "$!"
    wait_for 100 xdotool search --onlyvisible --classname '^panel$' ||
        fail "the tray (trayer) did not appear"
}

run_in_x_session() {
    local script=$1
    shift
    local missing=()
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

    # -noreset: the server stays as it is when its last client goes (a test stops harborline and
    # the tray and starts them again), instead of refusing connections while it starts over.
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" \
        2>"$work/xvfb.log" &
    xvfb_pid=$!
    wait_for 100 test -s "$work/display" || fail "the X server did not start"
    export DISPLAY=":$(cat "$work/display")"
    local status=0
    dbus-run-session -- "$BASH" "$script" --in-session "$@" || status=$?
    exit "$status"
}
