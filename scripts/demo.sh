#!/usr/bin/env bash
# Starts the controller simulator and the desktop program wired together
# through a private settings folder, so a whole download and the three
# linkage confirmations can be seen without hardware. The user's own settings
# are never touched; closing the program ends the simulator.
# NETWORK=1: the simulator is reached through ser2net, as a controller behind
# a serial-over-IP gateway (tcp://127.0.0.1:PORT).
set -euo pipefail
build=${1:-build}

# The window needs a display; without one there is nothing to click.
if [[ -z "${QT_QPA_PLATFORM:-}" && -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    cat >&2 <<'EOT'
demo: no graphical display (neither DISPLAY nor WAYLAND_DISPLAY is set).
  Run it from a desktop session, or over SSH with X forwarding (ssh -X), or
  in a virtual display: xvfb-run -a make demo (nothing to see there, though).
EOT
    exit 1
fi
sim="$build/tools/dalmora-sim"
app="$build/app/dalmora"
for p in "$sim" "$app"; do
    [[ -x "$p" ]] || { echo "demo: $p is not built" >&2; exit 1; }
done

demo_home=$(mktemp -d "${TMPDIR:-/tmp}/dalmora-demo.XXXXXX")
sim_out="$demo_home/sim.log"
sim_pid=
gateway_pid=
cleanup() {
    [[ -n "$gateway_pid" ]] && kill "$gateway_pid" 2>/dev/null && wait "$gateway_pid" 2>/dev/null
    [[ -n "$sim_pid" ]] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
    rm -rf "$demo_home"
}
trap cleanup EXIT INT TERM

# The port box gets a name that stays the same however the system numbers
# the pseudo-terminal, as a real adapter's /dev/serial/by-id name does.
link="$demo_home/controller"
"$sim" --link "$link" >"$sim_out" 2>&1 &
sim_pid=$!
device=
for _ in $(seq 1 100); do
    device=$(head -n 1 "$sim_out" 2>/dev/null || true)
    [[ "$device" == /dev/* && -L "$link" ]] && break
    sleep 0.05
done
[[ "$device" == /dev/* && -L "$link" ]] || { echo "demo: the simulator did not start" >&2; cat "$sim_out" >&2; exit 1; }

# Whether something listens on 127.0.0.1:$1, from the system's socket table.
listening() {
    local hex
    hex=$(printf '0100007F:%04X' "$1")
    awk -v a="$hex" '$2 == a && $4 == "0A" { found = 1 } END { exit !found }' /proc/net/tcp
}

portname=$link
if [[ "${NETWORK:-}" == 1 ]]; then
    ser2net=$(command -v ser2net || echo /usr/sbin/ser2net)
    [[ -x "$ser2net" ]] || { echo "demo: ser2net is not installed (scripts/install-deps.sh)" >&2; exit 1; }
    port=
    for p in $(seq 3001 3999); do
        listening "$p" || { port=$p; break; }
    done
    [[ -n "$port" ]] || { echo "demo: no free port between 3001 and 3999" >&2; exit 1; }
    cat >"$demo_home/ser2net.yaml" <<EOT
%YAML 1.1
---
connection: &dalmora
  accepter: tcp,127.0.0.1,$port
  connector: serialdev,$device,38400n81,local
EOT
    "$ser2net" -d -u -c "$demo_home/ser2net.yaml" -P "$demo_home/ser2net.pid" \
        >"$demo_home/ser2net.log" 2>&1 &
    gateway_pid=$!
    for _ in $(seq 1 100); do
        listening "$port" && break
        sleep 0.05
    done
    listening "$port" || { echo "demo: ser2net did not start" >&2; cat "$demo_home/ser2net.log" >&2; exit 1; }
    echo "Demo: ser2net bridges $device to tcp://127.0.0.1:$port."
    portname="tcp://127.0.0.1:$port"
fi

# A settings file naming the simulator's link (or the gateway) and holding
# an example code set; the parity is stored as its digit ("0": no parity),
# so the file is plain ASCII with CRLF lines.
printf '[COM]\r\nCOM=%s\r\n[Option]\r\nOpen=7E 01 00 A1\r\nClose=7E 01 00 A2\r\nVideo=7E 02 00 B1 01\r\nRgb=7E 02 00 B1 02\r\nBaudRate=9600\r\nParity=0\r\n' \
    "$portname" >"$demo_home/Dalmora.ini"

cat <<EOT
Demo: the simulated controller listens on $device; the port box names
$portname.
  1. Press 打开串口 to open it.
  2. Press 传送: after about a second the box says 下传成功.
  3. Press 联动设置 and each 设置 button: each answer is 设置成功.
The simulator's log is printed below as it serves.
EOT
tail -n +2 -f "$sim_out" &
tail_pid=$!
status=0
XDG_CONFIG_HOME="$demo_home" "$app" || status=$?
kill "$tail_pid" 2>/dev/null || true
if ((status > 128)); then
    echo "demo: the program was ended by signal $((status - 128))" >&2
    exit "$status"
elif ((status != 0)); then
    echo "demo: the program could not start (status $status); see its message above" >&2
    exit 1
fi
