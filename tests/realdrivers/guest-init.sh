#!/rig/busybox sh
# shellcheck shell=dash
# The guest's PID 1: mounts what the guest runs on, loads the modules,
# starts udev and the agent, then only waits. It never reads a terminal and
# never ends: a PID 1 that ends (an interactive shell whose terminal went
# away) panics the kernel.
export PATH=/rig/bin:/usr/sbin:/usr/bin
/rig/busybox mount -t proc proc /proc
/rig/busybox mount -t sysfs sysfs /sys
/rig/busybox mount -t devtmpfs devtmpfs /dev
mkdir -p /dev/pts /dev/shm
mount -t devpts -o ptmxmode=0666,mode=0620 devpts /dev/pts
mount -t tmpfs -o mode=1777 shm /dev/shm
mount -t tmpfs -o mode=755 run /run
mount -t tmpfs -o mode=1777 tmp /tmp
mkdir -p /run/lock /var
chmod 1777 /run/lock
ln -s /run/lock /var/lock
ln -s /run /var/run
for m in $(cat /rig/modules/order); do
    insmod "/rig/modules/$m" || echo "rig: insmod $m failed"
done
p9='trans=virtio,version=9p2000.L,msize=512000'
mount -t 9p -o "$p9,ro,cache=loose" usr /usr || echo "rig: no /usr"
mount -t 9p -o "$p9,ro,cache=loose" etc /host/etc || echo "rig: no /host/etc"
mount -t 9p -o "$p9,cache=none" x /x || echo "rig: no exchange folder"
# What the programs read of /etc: the host's, read-only.
for f in passwd group nsswitch.conf ld.so.cache ld.so.conf ld.so.conf.d fonts localtime; do
    [ -e "/host/etc/$f" ] && ln -s "/host/etc/$f" "/etc/$f"
done
echo realdrivers >/proc/sys/kernel/hostname
# The build folder, at the path it has on the host (the exchange folder's
# file "build" names it).
build=$(cat /x/build)
mkdir -p "$build"
mount -t 9p -o "$p9,ro,cache=loose" build "$build" || echo "rig: no build folder"
echo "$build" >/run/build
export HOME=/root LANG=C.UTF-8
# udev from the unpacked package, with its rules; /dev/serial/* names.
udev=$(cat /x/udev)
mkdir -p /etc/udev/rules.d /run/udev
cp "$udev"/lib/udev/rules.d/*.rules /etc/udev/rules.d/ 2>/dev/null
ln -s "$udev/bin/udevadm" /rig/bin/udevadm
ln -s "$udev/bin/udevadm" /rig/systemd-udevd
/rig/systemd-udevd --daemon >/dev/null 2>&1 || echo "rig: udevd did not start"
udevadm trigger --action=add >/dev/null 2>&1
udevadm settle --timeout=30 >/dev/null 2>&1
/rig/agent </dev/null >/dev/console 2>&1 &
while :; do
    sleep 3600
done
