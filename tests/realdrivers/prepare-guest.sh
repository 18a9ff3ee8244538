#!/usr/bin/env bash
# Makes what the real-driver guest boots: Debian's own kernel
# (linux-image-amd64's kernel package) and a small initramfs with busybox, the
# kernel modules for xHCI, ftdi_sio and 9p over virtio, and the guest's init.
# Everything comes from Debian's archive through apt-get download and is
# kept in OUT (the build folder's tests/realdrivers/guest): downloaded once,
# the initramfs made once per change of its inputs.
#
# Usage: prepare-guest.sh OUT
# Prints the lines "kernel PATH", "initrd PATH", "udev PATH" and exits 0;
# exits 77 with the reason on standard error when the guest cannot be made
# here (no QEMU, the archive out of reach): the test is then skipped, not
# passed. Any other failure exits 1.
set -euo pipefail

out=${1:?usage: prepare-guest.sh OUT}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
skip() {
    echo "skipped: $*" >&2
    exit 77
}
die() {
    echo "prepare-guest: $*" >&2
    exit 1
}

command -v qemu-system-x86_64 >/dev/null 2>&1 ||
    skip "qemu-system-x86_64 is not installed (scripts/install-deps.sh --for test installs qemu-system-x86)"
command -v apt-get >/dev/null 2>&1 || skip "no apt-get: the guest's kernel comes from Debian's archive"
command -v dpkg-deb >/dev/null 2>&1 || skip "no dpkg-deb to unpack Debian's packages"
[[ $(dpkg --print-architecture 2>/dev/null) == amd64 ]] ||
    skip "the guest is an amd64 Debian; this machine is $(dpkg --print-architecture 2>/dev/null || uname -m)"

mkdir -p "$out/debs"
exec 8>"$out/lock"
flock 8

# ------------------------------------------------------------ the packages
# The kernel package that linux-image-amd64 depends on, busybox-static and
# udev (unpacked, never installed: installing udev here would start its
# daemon on this machine).
kernel_package() { apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ { print $2; exit }'; }
have_debs() {
    compgen -G "$out/debs/linux-image-[0-9]*.deb" >/dev/null &&
        compgen -G "$out/debs/busybox-static_*.deb" >/dev/null &&
        compgen -G "$out/debs/udev_*.deb" >/dev/null
}
download() {
    local kernel
    kernel=$(kernel_package)
    [[ -n "$kernel" ]] || return 1
    rm -rf "$out/debs.new"
    mkdir -p "$out/debs.new"
    (cd "$out/debs.new" && timeout 600 apt-get download -q "$kernel" busybox-static udev) >"$out/download.log" 2>&1 ||
        return 1
    rm -rf "$out/debs"
    mv "$out/debs.new" "$out/debs"
}
if ! have_debs; then
    if ! download; then
        # The package lists may be old (a kernel that the archive no longer
        # has) or missing: fetched anew where this user may.
        if [[ $(id -u) -eq 0 ]]; then
            apt-get update -qq >>"$out/download.log" 2>&1 || true
        fi
        download || skip "Debian's kernel, busybox-static and udev could not be downloaded from Debian's archive: $(grep -E '^E:' "$out/download.log" | head -n 2 | tr '\n' ' ')"
    fi
fi
kernel_deb=$(compgen -G "$out/debs/linux-image-[0-9]*.deb" | head -n 1)
busybox_deb=$(compgen -G "$out/debs/busybox-static_*.deb" | head -n 1)
udev_deb=$(compgen -G "$out/debs/udev_*.deb" | head -n 1)

# ------------------------------------------------------------ the image
# Made again when the packages or the files it is made of change.
key=$( (basename -a "$kernel_deb" "$busybox_deb" "$udev_deb"; cat "$here/prepare-guest.sh" "$here/guest-init.sh" "$here/guest-agent.sh") | sha256sum | cut -d' ' -f1)
image="$out/image"
if [[ ! -f "$image/key" || $(cat "$image/key") != "$key" ]]; then
    rm -rf "$image" "$out/image.new"
    work="$out/image.new"
    mkdir -p "$work/kernel" "$work/root" "$work/udev"

    # The kernel and the module folders that the guest's modules live in.
    dpkg-deb --fsys-tarfile "$kernel_deb" | tar -x -C "$work/kernel" --wildcards \
        './boot/vmlinuz-*' './lib/modules/*/kernel/drivers/usb/*' './lib/modules/*/kernel/drivers/virtio/*' \
        './lib/modules/*/kernel/fs/9p/*' './lib/modules/*/kernel/net/9p/*' './lib/modules/*/kernel/fs/netfs/*' \
        './lib/modules/*/kernel/fs/fscache/*' ||
        die "cannot unpack $kernel_deb"
    mods=$(compgen -G "$work/kernel/lib/modules/*/kernel" | head -n 1)
    [[ -n "$mods" ]] || die "$kernel_deb holds no modules"
    cp "$(compgen -G "$work/kernel/boot/vmlinuz-*" | head -n 1)" "$work/vmlinuz"

    # The modules the guest loads, each after those it depends on.
    order=()
    declare -A loaded=()
    module_file() { find "$mods" -name "$1.ko*" -o -name "${1//_/-}.ko*" -o -name "${1//-/_}.ko*" | head -n 1; }
    add_module() {
        local name=${1//-/_} file deps dep
        [[ -n "${loaded[$name]:-}" ]] && return 0
        file=$(module_file "$1")
        [[ -n "$file" ]] || die "the kernel package has no module $1"
        loaded[$name]=1
        deps=$(tr '\0' '\n' <"$file" | sed -n 's/^depends=//p' | head -n 1)
        for dep in ${deps//,/ }; do add_module "$dep"; done
        order+=("$file")
    }
    for m in xhci-pci ftdi_sio virtio_pci 9pnet_virtio 9p; do add_module "$m"; done
    mkdir -p "$work/root/rig/modules"
    : >"$work/root/rig/modules/order"
    for file in "${order[@]}"; do
        name=$(basename "$file")
        case "$name" in
        *.xz) xz -dc "$file" >"$work/root/rig/modules/${name%.xz}"; name=${name%.xz} ;;
        *) cp "$file" "$work/root/rig/modules/$name" ;;
        esac
        echo "$name" >>"$work/root/rig/modules/order"
    done

    # busybox and its applets, the init and the agent.
    dpkg-deb -x "$busybox_deb" "$work/busybox"
    mkdir -p "$work/root/rig/bin"
    cp "$work/busybox/bin/busybox" "$work/root/rig/busybox"
    for applet in $("$work/root/rig/busybox" --list); do ln -s ../busybox "$work/root/rig/bin/$applet"; done
    install -m 755 "$here/guest-init.sh" "$work/root/init"
    install -m 755 "$here/guest-agent.sh" "$work/root/rig/agent"
    # The host's merged /usr is mounted over 9p: the usual links into it.
    for d in bin sbin lib lib64; do ln -s "usr/$d" "$work/root/$d"; done
    mkdir -p "$work/root/"{usr,proc,sys,dev,run,tmp,etc,var,root,x,host/etc}
    (cd "$work/root" && find . | "$work/root/rig/busybox" cpio -o -H newc --quiet) | gzip -1 >"$work/initrd.gz"

    # udev's daemon and rules, unpacked beside the image (the guest reads
    # them from the build folder).
    dpkg-deb -x "$udev_deb" "$work/udev"
    # It runs on this machine's libraries, which the guest shares.
    "$work/udev/bin/udevadm" --version >/dev/null 2>&1 ||
        die "the unpacked udevadm does not run on this machine's libraries: $("$work/udev/bin/udevadm" --version 2>&1 | head -n 1)"
    rm -rf "$work/kernel" "$work/busybox" "$work/root"
    echo "$key" >"$work/key"
    mv "$work" "$image"
fi

echo "kernel $image/vmlinuz"
echo "initrd $image/initrd.gz"
echo "udev $image/udev"
