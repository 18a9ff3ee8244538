#!/usr/bin/env bash
# Installs the build into a scratch folder with DESTDIR and a prefix, builds
# the .deb, unpacks it, and checks that the programs, the desktop file, the
# icons and the man pages are where a desktop expects them.
set -euo pipefail
build=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail=0
expect() { # root path...
    local root=$1; shift
    for f in "$@"; do
        if [[ ! -e "$root/$f" ]]; then
            echo "missing: $root/$f"
            fail=1
        fi
    done
}
layout=(
    bin/dalmora bin/dalmora-cli bin/dalmora-sim
    share/applications/dalmora.desktop
    share/icons/hicolor/16x16/apps/dalmora.png share/icons/hicolor/32x32/apps/dalmora.png
    share/icons/hicolor/48x48/apps/dalmora.png share/icons/hicolor/64x64/apps/dalmora.png
    share/icons/hicolor/72x72/apps/dalmora.png share/icons/hicolor/scalable/apps/dalmora.svg
    share/man/man1/dalmora.1 share/man/man1/dalmora-cli.1 share/man/man1/dalmora-sim.1
)

# make install honours DESTDIR and the prefix.
DESTDIR="$scratch/stage" cmake --install "$build" --prefix /opt/dalmora >/dev/null
expect "$scratch/stage/opt/dalmora" "${layout[@]}"

# The package.
(cd "$scratch" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/pkg" >/dev/null)
deb=$(ls "$scratch"/pkg/*.deb)
dpkg-deb -x "$deb" "$scratch/root"
expect "$scratch/root/usr" "${layout[@]}"
for p in dalmora dalmora-cli dalmora-sim; do
    [[ -x "$scratch/root/usr/bin/$p" ]] || { echo "not executable: $p"; fail=1; }
done
desktop-file-validate "$scratch/root/usr/share/applications/dalmora.desktop" || fail=1

depends=$(dpkg-deb -f "$deb" Depends)
recommends=$(dpkg-deb -f "$deb" Recommends)
for lib in libqt6widgets6 libc6 libstdc++6; do
    [[ "$depends" == *"$lib"* ]] || { echo "Depends lacks $lib: $depends"; fail=1; }
done
[[ "$recommends" == *fonts-wqy-microhei* ]] || { echo "Recommends lacks a CJK font: $recommends"; fail=1; }

if ((fail)); then
    echo "package layout check failed"
    exit 1
fi
echo "package $(basename "$deb"): layout, desktop file and dependencies ok"
echo "Depends: $depends"
