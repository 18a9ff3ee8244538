#!/usr/bin/env bash
# Installs, through apt-get, the Debian packages that a target needs and this
# machine does not have yet. Installs nothing when everything is present.
#
# Usage: scripts/install-deps.sh [--for none|run|package|test] [extra-package ...]
#   --for none     the extra packages alone
#   --for run      building and running the programs (make run): the
#                  compiler, CMake, Qt and a font with Chinese letters
#   --for package  that, and what builds the .deb (make package)
#   --for test     everything (the default): that, and what only the tests,
#                  the benchmarks and the package checks use (make test)
# Other targets name their extras as arguments (fuzz: clang, memcheck:
# valgrind, format: clang-format, bench: cutecom).
#
# No system service is left enabled or running by what this installs: a
# package whose service Debian enables and starts at once (ser2net offers the
# machine's serial lines on localhost ports) has that service masked while it
# is installed, so that it never starts, and disabled afterwards. A service
# that was there before is left as it was.
set -euo pipefail

profile=test
if [[ "${1:-}" == --for ]]; then
    profile=${2:?"--for needs none, run, package or test"}
    shift 2
fi

run_packages=(
    cmake make g++ pkg-config
    qt6-base-dev
    # The English of the windows: lrelease and its CMake functions; Qt's own
    # translations (its dialogs and buttons) for the program that runs.
    qt6-l10n-tools qt6-tools-dev qt6-translations-l10n
    # Chinese letters: without them every label of the windows is an empty box.
    fonts-wqy-microhei
)
package_packages=(
    # dpkg-shlibdeps, and the file type checks of CPack's Debian generator.
    dpkg-dev file
)
test_packages=(
    libgtest-dev libgmock-dev libbenchmark-dev
    # The port scan is compared with Qt's own.
    qt6-serialport-dev libqt6serialport6
    # Real screens with a window manager, input and screenshots; a Wayland
    # desktop: a headless compositor and Qt's Wayland platform.
    xvfb xauth libx11-dev xdotool openbox x11-utils weston qt6-wayland
    # The package checks.
    desktop-file-utils lintian appstream
    # The completion checks, and a real serial-over-IP gateway.
    zsh ser2net
    # The man page check renders every page with man.
    man-db
    # A terminal in a character set other than UTF-8 (zh_CN.GB18030), made
    # with localedef below.
    locales
    # The Ansible collection's tests run Debian's Ansible, its linter and
    # its module validator (ansible-test, with voluptuous).
    ansible-core ansible-lint python3-voluptuous
    # The real-driver tests (tests/realdrivers): a Debian guest under QEMU,
    # and the library that the udev it unpacks there needs. Its kernel,
    # busybox and udev are downloaded into the build folder, never
    # installed here (udev's package would start its daemon on this
    # machine).
    qemu-system-x86 libkmod2
)

case "$profile" in
none) packages=() ;;
run) packages=("${run_packages[@]}") ;;
package) packages=("${run_packages[@]}" "${package_packages[@]}") ;;
test) packages=("${run_packages[@]}" "${package_packages[@]}" "${test_packages[@]}") ;;
*)
    echo "error: --for takes none, run, package or test, not '$profile'" >&2
    exit 2
    ;;
esac
packages+=("$@")

# The locales the language tests run the programs in, made where missing
# (localedef, from the locales package; some 10 s each). Without them those
# tests say they were skipped.
test_locales=(zh_CN.GB18030)
make_locales() {
    [[ "$profile" == test ]] || return 0
    command -v localedef >/dev/null 2>&1 || return 0
    local name
    for name in "${test_locales[@]}"; do
        if ! locale -a 2>/dev/null | grep -qix "$(sed 's/-//g' <<<"$name")"; then
            echo "Making the locale $name"
            "${sudo_cmd[@]}" localedef -i "${name%%.*}" -f "${name#*.}" "$name" || true
        fi
    done
}
sudo_cmd=()
if [[ $(id -u) -ne 0 ]] && command -v sudo >/dev/null 2>&1; then
    sudo_cmd=(sudo)
fi

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]} == 0)); then
    make_locales
    exit 0
fi

echo "Installing missing packages: ${missing[*]}"
if [[ $(id -u) -ne 0 ]] && ((${#sudo_cmd[@]} == 0)); then
    echo "error: these packages are missing and this user is not root and has no sudo: ${missing[*]}" >&2
    exit 1
fi

# The services that are enabled now (the links in systemd's *.wants and
# *.requires folders), one unit per line.
enabled_units() {
    find /etc/systemd/system -mindepth 2 -maxdepth 2 -type l \( -path '*.wants/*' -o -path '*.requires/*' \) \
        -printf '%f\n' 2>/dev/null | sort -u
}
systemd_running() { [[ -d /run/systemd/system ]]; }

# Services of packages in the list that would start at once: masked for the
# time of the installation (a link to /dev/null, which is what `systemctl
# mask` makes, and works without a running systemd).
masked=()
for p in "${missing[@]}"; do
    case "$p" in
    ser2net) unit=ser2net.service ;;
    *) continue ;;
    esac
    if [[ ! -e /etc/systemd/system/$unit ]]; then
        "${sudo_cmd[@]}" mkdir -p /etc/systemd/system
        "${sudo_cmd[@]}" ln -s /dev/null "/etc/systemd/system/$unit"
        masked+=("$unit")
    fi
done
before=$(enabled_units)

status=0
export DEBIAN_FRONTEND=noninteractive
{ "${sudo_cmd[@]}" apt-get update -qq &&
    "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"; } || status=$?

# Whatever the installation enabled is disabled again, and stopped if a
# systemd runs here; then the masks come off, leaving the services installed,
# disabled and stopped.
for unit in $(comm -13 <(printf '%s\n' "$before") <(enabled_units)); do
    echo "Disabling the service $unit, which the installation enabled"
    if systemd_running; then
        "${sudo_cmd[@]}" systemctl disable --now "$unit" >/dev/null 2>&1 || true
    fi
    if command -v deb-systemd-helper >/dev/null 2>&1; then
        "${sudo_cmd[@]}" deb-systemd-helper disable "$unit" >/dev/null 2>&1 || true
    fi
    "${sudo_cmd[@]}" find /etc/systemd/system -mindepth 2 -maxdepth 2 -type l -name "$unit" \
        \( -path '*.wants/*' -o -path '*.requires/*' \) -delete
done
for unit in "${masked[@]}"; do
    if [[ $(readlink "/etc/systemd/system/$unit" 2>/dev/null) == /dev/null ]]; then
        "${sudo_cmd[@]}" rm -f "/etc/systemd/system/$unit"
    fi
    if systemd_running; then
        "${sudo_cmd[@]}" systemctl daemon-reload >/dev/null 2>&1 || true
        "${sudo_cmd[@]}" systemctl stop "$unit" >/dev/null 2>&1 || true
    fi
done
((status != 0)) || make_locales
exit "$status"
