#!/usr/bin/env bash
# Time per room of `dalmora-cli apply` against dalmora-sim: the download with
# its four pauses and five acknowledgements, then the three linkage settings, each
# awaited before the next. Prints the median, the fastest and the slowest of
# the runs, and the part of it that the download's pauses take.
#
# Usage: scripts/bench-cli.sh [BUILD] [RUNS]
#   BUILD  build folder (default: build); needs tools/cli/dalmora-cli and
#          tools/dalmora-sim
#   RUNS   rooms in a row (default: 10)
set -euo pipefail

build=${1:-build}
runs=${2:-10}
cli="$build/tools/cli/dalmora-cli"
sim="$build/tools/dalmora-sim"
[[ -x "$cli" && -x "$sim" ]] || { echo "bench-cli: $cli or $sim is not built" >&2; exit 1; }

work=$(mktemp -d)
sim_pid=
cleanup() {
    [[ -n "$sim_pid" ]] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

"$cli" profile init "$work/room.ini" --quiet
for kv in "Open=7E 01 0A" "Close=7E 01 0B" "Video=7E 02 01" "Rgb=7E 02 02" \
          "ShutdownDelay=5" "ScreenLink=on" "ProjectorLink=off"; do
    "$cli" profile set "$work/room.ini" "${kv%%=*}" "${kv#*=}" --quiet
done

"$sim" >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 50); do
    [[ -s "$work/sim.out" ]] && break
    sleep 0.1
done
port=$(head -n1 "$work/sim.out")
[[ "$port" == /dev/* ]] || { echo "bench-cli: the simulator printed no device" >&2; exit 1; }

times=()
for _ in $(seq "$runs"); do
    start=$(date +%s%N)
    "$cli" apply --port "$port" --profile "$work/room.ini" --quiet
    end=$(date +%s%N)
    times+=($(((end - start) / 1000000)))
done
sorted=($(printf '%s\n' "${times[@]}" | sort -n))
median=${sorted[$((runs / 2))]}
echo "== dalmora-cli apply against dalmora-sim ($runs rooms)"
printf 'time per room: median %d ms, fastest %d ms, slowest %d ms\n' \
    "$median" "${sorted[0]}" "${sorted[$((runs - 1))]}"
echo "(the download's pauses alone take 4 x 250 ms = 1000 ms of it)"
