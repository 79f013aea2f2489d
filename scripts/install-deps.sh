#!/usr/bin/env bash
# Installs the Debian 12 packages Harborline needs to build, test and run, and only those that are
# missing: a second run installs nothing. Works as root or through sudo.
set -euo pipefail

packages=(
    # build
    cmake ninja-build g++ pkg-config
    # libraries
    libicu-dev libssl-dev libsimdjson-dev libcli11-dev libmount-dev libblkid-dev
    qt6-base-dev qt6-svg-dev
    # Wayland sessions: Qt's Wayland platform plugin (else XWayland, or nothing without one)
    qt6-wayland
    # tests and benchmarks
    libgtest-dev libgmock-dev libbenchmark-dev rsync
    # fuzzing (fuzz preset): clang 14, its runtime (libFuzzer, AddressSanitizer, UBSan) and
    # llvm-symbolizer for readable crash reports
    clang-14 libclang-rt-14-dev llvm-14
    # end-to-end tests: an X server, a tray host, a session bus, real drive images
    xvfb xauth trayer xdotool x11-utils dbus dbus-x11 imagemagick e2fsprogs dosfstools
    # and what the end-to-end suite reads its results and screenshots with
    jq fonts-dejavu-core
    # the monospaced font a fresh desktop has, which the settings tests draw patterns with
    fonts-noto-mono
    # the Wayland test: a headless compositor that takes screenshots
    weston
    # exFAT drive images where the kernel has no exFAT driver
    exfatprogs exfat-fuse
    # installation checks: the desktop entry and the AppStream metadata
    desktop-file-utils appstream
    # the Debian package: its library dependencies (dpkg-shlibdeps) and its checker
    dpkg-dev lintian
)
if [ "${HARBORLINE_EXTRA_PACKAGES:-}" != "" ]; then
    read -r -a extra <<<"$HARBORLINE_EXTRA_PACKAGES"
    packages+=("${extra[@]}")
fi

missing=()
for package in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    if [ "$status" != "install ok installed" ]; then
        missing+=("$package")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
