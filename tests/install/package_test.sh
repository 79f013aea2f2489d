#!/usr/bin/env bash
# The Debian package as a user meets it: CPack makes harborline_*.deb from the build, lintian finds
# no error in it, `apt-get install ./harborline_*.deb` installs it with the libraries it declares,
# the installed harborline-sync runs and both programs find every library, and removing the package
# leaves none of its files, folders or packages behind.
#
# Usage: package_test.sh CPACK BUILD_FOLDER
# Exits 77 (skipped) without root, without the packaging tools, or where a package named harborline
# is installed already (it belongs to the user: the test never replaces or removes it).
set -euo pipefail
cpack=$1
build=$2

skip() {
    echo "SKIPPED: $*"
    exit 77
}
fail() {
    echo "FAILED: $*" >&2
    exit 1
}

[ "$(id -u)" -eq 0 ] || skip "installing a package needs root"
for tool in apt-get dpkg-deb dpkg-shlibdeps lintian flock; do
    command -v "$tool" >/dev/null 2>&1 ||
        skip "the package test needs $tool (scripts/install-deps.sh installs it)"
done

work=$(mktemp -d)
cleanup() {
    # A failure half-way must not leave the package on the machine.
    if dpkg-query -W -f='${Status}' harborline 2>/dev/null | grep -q 'ok installed' &&
        [ -e "$work/installed-by-test" ]; then
        apt-get purge -y -qq -o DPkg::Lock::Timeout=300 harborline >/dev/null 2>&1 || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

"$cpack" -G DEB -B "$work/out" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; fail "cpack did not make the package"; }
packages=("$work"/out/harborline_*.deb)
[ ${#packages[@]} -eq 1 ] && [ -f "${packages[0]}" ] || fail "cpack made no harborline_*.deb"
deb=${packages[0]}
echo "package: $(basename "$deb")"

# Its contents: both programs, the entry, the icon, the metadata and the files Debian asks for.
dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's|^\./|/|' >"$work/contents"
for path in /usr/bin/harborline /usr/bin/harborline-sync \
    /usr/share/applications/org.harborline.Harborline.desktop \
    /usr/share/icons/hicolor/scalable/apps/harborline.svg \
    /usr/share/metainfo/org.harborline.Harborline.metainfo.xml \
    /usr/share/doc/harborline/copyright /usr/share/doc/harborline/changelog.gz; do
    grep -qx "$path" "$work/contents" || fail "the package does not hold $path"
done
# Its library dependencies were worked out from the programs.
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libqt6widgets6 libqt6dbus6 libicu; do
    [[ $depends == *"$library"* ]] || fail "Depends does not name $library: $depends"
done

lintian --fail-on error --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 ||
    { cat "$work/lintian.log" >&2; fail "lintian reports errors"; }
echo "lintian:"
sed 's/^/  /' "$work/lintian.log"

# One package test at a time on this machine: parallel runs would install and remove each
# other's package.
exec 9>/var/lock/harborline-package-test.lock
flock -w 600 9 || fail "another package test holds the lock"
if dpkg-query -W -f='${Status}' harborline 2>/dev/null | grep -q 'ok installed'; then
    skip "a package named harborline is installed already"
fi

dpkg-query -W -f='${Package}\n' | sort >"$work/packages-before"
(cd "$(dirname "$deb")" &&
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o DPkg::Lock::Timeout=300 \
        ./harborline_*.deb) >"$work/apt.log" 2>&1 ||
    { cat "$work/apt.log" >&2; fail "apt-get install ./harborline_*.deb failed"; }
touch "$work/installed-by-test"

/usr/bin/harborline-sync --help >"$work/help.txt" 2>&1 ||
    { cat "$work/help.txt" >&2; fail "the installed harborline-sync --help failed"; }
grep -q 'preview' "$work/help.txt" || fail "harborline-sync --help does not list its commands"
for program in /usr/bin/harborline /usr/bin/harborline-sync; do
    if ldd "$program" | grep -q 'not found'; then
        ldd "$program" >&2
        fail "$program misses a library the package does not declare"
    fi
done

DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq -o DPkg::Lock::Timeout=300 harborline \
    >"$work/purge.log" 2>&1 || { cat "$work/purge.log" >&2; fail "apt-get purge harborline failed"; }
rm -f "$work/installed-by-test"

# Nothing of it is left: no file, no folder of its own, no package it brought in.
left=()
while read -r path; do
    case "$path" in
    /usr/ | /usr/bin/ | /usr/share/ | /usr/share/applications/ | /usr/share/doc/ | \
        /usr/share/icons/ | /usr/share/icons/hicolor/ | /usr/share/icons/hicolor/scalable/ | \
        /usr/share/icons/hicolor/scalable/apps/ | /usr/share/metainfo/) ;;  # shared folders
    *) [ -e "$path" ] && left+=("$path") ;;
    esac
done <"$work/contents"
[ ${#left[@]} -eq 0 ] || fail "removing the package left ${left[*]}"
dpkg-query -W -f='${Package}\n' | sort >"$work/packages-after"
if ! diff "$work/packages-before" "$work/packages-after" >"$work/packages.diff"; then
    cat "$work/packages.diff" >&2
    fail "the installed packages differ from before"
fi
! dpkg-query -W -f='${Status}' harborline 2>/dev/null | grep -q 'ok installed' ||
    fail "dpkg still lists harborline"
echo "PASSED: built, checked by lintian, installed with apt-get, ran and removed without a trace"
