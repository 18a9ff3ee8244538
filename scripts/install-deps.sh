#!/usr/bin/env bash
# Installs, through apt-get, whatever the build, the tests and the tool need and
# this machine does not have yet. Installs nothing when everything is present.
# Usage: scripts/install-deps.sh [extra-package ...]
# The list below is what `make build`, `make test` (the package test included),
# `make run` and `make package` use; targets that need more pass it as
# arguments (fuzz: clang, memcheck: valgrind, format: clang-format, bench:
# cutecom).
set -euo pipefail

packages=(
    cmake make g++ pkg-config
    qt6-base-dev qt6-serialport-dev libqt6serialport6
    # The English of the windows: lupdate/lrelease, their CMake functions,
    # and Qt's own translations (its dialogs and buttons).
    qt6-l10n-tools qt6-tools-dev qt6-translations-l10n
    libgtest-dev libgmock-dev libbenchmark-dev
    fonts-wqy-microhei
    xvfb xauth libx11-dev xdotool openbox x11-utils
    # A Wayland desktop for the window tests: a headless compositor and
    # Qt's Wayland platform.
    weston qt6-wayland
    desktop-file-utils
    file
    dpkg-dev
    lintian
    zsh
    ser2net
)
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]} == 0)); then
    exit 0
fi

echo "Installing missing packages: ${missing[*]}"
sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
    if command -v sudo >/dev/null 2>&1; then
        sudo_cmd=(sudo)
    else
        echo "error: these packages are missing and this user is not root and has no sudo: ${missing[*]}" >&2
        exit 1
    fi
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
