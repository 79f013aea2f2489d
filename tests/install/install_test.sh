#!/usr/bin/env bash
# Installs the build into a temporary root (DESTDIR) as a package would, then checks that both
# programs, the desktop entry, the icon and the AppStream metadata are where the desktop looks
# for them, and that the entry and the metadata pass their validators.
#
# Usage: install_test.sh CMAKE BUILD_FOLDER
# Exits 77 (skipped) when a validator is missing.
set -euo pipefail
cmake=$1
build=$2

missing=()
for tool in desktop-file-validate appstreamcli; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "SKIPPED: the installation test needs ${missing[*]}" \
        "(Debian packages desktop-file-utils, appstream)."
    exit 77
fi

fail() {
    echo "FAILED: $*" >&2
    exit 1
}

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
DESTDIR="$root" "$cmake" --install "$build" --prefix /usr >"$root.log" 2>&1 ||
    { cat "$root.log" >&2; rm -f "$root.log"; fail "cmake --install failed"; }
rm -f "$root.log"

usr="$root/usr"
desktop="$usr/share/applications/org.harborline.Harborline.desktop"
metainfo="$usr/share/metainfo/org.harborline.Harborline.metainfo.xml"
icon="$usr/share/icons/hicolor/scalable/apps/harborline.svg"
for program in harborline harborline-sync; do
    [ -x "$usr/bin/$program" ] || fail "bin/$program is not installed"
done
for file in "$desktop" "$metainfo" "$icon"; do
    [ -s "$file" ] || fail "${file#"$root"} is not installed"
done

desktop-file-validate "$desktop" || fail "the desktop entry does not validate"
appstreamcli validate --no-net --strict "$metainfo" || fail "the AppStream metadata does not validate"

# The entry starts the installed program and shows the installed icon.
grep -qx 'Exec=harborline' "$desktop" || fail "the entry does not start harborline"
grep -qx 'Icon=harborline' "$desktop" || fail "the entry does not name the icon harborline"
# GNOME lists Harborline among the applications whose notifications the user may set.
grep -qx 'X-GNOME-UsesNotifications=true' "$desktop" ||
    fail "the entry does not say that Harborline posts notifications"
grep -q '<svg' "$icon" || fail "the icon is not an SVG drawing"
grep -q '<launchable type="desktop-id">org.harborline.Harborline.desktop</launchable>' \
    "$metainfo" || fail "the metadata does not name the desktop entry"

"$usr/bin/harborline-sync" --help >/dev/null || fail "the installed harborline-sync does not run"
echo "PASSED: installed programs, desktop entry, icon and AppStream metadata"
