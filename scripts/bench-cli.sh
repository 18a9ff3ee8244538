#!/usr/bin/env bash
# Time per room of `dalmora-cli apply` against dalmora-sim: the download with
# its four pauses and five acknowledgements, then the three linkage settings, each
# awaited before the next. Prints the median, the fastest and the slowest of
# the runs, and the median against the room's floor: the four pauses of the
# download (4 x 250 ms) and the time the simulator takes to answer the four
# frames that are awaited one by one (the serial parameters and the three
# settings), as a traced run of the same binary stamps them.
#
# Given a second dalmora-cli (BASELINE, for instance an older build copied
# aside), the two run in turn against the same simulator, room for room, and
# both are printed with the ratio of their medians.
#
# Usage: scripts/bench-cli.sh [BUILD] [RUNS] [BASELINE]
#   BUILD     build folder (default: build); needs tools/cli/dalmora-cli and
#             tools/dalmora-sim
#   RUNS      rooms in a row for each program (default: 10)
#   BASELINE  another dalmora-cli to run side by side (default: none)
set -euo pipefail

build=${1:-build}
runs=${2:-10}
baseline=${3:-}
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

# One room; prints its time in ms.
room() {
    local start end
    start=$(date +%s%N)
    "$1" apply --port "$port" --profile "$work/room.ini" --quiet
    end=$(date +%s%N)
    echo $(((end - start) / 1000000))
}

# The time the simulator takes to answer the frames awaited one by one, from
# the stamps of a traced run: each "<- " after a "-> " of the serial
# parameters or of a setting.
answers() {
    "$cli" apply --port "$port" --profile "$work/room.ini" --trace 2>&1 >/dev/null |
        awk '/-> 7E .. 00 (08|09|0A|0B)/ { sent = $1 }
             /^ *[0-9]+ ms  <- / && sent != "" { sum += $1 - sent; sent = "" }
             END { print sum + 0 }'
}

median() {
    printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int(NR / 2) + 1] }'
}

times=()
base_times=()
for _ in $(seq "$runs"); do
    times+=("$(room "$cli")")
    [[ -n "$baseline" ]] && base_times+=("$(room "$baseline")")
done
answer_runs=()
for _ in 1 2 3; do
    answer_runs+=("$(answers)")
done
answer=$(median "${answer_runs[@]}")
floor=$((1000 + answer))

report() {
    local name=$1
    shift
    local sorted
    sorted=($(printf '%s\n' "$@" | sort -n))
    local med
    med=$(median "$@")
    printf '%s: median %d ms, fastest %d ms, slowest %d ms; %s x the floor\n' \
        "$name" "$med" "${sorted[0]}" "${sorted[$((${#sorted[@]} - 1))]}" \
        "$(awk -v t="$med" -v f="$floor" 'BEGIN { printf "%.3f", t / f }')"
}

echo "== dalmora-cli apply against dalmora-sim ($runs rooms each)"
echo "floor: $floor ms (4 x 250 ms of pauses, $answer ms of answers)"
report "time per room" "${times[@]}"
if [[ -n "$baseline" ]]; then
    report "baseline $baseline" "${base_times[@]}"
    awk -v a="$(median "${times[@]}")" -v b="$(median "${base_times[@]}")" \
        'BEGIN { printf "this build / baseline: %.3f (run in turn, room for room)\n", a / b }'
fi
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
